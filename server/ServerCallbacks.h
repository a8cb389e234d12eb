// TClientCallbacks: the questions a server asks its client in the middle of
// a request: a table password (kind 0), whether a record passes the
// client's callback filter (kind 1) and a restructure's questions (kind 8),
// and the progress it reports on the way (kind 7, answered by nothing).
//
// A question is a reply frame with status OSTREL_REMOTECALLBACK, the kind
// and its items; the server then waits for REQUEST_CALLBACKRESPONSE. While
// it waits the client may add or drop table passwords (its password dialog
// does so before it answers), which are served on the spot; any other
// request is out of step and fails the question.
//
// Everything in an answer is outside input: it must be exactly the bytes
// asked for (one, two for kind 8).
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
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "platform/os/TcpSocket.h"

namespace ostrel {
class TDataCursor;
class TDataSession;
}  // namespace ostrel

namespace ostrel::server {

// The way back to the client while a request runs.
class TCallbackChannel {
 public:
  virtual ~TCallbackChannel() = default;
  // Sends a callback whose items `build` adds (the kind first) and returns
  // the first byte of the client's answer.
  virtual uint8_t Ask(const std::function<void(TRemoteWriter&)>& build) = 0;
  // Sends a callback that is not answered.
  virtual void Tell(const std::function<void(TRemoteWriter&)>& build) = 0;
};

class TClientCallbacks : public TCallbackChannel {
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
  // Kind 8: a restructure's question; `answeredForAll` and `proceed` go as
  // they are and come back as the client answers.
  void AskQuestion(uint8_t reason, std::string_view text, bool& answeredForAll, bool& proceed);
  // Kind 7: a restructure's progress in percent (kind 4: an index build's);
  // nothing comes back.
  void ReportProgress(int32_t percent, uint16_t kind = 7);
  // Any other question or notice (the statements' kinds 11-14).
  uint8_t Ask(const std::function<void(TRemoteWriter&)>& build) override;
  void Tell(const std::function<void(TRemoteWriter&)>& build) override;
  // Questions asked so far (tests count them).
  uint64_t Asked() const { return asked_; }

  // Cursor callbacks with `userData` a TClientCallbacks.
  static bool PasswordThunk(void* userData, TDataCursor& cursor);
  static bool FilterThunk(void* userData, TDataCursor& cursor, const uint8_t* record, uint32_t recordNumber);

 private:
  // Sends the question and returns its answer of `size` bytes.
  std::vector<uint8_t> AskItems(TRemoteWriter& question, size_t size);
  std::vector<uint8_t> AwaitAnswer(TRemoteWriter& question, size_t size);
  bool AskFlag(TRemoteWriter& question) { return AskItems(question, 1)[0] != 0; }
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
