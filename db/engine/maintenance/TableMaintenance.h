// TTableMaintenance: what a cursor does to its table as a whole, besides
// reading and writing records: creation, deletion, renaming, backups,
// emptying, physical sorting, header values and restructuring.
//
// It keeps no state: each operation works on the table the cursor names
// (table name, in-memory and temporary flags, directory) through the
// cursor's public interface, and raises with the table and database names.
// TDataCursor's operations of the same names forward here, so callers keep
// using the cursor. Preconditions are the cursor's: REQUIRES lines below
// name them (exclusive: OSTREL_NEEDEXCLACCESS; writable: OSTREL_OSEACCES;
// closed: OSTREL_TABLEOPEN; open: OSTREL_NOTINITIALIZED).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/engine/tables/TableDefinition.h"
#include "db/engine/tables/TableRestructure.h"
#include "db/storage/ExternalSort.h"
#include "db/storage/IndexHeader.h"

namespace ostrel {

class TDataCursor;
class TRecord;

class TTableMaintenance {
 public:
  explicit TTableMaintenance(TDataCursor& cursor) : cursor_(cursor) {}

  // Creates the table from the definition (checked first, nothing written
  // before) and leaves the cursor closed. An existing table is refused with
  // OSTREL_TABLEEXISTS unless the definition says overwrite, and is then
  // replaced whole. A creation that fails part-way removes what it created.
  // REQUIRES: exclusive, writable, closed.
  // `resolvedFolder` (with createNew): where MakeTempTableName found the name
  // free (TTableCreateOptions::ResolvedFolder).
  // With `open` and createNew, a local table outside a transaction is left
  // open by the cursor, as OpenCursor leaves it, on the files just made (no
  // close and open again); otherwise the cursor stays closed.
  void CreateTable(const TTableDefinition& definition, bool createNew = false,
                   const std::string& resolvedFolder = {}, bool open = false);
  // Creates the table under a fresh temporary name of the cursor's
  // directory, which becomes the cursor's table name. Every file is made
  // new: a name that another process (which may have this one's id on
  // another machine sharing the folder, or which was killed and left its
  // files) holds is never overwritten nor deleted; the next name is tried.
  // With `open` the cursor is left open on it (OpenCursor when the files
  // could not stay open).
  void CreateTempTable(const TTableDefinition& definition, bool open = false);
  // The closed table's files deleted, renamed, or turned into the backup
  // files. The password of an encrypted table is checked first (not for the
  // backup rename); a table some cursor of the process has open gives
  // OSTREL_OSEACCES. REQUIRES: closed.
  void DeleteTable();
  void RenameTable(std::string_view newName);
  void RenameToBackup();
  // The index file copied to ".IBK" (buffered changes written first), and
  // copied back unless skipped, the copy deleted when asked. REQUIRES: open.
  void BackupIndexFile();
  void RestoreIndexFile(bool skipRestore, bool deleteBackup);
  // Removes every record; the full-text parameters are written again at
  // close. REQUIRES: exclusive, writable, open.
  // `keepLength`: see TDataCursor::EmptyResultTable.
  void EmptyTable(bool keepLength = false);
  void SettleEmptiedTable();
  // Physically sorts a table without any index; false, with nothing done,
  // for a table that has one. REQUIRES: exclusive, open.
  bool SortRecords(TSortRequest request, TSortResult& result);
  // Header values; an encrypted table needs a usable password
  // (OSTREL_INVALIDPASSWORD). REQUIRES: exclusive, writable, open.
  void UpdateTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                       uint16_t userMajor, uint16_t userMinor);
  // A new definition for the closed table, keeping its records
  // (TableRestructure.h says how). Leaves the cursor closed.
  // REQUIRES: exclusive, writable, closed.
  TRestructureResult RestructureTable(const TTableDefinition& definition, const TRestructureOptions& options);

 private:
  // OSTREL_NOTINITIALIZED unless the cursor is open.
  void RequireOpen() const;

  TDataCursor& cursor_;
};

}  // namespace ostrel
