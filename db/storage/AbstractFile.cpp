/*
 * Base bookkeeping for a shared file: a table of handle ids with their own positions, parking that
 * gives up and retakes the share mode through virtual hooks, and a map of byte-range locks keyed
 * by start. Every public operation takes the recursive Section. The helpers FindHandle, Handle,
 * ActiveCount and AddHandle do not lock, and are called only from inside it. Subclasses supply
 * Read, Write and Truncate and override the open-mode hooks.
 */
#include "db/storage/AbstractFile.h"

#include "db/base/EngineErrors.h"

#include <algorithm>
#include <iterator>

namespace ostrel {

TAbstractFile::TAbstractFile(std::string fileName) : fileName_(std::move(fileName)) {}

TAbstractFile::~TAbstractFile() = default;

int TAbstractFile::FindHandle(int32_t id) const {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].Id == id) return static_cast<int>(i);
  }
  return -1;
}

TFileHandleEntry* TAbstractFile::Handle(int32_t id) {
  const int i = FindHandle(id);
  // The pointer goes stale at the next push_back or erase on handles_, so it is used only within
  // one locked call.
  return i < 0 ? nullptr : &handles_[static_cast<size_t>(i)];
}

uint16_t TAbstractFile::ActiveCount() const {
  return static_cast<uint16_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const TFileHandleEntry& h) { return !h.Parked; }));
}

int32_t TAbstractFile::Park(int32_t id) {
  std::lock_guard lock(Section);
  TFileHandleEntry* handle = Handle(id);
  if (handle == nullptr) return -OSTREL_OSENOENT;
  // Parking twice is a no-op. The share mode is released only when the last active handle parks,
  // and never for a detached object.
  if (handle->Parked) return 0;
  handle->Parked = true;
  if (ActiveCount() == 0 && !detached_) ReleaseOpenMode();
  return 0;
}

int32_t TAbstractFile::Unpark(int32_t id) {
  std::lock_guard lock(Section);
  TFileHandleEntry* handle = Handle(id);
  // A detached object refuses any unpark, even for a handle already active.
  if (handle == nullptr || detached_) return -OSTREL_OSENOENT;
  if (!handle->Parked) return 0;
  // The share mode is taken back only when no other handle is active. A failure returns early, so
  // the handle stays parked.
  if (ActiveCount() == 0) {
    const int32_t result = ResumeOpenMode();
    if (result < 0) return result;
  }
  handle->Parked = false;
  return 0;
}

int64_t TAbstractFile::GetSize() {
  std::lock_guard lock(Section);
  return Size;
}

int32_t TAbstractFile::AddHandle() {
  // Ids start at 1 and only increase, so a closed id is never handed out again. Each new handle
  // starts at position 0.
  handles_.push_back({++nextHandleId_, 0, false});
  return nextHandleId_;
}

int32_t TAbstractFile::Open() {
  std::lock_guard lock(Section);
  return AddHandle();
}

int32_t TAbstractFile::CreateFile() {
  std::lock_guard lock(Section);
  // Size is reset before the handle is added, so the new handle sees an empty file.
  Size = 0;
  return AddHandle();
}

void TAbstractFile::Close(int32_t id) {
  std::lock_guard lock(Section);
  const int i = FindHandle(id);
  // An unknown id erases nothing, but the checks below still run.
  if (i >= 0) handles_.erase(handles_.begin() + i);
  if (handles_.empty()) {
    locks_.clear();  // locks go with the last handle, as on disk
  } else if (ActiveCount() == 0 && !detached_) {
    ReleaseOpenMode();  // only parked handles are left
  }
}

int32_t TAbstractFile::RenameFile(const std::string& newName) {
  std::lock_guard lock(Section);
  fileName_ = newName;
  return 0;
}

int32_t TAbstractFile::DeleteFile() {
  return 0;
}

bool TAbstractFile::Flush(int32_t) {
  return true;
}

int64_t TAbstractFile::Seek(int32_t id, uint16_t origin, int64_t offset) {
  std::lock_guard lock(Section);
  TFileHandleEntry* h = Handle(id);
  if (h == nullptr) return 0;
  switch (origin) {
    case 0:
      h->Position = offset;
      break;
    case 1:  // an offset that would overflow leaves the position as it is
      // __builtin_add_overflow reports wraparound. For example, a position of INT64_MAX-1 plus 5
      // is refused and the position is kept.
      if (int64_t p; !__builtin_add_overflow(h->Position, offset, &p)) h->Position = p;
      break;
    case 2:
      // GetSize locks Section again; the recursive mutex allows this while Seek holds it.
      if (int64_t p; !__builtin_add_overflow(GetSize(), offset, &p)) h->Position = p;
      break;
    default:
      break;
  }
  return h->Position;
}

bool TAbstractFile::LockRange(int64_t offset, int64_t length) {
  std::lock_guard lock(Section);
  int64_t end;
  // end = offset + length - 1: offset 100 with length 10 gives 109. A length of 0 gives end
  // offset-1, so such a range clashes only with a lock that covers its offset.
  if (__builtin_add_overflow(offset, length - 1, &end) || length == INT64_MIN) return false;
  // Held ranges never share a byte, so only the last range starting at or
  // before `offset` can cover it, and any other overlap starts inside the new
  // range: two ordered look-ups instead of a walk over every lock.
  auto next = locks_.lower_bound(offset);
  // A lock starting inside [offset, end] overlaps; with 100..109 requested, a lock starting at 105
  // refuses it.
  if (next != locks_.end() && next->first <= end) return false;
  auto before = locks_.upper_bound(offset);
  // The nearest lock starting at or before offset overlaps if it reaches offset; one held at
  // 95..100 refuses 100..109.
  if (before != locks_.begin() && std::prev(before)->second.End >= offset) return false;
  locks_.emplace(offset, TFileLockEntry{offset, end, length});
  return true;
}

bool TAbstractFile::AbsorbRange(int64_t, int64_t, size_t) {
  return false;
}

bool TAbstractFile::ReleaseRangeKeeping(int64_t, int64_t, const std::vector<int64_t>&) {
  return false;
}

bool TAbstractFile::UnlockRange(int64_t offset, int64_t length) {
  std::lock_guard lock(Section);
  // Only a lock with the same start and the same length is removed; of several such zero-length
  // locks, the first one is removed.
  auto [first, last] = locks_.equal_range(offset);
  for (auto it = first; it != last; ++it) {
    if (it->second.Length == length) {
      locks_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace ostrel
