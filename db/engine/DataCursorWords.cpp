// TDataCursor: upkeep of the full-text index (slot 32) on every record
// change, and the word tests TEXTSEARCH and TEXTOCCURS.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/FullTextIndex.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/Record.h"

namespace ostrel {
namespace {

// Makes the full-text index current for a piece of work and restores the
// previous index afterwards, also on failure.
class TTextIndexScope {
 public:
  explicit TTextIndexScope(TDataCursor& cursor) : cursor_(cursor), previous_(cursor.CurrentIndexNo()) {
    cursor_.SelectIndexNo(kFullTextIndexSlot);
  }
  // A destructor that throws while an exception unwinds ends the program, so a failed restore is
  // swallowed.
  ~TTextIndexScope() {
    try {
      cursor_.SelectIndexNo(previous_);
    } catch (...) {
      // The previous index was readable a moment ago.
    }
  }
  TTextIndexScope(const TTextIndexScope&) = delete;
  TTextIndexScope& operator=(const TTextIndexScope&) = delete;

 private:
  TDataCursor& cursor_;
  uint8_t previous_;
};

// Only blob fields of the memo subtype carry words; other blob subtypes are passed over.
bool IsMemo(const TFieldDesc& desc) {
  return desc.Type() == fldBlob && desc.SubType() == fsubMemo;
}

// The callers zero the value buffer before reading into it, so the text ends at the first NUL. For
// example, "red fox\0…" gives a length of 7. A value with no terminator is taken whole, up to
// kValueBufferSize bytes.
std::string_view TextOf(const uint8_t* value) {
  const char* text = reinterpret_cast<const char*>(value);
  return {text, strnlen(text, kValueBufferSize)};
}

std::string_view DataOf(const TBlobBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.GetData()), buffer.Size()};
}

// The data the buffer held before its changes; callers use it as a memo's old text.
std::string_view OriginalOf(const TBlobBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.GetOriginalData()), buffer.OriginalSize()};
}

// The record number is taken from the image's link field. The key itself carries the autoinc
// value.
uint32_t RecordNumberOf(const uint8_t* image) {
  return LoadValue<uint32_t>(image + TRecordImage::kLink);
}

int32_t AutoIncOf(const uint8_t* image) {
  return LoadValue<int32_t>(image + TRecordImage::kAutoInc);
}

// The indexed fields of the full-text index, in key order.
std::vector<TFieldDesc> TextIndexFields(TDataCursor& cursor) {
  // The result is empty when the full-text slot is not defined. It holds at most
  // kMaxFullTextFields entries, and field numbers the data file does not know are skipped, so it
  // can be shorter than the descriptor's field count.
  std::vector<TFieldDesc> fields;
  const TIndexDesc desc = cursor.GetIndexDesc(kFullTextIndexSlot);
  if (!desc.Defined()) return fields;
  const int count = std::min<int>(desc.FieldCount(), static_cast<int>(kMaxFullTextFields));
  for (int i = 0; i < count; ++i) {
    TFieldDesc field;
    if (cursor.DataFileObject().FindFieldDescByNumber(desc.FieldNumber(i), field)) fields.push_back(field);
  }
  return fields;
}

}  // namespace

void TDataCursor::SplitWords(const char* text, uint32_t length, bool star, TLanguageStringList& words) {
  TextWords()->Split({text, length}, star, words);
}

// Uses the same kMaxFullTextFields cap as TextIndexFields, so a field past the cap does not count
// as indexed.
bool TDataCursor::IsTextIndexField(uint16_t tableFieldNumber) {
  const TIndexDesc desc = GetIndexDesc(kFullTextIndexSlot);
  if (!desc.Defined()) return false;
  for (int i = 0; i < desc.FieldCount() && i < static_cast<int>(kMaxFullTextFields); ++i) {
    if (desc.FieldNumber(i) == tableFieldNumber) return true;
  }
  return false;
}

void TDataCursor::AddFieldWords(uint16_t field, const char* text, uint32_t recordNumber, int32_t autoInc,
                                uint32_t length) {
  // One key buffer is zeroed once and reused for every word. Each key is built from the field, the
  // word, the autoinc value and the current index's language and sort ids.
  uint8_t key[kMaxKeySize] = {};
  for (const std::string& word : TextWords()->IndexWords({text, length})) {
    BuildFullTextKey(field, word, autoInc, index_.LanguageId, index_.SortId, key);
    InsertKey(key, recordNumber);
  }
}

void TDataCursor::RemoveFieldWords(uint16_t field, const char* text, int32_t autoInc, uint32_t length) {
  // Keys are built exactly as AddFieldWords builds them, so each delete meets the key that was
  // inserted. The record number is not part of the key and is not needed.
  uint8_t key[kMaxKeySize] = {};
  for (const std::string& word : TextWords()->IndexWords({text, length})) {
    BuildFullTextKey(field, word, autoInc, index_.LanguageId, index_.SortId, key);
    DeleteKey(key);
  }
}

bool TDataCursor::UpdateFieldWords(uint16_t field, const char* newText, uint32_t recordNumber,
                                   int32_t oldAutoInc, int32_t newAutoInc, uint32_t oldLength,
                                   const char* oldText, uint32_t newLength) {
  // Removed words are keyed with the old autoinc value and added ones with the new. Change is told
  // whether the two match, since an unchanged word gets a different key when they differ. The
  // parameter order puts newText first and oldText between the lengths, and callers follow it.
  const TFullTextWords::TWordChange change =
      TextWords()->Change({oldText, oldLength}, {newText, newLength}, oldAutoInc == newAutoInc);
  uint8_t key[kMaxKeySize] = {};
  for (const std::string& word : change.Removed) {
    BuildFullTextKey(field, word, oldAutoInc, index_.LanguageId, index_.SortId, key);
    DeleteKey(key);
  }
  for (const std::string& word : change.Added) {
    BuildFullTextKey(field, word, newAutoInc, index_.LanguageId, index_.SortId, key);
    InsertKey(key, recordNumber);
  }
  // True when any key was deleted or inserted.
  return !change.Removed.empty() || !change.Added.empty();
}

void TDataCursor::AddRecordWords(const uint8_t* image) {
  const std::vector<TFieldDesc> fields = TextIndexFields(*this);
  if (fields.empty()) return;
  TTextIndexScope scope(*this);
  uint8_t value[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    // While restructuring, the key takes the field's position; otherwise it takes its field
    // number.
    const uint16_t number = restructuring_ ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool isNull = false;
      std::memset(value, 0, sizeof value);
      ReadFieldValue(desc, image, isNull, value);
      if (isNull) continue;
      const std::string_view text = TextOf(value);
      AddFieldWords(number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                    static_cast<uint32_t>(text.size()));
    } else if (IsMemo(desc)) {
      // A memo's words come only from blob buffers of that field that are marked modified. A memo
      // with no such buffer adds nothing.
      for (TBlobBuffer* buffer : blobs_.Buffers()) {
        if (!buffer->Modified || buffer->FieldNumber != desc.FieldNumber()) continue;
        const std::string_view text = DataOf(*buffer);
        AddFieldWords(number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                      static_cast<uint32_t>(text.size()));
      }
    }
  }
}

void TDataCursor::AddStoredRecordWords(const uint8_t* image) {
  const std::vector<TFieldDesc> fields = TextIndexFields(*this);
  if (fields.empty()) return;
  TTextIndexScope scope(*this);
  // OpenBlob, FindOpenBlob and FreeBlob work on this copy of recordSize_ bytes, not on the
  // caller's image.
  std::vector<uint8_t> copy(image, image + recordSize_);
  uint8_t value[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    const uint16_t number = restructuring_ ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool isNull = false;
      std::memset(value, 0, sizeof value);
      ReadFieldValue(desc, copy.data(), isNull, value);
      if (isNull) continue;
      const std::string_view text = TextOf(value);
      AddFieldWords(number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                    static_cast<uint32_t>(text.size()));
    } else if (IsMemo(desc)) {
      // A zero presence byte means the record holds no memo value.
      if (copy[desc.Offset()] == 0) continue;
      // The opposite choice from number above: the field position when not restructuring, the
      // field number when restructuring.
      const uint16_t field = restructuring_ ? desc.FieldNumber() : desc.Position();
      uint32_t size = 0;
      RaiseIfError(OpenBlob(field, copy.data(), false, size, true, true, 2));
      try {
        // The open blob is found by the value stored after the presence byte. When no open blob
        // matches, the memo adds no words.
        if (TBlobBuffer* buffer = FindOpenBlob(LoadValue<int32_t>(copy.data() + desc.Offset() + 1))) {
          const std::string_view text = DataOf(*buffer);
          AddFieldWords(number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                        static_cast<uint32_t>(text.size()));
        }
      } catch (...) {
        // The blob is freed before the exception goes on. On the normal path, a failing free is
        // raised instead.
        FreeBlob(field, copy.data(), true, true);
        throw;
      }
      RaiseIfError(FreeBlob(field, copy.data(), true, true));
    }
  }
}

bool TDataCursor::ChangeRecordWords(const uint8_t* newBuffer, const uint8_t* oldImage) {
  const std::vector<TFieldDesc> fields = TextIndexFields(*this);
  if (fields.empty()) return false;
  TTextIndexScope scope(*this);
  bool changed = false;
  uint8_t oldValue[kValueBufferSize];
  uint8_t newValue[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    const uint16_t number = restructuring_ ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool oldNull = false;
      bool newNull = false;
      std::memset(oldValue, 0, sizeof oldValue);
      std::memset(newValue, 0, sizeof newValue);
      ReadFieldValue(desc, oldImage, oldNull, oldValue);
      ReadFieldValue(desc, newBuffer, newNull, newValue);
      // When only one side is null, its zeroed buffer gives empty text. Every word of the other
      // side is then added or removed; for example, old null and new "red fox" inserts keys for
      // both words.
      if (oldNull && newNull) continue;
      const std::string_view oldText = TextOf(oldValue);
      const std::string_view newText = TextOf(newValue);
      // The record number and old autoinc come from the old image, and the new autoinc from the
      // new buffer.
      changed |= UpdateFieldWords(number, newText.data(), RecordNumberOf(oldImage), AutoIncOf(oldImage),
                                  AutoIncOf(newBuffer), static_cast<uint32_t>(oldText.size()), oldText.data(),
                                  static_cast<uint32_t>(newText.size()));
    } else if (IsMemo(desc)) {
      for (TBlobBuffer* buffer : blobs_.Buffers()) {
        if (!buffer->Modified || buffer->FieldNumber != desc.FieldNumber()) continue;
        // For a memo, the old text is the buffer's original data and the new text its current
        // data, again only for buffers marked modified.
        const std::string_view oldText = OriginalOf(*buffer);
        const std::string_view newText = DataOf(*buffer);
        changed |= UpdateFieldWords(number, newText.data(), RecordNumberOf(oldImage), AutoIncOf(oldImage),
                                    AutoIncOf(newBuffer), static_cast<uint32_t>(oldText.size()),
                                    oldText.data(), static_cast<uint32_t>(newText.size()));
      }
    }
  }
  return changed;
}

void TDataCursor::RemoveRecordWords(const uint8_t* image) {
  const std::vector<TFieldDesc> fields = TextIndexFields(*this);
  if (fields.empty()) return;
  TTextIndexScope scope(*this);
  uint8_t value[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    const uint16_t number = restructuring_ ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool isNull = false;
      std::memset(value, 0, sizeof value);
      ReadFieldValue(desc, image, isNull, value);
      if (isNull) continue;
      const std::string_view text = TextOf(value);
      // The record number is not needed: keys are built from the field, word and autoinc value
      // alone.
      RemoveFieldWords(number, text.data(), AutoIncOf(image), static_cast<uint32_t>(text.size()));
    } else if (IsMemo(desc)) {
      for (TBlobBuffer* buffer : blobs_.Buffers()) {
        if (!buffer->Modified || buffer->FieldNumber != desc.FieldNumber()) continue;
        // The words removed are those of the memo's original data, read from modified buffers of
        // that field only.
        const std::string_view text = OriginalOf(*buffer);
        RemoveFieldWords(number, text.data(), AutoIncOf(image), static_cast<uint32_t>(text.size()));
      }
    }
  }
}

bool TDataCursor::TextSearch(uint16_t field, std::string_view search, std::string_view value) {
  (void)field;  // the words, not the field, decide
  return TextWords()->Search(search, value);
}

int32_t TDataCursor::TextOccurs(uint16_t field, std::string_view search, std::string_view value) {
  (void)field;
  // Returns the count that Occurs gives; the field is ignored here as in TextSearch.
  return TextWords()->Occurs(search, value);
}

}  // namespace ostrel
