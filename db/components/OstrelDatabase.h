// TOstrelDatabase: one engine database named for the datasets of a session.
//
// A database component names a folder of tables (Directory) on a local
// session, the in-memory database "Memory", or a database held by a server
// (RemoteDatabase) on a remote session. Opening it asks the bound session's
// engine session for the engine directory (TDataDirectory); its transaction
// methods act on that directory. Datasets find it by DatabaseName; when no
// database of that name exists the session makes a temporary one
// (TOstrelSession::AcquireDatabase).
//
// Names and folders: DatabaseName is a plain name on a database component;
// a name that is a folder (IsDirectoryPath: empty, ":", "\" or "/") is
// accepted only on a temporary database, which then opens that folder.
// Directory and DatabaseName accept "\" or "/" and keep the native "/".
// RemoteDatabase is a server-side name: "/" becomes "\", and blanks and "\"
// are removed at both ends.
//
// While open, DatabaseName, Directory, RemoteDatabase and SessionName
// cannot change ("Cannot perform this operation on an open database.").
// Misuse raises EDatabaseError; engine failures pass on as
// EOstrelEngineError and leave the database closed.
//
// A database with HandleShared set that opens while another open database
// of the session with the same name and HandleShared holds a directory uses
// that directory; each of the two holds a reference of its own on it, so
// either may close first.
//
// Threads: opening runs under the session's LockSession; the rest runs on
// the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/components/OstrelSession.h"
#include "platform/data/Component.h"

namespace ostrel {

class TDataDirectory;

// What a dataset open on a database offers it: the database closes it
// when it disconnects (the dataset takes itself off the database's list).
class IDatabaseDataSet {
 public:
  virtual void CloseOnDisconnect() = 0;

 protected:
  ~IDatabaseDataSet() = default;
};

class TOstrelDatabase : public platform::data::TComponent {
 public:
  // Bound to the owner's auto-session when it has one, else to the owner
  // when it is a session, else to the default session; added to that
  // session's databases. "The database components are not started." before
  // StartComponentLayer.
  explicit TOstrelDatabase(platform::data::TComponent* owner = nullptr);
  // Closes, then leaves its session.
  ~TOstrelDatabase() override;

  std::string EngineVersion() const { return SOstrelEngineVersion; }

  // ---- State ----
  bool Connected() const { return directory_ != nullptr; }
  // While loading only remembered; True opens, False closes.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // "Cannot perform this operation on a closed database." when closed.
  void CheckActive() const;
  // "Cannot perform this operation on an open database." when open.
  void CheckInactive() const;
  // "Database name is missing." for an empty name on a database that is not temporary.
  void CheckDatabaseName() const;
  bool Temporary() const { return temporary_; }
  // Set by AcquireDatabase before the name, so a folder is accepted as name.
  void SetTemporary(bool value) { temporary_ = value; }
  bool Shared() const { return shared_; }
  int32_t RefCount() const { return refCount_; }
  // The engine directory while open, else null.
  TDataDirectory* DataDirectory() const { return directory_; }
  TOstrelSession* Session() const { return session_; }

  // ---- Properties ----
  const std::string& DatabaseName() const { return databaseName_; }
  // Native separators; unchanged name: nothing; CheckInactive; a folder name
  // on a database that is not temporary: "Database name %s is not valid.";
  // CheckDuplicateName; stored.
  void SetDatabaseName(const std::string& name);
  const std::string& Directory() const { return directoryName_; }
  void SetDirectory(const std::string& directory);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& name);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  bool KeepConnection() const { return keepConnection_; }
  // False while no dataset acquired the database closes it.
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return sessionName_; }
  // CheckInactive; when different (case-sensitive) stored and bound
  // (BindSession without requiring the session).
  void SetSessionName(const std::string& name);
  TNotifyEvent BeforeConnect;

  // ---- Binding and names ----
  // Binds to the session named SessionName (empty: the default session):
  // Required raises "Session name %s is not valid." when there is none and
  // starts the session. A duplicate DatabaseName in the new session clears
  // the name and raises.
  void BindSession(bool required);
  // Another database of the session with the name: an unused temporary one
  // gives way (freed); any other raises "Database name %s already exists.",
  // unless both have HandleShared set.
  void CheckDuplicateName(const std::string& name);

  // ---- Datasets ----
  void AddDataSet(IDatabaseDataSet* dataSet);
  void RemoveDataSet(IDatabaseDataSet* dataSet);
  size_t DataSetCount() const { return dataSets_.size(); }
  // Asks the last dataset to close while any is left.
  void CloseDataSets();

  // ---- Transactions on the open database ----
  // "Database %s already has an active transaction." when one is active.
  virtual void StartTransaction();
  // "Database %s has no active transaction." when none is active. ForceFlush
  // writes the tables through to disk even without the session's
  // ForceBufferFlush.
  virtual void Commit(bool forceFlush = false);
  virtual void Rollback();
  bool InTransaction() const;

 protected:
  // A database whose Connected was read as True opens; any other binds to
  // its session without requiring it.
  void Loaded() override;

 private:
  friend class TOstrelSession;

  void OpenConnection();
  void CloseConnection();
  bool OpenFromExisting();
  // The bound session is going away: close, and fall back to the default
  // session (or to none when the default session itself goes).
  void SessionRemoved(TOstrelSession* session);

  std::vector<IDatabaseDataSet*> dataSets_;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool streamedConnected_ = false;
  bool shared_ = false;
  bool handleShared_ = false;
  int32_t refCount_ = 0;
  TDataDirectory* directory_ = nullptr;
  TOstrelSession* session_ = nullptr;
  std::string sessionName_;
  std::string databaseName_;
  std::string directoryName_;
  std::string remoteDatabase_;
};

}  // namespace ostrel
