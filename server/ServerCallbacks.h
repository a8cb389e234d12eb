// TClientCallbacks: the questions a server asks its client in the middle of
// a request: a table password (kind 0) and whether a record passes the
// client's callback filter (kind 1).
//
// A question is a reply frame with status OSTREL_REMOTECALLBACK, the kind
// and its items; the server then waits for REQUEST_CALLBACKRESPONSE. While
// it waits the client may add or drop table passwords (its password dialog
// does so before it answers), which are served on the spot; any other
// request is out of step and fails the question.
//
// Everything in an answer is outside input: it must be exactly one byte.
// A lost link, a stopping server or an answer that does not come within the
// wait raises OSTREL_REMOTECOMMLOST, which ends the request that asked (and
// with it the connection): the session then waits for the client's
// reconnect as after any lost link.
//
// One per client session; the connection serving the session attaches its
// socket for the length of each request.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "db/engine/RemoteFrame.h"
#include "platform/os/TcpSocket.h"

namespace ostrel {
class TDataCursor;
class TDataSession;
}  // namespace ostrel

namespace ostrel::server {

class TClientCallbacks {
 public:
  // Password requests a client may send while one question waits; more
  // are out of step.
  static constexpr int kMaxAsideRequests = 64;

  explicit TClientCallbacks(TDataSession& engine) : engine_(engine) {}

  // The link of the request being served (nullptr: none; questions fail).
  void Attach(platform::os::TTcpSocket* socket, bool lan, uint32_t frameTimeoutMs,
              const std::atomic<bool>* stopping) {
    socket_ = socket;
    lan_ = lan;
    frameTimeoutMs_ = frameTimeoutMs;
    stopping_ = stopping;
  }
  void SetAnswerWait(uint32_t ms) { answerWaitMs_ = ms; }

  // Kind 0: true when the client says it added a password.
  bool AskPassword();
  // Kind 1: the record image (the record size) and the record number.
  bool AskFilterRecord(std::span<const uint8_t> record, int32_t value);
  // Questions asked so far (tests count them).
  uint64_t Asked() const { return asked_; }

  // Cursor callbacks with `userData` a TClientCallbacks.
  static bool PasswordThunk(void* userData, TDataCursor& cursor);
  static bool FilterThunk(void* userData, TDataCursor& cursor, const uint8_t* record, uint32_t recordNumber);

 private:
  // Sends the question and returns the one-byte answer.
  bool Ask(TRemoteWriter& question);
  bool AwaitAnswer(TRemoteWriter& question);
  // Serves a password request that came while a question waits.
  void ServeAside(uint16_t code, TRemoteReader& request);

  TDataSession& engine_;
  platform::os::TTcpSocket* socket_ = nullptr;
  bool lan_ = true;
  uint32_t frameTimeoutMs_ = 30'000;
  uint32_t answerWaitMs_ = 300'000;
  const std::atomic<bool>* stopping_ = nullptr;
  uint64_t asked_ = 0;
};

}  // namespace ostrel::server
