// The small value types of a cursor's walk over its current index, shared by
// the navigation and record-reading sources of TDataCursor.
//
// A cursor stands on one key of its current index. Besides the B-tree path
// (leaf page and slot) it keeps a copy of that key, so that a walk can tell
// whether the leaf still holds the key where the cursor left it: after the
// cursor's own key changes or another process's, the slot is re-sought by
// the key instead of trusting a stale page position.
#pragma once

#include <array>
#include <cstdint>

#include "db/storage/IndexHeader.h"

namespace ostrel {

class TPage;

// Outcome of a seek or a step over the current index.
enum class TSeek : uint8_t {
  Found,    // the spot names a key
  None,     // no such key (empty index, end of the leaf chain)
  Restart,  // a page fetch made the cursor resynchronise; start the operation again
};

// The ordinal of a position found by a search that did not count the keys
// before it (TDataCursor::KnownOrdinal counts them when asked).
inline constexpr int32_t kUnknownOrdinal = INT32_MIN;

// One key of the current index, with where it lies.
struct TIndexSpot {
  // A key search makes a spot each time: its 526-byte key is not cleared,
  // since every filler (LoadSpot, the leaf walks) writes the index's whole
  // key size and nothing reads past it. Debug builds fill it with
  // kUnwrittenKeyByte instead, so that a byte a filler missed shows as a
  // wrong key rather than as whatever the stack held.
  TIndexSpot() {
#ifndef NDEBUG
    Key.fill(kUnwrittenKeyByte);
#endif
  }
  static constexpr uint8_t kUnwrittenKeyByte = 0xA5;

  uint32_t Page = 0;    // leaf page number
  uint32_t Slot = 0;    // 1-based entry of that leaf
  uint32_t Depth = 0;   // the leaf's level in the B-tree path (1 = root)
  int32_t Ordinal = 0;  // 1-based position among all keys of the index
  uint32_t Record = 0;  // the entry's record number
  std::array<uint8_t, kMaxKeySize> Key;  // the first KeySize bytes are the key
};

// Copies the key leaf `page` ends with (forward) or begins with into `edge`,
// for the order check of the sibling it links to (CheckLinkedLeaf); null
// for a page without keys or of another key size than `keySize`.
const uint8_t* LeafEdgeKey(const TPage& page, bool forward, uint16_t keySize,
                           std::array<uint8_t, kMaxKeySize>& edge);

}  // namespace ostrel
