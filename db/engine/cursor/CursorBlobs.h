// TCursorBlobs: the blob buffers a cursor has open, with their handles.
//
// While a blob value is open, the record buffer it was opened on holds a
// negative handle in place of the value's first block number; this list
// maps handles to buffers. It owns the buffers (freed by FreeAt, Clear or
// its destruction) and is owned by one cursor, whose blob operations are
// the only ones to change it. At most kMaxOpenBlobs buffers are open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel {

class TBlobBuffer;

// Most open blob buffers of a cursor.
inline constexpr size_t kMaxOpenBlobs = 128;

class TCursorBlobs {
 public:
  // What the cursor keeps beside each open buffer: its handle, the field's
  // offset in the record buffer it was opened on, and the stamp of the
  // stored value it was loaded from.
  struct TInfo {
    int32_t Handle = 0;
    uint16_t Offset = 0;
    uint32_t LoadedStamp = 0;
  };

  TCursorBlobs() = default;
  ~TCursorBlobs();
  TCursorBlobs(const TCursorBlobs&) = delete;
  TCursorBlobs& operator=(const TCursorBlobs&) = delete;

  size_t Count() const { return buffers_.size(); }
  bool Full() const { return buffers_.size() >= kMaxOpenBlobs; }
  // The open buffers in the order they were opened.
  const std::vector<TBlobBuffer*>& Buffers() const { return buffers_; }
  // REQUIRES: i < Count().
  TBlobBuffer& Buffer(size_t i) const { return *buffers_[i]; }
  TInfo& Info(size_t i) { return info_[i]; }
  const TInfo& Info(size_t i) const { return info_[i]; }
  // Index of the buffer with that handle; -1 when none (any handle >= 0).
  int IndexOfHandle(int32_t handle) const;
  // The buffer with that handle; null when none.
  TBlobBuffer* Find(int32_t handle) const;
  bool Contains(const TBlobBuffer* buffer) const;
  // A handle no open buffer holds. Handles count down from -1 and are never
  // reused while the list lives (until the count wraps), so a stale handle
  // from a freed buffer names nothing instead of somebody else's value.
  int32_t NewHandle();
  // Takes the buffer over. REQUIRES: !Full().
  void Add(std::unique_ptr<TBlobBuffer> buffer, const TInfo& info);
  // Frees buffer i. REQUIRES: i < Count().
  void FreeAt(size_t i);

 private:
  std::vector<TBlobBuffer*> buffers_;
  std::vector<TInfo> info_;  // same order as buffers_
  int32_t nextHandle_ = 0;   // the last handle given out
};

}  // namespace ostrel
