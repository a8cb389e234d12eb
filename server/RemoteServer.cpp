#include "server/RemoteServer.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <system_error>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/engine/tables/TablePathGuard.h"
#include "db/sql/SqlEngine.h"
#include "db/storage/FileList.h"
#include "db/storage/MemoryNamespace.h"
#include "platform/os/ConfinedOpens.h"
#include "platform/os/Process.h"
#include "platform/os/TcpOptions.h"
#include "server/RequestDecoder.h"
#include "server/ServerCallbacks.h"
#include "server/ServerCursors.h"
#include "server/ServerMemory.h"
#include "server/ServerPaths.h"
#include "server/ServerStatements.h"

namespace ostrel::server {

using platform::os::MonotonicMilliseconds;
using platform::os::TTcpSocket;

struct TClientSession {
  int32_t Id = 0;
  std::string Peer;
  std::string Identity;
  int64_t ClientVersion = 0;
  bool Lan = true;
  bool LoggedIn = false;
  std::string User;
  // The connection serving the session, while one does (guarded by the
  // server's sessions mutex); a takeover shuts it down.
  TTcpSocket* Link = nullptr;
  uint64_t LostAt = 0;
  std::unique_ptr<TDataSession> Engine;
  std::map<int32_t, TDataDirectory*> Directories;
  int32_t NextHandle = 1;
  // Questions to the client in the middle of a request; the cursors use it.
  std::unique_ptr<TClientCallbacks> Callbacks;
  // Declared after Engine: freed first, before the directories close.
  std::unique_ptr<TServerCursors> Cursors;
  // Declared last: freed first, as they hand out cursors.
  std::unique_ptr<TServerStatements> Statements;
  // The session's own in-memory tables (its requests run inside it).
  TMemoryNamespace Memory = NewMemoryNamespace();
  // Where its table names may lead (its requests run with it in scope).
  TTablePathGuard PathGuard;
  // Where the files its requests open may lie (in scope with PathGuard).
  std::vector<std::string> ConfinedFolders;

  ~TClientSession() {
    // Closing may still delete in-memory tables by name; then whatever the
    // client left in memory goes with the session.
    TMemoryNamespaceScope memory(Memory);
    struct TFreeMemory {
      TMemoryNamespace space;
      ~TFreeMemory() { TFileList::Global().DeleteMemoryNamespace(space); }
    } freeMemory{Memory};
    Statements.reset();
    Cursors.reset();
    if (!Engine) return;
    // Closing the directories rolls back what the client left open.
    for (auto& [handle, directory] : Directories) Engine->CloseDataDir(directory);
    Directories.clear();
    Engine.reset();
  }
};

namespace {

constexpr int kMaxBadLogins = 3;
// Why a connection that has not spoken is refused (told to the client too).
const char* const kPlacesTaken = "every place for a login is taken";
constexpr uint32_t kPollMs = 200;

int32_t RandomSessionId() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int32_t> pick(1, INT32_MAX);
  return pick(device);
}

bool IsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::string f = file.string();
  const std::string d = folder.string();
  return f.size() > d.size() && f.compare(0, d.size(), d) == 0 && f[d.size()] == '/';
}

}  // namespace

// Serves one connection: reads requests, runs them on the client's session
// and answers.
class TConnectionHandler {
 public:
  using TConnection = TRemoteServer::TConnection;
  TConnectionHandler(TRemoteServer& server, TConnection& connection)
      : server_(server), socket_(connection.Socket), peer_(connection.Address), connection_(connection) {}
  ~TConnectionHandler() {
    reply_.Wipe();
    Detach();
  }
  void Run();

 private:
  // false: hang up.
  bool Handle(std::vector<uint8_t>& frame);
  void Dispatch(const TServerRequest& r, TRemoteWriter& reply, bool& hangUp, bool& answer);
  void Detach();
  // Tells a connection that has not logged in why it ends.
  void SayNoLogin(const std::string& why);
  // The turn of a login as `user` (empty: a reconnect) from this peer; a
  // refusal (too many waiting, or the server stopping) counts as a refused
  // login of the connection.
  void WaitForTurn(const std::string& user, bool& hangUp);
  // Makes the connection a logged-in one with a client place of its own:
  // 0, or why it may not be (OSTREL_REMOTEMAXCONNECT: every place is taken;
  // OSTREL_REMOTENOLOGIN: its own place went to a newer connection).
  uint16_t BecomeLoggedIn();
  TDataDirectory& DirectoryOf(int32_t handle);
  // OSTREL_OSEACCES when the table's data file, found without regard to
  // case, is a link that leads out of the directory's folder.
  void CheckTableInside(TDataDirectory& directory, const std::string& tableName);
  // OSTREL_OSEACCES when the folder a table's new name would put its files
  // in is not the directory's folder or one inside it.
  void CheckNewNameInside(TDataDirectory& directory, const std::string& newName);

  TRemoteServer& server_;
  TTcpSocket& socket_;
  std::string peer_;
  std::shared_ptr<TClientSession> session_;
  // The reply buffers live as long as the connection: a reply of some tens
  // of kilobytes, built in a fresh buffer and freed after every request,
  // made the allocator hand its pages back to the system and fault them in
  // again each time (about a millisecond a request on a busy machine).
  TRemoteWriter reply_;
  // The same for the requests read: an inflated request goes into the
  // bytes the last one left.
  TRemoteReader request_{OSTREL_REMOTEINVREQUEST};
  // Where the connection stands (the accepting thread reads it).
  TConnection& connection_;
  int badLogins_ = 0;
  bool loggedOut_ = false;
};

void TConnectionHandler::Run() {
  std::vector<uint8_t> frame;
  const uint64_t loginDeadline = MonotonicMilliseconds() + server_.config_.LoginTimeoutMs;
  while (!server_.stopping_) {
    // Before a login: a small frame, within what is left of the login time.
    const int stage = connection_.Stage;
    if (stage == TConnection::kDropped) {
      SayNoLogin("its place went to a newer connection");
      return;
    }
    const bool loggedIn = stage == TConnection::kLoggedIn;
    const uint64_t now = MonotonicMilliseconds();
    if (!loggedIn && now >= loginDeadline) {
      SayNoLogin("it did not log in in time");
      return;
    }
    const uint32_t frameTimeout =
        loggedIn ? server_.config_.FrameTimeoutMs
                 : static_cast<uint32_t>(std::min<uint64_t>(server_.config_.FrameTimeoutMs, loginDeadline - now));
    const TFrameIo io = ReceiveRemoteFrame(socket_, frame, std::min(kPollMs, frameTimeout),
                                           loggedIn ? kRemoteFrameCap : TRemoteServer::kLoginFrameCap, frameTimeout);
    if (io == TFrameIo::Timeout) continue;
    if (connection_.Stage == TConnection::kDropped) continue;
    if (io == TFrameIo::Bad) {
      server_.LogLine("refused an oversized frame from " + peer_);
      return;
    }
    if (io != TFrameIo::Ok) return;
    connection_.Spoke = true;
    if (!Handle(frame)) return;
  }
}

bool TConnectionHandler::Handle(std::vector<uint8_t>& frame) {
  TRemoteHeader header;
  if (!DecodeRemoteHeader(frame.data(), header)) return false;
  const uint16_t code = header.Code;
  const bool connecting = code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT;
  const bool compressed = session_ && !session_->Lan && !connecting;
  TRemoteReader& reader = request_;
  TServerRequest request;
  try {
    reader.LoadFrom(frame, compressed);
    request = DecodeServerRequest(code, reader, session_ ? session_->ClientVersion : kRemoteClientVersion);
  } catch (const EOstrelEngineError&) {
    reader.Wipe();
    server_.LogLine("refused a malformed request from " + peer_);
    return false;
  }
  reader.Wipe();
  TRemoteWriter& reply = reply_;
  reply.Begin(0);
  bool hangUp = false;
  bool answer = true;
  // Questions to the client go over this connection while the request runs.
  struct TAttach {
    std::shared_ptr<TClientSession> session;
    ~TAttach() {
      if (session && session->Callbacks) session->Callbacks->Attach(nullptr, true, 0, nullptr);
    }
  } attach{session_};
  if (session_ && session_->Callbacks) {
    session_->Callbacks->Attach(&socket_, session_->Lan, server_.config_.FrameTimeoutMs, &server_.stopping_);
  }
  try {
    TMemoryNamespaceScope memory(session_ ? session_->Memory : CurrentMemoryNamespace());
    TTablePathGuardScope paths(session_ ? &session_->PathGuard : nullptr);
    // A request without a session opens no file at all.
    static const std::vector<std::string> kNowhere;
    platform::os::TConfinedOpens files(session_ ? &session_->ConfinedFolders : &kNowhere);
    Dispatch(request, reply, hangUp, answer);
  } catch (const EOstrelEngineError& e) {
    reply.Begin(static_cast<uint16_t>(e.ErrorCode));
    const TEngineErrorInfo& info = e.Info();
    for (size_t i = 1; i <= 6; ++i) reply.AddText(server_.HidePaths(info.Context[i]));
  } catch (const std::exception& e) {
    reply.Begin(OSTREL_REMOTEUNKNOWN);
    for (int i = 0; i < 5; ++i) reply.AddText("");
    reply.AddText(server_.HidePaths(e.what()));
  }
  if (answer) {
    const bool compress = session_ && !session_->Lan && !connecting;
    if (SendRemoteFrame(socket_, reply.Finish(compress), server_.config_.FrameTimeoutMs) != TFrameIo::Ok) return false;
  }
  return !hangUp;
}

TDataDirectory& TConnectionHandler::DirectoryOf(int32_t handle) {
  const auto it = session_->Directories.find(handle);
  if (it == session_->Directories.end()) {
    ReportEngineError(OSTREL_REMOTEINVREQUEST, {.User = session_->User, .Text = "unknown directory handle"});
  }
  return *it->second;
}

void TConnectionHandler::CheckTableInside(TDataDirectory& directory, const std::string& tableName) {
  ConfineTablePath(directory, tableName, server_.servedFolders_, session_->User);
}

void TConnectionHandler::WaitForTurn(const std::string& user, bool& hangUp) {
  try {
    server_.WaitForLoginTurn(peer_, user);
  } catch (const EOstrelEngineError&) {
    if (++badLogins_ >= kMaxBadLogins) hangUp = true;
    throw;
  }
  if (server_.stopping_) {
    hangUp = true;
    ReportEngineError(OSTREL_REMOTENOLOGIN);
  }
}

void TConnectionHandler::SayNoLogin(const std::string& why) {
  server_.LogLine("dropped a connection from " + peer_ + " that had not logged in: " + why);
  TRemoteWriter refusal;
  refusal.Begin(OSTREL_REMOTENOLOGIN);
  for (int i = 0; i < 5; ++i) refusal.AddText("");
  refusal.AddText(why);
  SendRemoteFrame(socket_, refusal.Finish(false), 200);
}

uint16_t TConnectionHandler::BecomeLoggedIn() {
  int stage = connection_.Stage;
  if (stage == TConnection::kLoggedIn) return 0;
  if (stage == TConnection::kDropped) return OSTREL_REMOTENOLOGIN;
  if (!server_.TakeClientPlace()) {
    server_.LogLine("refused a login from " + peer_ + ": every client place is taken");
    return OSTREL_REMOTEMAXCONNECT;
  }
  // From waiting (or verifying, which nothing else changes) to logged in;
  // a waiting one may have been dropped for a newer connection meanwhile.
  if (!connection_.Stage.compare_exchange_strong(stage, TConnection::kLoggedIn)) {
    --server_.clientPlaces_;
    return OSTREL_REMOTENOLOGIN;
  }
  return 0;
}

void TConnectionHandler::CheckNewNameInside(TDataDirectory& directory, const std::string& newName) {
  std::error_code ec;
  const auto folder = std::filesystem::canonical(directory.Path(), ec);
  const auto target = std::filesystem::path(directory.Path()) / NativeTableName(TrimText(newName));
  const auto parent = std::filesystem::canonical(target.parent_path(), ec);
  if (ec || folder.empty() || (parent != folder && !IsInside(parent, folder))) {
    ReportEngineError(OSTREL_OSEACCES, {.User = session_->User,
                                        .Database = directory.Name(),
                                        .Table = newName,
                                        .Text = "the new name leads out of its database"});
  }
}

void TConnectionHandler::Dispatch(const TServerRequest& r, TRemoteWriter& reply, bool& hangUp, bool& answer) {
  if ((r.Code == REQUEST_CONNECTPARAMS || r.Code == REQUEST_RECONNECT) && r.Version < kRemoteOldestVersion) {
    // No client ever spoke a version before the oldest one served.
    hangUp = true;
    ReportEngineError(OSTREL_REMOTEVERSION,
                      {.Text = "protocol version " + std::to_string(r.Version) + " is not served"});
  }
  if (r.Code == REQUEST_CONNECTPARAMS) {
    if (session_) ReportEngineError(OSTREL_REMOTEINVREQUEST, {.Text = "already connected"});
    auto session = std::make_shared<TClientSession>();
    session->Peer = peer_;
    session->Identity = r.Identity;
    session->ClientVersion = std::min(r.Version, server_.config_.ProtocolVersion);
    session->Lan = r.Lan;
    session->Link = &socket_;
    session->Engine = std::make_unique<TDataSession>();
    session->Cursors = std::make_unique<TServerCursors>();
    session->Statements = std::make_unique<TServerStatements>(*session->Cursors);
    session->Callbacks = std::make_unique<TClientCallbacks>(*session->Engine);
    session->Cursors->SetCallbacks(session->Callbacks.get());
    // Every table name the session's work reaches the disk with, whether a
    // cursor or SQL named it, stays inside the served folders.
    session->PathGuard = [folders = &server_.servedFolders_, owner = session.get()](
                             const TDataDirectory& directory, std::string_view tableName) {
      ConfineTablePath(directory, tableName, *folders, owner->User);
    };
    session->ConfinedFolders = ConfinedFolders(server_.servedFolders_, session->Engine->GetTempDirectory());
    {
      std::lock_guard lock(server_.sessionsMutex_);
      do {
        session->Id = RandomSessionId();
      } while (server_.sessions_.count(session->Id) != 0);
      server_.sessions_[session->Id] = session;
    }
    session_ = session;
    reply.AddInt32(session->Id);
    reply.AddInt64(server_.config_.ProtocolVersion);
    return;
  }
  if (r.Code == REQUEST_RECONNECT) {
    if (session_) ReportEngineError(OSTREL_REMOTEINVREQUEST, {.Text = "already connected"});
    // A reconnect names a session by a number that could be guessed: an
    // address whose reconnects or logins failed waits its turn, as logins do.
    WaitForTurn({}, hangUp);
    std::unique_lock lock(server_.sessionsMutex_);
    const auto it = server_.sessions_.find(r.SessionId);
    const uint64_t now = MonotonicMilliseconds();
    if (it == server_.sessions_.end() || it->second->Peer != peer_ || it->second->Identity != r.Identity ||
        !it->second->LoggedIn || (it->second->Link == nullptr && now - it->second->LostAt > server_.config_.GraceMs)) {
      // A session freed after its grace is no longer known by its id.
      const bool gone = it == server_.sessions_.end();
      const bool expired =
          !gone && it->second->Link == nullptr && now - it->second->LostAt > server_.config_.GraceMs;
      const char* why = gone ? ": no such session (it may have expired)"
                        : expired ? ": the session expired"
                                  : ": the session is another client's";
      lock.unlock();
      server_.LogLine(std::string("refused a reconnect from ") + peer_ + why);
      server_.LoginFailed(peer_, {});
      hangUp = true;
      // A session that is gone must be logged into again; one that belongs to
      // another client is refused as any wrong login is.
      ReportEngineError(gone || expired ? OSTREL_REMOTESESSIONEXPIRED : OSTREL_REMOTEINVLOGIN);
    }
    std::shared_ptr<TClientSession> session = it->second;
    if (const uint16_t refused = BecomeLoggedIn(); refused != 0) {
      hangUp = true;
      lock.unlock();
      ReportEngineError(refused);
    }
    if (session->Link != nullptr) {
      // The client lost a link the server still holds open: drop it.
      session->Link->Shutdown();
      server_.sessionsChanged_.wait_for(lock, std::chrono::seconds(5), [&] { return session->Link == nullptr; });
      if (session->Link != nullptr) {
        hangUp = true;
        ReportEngineError(OSTREL_REMOTEINVLOGIN);
      }
    }
    session->Link = &socket_;
    session->Lan = r.Lan;
    session_ = session;
    return;
  }
  if (!session_) {
    hangUp = true;
    ReportEngineError(OSTREL_REMOTENOTAUTH, {.Text = "connect first"});
  }
  if (r.Code == REQUEST_LOGIN) {
    WaitForTurn(r.User, hangUp);
    if (!r.ParamFault.empty()) {
      server_.LoginFailed(peer_, {});
      server_.LogLine("refused a login from " + peer_ + ": " + r.ParamFault);
      if (++badLogins_ >= kMaxBadLogins) hangUp = true;
      ReportEngineError(OSTREL_REMOTEINVLOGIN, {.Text = r.ParamFault});
    }
    // While its password is checked the connection keeps its place.
    int waiting = TConnection::kWaiting;
    const bool guarded = connection_.Stage.compare_exchange_strong(waiting, TConnection::kVerifying);
    if (!guarded && waiting == TConnection::kDropped) {
      hangUp = true;
      ReportEngineError(OSTREL_REMOTENOLOGIN);
    }
    const bool verified = server_.users_.Verify(r.User, r.Secret);
    if (verified) {
      if (const uint16_t refused = BecomeLoggedIn(); refused != 0) {
        if (guarded) connection_.Stage = TConnection::kWaiting;
        hangUp = true;
        ReportEngineError(refused);
      }
      server_.LoginSucceeded(peer_, r.User);
      std::lock_guard lock(server_.sessionsMutex_);
      session_->LoggedIn = true;
      session_->User = r.User;
      server_.LogLine("user " + r.User + " logged in from " + peer_);
      return;
    }
    if (guarded) connection_.Stage = TConnection::kWaiting;
    server_.LoginFailed(peer_, r.User);
    server_.LogLine("refused a login from " + peer_);
    if (++badLogins_ >= kMaxBadLogins) hangUp = true;
    ReportEngineError(OSTREL_REMOTEINVLOGIN, {.User = r.User});
  }
  if (r.Code == REQUEST_LOGOUT) {
    answer = false;
    hangUp = true;
    loggedOut_ = true;
    return;
  }
  if (!session_->LoggedIn) ReportEngineError(OSTREL_REMOTENOTAUTH, {.Text = "log in first"});
  if (!r.NameFault.empty()) {
    // Whatever the request, no such database, table or index can exist.
    const bool index = r.Code == REQUEST_SETINDEXNAME || r.Code == REQUEST_DELETEINDEX;
    const TEngineErrorCode code = r.Code == REQUEST_OPENDATADIR ? OSTREL_REMOTENODB
                                  : index                       ? OSTREL_INVALIDINDEXNAME
                                                                : OSTREL_OSENOENT;
    ReportEngineError(code, {.User = session_->User,
                             .Database = r.Code == REQUEST_OPENDATADIR ? r.Name : std::string(),
                             .Table = r.Code == REQUEST_OPENDATADIR || index ? std::string() : r.Name,
                             .Index = index ? r.Name : std::string(),
                             .Text = r.NameFault});
  }
  TDataSession& engine = *session_->Engine;
  switch (r.Code) {
    case REQUEST_SESSIONPARAMS:
      engine.SetForceBufferFlush(r.ForceFlush);
      engine.SetStrictChangeDetection(r.Strict);
      engine.SetLockRetryCount(r.RetryCount);
      engine.SetLockWaitTime(r.WaitTime);
      engine.SetLockProtocol(static_cast<TLockProtocol>(r.Protocol));
      engine.SetProgressSteps(r.ProgressSteps);
      return;
    case REQUEST_ADDPASSWORD:
      engine.AddPassword(r.Secret);
      return;
    case REQUEST_DELPASSWORD:
      engine.DelPassword(r.Secret);
      return;
    case REQUEST_DELALLPASSWORDS:
      engine.DelAllPasswords();
      return;
    case REQUEST_OPENDATADIR: {
      // "Memory" is the session's own in-memory database, which has no folder.
      const bool memory = IsMemoryDatabaseName(r.Name);
      const std::string folder = memory ? std::string() : server_.FolderOf(r.Name);
      if (!memory && folder.empty())
        ReportEngineError(OSTREL_REMOTENODB, {.User = session_->User, .Database = r.Name});
      TDataDirectory* directory = engine.OpenDataDir(memory ? "Memory" : r.Name, folder);
      const int32_t handle = session_->NextHandle++;
      session_->Directories[handle] = directory;
      reply.AddInt32(handle);
      return;
    }
    case REQUEST_CLOSEDATADIR: {
      TDataDirectory& directory = DirectoryOf(r.Handle);
      session_->Statements->FreeOn(r.Handle);
      session_->Cursors->FreeOn(directory);
      session_->Directories.erase(r.Handle);
      engine.CloseDataDir(&directory);
      return;
    }
    case REQUEST_STARTTXN:
      DirectoryOf(r.Handle).StartTransaction();
      return;
    case REQUEST_COMMITTXN:
      DirectoryOf(r.Handle).CommitTransaction({.End = r.End, .ForceFlush = r.ForceFlush});
      return;
    case REQUEST_ROLLBACKTXN:
      DirectoryOf(r.Handle).RollbackTransaction();
      return;
    case REQUEST_TABLEEXISTS: {
      TDataDirectory& directory = DirectoryOf(r.Handle);
      // The in-memory database holds no table on disk.
      bool exists = (r.InMemory || !IsMemoryDirectory(directory)) && directory.TableExists(r.Name, r.InMemory);
      if (exists && !r.InMemory) CheckTableInside(directory, r.Name);
      reply.AddBool(exists);
      return;
    }
    case REQUEST_CREATECURSOR:
      reply.AddInt32(session_->Cursors->Create(DirectoryOf(r.Handle)));
      return;
    case REQUEST_OPENCURSOR: {
      // The table must exist inside the folder before anything opens it
      // (a symbolic link could lead out).
      if (!r.InMemory) CheckTableInside(session_->Cursors->DirectoryOf(r.Handle), r.Name);
      session_->Cursors->Open(r.Handle, r.Name,
                              {.Exclusive = r.Exclusive, .ReadOnly = r.ReadOnly, .InMemory = r.InMemory},
                              session_->ClientVersion, reply);
      return;
    }
    case REQUEST_CLOSECURSOR:
      session_->Cursors->Close(r.Handle);
      return;
    case REQUEST_FREECURSOR:
      session_->Cursors->Free(r.Handle);
      return;
    case REQUEST_SETTOBEGIN:
      session_->Cursors->SetToBegin(r.Handle, reply);
      return;
    case REQUEST_CLONECURSOR:
      session_->Cursors->Clone(r.Handle, r.Key, r.Bof, r.Eof, session_->ClientVersion, reply);
      return;
    case REQUEST_SETTOEND:
      session_->Cursors->SetToEnd(r.Handle, reply);
      return;
    case REQUEST_CLONECURRECORD:
      session_->Cursors->CloneCurRecord(r.Handle, r.Key, r.Bof, r.Eof, reply);
      return;
    case REQUEST_GETDATAHEADER:
      if (!r.InMemory) CheckTableInside(session_->Cursors->DirectoryOf(r.Handle), r.Name);
      session_->Cursors->GetDataHeader(r.Handle, r.Name, r.InMemory, r.Flag, reply);
      return;
    case REQUEST_SETTORECNO:
      session_->Cursors->SetToRecNo(r.Handle, r.Count, reply);
      return;
    case REQUEST_GETCURRECORD:
      session_->Cursors->GetCurRecord(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Flag, reply);
      return;
    case REQUEST_FIND:
      session_->Cursors->Find(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Count, r.Flag, r.Byte, r.Flag2, reply);
      return;
    case REQUEST_SETRANGE:
      session_->Cursors->SetRange(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Count, r.Upper, r.Count2, reply);
      return;
    case REQUEST_RESETRANGE:
      session_->Cursors->ResetRange(r.Handle, r.Key, r.Bof, r.Eof, reply);
      return;
    case REQUEST_REFRESH:
      session_->Cursors->Refresh(r.Handle, r.Key, r.Bof, r.Eof, reply);
      return;
    case REQUEST_SETINDEXNAME:
      session_->Cursors->SetIndexName(r.Handle, r.Key, r.Bof, r.Eof, r.Name, reply);
      return;
    case REQUEST_APPENDRECORD:
      session_->Cursors->AppendRecord(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Flag, reply, r.Blobs);
      return;
    case REQUEST_MODIFYRECORD:
      session_->Cursors->ModifyRecord(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Flag, r.Flag2, reply, r.Blobs);
      return;
    case REQUEST_DELETERECORD:
      session_->Cursors->DeleteRecord(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Flag, reply);
      return;
    case REQUEST_CANCELRECORD:
      session_->Cursors->CancelRecord(r.Handle);
      return;
    case REQUEST_WRITEUNLOCKRECORD:
      session_->Cursors->UnlockRecord(r.Handle, r.Key, r.Bof, r.Eof, r.Count);
      return;
    case REQUEST_FLUSHBUFFERS:
      session_->Cursors->FlushBuffers(r.Handle, r.Byte);
      return;
    case REQUEST_FLUSHOSBUFFERS:
      session_->Cursors->FlushOSBuffers(r.Handle);
      return;
    case REQUEST_SETTOCURSOR:
      session_->Cursors->SetToCursor(r.Handle, r.Key, r.Bof, r.Eof, r.Count, r.Data, r.Flag, r.Flag2, reply);
      return;
    case REQUEST_SETTOBOOKMARK:
      session_->Cursors->SetToBookmark(r.Handle, r.Data, r.Flag, reply);
      return;
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
      session_->Cursors->ReadRecords(r.Handle, r.Code == REQUEST_GETNEXTRECORD, r.Key, r.Bof, r.Eof, r.Count,
                                     reply);
      return;
    case REQUEST_CREATETABLE:
    case REQUEST_RESTRUCTURETABLE: {
      if (!r.InMemory) CheckTableInside(session_->Cursors->DirectoryOf(r.Handle), r.Name);
      TTableDefinition definition = *r.Table;
      definition.Password = r.Secret;
      struct TWipe {
        std::string& secret;
        ~TWipe() { std::fill(secret.begin(), secret.end(), '\0'); }
      } wipe{definition.Password};
      if (r.Code == REQUEST_CREATETABLE) {
        session_->Cursors->CreateTable(r.Handle, r.Name, r.InMemory, r.Flag, definition);
      } else {
        session_->Cursors->RestructureTable(r.Handle, r.Name, r.InMemory, definition, r.Count, r.Flag2, r.Byte,
                                            static_cast<uint8_t>(r.Count2), reply);
      }
      return;
    }
    case REQUEST_DELETETABLE:
    case REQUEST_RENAMETABLE: {
      TDataDirectory& directory = session_->Cursors->DirectoryOf(r.Handle);
      if (!r.InMemory) CheckTableInside(directory, r.Name);
      if (r.Code == REQUEST_DELETETABLE) {
        session_->Cursors->DeleteTable(r.Handle, r.Name, r.InMemory);
        return;
      }
      if (!r.InMemory) CheckNewNameInside(directory, r.NewName);
      session_->Cursors->RenameTable(r.Handle, r.Name, r.InMemory, r.NewName);
      return;
    }
    case REQUEST_EMPTYTABLE:
      session_->Cursors->EmptyTable(r.Handle, reply);
      return;
    case REQUEST_ADDSECONDARYINDEX:
      session_->Cursors->AddSecondaryIndex(r.Handle, r.Key, r.Bof, r.Eof, r.Data, r.Byte, reply);
      return;
    case REQUEST_DELETEINDEX:
      session_->Cursors->DeleteIndex(r.Handle, r.Key, r.Bof, r.Eof, r.Name, r.Flag, reply);
      return;
    case REQUEST_SUPPRESSAUTOINC:
      session_->Cursors->SuppressAutoInc(r.Handle, r.Flag);
      return;
    case REQUEST_TEXTINDEXPARAMS:
      session_->Cursors->TextIndexParams(r.Handle, reply);
      return;
    case REQUEST_OPENBLOB:
      if (session_->ClientVersion < kRemoteBlobCopiesVersion) {
        session_->Cursors->OpenServerBlob(r.Handle, r.Key, r.Bof, r.Eof, static_cast<uint16_t>(r.Count), r.Data,
                                          r.Byte, r.Flag, r.Flag2, reply);
        return;
      }
      session_->Cursors->OpenBlob(r.Handle, static_cast<uint16_t>(r.Count), r.Data, r.Byte, r.Flag, r.Flag2, reply);
      return;
    case REQUEST_FREEBLOB:
      session_->Cursors->FreeBlob(r.Handle, static_cast<uint16_t>(r.Count), r.Data, r.Flag, r.Flag2,
                                  session_->ClientVersion < kRemoteBlobCopiesVersion, reply);
      return;
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE:
      // Newer clients keep their values themselves and never send these.
      if (!r.Known) {
        ReportEngineError(
            OSTREL_REMOTEINVREQUEST,
            {.User = session_->User, .Text = "request " + std::to_string(r.Code) + " is not served"});
      }
      session_->Cursors->ServerBlobCall(r.Code, r.Handle, static_cast<uint16_t>(r.Count), r.Data, r.Flag,
                                        static_cast<uint32_t>(r.Count2), r.Length, r.Upper, reply);
      return;
    case REQUEST_FREEALLBLOBS:
      session_->Cursors->FreeAllBlobs(r.Handle, r.Flag);
      return;
    case REQUEST_ADDEXPRFILTER:
      // The request's first flag (the client's tree ownership) is not taken.
      session_->Cursors->AddExprFilter(
          r.Handle, r.Data,
          {.AfterOthers = r.Flag2, .WeighRanges = (r.Byte & 1) != 0, .EstimateCounts = (r.Byte & 2) != 0},
          reply, session_->ClientVersion < kRemoteFlatArgsVersion);
      return;
    case REQUEST_ADDCALLBACKFILTER:
      session_->Cursors->AddCallbackFilter(
          r.Handle,
          {.AfterOthers = r.Flag2, .WeighRanges = (r.Byte & 1) != 0, .EstimateCounts = (r.Byte & 2) != 0},
          reply);
      return;
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER:
      session_->Cursors->ChangeFilter(r.Code, r.Handle, r.Key, r.Bof, r.Eof, r.Count, reply);
      return;
    case REQUEST_CALLBACKRESPONSE:
      answer = false;
      return;
    case REQUEST_CREATESTMT:
      // SQL names its in-memory tables itself ("MEMORY T") from a database folder.
      RefuseDiskWorkInMemory(DirectoryOf(r.Handle), session_->User, {}, "SQL");
      reply.AddInt32(session_->Statements->Create(DirectoryOf(r.Handle), r.Handle));
      return;
    case REQUEST_PREPARESTMT: {
      session_->Statements->Prepare(r.Handle, std::string(r.Data.begin(), r.Data.end()), r.Flag, r.Count,
                                    *session_->Callbacks, reply);
      return;
    }
    case REQUEST_SETSTMTPARAMS:
    case REQUEST_EXECUTESTMT: {
      if (!r.ParamFault.empty()) {
        ReportEngineError(OSTREL_OUTOFRANGE, {.User = session_->User, .Text = r.ParamFault});
      }
      if (r.Code == REQUEST_SETSTMTPARAMS) {
        session_->Statements->SetParams(r.Handle, *r.Params);
        return;
      }
      session_->Statements->Execute(r.Handle, r.Params.get(), r.Flag, session_->ClientVersion, *session_->Callbacks,
                                    reply);
      return;
    }
    case REQUEST_FREESTMT:
      session_->Statements->Free(r.Handle);
      return;
    default:
      ReportEngineError(
          OSTREL_REMOTEINVREQUEST,
          {.User = session_->User, .Text = "request " + std::to_string(r.Code) + " is not served"});
  }
}

void TConnectionHandler::Detach() {
  if (!session_) return;
  bool waits = false;
  {
    std::lock_guard lock(server_.sessionsMutex_);
    if (session_->Link == &socket_) {
      session_->Link = nullptr;
      session_->LostAt = MonotonicMilliseconds();
      // A session that never logged in, or logged out, has nothing to resume.
      if (loggedOut_ || !session_->LoggedIn) {
        server_.sessions_.erase(session_->Id);
      } else {
        waits = true;
      }
    }
    server_.sessionsChanged_.notify_all();
  }
  // Freed outside the lock: closing its tables may take a while.
  session_.reset();
  if (waits) server_.TrimGraceSessions();
}

TRemoteServer::TRemoteServer(TServerConfig config, TUsersFile users)
    : config_(std::move(config)), users_(std::move(users)) {}

TRemoteServer::~TRemoteServer() {
  Stop();
}

void TRemoteServer::LogLine(const std::string& line) const {
  if (config_.Log) config_.Log(line);
}

std::string TRemoteServer::FolderOf(const std::string& database) const {
  for (const auto& [name, folder] : config_.Databases) {
    if (SameTextNoCase(name, TrimText(database))) return folder;
  }
  return {};
}

std::string HideServedFolders(std::string text, const std::map<std::string, std::string>& databases) {
  // Longest folders first: "/srv/Data" must not rename a path in "/srv/Data2".
  std::vector<std::pair<std::string, std::string>> byLength(databases.begin(), databases.end());
  std::stable_sort(byLength.begin(), byLength.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [name, folder] : byLength) {
    // The folders end in '/'; the engine names a database by its folder,
    // with or without that slash, and a table file by its full path.
    const std::string bare = folder.substr(0, folder.size() - 1);
    if (bare.empty()) continue;
    if (text == folder || text == bare) return name;
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) text.erase(at, folder.size());
    for (size_t at = text.find(bare); at != std::string::npos; at = text.find(bare, at + name.size())) {
      text.replace(at, bare.size(), name);
    }
  }
  return text;
}

std::string TRemoteServer::HidePaths(std::string text) const { return HideServedFolders(std::move(text), config_.Databases); }

bool TRemoteServer::Start(std::string& error) {
  CreateDefaultSession();
  // Once per process: the registration is global and not locked.
  static std::once_flag sqlStarted;
  std::call_once(sqlStarted, [] { StartSqlEngine(); });
  servedFolders_.clear();
  for (auto& [name, folder] : config_.Databases) {
    if (IsMemoryDatabaseName(name)) {
      error = "the name " + name + " is the in-memory database's; give the folder another name";
      return false;
    }
    std::error_code ec;
    const auto real = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(real)) {
      error = "the folder of database " + name + " does not exist: " + folder;
      return false;
    }
    folder = real.string() + "/";
    servedFolders_.push_back(folder);
  }
  // A deep listen queue: a burst of connections waits there rather than
  // having its SYNs dropped and retried seconds later.
  if (!listener_.Listen(config_.ListenAddress, config_.Port, SOMAXCONN)) {
    error = "cannot listen on " + config_.ListenAddress + ":" + std::to_string(config_.Port);
    return false;
  }
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

namespace {

// How many files the process holds and may hold (0 when unknown).
size_t OpenFileCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

namespace {

bool HasUnreadBytes(TTcpSocket& socket) {
  uint8_t byte = 0;
  return ::recv(socket.Descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

}  // namespace

size_t TRemoteServer::WaitingCount() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    const int stage = c->Stage;
    return !c->Done && (stage == TConnection::kWaiting || stage == TConnection::kVerifying);
  }));
}

TRemoteServer::TConnection* TRemoteServer::WaitingToDrop(bool forSpoken) const {
  const uint64_t now = MonotonicMilliseconds();
  std::map<std::string, size_t> places;
  for (const auto& c : connections_) {
    if (!c->Done && c->Stage != TConnection::kLoggedIn && c->Stage != TConnection::kDropped) ++places[c->Address];
  }
  TConnection* pick = nullptr;
  // The address holding most places first, the oldest first.
  const auto before = [&](const TConnection& a, const TConnection& b) {
    if (places[a.Address] != places[b.Address]) return places[a.Address] > places[b.Address];
    return a.AcceptedAt < b.AcceptedAt;
  };
  for (const auto& c : connections_) {
    if (c->Done || c->Stage != TConnection::kWaiting) continue;
    // A frame waiting unread on its link counts as spoken: its thread may
    // not have had the processor yet.
    if (!c->Spoke && HasUnreadBytes(c->Socket)) c->Spoke = true;
    // One that speaks the login keeps its place until it is done or its
    // time is up: under load a login takes longer than any shield would.
    if (c->Spoke) continue;
    // For a newcomer that has spoken, a silent one is shielded only for the
    // moment a real client's first frame may take to follow its connect.
    const uint64_t shield = forSpoken ? kFirstFrameGraceMs : kSilentShieldMs;
    if (now - c->AcceptedAt < shield) continue;
    if (pick == nullptr || before(*c, *pick)) pick = c.get();
  }
  return pick;
}

bool TRemoteServer::TakeClientPlace() {
  size_t taken = clientPlaces_;
  do {
    if (taken >= config_.MaxClients) return false;
  } while (!clientPlaces_.compare_exchange_weak(taken, taken + 1));
  return true;
}

void TRemoteServer::Refuse(TTcpSocket& client, uint16_t code, const std::string& address, const std::string& why,
                           const std::string& text) {
  TRemoteWriter busy;
  busy.Begin(code);
  for (int i = 0; i < 5; ++i) busy.AddText("");
  busy.AddText(text);
  SendRemoteFrame(client, busy.Finish(false), 1000);
  LogLine("refused a connection from " + address + ": " + why);
}

bool TRemoteServer::TakeWaitingPlace(const TConnection& newcomer) {
  if (WaitingCount() < config_.MaxWaiting) return true;
  TConnection* drop = WaitingToDrop(newcomer.Spoke);
  int waiting = TConnection::kWaiting;
  if (drop == nullptr || !drop->Stage.compare_exchange_strong(waiting, TConnection::kDropped)) return false;
  // Its thread wakes, says why and ends.
  platform::os::ShutdownReading(drop->Socket);
  return true;
}

bool TRemoteServer::StartServing(std::unique_ptr<TConnection>& connection) {
  TTcpSocket& client = connection->Socket;
  const std::string& address = connection->Address;
  if (config_.KeepAliveIdleMs != 0 &&
      !client.SetKeepAlive(config_.KeepAliveIdleMs, config_.KeepAliveIntervalMs, config_.KeepAliveProbes)) {
    LogLine("cannot watch the link of " + address + " for a vanished client (error " +
            std::to_string(client.LastError()) + ")");
  }
  if (const int error = config_.UserTimeoutMs == 0 ? 0 : platform::os::SetUserTimeout(client, config_.UserTimeoutMs);
      error != 0) {
    LogLine("cannot bound the unacknowledged replies to " + address + " (error " + std::to_string(error) + ")");
  }
  TConnection* raw = connection.get();
  connection->AcceptedAt = MonotonicMilliseconds();
  try {
    raw->Thread = std::thread([this, raw] {
      Serve(*raw);
      raw->Done = true;
    });
  } catch (const std::system_error& e) {
    // Out of threads or memory: this connection closes, the server goes on.
    LogLine("cannot serve a connection from " + address + ": " + e.what());
    TrimGraceSessions();
    return false;
  }
  connections_.push_back(std::move(connection));
  return true;
}

void TRemoteServer::ServeHeld(std::deque<std::unique_ptr<TConnection>>& held) {
  const uint64_t now = MonotonicMilliseconds();
  for (auto it = held.begin(); it != held.end();) {
    TConnection& c = **it;
    if (!c.Spoke && HasUnreadBytes(c.Socket)) c.Spoke = true;
    if (TakeWaitingPlace(c)) {
      StartServing(*it);
      it = held.erase(it);
    } else if (!c.Spoke && now - c.AcceptedAt >= kSilentShieldMs) {
      // One that has spoken waits on for a place.
      Refuse(c.Socket, OSTREL_REMOTENOLOGIN, c.Address, kPlacesTaken, kPlacesTaken);
      it = held.erase(it);
    } else {
      ++it;
    }
  }
}

void TRemoteServer::AcceptLoop() {
  // How long the loop waits while every waiting place is held by a
  // connection that may not be dropped yet, and how often it looks at the
  // connections it holds back.
  constexpr uint32_t kFullPollMs = 20;
  constexpr uint32_t kHeldPollMs = 10;
  // New connections that found every waiting place taken before they spoke:
  // taken from the listen queue at once (so that silent links cannot fill
  // it and keep a real client's SYN out), they get a place when their first
  // frame comes, and are refused when they stay silent for kSilentShieldMs.
  std::deque<std::unique_ptr<TConnection>> held;
  while (!stopping_) {
    connections_.remove_if([](const auto& c) {
      if (!c->Done) return false;
      c->Thread.join();
      return true;
    });
    FreeExpiredSessions();
    ServeHeld(held);
    if (WaitingCount() >= config_.MaxWaiting && WaitingToDrop(true) == nullptr) {
      // Every waiting place is held by one that has spoken or is shielded
      // for it: new connections stay in the listen queue until a place
      // frees, as clients starting together on one machine need.
      platform::os::SleepMilliseconds(kFullPollMs);
      continue;
    }
    auto connection = std::make_unique<TConnection>();
    const platform::os::TIoStatus status = listener_.Accept(connection->Socket, held.empty() ? kPollMs : kHeldPollMs);
    if (status != platform::os::TIoStatus::Ok) {
      if (status == platform::os::TIoStatus::Closed) return;
      if (status == platform::os::TIoStatus::Error) {
        // Out of files, most likely: sessions waiting for their clients
        // give way, and the loop does not spin.
        TrimGraceSessions();
        platform::os::SleepMilliseconds(kFullPollMs);
      }
      continue;
    }
    TTcpSocket& client = connection->Socket;
    const std::string address = client.PeerAddress();
    connection->Address = address;
    connection->AcceptedAt = MonotonicMilliseconds();
    // Descriptors are handed out lowest first: a high one says the files
    // run short. Sessions waiting for their clients give way first; a
    // connection is served only with files to spare (its thread and its
    // tables need some, and running out mid-request fails everybody's).
    if (const size_t limit = OpenFileLimit();
        limit != 0 && static_cast<size_t>(client.Descriptor()) + kReservedFiles >= limit) {
      TrimGraceSessions();
      if (OpenFileCount() + kReservedFiles >= limit) {
        Refuse(client, OSTREL_REMOTEMAXCONNECT, address, "the server's files run short",
               "the server's files run short");
        continue;
      }
    }
    if (clientPlaces_ >= config_.MaxClients) {
      Refuse(client, OSTREL_REMOTEMAXCONNECT, address, "every client place is taken");
      continue;
    }
    // A client's first frame is usually there at its accept: it has spoken.
    if (HasUnreadBytes(client)) connection->Spoke = true;
    if (TakeWaitingPlace(*connection)) {
      if (!StartServing(connection)) platform::os::SleepMilliseconds(kFullPollMs);
      continue;
    }
    // Held back, as many as there are waiting places (one that has spoken
    // too, when places went to others between the look and the take): the
    // one silent longest goes first, and a silent newcomer finding only
    // ones that have spoken is refused.
    if (held.size() >= config_.MaxWaiting) {
      const auto silent = std::find_if(held.begin(), held.end(), [](const auto& c) { return !c->Spoke; });
      if (silent != held.end()) {
        Refuse((*silent)->Socket, OSTREL_REMOTENOLOGIN, (*silent)->Address, kPlacesTaken, kPlacesTaken);
        held.erase(silent);
      } else if (!connection->Spoke || held.size() >= 2 * config_.MaxWaiting) {
        Refuse(client, OSTREL_REMOTENOLOGIN, address, kPlacesTaken, kPlacesTaken);
        continue;
      }
    }
    held.push_back(std::move(connection));
  }
}

void TRemoteServer::Serve(TConnection& connection) {
  try {
    TConnectionHandler handler(*this, connection);
    handler.Run();
  } catch (const std::exception& e) {
    LogLine(std::string("a connection ended: ") + e.what());
  }
  if (connection.Stage == TConnection::kLoggedIn) --clientPlaces_;
  // The peer learns at once; the descriptor closes when the connection is
  // reaped.
  connection.Socket.Shutdown();
}

uint64_t TRemoteServer::LoginNow() const {
  return config_.LoginClock ? config_.LoginClock() : MonotonicMilliseconds();
}

void TRemoteServer::ForgetOldFailures(uint64_t now) {
  for (TFailureMap* map : {&addressFailures_, &userFailures_, &pairFailures_}) {
    for (auto it = map->begin(); it != map->end();) {
      it = now - it->second.Last > kForgetLoginFailuresMs ? map->erase(it) : std::next(it);
    }
  }
}

namespace {

std::string PairKey(const std::string& address, const std::string& user) {
  return address + '\n' + user;
}

}  // namespace

void TRemoteServer::WaitForLoginTurn(const std::string& address, const std::string& user) {
  uint64_t turn = 0;
  {
    // Each attempt takes the next turn of its address and of its user, so
    // attempts from several connections wait one after another, and
    // guesses at one user from many addresses too.
    std::lock_guard lock(failuresMutex_);
    const uint64_t now = LoginNow();
    std::vector<TLoginFailures*> queues;
    if (const auto it = addressFailures_.find(address); it != addressFailures_.end()) queues.push_back(&it->second);
    if (!user.empty()) {
      if (const auto it = userFailures_.find(user); it != userFailures_.end()) queues.push_back(&it->second);
    }
    // Counts past their time are forgotten with the next failure.
    std::erase_if(queues, [&](const TLoginFailures* f) {
      return f->Count < kFreeLoginFailures || now - f->Last > kForgetLoginFailuresMs;
    });
    if (queues.empty()) return;
    turn = now;
    for (const TLoginFailures* f : queues) turn = std::max(turn, f->NotBefore);
    if (turn - now > MaxLoginWait()) {
      // Queueing further would make this attempt wait longer than any
      // delay says; it is not checked, so it guesses nothing either.
      const uint64_t seconds = (turn - now + 999) / 1000;
      const std::string text = "too many attempts, try again in " + std::to_string(seconds) + " s";
      LogLine("refused an attempt from " + address + (user.empty() ? "" : " as " + user) + ": " + text);
      ReportEngineError(OSTREL_REMOTENOLOGIN, {.User = user, .Text = text});
    }
    for (TLoginFailures* f : queues) f->NotBefore = std::max(f->NotBefore, turn + LoginDelay(f->Count));
  }
  for (uint64_t now = LoginNow(); now < turn && !stopping_; now = LoginNow()) {
    const auto step = static_cast<uint32_t>(std::min<uint64_t>(turn - now, kPollMs));
    if (config_.LoginSleep) {
      config_.LoginSleep(step);
    } else {
      platform::os::SleepMilliseconds(step);
    }
  }
}

void TRemoteServer::LoginFailed(const std::string& address, const std::string& user) {
  std::lock_guard lock(failuresMutex_);
  const uint64_t now = LoginNow();
  ForgetOldFailures(now);
  const auto count = [&](TFailureMap& map, const std::string& key) {
    // Bounded however many addresses and names fail.
    if (map.size() >= kRememberedLoginAddresses && map.count(key) == 0) map.erase(map.begin());
    TLoginFailures& failures = map[key];
    failures.Last = now;
    // The next attempt waits from the end of this one, however long the
    // password check took.
    if (++failures.Count >= kFreeLoginFailures) {
      failures.NotBefore = std::max(failures.NotBefore, now + LoginDelay(failures.Count));
    }
  };
  count(addressFailures_, address);
  if (user.empty()) return;
  count(userFailures_, user);
  count(pairFailures_, PairKey(address, user));
}

void TRemoteServer::LoginSucceeded(const std::string& address, const std::string& user) {
  std::lock_guard lock(failuresMutex_);
  // What the right password proves: that this user, from this address, was
  // no guesser. Failures at other users from here, and at this user from
  // elsewhere, stay counted.
  const auto pair = pairFailures_.find(PairKey(address, user));
  if (pair == pairFailures_.end()) return;
  const int cleared = pair->second.Count;
  pairFailures_.erase(pair);
  const auto lower = [&](TFailureMap& map, const std::string& key) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    it->second.Count -= cleared;
    if (it->second.Count <= 0) map.erase(it);
  };
  lower(addressFailures_, address);
  lower(userFailures_, user);
}

uint64_t TRemoteServer::LoginDelay(int failures) const {
  const int steps = std::min(failures - kFreeLoginFailures, kMaxLoginDelaySteps);
  return uint64_t{config_.LoginDelayMs} << std::max(steps, 0);
}

void TRemoteServer::FreeExpiredSessions() {
  std::vector<std::shared_ptr<TClientSession>> expired;
  {
    std::lock_guard lock(sessionsMutex_);
    const uint64_t now = MonotonicMilliseconds();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second->Link == nullptr && now - it->second->LostAt > config_.GraceMs) {
        expired.push_back(it->second);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& session : expired) {
    LogLine("freed the session of " + session->User + " after its client vanished");
    try {
      session.reset();
    } catch (const std::exception&) {
    }
  }
  TrimGraceSessions();
}

void TRemoteServer::TrimGraceSessions() {
  const auto freeOne = [&](const std::shared_ptr<TClientSession>& session, const char* why) {
    LogLine("freed the session of " + session->User + " from " + session->Peer + " before its client came back: " +
            why);
  };
  std::vector<std::shared_ptr<TClientSession>> freed;
  {
    std::lock_guard lock(sessionsMutex_);
    for (;;) {
      std::map<std::string, size_t> perUser;
      std::map<std::string, size_t> perAddress;
      size_t all = 0;
      std::vector<std::shared_ptr<TClientSession>> waiting;
      for (const auto& [id, session] : sessions_) {
        if (session->Link != nullptr || !session->LoggedIn) continue;
        ++perUser[session->User];
        ++perAddress[session->Peer];
        ++all;
        waiting.push_back(session);
      }
      // The one that has waited longest among those over a bound.
      std::shared_ptr<TClientSession> pick;
      for (const auto& session : waiting) {
        const bool over = all > config_.MaxGrace || perUser[session->User] > config_.MaxGracePerUser ||
                          perAddress[session->Peer] > config_.MaxGracePerAddress;
        if (over && (!pick || session->LostAt < pick->LostAt)) pick = session;
      }
      if (!pick) break;
      sessions_.erase(pick->Id);
      freed.push_back(std::move(pick));
    }
  }
  for (auto& session : freed) {
    freeOne(session, "too many sessions wait");
    session.reset();
  }
  // Sessions whose clients are there need files of their own.
  const size_t limit = OpenFileLimit();
  while (limit != 0 && OpenFileCount() > limit / 2) {
    std::shared_ptr<TClientSession> pick;
    {
      std::lock_guard lock(sessionsMutex_);
      for (const auto& [id, session] : sessions_) {
        if (session->Link != nullptr || !session->LoggedIn) continue;
        if (!pick || session->LostAt < pick->LostAt) pick = session;
      }
      if (!pick) break;
      sessions_.erase(pick->Id);
    }
    freeOne(pick, "the server's files run short");
    pick.reset();
  }
}

size_t TRemoteServer::SessionCount() const {
  std::lock_guard lock(sessionsMutex_);
  return sessions_.size();
}

void TRemoteServer::Stop() {
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  listener_.Shutdown();
  acceptThread_.join();
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto& [id, session] : sessions_) {
      if (session->Link != nullptr) session->Link->Shutdown();
    }
  }
  for (auto& c : connections_) c->Thread.join();
  connections_.clear();
  std::lock_guard lock(sessionsMutex_);
  sessions_.clear();
  listener_.Close();
}

}  // namespace ostrel::server
