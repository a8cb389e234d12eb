// TDataCursor: field values in record buffers, the descriptor accessors of
// the cursor's and the table's field lists, and bookmarks.
#include <algorithm>
#include <cstring>
#include <string>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/tables/DataTable.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"

namespace ostrel {

namespace {

// The class library's text comparison: ASCII letters without regard to case.
bool SameText(std::string_view a, std::string_view b) {
  // Lengths must match first. Only 'a' to 'z' are folded to upper case, by subtracting 32, so
  // bytes above 127 must match exactly: "abc" matches "ABC", but a byte such as 0xE9 matches only
  // itself.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// These are the values of desc.CharCase() that WriteFieldValue acts on. Any other value keeps the
// text's case as given.
constexpr uint8_t kCaseLower = 1;
constexpr uint8_t kCaseUpper = 2;

}  // namespace

// ---- field values ---------------------------------------------------------------

void TDataCursor::ReadFieldValue(const TFieldDesc& desc, const uint8_t* record, bool& isNull,
                                 uint8_t* value) const {
  // A field is a NULL byte at Offset(), whose bit 0 set means a value is present, followed by the
  // value. dataSize is capped at kValueBufferSize, so the caller's buffer never receives more than
  // that.
  const size_t offset = desc.Offset();
  const size_t dataSize = std::min<size_t>(desc.DataSize(), kValueBufferSize);
  // An auto-increment value lives in the record header at kAutoInc and is never NULL. With
  // DataSize 8, all 8 bytes are cleared and then at most 4 are copied.
  if (desc.IsAutoInc()) {
    isNull = false;
    if (value != nullptr) {
      std::memset(value, 0, dataSize);
      std::memcpy(value, record + TRecordImage::kAutoInc, std::min<size_t>(dataSize, 4));
    }
    return;
  }
  // isNull is reported even when value is null, so a caller can test for NULL without a buffer.
  isNull = (record[offset] & 1) == 0;
  if (value == nullptr) return;
  // A blob field holds only a 4-byte reference in the record, not the blob's data.
  const size_t size = desc.Type() == fldBlob ? 4 : dataSize;
  // The copy fills every byte a clear before it would; short values go
  // without a library call (a value is read per field per row).
  CopyShortBytes(value, record + offset + 1, size);
}

void TDataCursor::WriteFieldValue(const TFieldDesc& desc, uint8_t* record, bool blobEmpty, bool force,
                                  const uint8_t* value) {
  // Computed fields are written only when force is set. Otherwise the call leaves the record
  // untouched and nothing is re-evaluated.
  if (desc.Computed() && !force) return;
  const size_t offset = desc.Offset();
  const size_t dataSize = std::min<size_t>(desc.DataSize(), kValueBufferSize);
  if (desc.IsAutoInc()) {
    // Never NULL: a missing value leaves the number as it is.
    if (value != nullptr) std::memcpy(record + TRecordImage::kAutoInc, value, std::min<size_t>(dataSize, 4));
  } else if (value == nullptr) {
    // A null value stores NULL: the flag byte and the value bytes are zeroed, which is 4 bytes for
    // a blob.
    record[offset] = 0;
    std::memset(record + offset + 1, 0, desc.Type() == fldBlob ? 4 : dataSize);
  } else {
    switch (desc.Type()) {
      case fldString: {
        // At most data size - 1 characters (the rest is cut silently), no
        // trailing blanks, the field's case; an empty text is NULL.
        char text[kValueBufferSize] = {};
        // One byte is kept for the terminator. With DataSize 6, "abcdefgh" is stored as "abcde",
        // and "ab  " is trimmed to "ab". Since dataSize is at most kValueBufferSize, text[length]
        // stays in bounds.
        const size_t room = dataSize > 0 ? dataSize - 1 : 0;
        size_t length = strnlen(reinterpret_cast<const char*>(value), room);
        std::memcpy(text, value, length);
        while (length > 0 && text[length - 1] == ' ') --length;
        text[length] = '\0';
        if (desc.CharCase() == kCaseLower) {
          LocaleLowerCaseBytes(index_.LanguageId, index_.SortId, text, length);
        } else if (desc.CharCase() == kCaseUpper) {
          LocaleUpperCaseBytes(index_.LanguageId, index_.SortId, text, length);
        }
        // A text that trims to nothing, such as "   ", is stored as NULL.
        record[offset] = length > 0 ? 1 : 0;
        // The value area is cleared first so that bytes of a longer earlier value do not remain
        // after the terminator.
        std::memset(record + offset + 1, 0, dataSize);
        std::memcpy(record + offset + 1, text, length);
        break;
      }
      case fldBlob: {
        const int32_t reference = LoadValue<int32_t>(value);
        // A negative reference names an open blob buffer, which has a value
        // unless it was emptied; a block number has one unless it is 0.
        record[offset] = reference < 0 ? (blobEmpty ? 0 : 1) : (reference != 0 ? 1 : 0);
        std::memcpy(record + offset + 1, value, 4);
        break;
      }
      case fldBoolean: {
        record[offset] = 1;
        // Booleans are stored as a normalized 2-byte value and are never NULL when a value is
        // given.
        StoreValue<uint16_t>(record + offset + 1, NormalizeBoolean(LoadValue<uint16_t>(value)));
        break;
      }
      default:
        record[offset] = 1;
        std::memcpy(record + offset + 1, value, dataSize);
        break;
    }
  }
  // Computed fields are re-evaluated only after a write to an ordinary field. A forced write of a
  // computed field does not trigger re-evaluation itself.
  if (!desc.Computed() && hasComputed_) EvaluateComputedFields(record);
}

bool TDataCursor::GetFieldValue(uint16_t n, const uint8_t* record, bool& isNull, uint8_t* value) {
  // The result is true when the field has a value. An unknown n raises in FieldDescOf instead.
  ReadFieldValue(FieldDescOf(n), record, isNull, value);
  return !isNull;
}

void TDataCursor::SetFieldValue(uint16_t n, uint8_t* record, bool blobEmpty, bool force,
                                const uint8_t* value) {
  WriteFieldValue(FieldDescOf(n), record, blobEmpty, force, value);
}

bool TDataCursor::GetTableFieldValue(uint16_t n, const uint8_t* record, bool& isNull, uint8_t* value) {
  TFieldDesc desc;
  // While restructuring, n is a field number; otherwise it is a 1-based position in the table's
  // list.
  const bool known = restructuring_ ? GetTableFieldDescByNumber(n, desc) : GetTableFieldDescAt(n, desc);
  if (!known) RaiseFieldError(OSTREL_OUTOFRANGE, std::to_string(n));
  ReadFieldValue(desc, record, isNull, value);
  return !isNull;
}

void TDataCursor::SetTableFieldValue(uint16_t n, uint8_t* record, bool blobEmpty, const uint8_t* value) {
  // n is a 1-based position, so n = 1 writes through descs[0]; 0 or a value past the end raises.
  if (!restructuring_ && table_ != nullptr) {
    // The table's own descriptor serves as it is: a copy of it costs more
    // than the value's write, and records are filled a field at a time.
    const std::vector<TFieldDesc>& descs = DataFileObject().FieldDescs();
    if (n == 0 || n > descs.size()) RaiseFieldError(OSTREL_OUTOFRANGE, std::to_string(n));
    WriteFieldValue(descs[n - 1u], record, blobEmpty, false, value);
    return;
  }
  TFieldDesc desc;
  // This uses the same lookup rule as GetTableFieldValue. Table writes never pass force, so
  // computed fields are skipped here.
  const bool known = restructuring_ ? GetTableFieldDescByNumber(n, desc) : GetTableFieldDescAt(n, desc);
  if (!known) RaiseFieldError(OSTREL_OUTOFRANGE, std::to_string(n));
  WriteFieldValue(desc, record, blobEmpty, false, value);
}

// ---- descriptors --------------------------------------------------------------------

TFieldDesc TDataCursor::GetFieldDesc(uint16_t n) {
  // This returns a copy, unlike FieldDescOf, which returns a reference into fields_.
  return restructuring_ ? FindFieldDescByNumber(n) : GetFieldDescAt(n);
}

const TFieldDesc& TDataCursor::FieldDescOf(uint16_t n) const {
  // While restructuring, the first descriptor whose FieldNumber equals n is used; otherwise n is a
  // 1-based position.
  if (restructuring_) {
    for (const TFieldDesc& desc : fields_)
      if (desc.FieldNumber() == n) return desc;
  } else if (n != 0 && n <= fields_.size()) {
    return fields_[n - 1u];
  }
  // The error text is the number that was asked for.
  RaiseFieldError(OSTREL_OUTOFRANGE, std::to_string(n));
}

TFieldDesc TDataCursor::GetFieldDescAt(uint16_t position) {
  if (position == 0 || position > fields_.size())
    RaiseFieldError(OSTREL_OUTOFRANGE, std::to_string(position));
  return fields_[position - 1u];
}

TFieldDesc TDataCursor::FindFieldDescByNumber(uint16_t number) {
  for (const TFieldDesc& desc : fields_) {
    if (desc.FieldNumber() == number) return desc;
  }
  RaiseFieldError(OSTREL_OUTOFRANGE, std::to_string(number));
}

// Names are compared with SameText, so case is ignored in ASCII letters only; the first match
// wins.
TFieldDesc TDataCursor::FindFieldDescByName(std::string_view name) {
  for (const TFieldDesc& desc : fields_) {
    if (SameText(desc.Name(), name)) return desc;
  }
  RaiseFieldError(OSTREL_OUTOFRANGE, name);
}

bool TDataCursor::GetTableFieldDescByNumber(uint16_t number, TFieldDesc& desc) {
  return table_ != nullptr && DataFileObject().FindFieldDescByNumber(number, desc);
}

bool TDataCursor::GetTableFieldDescAt(uint16_t position, TFieldDesc& desc) {
  if (table_ == nullptr || !DataFileObject().GetFieldDesc(position, desc)) return false;
  // The copy is given the position it was requested by.
  desc.SetPosition(position);
  return true;
}

bool TDataCursor::GetTableFieldDescByName(std::string_view name, TFieldDesc& desc) {
  return table_ != nullptr && DataFileObject().FindFieldDescByName(name, desc);
}

uint16_t TDataCursor::GetTableFieldNo(std::string_view name) {
  // 0 means there is no table, as well as whatever the data file returns for an unknown name.
  return table_ == nullptr ? 0 : DataFileObject().GetFieldIndex(name);
}

uint16_t TDataCursor::GetFieldCount() {
  // Without a table, the counts and the size come from the cursor's own fields.
  return table_ == nullptr ? fieldCount_ : DataFileObject().GetFieldCount();
}

uint16_t TDataCursor::GetRecordSize() {
  return table_ == nullptr ? recordSize_ : DataFileObject().GetRecordSize();
}

uint16_t TDataCursor::GetBlobFieldCount() {
  return table_ == nullptr ? 0 : DataFileObject().GetBlobFieldCount();
}

TIndexDesc TDataCursor::GetIndexDesc(uint8_t n) {
  // The natural-order slot, slots past kIndexSlotCount and a cursor without a table all give an
  // empty descriptor rather than an error.
  if (n == kNaturalOrder || n >= kIndexSlotCount || table_ == nullptr) return TIndexDesc{};
  return IndexFileObject().GetIndexDesc(n);
}

const uint8_t* TDataCursor::IndexDescBytes(uint8_t n) {
  if (n == kNaturalOrder || n >= kIndexSlotCount || table_ == nullptr) return nullptr;
  return IndexFileObject().IndexDescBytes(n);
}

bool TDataCursor::IndexInUse(uint8_t n) {
  if (table_ == nullptr || n >= kIndexSlotCount) return false;
  TIndexFile& file = IndexFileObject();
  // Slot 0 is in use only when the file is not marked as having no primary index and slot 0 is
  // defined.
  if (n == 0) return !file.GetNoPrimaryIndex() && file.GetIndexDesc(0).Defined();
  // The deleted-records slot is always reported as in use.
  if (n == kSysDeletedSlot) return true;
  if (n == kSysTextSlot) return file.GetIndexDesc(n).Defined();
  // Other slots count only up to GetIndexCount() and must also be defined.
  return n <= file.GetIndexCount() && file.GetIndexDesc(n).Defined();
}

std::array<uint16_t, kMaxKeyFields> TDataCursor::GetKeyFieldNumbers(uint8_t n) {
  // The natural-order slot is not excluded here, unlike in GetIndexDesc.
  if (n >= kIndexSlotCount || table_ == nullptr) return {};
  return IndexFileObject().GetKeyFieldNumbers(n);
}

void TDataCursor::SetIndexCount(uint8_t count) {
  IndexFileObject().SetIndexCount(count);
}

void TDataCursor::SetNoPrimaryIndex(bool value) {
  IndexFileObject().SetNoPrimaryIndex(value);
}

bool TDataCursor::NoPrimaryIndex() {
  return table_ != nullptr && IndexFileObject().GetNoPrimaryIndex();
}

void TDataCursor::DiscardBuffers(bool trim, bool reread) {
  if (table_ != nullptr) table_->DiscardBuffers(trim, reread);
}

// ---- bookmarks ----------------------------------------------------------------------

void TDataCursor::GetBookmark(std::vector<uint8_t>& bookmark) {
  if (remote_) {
    // The pending move is sent first so that the key is the server's current one. The key is then
    // cut or zero-padded to the current key length.
    remote_->SendPendingMove();
    bookmark = remote_->CurrentKey();
    bookmark.resize(GetCurrentKeyLength(), 0);
    return;
  }
  if (IsNaturalOrder()) {
    // A natural-order bookmark is the 4-byte record number, which is 0 when the cursor is on no
    // record.
    bookmark.assign(4, 0);
    StoreValue<uint32_t>(bookmark.data(), currentRecord_);
    return;
  }
  bookmark.assign(index_.KeySize, 0);
  // An index without a key (none defined in the slot, as after the index
  // file was lost) gives an empty bookmark.
  const bool hasKey = index_.KeySize > 0 && !(bof_ && eof_) && path_.CurrentPage() != 0 &&
                      currentKey_.size() >= index_.KeySize;
  if (hasKey) std::memcpy(bookmark.data(), currentKey_.data(), index_.KeySize);
}

int TDataCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) {
  if (IsNaturalOrder()) {
    // Record numbers compare as signed values: 3 against 10 gives -1.
    const int32_t x = LoadValue<int32_t>(a);
    const int32_t y = LoadValue<int32_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareKeys(a, b, index_.KeySize);
}

bool TDataCursor::SetToBookmark(const std::vector<uint8_t>& bookmark, bool restore, bool lockHeld) {
  // A closed remote cursor falls through to the closed check and returns false.
  if (remote_ && open_) return remote_->SetToBookmark(bookmark, restore, lockHeld);
  if (!open_) return false;
  const TReadBracketMark bracket(*this);
  // TRelease gives back the read lock on every path, including a throw, unless the lock was held
  // before this call.
  const bool outer = lockHeld || locks_.ReadLockHeld();
  if (!lockHeld) BeginRead();
  struct TRelease {
    TDataCursor& cursor;
    bool keep;
    ~TRelease() {
      if (!keep) cursor.UnlockTableForRead();
    }
  } release{*this, outer};

  // The crack state is saved before the moves below change it.
  const bool wasBof = bof_;
  const bool wasEof = eof_;
  const int8_t gapBefore = gapSide_;
  if (IsNaturalOrder()) {
    // A bookmark shorter than 4 bytes counts as record 0.
    const int32_t recordNumber = bookmark.size() >= 4 ? LoadValue<int32_t>(bookmark.data()) : 0;
    if (recordNumber > 0) {
      // The bookmark's record even from a crack; with the restore flag the
      // crack is kept next to it.
      SetToRecordNumber(recordNumber);
      if (restore) RestoreCrack(wasBof, wasEof);
    } else {
      // A bookmark of no record (an empty cursor) returns to the start, or
      // to the end from EOF.
      if (wasEof && !wasBof) {
        MoveToLast();
      } else {
        MoveToFirst();
      }
      if (!(bof_ && eof_)) {
        // For example, wasEof true and wasBof false gives MoveToLast, then bof_ false and eof_
        // true. An empty cursor keeps both flags set.
        bof_ = !(wasEof && !wasBof);
        eof_ = !bof_;
      }
    }
  } else {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    // The key is zero-padded to kMaxKeySize, and a bookmark longer than KeySize is cut.
    const size_t size = std::min<size_t>(bookmark.size(), index_.KeySize);
    if (size > 0) std::memcpy(key.data(), bookmark.data(), size);
    GotoKey(key.data(), true, restore);
  }
  FetchCurrentRecord(TReadHint::None);
  if (restore) {
    // With restore, the result is true without checking whether the bookmarked record was found.
    KeepGapOf(bookmark, !wasBof && !wasEof, gapBefore);
    return true;
  }
  std::vector<uint8_t> now;
  GetBookmark(now);
  // The result is true only when the bookmark taken now has the same length, the cursor is not
  // empty, and the two compare equal.
  return now.size() == bookmark.size() && !(bof_ && eof_) &&
         CompareBookmarks(now.data(), bookmark.data()) == 0;
}

void TDataCursor::KeepGapOf(const std::vector<uint8_t>& bookmark, bool wasOnRecord, int8_t sideBefore) {
  gapSide_ = 0;
  // gapSide_ stays 0 when the cursor was at a crack before the move or is at one now.
  if (!wasOnRecord || bof_ || eof_) return;
  std::vector<uint8_t> now;
  GetBookmark(now);
  if (now.size() != bookmark.size()) return;
  // Found again: the cursor keeps whatever gap it sat in. Otherwise the
  // neighbour found lies after the bookmarked place (the nearest search) or,
  // with nothing after it, before it.
  const int c = CompareBookmarks(now.data(), bookmark.data());
  // For example, c = 1, meaning the neighbour lies past the bookmark, sets gapSide_ to 1.
  gapSide_ = c == 0 ? sideBefore : (c > 0 ? 1 : -1);
}

uint16_t TDataCursor::SetToCursor(TDataCursor& other) {
  if (remote_) return remote_->SetToCursor(other);
  TLockedReadScope scope(*this);
  uint16_t status = OSTREL_NONE;
  if (IsNaturalOrder()) {
    // A record number of 0 or less is not found, and neither is a landing on any other record.
    const int32_t wanted = static_cast<int32_t>(other.GetCurrentRecordNumber());
    SetToRecordNumber(wanted);
    if (wanted <= 0 || currentRecord_ != static_cast<uint32_t>(wanted) || (bof_ && eof_))
      status = OSTREL_RECNOTFOUND;
  } else {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    // The key is built from the other cursor's image with this cursor's index, so the two cursors
    // can use different orders.
    BuildKey(other.GetCurrentImage(), key.data());
    // When the other cursor is on no record, the result is "not found" even if the key exists.
    if (other.GetCurrentRecordNumber() == 0 || !GotoKey(key.data(), false, false))
      status = OSTREL_RECNOTFOUND;
  }
  // The record is fetched whatever the status, so the cursor's buffer matches wherever it landed.
  FetchCurrentRecord(TReadHint::None);
  return status;
}

}  // namespace ostrel
