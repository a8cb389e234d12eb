// TRemoteConnection: the client end of one remote engine session.
//
// It owns the socket, the request and reply buffers and the connection state
// (connected, logged in, server session id and version), and carries the
// connect, reconnect, login, logout and call sequences that every remote
// operation goes through. TDataSession holds one for a remote session.
//
// Failures raise EOstrelEngineError with the server text (host, else
// address) as context item 0: OSTREL_REMOTECONNECT when no connection can be
// made, OSTREL_REMOTECOMMLOST when a send or receive fails (the connection is
// then closed), OSTREL_UNCOMPRESS for a malformed reply, and a reply's own
// status with the server's six context texts.
//
// No replay: after a transport failure CallServer reconnects once and sends
// the request again only when it cannot have reached the server whole (the
// write failed) or the caller marked it repeatable; otherwise the outcome is
// unknown and OSTREL_REMOTECOMMLOST is raised.
//
// Secrets: the password crosses the wire in clear (loopback by default; a
// trace warns for any other address) and is wiped as soon as the server
// accepted it. Traces and errors never carry it.
//
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "platform/os/TcpSocket.h"

namespace ostrel {

class TRemoteConnection {
 public:
  // Asked for a user name and password (writable, each at most 255
  // characters); false gives up.
  using TLoginProc = std::function<bool(std::string& user, std::string& password)>;
  // Receives one trace line; an exception it raises is swallowed.
  using TTraceProc = std::function<void(const std::string& line)>;
  // Answers one server callback of `kind` whose items follow in `reply`.
  // Returns true when `answer` (begun as REQUEST_CALLBACKRESPONSE) must be
  // sent. Unset: a callback is a protocol fault (OSTREL_REMOTECALLBACKERR).
  using TCallbackProc = std::function<bool(uint16_t kind, TRemoteReader& reply, TRemoteWriter& answer)>;

  TRemoteConnection();
  ~TRemoteConnection();
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  // --- Settings (read at the next connect) -----------------------------------
  std::string Host;
  std::string Address = "127.0.0.1";
  int32_t Port = kRemoteDefaultPort;
  // A service name or number; when set it gives the port.
  std::string Service;
  std::string User;
  bool Trace = false;
  bool Lan = true;
  // Each wait for a reply ends after this many milliseconds.
  uint32_t ReplyTimeoutMs = 300'000;
  uint32_t ConnectTimeoutMs = kRemoteConnectTimeoutMs;
  TLoginProc LoginCallback;
  TTraceProc TraceCallback;
  TCallbackProc CallbackHandler;
  void SetPassword(std::string_view password);
  bool HasPassword() const { return !password_.empty(); }

  // --- State -------------------------------------------------------------------
  bool Connected() const { return connected_; }
  bool LoggedIn() const { return loggedIn_; }
  int32_t SessionId() const { return sessionId_; }
  int64_t ServerVersion() const { return serverVersion_; }
  // Host when set, else Address: context item 0 of every remote error.
  std::string GetServerText() const;

  // --- Connection --------------------------------------------------------------
  // Connects and exchanges the connection parameters (nothing when connected).
  void ConnectToServer();
  // Connects again and asks the server to resume the same session id. Once
  // the server said the session is gone (OSTREL_REMOTESESSIONEXPIRED), says
  // so again without asking until ConnectToServer starts a new one: each
  // refused resume counts against the address's logins at the server, and
  // would slow the new login that mends it.
  void ReconnectToServer();
  // Reconnects when the connection was lost.
  void EnsureConnected();
  void Disconnect();
  // Logs in with the stored user and password, or asks the login callback.
  // Three refusals, or stored credentials refused with no callback to ask:
  // OSTREL_REMOTEINVLOGIN. A declined prompt: EAbort (silent).
  void Login();
  // Sends LOGOUT without waiting and disconnects. A dead link gets one
  // reconnect; a failure then is swallowed, the session is gone either way.
  void Logout();

  // --- Requests ----------------------------------------------------------------
  // Starts a request; add items to the returned writer, then CallServer.
  TRemoteWriter& BeginRequest(uint16_t code);
  // Finishes and sends the request, then waits for the final reply (serving
  // server callbacks on the way; a handler may make calls of its own, such as
  // the password it was asked for, while the server waits for its answer). One reconnect on a transport failure (see
  // above). The reply's status is not checked.
  TRemoteReader& CallServer(bool repeatable);
  // Overwrites the request just sent (it held a secret).
  void WipeRequest();
  // Sends the request without waiting (for requests no reply answers).
  void SendRequest();
  // Waits for one reply frame.
  void ReceiveReply();
  TRemoteReader& Reply() { return reader_; }
  // The request being built or last sent.
  const TRemoteWriter& Request() const { return writer_; }
  uint16_t GetReplyStatus() const { return reader_.Code(); }
  // Raises a non-zero reply status with the server's six context texts; a
  // reply short of its texts still raises its status.
  void CheckReplyStatus();

 private:
  // The reason (the last text item) of the refusal just read: the server
  // says why it refuses a connect, reconnect or login.
  std::string RefusalReason();
  void Open(bool reconnect);
  void ExchangeConnectParams();
  void SendReconnect();
  // Sends the finished request; false (connection closed) when it failed.
  bool TrySend();
  // Receives the final reply; false (connection closed) on a transport
  // failure. Callback answers are sent from here.
  bool TryReceiveFinal();
  bool TryReceive();
  [[noreturn]] void CommLost(std::string_view text);
  void TraceLine(const std::string& line);
  uint16_t EffectivePort() const;
  bool Compress() const { return !Lan && !connecting_; }

  platform::os::TTcpSocket socket_;
  TRemoteWriter writer_;
  TRemoteReader reader_;
  // Every reply is received here (see TRemoteReader::LoadFrom).
  std::vector<uint8_t> receiveFrame_;
  std::vector<uint8_t> pendingFrame_;
  uint16_t pendingCode_ = 0;
  std::string password_;
  bool connected_ = false;
  bool connecting_ = false;
  bool loggedIn_ = false;
  // The server forgot sessionId_ (see ReconnectToServer).
  bool sessionGone_ = false;
  // True while a callback handler runs: a call it makes sets the pending
  // request aside and restores it (the outer call may still resend it).
  bool inCallback_ = false;
  int32_t sessionId_ = 0;
  int64_t serverVersion_ = kRemoteOldestVersion;
};

}  // namespace ostrel
