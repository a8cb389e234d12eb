// TDataCursor: table creation, deletion, renaming, backups, emptying,
// sorting and the header values of a table.
#include <algorithm>
#include <exception>
#include <string>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/engine/DataTable.h"
#include "db/engine/EnginePaths.h"
#include "db/engine/TableCreateChecks.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"

namespace ostrel {

namespace {

// Unlike the member checks below, this raises through RaiseIfError with its own message instead of
// reporting the database and table names.
void RequireOpen(const TDataCursor& cursor) {
  if (!cursor.IsOpen()) cursor.RaiseIfError(OSTREL_NOTINITIALIZED, "the table is not open");
}

}  // namespace

// ---- preconditions ------------------------------------------------------------

void TDataCursor::RequireExclusive() const {
  // Each Require check reports through ReportEngineError with the cursor's database and table
  // name, so the error shows which table refused.
  if (!exclusive_) ReportEngineError(OSTREL_NEEDEXCLACCESS, {}, {}, GetDatabaseName(), tableName_);
}

void TDataCursor::RequireWritable() const {
  if (readOnly_) ReportEngineError(OSTREL_OSEACCES, {}, {}, GetDatabaseName(), tableName_);
}

void TDataCursor::RequireClosed() const {
  if (open_) ReportEngineError(OSTREL_TABLEOPEN, {}, {}, GetDatabaseName(), tableName_);
}

// The checks take the definition by non-const reference and may change it; the context only names
// the table and database for messages.
void TDataCursor::CheckTableDefs(TTableDefinition& definition) const {
  TDefinitionContext context;
  context.Table = tableName_;
  context.Database = GetDatabaseName();
  ::ostrel::CheckTableDefs(definition, context);
}

// ---- creation --------------------------------------------------------------------

void TDataCursor::CreateTable(const TTableDefinition& given) {
  RequireExclusive();
  RequireWritable();
  RequireClosed();
  // This is a copy because CheckTableDefs may rewrite it; the caller's definition stays as given.
  TTableDefinition definition = given;
  CheckTableDefs(definition);
  const std::string database = GetDatabaseName();
  if (directory_.TableExists(tableName_, inMemory_)) {
    if (!definition.Overwrite) ReportEngineError(OSTREL_TABLEEXISTS, {}, {}, database, tableName_);
    // Replaced whole: a blob file the new table does not have must not
    // outlive the old one.
    const int32_t removed = directory_.DeleteTableFiles(tableName_, inMemory_);
    // Directory calls return a negated engine error code on failure, so -removed is the code
    // itself.
    if (removed < 0) ReportEngineError(static_cast<TEngineErrorCode>(-removed), {}, {}, database, tableName_);
  }
  TDataTable* table = nullptr;
  int32_t result = 0;
  try {
    result = directory_.CreateTableObject(tableName_, definition, temporary_, inMemory_, table);
  } catch (...) {
    // Whatever part of the files was made goes again; the name stays free.
    try {
      directory_.DeleteTableFiles(tableName_, inMemory_);
    } catch (...) {
    }
    throw;
  }
  if (result < 0) ReportEngineError(static_cast<TEngineErrorCode>(-result), {}, {}, database, tableName_);

  // The cursor holds the new table from here; closing it writes the
  // full-text parameters into the new index file.
  table_ = table;
  open_ = true;
  try {
    languageId_ = definition.LanguageId;
    sortId_ = definition.SortId;
    TLanguageStringList stopWords;
    TCharSet spaceChars;
    TCharSet includeChars;
    // The defaults come first and the definition's parts then replace them. Stop words are
    // replaced whenever HasStopWords is set, so an empty list then means none. Each character set
    // is replaced only when it is not empty.
    GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    if (definition.HasStopWords) {
      stopWords.Clear();
      for (const std::string& word : definition.StopWords) stopWords.Add(word);
    }
    if (definition.SpaceChars != TCharSet{}) spaceChars = definition.SpaceChars;
    if (definition.IncludeChars != TCharSet{}) includeChars = definition.IncludeChars;
    SetTextIndexParams(&stopWords, spaceChars, includeChars);
    // This counts the parameters as loaded, so nothing reads them back from the new index file
    // over the ones just set.
    textParamsLoaded_ = true;
  } catch (...) {
    try {
      // Errors from closing are swallowed, so the exception that got here is the one rethrown.
      CloseCursor(false);
    } catch (...) {
    }
    throw;
  }
  CloseCursor(false);
}

// ---- closed-table operations ----------------------------------------------------


void TDataCursor::DeleteTable() {
  RequireClosed();
  GetDataHeader();  // an encrypted table asks for its password
  const int32_t result = directory_.DeleteTableFiles(tableName_, inMemory_);
  if (result < 0) RaiseIfError(static_cast<TEngineErrorCode>(-result));
}

void TDataCursor::RenameTable(std::string_view newName) {
  RequireClosed();
  GetDataHeader();  // an encrypted table asks for its password
  const int32_t result = directory_.RenameTableFiles(tableName_, newName, false, inMemory_);
  if (result < 0) RaiseIfError(static_cast<TEngineErrorCode>(-result));
}

void TDataCursor::RenameToBackup() {
  RequireClosed();
  // Unlike deleting or renaming, this reads no header first, so no password is asked for.
  const int32_t result = directory_.RenameTableFiles(tableName_, {}, true, inMemory_);
  if (result < 0) RaiseIfError(static_cast<TEngineErrorCode>(-result));
}

// ---- open-table operations -------------------------------------------------------

void TDataCursor::BackupIndexFile() {
  RequireOpen(*this);
  table_->BackupIndex();
}

void TDataCursor::RestoreIndexFile(bool skipRestore, bool deleteBackup) {
  RequireOpen(*this);
  table_->RestoreIndex(skipRestore, deleteBackup);
}

void TDataCursor::EmptyTable() {
  RequireExclusive();
  RequireWritable();
  RequireOpen(*this);
  // The parameters are loaded before the files are emptied, while the parameter pages still exist,
  // so the close can write the same parameters back.
  LoadTextIndexParams();
  FreeAllBlobs(true, true);
  table_->EmptyTable();
  // The emptied index file has lost its parameter pages; close writes them.
  textParamsChanged_ = true;
  // With no records left, the range and filter state is recomputed and the cursor is moved to the
  // beginning.
  RecomputeRangeAndFilters();
  SetToBegin();
}

bool TDataCursor::SortRecords(TSortRequest request, TSortResult& result) {
  RequireExclusive();
  RequireOpen(*this);
  // Only a table with no secondary index and no primary index is sorted; any other table returns
  // false with nothing changed.
  if (GetSecondaryIndexCount() != 0 || !IndexFileObject().GetNoPrimaryIndex()) return false;
  result = DataFileObject().SortRecords(std::move(request));
  // The records were renumbered: the record-state index is built again from
  // the rewritten file, or it would point at the old slots.
  DeleteIndexNo(kSysDeletedSlot, false);
  IndexFileObject().SetRecordCount(0);
  RebuildDeletedIndex();
  RecomputeRangeAndFilters();
  SetToBegin();
  return true;
}

void TDataCursor::UpdateTableInfo(std::string_view password, std::string_view description,
                                  int32_t lastAutoInc, uint16_t userMajor, uint16_t userMinor) {
  RequireExclusive();
  RequireWritable();
  RequireOpen(*this);
  if (table_->IsEncrypted()) {
    // An encrypted table without a usable password could never be opened again.
    const std::string trimmed = TrimText(password);
    // The trimmed text is checked: a password of only blanks trims to empty and is refused, as is
    // one longer than kMaxTablePasswordLength. The untrimmed password is what is passed on.
    if (trimmed.empty() || trimmed.size() > kMaxTablePasswordLength) RaiseIfError(OSTREL_INVALIDPASSWORD);
  }
  DataFileObject().UpdateTableInfo(password, description, lastAutoInc, userMajor, userMinor);
}

uint16_t TDataCursor::GetUserMajorVersion() {
  // An open cursor reads the data file object; a closed one reads the header from the file.
  if (open_) return DataFileObject().GetUserMajorVersion();
  return GetDataHeader().UserMajor();
}

uint16_t TDataCursor::GetUserMinorVersion() {
  if (open_) return DataFileObject().GetUserMinorVersion();
  return GetDataHeader().UserMinor();
}

// Makes each field's stored number equal its position. Index descriptors go first, because they
// are matched by the old numbers that the field loop then overwrites. For example, a field
// numbered 5 at position 2 turns every key field 5 into 2, and then gets number 2 itself.
void TDataCursor::RenumberFields() {
  RequireOpen(*this);
  TDataFile& data = DataFileObject();
  TIndexFile& index = IndexFileObject();
  const auto renumber = [&](int slot) {
    TIndexDesc desc = index.GetIndexDesc(slot);
    // A zero field number ends the key field list.
    for (int i = 0; i < kMaxKeyFields && desc.FieldNumber(i) != 0; ++i) {
      TFieldDesc field;
      // A number with no matching field is left as it was.
      if (data.FindFieldDescByNumber(desc.FieldNumber(i), field)) desc.SetFieldNumber(i, field.Position());
    }
    UpdateIndexDesc(static_cast<uint8_t>(slot), desc);
  };
  // This covers slot 0 through the last index, then the full-text slot, which lies outside that
  // range.
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) renumber(slot);
  renumber(kSysTextSlot);
  const uint16_t count = data.GetFieldCount();
  for (uint16_t position = 1; position <= count; ++position) {
    TFieldDesc field;
    data.GetFieldDesc(position, field);
    field.SetFieldNumber(position);
    data.UpdateFieldDesc(position, field);
  }
  // The cursor's cached field and index information is reloaded from the renumbered descriptors.
  LoadFieldDescs();
  LoadIndexInfo();
}

// ---- field lists of the cursor's own ---------------------------------------------------

void TDataCursor::SetCheckedFieldDescs(const std::vector<TFieldDesc>& descs) {
  if (descs.size() > kMaxCursorFields) RaiseIfError(OSTREL_FLDLIMIT);
  std::vector<TFieldDesc> checked = descs;
  const TDefinitionContext context{tableName_, GetDatabaseName(), languageId_, sortId_};
  CheckFieldDefs(true, checked, false, context);
  SetFieldDescs(checked);
  QualifyFieldNames();
}

// Computed fields get offsets past the stored record, each taking its data size plus one byte.
// Every field gets its qualified name, source field number and database name. For example, with a
// 100-byte record an 8-byte computed field goes at offset 100 and the size becomes 109.
void TDataCursor::QualifyFieldNames() {
  constexpr size_t kQualifiedLength = 100;
  // An open cursor starts from the data file's record size; a closed one starts from the size it
  // last computed.
  uint32_t size = open_ ? DataFileObject().GetRecordSize() : recordSize_;
  const std::string database = GetDatabaseName();
  hasComputed_ = false;
  for (TFieldDesc& field : fields_) {
    if (field.Computed()) {
      // The check comes before placement, so no field gets an offset that reaches past
      // kMaxRecordSize.
      if (size + field.DataSize() + 1 > kMaxRecordSize) RaiseFieldError(OSTREL_RECTOOBIG, field.Name());
      field.SetOffset(static_cast<uint16_t>(size));
      size += uint32_t{field.DataSize()} + 1;
      hasComputed_ = true;
    }
    // The qualified name is the table name, a dot, and the field name.
    WriteShortString(field.Data() + TFieldDesc::kQualifiedName, kQualifiedLength,
                     tableName_ + "." + field.Name());
    StoreValue<uint16_t>(field.Data() + TFieldDesc::kSourceField, field.FieldNumber());
    WriteShortString(field.Data() + TFieldDesc::kDatabaseName, kQualifiedLength, database);
  }
  recordSize_ = static_cast<uint16_t>(size);
  // The record buffer only grows, and only while the cursor is open.
  if (open_ && recordBuffer_.size() < size) recordBuffer_.resize(size, 0);
}

}  // namespace ostrel
