#include "db/engine/maintenance/TableMaintenance.h"

#include <exception>
#include <string>
#include <utility>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/maintenance/TableCreateChecks.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/storage/DataFile.h"
#include "db/storage/ExternalSort.h"
#include "db/storage/IndexFile.h"

namespace ostrel {

void TTableMaintenance::RequireOpen() const {
  if (!cursor_.IsOpen()) cursor_.RaiseIfError(OSTREL_NOTINITIALIZED, "the table is not open");
}

// ---- creation --------------------------------------------------------------------

void TTableMaintenance::CreateTempTable(const TTableDefinition& given, bool open) {
  TTableDefinition definition = given;
  definition.Overwrite = false;
  TDataDirectory& directory = cursor_.Directory();
  const bool inMemory = cursor_.InMemory();
  // Each try takes the next number of the process's counter; a name is
  // passed over only when its table or a file of it exists after the failed
  // creation, so a real failure is raised at once. The names are not looked
  // for on the disk first (MakeTempTableName): a folder holding the
  // leftovers of killed processes of this id is walked past here, one
  // refused creation each, as far as the counter reaches.
  constexpr int kTries = 0x10000;
  for (int attempt = 1;; ++attempt) {
    std::string folder;
    const std::string name = directory.MakeTempTableName(inMemory, &folder);
    cursor_.SetTableName(name);
    try {
      CreateTable(definition, /*createNew=*/true, folder, open);
      break;
    } catch (const EOstrelEngineError&) {
      if (attempt >= kTries || !directory.TableNameTaken(name, inMemory)) throw;
    }
  }
  // Outside the tries: a table that was made and cannot be opened is a
  // failure to report, not a name taken.
  if (open && !cursor_.IsOpen()) cursor_.OpenCursor();
}

void TTableMaintenance::CreateTable(const TTableDefinition& given, bool createNew,
                                    const std::string& resolvedFolder, bool open) {
  cursor_.RequireExclusive();
  cursor_.RequireWritable();
  cursor_.RequireClosed();
  TTableDefinition definition = given;
  cursor_.CheckTableDefs(definition);
  if (cursor_.Remote() != nullptr) {
    // The server makes the files (and checks the definition itself).
    cursor_.Remote()->CreateTable(definition);
    return;
  }
  TDataDirectory& directory = cursor_.Directory();
  const std::string& name = cursor_.TableName();
  const bool inMemory = cursor_.InMemory();
  const std::string database = cursor_.GetDatabaseName();
  // A name whose folder was listed just now, free, is not asked for again:
  // its files are all made new, which refuses any that came meanwhile.
  if (resolvedFolder.empty() && directory.TableExists(name, inMemory)) {
    if (!definition.Overwrite || createNew)
      ReportEngineError(OSTREL_TABLEEXISTS, {.Database = database, .Table = name});
    // Replaced whole: a blob file the new table does not have must not
    // outlive the old one.
    const int32_t removed = directory.DeleteTableFiles(name, inMemory);
    if (removed < 0)
      ReportEngineError(static_cast<TEngineErrorCode>(-removed), {.Database = database, .Table = name});
  }
  TDataTable* table = nullptr;
  int32_t result = 0;
  try {
    result = directory.CreateTableObject(name, definition,
                                         {.Temporary = cursor_.Temporary(),
                                          .InMemory = inMemory,
                                          .CreateNew = createNew,
                                          .ResolvedFolder = createNew ? resolvedFolder : std::string()},
                                         table);
  } catch (...) {
    // Whatever part of the files was made goes again; the name stays free.
    // Files made new were removed by the table itself: any file left of
    // the name is another owner's.
    if (!createNew) {
      try {
        directory.DeleteTableFiles(name, inMemory);
      } catch (...) {
      }
    }
    throw;
  }
  if (result < 0)
    ReportEngineError(static_cast<TEngineErrorCode>(-result), {.Database = database, .Table = name});
  if (open && createNew && !directory.InTransaction()) {
    cursor_.OpenCreatedTable(table, definition);
    return;
  }
  cursor_.CloseCreatedTable(table, definition);
}

// ---- closed-table operations ----------------------------------------------------

// An encrypted table asks for its password first. In a remote session the
// server reads the header and asks this cursor's password callback itself;
// the directory's own step there only refuses a table this session has open
// and touches no files.
void TTableMaintenance::DeleteTable() {
  cursor_.RequireClosed();
  if (cursor_.Remote() == nullptr) cursor_.GetDataHeader();
  const int32_t result = cursor_.Directory().DeleteTableFiles(cursor_.TableName(), cursor_.InMemory());
  if (result < 0) cursor_.RaiseIfError(static_cast<TEngineErrorCode>(-result));
  if (cursor_.Remote() != nullptr) cursor_.Remote()->DeleteTable();
}

void TTableMaintenance::RenameTable(std::string_view newName) {
  cursor_.RequireClosed();
  if (cursor_.Remote() == nullptr) cursor_.GetDataHeader();
  const int32_t result =
      cursor_.Directory().RenameTableFiles(cursor_.TableName(), newName, false, cursor_.InMemory());
  if (result < 0) cursor_.RaiseIfError(static_cast<TEngineErrorCode>(-result));
  if (cursor_.Remote() != nullptr) cursor_.Remote()->RenameTable(newName);
}

void TTableMaintenance::RenameToBackup() {
  cursor_.RequireLocalCursor("RenameToBackup");
  cursor_.RequireClosed();
  const int32_t result =
      cursor_.Directory().RenameTableFiles(cursor_.TableName(), {}, true, cursor_.InMemory());
  if (result < 0) cursor_.RaiseIfError(static_cast<TEngineErrorCode>(-result));
}

// ---- open-table operations -------------------------------------------------------

void TTableMaintenance::BackupIndexFile() {
  cursor_.RequireLocalCursor("BackupIndexFile");
  RequireOpen();
  cursor_.SharedTable().BackupIndex();
}

void TTableMaintenance::RestoreIndexFile(bool skipRestore, bool deleteBackup) {
  cursor_.RequireLocalCursor("RestoreIndexFile");
  RequireOpen();
  cursor_.SharedTable().RestoreIndex(skipRestore, deleteBackup);
}

void TTableMaintenance::EmptyTable(bool keepLength) {
  cursor_.RequireExclusive();
  cursor_.RequireWritable();
  RequireOpen();
  if (cursor_.Remote() != nullptr) {
    // The server empties the files and keeps their text parameters.
    cursor_.Remote()->EmptyTable();
    return;
  }
  cursor_.LoadTextIndexParams();
  cursor_.FreeAllBlobs(true, true);
  cursor_.SharedTable().EmptyTable(keepLength);
  cursor_.ForgetScanRun();
  // The emptied index file has lost its parameter pages; close writes them.
  cursor_.MarkTextParamsChanged();
  cursor_.RecomputeRangeAndFilters();
  cursor_.SetToBegin();
}

void TTableMaintenance::SettleEmptiedTable() {
  if (cursor_.Remote() != nullptr || !cursor_.IsOpen()) return;
  cursor_.SharedTable().SettleLengths();
}

bool TTableMaintenance::SortRecords(TSortRequest request, TSortResult& result) {
  cursor_.RequireLocalCursor("SortRecords");
  cursor_.RequireExclusive();
  RequireOpen();
  if (cursor_.GetSecondaryIndexCount() != 0 || !cursor_.IndexFileObject().GetNoPrimaryIndex()) return false;
  // Rows sorted from memory into the emptied table are read next, as a
  // rule at once: their images go to the cursor's scan as they were written.
  TWrittenRows written;
  if (request.PendingRows != nullptr) request.Written = &written;
  result = cursor_.DataFileObject().SortRecords(std::move(request));
  cursor_.DropPendingStateKeys();
  // The records were renumbered: the record-state index is built again from
  // the rewritten file, or it would point at the old slots.
  cursor_.DeleteIndexNo(kSysDeletedSlot, false);
  cursor_.IndexFileObject().SetRecordCount(0);
  cursor_.RebuildDeletedIndexOfSortedRows(result.Rows);
  cursor_.ForgetScanRun();
  // Before the move to the beginning, which reads the first record.
  if (written.Kept && written.Rows == result.Rows)
    cursor_.AdoptWrittenRecords(written.Rows, std::move(written.Images),
                                cursor_.DataFileObject().GetRecordSize());
  cursor_.RecomputeRangeAndFilters();
  cursor_.SetToBegin();
  return true;
}

void TTableMaintenance::UpdateTableInfo(std::string_view password, std::string_view description,
                                        int32_t lastAutoInc, uint16_t userMajor, uint16_t userMinor) {
  cursor_.RequireLocalCursor("UpdateTableInfo");
  cursor_.RequireExclusive();
  cursor_.RequireWritable();
  RequireOpen();
  if (cursor_.SharedTable().IsEncrypted()) {
    // An encrypted table without a usable password could never be opened again.
    const std::string trimmed = TrimText(password);
    if (trimmed.empty() || trimmed.size() > kMaxTablePasswordLength)
      cursor_.RaiseIfError(OSTREL_INVALIDPASSWORD);
  }
  cursor_.DataFileObject().UpdateTableInfo(password, description, lastAutoInc, userMajor, userMinor);
}

}  // namespace ostrel
