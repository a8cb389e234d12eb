/*
 * Drives one client session with a remote engine server over a TCP socket. Open makes the socket
 * connection; ConnectToServer or ReconnectToServer then sends the connect or resume parameters;
 * Login sends the credentials; requests are built through BeginRequest and sent by CallServer.
 * CallServer copies each finished request into pendingFrame_ and pendingCode_, because a reconnect
 * reuses writer_ and the request must be restored before it is resent. Every transport failure
 * closes the socket and clears connected_, and later calls use that flag to decide whether to
 * reconnect.
 */
#include "db/engine/wire/RemoteConnection.h"

#include <algorithm>
#include <charconv>

#include "platform/data/DbUtils.h"
#include "platform/os/Process.h"

namespace ostrel {
namespace {

using platform::os::TIoStatus;

// Limit on the password, the user name from the login callback and each trace line.
constexpr size_t kMaxSettingText = 255;
constexpr int kMaxLoginAttempts = 3;

// The characters are overwritten before clear so the buffer does not keep the old text.
void WipeText(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// Compares text only: "127." as a prefix covers the whole IPv4 loopback range.
bool IsLoopback(std::string_view address) {
  return address == "localhost" || address == "::1" || address.starts_with("127.");
}

}  // namespace

TRemoteConnection::TRemoteConnection() : reader_(OSTREL_UNCOMPRESS) {}

// Clears every buffer that may have held a password or a pending request.
TRemoteConnection::~TRemoteConnection() {
  Disconnect();
  WipeText(password_);
  writer_.Wipe();
  std::fill(pendingFrame_.begin(), pendingFrame_.end(), uint8_t{0});
}

void TRemoteConnection::SetPassword(std::string_view password) {
  WipeText(password_);
  password_.assign(password.substr(0, std::min(password.size(), kMaxSettingText)));
}

std::string TRemoteConnection::GetServerText() const {
  // With its port: a user who runs servers on several ports must see which
  // one failed.
  const std::string& where = Host.empty() ? Address : Host;
  // A host or address containing ':' is an IPv6 literal and is bracketed, so "::1" with port 12000
  // gives "[::1]:12000".
  const std::string port = std::to_string(EffectivePort());
  return where.find(':') != std::string::npos ? "[" + where + "]:" + port : where + ":" + port;
}

uint16_t TRemoteConnection::EffectivePort() const {
  if (!Service.empty()) {
    unsigned value = 0;
    // Only a whole decimal number from 1 to 65535 counts. "8080" gives 8080; "http", "0" or
    // "70000" fall back to Port.
    const auto [end, ec] = std::from_chars(Service.data(), Service.data() + Service.size(), value);
    if (ec == std::errc() && end == Service.data() + Service.size() && value > 0 && value <= 65535) {
      return static_cast<uint16_t>(value);
    }
  }
  return static_cast<uint16_t>(Port);
}

void TRemoteConnection::TraceLine(const std::string& line) {
  if (!Trace || !TraceCallback) return;
  try {
    // Long lines are cut to kMaxSettingText characters before they reach the callback.
    TraceCallback(line.substr(0, std::min(line.size(), kMaxSettingText)));
  } catch (...) {
    // A trace is a courtesy: it must never change the outcome of a call.
  }
}

void TRemoteConnection::CommLost(std::string_view text) {
  Disconnect();
  ReportEngineError(OSTREL_REMOTECOMMLOST, {.Server = GetServerText(), .Text = text});
}

void TRemoteConnection::Disconnect() {
  socket_.Close();
  connected_ = false;
}

void TRemoteConnection::Open(bool reconnect) {
  const uint64_t start = platform::os::MonotonicMilliseconds();
  const std::string target = Host.empty() ? Address : Host;
  // Host is preferred to Address as the target, as in GetServerText.
  const TIoStatus status = socket_.Connect(target, EffectivePort(), ConnectTimeoutMs);
  if (status != TIoStatus::Ok) {
    Disconnect();
    ReportEngineError(OSTREL_REMOTECONNECT,
                      {.Server = GetServerText(),
                       .Text = status == TIoStatus::Timeout ? "timed out" : "refused or unreachable"});
  }
  connected_ = true;
  const std::string elapsed = std::to_string(platform::os::MonotonicMilliseconds() - start);
  const std::string what = !Service.empty() ? "service " + Service : "port " + std::to_string(EffectivePort());
  TraceLine(std::string(reconnect ? "Re-connection to " : "Connection to ") + what + " at host " + target +
            " completed in " + elapsed + " msecs");
  // The peer's actual address decides, not the name given, so a host name that resolves to
  // loopback gives no warning.
  if (!IsLoopback(socket_.PeerAddress())) {
    TraceLine("Warning: passwords travel unencrypted to " + target);
  }
}

void TRemoteConnection::ConnectToServer() {
  if (connected_) return;
  // A fresh connect starts a new session, so the old id and the expired mark no longer apply.
  sessionId_ = 0;
  sessionGone_ = false;
  Open(false);
  // While connecting_ is set, Compress() is false.
  connecting_ = true;
  try {
    ExchangeConnectParams();
  } catch (...) {
    connecting_ = false;
    throw;
  }
  connecting_ = false;
}

void TRemoteConnection::ExchangeConnectParams() {
  writer_.Begin(REQUEST_CONNECTPARAMS);
  writer_.AddInt64(kRemoteClientVersion);
  writer_.AddBool(Lan);
  writer_.AddText(platform::os::ComputerName() + std::to_string(platform::os::CurrentProcessId()));
  writer_.AddInt32(static_cast<int32_t>(platform::os::CurrentThreadId()));
  writer_.Finish(false);
  // Either failure has already closed the socket; CommLost raises.
  if (!TrySend() || !TryReceive()) CommLost("the connection parameters were not answered");
  // The status and reason are read before Disconnect, while reader_ still holds the refusal.
  if (reader_.Code() != 0) {
    const uint16_t status = reader_.Code();
    const std::string reason = RefusalReason();
    Disconnect();
    ReportEngineError(status, {.Server = GetServerText(), .Text = reason});
  }
  try {
    sessionId_ = reader_.ReadInt32();
    // A reply that ends after the session id gives the oldest protocol version.
    serverVersion_ = reader_.Remaining() < 4 ? kRemoteOldestVersion : reader_.ReadInt64();
  } catch (...) {
    // Without a valid session id there is no session to work in.
    Disconnect();
    throw;
  }
}

void TRemoteConnection::ReconnectToServer() {
  if (connected_) return;
  // No resume request is sent for a session the server already said is gone.
  if (sessionGone_) ReportEngineError(OSTREL_REMOTESESSIONEXPIRED, {.Server = GetServerText(), .User = User});
  Open(true);
  connecting_ = true;
  try {
    SendReconnect();
  } catch (...) {
    connecting_ = false;
    throw;
  }
  connecting_ = false;
}

void TRemoteConnection::SendReconnect() {
  // The pending request survives in pendingFrame_; the writer is reused.
  writer_.Begin(REQUEST_RECONNECT);
  writer_.AddInt64(kRemoteClientVersion);
  writer_.AddInt32(sessionId_);
  writer_.AddBool(Lan);
  writer_.AddText(platform::os::ComputerName() + std::to_string(platform::os::CurrentProcessId()));
  writer_.AddInt32(static_cast<int32_t>(platform::os::CurrentThreadId()));
  writer_.Finish(false);
  if (!TrySend() || !TryReceive()) CommLost("the session could not be resumed");
  if (reader_.Code() != 0) {
    const uint16_t status = reader_.Code();
    const std::string reason = RefusalReason();
    Disconnect();
    loggedIn_ = false;
    // Only this status marks the session gone; any other refusal still lets the next reconnect try
    // to resume.
    sessionGone_ = status == OSTREL_REMOTESESSIONEXPIRED;
    ReportEngineError(status, {.Server = GetServerText(), .User = User, .Text = reason});
  }
}

void TRemoteConnection::EnsureConnected() {
  if (!connected_) ReconnectToServer();
}

TRemoteWriter& TRemoteConnection::BeginRequest(uint16_t code) {
  writer_.Begin(code);
  return writer_;
}

// Sends whatever writer_ last finished; a closed connection fails without touching the socket.
bool TRemoteConnection::TrySend() {
  const uint64_t start = platform::os::MonotonicMilliseconds();
  const std::vector<uint8_t>& frame = writer_.Frame();
  if (!connected_ || SendRemoteFrame(socket_, frame, ReplyTimeoutMs) != TFrameIo::Ok) {
    Disconnect();
    return false;
  }
  if (Trace) {
    TraceLine("Send request - Code: " + GetRequestName(writer_.Code()) + " Size: " + std::to_string(frame.size()) +
              " Total Time: " + std::to_string(platform::os::MonotonicMilliseconds() - start) + " msecs");
  }
  return true;
}

bool TRemoteConnection::TryReceive() {
  const uint64_t start = platform::os::MonotonicMilliseconds();
  std::vector<uint8_t>& frame = receiveFrame_;
  // A receive on a closed connection counts as Closed, so it returns false.
  const TFrameIo io = connected_ ? ReceiveRemoteFrame(socket_, frame, ReplyTimeoutMs) : TFrameIo::Closed;
  if (io == TFrameIo::Bad) {
    // The stream is out of step: nothing after it can be trusted.
    Disconnect();
    ReportEngineError(OSTREL_UNCOMPRESS, {.Server = GetServerText()});
  }
  // Closed and timed-out receives both end here as a plain failure for the caller to handle.
  if (io != TFrameIo::Ok) {
    Disconnect();
    return false;
  }
  try {
    // A reply that cannot be decoded also closes the link, since the stream position is then
    // unknown.
    reader_.LoadFrom(frame, Compress());
  } catch (...) {
    Disconnect();
    throw;
  }
  if (Trace) {
    const std::string name = reader_.Code() == 0 ? "OSTREL_NONE" : GetErrorName(reader_.Code());
    TraceLine("Receive reply - Code: " + name + " Size: " + std::to_string(reader_.TotalSize()) +
              " Total Time: " + std::to_string(platform::os::MonotonicMilliseconds() - start) + " msecs");
  }
  return true;
}

bool TRemoteConnection::TryReceiveFinal() {
  for (;;) {
    if (!TryReceive()) return false;
    // Callback frames are consumed one by one; the first reply with any other code is the final
    // one.
    if (reader_.Code() != OSTREL_REMOTECALLBACK) return true;
    const uint16_t kind = reader_.ReadUInt16();
    if (!CallbackHandler) {
      Disconnect();
      ReportEngineError(
          OSTREL_REMOTECALLBACKERR,
          {.Server = GetServerText(), .Text = "unexpected server callback " + std::to_string(kind)});
    }
    // The answer uses its own writer so that writer_ keeps the pending request.
    TRemoteWriter answer;
    answer.Begin(REQUEST_CALLBACKRESPONSE);
    // A callback's own exception is the caller's failure, not a transport
    // one: the link is out of step with the server afterwards, so close it.
    bool reply = false;
    inCallback_ = true;
    try {
      reply = CallbackHandler(kind, reader_, answer);
    } catch (...) {
      inCallback_ = false;
      Disconnect();
      throw;
    }
    inCallback_ = false;
    // A handler that returns false sends nothing, and the loop waits for the next frame.
    if (reply && SendRemoteFrame(socket_, answer.Finish(Compress()), ReplyTimeoutMs) != TFrameIo::Ok) {
      Disconnect();
      return false;
    }
  }
}

TRemoteReader& TRemoteConnection::CallServer(bool repeatable) {
  if (inCallback_) {
    // A call from inside a callback: the outer request stays pending.
    std::vector<uint8_t> outerFrame = pendingFrame_;
    const uint16_t outerCode = pendingCode_;
    inCallback_ = false;
    // The destructor runs on return or exception, so the outer request is restored for the outer
    // CallServer to resend and inCallback_ is set again.
    struct TRestore {
      TRemoteConnection& c;
      std::vector<uint8_t>& frame;
      uint16_t code;
      ~TRestore() {
        c.pendingFrame_ = frame;
        c.pendingCode_ = code;
        c.writer_.Restore(code, frame);
        c.inCallback_ = true;
      }
    } restore{*this, outerFrame, outerCode};
    // inCallback_ is now false, so this nested call takes the normal path below.
    return CallServer(repeatable);
  }
  writer_.Finish(Compress());
  // The copy survives ReconnectToServer, which rebuilds writer_ for its own request.
  pendingFrame_ = writer_.Frame();
  pendingCode_ = writer_.Code();
  if (!connected_) {
    ReconnectToServer();
    writer_.Restore(pendingCode_, pendingFrame_);
  }
  // If the send fails the request never arrived whole, so the code falls through to the single
  // resend.
  if (TrySend()) {
    if (TryReceiveFinal()) return reader_;
    // The request was sent but its reply was lost. It is resent only when repeatable.
    if (!repeatable) {
      // A server that restarted forgot the session with the request: that
      // is what the caller must hear (it asks for a new login), not a lost
      // link that the next request would resume.
      try {
        // Any other reconnect failure is dropped, because the lost reply is the fault the caller
        // must see.
        ReconnectToServer();
      } catch (const EOstrelEngineError& e) {
        if (e.ErrorCode == OSTREL_REMOTESESSIONEXPIRED) throw;
      }
      CommLost("the reply was lost; the outcome of the request is unknown");
    }
  }
  // The request never reached the server whole, or may be sent twice.
  ReconnectToServer();
  writer_.Restore(pendingCode_, pendingFrame_);
  if (!TrySend() || !TryReceiveFinal()) CommLost("the connection was lost twice");
  return reader_;
}

void TRemoteConnection::WipeRequest() {
  writer_.Wipe();
  std::fill(pendingFrame_.begin(), pendingFrame_.end(), uint8_t{0});
  pendingFrame_.clear();
}

// No reply is awaited, so no reconnect is tried and no resend is kept.
void TRemoteConnection::SendRequest() {
  writer_.Finish(Compress());
  if (!TrySend()) CommLost("the request could not be sent");
}

void TRemoteConnection::ReceiveReply() {
  if (!TryReceive()) CommLost("no reply");
}

// A refusal carries the same six texts as CheckReplyStatus reads; only the last one, the reason,
// is used here.
std::string TRemoteConnection::RefusalReason() {
  std::string texts[6];
  try {
    for (std::string& text : texts) text = reader_.ReadText();
  } catch (const EOstrelEngineError&) {
    // A refusal without its texts gives no reason.
  }
  // Texts that could not be read stay empty, so a short refusal gives an empty reason.
  return texts[5];
}

void TRemoteConnection::CheckReplyStatus() {
  const uint16_t status = reader_.Code();
  if (status == 0) return;
  std::string texts[6];
  try {
    for (std::string& text : texts) text = reader_.ReadText();
  } catch (const EOstrelEngineError&) {
    // A reply short of its texts still reports its own status.
  }
  ReportEngineError(status, {.Server = GetServerText(),
                             .User = texts[0],
                             .Database = texts[1],
                             .Table = texts[2],
                             .Field = texts[3],
                             .Index = texts[4],
                             .Text = texts[5]});
}

void TRemoteConnection::Login() {
  int failures = 0;
  for (;;) {
    // The callback is asked whenever the user or the password is missing. Both are missing again
    // after a refused attempt, because the password is wiped and the user is cleared.
    if (User.empty() || password_.empty()) {
      if (!LoginCallback) {
        Disconnect();
        ReportEngineError(OSTREL_REMOTEINVLOGIN, {.Server = GetServerText(), .User = User});
      }
      std::string user = User;
      std::string password = password_;
      const bool go = LoginCallback(user, password);
      // The callback's answers are cut to kMaxSettingText characters, like SetPassword does.
      User = user.substr(0, std::min(user.size(), kMaxSettingText));
      SetPassword(password);
      // Removes the local copy of the password the callback wrote.
      WipeText(password);
      // The callback declined: the connection is closed and the abort is silent.
      if (!go) {
        Disconnect();
        WipeText(password_);
        throw platform::data::EAbort();
      }
    }
    writer_.Begin(REQUEST_LOGIN);
    writer_.AddText(User);
    writer_.AddText(password_);
    writer_.Finish(Compress());
    // The request held the password, so writer_ is wiped whatever the outcome.
    const bool ok = TrySend() && TryReceive();
    writer_.Wipe();
    if (!ok) {
      WipeText(password_);
      CommLost("the login was not answered");
    }
    const uint16_t status = reader_.Code();
    if (status == 0) {
      loggedIn_ = true;
      WipeText(password_);
      return;
    }
    // Any status other than a bad login ends the loop with that status; only bad logins are
    // retried.
    if (status != OSTREL_REMOTEINVLOGIN) {
      WipeText(password_);
      const std::string reason = RefusalReason();
      Disconnect();
      ReportEngineError(status, {.Server = GetServerText(), .User = User, .Text = reason});
    }
    WipeText(password_);
    ++failures;
    // With kMaxLoginAttempts at 3, the third refusal raises OSTREL_REMOTEINVLOGIN.
    if (failures >= kMaxLoginAttempts) {
      Disconnect();
      ReportEngineError(OSTREL_REMOTEINVLOGIN, {.Server = GetServerText(), .User = User});
    }
    User.clear();
  }
}

void TRemoteConnection::Logout() {
  // Nothing to do when there is neither a connection nor a login.
  if (!connected_ && !loggedIn_) return;
  loggedIn_ = false;
  try {
    EnsureConnected();
    writer_.Begin(REQUEST_LOGOUT);
    writer_.Finish(Compress());
    // The send result is ignored and no reply is read, since the socket is closed next either way.
    TrySend();
  } catch (const EOstrelEngineError&) {
    // The server frees a session whose client vanished; nothing to report.
  }
  Disconnect();
}

}  // namespace ostrel
