/*
 * Builds the requests a remote cursor sends and runs them on its connection, answering the
 * server's callbacks that arrive before the final reply. The Begin methods put a request on the
 * connection, and CallCursorRequest sends it. While it waits, a scoped handler routes each
 * callback to AnswerCallback with counters that belong to that call only. After the reply it
 * stores the sent request's header and code, unless RecordsHeader exempts the code. A reply kept
 * with SaveReply is read later item by item, and ReadCursorState and OpenReplyHasHeaders interpret
 * parts of replies.
 */
#include "db/engine/wire/RemoteCursorCalls.h"

#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/wire/RemoteProtocol.h"

namespace ostrel {
namespace {

// Never returns: raises OSTREL_REMOTECALLBACKERR with `text` when a reply passes a per-call
// callback bound.
[[noreturn]] void CallbackFault(const std::string& text) {
  ReportEngineError(OSTREL_REMOTECALLBACKERR, {.Text = text});
}

// Restores the connection's own callback handler however the call ends.
class THandlerScope {
 public:
  // Moves the connection's handler out before installing the new one, so the destructor can move
  // it back.
  THandlerScope(TRemoteConnection& connection, TRemoteConnection::TCallbackProc handler)
      : connection_(connection), previous_(std::move(connection.CallbackHandler)) {
    connection_.CallbackHandler = std::move(handler);
  }
  // Runs on exceptions too, so a throwing callback or a failed CallServer still leaves the
  // connection with its own handler.
  ~THandlerScope() { connection_.CallbackHandler = std::move(previous_); }
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;

 private:
  TRemoteConnection& connection_;
  TRemoteConnection::TCallbackProc previous_;
};

}  // namespace

void TRemoteCursorCalls::BeginCreateCursor(TRemoteConnection& connection, int32_t directoryHandle) {
  connection.BeginRequest(REQUEST_CREATECURSOR).AddInt32(directoryHandle);
}

void TRemoteCursorCalls::BeginOpenCursor(TRemoteConnection& connection, std::string_view tableName, bool exclusive,
                                         bool readOnly, bool inMemory) const {
  TRemoteWriter& w = connection.BeginRequest(REQUEST_OPENCURSOR);
  // The server reads these in this order: handle, name (cut to 255 bytes by AddText), then three
  // one-byte flags.
  w.AddInt32(handle_);
  w.AddText(tableName);
  w.AddBool(exclusive);
  w.AddBool(readOnly);
  w.AddBool(inMemory);
}

void TRemoteCursorCalls::BeginHandleRequest(TRemoteConnection& connection, uint16_t code) const {
  connection.BeginRequest(code).AddInt32(handle_);
}

// Single codes come first, then the two ranges. For example 43 and 70 give false, while 40 and 71
// give true.
bool TRemoteCursorCalls::RecordsHeader(uint16_t code) {
  switch (code) {
    case 17:  // clone
    case 31:  // flush buffers
    case 32:  // flush OS buffers
    case 38:
    case 39:
    case 75:
    case 83:
    case 84:
    case 85:
    case 120:
      return false;
    default:
      break;
  }
  if (code >= 41 && code <= 45) return false;  // locks, semaphores, data header
  if (code >= 61 && code <= 70) return false;  // auto-increment, blobs, filters
  return true;
}

bool TRemoteCursorCalls::AnswerCallback(const TRemoteCallbackAnswers& callbacks, uint16_t kind, TRemoteReader& reply,
                                        TRemoteWriter& answer, uint32_t& questions, uint32_t& notifications) {
  switch (kind) {
    case 0: {
      // An unset Password routine answers false.
      const bool added = callbacks.Password ? callbacks.Password() : false;
      answer.AddBool(added);
      return true;
    }
    case 1: {
      // The counter rises before the check: with MaxFilterQuestions 3, questions 1 to 3 pass and
      // the fourth raises; with 0, the first raises.
      if (++questions > callbacks.MaxFilterQuestions) CallbackFault("too many filter questions");
      const std::span<const uint8_t> record = reply.NextItem();
      // Fail raises the reader's fail code, so a record of the wrong size never reaches
      // FilterRecord.
      if (record.size() != callbacks.RecordSize) reply.Fail();
      const int32_t value = reply.ReadInt32();
      const bool passes = callbacks.FilterRecord ? callbacks.FilterRecord(record, value) : false;
      answer.AddBool(passes);
      return true;
    }
    case 8: {
      const uint8_t code = reply.ReadUInt8();
      const std::string text = reply.ReadText();
      // a and b are passed by reference so Question may change them; when Question is unset they
      // go back as received.
      uint8_t a = reply.ReadUInt8();
      uint8_t b = reply.ReadUInt8();
      if (callbacks.Question) callbacks.Question(code, text, a, b);
      answer.AddUInt8(a);
      answer.AddUInt8(b);
      return true;
    }
    default:
      break;
  }
  // Kinds 0, 1 and 8 were handled above. Kind 12 or 20 returns here without reading its items or
  // counting it.
  if (kind > 16 || (kind >= 11 && kind <= 14)) return false;  // not a cursor's: ignored
  // Counts kinds 2 to 7, 9, 10, 15 and 16; with the cap at 10,000 the 10,001st notification in one
  // call raises.
  if (++notifications > kNotificationCap) CallbackFault("too many notifications");
  std::string text;
  int32_t value = 0;
  // The item layout depends on the kind: 2 and 9 carry a text and a 16-bit value, 3 and 10 only a
  // text, the rest only a value.
  switch (kind) {
    case 2:
    case 9:
      text = reply.ReadText();
      value = reply.ReadUInt16();
      break;
    case 3:
    case 10:
      text = reply.ReadText();
      break;
    default:  // 4, 5, 6, 7, 15, 16
      value = reply.ReadUInt16();
      break;
  }
  if (callbacks.Notify) callbacks.Notify(kind, text, value);
  // Notifications never produce an answer frame.
  return false;
}

TRemoteReader& TRemoteCursorCalls::CallCursorRequest(TRemoteConnection& connection,
                                                     const TRemoteCallbackAnswers& callbacks, bool repeatable) {
  // Local to this call and captured by reference, so the bounds apply per call, not over the
  // cursor's life.
  uint32_t questions = 0;
  uint32_t notifications = 0;
  const uint16_t code = connection.Request().Code();
  THandlerScope scope(connection, [&](uint16_t kind, TRemoteReader& reply, TRemoteWriter& answer) {
    return AnswerCallback(callbacks, kind, reply, answer, questions, notifications);
  });
  TRemoteReader& reply = connection.CallServer(repeatable);
  if (RecordsHeader(code)) {
    const std::vector<uint8_t>& frame = connection.Request().Frame();
    // The header comes from the sent request's frame, not from the reply. A frame shorter than a
    // header leaves lastHeader_ as it was, but lastCode_ still changes.
    if (frame.size() >= kRemoteHeaderSize) DecodeRemoteHeader(frame.data(), lastHeader_);
    lastCode_ = code;
  }
  return reply;
}

void TRemoteCursorCalls::SaveReply(const TRemoteReader& reply) {
  // Copies the reader with its current read position; hasSaved_ marks the copy as readable.
  saved_ = reply;
  hasSaved_ = true;
}

uint32_t TRemoteCursorCalls::ReadSavedReplyItem(void* buffer, uint32_t capacity) {
  // Reading with no saved reply raises the same code as a malformed reply.
  if (!hasSaved_) ReportEngineError(OSTREL_UNCOMPRESS);
  return static_cast<uint32_t>(saved_.ReadItem(buffer, capacity));
}

void TRemoteCursorCalls::SkipSavedReplyItem() {
  if (!hasSaved_) ReportEngineError(OSTREL_UNCOMPRESS);
  saved_.NextItem();
}

TRemoteCursorState TRemoteCursorCalls::ReadCursorState(TRemoteReader& reply, uint32_t keySize,
                                                       const std::function<void()>& readCounters) {
  TRemoteCursorState state;
  ReadCursorState(reply, keySize, readCounters, state);
  return state;
}

void TRemoteCursorCalls::ReadCursorState(TRemoteReader& reply, uint32_t keySize,
                                         const std::function<void()>& readCounters, TRemoteCursorState& into) {
  // Read as signed 32-bit items and stored as unsigned.
  into.Ordinal = static_cast<uint32_t>(reply.ReadInt32());
  into.RecordNumber = static_cast<uint32_t>(reply.ReadInt32());
  into.RecordCount = static_cast<uint32_t>(reply.ReadInt32());
  // readCounters reads its items from the same reply, so it must run after the record count and
  // before the key.
  if (readCounters) readCounters();
  const std::span<const uint8_t> key = reply.NextItem();
  // A key longer than keySize fails; assign keeps the Key vector's capacity across read-ahead
  // states.
  if (key.size() > keySize) reply.Fail();
  into.Key.assign(key.begin(), key.end());
  into.Bof = reply.ReadBool();
  into.Eof = reply.ReadBool();
}

bool TRemoteCursorCalls::OpenReplyHasHeaders(int64_t serverVersion, uint16_t opens, uint16_t userCursors,
                                             bool sourceTable, bool resultSet) {
  // For example, at 30600 or later with sourceTable equal to resultSet, userCursors 1 gives true
  // and 2 gives false; from 30500 it depends only on opens being 1; older servers always send
  // headers.
  if (serverVersion >= 30600) {
    if (sourceTable != resultSet) return true;
    return userCursors == 1;
  }
  if (serverVersion >= 30500) return opens == 1;
  return true;
}

}  // namespace ostrel
