/*
 * Maps the negative handles a cursor hands out to the blob buffers it owns. It keeps two parallel
 * vectors of buffers and their info: Add appends to both, FreeAt erases the same index from both,
 * and lookups scan the info list by handle.
 */
#include "db/engine/cursor/CursorBlobs.h"

#include <algorithm>
#include <climits>

#include "db/storage/BlobBuffer.h"

namespace ostrel {

TCursorBlobs::~TCursorBlobs() {
  // Frees from the back, so each erase removes the last element and shifts nothing.
  for (size_t i = buffers_.size(); i-- > 0;) FreeAt(i);
}

int TCursorBlobs::IndexOfHandle(int32_t handle) const {
  // Handles given out are always negative, so zero or above matches nothing without a scan.
  if (handle >= 0) return -1;
  for (size_t i = 0; i < info_.size(); ++i) {
    if (info_[i].Handle == handle) return static_cast<int>(i);
  }
  return -1;
}

TBlobBuffer* TCursorBlobs::Find(int32_t handle) const {
  const int i = IndexOfHandle(handle);
  return i < 0 ? nullptr : buffers_[static_cast<size_t>(i)];
}

bool TCursorBlobs::Contains(const TBlobBuffer* buffer) const {
  return buffer != nullptr && std::find(buffers_.begin(), buffers_.end(), buffer) != buffers_.end();
}

int32_t TCursorBlobs::NewHandle() {
  for (;;) {
    // Counts down -1, -2, …; at INT32_MIN+1 it wraps to -1, so INT32_MIN is never used, and the
    // loop skips handles still held.
    nextHandle_ = nextHandle_ <= INT32_MIN + 1 ? -1 : nextHandle_ - 1;
    if (Find(nextHandle_) == nullptr) return nextHandle_;
  }
}

void TCursorBlobs::Add(std::unique_ptr<TBlobBuffer> buffer, const TInfo& info) {
  // Room first, so that a failed allocation leaves both lists as they were.
  info_.reserve(info_.size() + 1);
  buffers_.reserve(buffers_.size() + 1);
  info_.push_back(info);
  buffers_.push_back(buffer.release());
}

void TCursorBlobs::FreeAt(size_t i) {
  delete buffers_[i];
  // Erases the same index from both vectors so they stay parallel.
  buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(i));
  info_.erase(info_.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace ostrel
