/*
 * Implements TClientCallbacks, which asks the client questions in the middle of a request. Each
 * question is a frame with status OSTREL_REMOTECALLBACK, a kind and its items, and it must be
 * answered by a REQUEST_CALLBACKRESPONSE of a fixed byte count. Every asking path goes through
 * AskItems, which counts the question and shuts the socket if the wait throws. AwaitAnswer then
 * polls until the answer comes, the deadline passes or the server stops, and it serves password
 * requests that arrive in between through ServeAside. Tell sends without waiting, and both paths
 * need a socket from Attach.
 */
#include "server/ServerCallbacks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "platform/os/Process.h"
#include "server/RequestDecoder.h"

namespace ostrel::server {
namespace {

// Each receive waits at most this long, so the stop flag and the deadline are rechecked between
// polls.
constexpr uint32_t kPollMs = 200;

[[noreturn]] void LinkLost(const std::string& text) {
  ReportEngineError(OSTREL_REMOTECOMMLOST, {.Text = text});
}

}  // namespace

bool TClientCallbacks::PasswordThunk(void* userData, TDataCursor& /*cursor*/) {
  return static_cast<TClientCallbacks*>(userData)->AskPassword();
}

bool TClientCallbacks::FilterThunk(void* userData, TDataCursor& cursor, const uint8_t* record,
                                   uint32_t recordNumber) {
  return static_cast<TClientCallbacks*>(userData)->AskFilterRecord({record, cursor.RecordSize()},
                                                                   static_cast<int32_t>(recordNumber));
}

bool TClientCallbacks::AskPassword() {
  TRemoteWriter question;
  question.Begin(OSTREL_REMOTECALLBACK);
  question.AddUInt16(0);
  return AskFlag(question);
}

bool TClientCallbacks::AskFilterRecord(std::span<const uint8_t> record, int32_t value) {
  TRemoteWriter question;
  question.Begin(OSTREL_REMOTECALLBACK);
  question.AddUInt16(1);
  question.AddItem(record.data(), record.size());
  question.AddInt32(value);
  return AskFlag(question);
}

void TClientCallbacks::AskQuestion(uint8_t reason, std::string_view text, bool& answeredForAll, bool& proceed) {
  TRemoteWriter question;
  question.Begin(OSTREL_REMOTECALLBACK);
  question.AddUInt16(8);
  question.AddUInt8(reason);
  // Text longer than kRemoteMaxText is cut to that length before it is sent.
  question.AddText(text.substr(0, std::min(text.size(), kRemoteMaxText)));
  question.AddBool(answeredForAll);
  question.AddBool(proceed);
  // Two answer bytes come back in order, answeredForAll then proceed, and any nonzero byte counts
  // as true.
  const std::vector<uint8_t> answer = AskItems(question, 2);
  answeredForAll = answer[0] != 0;
  proceed = answer[1] != 0;
}

void TClientCallbacks::ReportProgress(int32_t percent, uint16_t kind) {
  // Without a socket, progress is dropped quietly, whereas Tell would raise OSTREL_REMOTECOMMLOST.
  if (socket_ == nullptr) return;
  Tell([&](TRemoteWriter& note) {
    note.AddUInt16(kind);
    // For example, 130 is sent as 100 and -5 as 0.
    note.AddUInt16(static_cast<uint16_t>(std::clamp(percent, 0, 100)));
  });
}

uint8_t TClientCallbacks::Ask(const std::function<void(TRemoteWriter&)>& build) {
  TRemoteWriter question;
  question.Begin(OSTREL_REMOTECALLBACK);
  build(question);
  return AskItems(question, 1)[0];
}

void TClientCallbacks::Tell(const std::function<void(TRemoteWriter&)>& build) {
  if (socket_ == nullptr) LinkLost("no client to tell");
  TRemoteWriter note;
  note.Begin(OSTREL_REMOTECALLBACK);
  build(note);
  if (SendRemoteFrame(*socket_, note.Finish(!lan_), frameTimeoutMs_) != TFrameIo::Ok) {
    socket_->Shutdown();
    LinkLost("the client's link was lost");
  }
}

std::vector<uint8_t> TClientCallbacks::AskItems(TRemoteWriter& question, size_t size) {
  if (socket_ == nullptr) LinkLost("no client to ask");
  ++asked_;
  try {
    return AwaitAnswer(question, size);
  } catch (...) {
    // Out of step with the client: the connection ends with the request.
    socket_->Shutdown();
    throw;
  }
}

std::vector<uint8_t> TClientCallbacks::AwaitAnswer(TRemoteWriter& question, size_t size) {
  if (SendRemoteFrame(*socket_, question.Finish(!lan_), frameTimeoutMs_) != TFrameIo::Ok) {
    LinkLost("the client's link was lost");
  }
  // One deadline covers the whole wait, including any password requests served along the way.
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + answerWaitMs_;
  int aside = 0;
  std::vector<uint8_t> frame;
  for (;;) {
    if (stopping_ != nullptr && *stopping_) LinkLost("the server is stopping");
    if (platform::os::MonotonicMilliseconds() > deadline) LinkLost("the client did not answer");
    const TFrameIo io = ReceiveRemoteFrame(*socket_, frame, kPollMs, kRemoteFrameCap, frameTimeoutMs_);
    // A quiet poll is not a failure; the loop goes round to recheck the stop flag and the
    // deadline.
    if (io == TFrameIo::Timeout) continue;
    if (io != TFrameIo::Ok) LinkLost("the client's link was lost");
    TRemoteReader request(OSTREL_REMOTEINVREQUEST);
    request.Load(std::move(frame), !lan_);
    frame.clear();
    if (request.Code() == REQUEST_CALLBACKRESPONSE) {
      // One byte per item.
      std::vector<uint8_t> answer;
      for (size_t i = 0; i < size; ++i) answer.push_back(request.ReadUInt8());
      // Bytes left over after the expected items make the answer malformed.
      if (!request.AtEnd()) request.Fail();
      return answer;
    }
    // A question serves at most kMaxAsideRequests other requests, and one more fails it.
    if (++aside > kMaxAsideRequests) request.Fail();
    ServeAside(request.Code(), request);
  }
}

void TClientCallbacks::ServeAside(uint16_t code, TRemoteReader& request) {
  // Fail raises, so anything but the three password requests is refused before decoding.
  if (code != REQUEST_ADDPASSWORD && code != REQUEST_DELPASSWORD && code != REQUEST_DELALLPASSWORDS) {
    request.Fail();
  }
  TServerRequest r = DecodeServerRequest(code, request, kRemoteClientVersion);
  request.Wipe();
  TRemoteWriter reply;
  reply.Begin(0);
  try {
    if (code == REQUEST_ADDPASSWORD) {
      engine_.AddPassword(r.Secret);
    } else if (code == REQUEST_DELPASSWORD) {
      engine_.DelPassword(r.Secret);
    } else {
      engine_.DelAllPasswords();
    }
  } catch (const EOstrelEngineError& e) {
    // An engine error replaces the reply's status with its code, followed by six empty texts;
    // other exceptions propagate and end the question through AskItems.
    reply.Begin(static_cast<uint16_t>(e.ErrorCode));
    for (int i = 0; i < 6; ++i) reply.AddText("");
  }
  if (SendRemoteFrame(*socket_, reply.Finish(!lan_), frameTimeoutMs_) != TFrameIo::Ok) {
    LinkLost("the client's link was lost");
  }
}

}  // namespace ostrel::server
