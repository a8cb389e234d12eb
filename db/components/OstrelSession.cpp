/*
 * Implements the session component that owns one engine session (TDataSession) and the databases
 * bound to it. StartSession runs under the session list's component lock: it starts the default
 * session first, creates or takes the engine session, copies the settings into it and, for a
 * remote session, connects and logs in. StopSession undoes this in reverse; it closes databases,
 * and the default session first stops every other session. LockSession makes the engine session
 * current and starts it on demand, and setters either store a value while inactive or apply it to
 * the live engine session. Databases are found, shared and acquired by name, and engine password,
 * login and trace requests go to the component's events or dialogs.
 */
#include "db/components/OstrelSession.h"

#include "db/components/OstrelDBDataSet.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelSessionList.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/wire/RemoteConnection.h"
#include "platform/data/DbUtils.h"

namespace ostrel {
namespace {

using platform::data::DatabaseError;
using platform::data::DatabaseErrorFmt;
using platform::data::SameText;
using platform::data::TComponent;

constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
constexpr const char* SSessionNameMissing = "Session name is missing.";
constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session.";
constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session.";
constexpr const char* SAutoSessionExists = "This auto-session already exists.";

// Texts the engine keeps are at most this long.
constexpr size_t kMaxEngineText = 255;

// Keeps at most max characters; e.g. a 300-character folder becomes its first 255, and shorter
// text is returned whole.
std::string Cut(const std::string& text, size_t max = kMaxEngineText) {
  return text.substr(0, std::min(text.size(), max));
}

// Overwrites a secret before its memory goes back to the heap.
void Wipe(std::string& secret) {
  // Zeros the characters in place; clear then drops the length.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// Connects, logs in (asking OnRemoteLogin or the login dialog when needed)
// and sends the settings. The user is asked before the connection opens,
// and asked again after a refused password with the link closed: a server
// gives a connection only a short time to log in, and the time a person
// takes at the dialog must not count against it. Three refused passwords
// end in OSTREL_REMOTEINVLOGIN, a declined prompt in a silent abort. The
// prompt is only for this start: a later reconnect never prompts from
// inside a call.
constexpr const char* kWrongPassword = "The user name or password was wrong.";

void ConnectToServer(TOstrelSession& component, TDataSession& engine) {
  TRemoteConnection& connection = engine.Connection();
  // Server trace lines go through RemoteTraceRequest to the session's OnRemoteTrace.
  connection.TraceCallback = [&component](const std::string& line) {
    TOstrelSession::RemoteTraceRequest(&component, line);
  };
  connection.LoginCallback = nullptr;
  constexpr int kAttempts = 3;
  // Clears any refusal text left from an earlier start, so the first prompt carries no reason.
  component.SetRemoteLoginRefusal({});
  try {
    for (int attempt = 1;; ++attempt) {
      // Prompts only when the user or the password is missing, so with both set from the
      // properties the first attempt connects without asking. After a refusal the password has
      // been cleared, so the next round prompts again.
      if (engine.RemoteUser.empty() || !connection.HasPassword()) {
        std::string user = engine.RemoteUser;
        std::string password;
        // 255 matches kMaxEngineText; RemoteLoginRequest cuts the handler's input to these
        // lengths.
        const bool go = TOstrelSession::RemoteLoginRequest(&component, user, 255, password, 255);
        engine.RemoteUser = user;
        connection.SetPassword(password);
        // The local copy is wiped once the connection holds the password.
        Wipe(password);
        if (!go) {
          // A declined prompt also clears whatever the handler entered before raising EAbort.
          connection.SetPassword({});
          throw platform::data::EAbort();
        }
      }
      try {
        engine.ConnectToServer();
        engine.Login();
        break;
      } catch (const EOstrelEngineError& e) {
        // Login closed the link already; the next attempt connects anew.
        if (e.ErrorCode != OSTREL_REMOTEINVLOGIN || attempt >= kAttempts) throw;
        connection.SetPassword({});
        // The next prompt says why it comes again.
        component.SetRemoteLoginRefusal(kWrongPassword);
      }
    }
    // Settings are sent only after a successful login; a failure here also logs out.
    engine.SendSessionParams();
  } catch (...) {
    // Every failure in the sequence, the abort included, logs out before passing on.
    engine.Logout();
    throw;
  }
}

}  // namespace

TOstrelSession::TOstrelSession(TComponent* owner) : TComponent(owner) {
  list_ = &Sessions();
  // Raises before the session joins the list when the owner already has an auto-named session.
  ValidateAutoSession(false);
  // Nothing after this may fail: the list now holds the session.
  isDefault_ = list_->AddSession(this);
}

TOstrelSession::~TOstrelSession() {
  Destroying();
  try {
    // Stopping closes bound databases and frees temporary ones; its failure is swallowed because
    // the destructor cannot raise.
    StopSession();
  } catch (...) {
    // Nothing can be reported from here; the stop freed the engine session anyway.
  }
  // Databases this session owns go with it while it is still whole; the
  // others fall back to the default session (or to none when this is it).
  const std::vector<TOstrelDatabase*> bound = databases_;
  // Walks a copy because deleting a database takes it off databases_.
  for (TOstrelDatabase* database : bound) {
    if (database->Owner() == this) delete database;
  }
  for (TOstrelDatabase* database : std::vector<TOstrelDatabase*>(databases_)) {
    // SessionRemoved moves each remaining database to another session, which changes databases_;
    // hence the second copy.
    database->SessionRemoved(this);
  }
  databases_.clear();
  // Owned databases not bound here are freed too. Walking down from the last index keeps lower
  // indexes valid as each delete leaves the list.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* database = dynamic_cast<TOstrelDatabase*>(Components(i))) delete database;
  }
  // A negative autoNumber_ means no auto-session number is held.
  if (autoNumber_ >= 0) list_->ReleaseAutoSessionNumber(autoNumber_);
  list_->RemoveSession(this);
  // The stored password is wiped last.
  Wipe(remotePassword_);
}

// ---- State -------------------------------------------------------------

void TOstrelSession::SetActive(bool value) {
  // While loading only the wanted state is kept; Loaded applies it.
  if (HasState(platform::data::csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    StartSession();
  } else {
    StopSession();
  }
}

void TOstrelSession::CheckInactive() const {
  if (Active()) DatabaseError(SSessionActive);
}

void TOstrelSession::StartSession() {
  // The lock is recursive: the nested StartSession of the default session and LockSession re-enter
  // it on the same thread.
  std::lock_guard lock(list_->ComponentLock());
  if (Active()) return;
  // OnStartup runs before the name check, so a handler can still set SessionName.
  if (OnStartup) OnStartup(this);
  if (sessionName_.empty()) DatabaseError(SSessionNameMissing);
  // A non-default session needs the default one started first, because its engine session relies
  // on the library globals that the default session sets up.
  if (!isDefault_) {
    if (TOstrelSession* defaultSession = list_->DefaultSession()) {
      defaultSession->StartSession();
    } else {
      CreateDefaultSession();  // the default component is gone; the engine's globals are still needed
    }
  }
  if (isDefault_) {
    // The default session takes the engine's global session as engine_ instead of creating one of
    // its own.
    CreateDefaultSession();
    SetCurrentSession(nullptr);
    engine_ = &GetCurrentSession();
  } else {
    engine_ = CreateEngineSession();
    SetCurrentSession(engine_);
  }
  // From here engine_ is set, so a failure is undone through the normal stop path.
  try {
    CopySettingsToEngine();
    if (sessionType_ == stRemote) {
      engine_->SetLAN(remoteType_ == rtLAN);
      // Host and address are cut to 255 characters; service, user and password pass whole.
      engine_->RemoteHost = Cut(remoteHost_);
      engine_->RemoteAddress = Cut(remoteAddress_);
      engine_->RemotePort = static_cast<uint16_t>(remotePort_);
      engine_->RemoteService = remoteService_;
      engine_->RemoteTrace = remoteTrace_;
      engine_->RemoteUser = remoteUser_;
      engine_->SetRemotePassword(remotePassword_);
      engine_->SetRemote(true);
      ConnectToServer(*this, *engine_);
    } else {
      engine_->SetRemote(false);
    }
  } catch (...) {
    try {
      StopSession();
    } catch (...) {
      // The start's own failure is the one to report.
    }
    throw;
  }
}

void TOstrelSession::CopySettingsToEngine() {
  // An empty PrivateDir means "not chosen": the engine session keeps its own
  // private temporary folder instead of falling back to the current folder,
  // which need not be writable.
  if (!privateDir_.empty()) engine_->SetPrivateDir(Cut(privateDir_));
  engine_->SetStrictChangeDetection(strictChangeDetection_);
  engine_->SetForceBufferFlush(forceBufferFlush_);
  engine_->SetLockRetryCount(lockRetryCount_);
  engine_->SetLockWaitTime(lockWaitTime_);
  engine_->SetLockProtocol(lockProtocol_);
  engine_->SetProgressSteps(progressSteps_);
  engine_->SetBufferSettings(static_cast<uint32_t>(DataBufferBytes), static_cast<uint32_t>(MaxBufferedRecords),
                             static_cast<uint32_t>(IndexBufferBytes), static_cast<uint32_t>(BlobBufferBytes),
                             static_cast<uint32_t>(MaxBufferedBlobBlocks));
}

void TOstrelSession::StopSession() {
  std::lock_guard lock(list_->ComponentLock());
  if (!Active()) return;
  // The first failure from other sessions or databases is kept, so every step still runs and only
  // that failure is rethrown at the end.
  std::exception_ptr failure;
  // No engine session may outlive the library globals the default session
  // frees, so stopping it stops every other session first.
  if (isDefault_) StopOtherSessions(failure);
  // Makes this engine session current so that closing the databases acts on it.
  SetCurrentSession(engine_);
  CloseDatabases(failure);
  // Logging out never raises: a dead server frees the session by itself.
  if (engine_->IsRemote()) engine_->Logout();
  if (isDefault_) {
    FreeDefaultSession();
  } else {
    FreeEngineSession(engine_);
    // A non-default session frees its own engine session and clears the current pointer; the
    // default one releases the globals instead.
    SetCurrentSession(nullptr);
  }
  engine_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void TOstrelSession::StopOtherSessions(std::exception_ptr& failure) {
  const std::vector<TOstrelSession*> sessions = list_->Sessions();
  // Stops sessions from the last added backwards, skipping this one and inactive ones. The list is
  // a copy, so stops that change the session list do not disturb the walk.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (*it == this || !(*it)->Active()) continue;
    try {
      (*it)->StopSession();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
}

void TOstrelSession::CloseDatabases(std::exception_ptr& failure) {
  const std::vector<TOstrelDatabase*> bound = databases_;
  // Walks a copy backwards: temporary databases are deleted, the others are only closed and stay
  // bound.
  for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
    TOstrelDatabase* database = *it;
    // A database freed by an earlier step (a temporary that gave way) is no
    // longer bound.
    if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) continue;
    try {
      if (database->Temporary()) {
        delete database;
      } else {
        database->CloseConnection();
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
}

// ---- Locking -------------------------------------------------------------

void TOstrelSession::LockSession() {
  std::recursive_mutex& lock = list_->ComponentLock();
  lock.lock();
  // Only the outermost lock switches to or starts the engine session; nested locks only count. The
  // mutex stays held until the matching UnlockSession.
  if (lockDepth_++ > 0) return;
  try {
    if (engine_ != nullptr) {
      SetCurrentSession(engine_);
    } else {
      StartSession();  // also while loading: the caller needs the engine session now
    }
  } catch (...) {
    // On failure the count and the mutex are restored, so the caller holds nothing.
    --lockDepth_;
    lock.unlock();
    throw;
  }
}

void TOstrelSession::UnlockSession() {
  // Each call must pair a successful LockSession and releases the mutex once.
  --lockDepth_;
  list_->ComponentLock().unlock();
}

// ---- Names -------------------------------------------------------------

void TOstrelSession::SetSessionName(const std::string& name) {
  std::lock_guard lock(list_->ComponentLock());
  // An auto-named session takes names only from MakeAutoSessionName, which sets autoNaming_ around
  // the call.
  if (autoSessionName_ && !autoNaming_) DatabaseError(SAutoSessionActive);
  CheckInactive();
  if (!name.empty()) {
    for (TOstrelSession* other : list_->Sessions()) {
      // The duplicate check ignores case, so "Main" clashes with "MAIN". An empty name skips the
      // check and fails later, at start.
      if (other != this && SameText(other->SessionName(), name)) DatabaseErrorFmt(SDuplicateSessionName, {name});
    }
  }
  StoreSessionName(name);
}

void TOstrelSession::StoreSessionName(const std::string& name) {
  list_->WithListLock([&] { sessionName_ = name; });
}

void TOstrelSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  std::lock_guard lock(list_->ComponentLock());
  // Turning auto-naming off gives back the number but keeps the current name, and works on an
  // active session.
  if (!value) {
    if (autoNumber_ >= 0) list_->ReleaseAutoSessionNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  CheckInactive();
  // With allSessions set, any other session under the same owner raises, so an auto-session must
  // be its owner's only session.
  ValidateAutoSession(true);
  // The number is taken before naming; if naming fails, the number is given back and the flag
  // reset.
  autoNumber_ = list_->TakeAutoSessionNumber();
  autoSessionName_ = true;
  try {
    MakeAutoSessionName();
  } catch (...) {
    list_->ReleaseAutoSessionNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    throw;
  }
}

void TOstrelSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  // Renaming the component renames the auto-session to match.
  if (autoSessionName_ && autoNumber_ >= 0) MakeAutoSessionName();
}

void TOstrelSession::ValidateAutoSession(bool allSessions) const {
  const TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<const TOstrelSession*>(owner->Components(i));
    if (other == nullptr || other == this) continue;
    // Without allSessions, only another auto-named sibling raises.
    if (allSessions) DatabaseError(SAutoSessionExclusive);
    if (other->autoSessionName_) DatabaseError(SAutoSessionExists);
  }
}

void TOstrelSession::MakeAutoSessionName() {
  std::lock_guard lock(list_->ComponentLock());
  autoNaming_ = true;
  try {
    // The component name plus the number plus one; e.g. Name "Session" with number 0 gives
    // "Session_1".
    SetSessionName(platform::data::Format("%s_%d", {Name(), static_cast<int64_t>(autoNumber_) + 1}));
  } catch (...) {
    autoNaming_ = false;
    throw;
  }
  autoNaming_ = false;
  // Sibling datasets and databases then follow the new name.
  UpdateSessionNames();
}

void TOstrelSession::UpdateSessionNames() {
  const TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TOstrelDBDataSet*>(component)) {
      // Datasets are compared ignoring case and databases exactly, so a database whose name
      // differs only in case is still set.
      if (!SameText(dataSet->SessionName(), sessionName_)) dataSet->SetSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<TOstrelDatabase*>(component)) {
      if (database->SessionName() != sessionName_) database->SetSessionName(sessionName_);
    }
  }
}

void TOstrelSession::Loaded() {
  TComponent::Loaded();
  // Runs before activation, so siblings carry the auto name when the session starts.
  if (autoSessionName_) UpdateSessionNames();
  if (streamedActive_) SetActive(true);
}

// ---- Settings ------------------------------------------------------------

template <class T, class Apply>
void TOstrelSession::SetLive(T& field, const T& value, Apply apply) {
  // While inactive the value is only stored; CopySettingsToEngine hands it over at the next start.
  if (!Active()) {
    field = value;
    return;
  }
  // While active, the lock makes the engine session current, and an equal value returns without
  // calling the engine.
  TSessionLock lock(*this);
  if (field == value) return;
  field = value;
  apply(*engine_);
}

void TOstrelSession::SetForceBufferFlush(bool value) {
  SetLive(forceBufferFlush_, value, [&](TDataSession& e) { e.SetForceBufferFlush(value); });
}

void TOstrelSession::SetStrictChangeDetection(bool value) {
  SetLive(strictChangeDetection_, value, [&](TDataSession& e) { e.SetStrictChangeDetection(value); });
}

void TOstrelSession::SetLockRetryCount(uint8_t value) {
  SetLive(lockRetryCount_, value, [&](TDataSession& e) { e.SetLockRetryCount(value); });
}

void TOstrelSession::SetLockWaitTime(uint16_t value) {
  SetLive(lockWaitTime_, value, [&](TDataSession& e) { e.SetLockWaitTime(value); });
}

void TOstrelSession::SetLockProtocol(TLockProtocol value) {
  SetLive(lockProtocol_, value, [&](TDataSession& e) { e.SetLockProtocol(value); });
}

void TOstrelSession::SetPrivateDir(const std::string& value) {
  // The folder is cut before comparing, so setting the same long path twice does not reach the
  // engine again.
  const std::string cut = Cut(value);
  SetLive(privateDir_, cut, [&](TDataSession& e) { e.SetPrivateDir(cut); });
}

void TOstrelSession::SetProgressSteps(uint16_t value) {
  // Values above 100 are ignored without an error.
  if (value > 100) return;
  SetLive(progressSteps_, value, [&](TDataSession& e) { e.SetProgressSteps(value); });
}

void TOstrelSession::SetSessionType(TSessionType value) {
  CheckInactive();
  sessionType_ = value;
}

void TOstrelSession::SetRemoteType(TRemoteType value) {
  CheckInactive();
  remoteType_ = value;
}

void TOstrelSession::SetRemoteHost(const std::string& value) {
  CheckInactive();
  remoteHost_ = value;
}

void TOstrelSession::SetRemoteAddress(const std::string& value) {
  CheckInactive();
  remoteAddress_ = value;
}

void TOstrelSession::SetRemotePort(int32_t value) {
  CheckInactive();
  remotePort_ = value;
}

void TOstrelSession::SetRemoteService(const std::string& value) {
  CheckInactive();
  remoteService_ = value;
}

void TOstrelSession::SetRemoteUser(const std::string& value) {
  CheckInactive();
  remoteUser_ = value;
}

void TOstrelSession::SetRemotePassword(const std::string& value) {
  CheckInactive();
  // The old password is wiped before the new one replaces it.
  Wipe(remotePassword_);
  remotePassword_ = value;
}

void TOstrelSession::SetRemoteTrace(bool value) {
  // Trace is applied live without the equality check that SetLive makes.
  if (!Active()) {
    remoteTrace_ = value;
    return;
  }
  TSessionLock lock(*this);
  remoteTrace_ = value;
  engine_->SetRemoteTrace(value);
}

// ---- Databases -----------------------------------------------------------

void TOstrelSession::AddDatabase(TOstrelDatabase* database) {
  databases_.push_back(database);
  // Adding reports code 2 to OnDatabaseNotify; removing reports code 3.
  DatabaseNotify(2, database);
}

void TOstrelSession::RemoveDatabase(TOstrelDatabase* database) {
  // Removes every entry of the pointer; a database that was not bound changes nothing but is still
  // reported.
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
  DatabaseNotify(3, database);
}

void TOstrelSession::DatabaseNotify(int code, TOstrelDatabase* database) {
  if (OnDatabaseNotify) OnDatabaseNotify(code, database);
}

TOstrelDatabase* TOstrelSession::FindDatabase(std::string_view name) const {
  for (TOstrelDatabase* database : databases_) {
    // An empty name matches only a temporary database, such as one acquired for an empty folder
    // name.
    if (SameText(database->DatabaseName(), name) && (!database->DatabaseName().empty() || database->Temporary())) {
      return database;
    }
  }
  return nullptr;
}

TOstrelDatabase* TOstrelSession::FindOwnedDatabase(std::string_view name, const TComponent* owner) const {
  if (owner != nullptr) {
    for (TOstrelDatabase* database : databases_) {
      // A HandleShared database of the same owner wins over any other of that name; otherwise the
      // first match by name is used.
      if (database->Owner() == owner && database->HandleShared() && SameText(database->DatabaseName(), name)) {
        return database;
      }
    }
  }
  return FindDatabase(name);
}

TDataDirectory* TOstrelSession::FindSharedDirectory(std::string_view name) const {
  for (TOstrelDatabase* database : databases_) {
    // Only an open HandleShared database offers its directory, and the first match in bound order
    // is taken.
    if (database->Connected() && database->HandleShared() && SameText(database->DatabaseName(), name)) {
      return database->DataDirectory();
    }
  }
  return nullptr;
}

TOstrelDatabase& TOstrelSession::AcquireDatabase(const std::string& name, const TComponent* owner) {
  TSessionLock lock(*this);
  TOstrelDatabase* database = FindOwnedDatabase(name, owner);
  std::unique_ptr<TOstrelDatabase> made;
  if (database == nullptr) {
    // The new database is owned by this session. The unique_ptr frees it if anything before
    // release fails, OpenConnection included.
    made = std::make_unique<TOstrelDatabase>(this);
    // Temporary is set first so that SetDatabaseName accepts a folder as the name.
    made->SetTemporary(true);
    made->SetDatabaseName(name);
    const bool remote = sessionType_ == stRemote;
    // On a local session any name but Memory (in any case) becomes the folder; a remote session
    // always uses the name as the server database.
    if (!SameText(name, "Memory")) {
      if (remote) {
        made->SetRemoteDatabase(name);
      } else {
        made->SetDirectory(name);
      }
    } else if (remote) {
      made->SetRemoteDatabase(name);
    }
    made->SetKeepConnection(keepConnections_);
    database = made.get();
  }
  database->OpenConnection();
  // The count rises only after a successful open; ReleaseDatabase lowers it.
  ++database->refCount_;
  made.release();  // owned by this session as a component from here on
  return *database;
}

void TOstrelSession::ReleaseDatabase(TOstrelDatabase* database) {
  if (database == nullptr) return;
  // The count never goes below zero.
  if (database->refCount_ > 0) --database->refCount_;
  // Nothing closes while datasets still hold the database or while KeepConnection is set.
  if (database->refCount_ != 0 || database->KeepConnection()) return;
  if (!database->Temporary()) {
    database->CloseConnection();
  } else if (!database->HasState(platform::data::csDestroying)) {
    delete database;
  }
}

// ---- Table passwords -----------------------------------------------------

void TOstrelSession::AddTablePassword(const std::string& password) {
  TSessionLock lock(*this);
  // Cut to 255 characters, so adding and dropping the same long password refer to the same text.
  engine_->AddPassword(Cut(password));
}

void TOstrelSession::DropTablePassword(const std::string& password) {
  TSessionLock lock(*this);
  engine_->DelPassword(Cut(password));
}

void TOstrelSession::ClearTablePasswords() {
  TSessionLock lock(*this);
  engine_->DelAllPasswords();
}

// ---- Engine callbacks ----------------------------------------------------

bool TOstrelSession::PasswordRequest(void* session, TDataCursor& /*cursor*/) {
  auto* self = static_cast<TOstrelSession*>(session);
  if (self->OnPassword) {
    bool continueOpen = false;
    self->OnPassword(self, continueOpen);
    return continueOpen;
  }
  return ShowPasswordDialog(*self);
}

bool TOstrelSession::RemoteLoginRequest(void* session, std::string& userName, size_t userNameMax,
                                        std::string& password, size_t passwordMax) {
  auto* self = static_cast<TOstrelSession*>(session);
  // Login defaults to continuing, so an OnRemoteLogin that leaves the flag alone proceeds; the
  // password request defaults the other way.
  bool continueLogin = true;
  std::string user = userName;
  std::string secret = password;
  // Copies the results back, cut to the caller's limits, and wipes the working copy. It runs on
  // both paths, so the copy is wiped even when the handler raises.
  auto copyBack = [&] {
    userName = Cut(user, userNameMax);
    // The caller's old password is wiped before it is replaced.
    Wipe(password);
    password = Cut(secret, passwordMax);
    Wipe(secret);
  };
  try {
    if (self->OnRemoteLogin) {
      self->OnRemoteLogin(self, user, secret, continueLogin);
    } else {
      continueLogin = ShowRemoteLoginDialog(*self, user, secret);
    }
  } catch (...) {
    copyBack();
    throw;
  }
  copyBack();
  return continueLogin;
}

bool TOstrelSession::RemoteTraceRequest(void* session, const std::string& message) {
  auto* self = static_cast<TOstrelSession*>(session);
  if (self->OnRemoteTrace) self->OnRemoteTrace(self, message);
  return true;
}

}  // namespace ostrel
