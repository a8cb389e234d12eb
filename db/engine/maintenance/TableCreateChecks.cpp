/*
 * Validates and normalises a table definition in place before anything is written, and compares
 * old and new descriptors for a restructure. CheckTableDefs checks the table-wide limits, then
 * runs CheckFieldDefs and afterwards CheckIndexDefs, so indexes are checked against a field list
 * that has already been trimmed, sized and given offsets. Every failure goes through Fail, which
 * does not return, so the first fault found ends the check. FieldDefChanged and IndexDefChanged
 * only read their arguments; a restructure uses them to decide which fields need converting and
 * which indexes need rebuilding.
 */
#include "db/engine/maintenance/TableCreateChecks.h"

#include <string>
#include <unordered_map>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FixedText.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"

namespace ostrel {

namespace {

// The definition's database and table always name the failure; `item` adds
// the field, index or text that caused it.
[[noreturn]] void Fail(TEngineErrorCode code, const TDefinitionContext& context, TErrorContext item = {}) {
  // The item's Database and Table are overwritten from the context, so callers fill in only the
  // field, index or text at fault.
  item.Database = context.Database;
  item.Table = context.Table;
  ReportEngineError(code, item);
}

bool SameName(const TDefinitionContext& context, const std::string& a, const std::string& b) {
  // Compares the two names in the context's language and sort order; a zero result means the
  // collation treats them as the same name.
  return LocaleCompareStr(context.LanguageId, context.SortId, a.c_str(), true, 0, b.c_str()) == 0;
}

std::string IndexLabel(int slot, const TIndexDesc& desc) {
  // Slot 0 is always labelled "Primary" because CheckIndexDefs clears the primary's name.
  if (slot == 0) return "Primary";
  return desc.Name();
}

// Reads the key field numbers of `desc` (no gaps allowed) and returns how
// many lead the list.
int CountKeyFields(const TIndexDesc& desc, const std::string& label, const TDefinitionContext& context) {
  // Scans all kMaxKeyFields entries, not just up to the first zero, so a gap is caught. For
  // example, numbers 3,5,0,… give 2, while 3,0,5 fail with the text "5".
  int count = 0;
  bool ended = false;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const uint16_t number = desc.FieldNumber(i);
    if (number == 0) {
      ended = true;
    } else if (ended) {
      Fail(OSTREL_INVALIDIDXDESC, context, {.Index = label, .Text = std::to_string(number)});
    } else {
      ++count;
    }
  }
  return count;
}

void ClearPageReferences(TIndexDesc& desc) {
  desc.SetRootPage(0);
  desc.SetFreePageHead(0);
  desc.SetParamPage(0);
}

// The key size is the sum of each key field's key size plus one byte per field. For two fields
// with key sizes 10 and 4 that is 11 + 5 = 16. A non-unique index adds 4 more, giving 20, and that
// addition comes after the kMaxKeyFieldsSize check. The field count and the zeroed page numbers
// are written back into the descriptor.
void CheckOneIndex(int slot, bool allowNoPrimaryKey, TIndexDesc& desc, const std::vector<TFieldDesc>& fields,
                   const TDefinitionContext& context) {
  const std::string label = IndexLabel(slot, desc);
  int count = CountKeyFields(desc, label, context);
  uint32_t keySize = 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t number = desc.FieldNumber(i);
    const TFieldDesc* field = FindFieldByNumber(fields, number);
    if (field == nullptr) {
      // For a primary key with allowNoPrimaryKey, the first missing field ends the key and every
      // later entry is zeroed. If the very first field is missing, keySize stays 0 and the table
      // gets no primary index.
      if (slot == 0 && allowNoPrimaryKey) {
        for (int j = i; j < kMaxKeyFields; ++j) desc.SetFieldNumber(j, 0);
        count = i;
        break;
      }
      Fail(OSTREL_INVALIDIDXDESC, context, {.Index = label, .Text = std::to_string(number)});
    }
    if (field->Type() == fldBlob)
      Fail(OSTREL_SEARCHCOLREQD, context, {.Field = field->Name(), .Index = label});
    keySize += static_cast<uint32_t>(GetFieldKeySize(field->Data())) + 1;
  }
  if (keySize > kMaxKeyFieldsSize) Fail(OSTREL_INVALIDKEY, context, {.Index = label});
  // An empty key is refused everywhere except on a primary key that allowNoPrimaryKey lets go
  // without one.
  if (keySize == 0 && !(slot == 0 && allowNoPrimaryKey)) Fail(OSTREL_INVALIDKEY, context, {.Index = label});
  if (keySize != 0 && !desc.Unique()) keySize += 4;
  desc.SetKeySize(static_cast<uint16_t>(keySize));
  desc.SetFieldCount(static_cast<uint8_t>(count));
  // The root, free-list and parameter page numbers are zeroed, so the checked descriptor refers to
  // no pages yet.
  ClearPageReferences(desc);
}

void CheckTextIndex(TIndexDesc& desc, const std::vector<TFieldDesc>& fields,
                    const TDefinitionContext& context) {
  const int count = CountKeyFields(desc, kSysTextName, context);
  if (count == 0) {
    // No full-text index: the slot keeps the file's own empty descriptor.
    desc = TIndexDesc();
    return;
  }
  // Each full-text key field must exist and be either a string or a blob of the memo subtype. The
  // name, key size and option flags are then fixed, whatever the caller set.
  for (int i = 0; i < count; ++i) {
    const uint16_t number = desc.FieldNumber(i);
    const TFieldDesc* field = FindFieldByNumber(fields, number);
    if (field == nullptr)
      Fail(OSTREL_INVALIDIDXDESC, context, {.Index = kSysTextName, .Text = std::to_string(number)});
    const bool memo = field->Type() == fldBlob && field->SubType() == fsubMemo;
    if (field->Type() != fldString && !memo)
      Fail(OSTREL_SEARCHCOLREQD, context, {.Field = field->Name(), .Index = kSysTextName});
  }
  desc.SetName(kSysTextName);
  desc.SetKeySize(kTextIndexKeySize);
  desc.SetFieldCount(static_cast<uint8_t>(count));
  desc.SetDescending(false);
  desc.SetCaseInsensitive(false);
  desc.SetUnique(false);
  desc.SetCompression(TKeyCompression::Full);
  ClearPageReferences(desc);
}

}  // namespace

// A linear search that returns the first field with that number. The pointer points into the
// vector, so it stops being valid if the vector reallocates.
const TFieldDesc* FindFieldByNumber(const std::vector<TFieldDesc>& fields, uint16_t number) {
  for (const TFieldDesc& f : fields) {
    if (f.FieldNumber() == number) return &f;
  }
  return nullptr;
}

void CheckTableDefs(TTableDefinition& definition, const TDefinitionContext& context) {
  // The password is checked, after trimming, only when the table is encrypted. A LanguageId of 0
  // skips the locale check, and a BlobBlockSize of 0 is accepted as it stands.
  if (definition.Encrypted) {
    const std::string password = TrimText(definition.Password);
    if (password.empty() || password.size() > kMaxTablePasswordLength) Fail(OSTREL_INVALIDPASSWORD, context);
  }
  if (definition.LanguageId != 0 &&
      !IsLocaleInstalled(MakeLocaleId(definition.LanguageId, definition.SortId))) {
    Fail(OSTREL_CANNOTLOADLDDRV, context);
  }
  if (definition.Fields.size() > kMaxFieldCount) Fail(OSTREL_FLDLIMIT, context);
  if (definition.Indexes.size() > kMaxDefinitionIndexes) Fail(OSTREL_INDEXLIMIT, context);
  if (definition.BlobBlockSize != 0 && definition.BlobBlockSize < kMinBlobBlockSize) {
    Fail(OSTREL_BLOBLIMIT, context);
  }
  TDefinitionContext fieldContext = context;
  fieldContext.LanguageId = definition.LanguageId;
  fieldContext.SortId = definition.SortId;
  // Table fields are checked with computed fields refused and record offsets laid out. The context
  // now carries the definition's own language for name comparisons.
  CheckFieldDefs(false, definition.Fields, true, fieldContext);
  CheckIndexDefs(definition.AllowNoPrimaryKey, definition.Indexes, definition.TextIndex, definition.Fields,
                 fieldContext);
}

void CheckFieldDefs(bool computedAllowed, std::vector<TFieldDesc>& fields, bool computeOffsets,
                    const TDefinitionContext& context) {
  // Stored fields are laid out from kFirstField, each taking DataSize + 1 bytes. For example, a
  // field of data size 4 sits at kFirstField and the next one at kFirstField + 5. The
  // auto-increment field gets the fixed kAutoInc offset and does not advance the layout.
  uint32_t offset = TRecordImage::kFirstField;
  // The first earlier field of each name (as the language compares names,
  // ignoring case) and of each number: a field is checked against all
  // earlier ones in one look-up each, not a comparison per pair. A field that
  // repeats both an earlier name and an earlier number is reported for the
  // earlier of the two fields.
  std::unordered_map<std::string, size_t> firstOfName;
  std::unordered_map<uint16_t, size_t> firstOfNumber;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc& field = fields[i];
    // The trimmed name is written back into the descriptor before any check, so the caller's list
    // comes back normalised even if a later check fails.
    field.SetName(TrimText(field.Name()));
    const std::string name = field.Name();
    if (name.empty() || !IsNameStartChar(static_cast<uint8_t>(name[0]))) {
      Fail(OSTREL_INVALIDFIELDNAME, context, {.Field = name});
    }
    const auto [sameName, newName] =
        firstOfName.try_emplace(LocaleEqualityKey(context.LanguageId, context.SortId, name.c_str(), true), i);
    const auto [sameNumber, newNumber] = firstOfNumber.try_emplace(field.FieldNumber(), i);
    // try_emplace never replaces an entry, so each map keeps the first holder of a name or number.
    // Take A#1, B#2, then a#2: the name's first holder (index 0) comes before the number's (index
    // 1), so this is a name error. With A#1, B#2, b#1, the name's first holder is index 1 and the
    // number's is index 0, so the check falls through to the number error below.
    if (!newName && (newNumber || sameName->second <= sameNumber->second)) {
      Fail(OSTREL_INVALIDFIELDNAME, context, {.Field = name});
    }
    if (!newNumber) Fail(OSTREL_INVALIDFLDTYPE, context, {.Field = name});
    // Unknown codes would only be refused later, by the data file, as a
    // damaged header.
    if (!IsKnownFieldType(field.Type())) Fail(OSTREL_INVALIDFLDTYPE, context, {.Field = name});
    if (HasDeclaredSize(field.Type())) {
      if (field.Size() < 1 || field.Size() > TFieldDesc::kMaxDeclaredSize) {
        Fail(OSTREL_INVALIDFLDTYPE, context, {.Field = name});
      }
    } else {
      // Types without a declared size get size 0, and non-BCD types lose their decimals, before
      // ComputeDataSize derives the data size from both.
      field.SetSize(0);
    }
    if (!IsValidFieldText(field.DefaultValue(), field.Type()) ||
        !IsValidFieldText(field.MinValue(), field.Type()) ||
        !IsValidFieldText(field.MaxValue(), field.Type())) {
      Fail(OSTREL_INVALIDVCHKSTRUCT, context, {.Field = name});
    }
    if (field.Computed() && !computedAllowed) Fail(OSTREL_INVALIDFLDTYPE, context, {.Field = name});
    if (field.Type() != fldBcd) field.SetDecimals(0);
    field.ComputeDataSize();
    // Without computeOffsets, the offsets the fields already carry are kept unchanged.
    if (!computeOffsets) continue;
    if (field.IsAutoInc()) {
      field.SetOffset(TRecordImage::kAutoInc);
    } else if (!field.Computed()) {
      // A record must stay addressable by 16-bit offsets.
      if (offset + field.DataSize() + 1 > kMaxRecordSize) Fail(OSTREL_RECTOOBIG, context, {.Field = name});
      field.SetOffset(static_cast<uint16_t>(offset));
      offset += uint32_t{field.DataSize()} + 1;
    }
  }
}

void CheckIndexDefs(bool allowNoPrimaryKey, std::vector<TIndexDesc>& indexes, TIndexDesc& textIndex,
                    const std::vector<TFieldDesc>& fields, const TDefinitionContext& context) {
  // An empty list gets a default descriptor, so indexes[0] always exists and the size - 1 below
  // cannot wrap.
  if (indexes.empty()) indexes.emplace_back();
  if (indexes.size() - 1 > static_cast<size_t>(kMaxSecondaryIndexes)) Fail(OSTREL_INDEXLIMIT, context);
  TIndexDesc& primary = indexes[0];
  primary.SetName({});
  primary.SetUnique(true);
  CheckOneIndex(0, allowNoPrimaryKey, primary, fields, context);
  for (size_t slot = 1; slot < indexes.size(); ++slot) {
    TIndexDesc& desc = indexes[slot];
    desc.SetName(TrimText(desc.Name()));
    // The upper-cased copy is used only to test the first character. The stored name keeps its
    // trimmed original case.
    std::string upper = desc.Name();
    LocaleUpperCase(context.LanguageId, context.SortId, upper.data());
    if (upper.empty() || !IsNameStartChar(static_cast<uint8_t>(upper[0]))) {
      Fail(OSTREL_INVALIDINDEXNAME, context, {.Index = desc.Name()});
    }
    for (size_t other = 1; other < slot; ++other) {
      // A duplicate counts if the names match without regard to case or compare equal in the
      // table's collation; each secondary is compared with all earlier ones.
      if (SameTextNoCase(indexes[other].Name(), desc.Name()) ||
          SameName(context, indexes[other].Name(), desc.Name())) {
        Fail(OSTREL_INDEXEXISTS, context, {.Index = desc.Name()});
      }
    }
    // Secondary indexes never get the primary's allowance, so a missing key field always fails.
    CheckOneIndex(static_cast<int>(slot), false, desc, fields, context);
  }
  CheckTextIndex(textIndex, fields, context);
}

// Field names and offsets are not compared, so a rename or a move alone does not count as a
// change; the value texts are compared ignoring letter case.
bool FieldDefChanged(const TFieldDesc& from, const TFieldDesc& to) {
  return from.FieldNumber() != to.FieldNumber() || from.Type() != to.Type() ||
         from.SubType() != to.SubType() || from.DataSize() != to.DataSize() ||
         from.DataDecimals() != to.DataDecimals() || from.Required() != to.Required() ||
         from.CharCase() != to.CharCase() || !SameTextNoCase(from.DefaultValue(), to.DefaultValue()) ||
         !SameTextNoCase(from.MinValue(), to.MinValue()) || !SameTextNoCase(from.MaxValue(), to.MaxValue());
}

bool IndexDefChanged(const TIndexDesc& newDesc, const TIndexDesc& oldDesc,
                     const std::vector<TFieldDesc>& oldFields, const std::vector<TFieldDesc>& newFields,
                     const TDefinitionContext& context) {
  if (newDesc.KeySize() != oldDesc.KeySize() || newDesc.FieldCount() != oldDesc.FieldCount()) return true;
  // Compares every option byte from kDescending through kCompression, both ends included.
  for (size_t b = TIndexDesc::kDescending; b <= TIndexDesc::kCompression; ++b) {
    if (newDesc.Bytes[b] != oldDesc.Bytes[b]) return true;
  }
  // The loop stops at the new descriptor's first zero; extra old key fields are already caught by
  // the FieldCount comparison. A key field missing from the old list counts as changed, while one
  // missing from the new list raises an error.
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const uint16_t number = newDesc.FieldNumber(i);
    if (number == 0) break;
    const TFieldDesc* field = FindFieldByNumber(newFields, number);
    if (field == nullptr)
      Fail(OSTREL_OUTOFRANGE, context, {.Index = newDesc.Name(), .Text = std::to_string(number)});
    if (oldDesc.FieldNumber(i) != number) return true;
    // A key field that changes direction reorders the index as well.
    if (newDesc.FieldDescending(i) != oldDesc.FieldDescending(i)) return true;
    const TFieldDesc* old = FindFieldByNumber(oldFields, number);
    if (old == nullptr || FieldDefChanged(*old, *field)) return true;
  }
  return false;
}

}  // namespace ostrel
