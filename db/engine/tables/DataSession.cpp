/*
 * Implements the engine session. Each setting setter stores only a changed value, and a remote
 * session that is logged in resends every setting in one request. A local session keeps table
 * passwords in memory and wipes their text when they go; a remote one forwards each password call
 * to the server. Directories are owned by the session and reference-counted: OpenDataDir shares a
 * matching one or makes a new one, and CloseDataDir frees it when its count reaches 0. The
 * connection is made on first use by Connection(), and every remote call reuses it. Table files
 * come from the session's own factory, or else from a process-wide default that a mutex guards.
 */
#include "db/engine/tables/DataSession.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/storage/OsPrimitives.h"

namespace ostrel {
namespace {

// Applied both to the local list and to remote requests: a 300-character password keeps only its
// first 255.
constexpr size_t kMaxPasswordLength = 255;
constexpr size_t kMaxFolderLength = 255;

// Overwrites a secret before its memory goes back to the heap.
void Wipe(std::string& text) {
  // clear() alone leaves the characters in the string's buffer; overwriting them first means the
  // secret is gone before the memory is reused.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// Applied to the creation folder, the private folder and every local directory folder, so they are
// compared at the same length; a 300-character path keeps its first 255 characters.
std::string CutFolder(std::string folder) {
  if (folder.size() > kMaxFolderLength) folder.resize(kMaxFolderLength);
  return folder;
}

}  // namespace

TDataSession::TDataSession() {
  // Taken once, so a later change of the process's current folder does not move this session's
  // default folder.
  creationDir_ = CutFolder(NormalizeFolder(OSGetCurrentDir()));
  // Sort runs and temporary tables go to a folder only this user can enter.
  std::string privateDir = OSGetPrivateTempDir();
  // An empty private folder falls back to the system temporary path.
  if (privateDir.empty()) privateDir = OSGetTempPath();
  privateDir_ = CutFolder(NormalizeFolder(privateDir));
}

TDataSession::~TDataSession() {
  for (std::string& password : passwords_) Wipe(password);
  passwords_.clear();
  // Logging out is the component's business; a connection left is closed.
  if (connection_) connection_->Disconnect();
  // Directories free their tables; a table that fails to close cleanly must
  // not stop the others from closing.
  while (!directories_.empty()) {
    // Popping from the back destroys the last-opened directory first; destroying it frees it
    // whatever its reference count.
    directories_.pop_back();
  }
}

void TDataSession::SetProgressSteps(uint16_t steps) {
  // The early return also skips the server round trip for an unchanged value.
  if (progressSteps_ == steps) return;
  progressSteps_ = steps;
  ResendSettings();
}

uint16_t TDataSession::GetProgressStep() const {
  // Integer division: 20 steps give 5, 3 give 33, and 0 gives 100 instead of dividing by zero;
  // more than 100 steps give 0.
  return progressSteps_ == 0 ? 100 : static_cast<uint16_t>(100 / progressSteps_);
}

void TDataSession::SetForceBufferFlush(bool value) {
  if (storage_.ForceBufferFlush == value) return;
  storage_.ForceBufferFlush = value;
  ResendSettings();
}

void TDataSession::SetStrictChangeDetection(bool value) {
  if (storage_.StrictChangeDetection == value) return;
  storage_.StrictChangeDetection = value;
  ResendSettings();
}

void TDataSession::SetLockRetryCount(uint8_t count) {
  if (lockRetryCount_ == count) return;
  lockRetryCount_ = count;
  ResendSettings();
}

void TDataSession::SetLockWaitTime(uint16_t ms) {
  if (lockWaitTime_ == ms) return;
  lockWaitTime_ = ms;
  ResendSettings();
}

void TDataSession::SetLockProtocol(TLockProtocol protocol) {
  if (lockProtocol_ == protocol) return;
  lockProtocol_ = protocol;
  // Servers before 30400 know no lock protocol.
  if (ServerVersion() >= 30400) ResendSettings();
}

void TDataSession::ResendSettings() {
  // A local session, or one not yet logged in, only stores the value; the server learns it from a
  // later SendSessionParams call.
  if (remote_ && LoggedIn()) SendSessionParams();
}

void TDataSession::SetBufferSettings(uint32_t dataBytes, uint32_t maxRecords, uint32_t indexBytes,
                                     uint32_t blobBytes, uint32_t maxBlobBlocks) {
  // Unlike the other setters, this one neither compares nor resends: these sizes are not part of
  // the session-parameters request.
  storage_.RecordBufferBytes = dataBytes;
  storage_.RecordBufferCount = maxRecords;
  storage_.IndexBufferBytes = indexBytes;
  storage_.BlobBufferBytes = blobBytes;
  storage_.BlobBlockCount = maxBlobBlocks;
}

void TDataSession::SetPrivateDir(std::string_view path) {
  privateDir_ = CutFolder(NormalizeFolder(path));
}

std::string TDataSession::GetTempDirectory() const {
  // After SetPrivateDir("") the creation folder is used for temporary files.
  return privateDir_.empty() ? creationDir_ : privateDir_;
}

void TDataSession::SetRemote(bool remote) {
  // A change made while connected is dropped without an error; the same holds for SetLAN.
  if (!Connected()) remote_ = remote;
}

void TDataSession::SetLAN(bool lan) {
  if (!Connected()) lan_ = lan;
}

bool TDataSession::Connected() const {
  return connection_ && connection_->Connected();
}

bool TDataSession::LoggedIn() const {
  return connection_ && connection_->LoggedIn();
}

int64_t TDataSession::ServerVersion() const {
  // With no connection yet, version checks such as the one in SetLockProtocol see the oldest
  // remote version.
  return connection_ ? connection_->ServerVersion() : kRemoteOldestVersion;
}

void TDataSession::SetRemotePassword(std::string_view password) {
  Connection().SetPassword(password);
}

TRemoteConnection& TDataSession::Connection() {
  // Created on first use, so after any remote call connection_ is non-null for the rest of the
  // session.
  if (!connection_) connection_ = std::make_unique<TRemoteConnection>();
  return *connection_;
}

void TDataSession::ConnectToServer() {
  TRemoteConnection& c = Connection();
  // Host, port, trace and timeout are copied only while disconnected, so changing them on a live
  // connection has no effect; the user name below is copied every time.
  if (!c.Connected()) {
    c.Host = RemoteHost;
    c.Address = RemoteAddress;
    c.Port = RemotePort;
    c.Service = RemoteService;
    c.Lan = lan_;
    c.Trace = RemoteTrace;
    c.ReplyTimeoutMs = ReplyTimeoutMs;
  }
  c.User = RemoteUser;
  c.ConnectToServer();
}

void TDataSession::SetRemoteTrace(bool value) {
  RemoteTrace = value;
  if (connection_) connection_->Trace = value;
}

void TDataSession::Login() {
  TRemoteConnection& c = Connection();
  c.User = RemoteUser;
  c.Login();
  // The login may end with a different user name (for example one given through the login
  // callback), so it is copied back.
  RemoteUser = c.User;
}

void TDataSession::Logout() {
  if (connection_) connection_->Logout();
}

void TDataSession::SendSessionParams() {
  TRemoteConnection& c = Connection();
  // The fields follow a fixed order that the server reads back. For a server below 30400 the lock
  // protocol byte is left out, giving flush, strict detection, retries, wait and steps.
  TRemoteWriter& request = c.BeginRequest(REQUEST_SESSIONPARAMS);
  request.AddBool(storage_.ForceBufferFlush);
  request.AddBool(storage_.StrictChangeDetection);
  request.AddUInt8(lockRetryCount_);
  request.AddUInt16(lockWaitTime_);
  if (c.ServerVersion() >= 30400) request.AddUInt8(lockProtocol_);
  request.AddUInt16(progressSteps_);
  // Passed true, unlike the directory open below, which must not be sent twice.
  c.CallServer(true);
  c.CheckReplyStatus();
}

void TDataSession::RequireLocal() const {
  if (remote_) {
    // A refusal says what is refused, as a refused cursor call does: remote
    // sessions themselves are there.
    ReportEngineError(
        OSTREL_REMOTEINVREQUEST,
        {.Server = RemoteHost.empty() ? RemoteAddress : RemoteHost,
         .User = RemoteUser,
         .Text = "this call works on the table's own files and is not offered through the server"});
  }
}

void TDataSession::CallDirectoryHook(std::string& path) const {
  // With no hook set, `path` keeps the value the caller gave it.
  if (DirectoryHook) DirectoryHook(path);
}

void TDataSession::CallDatabaseHook(std::string_view database, std::string& path) const {
  if (DatabaseHook) DatabaseHook(database, path);
}

void TDataSession::CallDatabaseFlagHook(std::string_view database, bool& flag) const {
  if (DatabaseFlagHook) DatabaseFlagHook(database, flag);
}

void TDataSession::CallStatementHook(const void* statement, int kind) const {
  if (StatementHook) StatementHook(statement, kind);
}

void TDataSession::CallPasswordRequest(uint16_t code, std::string_view password) {
  TRemoteConnection& c = Connection();
  TRemoteWriter& request = c.BeginRequest(code);
  // Deleting all passwords sends no text; the others send at most 255 characters.
  if (code != REQUEST_DELALLPASSWORDS) request.AddText(password.substr(0, std::min(password.size(), kMaxPasswordLength)));
  c.CallServer(true);
  // The request is wiped before the status check, so the password bytes are cleared even when the
  // reply reports an error.
  c.WipeRequest();
  c.CheckReplyStatus();
}

void TDataSession::AddPassword(std::string_view password) {
  // Nothing is kept locally, so PasswordCount does not change in remote mode.
  if (remote_) return CallPasswordRequest(REQUEST_ADDPASSWORD, password);
  password = password.substr(0, std::min(password.size(), kMaxPasswordLength));
  // Cut before the duplicate check, so two passwords that share their first 255 characters count
  // as one entry.
  if (password.empty() || HasPassword(password)) return;
  passwords_.emplace_back(password);
}

void TDataSession::DelPassword(std::string_view password) {
  if (remote_) return CallPasswordRequest(REQUEST_DELPASSWORD, password);
  // AddPassword refuses duplicates, so at most one local entry can match.
  auto it = std::find(passwords_.begin(), passwords_.end(), password);
  if (it == passwords_.end()) return;
  Wipe(*it);
  passwords_.erase(it);
}

void TDataSession::DelAllPasswords() {
  if (remote_) return CallPasswordRequest(REQUEST_DELALLPASSWORDS, {});
  for (std::string& password : passwords_) Wipe(password);
  passwords_.clear();
}

bool TDataSession::HasPassword(std::string_view password) const {
  return std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end();
}

TDataDirectory* TDataSession::OpenRemoteDataDir(std::string_view name, bool localOnly) {
  // The connection is ensured even when an already-open directory is returned below.
  if (!localOnly) Connection().EnsureConnected();
  // Trimmed on both sides and compared without case: " Sales " matches an open "sales".
  const std::string wanted(TrimText(name));
  for (const auto& directory : directories_) {
    if (SameTextNoCase(TrimText(directory->Name()), wanted)) {
      directory->AddRef();
      return directory.get();
    }
  }
  // A local-only remote directory keeps handle 0.
  int32_t handle = 0;
  if (!localOnly) {
    TRemoteConnection& c = Connection();
    // The server gets the name as given, untrimmed.
    c.BeginRequest(REQUEST_OPENDATADIR).AddText(name);
    // Not repeatable: a second open would leave a handle nobody closes.
    c.CallServer(false);
    c.CheckReplyStatus();
    handle = c.Reply().ReadInt32();
  }
  auto directory = std::make_unique<TDataDirectory>(*this, std::string(name), std::string());
  directory->SetServerHandle(handle);
  directory->AddRef();
  directories_.push_back(std::move(directory));
  return directories_.back().get();
}

TDataDirectory* TDataSession::OpenDataDir(std::string_view name, std::string_view path, bool localOnly) {
  if (remote_) return OpenRemoteDataDir(name, localOnly);
  std::string folder = NormalizeFolder(path);
  // An empty path means the creation folder, except for "Memory" in any case and with spaces
  // trimmed, which keeps an empty folder.
  if (folder.empty() && !SameTextNoCase(TrimText(name), "Memory")) folder = creationDir_;
  folder = CutFolder(folder);
  for (const auto& directory : directories_) {
    // Matched by folder alone: a second open of the same folder under another name gets the first
    // directory.
    if (SameTextNoCase(directory->Path(), folder)) {
      directory->AddRef();
      return directory.get();
    }
  }
  // Nothing is taken from the pool ahead: a region is mapped when a block is
  // first asked of it. Regions taken at every open (up to 16 MiB) spared a
  // process's first join about 0.5 ms once, and cost every process that
  // never needed them 13 MB of resident memory.
  directories_.push_back(std::make_unique<TDataDirectory>(*this, std::string(name), folder));
  // A new directory starts with one reference, held by this caller.
  directories_.back()->AddRef();
  return directories_.back().get();
}

void TDataSession::CloseDataDir(TDataDirectory* directory, bool localOnly) {
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [directory](const auto& d) { return d.get() == directory; });
  // A pointer this session does not own, or a count already at 0, is ignored.
  if (it == directories_.end() || (*it)->RefCount() == 0) return;
  (*it)->Release();
  // Other holders keep the directory open; only the last release goes on to close it.
  if ((*it)->RefCount() > 0) return;
  if (remote_ && !localOnly) {
    try {
      TRemoteConnection& c = Connection();
      c.BeginRequest(REQUEST_CLOSEDATADIR).AddInt32((*it)->ServerHandle());
      c.CallServer(true);
      c.CheckReplyStatus();
    } catch (const std::exception&) {
      // The server frees what a vanished client left; closing goes on.
    }
  }
  // Taken out of the list first, so a failure while it closes its tables
  // cannot leave a freed directory behind in the list.
  std::unique_ptr<TDataDirectory> closing = std::move(*it);
  directories_.erase(it);
  closing.reset();
}

namespace {

std::mutex& FactoryMutex() {
  // Function-local statics are initialised on first use, so the default factory can be set from
  // any translation unit's start-up code.
  static std::mutex mutex;
  return mutex;
}

TDataSession::TTableFilesFactory& DefaultFactory() {
  static TDataSession::TTableFilesFactory factory;
  return factory;
}

}  // namespace

void SetDefaultTableFilesFactory(TDataSession::TTableFilesFactory factory) {
  std::lock_guard lock(FactoryMutex());
  DefaultFactory() = std::move(factory);
}

std::unique_ptr<ITableFiles> TDataSession::MakeTableFiles(TDataTable& table) const {
  // The session's own factory wins and needs no lock.
  if (filesFactory_) return filesFactory_(table);
  TTableFilesFactory factory;
  {
    std::lock_guard lock(FactoryMutex());
    // Copied under the lock and called outside it, so building files never holds the mutex and a
    // concurrent SetDefaultTableFilesFactory cannot replace the function mid-call.
    factory = DefaultFactory();
  }
  if (!factory) ReportEngineError(OSTREL_NOTINITIALIZED);
  return factory(table);
}

void TDataSession::LockSleep(uint32_t ms) const {
  // An installed sleep replaces the OS wait, for example so that lock retries need not block the
  // thread.
  if (lockSleep_) {
    lockSleep_(ms);
  } else {
    platform::os::SleepMilliseconds(ms);
  }
}

}  // namespace ostrel
