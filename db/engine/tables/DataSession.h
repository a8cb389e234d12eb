// TDataSession: the engine's session.
//
// A session carries the settings that every table opened through it obeys
// (locking, flushing, change detection, progress granularity, buffer sizes),
// the list of table passwords that opens encrypted tables, and the open data
// directories with their reference counts. It implements the session services
// the storage layer reads (IStorageSession).
//
// Local and remote. A remote session does its session work (settings,
// passwords, directories, transactions, table existence) through its
// TRemoteConnection, its cursors work through the server (TRemoteCursor),
// and so do its SQL statements and restructures, which the server runs. The
// few cursor operations that need the table's own files are refused by name
// (TDataCursor::RequireLocalCursor).
//
// Ownership: the session owns its directories, which own their tables. A
// directory lives while its reference count is above 0 (OpenDataDir adds,
// CloseDataDir subtracts); destroying the session frees every directory left.
//
// Concurrency: a session, its directories and their tables belong to the
// thread that uses the session; the session has no lock of its own (the
// component layer serialises access). Sessions of one process exclude each
// other on tables exactly as two processes do (see DataTable.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/tables/TableFiles.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

class TDataDirectory;
class TDataTable;
class TRemoteConnection;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

class TDataSession : public IStorageSession {
 public:
  // Makes the three file objects of a shared table.
  using TTableFilesFactory = std::function<std::unique_ptr<ITableFiles>(TDataTable& table)>;
  // How a record-lock retry waits (milliseconds).
  using TSleepProc = std::function<void(uint32_t ms)>;

  // The server hooks. Nothing in the engine assigns them; a call through an
  // unset hook leaves its outputs as the caller set them.
  using TDirectoryHook = std::function<void(std::string& path)>;
  using TDatabaseHook = std::function<void(std::string_view database, std::string& path)>;
  using TDatabaseFlagHook = std::function<void(std::string_view database, bool& flag)>;
  using TStatementHook = std::function<void(const void* statement, int kind)>;

  // An empty local session with the default settings. The creation folder is
  // the process's current folder now; the private folder is the process's
  // private temporary folder (mode 0700), or the system's temporary path
  // when that cannot be made.
  TDataSession();
  // Removes every password (their text is wiped) and frees every directory
  // still open, whatever its count (each rolls back an open transaction).
  ~TDataSession() override;
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  // --- Settings (a setter stores only a changed value) ------------------------

  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t steps);
  // The percentage step of progress reports: 100 div ProgressSteps, or 100 for 0.
  uint16_t GetProgressStep() const;

  bool ForceBufferFlush() const { return storage_.ForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return storage_.StrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  // Record-lock retries after the first attempt, and the wait between them.
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t count);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t ms);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol protocol);

  // The five buffer settings the tables size their caches from; the
  // component layer sets them before the session is used.
  uint32_t DataBufferBytes() const { return storage_.RecordBufferBytes; }
  uint32_t MaxBufferedRecords() const { return storage_.RecordBufferCount; }
  uint32_t IndexBufferBytes() const { return storage_.IndexBufferBytes; }
  uint32_t BlobBufferBytes() const { return storage_.BlobBufferBytes; }
  uint32_t MaxBufferedBlobBlocks() const { return storage_.BlobBlockCount; }
  void SetBufferSettings(uint32_t dataBytes, uint32_t maxRecords, uint32_t indexBytes, uint32_t blobBytes,
                         uint32_t maxBlobBlocks);
  // The seed pairs of the table scrambler (a setting; the default is the
  // engine's built-in pair).
  void SetScramblerSeeds(const TScramblerSeeds& seeds) { storage_.ScramblerSeeds = seeds; }

  // --- Folders ------------------------------------------------------------

  // The folder current when the session was created, ending with "/".
  const std::string& CreationDirectory() const { return creationDir_; }
  const std::string& PrivateDirectory() const { return privateDir_; }
  // An empty text clears the private folder; any other is trimmed, given a
  // trailing "/" and stored.
  void SetPrivateDir(std::string_view path);

  // --- Remote mode ---------------------------------------------------------

  bool IsRemote() const { return remote_; }
  // Ignored while connected.
  void SetRemote(bool remote);
  bool IsLAN() const { return lan_; }
  void SetLAN(bool lan);
  bool Connected() const;
  bool LoggedIn() const;
  // Read when the session connects.
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  uint16_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  bool RemoteTrace = false;
  uint32_t ReplyTimeoutMs = 300'000;
  // RemoteTrace that takes effect at once on a connected session too.
  void SetRemoteTrace(bool value);
  // Kept until the next login, which wipes it.
  void SetRemotePassword(std::string_view password);
  // The connection of this session (made on first use).
  TRemoteConnection& Connection();
  // Connects (exchanging the connection parameters), then logs in; see
  // TRemoteConnection. The login callback is asked when user or password is
  // missing or refused.
  void ConnectToServer();
  void Login();
  // Logs out and disconnects; never raises.
  void Logout();
  // Sends every session setting to the server.
  void SendSessionParams();
  int64_t ServerVersion() const;
  // Raises OSTREL_REMOTECONNECT when the session is remote: the guard of
  // local file work that a remote session must never reach (a restructure
  // of a remote table goes to its server before this check).
  void RequireLocal() const;

  // --- Server hooks -------------------------------------------------------

  TDirectoryHook DirectoryHook;
  TDatabaseHook DatabaseHook;
  TDatabaseFlagHook DatabaseFlagHook;
  TStatementHook StatementHook;
  void CallDirectoryHook(std::string& path) const;
  void CallDatabaseHook(std::string_view database, std::string& path) const;
  void CallDatabaseFlagHook(std::string_view database, bool& flag) const;
  void CallStatementHook(const void* statement, int kind) const;

  // --- Table passwords ----------------------------------------------------

  // Appends a copy (at most 255 characters); an empty text or one already
  // listed is ignored. A remote session sends the password to the server
  // instead and keeps nothing (so do DelPassword and DelAllPasswords).
  void AddPassword(std::string_view password);
  // Removes the first entry equal to the text (exact comparison).
  void DelPassword(std::string_view password);
  void DelAllPasswords();
  // True when an entry equals the text (exact, case-sensitive).
  bool HasPassword(std::string_view password) const;
  size_t PasswordCount() const { return passwords_.size(); }

  // --- Directories ----------------------------------------------------------

  // The directory for the database `name` at `path`, its reference count
  // raised by 1. Local: the folder is `path` normalised (NormalizeFolder), or
  // the creation folder when `path` is empty; the in-memory database "Memory"
  // keeps an empty folder for an empty path. An open directory whose folder
  // equals it without regard to case is shared; the name plays no part.
  // Remote: the directory is found by name; a new one is opened on the
  // server (unless `localOnly`) and keeps the server's handle.
  TDataDirectory* OpenDataDir(std::string_view name, std::string_view path, bool localOnly = false);
  // One reference less; the directory is freed (its tables closed, an open
  // transaction rolled back) when none is left. Nothing for a directory that
  // is not this session's or whose count is already 0. A remote directory is
  // closed on the server too; failures of that request are ignored.
  void CloseDataDir(TDataDirectory* directory, bool localOnly = false);
  size_t DirectoryCount() const { return directories_.size(); }

  // --- Services for the tables ----------------------------------------------

  // The factory of this session's table files; when none is set, the
  // process default (SetDefaultTableFilesFactory) is used.
  void SetTableFilesFactory(TTableFilesFactory factory) { filesFactory_ = std::move(factory); }
  // Makes the files of a table: OSTREL_NOTINITIALIZED when neither this
  // session nor the process has a factory.
  std::unique_ptr<ITableFiles> MakeTableFiles(TDataTable& table) const;
  // The wait between record-lock retries (SleepMilliseconds unless set).
  void SetLockSleep(TSleepProc sleep) { lockSleep_ = std::move(sleep); }
  void LockSleep(uint32_t ms) const;

  // IStorageSession.
  const TStorageSessionSettings& StorageSettings() const override { return storage_; }
  // The private folder when set, else the creation folder.
  std::string GetTempDirectory() const override;

 private:
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::string creationDir_;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  std::vector<std::string> passwords_;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = lpPessimistic;
  bool remote_ = false;
  bool lan_ = true;
  void ResendSettings();
  void CallPasswordRequest(uint16_t code, std::string_view password);
  TDataDirectory* OpenRemoteDataDir(std::string_view name, bool localOnly);
  std::unique_ptr<TRemoteConnection> connection_;
  TStorageSessionSettings storage_;
  TTableFilesFactory filesFactory_;
  TSleepProc lockSleep_;
};

// The process default of table files; the engine's start-up installs the
// storage layer's files (CreateStorageTableFiles). Thread-safe.
void SetDefaultTableFilesFactory(TDataSession::TTableFilesFactory factory);

}  // namespace ostrel
