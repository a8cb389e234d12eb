// TDataDirectory: one open database inside an engine session.
//
// A directory is a folder of tables on disk or the in-memory database
// "Memory". It keeps exactly one shared table object (TDataTable) per table
// name and storage kind, so that every cursor of the process on one table
// shares its files, caches, lock bookkeeping and change detection; it
// creates, opens, releases, renames and deletes tables, says whether a table
// exists, hands out names for temporary tables and runs transactions over all
// of its tables.
//
// A table object is identified by its name (trimmed, without regard to case)
// together with its in-memory flag: one name may exist once on disk and once
// in memory. Table-object operations return 0, kTableInUse (the table is in
// use in a way that forbids the operation; callers report it as
// OSTREL_OSEACCES) or kTableNotFound (OSTREL_OSENOENT negated); file and lock
// failures raise.
//
// Table names stay inside the directory's folder: a name that climbs out of
// it, names a folder of its own or names no table raises OSTREL_OSEACCES,
// unless the owner allowed outside paths (a local caller that named the
// folder on purpose). A name may lead into a folder below (see
// TableNameStaysInside): a cursor, the table-exists check and SQL all
// answer for that folder's table, by this one check.
//
// Idle tables: when the last cursor of a local disk table closes, its object
// is kept idle (TDataTable::Dormant: files and caches kept, every lock
// released, open-mode locks included) among the kIdleTables most recently
// closed, so that opening it again skips the files' open and the cache
// warm-up. Their caches together stay within what one open table may hold,
// the session's buffer settings (kIdleCacheFloor where that is smaller):
// beyond it the older ones close; the most recent one stays with its caches,
// which were trimmed to the settings. An idle table is
// no table object of the list: whatever here deletes, renames or creates a
// table's files forgets an idle table of that name first, and the
// directory's end closes them all.
//
// A directory is used by the thread that uses its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/TableDefinition.h"

namespace ostrel {

class TDataSession;
class TDataTable;

inline constexpr int32_t kTableInUse = -static_cast<int32_t>(OSTREL_OSEACCES);
inline constexpr int32_t kTableNotFound = -static_cast<int32_t>(OSTREL_OSENOENT);

// How a cursor opens a table object. A cursor that is a query's source
// table or its result set (but not both) does not count among the table's
// users; every other cursor does.
struct TTableOpenOptions {
  bool SourceTable = false;
  bool ResultSet = false;
  bool Temporary = false;
  bool InMemory = false;
  // The cursor is a clone of one that holds the table exclusively: it may
  // share the exclusive object.
  bool CloneOfExclusive = false;
  bool Exclusive = false;
};

// How a new table's files are made (TDataDirectory::CreateTableObject).
struct TTableCreateOptions {
  bool Temporary = false;
  bool InMemory = false;
  // Every file must be new: an existing file of the name fails the create.
  bool CreateNew = false;
  // With CreateNew, for a disk table: the folder of its files as the file
  // system spells it (ending in '/'), listed just now with the name free in
  // it (MakeTempTableName): the files are made at that path as they are.
  std::string ResolvedFolder = {};
};

// How a cursor lets go of its table object. Discard drops the changes not
// yet written; SourceTable and ResultSet are those the cursor opened with.
struct TTableReleaseOptions {
  bool Discard = false;
  bool SourceTable = false;
  bool ResultSet = false;
};

// How a transaction's changes are committed (TDataDirectory::CommitTransaction).
struct TCommitOptions {
  // False: an intermediate commit, after which the tables stay in their
  // transactions.
  bool End = true;
  // Every written file is put on disk as well.
  bool ForceFlush = false;
  // A remote directory's server already committed: only the local tables do.
  bool LocalOnly = false;
};

class TDataDirectory {
 public:
  // How many closed tables a directory keeps idle.
  static constexpr size_t kIdleTables = 16;
  // The memory idle tables may always keep, however small the buffer
  // settings (the default settings hold a few pages per table).
  static constexpr size_t kIdleCacheFloor = size_t{1} << 20;
  // Idle tables' caches together keep at most this part of the settings:
  // all of them, so that a table closed between statements (a session's
  // usual state between the statements that use it) keeps its caches while
  // the next statement makes and fills another table.
  static constexpr size_t kIdleShare = 1;

  // Made by TDataSession::OpenDataDir; `path` is the normalised folder (empty
  // for the in-memory database opened without one).
  TDataDirectory(TDataSession& session, std::string name, std::string path);
  // Rolls back an open transaction, then frees every table object (each
  // closes its files). Failures on the way are swallowed: a directory that
  // goes away cannot report, and the files' own close never loses data that
  // was committed.
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  bool IsRemote() const;
  // The name for a remote directory, the folder for a local one (error
  // contexts, field origins). A reference: every cursor open and every
  // statement's field list asks for it, and a folder's path is longer than
  // a string holds without an allocation.
  const std::string& GetDatabaseName() const;
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }

  // The handle the server gave this directory (remote sessions only); the
  // first item of every request the directory sends.
  int32_t ServerHandle() const { return serverHandle_; }
  void SetServerHandle(int32_t handle) { serverHandle_ = handle; }

  uint16_t RefCount() const { return refCount_; }
  void AddRef() { ++refCount_; }
  // Never below 0.
  void Release() {
    if (refCount_ > 0) --refCount_;
  }

  // Whether table names may name folders of their own or climb out of this
  // one (off by default; SQL and remote callers never turn it on).
  bool AllowOutsidePaths() const { return allowOutsidePaths_; }
  void SetAllowOutsidePaths(bool allow) { allowOutsidePaths_ = allow; }
  // The one check of a table name, whichever route it came by: raises
  // OSTREL_OSEACCES (naming the table) for a name that does not stay
  // inside the folder, unless outside paths are allowed.
  void CheckTableName(std::string_view tableName) const;

  // --- Table objects ------------------------------------------------------

  // The shared table object opened for one more cursor, in `table`. An
  // object in use is shared unless it or the request is exclusive (a clone of
  // an exclusive cursor may share it); an idle or new object takes the
  // request's flags, opens its files and joins an open transaction. A failed
  // open leaves the list as it was and raises.
  int32_t OpenTableObject(std::string_view tableName, const TTableOpenOptions& options, TDataTable*& table);
  // Creates the table's files and gives its object, opened exclusively once
  // for the creating cursor; kTableInUse when an object of that name is open
  // or held by a transaction. With CreateNew every file must be new
  // (TDataTable::CreateFiles).
  int32_t CreateTableObject(std::string_view tableName, const TTableDefinition& definition,
                            const TTableCreateOptions& options, TDataTable*& table);
  // One cursor lets go: the object closes once and is freed when no cursor
  // has it open and no transaction holds it. kTableNotFound for an object not
  // in the list.
  int32_t ReleaseTableObject(TDataTable* table, const TTableReleaseOptions& options);
  // Renames the three files (or, with `backup`, turns them into the backup
  // files ".DBK", ".IBK", ".BBK"); kTableInUse while a cursor has it open.
  int32_t RenameTableFiles(std::string_view tableName, std::string_view newName, bool backup, bool inMemory);
  // Deletes the three files; kTableInUse while a cursor has it open.
  int32_t DeleteTableFiles(std::string_view tableName, bool inMemory);
  // Whether the table's ".DAT" file (or a table object of that file name)
  // exists in this directory; a remote directory asks its server.
  bool TableExists(std::string_view tableName, bool inMemory);
  // A table name not yet in use here: five characters of the process id, the
  // next value of the process's counter (16 bits, so a name is at most 14
  // characters) and ".DAT". Raises OSTREL_TABLEEXISTS when all 65,536 counter
  // values are taken. Creating the table with every file new
  // (TDataCursor::CreateTempTable) is what claims it, since another
  // machine's process may have the same id. With `resolvedFolder` (a local
  // disk table whose files the caller makes new, taking the next name when
  // that creation finds the name taken: TableNameTaken) only this
  // process's table objects are asked, not the disk, and it receives the
  // folder as the file system spells it (ending in '/'), for the creation
  // to make the files there without resolving each name again
  // (TTableCreateOptions::ResolvedFolder); it stays empty when the folder
  // gives nothing to resolve, and the name is then free on the disk too.
  // Without it the name is free on the disk as well when returned.
  std::string MakeTempTableName(bool inMemory, std::string* resolvedFolder = nullptr);
  // Whether a table object or any of the three files of the name exists (on
  // disk: an entry of any kind equal to a file's name without regard to
  // case, found by one listing of the folder).
  bool TableNameTaken(std::string_view tableName, bool inMemory);

  // Cursors and statements announce themselves; nothing is kept.
  void AddCursor(const void*) {}
  void RemoveCursor(const void*) {}
  void AddStatement(const void*) {}
  void RemoveStatement(const void*) {}

  // The table object of that name and kind, or null.
  TDataTable* FindTable(std::string_view tableName, bool inMemory) const;
  size_t TableCount() const { return tables_.size(); }
  // Tables kept idle (see above).
  size_t IdleTableCount() const { return idle_.size(); }
  // What each idle table caches, least recently closed first.
  std::vector<size_t> IdleCachedBytes() const;
  // Closes the idle table of that name and kind, if any; raises nothing.
  void ForgetIdleTable(std::string_view tableName, bool inMemory);
  // Closes every idle table; raises nothing.
  void ForgetIdleTables();

  // --- Transactions ----------------------------------------------------------

  bool InTransaction() const { return inTransaction_; }
  // A remote directory first asks the server to do the same (unless
  // `localOnly`: the server already did) and raises the server's failure.
  // Nothing when already in a transaction. Every table object joins (taking
  // its transaction lock); when one fails, all are rolled back and the
  // failure propagates with the directory outside a transaction.
  void StartTransaction(bool localOnly = false);
  // Writes the changes of every table under its write lock. `End` false is
  // an intermediate commit: the tables stay in their transactions. When a
  // write lock cannot be taken, the write locks already taken are released
  // and the failure propagates with the transaction still open. When a write
  // fails, every table still ends its part of the commit (releasing its
  // locks) before the failure propagates.
  void CommitTransaction(const TCommitOptions& options = {});
  // Discards the changes of every table, ends their transactions (releasing
  // every lock they took for it) and frees the table objects no cursor has
  // open.
  void RollbackTransaction(bool localOnly = false);

 private:
  std::unique_ptr<TDataTable> NewTable(std::string_view tableName, bool inMemory);
  // A table object of the list has that file name (".DAT" included).
  bool HasObjectOfFile(const std::string& fileName, bool inMemory) const;
  // TableNameTaken, giving the resolved folder of a free disk name.
  bool NameTaken(std::string_view tableName, bool inMemory, std::string* resolvedFolder);
  // The folder of a disk table's files as the file system spells it (ending
  // in '/'); empty when the name gives none to resolve.
  std::string ResolvedTableFolder(std::string_view tableName);
  void FreeIdleTables();
  // Sends `code` with the server handle (and, for flags >= 0, the two flag
  // bytes bit 0 and bit 1) and raises the reply's status.
  void CallServerWithHandle(uint16_t code, bool repeatable, int flags = -1);
  std::vector<std::unique_ptr<TDataTable>>::iterator Find(std::string_view tableName, bool inMemory);

  TDataSession& session_;
  std::string name_;
  std::string path_;
  // Moves an idle table of that name back into the list; tables_.end() when
  // there is none.
  std::vector<std::unique_ptr<TDataTable>>::iterator TakeIdle(std::string_view tableName, bool inMemory);
  // Keeps a table that went idle, closing the least recently used beyond
  // kIdleTables or the idle share of the buffer settings.
  void KeepIdle(std::unique_ptr<TDataTable> table);

  std::vector<std::unique_ptr<TDataTable>> tables_;
  std::vector<std::unique_ptr<TDataTable>> idle_;  // least recently closed first
  uint16_t refCount_ = 0;
  int32_t serverHandle_ = 0;
  bool inTransaction_ = false;
  bool allowOutsidePaths_ = false;
};

}  // namespace ostrel
