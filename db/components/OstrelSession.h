// TOstrelSession: the program's handle on one engine session.
//
// A session component holds the engine session's settings as properties,
// starts and stops the engine session (TDataSession), keeps the database
// components bound to it, opens databases by name for datasets
// (AcquireDatabase), edits the engine session's table passwords and answers
// the engine's password, login and trace requests through its events or,
// when no event is assigned, through the dialogs the user-interface layer
// registered (ComponentHandlers.h).
//
// Every session registers itself in the process's session list
// (OstrelSessionList.h); the first one, made by StartComponentLayer, is the
// default session "Default", which takes the engine's default session. Any
// other session gets an engine session of its own and starts "Default" first.
//
// Property writes follow three patterns:
//  - live settings (ForceBufferFlush, LockRetryCount, LockWaitTime,
//    LockProtocol, PrivateDir, ProgressSteps, StrictChangeDetection): stored
//    while inactive; while active, under LockSession, stored and passed to
//    the engine session only when the value differs;
//  - remote settings (SessionType, RemoteType, RemoteHost, RemoteAddress,
//    RemotePort, RemoteService, RemoteUser, RemotePassword): only while
//    inactive ("Cannot perform this operation on an active session.", the
//    old value kept);
//  - plain stores (KeepConnections, the events).
// Misuse raises EDatabaseError (DatabaseError); engine failures pass on as
// EOstrelEngineError.
//
// RemotePassword lives in this object's memory only: it never appears in an
// error text, a trace or a log, and it is wiped when replaced or freed.
//
// Concurrency: starting, stopping, auto-session numbers and everything under
// LockSession run under the component-layer lock. A session itself belongs
// to the thread that uses it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "db/engine/tables/DataSession.h"
#include "platform/data/Component.h"

namespace ostrel {

class TDataCursor;
class TDataDirectory;
class TOstrelDatabase;
class TOstrelSession;
class TOstrelSessionList;

enum TSessionType : uint8_t { stLocal, stRemote };
enum TRemoteType : uint8_t { rtLAN, rtInternet };

using TNotifyEvent = std::function<void(platform::data::TComponent* sender)>;
// Asked for a table password; set `continueOpen` to try the open again.
using TOstrelPasswordEvent = std::function<void(TOstrelSession* sender, bool& continueOpen)>;
// Asked for the remote login; may change both texts; clear `continueLogin` to give up.
using TLoginEvent =
    std::function<void(TOstrelSession* sender, std::string& userName, std::string& password, bool& continueLogin)>;
using TTraceEvent = std::function<void(TOstrelSession* sender, const std::string& traceMessage)>;
// Database notifications: 0 opened, 1 closing, 2 added, 3 removed.
using TDatabaseNotifyEvent = std::function<void(int code, TOstrelDatabase* database)>;

inline constexpr const char* SOstrelEngineVersion = "3.30";

class TOstrelSession : public platform::data::TComponent {
 public:
  // Refuses a second auto-session of the same owner ("This auto-session
  // already exists."), then registers with the session list. The first
  // session of the list becomes the default session.
  explicit TOstrelSession(platform::data::TComponent* owner = nullptr);
  // Stops the session, tells its databases (which close and fall back to the
  // default session), releases its auto-session number and leaves the list.
  ~TOstrelSession() override;

  // ---- State ----
  std::string EngineVersion() const { return SOstrelEngineVersion; }
  bool Active() const { return engine_ != nullptr; }
  // While loading only remembered; otherwise starts or stops when different.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // "Cannot perform this operation on an active session." when active.
  void CheckInactive() const;
  bool IsDefault() const { return isDefault_; }
  // The engine session while active, else null.
  TDataSession* EngineSession() const { return engine_; }

  // ---- Properties ----
  const std::string& SessionName() const { return sessionName_; }
  // "Cannot perform this operation on the active auto-session." for an
  // auto-session; CheckInactive; "Session name %s already exists." when
  // another session has the name (without regard to case).
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return autoSessionName_; }
  // True: CheckInactive, the owner may hold no other session ("The active
  // auto-session can be the only active session."), the lowest free number
  // is taken and the name becomes Name + "_" + (number + 1). False releases
  // the number.
  void SetAutoSessionName(bool value);
  int32_t AutoSessionNumber() const { return autoNumber_; }
  // A session with AutoSessionName forms its session name again.
  void SetName(const std::string& name) override;

  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }

  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  // At most 255 characters; compared case-sensitively. Left empty, the
  // engine session keeps its own private temporary folder.
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  uint16_t ProgressSteps() const { return progressSteps_; }
  // Values above 100 are ignored.
  void SetProgressSteps(uint16_t value);

  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);
  TRemoteType RemoteType() const { return remoteType_; }
  void SetRemoteType(TRemoteType value);
  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& value);
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t value);
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& value);
  bool RemoteTrace() const { return remoteTrace_; }
  // While active also copied into the engine session (under LockSession).
  void SetRemoteTrace(bool value);
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& value);
  // Memory only; see the file comment.
  const std::string& RemotePassword() const { return remotePassword_; }
  void SetRemotePassword(const std::string& value);

  // The five buffer settings copied into the engine session on start.
  int32_t DataBufferBytes = 16384;
  int32_t MaxBufferedRecords = 8192;
  int32_t IndexBufferBytes = 16384;
  int32_t BlobBufferBytes = 32768;
  int32_t MaxBufferedBlobBlocks = 8192;

  // ---- Events (plain stores) ----
  TNotifyEvent OnStartup;
  TOstrelPasswordEvent OnPassword;
  TLoginEvent OnRemoteLogin;
  // Why the server refused the last sign-in of this start ("The user name
  // or password was wrong."), empty before the first: the login dialog,
  // asked again, says it. Set by the sign-in itself.
  const std::string& RemoteLoginRefusal() const { return remoteLoginRefusal_; }
  void SetRemoteLoginRefusal(std::string why) { remoteLoginRefusal_ = std::move(why); }
  TTraceEvent OnRemoteTrace;
  TDatabaseNotifyEvent OnDatabaseNotify;

  // ---- Locking ----
  // Enters the component-layer lock and makes this session current: its
  // engine session becomes the engine's current session, or, when it has
  // none, the session is started. When that fails the lock is left again
  // and the failure passes on.
  void LockSession();
  void UnlockSession();

  // ---- Databases ----
  // Add or remove a bound database and tell OnDatabaseNotify (2 added, 3 removed).
  void AddDatabase(TOstrelDatabase* database);
  void RemoveDatabase(TOstrelDatabase* database);
  const std::vector<TOstrelDatabase*>& Databases() const { return databases_; }
  // Tells OnDatabaseNotify, when assigned.
  void DatabaseNotify(int code, TOstrelDatabase* database);
  // The first bound database with that DatabaseName (without regard to case)
  // that has a name or is temporary; null when none.
  TOstrelDatabase* FindDatabase(std::string_view name) const;
  // With an owner: the first bound database of that owner with HandleShared
  // and an equal name; otherwise (or when none) FindDatabase.
  TOstrelDatabase* FindOwnedDatabase(std::string_view name, const platform::data::TComponent* owner) const;
  // The engine directory of the first open bound database of that name with
  // HandleShared set; null when none.
  TDataDirectory* FindSharedDirectory(std::string_view name) const;

  // Opens a database by name for a dataset, under LockSession: a bound
  // database of that name (FindOwnedDatabase), else a new temporary one owned
  // by this session (a folder name becomes its Directory, "Memory" stays
  // in-memory, a remote session names its RemoteDatabase). Its reference
  // count goes up by one. A temporary made here is freed when the open fails.
  TOstrelDatabase& AcquireDatabase(const std::string& name, const platform::data::TComponent* owner = nullptr);
  // One reference less; at 0 with KeepConnection false a named database is
  // closed and a temporary one freed (unless already being freed).
  void ReleaseDatabase(TOstrelDatabase* database);

  // ---- Table passwords (each under LockSession, which starts an inactive session) ----
  void AddTablePassword(const std::string& password);
  void DropTablePassword(const std::string& password);
  void ClearTablePasswords();

  // ---- Engine callbacks ----
  // The cursor's password callback; userData is the session. OnPassword
  // decides when assigned (its answer starts false); otherwise the password
  // dialog; with neither, false.
  static bool PasswordRequest(void* session, TDataCursor& cursor);
  // The engine's login callback: OnRemoteLogin (or the login dialog, or
  // false with none) may change the texts, which are copied back cut to
  // their maximum lengths, also when the handler fails.
  static bool RemoteLoginRequest(void* session, std::string& userName, size_t userNameMax, std::string& password,
                                 size_t passwordMax);
  // The engine's trace callback: OnRemoteTrace when assigned; always true.
  static bool RemoteTraceRequest(void* session, const std::string& message);

 protected:
  // A session with AutoSessionName renames its owner's databases; a session
  // whose Active was read as True starts.
  void Loaded() override;

 private:
  friend class TOstrelDatabase;

  void StartSession();
  void StopSession();
  void StopOtherSessions(std::exception_ptr& failure);
  void CloseDatabases(std::exception_ptr& failure);
  void ValidateAutoSession(bool allSessions) const;
  void MakeAutoSessionName();
  void UpdateSessionNames();
  void StoreSessionName(const std::string& name);
  void CopySettingsToEngine();
  // A live setting: stored, and while active passed on when it differs.
  template <class T, class Apply>
  void SetLive(T& field, const T& value, Apply apply);

  TOstrelSessionList* list_ = nullptr;
  TDataSession* engine_ = nullptr;
  std::vector<TOstrelDatabase*> databases_;
  bool streamedActive_ = false;
  bool keepConnections_ = true;
  bool isDefault_ = false;
  bool autoSessionName_ = false;
  bool autoNaming_ = false;
  std::string sessionName_;
  int32_t autoNumber_ = -1;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  int32_t lockDepth_ = 0;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = lpPessimistic;
  TSessionType sessionType_ = stLocal;
  TRemoteType remoteType_ = rtLAN;
  std::string remoteHost_;
  std::string remoteAddress_ = "127.0.0.1";
  int32_t remotePort_ = 12005;
  std::string remoteService_;
  bool remoteTrace_ = false;
  std::string remoteUser_;
  std::string remotePassword_;
  std::string remoteLoginRefusal_;
};

// Holds LockSession for a scope.
class TSessionLock {
 public:
  explicit TSessionLock(TOstrelSession& session) : session_(session) { session_.LockSession(); }
  ~TSessionLock() { session_.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TOstrelSession& session_;
};

}  // namespace ostrel
