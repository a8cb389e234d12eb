// Zero-filled heap buffers that only grow, for the engine's work areas.
//
// Buffers handled here come from malloc/realloc and go back with
// FreeMemAndNil or SetBufferCapacity(0, ...); never mix them with new/delete.
#pragma once

#include <cstddef>

namespace ostrel {

// newSize < 1: frees the buffer (when the capacity is at least 1) and sets the
// capacity to 0. Otherwise rounds newSize up to a multiple of blockSize
// (blockSize < 1 counts as 1) and, when the capacity is smaller, grows the
// buffer to that size keeping its bytes and zeroing the new tail. Never
// shrinks. Raises OSTREL_OSENOMEM when memory runs out (the buffer and its
// capacity stay as they were).
void SetBufferCapacity(long newSize, long blockSize, void*& buffer, long& capacity);

// Frees a heap block when the reference is not null and sets it to null.
void FreeMemAndNil(void*& block);

}  // namespace ostrel
