/*
 * Grows malloc-backed buffers in whole blocks and frees them, keeping each pointer and its
 * capacity in step through references the caller owns.
 */
#include "db/storage/HeapBuffers.h"

#include <cstdlib>
#include <cstring>

#include "db/base/EngineErrors.h"

namespace ostrel {

void SetBufferCapacity(long newSize, long blockSize, void*& buffer, long& capacity) {
  if (newSize < 1) {
    if (capacity >= 1 || buffer != nullptr) std::free(buffer);
    buffer = nullptr;
    capacity = 0;
    return;
  }
  if (blockSize < 1) blockSize = 1;
  // Rounds up to whole blocks: newSize 10 with blockSize 8 gives 16, and a capacity of 16 or more
  // then leaves the buffer unchanged.
  const long rounded = (newSize + blockSize - 1) / blockSize * blockSize;
  if (capacity >= rounded) return;
  void* grown = std::realloc(capacity > 0 ? buffer : nullptr, static_cast<size_t>(rounded));
  if (grown == nullptr) ReportEngineError(OSTREL_OSENOMEM);
  const long kept = capacity > 0 ? capacity : 0;
  std::memset(static_cast<char*>(grown) + kept, 0, static_cast<size_t>(rounded - kept));
  buffer = grown;
  capacity = rounded;
}

void FreeMemAndNil(void*& block) {
  if (block != nullptr) std::free(block);
  block = nullptr;
}

}  // namespace ostrel
