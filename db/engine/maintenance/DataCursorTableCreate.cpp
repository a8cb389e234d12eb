// TDataCursor: the preconditions and definition check of table
// maintenance, its forwarders to TTableMaintenance, the adoption of a
// created table, and the field-list operations of restructured tables and
// result sets.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/maintenance/TableCreateChecks.h"
#include "db/engine/maintenance/TableMaintenance.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"

namespace ostrel {

namespace {

// Raises OSTREL_NOTINITIALIZED through the cursor when it is not open; RenumberFields is the one
// caller in this file.
void RequireOpen(const TDataCursor& cursor) {
  if (!cursor.IsOpen()) cursor.RaiseIfError(OSTREL_NOTINITIALIZED, "the table is not open");
}

// Writes the field's origin "table.column" as a short string of at most
// maxLength characters, cut there like any short string, straight from the
// field's own stored name: the list is qualified at every statement's
// preparation, where building the text for each field cost more than the rest.
void WriteQualifiedName(TFieldDesc& field, size_t maxLength, std::string_view table) {
  uint8_t* out = field.Data() + TFieldDesc::kQualifiedName;
  const uint8_t* name = field.Data() + TFieldDesc::kName;
  // Clears the length byte and all maxLength text bytes, so whatever follows a short name is zero.
  std::memset(out, 0, maxLength + 1);
  size_t length = 0;
  const auto append = [&](const void* text, size_t size) {
    // length never exceeds maxLength, so the subtraction cannot wrap; once the room is used up,
    // further appends copy nothing.
    const size_t n = std::min(size, maxLength - length);
    if (n > 0) std::memcpy(out + 1 + length, text, n);
    length += n;
  };
  append(table.data(), table.size());
  append(".", 1);
  // The stored name is a length-prefixed string whose length is capped at kNameLength. For table
  // "orders" and name "id": 6, then 7 after the dot, then 9, so out[0] = 9. A 98-character table
  // name leaves room for only one name character.
  append(name + 1, std::min<size_t>(name[0], TFieldDesc::kNameLength));
  out[0] = static_cast<uint8_t>(length);
}

}  // namespace

// ---- preconditions ------------------------------------------------------------

void TDataCursor::RequireExclusive() const {
  // Each of these three preconditions reports its error with the database and table names of this
  // cursor.
  if (!exclusive_)
    ReportEngineError(OSTREL_NEEDEXCLACCESS, {.Database = GetDatabaseName(), .Table = tableName_});
}

void TDataCursor::RequireWritable() const {
  if (readOnly_) ReportEngineError(OSTREL_OSEACCES, {.Database = GetDatabaseName(), .Table = tableName_});
}

void TDataCursor::RequireClosed() const {
  if (open_) ReportEngineError(OSTREL_TABLEOPEN, {.Database = GetDatabaseName(), .Table = tableName_});
}

// Only the names are set here. The free CheckTableDefs takes the language and sort order from the
// definition itself.
void TDataCursor::CheckTableDefs(TTableDefinition& definition) const {
  TDefinitionContext context;
  context.Table = tableName_;
  context.Database = GetDatabaseName();
  ::ostrel::CheckTableDefs(definition, context);
}

// ---- creation --------------------------------------------------------------------

void TDataCursor::CreateTable(const TTableDefinition& definition) {
  // Each of these forwarders builds a TTableMaintenance on this cursor just for the one call.
  TTableMaintenance(*this).CreateTable(definition);
}

void TDataCursor::CreateTempTable(const TTableDefinition& definition, bool open) {
  TTableMaintenance(*this).CreateTempTable(definition, open);
}

// Starts from the default text-index parameters. The stop words are replaced as a whole whenever
// HasStopWords is set, even by an empty list. Each character set is replaced only when it differs
// from a default-constructed TCharSet.
void TDataCursor::TakeCreatedTextParams(const TTableDefinition& definition) {
  index_.LanguageId = definition.LanguageId;
  index_.SortId = definition.SortId;
  TLanguageStringList stopWords;
  TCharSet spaceChars;
  TCharSet includeChars;
  GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  if (definition.HasStopWords) {
    stopWords.Clear();
    for (const std::string& word : definition.StopWords) stopWords.Add(word);
  }
  if (definition.SpaceChars != TCharSet{}) spaceChars = definition.SpaceChars;
  if (definition.IncludeChars != TCharSet{}) includeChars = definition.IncludeChars;
  SetTextIndexParams(&stopWords, spaceChars, includeChars);
  textParams_.MarkLoaded();
}

void TDataCursor::CloseCreatedTable(TDataTable* table, const TTableDefinition& definition) {
  // The cursor holds the new table from here; closing it writes the
  // full-text parameters into the new index file.
  table_ = table;
  open_ = true;
  // If taking the parameters fails, the cursor is closed with any close error swallowed, and the
  // original exception is rethrown.
  try {
    TakeCreatedTextParams(definition);
  } catch (...) {
    try {
      CloseCursor(false);
    } catch (...) {
    }
    throw;
  }
  CloseCursor(false);
}

void TDataCursor::OpenCreatedTable(TDataTable* table, const TTableDefinition& definition) {
  // What OpenCursor does after the directory's open, on the table object
  // the creation left open once: that count becomes this cursor's. The
  // full-text parameters go into the index file now, as a close would
  // write them, for every later cursor of the table to find.
  fields_.clear();
  AttachOpenedTable(table, false, [&] {
    // A temporary table's files are set to be deleted when the table closes.
    if (temporary_) table->DeleteFilesAtClose();
    if (sourceTable_ == resultSet_) table->IncUseCount();
    TakeCreatedTextParams(definition);
    // The parameters are written only if taking them marked them changed, then the change mark is
    // cleared, so a later close sees nothing to write.
    if (textParams_.Changed()) WriteTextIndexParams();
    textParams_.ForgetChanges();
  });
}

// ---- closed-table operations ----------------------------------------------------

void TDataCursor::DeleteTable() {
  TTableMaintenance(*this).DeleteTable();
}

void TDataCursor::RenameTable(std::string_view newName) {
  TTableMaintenance(*this).RenameTable(newName);
}

void TDataCursor::RenameToBackup() {
  TTableMaintenance(*this).RenameToBackup();
}

// ---- open-table operations -------------------------------------------------------

void TDataCursor::BackupIndexFile() {
  TTableMaintenance(*this).BackupIndexFile();
}

void TDataCursor::RestoreIndexFile(bool skipRestore, bool deleteBackup) {
  TTableMaintenance(*this).RestoreIndexFile(skipRestore, deleteBackup);
}

void TDataCursor::EmptyTable() {
  TTableMaintenance(*this).EmptyTable();
}

void TDataCursor::EmptyResultTable() {
  TTableMaintenance(*this).EmptyTable(true);
}

void TDataCursor::SettleEmptiedTable() {
  TTableMaintenance(*this).SettleEmptiedTable();
}

void TDataCursor::MarkTextParamsChanged() {
  textParams_.MarkChanged();
}

bool TDataCursor::SortRecords(TSortRequest request, TSortResult& result) {
  return TTableMaintenance(*this).SortRecords(std::move(request), result);
}

void TDataCursor::UpdateTableInfo(std::string_view password, std::string_view description,
                                  int32_t lastAutoInc, uint16_t userMajor, uint16_t userMinor) {
  TTableMaintenance(*this).UpdateTableInfo(password, description, lastAutoInc, userMajor, userMinor);
}

uint16_t TDataCursor::GetUserMajorVersion() {
  // An open table reads the version from its data file object; a closed one reads it from the data
  // header through GetDataHeader.
  if (open_) return DataFileObject().GetUserMajorVersion();
  return GetDataHeader().UserMajor();
}

uint16_t TDataCursor::GetUserMinorVersion() {
  if (open_) return DataFileObject().GetUserMinorVersion();
  return GetDataHeader().UserMinor();
}

// Key field numbers are mapped to field positions while the field descriptors still carry their
// old numbers; only afterwards are the fields renumbered. In the other order the lookups by old
// number would fail. For example, fields numbered 1, 3, 7 at positions 1–3 turn key field 7 into
// 3. A key number with no matching field is left as it is.
void TDataCursor::RenumberFields() {
  RequireOpen(*this);
  TDataFile& data = DataFileObject();
  TIndexFile& index = IndexFileObject();
  const auto renumber = [&](int slot) {
    TIndexDesc desc = index.GetIndexDesc(slot);
    for (int i = 0; i < kMaxKeyFields && desc.FieldNumber(i) != 0; ++i) {
      TFieldDesc field;
      if (data.FindFieldDescByNumber(desc.FieldNumber(i), field)) desc.SetFieldNumber(i, field.Position());
    }
    UpdateIndexDesc(static_cast<uint8_t>(slot), desc);
  };
  // Covers slots 0 through GetIndexCount, plus the full-text slot after them.
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) renumber(slot);
  renumber(kSysTextSlot);
  const uint16_t count = data.GetFieldCount();
  for (uint16_t position = 1; position <= count; ++position) {
    TFieldDesc field;
    data.GetFieldDesc(position, field);
    field.SetFieldNumber(position);
    data.UpdateFieldDesc(position, field);
  }
  LoadFieldDescs();
  LoadIndexInfo();
}

// ---- field lists of the cursor's own ---------------------------------------------------

void TDataCursor::SetCheckedFieldDescs(const std::vector<TFieldDesc>& descs) {
  // The copy is checked with computed fields allowed but offsets not laid out, so the stored
  // offsets are kept. Names are compared in the cursor's own language.
  if (descs.size() > kMaxCursorFields) RaiseIfError(OSTREL_FLDLIMIT);
  std::vector<TFieldDesc> checked = descs;
  const TDefinitionContext context{tableName_, GetDatabaseName(), index_.LanguageId, index_.SortId};
  CheckFieldDefs(true, checked, false, context);
  SetFieldDescs(checked);
  QualifyFieldNames();
}

// Computed fields are placed after the stored record, each taking DataSize + 1 bytes. With a
// record size of 120 and a computed field of data size 8, the field goes at offset 120 and the
// size becomes 129. Going past kMaxRecordSize raises OSTREL_RECTOOBIG, which keeps the size within
// the 16-bit recordSize_.
void TDataCursor::QualifyFieldNames() {
  constexpr size_t kQualifiedLength = 100;
  uint32_t size = open_ ? DataFileObject().GetRecordSize() : recordSize_;
  const std::string& database = directory_.GetDatabaseName();
  hasComputed_ = false;
  for (TFieldDesc& field : fields_) {
    if (field.Computed()) {
      if (size + field.DataSize() + 1 > kMaxRecordSize) RaiseFieldError(OSTREL_RECTOOBIG, field.Name());
      field.SetOffset(static_cast<uint16_t>(size));
      size += uint32_t{field.DataSize()} + 1;
      hasComputed_ = true;
    }
    WriteQualifiedName(field, kQualifiedLength, tableName_);
    // Each field's source is set to its own number.
    StoreValue<uint16_t>(field.Data() + TFieldDesc::kSourceField, field.FieldNumber());
    WriteShortString(field.Data() + TFieldDesc::kDatabaseName, kQualifiedLength, database);
  }
  recordSize_ = static_cast<uint16_t>(size);
  ForgetFetchedImage();
  // The buffer only grows, zero-filled, and never shrinks.
  if (open_ && recordBuffer_.size() < size) recordBuffer_.resize(size, 0);
}

void TDataCursor::SetFieldOrigin(uint16_t position, std::string_view qualifiedName, uint16_t sourceField) {
  constexpr size_t kQualifiedLength = 100;
  // Positions are 1-based; a position of 0 or past the end is ignored without error.
  if (position == 0 || position > fields_.size()) return;
  TFieldDesc& field = fields_[position - 1u];
  WriteShortString(field.Data() + TFieldDesc::kQualifiedName, kQualifiedLength, qualifiedName);
  StoreValue<uint16_t>(field.Data() + TFieldDesc::kSourceField, sourceField);
  // A source field of 0 also clears the database name; any other value leaves the stored database
  // name unchanged.
  if (sourceField == 0) WriteShortString(field.Data() + TFieldDesc::kDatabaseName, kQualifiedLength, {});
}

TRestructureResult TDataCursor::RestructureTable(const TTableDefinition& definition,
                                                 const TRestructureOptions& options) {
  return TTableMaintenance(*this).RestructureTable(definition, options);
}

}  // namespace ostrel
