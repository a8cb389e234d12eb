// TCursorIndex: what a cursor's current index is, as a value.
//
// The cursor fills it when it changes index (TDataCursor::LoadIndexInfo) and
// hands it out read-only (TDataCursor::CurrentIndex); the filter optimiser
// and the index scans build and compare keys from it instead of reaching
// into the cursor. A copy stays valid as a description after the cursor
// moves on to another index.
//
// Cursors switch indexes several times per append and change, so a copy is
// small: the name and the key field descriptors (768 bytes each) are shared,
// read-only, by every copy made from one decoding of the index's descriptor.
// A restructure decodes anew into a new shared part; copies made before keep
// the old one alive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"

namespace ostrel {

struct TCursorIndex {
  // What copies share.
  struct TKeys {
    std::string Name;
    // Descriptors of the key fields, in key order.
    std::vector<TFieldDesc> KeyFields;
    // How many key fields from the first on are stored 32-bit numbers
    // (integers, dates, times; neither computed nor auto-increment), whose
    // key part is the NULL bit and the number in key order: what a key
    // search builds and checks without the generic conversion.
    uint8_t LeadingNumbers = 0;
  };

  // Slot of the index (0 primary, 1..30 secondary, 31 deleted records,
  // 32 full text) or 255 for natural order.
  uint8_t Number = 0;
  // Key bytes, the non-unique suffix included.
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = 0;
  uint8_t Option = 0;
  // Built for one cursor's use and dropped with it.
  bool Temporary = false;
  // Per key field: sorted downwards on its own.
  std::array<bool, kMaxKeyFields> KeyFieldDescending{};
  // Name and key fields; none for natural order.
  std::shared_ptr<const TKeys> Keys;
  // The collation the keys are built in (the table's language; 0: bytes).
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;

  const std::string& Name() const { return Keys ? Keys->Name : None().Name; }
  const std::vector<TFieldDesc>& KeyFields() const { return Keys ? Keys->KeyFields : None().KeyFields; }
  // Whether the first `count` key fields are stored 32-bit numbers whose
  // key part is the NULL bit and the number in key order (5 bytes each):
  // none inverted on its own, and all within the key.
  bool LeadsWithNumbers(size_t count) const {
    if (count == 0 || count * 5 > KeySize || !Keys || Keys->LeadingNumbers < count) return false;
    // Keys invert a field sorted downwards on its own without a language.
    if (Descending || LanguageId != 0) return true;
    for (size_t i = 0; i < count; ++i)
      if (KeyFieldDescending[i]) return false;
    return true;
  }

 private:
  static const TKeys& None() {
    static const TKeys none;
    return none;
  }
};

}  // namespace ostrel
