// TDataCursor: keys, key searches, ranges, ordinals and record numbers, the
// walk over the current index's counted B-tree that they share with the
// record reads, and the runs of records a natural-order scan reads at once.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "db/engine/cursor/CursorPagePin.h"
#include "db/engine/cursor/CursorPosition.h"
#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/cursor/IndexScan.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpToken.h"
#include "db/expr/ExpTokenPool.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"
#include "db/storage/Record.h"

namespace ostrel {

namespace {

void LoadSpot(const TPage& page, uint32_t slot, uint16_t keySize, TIndexSpot& spot) {
  spot.Page = page.PageNumber();
  spot.Slot = slot;
  spot.Record = page.GetEntryRef(slot);
  const uint16_t n = std::min<uint16_t>(keySize, page.KeySize());
  std::memcpy(spot.Key.data(), page.GetKey(slot), n);
  if (n < keySize) std::memset(spot.Key.data() + n, 0, keySize - n);
}

int Sign(int c) {
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

const uint8_t* LeafEdgeKey(const TPage& page, bool forward, uint16_t keySize,
                           std::array<uint8_t, kMaxKeySize>& edge) {
  if (page.KeyCount() == 0 || page.KeySize() != keySize || keySize > kMaxKeySize) return nullptr;
  std::memcpy(edge.data(), page.GetKey(forward ? page.KeyCount() : 1u), keySize);
  return edge.data();
}

// ---- keys --------------------------------------------------------------------------

int TDataCursor::CompareKeys(const void* key1, const void* key2, uint32_t length) {
  const auto* a = static_cast<const uint8_t*>(key1);
  const auto* b = static_cast<const uint8_t*>(key2);
  if (a == nullptr) return 1;
  if (index_.Number == kSysTextSlot) {
    // Three leading bytes, the word under the locale, four trailing bytes.
    int c = CompareBuffers(a, b, static_cast<uint16_t>(std::min<uint32_t>(3, length)), false);
    if (c != 0 || length <= 3) return c;
    const uint32_t word = std::min<uint32_t>(61, length - 3);
    c = Sign(LocaleCompareStr(index_.LanguageId, index_.SortId, reinterpret_cast<const char*>(a + 3), false,
                              word, reinterpret_cast<const char*>(b + 3)));
    if (c != 0 || length <= 64) return c;
    return CompareBuffers(a + 64, b + 64, static_cast<uint16_t>(std::min<uint32_t>(4, length - 64)), false);
  }
  if (index_.Number == kSysDeletedSlot) return CompareBuffers(a, b, static_cast<uint16_t>(length), false);
  // A key search compares a few times at its end; keys of numbers are short
  // enough to compare in registers, without the library call.
  const auto asBytes = [&](bool reversed) {
    if (length > 16) return CompareBuffers(a, b, static_cast<uint16_t>(length), reversed);
    const int c = CompareShortBytes(a, b, static_cast<uint16_t>(length));
    return reversed ? -c : c;
  };
  if (index_.LanguageId == 0) return asBytes(index_.Descending);
  // Without text fields and fields of their own direction the collation
  // plays no part, as most keys of numbers: the whole key compares as bytes.
  const TKeyOrder order = CurrentKeyOrder();
  if (order != TKeyOrder::Other) return asBytes(order == TKeyOrder::BytesReversed);

  uint32_t p = 0;
  for (size_t i = 0; i < index_.KeyFields().size() && i < index_.KeyFieldCount && p < length; ++i) {
    const TFieldDesc& field = index_.KeyFields()[i];
    const uint32_t fieldKeySize = static_cast<uint32_t>(GetFieldKeySize(field.Data()));
    int c = 0;
    if (field.Type() == fldString) {
      c = a[p] < b[p] ? -1 : (a[p] > b[p] ? 1 : 0);
      const uint32_t d = std::min(fieldKeySize, length - p - 1);
      if (c == 0 && d > 0) {
        c = Sign(LocaleCompareStr(index_.LanguageId, index_.SortId, reinterpret_cast<const char*>(a + p + 1),
                                  false, d, reinterpret_cast<const char*>(b + p + 1)));
      }
      p += d + 1;
    } else {
      const uint32_t m = std::min(fieldKeySize + 1, length - p);
      c = CompareBuffers(a + p, b + p, static_cast<uint16_t>(m), false);
      p += m;
    }
    if (c != 0) return (index_.Descending || index_.KeyFieldDescending[i]) ? -c : c;
  }
  if (p < length) return CompareBuffers(a + p, b + p, static_cast<uint16_t>(length - p), index_.Descending);
  return 0;
}

namespace {

// CompareKeys for the few compares that end a key search, with the common
// case in place: an index without a language orders its keys (numbers,
// dates) as bytes, negated when descending, and a call cost more than the
// compare of a short key. The rest, the system slots and any collation
// included, is CompareKeys's.
[[gnu::always_inline]] inline int CompareSearchKeys(TDataCursor& cursor, const uint8_t* a, const uint8_t* b,
                                                    uint32_t length) {
  const TCursorIndex& index = cursor.CurrentIndex();
  if (index.LanguageId == 0 && index.Number < kSysDeletedSlot && length <= 16 && a != nullptr) {
    const int c = CompareShortBytes(a, b, static_cast<uint16_t>(length));
    return index.Descending ? -c : c;
  }
  return cursor.CompareKeys(a, b, length);
}

}  // namespace

TKeyOrder TDataCursor::CurrentKeyOrder() const {
  // The cases in which CompareKeys above is a memcmp of the whole key,
  // negated for a descending index.
  if (index_.Number == kSysTextSlot) return TKeyOrder::Other;
  if (index_.Number == kSysDeletedSlot) return TKeyOrder::Bytes;
  const TKeyOrder whole = index_.Descending ? TKeyOrder::BytesReversed : TKeyOrder::Bytes;
  if (index_.LanguageId == 0) return whole;
  // Under a language only text fields go through the collation, and a
  // field of its own direction negates its part alone.
  for (size_t i = 0; i < index_.KeyFields().size() && i < index_.KeyFieldCount; ++i) {
    if (index_.KeyFields()[i].Type() == fldString || index_.KeyFieldDescending[i]) return TKeyOrder::Other;
  }
  return whole;
}

namespace {

// The key part of a stored 32-bit number field as BuildKey makes it.
void NumberKeyPart(const uint8_t* stored, uint8_t* part) {
  part[0] = stored[0] & 1;
  IntegerToKey(LoadValue<int32_t>(stored + 1), part + 1);
}

}  // namespace

void TDataCursor::BuildKey(const uint8_t* record, uint8_t* key) {
  // Every byte of the slot's key size is written, whatever the slot: the
  // callers need not clear the room first.
  std::memset(key, 0, index_.KeySize);
  if (index_.Number == kSysDeletedSlot) {
    BuildDeletedKey(record, key);
    return;
  }
  if (index_.Number == kSysTextSlot || IsNaturalOrder()) return;
  uint32_t p = 0;
  const size_t count = std::min(index_.KeyFields().size(), size_t{index_.KeyFieldCount});
  if (index_.LeadsWithNumbers(count)) {
    // Every lookup by an integer key builds one: the parts straight from
    // the stored bytes, without a value read and converted per field.
    for (size_t i = 0; i < count; ++i, p += 5) NumberKeyPart(record + index_.KeyFields()[i].Offset(), key + p);
    if (!index_.Unique && p + 4 <= index_.KeySize)
      IntegerToKey(LoadValue<int32_t>(record + TRecordImage::kAutoInc), key + p);
    return;
  }
  uint8_t value[kValueBufferSize];
  for (size_t i = 0; i < index_.KeyFields().size() && i < index_.KeyFieldCount; ++i) {
    const TFieldDesc& field = index_.KeyFields()[i];
    const uint32_t fieldKeySize = static_cast<uint32_t>(GetFieldKeySize(field.Data()));
    if (p + fieldKeySize + 1 > index_.KeySize) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
    bool isNull = false;
    ReadFieldValue(field, record, isNull, value);
    key[p] = isNull ? 0 : 1;
    // A descending index orders by negating whole comparisons, so its fields
    // keep their ascending bytes.
    FieldValueToKey(field.Data(), value, key + p, index_.CaseInsensitive,
                    index_.Descending ? false : index_.KeyFieldDescending[i], index_.LanguageId,
                    index_.SortId);
    p += fieldKeySize + 1;
  }
  if (!index_.Unique && p + 4 <= index_.KeySize) {
    IntegerToKey(LoadValue<int32_t>(record + TRecordImage::kAutoInc), key + p);
  }
}

namespace {

enum class TKeyCheck : uint8_t { Matches, Differs, NotNumbers };

// How many of the first `most` key fields of the index CheckKeyOfNumbers
// compares: all of them when each is a 32-bit number (an integer, date or
// time) whose key part is the stored number, 0 otherwise. A batch asks
// once for all its records.
size_t NumberKeyFields(const TCursorIndex& index, size_t most = SIZE_MAX) {
  // Natural order has no key fields. (Every record fetched through an index
  // asks: the shared field list is read here without the empty list's
  // guarded static behind KeyFields.)
  if (!index.Keys) return 0;
  const size_t count = std::min({index.Keys->KeyFields.size(), size_t{index.KeyFieldCount}, most});
  return index.LeadsWithNumbers(count) ? count : 0;
}

// Whether the first `count` key parts of `key` (number fields, as
// NumberKeyFields found them) are the ones BuildKey makes of `image`.
bool NumberKeyPartsMatch(const TCursorIndex& index, size_t count, const uint8_t* key, const uint8_t* image) {
  const std::vector<TFieldDesc>& fields = index.KeyFields();
  for (size_t i = 0; i < count; ++i) {
    // The NULL byte, then the stored number as BuildKey reads it.
    std::array<uint8_t, 5> part{};
    NumberKeyPart(image + fields[i].Offset(), part.data());
    if (std::memcmp(part.data(), key + i * part.size(), part.size()) != 0) return false;
  }
  return true;
}

// Whether `key`, of an index whose key fields are 32-bit numbers alone
// (integers, dates, times), is the one BuildKey makes of `image`, compared
// part by part without building it: the generic build cost more than the
// rest of a primary-key lookup's record read.
// Only the first `most` key fields are compared when given.
TKeyCheck CheckKeyOfNumbers(const TCursorIndex& index, const uint8_t* key, const uint8_t* image,
                            size_t most = SIZE_MAX) {
  const size_t count = NumberKeyFields(index, most);
  if (count == 0) return TKeyCheck::NotNumbers;
  return NumberKeyPartsMatch(index, count, key, image) ? TKeyCheck::Matches : TKeyCheck::Differs;
}

}  // namespace

bool TDataCursor::EntryNamesRecord(const uint8_t* image) {
  // A key shorter than the index's is none an entry could hold.
  return currentKey_.size() < index_.KeySize || EntryNamesRecord(currentKey_.data(), image);
}

bool TDataCursor::EntryNamesRecord(const uint8_t* key, const uint8_t* image) {
  // Only the indexes keyed by record fields: the deleted-records and
  // full-text slots key otherwise.
  if (index_.Number >= kSysDeletedSlot) return true;
  std::array<uint8_t, 4> own{};
  if (!index_.Unique && index_.KeySize >= own.size()) {
    // A non-unique key ends with the record's own number, the tiebreak of
    // equal values: a compare of four bytes in hand. The number closes the
    // key in the files this engine makes; elsewhere it follows the fields.
    IntegerToKey(LoadValue<int32_t>(image + TRecordImage::kAutoInc), own.data());
    if (std::memcmp(own.data(), key + index_.KeySize - own.size(), own.size()) == 0)
      return true;
  }
  const uint32_t tail = index_.Unique ? index_.KeySize : KeyFieldsLength(index_.KeyFieldCount);
  if (tail + own.size() <= index_.KeySize)
    return std::memcmp(own.data(), key + tail, own.size()) == 0;
  // A unique key (or one without room for the number) is the record's
  // fields alone: built again and compared.
  const TKeyCheck numbers = CheckKeyOfNumbers(index_, key, image);
  if (numbers != TKeyCheck::NotNumbers) return numbers == TKeyCheck::Matches;
  std::array<uint8_t, kMaxKeySize> built;
  BuildKey(image, built.data());
  return std::memcmp(built.data(), key, index_.KeySize) == 0;
}

bool TDataCursor::ConfirmEntryNamesRecord(TReadHint hint) {
  // The entry came from a cached page and the record from a cached image
  // or a copy read ahead: another user may have changed the record's key,
  // or deleted it and reused its slot, between the two reads, or this
  // cursor's own change moved it. Only the index and the record as they
  // stand under the read lock, after its change detection, tell damage.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!HoldsReadLock() && LockTableForRead()) {
      // The lock found a change and put the cursor back on its key: the
      // record there is read again, and looked at again under the lock.
      if (!LoadCurrentRecord(hint)) return false;
      if (IsNaturalOrder() || EntryNamesRecord(recordBuffer_.data())) return true;
      continue;
    }
    const uint32_t n = CurrentRecordNumber();
    if (n == 0) return true;
    // Does the index still hold the cursor's entry? A descent for its key,
    // on a copy of the path: the cursor stays where it stood.
    TIndexSpot spot;
    const TCursorPath path = path_;
    const TSeek s = SeekKey(currentKey_.data(), false, spot);
    path_ = path;
    if (s == TSeek::Restart) continue;
    if (s != TSeek::Found || spot.Record != n ||
        std::memcmp(spot.Key.data(), currentKey_.data(), index_.KeySize) != 0)
      // Moved away or gone: the record read is the one the cursor names, as
      // after any change; its next move finds its place again.
      return true;
    TRecord* record = nullptr;
    if (!GetRecord(n, record, hint) || record == nullptr) continue;
    std::memcpy(recordBuffer_.data(), record->GetImage(),
                std::min<size_t>(recordSize_, record->RecordSize()));
    ReleaseRecord(record);
    if (EntryNamesRecord(recordBuffer_.data())) return true;
    // The entry stands and names a record its key was not made from.
    std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
    RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  }
  // Changes kept coming: nothing was confirmed, and the read stands.
  return true;
}

const std::string* TDataCursor::CheckedFilterRangeMisfit(uint32_t n, const uint8_t* image, bool visible) {
  if (n == 0) return nullptr;
  // A key lookup's one check of a number, the usual case, in place: the
  // call to RangeMisfitOf costs more than the comparison (a lookup's record
  // is checked at each of its fetches, a walk's at each step).
  const auto misfitOf = [&](const TFilter& filter) -> const std::string* {
    const std::vector<TFilter::TRangeCheck>& checks = filter.RangeChecks();
    if (checks.size() == 1 && checks[0].NumberOffset >= 0)
      return checks[0].NumberFits(image) ? nullptr : &checks[0].Index.Name();
    return RangeMisfitOf(filter, image);
  };
  // The one filter that holds checks, when the filters' combination found
  // it alone (and nothing since could have given another one checks).
  if (const TFilter* only = sets_.CheckedFilter()) {
    if (!only->Active() || only->RangeChecks().empty()) return nullptr;
    if (!visible && !sets_.Visible().GetBit(static_cast<int32_t>(n))) return nullptr;
    return misfitOf(*only);
  }
  for (const TFilter* filter : std::as_const(sets_).Filters()) {
    if (!filter->Active() || filter->RangeChecks().empty()) continue;
    if (!visible && !sets_.Visible().GetBit(static_cast<int32_t>(n))) return nullptr;
    if (const std::string* index = misfitOf(*filter)) return index;
  }
  return nullptr;
}

const std::string* TDataCursor::RangeMisfitOf(const TFilter& filter, const uint8_t* image) {
  for (TFilter::TRangeCheck& check : filter.RangeChecks()) {
    if (check.NumberOffset >= 0) {
      if (!check.NumberFits(image)) return &check.Index.Name();
      continue;
    }
    // The record's key, built and compared as the scan compared the
    // entries: the check's index is the cursor's for the moment.
    std::swap(index_, check.Index);
    bool inside = false;
    try {
      std::array<uint8_t, kMaxKeySize> key;
      BuildKey(image, key.data());
      TIndexScan scan(*this);
      inside = std::any_of(check.Ranges.begin(), check.Ranges.end(),
                           [&](const TKeyRange& range) { return scan.Contains(range, key.data()); });
    } catch (...) {
      std::swap(index_, check.Index);
      throw;
    }
    std::swap(index_, check.Index);
    if (inside == check.Outside) return &check.Index.Name();
  }
  return nullptr;
}

bool TDataCursor::ConfirmFilterRanges(TReadHint hint) {
  // The bitmap came from index pages, the record from a cached image or a
  // copy read ahead: another user's change between them moves both, and
  // only the two as they stand under the read lock tell damage.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!HoldsReadLock() && LockTableForRead()) {
      if (!LoadCurrentRecord(hint)) return false;
      if (FilterRangeMisfit(CurrentRecordNumber(), recordBuffer_.data()) == nullptr) return true;
      continue;
    }
    const uint32_t n = CurrentRecordNumber();
    if (n == 0) return true;
    TRecord* record = nullptr;
    if (!GetRecord(n, record, hint) || record == nullptr) continue;
    std::memcpy(recordBuffer_.data(), record->GetImage(), std::min<size_t>(recordSize_, record->RecordSize()));
    ReleaseRecord(record);
    const std::string* misfit = FilterRangeMisfit(n, recordBuffer_.data());
    if (misfit == nullptr) return true;
    // An entry within the range names a record whose key lies outside.
    const std::string index = *misfit;
    std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
    RaiseIndexError(OSTREL_INDEXCORRUPT, index);
  }
  // Changes kept coming: nothing was confirmed, and the read stands.
  return true;
}

void TDataCursor::BuildDeletedKey(const uint8_t* record, uint8_t* key) {
  key[0] = record[TRecordImage::kDeletedFlag];
  IntegerToKey(LoadValue<int32_t>(record + TRecordImage::kAutoInc), key + 1);
}

uint16_t TDataCursor::GetCurrentKeyLength() const {
  return IsNaturalOrder() ? 4 : index_.KeySize;
}

uint32_t TDataCursor::KeyFieldsLength(uint16_t fieldCount) const {
  uint32_t length = 0;
  for (size_t i = 0; i < fieldCount && i < index_.KeyFields().size(); ++i) {
    length += static_cast<uint32_t>(GetFieldKeySize(index_.KeyFields()[i].Data())) + 1;
  }
  return std::min<uint32_t>(length, index_.KeySize);
}

// ---- key fills ---------------------------------------------------------------------

namespace {

// Fills key bytes [from, keySize) field by field; `lowestFor(i)` says whether
// key field i takes its lowest or highest value, `suffixLowest` the bytes
// after the last field (the non-unique suffix).
template <class LowestFor>
void FillKeyFields(TDataCursor& cursor, uint8_t* key, uint32_t from, LowestFor&& lowestFor, bool suffixLowest,
                   bool plainBytesLowest) {
  const uint32_t keySize = cursor.IndexKeySize();
  if (from >= keySize) return;
  const uint8_t slot = cursor.CurrentIndexNo();
  const uint8_t* map = cursor.CollationMap();
  const bool locale = cursor.GetLanguageId() != 0;
  if (!locale || slot == kSysDeletedSlot) {
    std::memset(key + from, plainBytesLowest ? 0x00 : 0xFF, keySize - from);
    return;
  }
  if (slot == kSysTextSlot) {
    const bool low = suffixLowest;
    for (uint32_t i = from; i < keySize; ++i) {
      if (i >= 3 && i < 64) {
        key[i] = low ? map[0] : map[255];
      } else {
        key[i] = low ? 0x00 : 0xFF;
      }
    }
    return;
  }
  const auto& fields = cursor.KeyFieldDescs();
  uint32_t p = 0;
  for (size_t i = 0; i < fields.size() && i < cursor.IndexKeyFieldCount() && p < keySize; ++i) {
    const uint32_t end =
        std::min<uint32_t>(p + static_cast<uint32_t>(GetFieldKeySize(fields[i].Data())) + 1, keySize);
    if (end > from) {
      const bool low = lowestFor(static_cast<int>(i));
      uint32_t start = std::max(p, from);
      if (start == p) key[start++] = low ? 0 : 1;
      const uint8_t fill = fields[i].Type() == fldString ? (low ? map[0] : map[255]) : (low ? 0x00 : 0xFF);
      if (end > start) std::memset(key + start, fill, end - start);
    }
    p = end;
  }
  const uint32_t rest = std::max(p, from);
  if (rest < keySize) std::memset(key + rest, suffixLowest ? 0x00 : 0xFF, keySize - rest);
}

}  // namespace

void TDataCursor::FillLowestFrom(uint8_t* key, uint32_t from) {
  FillKeyFields(
      *this, key, from, [](int) { return true; }, true, true);
}

void TDataCursor::FillHighestFrom(uint8_t* key, uint32_t from) {
  FillKeyFields(
      *this, key, from, [](int) { return false; }, false, false);
}

void TDataCursor::PadKeyInOrder(uint8_t* key, uint32_t from, bool lowest) {
  // Without a locale a descending index negates the whole bytewise
  // comparison (descending fields are inverted in the key already); with a
  // locale each field's comparison is negated when the index or the field
  // is descending.
  const bool desc = index_.Descending;
  FillKeyFields(
      *this, key, from,
      [&](int i) { return lowest != (desc || index_.KeyFieldDescending[static_cast<size_t>(i)]); },
      lowest != desc, lowest != desc);
}

// ---- walking the index -------------------------------------------------------------

namespace {

// The descent shared by the seeks: from the root, `choose(page, count)` picks
// the entry of each page (adding the keys before it to count) until a leaf.
template <class Choose>
TSeek Descend(TDataCursor& cursor, TCursorPath& path, TIndexSpot& spot, Choose&& choose) {
  TPagePin pin(cursor);
  bool changed = false;
  if (!cursor.GetRootPage(pin.page, changed)) {
    pin.page = nullptr;
    return changed ? TSeek::Restart : TSeek::None;
  }
  uint32_t count = 0;
  uint32_t depth = 1;
  for (;;) {
    if (!pin.page->Verified() && !cursor.VerifyIndexPage(pin.page, depth == 1)) return TSeek::Restart;
    TPage& page = *pin.page;
    if (page.KeyCount() == 0) {
      if (page.IsLeaf() && depth == 1) return TSeek::None;
      pin.Release();
      cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor.CurrentIndexName());
    }
    const uint32_t pos = choose(page, count);
    path.SetPage(depth, page.PageNumber());
    path.SetKey(depth, pos);
    if (page.IsLeaf()) {
      LoadSpot(page, pos, cursor.IndexKeySize(), spot);
      spot.Depth = depth;
      spot.Ordinal = static_cast<int32_t>(count + 1);
      return TSeek::Found;
    }
    const uint32_t child = page.GetEntryRef(pos);
    pin.Release();
    if (++depth > kMaxBTreeLevels) cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor.CurrentIndexName());
    if (!cursor.GetPage(child, pin.page)) {
      pin.page = nullptr;
      return TSeek::Restart;
    }
  }
}

}  // namespace

bool TDataCursor::SeekInCurrentLeaf(const uint8_t* key, TIndexSpot& spot) {
  // A root leaf is a one-page descent anyway.
  if ((bof_ && eof_) || !path_.LevelValid() || path_.Level() < 2 || currentKey_.size() < index_.KeySize)
    return false;
  const uint32_t pageNumber = path_.CurrentPage();
  const uint32_t slot = path_.CurrentKey();
  if (pageNumber == 0 || remote_) return false;
  // The path may be another index's (the index just changed) or name a page
  // freed since: only a page this index has cached is looked at, never read.
  TPagePin pin(*this);
  if (!GetCachedPage(pageNumber, pin.page) || pin.page == nullptr) {
    pin.page = nullptr;
    return false;
  }
  const TPage& page = *pin.page;
  const uint32_t keys = page.KeyCount();
  if (!page.IsLeaf() || page.KeySize() != index_.KeySize || keys < 2 || slot < 1 || slot > keys ||
      std::memcmp(page.GetKey(slot), currentKey_.data(), index_.KeySize) != 0)
    return false;
  // Every key before this leaf is at most its first, every key after it at
  // least its last: a key above the first and not above the last has its
  // lower bound here.
  const uint16_t size = index_.KeySize;
  uint32_t pos = 0;
  if (CompareSearchKeys(*this, page.GetKey(slot), key, size) < 0) {
    if (CompareSearchKeys(*this, key, page.GetKey(keys), size) > 0) return false;
    // A walk in key order finds its key a few entries on.
    constexpr uint32_t kNear = 4;
    for (uint32_t s = slot + 1; s <= keys && s <= slot + kNear; ++s) {
      if (CompareSearchKeys(*this, page.GetKey(s), key, size) >= 0) {
        pos = s;
        break;
      }
    }
  } else if (CompareSearchKeys(*this, page.GetKey(1), key, size) >= 0) {
    return false;
  }
  if (pos == 0) {
    uint32_t count = 0;
    page.FindLowerBound(*this, count, key, pos);
  }
  if (pos < 2 || pos > keys) return false;
  path_.SetKey(path_.Level(), pos);
  LoadSpot(page, pos, size, spot);
  spot.Depth = path_.Level();
  spot.Ordinal = kUnknownOrdinal;
  return true;
}

TSeek TDataCursor::SeekKey(const uint8_t* key, bool lastAtMost, TIndexSpot& spot, bool countOrdinal) {
  // Searches in key order (a join's outer rows in the inner index's order,
  // lookups walking a list) mostly land in the leaf of the search before.
  // Searches in no order seldom land there: after two misses in a row the
  // leaf is only tried every 16th search, to notice when they turn ordered.
  if (!lastAtMost && !countOrdinal && (leafMisses_ < 2 || (++leafSkips_ & 15) == 0)) {
    if (SeekInCurrentLeaf(key, spot)) {
      leafMisses_ = 0;
      return TSeek::Found;
    }
    if (leafMisses_ < 2) ++leafMisses_;
  }
  TSeek s = Descend(*this, path_, spot, [&](TPage& page, uint32_t& count) {
    uint32_t pos = 0;
    if (!page.IsLeaf()) {
      // The entry whose subtree covers the key: its first key is the last
      // one not above it. Counting the keys before it adds up the subtree
      // counts of every entry passed, which a lookup does not need.
      if (countOrdinal) {
        page.FindKeyCounted(*this, key, false, pos, count);
      } else {
        page.FindChildPos(*this, key, pos);
      }
    } else if (lastAtMost) {
      page.FindUpperBound(*this, count, key, pos);
    } else {
      page.FindLowerBound(*this, count, key, pos);
    }
    return pos;
  });
  if (s != TSeek::Found) return s;
  if (!countOrdinal) spot.Ordinal = kUnknownOrdinal;
  // The leaf answers "the last entry" when every key is below (or "the first
  // entry" when every key is above): the wanted key then lies in a neighbour.
  const int c = CompareSearchKeys(*this, spot.Key.data(), key, index_.KeySize);
  if (!lastAtMost && c < 0) return StepSpot(spot, true);
  if (lastAtMost && c > 0) return StepSpot(spot, false);
  return TSeek::Found;
}

TSeek TDataCursor::SeekEdge(bool last, TIndexSpot& spot) {
  return Descend(*this, path_, spot, [&](TPage& page, uint32_t& count) {
    if (!last) return 1u;
    uint32_t pos = 0;
    page.GetLastPos(count, pos);
    return pos;
  });
}

TSeek TDataCursor::SeekOrdinal(int32_t ordinal, TIndexSpot& spot) {
  uint32_t wanted = ordinal > 0 ? static_cast<uint32_t>(ordinal - 1) : 0;  // keys before it
  return Descend(*this, path_, spot, [&](TPage& page, uint32_t& count) {
    const uint32_t keys = page.KeyCount();
    if (page.IsLeaf()) {
      const uint32_t pos = std::min(wanted + 1, keys);
      count += pos - 1;
      return pos;
    }
    for (uint32_t i = 1; i <= keys; ++i) {
      const uint32_t sub = page.GetEntryKeyCount(i);
      if (wanted < sub || i == keys) {
        return i;
      }
      wanted -= sub;
      count += sub;
    }
    return keys;
  });
}

TSeek TDataCursor::StepSpot(TIndexSpot& spot, bool forward) {
  TPagePin pin(*this);
  if (!GetPage(spot.Page, pin.page)) {
    pin.page = nullptr;
    return TSeek::Restart;
  }
  uint32_t slot = spot.Slot;
  if (forward && slot < pin.page->KeyCount()) {
    ++slot;
  } else if (!forward && slot > 1 && slot <= pin.page->KeyCount()) {
    --slot;
  } else {
    const uint32_t next = forward ? pin.page->NextPage() : pin.page->PrevPage();
    std::array<uint8_t, kMaxKeySize> edge{};
    const uint8_t* edgeKey = LeafEdgeKey(*pin.page, forward, index_.KeySize, edge);
    pin.Release();
    if (next == 0) return TSeek::None;
    if (!GetPage(next, pin.page)) {
      pin.page = nullptr;
      return TSeek::Restart;
    }
    CheckLinkedLeaf(spot.Page, edgeKey, pin.page, forward);
    slot = forward ? 1 : pin.page->KeyCount();
  }
  LoadSpot(*pin.page, slot, index_.KeySize, spot);
  if (spot.Ordinal != kUnknownOrdinal) spot.Ordinal += forward ? 1 : -1;
  return TSeek::Found;
}

void TDataCursor::CheckLinkedLeaf(uint32_t from, const uint8_t* edgeKey, TPage*& linked, bool forward) {
  const TPage& page = *linked;
  const uint32_t back = forward ? page.PrevPage() : page.NextPage();
  if (page.PageType() == ptLeaf && page.KeyCount() > 0 && page.PageNumber() != from && back == from) {
    if (edgeKey == nullptr || page.KeySize() != index_.KeySize) return;
    const int c = CompareKeys(page.GetKey(forward ? 1 : page.KeyCount()), edgeKey, index_.KeySize);
    if (forward ? c >= 0 : c <= 0) return;
  }
  ReleasePage(linked);
  linked = nullptr;
  RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
}

bool TDataCursor::VerifyIndexPage(TPage*& page, bool root) {
  TPage& p = *page;
  // Mid-way through the engine's own writes (bulk appends, whose keys come
  // at their end) the counts are not yet the table's; a remote cursor reads
  // no pages.
  if (p.Verified() || remote_ || bulkAppends_) return true;
  bool sound = true;
  if (root && index_.Number < kSysDeletedSlot && !keysLeftOut_.test(index_.Number) &&
      (p.IsLeaf() || p.KeepsCounts())) {
    // Every live record has one key in each field index.
    sound = p.GetTotalKeys() == GetTableRecordCount();
  }
  if (sound && !p.IsLeaf() && p.KeySize() == index_.KeySize) {
    // An interior key is the first key of its child's subtree: the keys of
    // a page rise from entry to entry, or the searches lead elsewhere. Keys
    // that order as bytes (the usual case) are compared in place: a root
    // read at each open holds a hundred keys and more.
    const TKeyOrder order = CurrentKeyOrder();
    const uint32_t keySize = index_.KeySize;
    for (uint32_t n = 2; n <= p.KeyCount() && sound; ++n) {
      const uint8_t* before = p.GetKey(n - 1);
      const uint8_t* key = p.GetKey(n);
      if (order == TKeyOrder::Other || before == nullptr || key == nullptr) {
        sound = CompareKeys(before, key, keySize) <= 0;
        continue;
      }
      const int c = std::memcmp(before, key, keySize);
      sound = order == TKeyOrder::BytesReversed ? c >= 0 : c <= 0;
    }
  }
  if (sound) {
    p.SetVerified();
    return true;
  }
  ReleasePage(page);
  page = nullptr;
  // The record count and the page from one look at the table: a change by
  // another user since the count was read is found by the read lock.
  if (!HoldsReadLock() && LockTableForRead()) return false;
  RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
}

TSeek TDataCursor::CurrentSpot(TIndexSpot& spot) {
  if ((bof_ && eof_) || !path_.LevelValid() || path_.CurrentPage() == 0) return TSeek::None;
  const uint32_t pageNumber = path_.CurrentPage();
  const uint32_t slot = path_.CurrentKey();
  if (IndexFileObject().IsValidPageNumber(pageNumber)) {
    TPagePin pin(*this);
    if (!GetPage(pageNumber, pin.page)) {
      pin.page = nullptr;
      return TSeek::Restart;
    }
    const TPage& page = *pin.page;
    if (page.IsLeaf() && slot >= 1 && slot <= page.KeyCount() && page.KeySize() == index_.KeySize &&
        std::memcmp(page.GetKey(slot), currentKey_.data(), index_.KeySize) == 0) {
      LoadSpot(page, slot, index_.KeySize, spot);
      spot.Depth = path_.Level();
      spot.Ordinal = ordinal_;
      return TSeek::Found;
    }
  }
  // The leaf changed under the cursor: find the key again (or, when it is
  // gone, the key that took its place), which also recounts the ordinal.
  const TSeek s = SeekKey(currentKey_.data(), false, spot);
  if (s != TSeek::None) return s;
  return SeekKey(currentKey_.data(), true, spot);
}

int TDataCursor::RangeSide(const uint8_t* key) {
  if (!rangeActive_) return 0;
  if (CompareKeys(key, lowerKey_.data(), index_.KeySize) < 0) return -1;
  if (CompareKeys(key, upperKey_.data(), index_.KeySize) > 0) return 1;
  return 0;
}

bool TDataCursor::SpotVisited(const TIndexSpot& spot) {
  return !navigateByBitmap_ || sets_.Visible().GetBit(static_cast<int32_t>(spot.Record));
}

TSeek TDataCursor::SettleSpot(TIndexSpot& spot, bool forward) {
  // A sound chain crosses each leaf once: more crossings than the file has
  // pages is a loop that the link checks could not see (equal keys).
  const uint32_t maxLeaves = IndexFileObject().GetPageCount();
  uint32_t leaves = 0;
  for (;;) {
    const int side = RangeSide(spot.Key.data());
    // Keys only grow (shrink) along the walk: past the far end nothing follows.
    if ((forward && side > 0) || (!forward && side < 0)) return TSeek::None;
    if (side == 0 && SpotVisited(spot)) return TSeek::Found;
    if (side == 0 && navigateByBitmap_) {
      const TSeek s = SkipHiddenInLeaf(spot, forward);
      if (s == TSeek::Restart) return s;
      if (s == TSeek::Found) continue;
    }
    const uint32_t page = spot.Page;
    const TSeek s = StepSpot(spot, forward);
    if (s != TSeek::Found) return s;
    if (spot.Page != page && ++leaves > maxLeaves) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  }
}

TSeek TDataCursor::SkipHiddenInLeaf(TIndexSpot& spot, bool forward) {
  TPagePin pin(*this);
  if (!GetPage(spot.Page, pin.page)) {
    pin.page = nullptr;
    return TSeek::Restart;
  }
  const TPage& page = *pin.page;
  const uint32_t keys = page.KeyCount();
  if (!page.IsLeaf() || spot.Slot < 1 || spot.Slot > keys) return TSeek::None;
  const TRecordsBitmap& visible = sets_.Visible();
  uint32_t slot = spot.Slot;
  const uint32_t edge = forward ? keys : 1;
  // Only the visit bit is asked per key: the range side of the key the skip
  // stops on is checked by the caller, and keys only grow (shrink) on the
  // way, so no key inside the range is passed over.
  while (slot != edge) {
    slot += forward ? 1 : -1;
    if (visible.GetBit(static_cast<int32_t>(page.GetEntryRef(slot)))) break;
  }
  if (slot == spot.Slot) return TSeek::None;
  const int32_t moved = static_cast<int32_t>(forward ? slot - spot.Slot : spot.Slot - slot);
  LoadSpot(page, slot, index_.KeySize, spot);
  if (spot.Ordinal != kUnknownOrdinal) spot.Ordinal += forward ? moved : -moved;
  return TSeek::Found;
}

void TDataCursor::StandOn(const TIndexSpot& spot) {
  gapSide_ = 0;
  path_.SetLevel(spot.Depth);
  path_.SetPage(spot.Depth, spot.Page);
  path_.SetKey(spot.Depth, spot.Slot);
  ordinal_ = spot.Ordinal;
  currentRecord_ = spot.Record;
  if (currentKey_.size() < kMaxKeySize) currentKey_.resize(kMaxKeySize);
  std::memcpy(currentKey_.data(), spot.Key.data(), index_.KeySize);
}

void TDataCursor::RestoreCrack(bool wasBof, bool wasEof) {
  // The crack is kept next to the key (record) the search found: one step
  // back for a BOF, and forward again when that step found a key before
  // it, so the cursor names the found key with BOF set; EOF the mirror. A
  // read from BOF still begins at the first record (GetNextRecord moves
  // to the first from BOF), and a prior read from there returns a key that
  // came in before the found one. A flag that was clear stays clear.
  if (bof_ && eof_) return;
  if (wasBof && wasEof) {
    // An empty cursor named no key (its bookmark and buffer are blank): it
    // starts again before the first record.
    MoveToFirst();
    if (!(bof_ && eof_)) bof_ = true;
    return;
  }
  if ((wasBof || wasEof) && !IsNaturalOrder()) {
    // The cursor stands on a visited key in the range (the search settles
    // only there). A step back from it and forward again, whether or not
    // the step back found a key, ends on that same key: set the flag
    // without the walk, which over a sparse filter crossed every invisible
    // key between two visible ones, twice.
    bof_ = wasBof;
    eof_ = !wasBof;
    return;
  }
  if (wasBof || wasEof) {
    const int32_t back = wasBof ? -1 : 1;
    MoveBy(back);
    if (bof_ && eof_) return;
    if (wasBof ? !bof_ : !eof_) MoveBy(-back);
    if (bof_ && eof_) return;
    bof_ = wasBof;
    eof_ = !wasBof;
    return;
  }
  bof_ = false;
  eof_ = false;
}

// ---- searches ------------------------------------------------------------------

bool TDataCursor::GotoKey(const uint8_t* key, bool nearest, bool keepCrack) {
  // It walks the index pages itself; a remote cursor searches through
  // FindKey, which the server runs.
  RequireLocalCursor("GotoKey");
  const TPrimitiveReadGuard readGuard(*this);
  if (IsNaturalOrder() || GetRecordCount() <= 0) {
    ResetPosition();
    return false;
  }
  const bool wasBof = bof_;
  const bool wasEof = eof_;
  bool exact = false;
  for (;;) {
    TIndexSpot spot;
    // Below the range, the first key of the range is the nearest.
    const uint8_t* target = RangeSide(key) < 0 ? lowerKey_.data() : key;
    // The ordinal is counted when someone asks for it (KnownOrdinal), unless
    // the caller asks after every search.
    TSeek s = SeekKey(target, false, spot, countOrdinalOnSearch_);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::Found && CompareSearchKeys(*this, spot.Key.data(), key, index_.KeySize) == 0 &&
        RangeSide(spot.Key.data()) == 0 && SpotVisited(spot)) {
      StandOn(spot);
      bof_ = eof_ = false;
      exact = true;
      break;
    }
    if (!nearest) return false;
    if (s == TSeek::Found) {
      s = SettleSpot(spot, true);
      if (s == TSeek::Restart) continue;
      if (s == TSeek::Found) {
        StandOn(spot);
        bof_ = eof_ = false;
        break;
      }
    }
    // Nothing at or after the key: the last visited key, with EOF.
    s = rangeActive_ ? SeekKey(upperKey_.data(), true, spot) : SeekEdge(true, spot);
    if (s == TSeek::Found) s = SettleSpot(spot, false);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::None) {
      ResetPosition();
      return false;
    }
    StandOn(spot);
    bof_ = false;
    eof_ = true;
    break;
  }
  if (keepCrack) RestoreCrack(wasBof, wasEof);
  return exact;
}

bool TDataCursor::FindKey(bool keyGiven, const uint8_t* keyOrRecord, uint8_t* recordOut, uint16_t fieldCount,
                          bool nearest, uint8_t partialLength) {
  if (IsNaturalOrder() || keyOrRecord == nullptr) return false;
  // On the stack: a lookup by key is the commonest call of all. Left
  // unfilled: both ways below write every byte of the index's key size,
  // and nothing reads past it (526 zero bytes a search otherwise).
  std::array<uint8_t, kMaxKeySize> key;
  if (remote_) {
    if (keyGiven) {
      std::memcpy(key.data(), keyOrRecord, index_.KeySize);
    } else {
      BuildKey(keyOrRecord, key.data());
    }
    return remote_->FindKey(key.data(), recordOut, fieldCount, nearest, partialLength);
  }
  TReadScope scope(*this, true);
  if (keyGiven) {
    std::memcpy(key.data(), keyOrRecord, index_.KeySize);
  } else {
    BuildKey(keyOrRecord, key.data());
  }
  const bool partial = (fieldCount >= 1 && fieldCount < index_.KeyFieldCount) || !index_.Unique ||
                       (fieldCount == 0 && partialLength > 0);
  bool found = false;
  uint32_t compared = index_.KeySize;
  if (partial) {
    if (!index_.Unique && fieldCount == 0 && partialLength == 0) fieldCount = index_.KeyFieldCount;
    compared = KeyFieldsLength(fieldCount);
    if (partialLength > 0) compared = std::min<uint32_t>(compared + partialLength + 1u, index_.KeySize);
    PadKeyInOrder(key.data(), compared, true);
    GotoKey(key.data(), true, false);
    found = GetRecordCount() > 0 && !(bof_ && eof_) &&
            CompareSearchKeys(*this, currentKey_.data(), key.data(), compared) == 0;
  } else {
    found = GotoKey(key.data(), nearest, false);
  }
  if (eof_ && !bof_) MoveToLast();
  const bool lockedBefore = HoldsReadLock();
  // A search lands on one record: no read-ahead (a group read would fill the
  // record cache with neighbours a lookup never asks for).
  FetchCurrentRecord(TReadHint::None);
  // A read that took the read lock may have found another user's change and
  // put the cursor back on its key, which that change moved away or
  // deleted: the cursor then stands on a neighbour, and the key was not
  // found after all. (Under a lock held before, nothing can have moved.)
  if (found && !lockedBefore && HoldsReadLock() &&
      ((bof_ && eof_) || (std::memcmp(currentKey_.data(), key.data(), compared) != 0 &&
                          CompareSearchKeys(*this, currentKey_.data(), key.data(), compared) != 0)))
    found = false;
  if (recordOut != nullptr) std::memcpy(recordOut, recordBuffer_.data(), recordSize_);
  return found;
}

// ---- batches of searches --------------------------------------------------------

namespace {

// CompareKeys without its dispatch where the index's order is that of the
// key bytes.
int CompareInOrder(TDataCursor& cursor, TKeyOrder order, const uint8_t* a, const uint8_t* b,
                   uint32_t length) {
  if (order == TKeyOrder::Bytes) return std::memcmp(a, b, length);
  if (order == TKeyOrder::BytesReversed) return std::memcmp(b, a, length);
  return cursor.CompareKeys(a, b, length);
}

// The searches of a batch in index order. Keys that compare as bytes are
// sorted by their first eight bytes (a 32-bit number with its NULL byte
// fits), the rest through the cursor's comparison.
void OrderSearches(TDataCursor& cursor, const uint8_t* keys, size_t stride, uint32_t count, uint32_t compared,
                   TPooledVector<uint32_t>& order) {
  order.resize(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  if (compared <= 8 && cursor.CurrentKeyOrder() != TKeyOrder::Other) {
    const bool reversed = cursor.CurrentKeyOrder() == TKeyOrder::BytesReversed;
    TPooledVector<uint64_t> values(count);
    uint64_t differ = 0;  // the bits in which some values differ
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t v = 0;
      const uint8_t* key = keys + size_t{i} * stride;
      for (uint32_t b = 0; b < 8; ++b) v = v << 8 | (b < compared ? key[b] : 0u);
      values[i] = reversed ? ~v : v;
      differ |= values[i] ^ values[0];
    }
    // Least significant byte first, each pass stable; bytes in which all
    // values agree (the NULL byte, the high bytes of small numbers) are
    // skipped.
    TPooledVector<uint32_t> next(count);
    for (unsigned shift = 0; shift < 64; shift += 8) {
      if (((differ >> shift) & 0xFF) == 0) continue;
      std::array<uint32_t, 257> start{};
      for (const uint32_t i : order) ++start[((values[i] >> shift) & 0xFF) + 1];
      for (size_t d = 1; d <= 256; ++d) start[d] += start[d - 1];
      for (const uint32_t i : order) next[start[(values[i] >> shift) & 0xFF]++] = i;
      order.swap(next);
    }
    return;
  }
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return cursor.CompareKeys(keys + size_t{a} * stride, keys + size_t{b} * stride, compared) < 0;
  });
}

// How a batch compares index entries with the key searched: the entry is
// at or past the key (padded lowest past its searched fields), or holds its
// searched fields. Where the index orders its keys as their bytes and the
// searched fields take at most eight bytes (a number with its NULL byte),
// both are one comparison of those bytes read as a number.
class TBatchKeyTest {
 public:
  TBatchKeyTest(TDataCursor& cursor, uint16_t keySize, uint32_t compared)
      : cursor_(cursor),
        order_(cursor.CurrentKeyOrder()),
        keySize_(keySize),
        compared_(compared),
        asNumber_(order_ != TKeyOrder::Other && compared >= 1 && compared <= 8 && keySize >= 4) {}
  bool AsNumber() const { return asNumber_; }
  // `key`: a searched key padded lowest past its searched fields (but for a
  // comparison as a number, whose padding plays no part), in a buffer of
  // kMaxKeySize bytes.
  void Search(const uint8_t* key) {
    key_ = key;
    if (asNumber_) value_ = Value(key);
  }
  bool AtLeast(const uint8_t* entry) const {
    return asNumber_ ? Value(entry) >= value_ : CompareInOrder(cursor_, order_, entry, key_, keySize_) >= 0;
  }
  bool Holds(const uint8_t* entry) const {
    return asNumber_ ? Value(entry) == value_ : CompareInOrder(cursor_, order_, entry, key_, compared_) == 0;
  }

 private:
  // The searched bytes in the index's order (the padding past them is the
  // lowest, so they alone decide both tests). Reads eight bytes: every key
  // at hand has them (a search key's buffer holds kMaxKeySize, an entry's
  // key is followed by its record number, and asNumber_ asks for keys of
  // at least four bytes).
  uint64_t Value(const uint8_t* key) const {
    uint64_t v = 0;
    std::memcpy(&v, key, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    v >>= 64 - 8 * compared_;
    return order_ == TKeyOrder::BytesReversed ? ~v : v;
  }
  TDataCursor& cursor_;
  TKeyOrder order_;
  uint16_t keySize_;
  uint32_t compared_;
  bool asNumber_;
  const uint8_t* key_ = nullptr;
  uint64_t value_ = 0;
};

// Moves `spot` (an entry of `leaf` past the keys a batch searched so far,
// all below the searched key) to the key's lower bound in that leaf; false
// when the key lies past the leaf: the batch goes down the tree for it.
bool LowerBoundAhead(const TPage& leaf, const TBatchKeyTest& test, uint16_t keySize, TIndexSpot& spot) {
  if (test.AtLeast(spot.Key.data())) return true;
  const uint32_t keys = leaf.KeyCount();
  if (spot.Slot < 1 || spot.Slot >= keys || !test.AtLeast(leaf.GetKey(keys))) return false;
  // Keys close together lie a few entries apart: gallop from the spot, then
  // halve the last stride (the entry at `low` is below the key, at `high`
  // not).
  uint32_t low = spot.Slot;
  uint32_t high = keys;
  for (uint32_t stride = 1; low + stride < keys; stride *= 2) {
    if (test.AtLeast(leaf.GetKey(low + stride))) {
      high = low + stride;
      break;
    }
    low += stride;
  }
  while (high - low > 1) {
    const uint32_t mid = low + (high - low) / 2;
    if (test.AtLeast(leaf.GetKey(mid)))
      high = mid;
    else
      low = mid;
  }
  LoadSpot(leaf, high, keySize, spot);
  spot.Ordinal = kUnknownOrdinal;
  return true;
}

}  // namespace

bool TDataCursor::FindKeysInBatch(const uint8_t* keys, size_t stride, uint32_t count, uint16_t fieldCount,
                                  size_t limit, TPooledVector<TKeyMatch>& out) {
  out.clear();
  if (remote_ || IsNaturalOrder() || rangeActive_ || hasComputed_ || keys == nullptr) return false;
  TReadScope scope(*this, true);
  const auto abandon = [&] {
    out.clear();
    ResetPosition();
    return false;
  };
  if (count == 0 || GetRecordCount() <= 0) {
    ResetPosition();
    return true;
  }
  const uint16_t size = index_.KeySize;
  const uint32_t compared = KeyFieldsLength(fieldCount == 0 ? index_.KeyFieldCount : fieldCount);
  TPooledVector<uint32_t>& order = batchOrder_;
  OrderSearches(*this, keys, stride, count, compared, order);
  const TRecordsBitmap* visible = navigateByBitmap_ ? &sets_.Visible() : nullptr;
  TBatchKeyTest test(*this, size, compared);
  // A sound chain crosses each leaf once (SettleSpot).
  const uint32_t maxLeaves = IndexFileObject().GetPageCount();
  uint32_t leaves = 0;
  std::array<uint8_t, kMaxKeySize> key{};
  // The leaf the walk stands on, and its spot there: the first entry past
  // the keys searched so far.
  TPagePin leaf(*this);
  TIndexSpot spot;
  bool exhausted = false;  // the walk reached the index's end
  const uint8_t* last = nullptr;
  size_t lastBegin = 0;
  size_t lastEnd = 0;
  for (const uint32_t search : order) {
    const uint8_t* wanted = keys + size_t{search} * stride;
    // Equal keys find the same entries.
    if (last != nullptr && CompareKeys(last, wanted, compared) == 0) {
      for (size_t m = lastBegin; m < lastEnd; ++m) out.push_back({search, out[m].Record});
      if (out.size() > limit) return abandon();
      continue;
    }
    if (exhausted) break;
    std::memcpy(key.data(), wanted, size);
    // The key padded lowest past its searched fields, for the comparisons
    // that need it (a comparison as a number reads the searched bytes only).
    bool padded = false;
    const auto pad = [&] {
      if (!padded) PadKeyInOrder(key.data(), compared, true);
      padded = true;
    };
    if (!test.AsNumber()) pad();
    test.Search(key.data());
    if (leaf.page == nullptr || !LowerBoundAhead(*leaf.page, test, size, spot)) {
      pad();
      leaf.Release();
      const TSeek s = SeekKey(key.data(), false, spot, false);
      if (s == TSeek::Restart) return abandon();
      // No entry at or past the key: none for the keys after it either.
      if (s == TSeek::None) break;
      if (!GetPage(spot.Page, leaf.page)) {
        leaf.page = nullptr;
        return abandon();
      }
      if (!leaf.page->IsLeaf() || leaf.page->KeySize() != size || spot.Slot < 1 ||
          spot.Slot > leaf.page->KeyCount())
        RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
    }
    last = wanted;
    lastBegin = out.size();
    for (;;) {
      const TPage& page = *leaf.page;
      const uint32_t entries = page.KeyCount();
      uint32_t slot = spot.Slot;
      for (; slot <= entries && test.Holds(page.GetKey(slot)); ++slot) {
        const uint32_t record = page.GetEntryRef(slot);
        if (visible == nullptr || visible->GetBit(static_cast<int32_t>(record)))
          out.push_back({search, record});
      }
      if (out.size() > limit) return abandon();
      if (slot <= entries) {
        LoadSpot(page, slot, size, spot);
        break;
      }
      // The key may go on in the next leaf.
      LoadSpot(page, entries, size, spot);
      leaf.Release();
      const TSeek s = StepSpot(spot, true);
      if (s == TSeek::Restart) return abandon();
      if (s == TSeek::None) {
        exhausted = true;
        break;
      }
      if (++leaves > maxLeaves) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
      if (!GetPage(spot.Page, leaf.page)) {
        leaf.page = nullptr;
        return abandon();
      }
    }
    lastEnd = out.size();
  }
  // The walk stood on no record: the cursor's own position is a crack.
  leaf.Release();
  ResetPosition();
  return true;
}

bool TDataCursor::ImagesFitSearches(const uint8_t* keys, size_t stride, uint16_t fieldCount,
                                    const TPooledVector<TKeyMatch>& matches, const uint8_t* images) {
  if (IsNaturalOrder() || index_.Number >= kSysDeletedSlot) return true;
  const uint16_t fields = fieldCount == 0 ? index_.KeyFieldCount : fieldCount;
  const uint32_t compared = KeyFieldsLength(fields);
  // Number fields are compared in place (whether they are is asked once
  // for the batch); others built and compared as the search compared the
  // entries.
  const size_t numbers = NumberKeyFields(index_, fields);
  std::array<uint8_t, kMaxKeySize> built;
  for (size_t i = 0; i < matches.size(); ++i) {
    const uint8_t* image = images + i * recordSize_;
    const uint8_t* key = keys + size_t{matches[i].Search} * stride;
    if (FilterRangeMisfit(matches[i].Record, image) != nullptr) return false;
    if (numbers != 0) {
      if (!NumberKeyPartsMatch(index_, numbers, key, image)) return false;
      continue;
    }
    BuildKey(image, built.data());
    if (CompareKeys(built.data(), key, compared) != 0) return false;
  }
  return true;
}

bool TDataCursor::ReadRecordImages(const uint32_t* numbers, size_t count, uint8_t* images) {
  if (remote_ || count == 0) return count == 0;
  TReadScope scope(*this, true);
  TDataFile& data = DataFileObject();
  const uint32_t slots = GetRecordSlotCount();
  for (size_t i = 0; i < count; ++i)
    if (numbers[i] == 0 || numbers[i] > slots) RaiseIfError(OSTREL_READERR);
  // A window at a time (its images are pooled memory of at most that size).
  const size_t window =
      std::max<size_t>(1, TCursorSearchAhead::kMaxWindowBytes / std::max<size_t>(recordSize_, 1));
  std::vector<uint32_t>& part = aheadEntries_;
  for (size_t from = 0; from < count; from += window) {
    const size_t to = std::min(count, from + window);
    part.assign(numbers + from, numbers + to);
    bool restart = false;
    if (!searchAhead_.Fill(data, *this, part, recordSize_, restart)) return false;
    for (size_t i = from; i < to; ++i) {
      const uint8_t* image = searchAhead_.Image(data, numbers[i]);
      if (image == nullptr) return false;
      std::memcpy(images + i * recordSize_, image, recordSize_);
    }
  }
  // The images are the caller's now: the window's room (up to 1 MiB) goes
  // back to the pool instead of staying with this cursor until its next
  // search, where another statement's join would need fresh memory for it.
  searchAhead_.Clear();
  return true;
}

// ---- ranges -----------------------------------------------------------------------

void TDataCursor::PrepareRangeKey(bool keyGiven, const uint8_t* keyOrRecord, uint16_t fieldCount, bool lower,
                                  std::vector<uint8_t>& out) {
  out.assign(kMaxKeySize, 0);
  if (keyOrRecord == nullptr) {
    // An end that is not given leaves the range open on that side.
    PadKeyInOrder(out.data(), 0, lower);
    return;
  }
  if (keyGiven) {
    std::memcpy(out.data(), keyOrRecord, index_.KeySize);
  } else {
    BuildKey(keyOrRecord, out.data());
  }
  if ((fieldCount >= 1 && fieldCount < index_.KeyFieldCount) || !index_.Unique) {
    const uint16_t n = fieldCount == 0 ? index_.KeyFieldCount : fieldCount;
    PadKeyInOrder(out.data(), KeyFieldsLength(n), lower);
  }
}

void TDataCursor::SetRange(bool keyGiven, const uint8_t* lower, uint16_t lowerFieldCount,
                           const uint8_t* upper, uint16_t upperFieldCount) {
  if (IsNaturalOrder()) return;
  if (remote_) {
    // The server pads the ends by their field counts, as a local range does.
    std::vector<uint8_t> lowerKey(kMaxKeySize, 0);
    std::vector<uint8_t> upperKey(kMaxKeySize, 0);
    auto prepare = [&](const uint8_t* end, std::vector<uint8_t>& out) -> const uint8_t* {
      if (end == nullptr) return nullptr;
      if (keyGiven) {
        std::memcpy(out.data(), end, index_.KeySize);
      } else {
        BuildKey(end, out.data());
      }
      return out.data();
    };
    remote_->SetRange(prepare(lower, lowerKey), lowerFieldCount, prepare(upper, upperKey), upperFieldCount);
    return;
  }
  TReadScope scope(*this);
  PrepareRangeKey(keyGiven, lower, lowerFieldCount, true, lowerKey_);
  PrepareRangeKey(keyGiven, upper, upperFieldCount, false, upperKey_);
  rangeActive_ = true;
  ComputeRangeBounds();
  if (navigateByBitmap_) {
    RebuildFilterBitmaps();
    CombineFilters();
  }
  Reposition();
}

void TDataCursor::ResetRange() {
  if (IsNaturalOrder()) return;
  if (remote_) {
    remote_->ResetRange();
    return;
  }
  TReadScope scope(*this);
  lowerKey_.assign(kMaxKeySize, 0x00);
  upperKey_.assign(kMaxKeySize, 0xFF);
  rangeActive_ = false;
  rangeFirst_ = 1;
  rangeLast_ = static_cast<int32_t>(GetTableRecordCount());
  if (navigateByBitmap_) {
    RebuildFilterBitmaps();
    CombineFilters();
  }
  Reposition();
}

void TDataCursor::ComputeRangeBounds() {
  const TPrimitiveReadGuard readGuard(*this);
  if (inRangeBounds_) return;
  inRangeBounds_ = true;
  struct TGuard {
    bool& flag;
    ~TGuard() { flag = false; }
  } guard{inRangeBounds_};
  if (!rangeActive_ || IsNaturalOrder()) {
    rangeFirst_ = 1;
    rangeLast_ = static_cast<int32_t>(GetTableRecordCount());
    return;
  }
  rangeFirst_ = 0;
  rangeLast_ = 0;
  if (CompareKeys(lowerKey_.data(), upperKey_.data(), index_.KeySize) > 0) return;
  for (;;) {
    TIndexSpot spot;
    TSeek s = SeekKey(lowerKey_.data(), false, spot);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::None || CompareKeys(spot.Key.data(), upperKey_.data(), index_.KeySize) > 0) return;
    const int32_t first = spot.Ordinal;
    s = SeekKey(upperKey_.data(), true, spot);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::None || spot.Ordinal < first) return;
    rangeFirst_ = first;
    rangeLast_ = spot.Ordinal;
    return;
  }
}

void TDataCursor::RecomputeRangeAndFilters() {
  // Every resynchronisation passes here before the cursor looks for its key.
  if (!remote_ && table_ != nullptr && table_->TemporaryIndexesBehind()) CatchUpTemporaryIndexes();
  ComputeRangeBounds();
  if (IsNaturalOrder() || navigateByBitmap_) {
    if (sets_.Recomputing()) return;
    sets_.RecomputingFlag() = true;
    struct TGuard {
      bool& flag;
      ~TGuard() { flag = false; }
    } guard{sets_.RecomputingFlag()};
    RebuildFilterBitmaps();
    CombineFilters();
  }
}

void TDataCursor::RecomputeAfterRecordChange(uint32_t recordNumber, const uint8_t* record) {
  ComputeRangeBounds();
  if (!navigateByBitmap_) return;
  RefreshRecordBits(recordNumber, record);
  CombineFilters();
}

void TDataCursor::RecomputeAfterRecordDelete(uint32_t recordNumber) {
  ComputeRangeBounds();
  if (!navigateByBitmap_) return;
  ClearRecordBits(recordNumber);
  CombineFilters();
}

void TDataCursor::Reposition() {
  const TPrimitiveReadGuard readGuard(*this);
  if (IsNaturalOrder()) {
    SettleOnRecordNumber();
  } else {
    // The key of the record the cursor stands on, read again: the buffer
    // may lag behind a move, and the key of another index says nothing here.
    std::vector<uint8_t> key(kMaxKeySize, 0);
    if (CurrentRecordNumber() != 0) FetchCurrentRecord(TReadHint::None, true);
    if (recordBuffer_.size() >= recordSize_ && recordSize_ > 0) BuildKey(recordBuffer_.data(), key.data());
    GotoKey(key.data(), true, true);
  }
  FetchCurrentRecord(TReadHint::None);
}

// ---- positions --------------------------------------------------------------------

void TDataCursor::SetToBegin() {
  if (remote_) {
    remote_->SetToBegin();
    return;
  }
  TReadScope scope(*this, true);
  MoveToFirst();
  MoveBy(-1);
  FetchCurrentRecord(TReadHint::None);
}

void TDataCursor::SetToBeginOfWalk() {
  if (remote_) {
    remote_->SetToBegin();
    return;
  }
  ResetPosition();
}

void TDataCursor::SetToEnd() {
  if (remote_) {
    remote_->SetToEnd();
    return;
  }
  TReadScope scope(*this, true);
  MoveToLast();
  MoveBy(1);
  FetchCurrentRecord(TReadHint::None);
}

void TDataCursor::SetToEndForAppend() {
  if (remote_) {
    remote_->SetToEndForAppend();
    return;
  }
  SetToEnd();
}

bool TDataCursor::SetToRecNo(int32_t n) {
  if (remote_) return remote_->SetToRecNo(n);
  TReadScope scope(*this);
  if (IsNaturalOrder()) {
    if (GetRecordCount() <= 0) {
      ResetPosition();
    } else if (n < 1) {
      MoveToFirst();
    } else {
      bof_ = eof_ = false;
      gapSide_ = 0;
      ordinal_ = 0;
      int32_t r = 0;
      if (!sets_.Visible().FindNext(r, n, ordinal_)) eof_ = true;
      currentRecord_ = RecordFromBitmap(r);
    }
    FetchCurrentRecord(TReadHint::None);
    // Standing on no record (an empty cursor, a crack) is never the n-th
    // record, also for n = 0, in either order.
    return !bof_ && !eof_ && GetRecNo() == n;
  }
  MoveToFirst();
  if (bof_ && eof_) {
    FetchCurrentRecord(TReadHint::None);
    return false;
  }
  if (n < KnownOrdinal() - rangeFirst_ + 1) {
    bof_ = true;
  } else {
    MoveToLast();
    if (!(bof_ && eof_) && KnownOrdinal() - rangeFirst_ + 1 < n) {
      eof_ = true;
    } else if (!(bof_ && eof_)) {
      for (;;) {
        TIndexSpot spot;
        TSeek s = SeekOrdinal(n + rangeFirst_ - 1, spot);
        if (s == TSeek::Found && !SpotVisited(spot)) {
          TIndexSpot ahead = spot;
          s = SettleSpot(ahead, true);
          if (s == TSeek::Found) {
            spot = ahead;
          } else if (s == TSeek::None) {
            s = SettleSpot(spot, false);
          }
        }
        if (s == TSeek::Restart) continue;
        if (s == TSeek::None) {
          ResetPosition();
        } else {
          StandOn(spot);
          bof_ = eof_ = false;
        }
        break;
      }
    }
  }
  FetchCurrentRecord(TReadHint::None);
  return !bof_ && !eof_ && GetRecNo() == n;
}

void TDataCursor::SetToRecordNumber(int32_t recordNumber) {
  // Slot numbers are the table files' own; a remote cursor goes by ordinal
  // (SetToRecNo) or bookmark.
  RequireLocalCursor("SetToRecordNumber");
  const TPrimitiveReadGuard readGuard(*this);
  if (recordNumber == 0 || !IsNaturalOrder()) return;
  gapSide_ = 0;
  bof_ = eof_ = false;
  const int32_t slots = static_cast<int32_t>(GetRecordSlotCount());
  if (recordNumber < 0) recordNumber = 1;
  if (recordNumber > slots) recordNumber = slots;
  currentRecord_ = static_cast<uint32_t>(recordNumber);
  SettleOnRecordNumber();
}

void TDataCursor::CatchUpWithTable() {
  if (remote_) remote_->SendPendingMove();
  if (locks_.InReadBracket() || !open_ || !TableChanged()) return;
  TReadScope scope(*this);
}

bool TDataCursor::Bof() {
  CatchUpWithTable();
  return bof_;
}

bool TDataCursor::Eof() {
  CatchUpWithTable();
  return eof_;
}

int32_t TDataCursor::GetRecNo() {
  CatchUpWithTable();
  if (remote_) return ordinal_;
  if (IsNaturalOrder()) return KnownOrdinal();
  const int32_t ordinal = KnownOrdinal();
  if (ordinal <= 0) return 0;
  return ordinal - (rangeActive_ ? rangeFirst_ : 1) + 1;
}

int32_t TDataCursor::KnownOrdinal() {
  if (ordinal_ != kUnknownOrdinal) return ordinal_;
  const TPrimitiveReadGuard readGuard(*this);
  ordinal_ = 0;
  if (bof_ && eof_) return ordinal_;
  if (IsNaturalOrder()) {
    // Left uncounted by a settle on a record number.
    ordinal_ = sets_.Visible().CountSetBefore(BitmapPosition()) + 1;
    return ordinal_;
  }
  for (;;) {
    // The kept key names the entry (or, when it went, the place it had).
    TIndexSpot spot;
    TSeek s = SeekKey(currentKey_.data(), false, spot);
    if (s == TSeek::None) s = SeekKey(currentKey_.data(), true, spot);
    if (s == TSeek::Restart) continue;
    if (s == TSeek::Found) ordinal_ = spot.Ordinal;
    return ordinal_;
  }
}

int32_t TDataCursor::GetRecordCount() const {
  if (!open_) return 0;
  if (remote_) return remote_->RecordCount();
  if (navigateByBitmap_) return filteredCount_;
  // Without a range the live count is read where it is kept, so a cursor
  // sees records added through another cursor at once.
  if (IsNaturalOrder() || !rangeActive_) return static_cast<int32_t>(GetTableRecordCount());
  if (rangeFirst_ <= 0 || rangeLast_ <= 0) return 0;
  return rangeLast_ - rangeFirst_ + 1;
}

uint32_t TDataCursor::GetCurrentRecordNumber() {
  CatchUpWithTable();
  return CurrentRecordNumber();
}

uint32_t TDataCursor::CurrentRecordNumber() const {
  if (!open_ || (bof_ && eof_)) return 0;
  return currentRecord_;
}

// ---- the current record -------------------------------------------------------------

void TDataCursor::FetchCurrentRecord(uint8_t hint) {
  FetchCurrentRecord(static_cast<TReadHint>(hint));
}

bool TDataCursor::FetchedImageHolds(uint32_t n) const {
  // The record read last in natural order is the one kept: a step inside
  // the scan run (StepInScanRun) writes the buffer without forgetting the
  // state, and notes the record it read there instead, so a scan's steps
  // pay nothing for a lookup's state.
  if (n == 0 || n != fetched_.Record || n != scanRun_.LastRead() || remote_ || hasComputed_ ||
      recordBuffer_.size() != recordSize_)
    return false;
  const TDataFile& data = DataFileObject();
  return fetched_.Generation == data.ImageGeneration() && fetched_.Changes == data.GetChangeCount();
}

void TDataCursor::FetchCurrentRecord(TReadHint hint, bool keyOnly) {
  const TPrimitiveReadGuard readGuard(*this);
  bool loaded = false;
  if (fetched_.Record != 0) {
    // In natural order only: a read along an index may go past the cache
    // (FirstSight) and look for other users' changes where a cached image
    // would not; a natural-order read of a record fetched before finds it
    // cached or in the scan run, with no look of its own.
    loaded = !keyOnly && FetchedImageHolds(CurrentRecordNumber()) && IsNaturalOrder();
    ForgetFetchedImage();
  }
  if (!loaded) loaded = LoadCurrentRecord(hint);
  // Asked once a fetch (a look at the index header through the table for the
  // primary index). A resynchronisation inside the checks below that turns
  // the order the other way only loses the buffer's state, never keeps a
  // wrong one: the next fetch asks again, and the resynchronisation moved
  // the image generation the state is held against.
  bool natural = false;
  // A key-only read comes before the cursor found its entry again, with the
  // key of where it stood: it is not checked.
  if (loaded && !keyOnly && !remote_) {
    natural = IsNaturalOrder();
    if (natural) {
      // Natural order visits what the deleted-records index calls live: a
      // slot it lists wrongly. (A record this cursor deleted has left the
      // set already and is only re-read for its key.)
      if (recordBuffer_[TRecordImage::kDeletedFlag] != 0 &&
          sets_.Visible().GetBit(static_cast<int32_t>(CurrentRecordNumber())))
        RefuseDeletedImage();
    } else if (!EntryNamesRecord(recordBuffer_.data())) {
      // Read through an index entry, the record must be the one the entry's
      // key was made from.
      loaded = ConfirmEntryNamesRecord(hint);
    }
    // Passed by a filter read from an index range, its key must lie in it.
    if (loaded && FilterRangeMisfit(CurrentRecordNumber(), recordBuffer_.data()) != nullptr)
      loaded = ConfirmFilterRanges(hint);
  }
  if (!loaded) std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
  if (hasComputed_) {
    EvaluateComputedFields(recordBuffer_.data());
  } else if (natural && loaded && hint == TReadHint::None) {
    // Kept where the cursor was put on a record (SetToBegin, a jump, the
    // current record read again), not at a walk's steps: the step after
    // them reads another record, and the walk would pay for a state it
    // never uses.
    const TDataFile& data = DataFileObject();
    fetched_ = {CurrentRecordNumber(), data.ImageGeneration(), data.GetChangeCount()};
  }
}

bool TDataCursor::LoadCurrentRecord(TReadHint hint) {
  recordBuffer_.resize(recordSize_);
  bool loaded = false;
  // A fetch whose read resynchronised the cursor is asked again; each
  // resynchronisation takes the table's state up to date, so this ends.
  for (int attempt = 0; attempt < 4 && !loaded; ++attempt) {
    // Asked once an attempt: with the primary index current it is a look
    // at the index header, through the table (a resynchronisation that
    // re-read the header asks again at the next attempt).
    const bool natural = IsNaturalOrder();
    const uint32_t n = CurrentRecordNumber();
    // A number past the file's slots names no record (a damaged index or
    // header): it is a failed read, never a blank record. Asking the data
    // file for it would append one at the next slot. Record 0 is no slot
    // either: standing on an index entry (not on a crack, not remote) that
    // names it is the same damage.
    if (n == 0) {
      if (open_ && !remote_ && !bof_ && !eof_ && !natural) RaiseIfError(OSTREL_READERR);
      break;
    }
    if (n > GetRecordSlotCount()) RaiseIfError(OSTREL_READERR);
    // Whether the scan run was asked for the record already.
    bool runTried = false;
    if (searchRuns_ && !natural) {
      TDataFile& data = DataFileObject();
      if (const uint8_t* image = searchAhead_.Image(data, n)) {
        std::memcpy(recordBuffer_.data(), image, recordSize_);
        scanRun_.NoteRead(n);
        loaded = true;
        break;
      }
      // Inside the run the read is the run's copy (or, after a change
      // ended it, none) whatever the direction: ReadFromScanRun's weighing
      // and fill apply only outside it. A join's repeated searches of a
      // small table land there at nearly every search.
      if (scanRun_.Spans(data, n)) {
        runTried = true;
        if (scanRun_.ReadHeld(data, n, recordSize_, recordBuffer_.data())) {
          loaded = true;
          break;
        }
      }
    }
    if (natural || searchRuns_) {
      // A search in index order names no direction: the run is read
      // towards where the record lies from the one read before.
      TReadHint runHint = hint;
      if (!natural) runHint = n >= scanRun_.LastRead() ? TReadHint::Forward : TReadHint::Backward;
      bool restart = false;
      if (!runTried && ReadFromScanRun(n, runHint, restart)) {
        loaded = true;
        break;
      }
      if (restart) continue;
      // Searches walking the index read the records of the entries ahead
      // at once, in file order.
      if (!natural && ReadSearchAhead(n, restart)) {
        scanRun_.NoteRead(n);
        loaded = true;
        break;
      }
      if (restart) continue;
      // A record the search names for the first time may well be the only
      // time (a join's inner rows in no useful order): it is read past the
      // cache, and cached from its second read on.
      if (!natural && scanRun_.FirstSight(n)) {
        if (scanRun_.ReadSingle(DataFileObject(), *this, n, recordSize_, recordBuffer_.data(), restart)) {
          loaded = true;
          break;
        }
        if (restart) continue;
      }
    } else if (hint == TReadHint::Forward) {
      // A walk forward along an index that names more records than the
      // cache holds reads them ahead in batches, in file order.
      bool restart = false;
      if (ReadWalkAhead(n, restart)) {
        loaded = true;
        break;
      }
      if (restart) continue;
    }
    // A record read alone changes no image: copies of the records current
    // before it are still so after it (a change its read found aside).
    const bool carried = carriedRows_.Held() && carriedRows_.Current(DataFileObject());
    TRecord* record = nullptr;
    if (!GetRecord(n, record, hint) || record == nullptr) continue;
    std::memcpy(recordBuffer_.data(), record->GetImage(),
                std::min<size_t>(recordSize_, record->RecordSize()));
    ReleaseRecord(record);
    if (carried) carriedRows_.KeepAcrossRead(DataFileObject());
    loaded = true;
  }
  return loaded;
}

void TDataCursor::RefuseDeletedImage() {
  // The order named a slot that holds a deleted record: its index lists the
  // slot wrongly (the deleted-records index, in natural order). The image
  // is no record to hand out.
  std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
  RaiseIndexError(OSTREL_INDEXCORRUPT, IsNaturalOrder() ? std::string_view(kSysDeletedName) : index_.Name());
}

namespace {

// Members of the set among records first to last.
uint32_t CountMembers(const TRecordsBitmap& set, int64_t first, int64_t last) {
  uint32_t count = 0;
  for (int64_t w = (first - 1) / 32; w <= (last - 1) / 32; ++w) {
    uint32_t word = set.Word(static_cast<int32_t>(w));
    const int64_t low = w * 32 + 1;
    if (first > low) word &= ~0u << (first - low);
    if (last < low + 31) word &= ~0u >> (low + 31 - last);
    count += static_cast<uint32_t>(std::popcount(word));
  }
  return count;
}

}  // namespace

bool TDataCursor::ReadFromScanRun(uint32_t n, TReadHint hint, bool& restart) {
  // Under filters that leave few records visible where the walk goes, a run
  // would read mostly hidden records (a file read and a read lock each time
  // the walk leaves it, even when the cache holds every visible one): the
  // run serves what it holds, and the cache the rest. The bar is a group
  // read's (TrimRunToVisible).
  // Weighed only where a fill would happen, and a window found sparse is
  // not counted again for the reads inside it: counting at every read cost
  // more than the read.
  constexpr uint32_t kRecordsPerWanted = 16;
  // The data file as StepInScanRun reaches it (a natural-order read's is
  // always the table's own).
  TDataFile& data = static_cast<TStorageTableFiles&>(table_->Files()).DataFile();
  // Where the run would not fill, a read without a direction is served (or
  // refused) exactly as one with it, and the run's own answer for that is
  // inline: a filtered walk through sparse records meets it at nearly every
  // record (inside a sparse window, or a jump past the scan's step).
  if (hint != TReadHint::None && navigateByBitmap_ && scanRun_.InSparseWindow(n)) {
    hint = TReadHint::None;
  } else if (hint != TReadHint::None && !scanRun_.WouldFill(data, n, hint)) {
    hint = TReadHint::None;
  } else if (hint != TReadHint::None && navigateByBitmap_) {
    const TRecordsBitmap& visible = sets_.Visible();
    const int64_t records = scanRun_.NextRunRecords(recordSize_);
    const int64_t size = visible.Size();
    if (n >= 1 && n <= size) {
      const int64_t first = hint == TReadHint::Backward ? std::max<int64_t>(1, n - records + 1) : n;
      const int64_t last = hint == TReadHint::Backward ? n : std::min<int64_t>(size, n + records - 1);
      if (CountMembers(visible, first, last) * kRecordsPerWanted < static_cast<uint64_t>(last - first + 1)) {
        hint = TReadHint::None;
        scanRun_.NoteSparseWindow(static_cast<uint32_t>(first), static_cast<uint32_t>(last));
      }
    }
  }
  if (hint == TReadHint::None) {
    restart = false;
    return scanRun_.ReadHeld(data, n, recordSize_, recordBuffer_.data());
  }
  return scanRun_.Read(data, *this, n, hint, recordSize_, recordBuffer_.data(), restart);
}

void TDataCursor::AdoptWrittenRecords(uint32_t count, TPooledBuffer images, size_t recordSize) {
  if (remote_ || !open_ || recordSize != recordSize_ || DataFileObject().GetRecordSize() != recordSize) return;
  scanRun_.Adopt(DataFileObject(), 1, count, std::move(images));
}

// ---- computed fields --------------------------------------------------------------

namespace {

void BindColumnThunk(void* owner, const void* record, TExpToken* node) {
  static_cast<TDataCursor*>(owner)->BindColumnValue(static_cast<const uint8_t*>(record), node);
}

}  // namespace

bool TDataCursor::BindColumnValue(const uint8_t* record, TExpToken* node) {
  if (inBindColumn_ || node == nullptr) return true;
  inBindColumn_ = true;
  struct TGuard {
    bool& flag;
    ~TGuard() { flag = false; }
  } guard{inBindColumn_};
  // A node the SQL engine bound to this cursor's table names a table field
  // (an SQL result's computed field may read a column it does not show);
  // any other names a field of the list.
  TFieldDesc desc;
  const bool tableField = node->SourceTable == this && GetTableFieldDescByNumber(node->FieldNumber, desc) &&
                          desc.Type() != fldBlob;
  if (!tableField) desc = GetFieldDesc(node->FieldNumber);
  bool isNull = false;
  if (desc.Type() == fldBlob) {
    // The whole value, through a blob buffer opened on a copy of the record
    // (opening stores the buffer's handle in the record) and freed again.
    ReadFieldValue(desc, record, isNull, nullptr);
    node->IsNull = isNull;
    if (isNull) return true;
    std::vector<uint8_t> copy(record, record + recordSize_);
    uint32_t size = 0;
    RaiseIfError(OpenBlob(node->FieldNumber, copy.data(), false, size, false, false, 0));
    const bool memo = desc.SubType() == fsubMemo;
    try {
      node->SetDataSize(static_cast<int32_t>(size + (memo ? 1 : 0)));
      uint32_t count = 0;
      if (size > 0)
        RaiseIfError(GetBlob(node->FieldNumber, copy.data(), false, count, size, node->Value(), 0));
      if (memo) node->Value()[size] = 0;
    } catch (...) {
      FreeBlob(node->FieldNumber, copy.data(), false, false);
      throw;
    }
    RaiseIfError(FreeBlob(node->FieldNumber, copy.data(), false, false));
    return true;
  }
  uint8_t value[kValueBufferSize] = {};
  ReadFieldValue(desc, record, isNull, value);
  node->SetDataSize(std::max<int32_t>(node->Size, static_cast<int32_t>(kValueBufferSize)));
  std::memcpy(node->Value(), value, std::min<size_t>(desc.DataSize(), kValueBufferSize));
  if (desc.Type() == fldString) {
    node->SetDataSize(static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value), kValueBufferSize)) +
                      1);
  }
  node->IsNull = isNull;
  return true;
}

void TDataCursor::SetComputedExpression(uint16_t position, const TExpToken* expression) {
  if (position == 0 || position > kMaxCursorFields) return;
  if (computedExpressions_.size() <= position) computedExpressions_.resize(position + 1u, nullptr);
  computedExpressions_[position] = expression;
}

void TDataCursor::EvaluateComputedFields(uint8_t* record) {
  TExpEvalContext context;
  context.Record = record;
  context.Owner = this;
  context.LanguageId = index_.LanguageId;
  context.SortId = index_.SortId;
  context.GetColumnValue = &BindColumnThunk;
  for (size_t i = 1; i < computedExpressions_.size() && i <= fields_.size(); ++i) {
    const TExpToken* expression = computedExpressions_[i];
    const TFieldDesc& desc = fields_[i - 1];
    if (expression == nullptr || !desc.Computed()) continue;
    TExpToken* result = EvaluateExpTree(expression, context);
    TExpToken* target = NewExpToken();
    try {
      target->DataType = desc.Type();
      target->SubType = desc.SubType();
      target->Size = desc.DataSize();
      target->Scale = desc.DataDecimals();
      target->SetDataSize(std::max<int32_t>(desc.DataSize(), static_cast<int32_t>(kValueBufferSize)));
      target->Size = desc.DataSize();
      AssignConvertedValue(target, result);
      WriteFieldValue(desc, record, false, true, target->IsNull ? nullptr : target->Value());
    } catch (...) {
      ReleaseExpToken(result);
      ReleaseExpToken(target);
      throw;
    }
    ReleaseExpToken(result);
    ReleaseExpToken(target);
  }
}

}  // namespace ostrel
