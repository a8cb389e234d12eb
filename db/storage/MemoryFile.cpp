/*
 * Implements the in-memory file over one byte vector whose bytes past Size are always zero. Write
 * and Truncate grow it through Reserve, Read copies out of it, and each public method holds
 * Section while it touches the buffer, Size and handle positions.
 */
#include "db/storage/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/base/EngineErrors.h"

namespace ostrel {

bool TMemoryFile::Reserve(int64_t size) {
  if (size > kMaxSize) return false;
  // Rounds up to a multiple of 4096: 5000 becomes 8192, 0 stays 0; kMaxSize keeps the rounded
  // value within 32 bits.
  const int64_t wanted = (size + 4095) & ~int64_t{4095};
  if (wanted <= static_cast<int64_t>(buffer_.size())) return true;
  try {
    // New bytes are zero, so a write past Size leaves a zero-filled gap.
    buffer_.resize(static_cast<size_t>(wanted), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int32_t TMemoryFile::CreateFile() {
  std::lock_guard lock(Section);
  // Swapping with an empty vector frees the storage, which clear would keep.
  std::vector<uint8_t>().swap(buffer_);
  return TAbstractFile::CreateFile();
}

int32_t TMemoryFile::Read(int32_t id, void* buffer, uint32_t count) {
  std::lock_guard lock(Section);
  TFileHandleEntry* h = Handle(id);
  // A position at or past the end reads nothing.
  if (h == nullptr || h->Position < 0 || h->Position >= Size) return 0;
  // Results are 32-bit signed: a larger request reads what fits and reports that.
  const int64_t n = std::min<int64_t>({count, Size - h->Position, INT32_MAX});
  std::memcpy(buffer, buffer_.data() + h->Position, static_cast<size_t>(n));
  h->Position += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryFile::Write(int32_t id, const void* buffer, uint32_t count) {
  std::lock_guard lock(Section);
  TFileHandleEntry* h = Handle(id);
  if (h == nullptr || h->Position < 0) return -1;
  if (count == 0) return 0;
  if (count > static_cast<uint32_t>(INT32_MAX)) return -1;
  int64_t end;
  // Overflow fails here; Reserve refuses ends beyond kMaxSize.
  if (__builtin_add_overflow(h->Position, int64_t{count}, &end)) return -1;
  if (!Reserve(end)) return -1;
  std::memcpy(buffer_.data() + h->Position, buffer, count);
  h->Position = end;
  Size = std::max(Size, end);
  return static_cast<int32_t>(count);
}

int32_t TMemoryFile::Truncate(int64_t size) {
  std::lock_guard lock(Section);
  // A smaller size keeps the capacity; Reserve never shrinks.
  if (size < 0) return -OSTREL_OSEINVMEM;
  if (!Reserve(size)) return -OSTREL_OSENOMEM;
  // Bytes cut off must read as zeros if the file grows over them again.
  if (size < Size) std::memset(buffer_.data() + size, 0, static_cast<size_t>(Size - size));
  Size = size;
  return 0;
}

}  // namespace ostrel
