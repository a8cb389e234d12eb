// TRemoteCursorCalls: a remote cursor's side of the traffic with the server.
//
// In a remote session a cursor does nothing itself: each operation is one
// request on its session's connection (TRemoteConnection), and the reply
// carries the results and the cursor's new state. This object keeps what the
// cursor needs for that: the server's cursor handle, the header of the last
// request that may own a saved reply, a private copy of a reply that must
// outlive the next request, and the answers to the server's callbacks
// (password questions, callback filters, progress notifications, restructure
// questions) that arrive instead of the final reply.
//
// Calls. CallCursorRequest sends the request the caller built on the
// connection and waits for the final reply, with the connection's one
// reconnect and its no-replay rule: only a request that cannot have reached
// the server, or one the caller marks repeatable (reads and moves that carry
// the cursor's position), is sent again. A callback's own exception (a
// password dialog or filter routine that throws) ends the call at once and
// is never retried; the link is closed, since it is out of step with the
// server.
//
// Bounds. Everything in a reply is outside input: callback kind 1 carries a
// record of exactly the cursor's record size, kind 1 questions are limited
// to the table's record slots and notifications to kNotificationCap per
// call; beyond either the call fails with OSTREL_REMOTECALLBACKERR. Saved
// replies raise OSTREL_UNCOMPRESS when read past their end.
//
// Used by the thread that uses the cursor's session.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/wire/RemoteFrame.h"
#include "db/expr/ExpTree.h"
#include "db/storage/DataHeader.h"

namespace ostrel {

// The server callback kinds a cursor's request may meet.
enum TCursorCallbackKind : uint16_t {
  cbPassword = 0,
  cbFilterRecord = 1,
  cbLastCursorKind = 16,
};

// The answers a cursor gives to its server's callbacks. Unset routines give
// the default answers (false for questions, nothing for notifications).
struct TRemoteCallbackAnswers {
  // Kind 0: the table needs a password; true when one was added to the
  // session (which sends it to the server at once).
  std::function<bool()> Password;
  // Kind 1: whether the record passes the cursor's callback filter.
  std::function<bool(std::span<const uint8_t> record, int32_t value)> FilterRecord;
  // Kinds 2 to 10, 15 and 16: notifications (texts and values as read).
  std::function<void(uint16_t kind, const std::string& text, int32_t value)> Notify;
  // Kind 8: a restructure question; may change both answers.
  std::function<void(uint8_t code, const std::string& text, uint8_t& a, uint8_t& b)> Question;
  // The record size a kind 1 record must have, and how many kind 1
  // questions one call may ask (the table's record slots).
  uint32_t RecordSize = 0;
  uint32_t MaxFilterQuestions = 0;
};

// The cursor state items of a positioning reply.
struct TRemoteCursorState {
  uint32_t Ordinal = 0;
  uint32_t RecordNumber = 0;
  uint32_t RecordCount = 0;
  std::vector<uint8_t> Key;
  bool Bof = false;
  bool Eof = false;
};

class TRemoteCursorCalls {
 public:
  // Notifications allowed in one call.
  static constexpr uint32_t kNotificationCap = 10'000;

  int32_t Handle() const { return handle_; }
  void SetHandle(int32_t handle) { handle_ = handle; }

  // --- Requests (built on the connection; send with CallCursorRequest) -----
  // REQUEST_CREATECURSOR: the directory's server handle.
  static void BeginCreateCursor(TRemoteConnection& connection, int32_t directoryHandle);
  // REQUEST_OPENCURSOR: this cursor's handle, the table name (its
  // characters), exclusive, read-only and in-memory (one byte each).
  void BeginOpenCursor(TRemoteConnection& connection, std::string_view tableName, bool exclusive, bool readOnly,
                       bool inMemory) const;
  // A request that carries only this cursor's handle (close, free, ...).
  void BeginHandleRequest(TRemoteConnection& connection, uint16_t code) const;

  // Sends the request built on `connection` (BeginRequest and its items)
  // and returns the final reply, answering callbacks with `callbacks` on the
  // way. The reply's status is not checked. Records the request's header
  // unless its code leaves a saved reply alone (RecordsHeader).
  TRemoteReader& CallCursorRequest(TRemoteConnection& connection, const TRemoteCallbackAnswers& callbacks,
                                   bool repeatable);
  // The code of the last recorded request (0 before any).
  uint16_t GetLastRequestCode() const { return lastCode_; }
  // Side requests (clones, flushes, locks, blobs, filters, callback answers,
  // buffered loads, full-text parameters) keep the recorded header, so a
  // saved block of records stays valid across them.
  static bool RecordsHeader(uint16_t code);

  // Answers one callback of `kind` whose items follow in `reply`; true when
  // `answer` must be sent. `questions` and `notifications` count this
  // call's callbacks against their bounds.
  static bool AnswerCallback(const TRemoteCallbackAnswers& callbacks, uint16_t kind, TRemoteReader& reply,
                             TRemoteWriter& answer, uint32_t& questions, uint32_t& notifications);

  // --- Saved reply -----------------------------------------------------------
  // Copies the connection's last reply, read from its first item on.
  void SaveReply(const TRemoteReader& reply);
  bool HasSavedReply() const { return hasSaved_; }
  void DropSavedReply() { hasSaved_ = false; saved_ = TRemoteReader(); }
  uint32_t ReadSavedReplyItem(void* buffer, uint32_t capacity);
  void SkipSavedReplyItem();
  size_t SavedReplyRemaining() const { return hasSaved_ ? saved_.Remaining() : 0; }
  TRemoteReader& SavedReply() { return saved_; }

  // The cursor state items: ordinal (4), record number (4), record count
  // (4), then `readCounters` reads the table's change state, then the key
  // (at most `keySize` bytes), BOF (1), EOF (1).
  static TRemoteCursorState ReadCursorState(TRemoteReader& reply, uint32_t keySize,
                                            const std::function<void()>& readCounters);
  // The same into `into`, whose key keeps its room (a read-ahead reply
  // holds a state per record).
  static void ReadCursorState(TRemoteReader& reply, uint32_t keySize, const std::function<void()>& readCounters,
                              TRemoteCursorState& into);

  // A field list from a reply: the count (2, at most 1024), each 768-byte
  // descriptor, and for a computed field of a server of 30800 on the flat
  // form of its expression (4-byte length, then the bytes), read through
  // the bounded loader into `expressions` (by position from 0; null for a
  // field without one). Bytes only an engine's memory uses come zeroed; a
  // stored field must lie inside `recordSize`, a computed one inside the
  // room behind it. Anything else: OSTREL_UNCOMPRESS, nothing kept.
  static std::vector<TFieldDesc> ReadFieldDescs(TRemoteReader& reply, int64_t serverVersion, uint32_t recordSize,
                                                std::vector<TExpTreePtr>& expressions);

  // Whether an open reply carries the table's headers: the table object's
  // opens and its ordinary (user) cursors count this cursor already.
  static bool OpenReplyHasHeaders(int64_t serverVersion, uint16_t opens, uint16_t userCursors, bool sourceTable,
                                  bool resultSet);

 private:
  int32_t handle_ = 0;
  uint16_t lastCode_ = 0;
  TRemoteHeader lastHeader_;
  TRemoteReader saved_;
  bool hasSaved_ = false;
};

}  // namespace ostrel
