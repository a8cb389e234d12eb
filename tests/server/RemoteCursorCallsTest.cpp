// A remote cursor's calls against a scripted server: the request bytes, the
// callbacks that arrive before the final reply, their bounds, and the
// recorded request code that keeps a saved block of records valid.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/wire/RemoteCursorCalls.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

using TScript = TScriptedServer::TScript;

// Reads one raw request frame (no decoding), as the client sent it.
std::vector<uint8_t> ReadRaw(TTcpSocket& s) {
  std::vector<uint8_t> frame;
  // On any result other than Ok the frame is emptied, so a timed-out or broken read compares
  // unequal to the expected bytes instead of passing with partial data.
  if (ReceiveRemoteFrame(s, frame, 3000) != TFrameIo::Ok) frame.clear();
  return frame;
}

// Sends a frame coded OSTREL_REMOTECALLBACK whose first item is the callback kind; `items`, when
// set, appends the rest. An empty function adds nothing, so kind 0 travels alone.
void Callback(TTcpSocket& s, uint16_t kind, const std::function<void(TRemoteWriter&)>& items = {}) {
  TScriptedServer::Answer(s, OSTREL_REMOTECALLBACK, [&](TRemoteWriter& w) {
    w.AddUInt16(kind);
    if (items) items(w);
  });
}

// The members are built in declaration order, so `c` already exists when the constructor body sets
// its port and connects; `cursor` and `callbacks` keep their defaults until a test sets them.
struct TClient {
  explicit TClient(uint16_t port) {
    c.Port = port;
    c.ConnectToServer();
  }
  TRemoteConnection c;
  TRemoteCursorCalls cursor;
  TRemoteCallbackAnswers callbacks;
};

TEST(RemoteCursorCalls, RequestBytesAreTheGoldenOnes) {
  std::vector<std::vector<uint8_t>> seen;
  // The server reads three raw frames and answers each with code 0. Only the first answer carries
  // an Int32 (9), which the client takes as the cursor handle for the two requests after it.
  TScriptedServer peer({[&](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    for (int i = 0; i < 3; ++i) {
      seen.push_back(ReadRaw(s));
      TScriptedServer::Answer(s, 0, [&](TRemoteWriter& w) {
        if (i == 0) w.AddInt32(9);
      });
    }
  }});
  TClient client(peer.Port());
  TRemoteCursorCalls::BeginCreateCursor(client.c, 5);
  // Storing the handle from the create reply is what puts 9 into the open and close requests
  // compared below.
  client.cursor.SetHandle(client.cursor.CallCursorRequest(client.c, client.callbacks, false).ReadInt32());
  EXPECT_EQ(client.cursor.Handle(), 9);
  client.cursor.BeginOpenCursor(client.c, "Names", true, false, true);
  client.cursor.CallCursorRequest(client.c, client.callbacks, false);
  client.cursor.BeginHandleRequest(client.c, REQUEST_CLOSECURSOR);
  client.cursor.CallCursorRequest(client.c, client.callbacks, false);

  // ASSERT rather than EXPECT, so the index reads of `seen` below never run when the server thread
  // captured fewer than three frames.
  ASSERT_EQ(seen.size(), 3u);
  const std::vector<uint8_t> create = {0x12, 0, 0, 0, 14, 0, 8, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  const std::vector<uint8_t> open = {0x2A, 0, 0,   0,   15,  0,   32, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0,
                                     0,    'N', 'a', 'm', 'e', 's', 1,  0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<uint8_t> close = {0x12, 0, 0, 0, 16, 0, 8, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_EQ(seen[0], create);
  EXPECT_EQ(seen[1], open);
  EXPECT_EQ(seen[2], close);
}

TEST(RemoteCursorCalls, CallbacksAreAnsweredBeforeTheFinalReply) {
  std::vector<std::vector<uint8_t>> answers;
  // The script is: kind 0 with no password routine set, answered 0; kind 11, unanswered; kinds 4
  // and 9 go to Notify; kind 8 is a question answered with two bytes; two filter questions, each
  // answered with the filter's verdict; then the final reply, 99.
  TScriptedServer peer({[&](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    TScriptedServer::Read(s);
    TRemoteReader r;
    Callback(s, 0);  // no password routine: answered false
    // A frame only counts as an answer when its code is REQUEST_CALLBACKRESPONSE, so a client that
    // skips or misroutes an answer leaves `answers` short and the comparison at the end fails.
    if (TScriptedServer::Read(s, &r) == REQUEST_CALLBACKRESPONSE) answers.push_back({r.ReadUInt8()});
    Callback(s, 11);  // a statement's kind: ignored, no answer
    Callback(s, 4, [](TRemoteWriter& w) { w.AddUInt16(50); });
    Callback(s, 9, [](TRemoteWriter& w) {
      w.AddText("Names");
      w.AddUInt16(7);
    });
    Callback(s, 8, [](TRemoteWriter& w) {
      w.AddUInt8(3);
      w.AddText("Field Ref is dropped");
      w.AddUInt8(1);
      w.AddUInt8(0);
    });
    // Kinds 11, 4 and 9 draw no response, so the next frame the client sends must be its answer to
    // the kind 8 question.
    if (TScriptedServer::Read(s, &r) == REQUEST_CALLBACKRESPONSE) answers.push_back({r.ReadUInt8(), r.ReadUInt8()});
    for (uint8_t first : {uint8_t{1}, uint8_t{2}}) {
      Callback(s, 1, [&](TRemoteWriter& w) {
        // The record is four bytes, matching the RecordSize of 4 set below, so it is accepted.
        // Only its first byte differs between the two rounds.
        const uint8_t record[4] = {first, 0, 0, 0};
        w.AddItem(record, sizeof record);
        w.AddInt32(42);
      });
      if (TScriptedServer::Read(s, &r) == REQUEST_CALLBACKRESPONSE) answers.push_back({r.ReadUInt8()});
    }
    TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { w.AddInt32(99); });
  }});
  TClient client(peer.Port());
  std::vector<std::string> notes;
  client.callbacks.RecordSize = 4;
  // Two filter questions are allowed, exactly the number this script sends; a third would end the
  // call.
  client.callbacks.MaxFilterQuestions = 2;
  client.callbacks.Notify = [&](uint16_t kind, const std::string& text, int32_t value) {
    notes.push_back(std::to_string(kind) + ":" + text + ":" + std::to_string(value));
  };
  client.callbacks.Question = [](uint8_t code, const std::string& text, uint8_t& a, uint8_t& b) {
    EXPECT_EQ(code, 3);
    EXPECT_EQ(text, "Field Ref is dropped");
    a = 7;
    b = 9;
  };
  client.callbacks.FilterRecord = [](std::span<const uint8_t> record, int32_t value) {
    return record[0] == 1 && value == 42;
  };
  // The request is begun on the connection directly. CallCursorRequest sends whatever request is
  // pending and works through the callbacks until the final reply.
  client.c.BeginRequest(REQUEST_GETNEXTRECORD).AddInt32(1);
  EXPECT_EQ(client.cursor.CallCursorRequest(client.c, client.callbacks, true).ReadInt32(), 99);
  // Traced: {0} means no password routine; {7, 9} are the answers Question wrote; {1} is the
  // record with first byte 1 and value 42, which passes; {0} is the record with first byte 2,
  // which fails.
  const std::vector<std::vector<uint8_t>> expected = {{0}, {7, 9}, {1}, {0}};
  EXPECT_EQ(answers, expected);
  // Each note is kind:text:value. Kind 4 carries only a number, so its text is empty; kind 9
  // carries a text and then a number.
  EXPECT_EQ(notes, (std::vector<std::string>{"4::50", "9:Names:7"}));
}

TEST(RemoteCursorCalls, SideRequestsKeepTheRecordedCode) {
  TScriptedServer peer({[](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    for (int i = 0; i < 4; ++i) {
      TScriptedServer::Read(s);
      TScriptedServer::Answer(s, 0);
    }
  }});
  TClient client(peer.Port());
  EXPECT_EQ(client.cursor.GetLastRequestCode(), 0);
  // FLUSHBUFFERS and GETBLOB, sent between reads, leave GETNEXTRECORD recorded. GETPRIORRECORD
  // replaces it, as `recorded` lists step by step.
  const uint16_t codes[] = {REQUEST_GETNEXTRECORD, REQUEST_FLUSHBUFFERS, REQUEST_GETBLOB, REQUEST_GETPRIORRECORD};
  const uint16_t recorded[] = {REQUEST_GETNEXTRECORD, REQUEST_GETNEXTRECORD, REQUEST_GETNEXTRECORD,
                               REQUEST_GETPRIORRECORD};
  for (int i = 0; i < 4; ++i) {
    client.cursor.BeginHandleRequest(client.c, codes[i]);
    client.cursor.CallCursorRequest(client.c, client.callbacks, true);
    EXPECT_EQ(client.cursor.GetLastRequestCode(), recorded[i]) << codes[i];
  }
}

// A password asked inside a call is sent to the server while the server
// waits; the call's own request stays pending and is what a resend sends.
TEST(RemoteCursorCalls, APasswordAnsweredInsideTheCall) {
  // `order` collects the request codes in the order the server reads them, then the byte of the
  // callback answer, which is 1 because the Password routine returns true.
  std::vector<int> order;
  TScriptedServer peer({[&](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    order.push_back(TScriptedServer::Read(s));
    Callback(s, 0);
    TRemoteReader r;
    order.push_back(TScriptedServer::Read(s, &r));
    EXPECT_EQ(r.ReadText(), "velkun");
    TScriptedServer::Answer(s, 0);
    order.push_back(TScriptedServer::Read(s, &r));
    order.push_back(r.ReadUInt8());
    TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { w.AddInt32(5); });
  }});
  TClient client(peer.Port());
  // The routine runs inside CallCursorRequest and uses the same connection for its own request.
  // The checks at the end show that the pending request is OPENCURSOR again afterwards.
  client.callbacks.Password = [&client] {
    client.c.BeginRequest(REQUEST_ADDPASSWORD).AddText("velkun");
    client.c.CallServer(true);
    client.c.CheckReplyStatus();
    return true;
  };
  client.cursor.BeginOpenCursor(client.c, "Secret", false, false, false);
  EXPECT_EQ(client.cursor.CallCursorRequest(client.c, client.callbacks, false).ReadInt32(), 5);
  EXPECT_EQ(order, (std::vector<int>{REQUEST_OPENCURSOR, REQUEST_ADDPASSWORD, REQUEST_CALLBACKRESPONSE, 1}));
  EXPECT_EQ(client.c.Request().Code(), REQUEST_OPENCURSOR);
  EXPECT_EQ(client.cursor.GetLastRequestCode(), REQUEST_OPENCURSOR);
}

TEST(RemoteCursorCalls, HostileCallbacksEndTheCallOnce) {
  struct TCase {
    const char* what;
    std::function<void(TTcpSocket&)> callbacks;
    TEngineErrorCode code;
  };
  // Sends one filter question whose record is `recordSize` bytes of 1, with the value 0.
  const auto filterQuestion = [](TTcpSocket& s, size_t recordSize) {
    Callback(s, 1, [&](TRemoteWriter& w) {
      const std::vector<uint8_t> record(recordSize, 1);
      w.AddItem(record.data(), record.size());
      w.AddInt32(0);
    });
  };
  const TCase cases[] = {
      {"a record of the wrong size", [&](TTcpSocket& s) { filterQuestion(s, 5); }, OSTREL_UNCOMPRESS},
      {"more filter questions than records",
       [&](TTcpSocket& s) {
         // These two answered questions use up MaxFilterQuestions (2); the third is one too many.
         for (int i = 0; i < 2; ++i) {
           filterQuestion(s, 4);
           TScriptedServer::Read(s);  // the answer
         }
         filterQuestion(s, 4);
       },
       OSTREL_REMOTECALLBACKERR},
      {"a notification flood",
       [](TTcpSocket& s) {
         // With `<=` the loop sends kNotificationCap + 1 notifications, one over the bound.
         for (uint32_t i = 0; i <= TRemoteCursorCalls::kNotificationCap; ++i) {
           Callback(s, 5, [](TRemoteWriter& w) { w.AddUInt16(1); });
         }
       },
       OSTREL_REMOTECALLBACKERR},
      {"a filter routine that throws", [&](TTcpSocket& s) { filterQuestion(s, 4); }, OSTREL_NONE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Atomic because the server thread increments it while the test thread reads it after the
    // peer's scope ends.
    std::atomic<int> requests{0};
    {
      TScriptedServer peer({[&](TTcpSocket& s) {
        TScriptedServer::Greet(s);
        // Only frames that Read reports as non-negative count. The final loop keeps counting until
        // the link closes, so a stray callback answer or a resend would push `requests` past 1.
        if (TScriptedServer::Read(s) >= 0) ++requests;
        c.callbacks(s);
        // Nothing more arrives: no answer to the refused callback, no resend.
        while (TScriptedServer::Read(s) >= 0) ++requests;
      }});
      TClient client(peer.Port());
      client.callbacks.RecordSize = 4;
      client.callbacks.MaxFilterQuestions = 2;
      // OSTREL_NONE marks the throwing case. The filter's exception leaves CallCursorRequest as
      // itself and is not turned into an engine code.
      const bool throws = c.code == OSTREL_NONE;
      client.callbacks.FilterRecord = [throws](std::span<const uint8_t>, int32_t) {
        if (throws) throw std::runtime_error("filter failed");
        return true;
      };
      client.c.BeginRequest(REQUEST_GETNEXTRECORD).AddInt32(1);
      if (throws) {
        EXPECT_THROW(client.cursor.CallCursorRequest(client.c, client.callbacks, true), std::runtime_error);
      } else {
        EXPECT_EQ(CodeOf([&] { client.cursor.CallCursorRequest(client.c, client.callbacks, true); }), c.code);
      }
      EXPECT_FALSE(client.c.Connected()) << "the link is out of step and closed";
    }
    EXPECT_EQ(requests, 1);
  }
}

TEST(RemoteCursorCalls, OpenReplyHeadersByServerVersion) {
  struct TCase {
    int64_t version;
    uint16_t opens, userCursors;
    bool sourceTable, resultSet, expected;
  };
  const TCase cases[] = {
      {30300, 3, 3, false, false, true},   // old servers always send them
      {30500, 1, 0, true, false, true},    // the first open of the table object
      {30500, 2, 1, false, false, false},
      {30600, 2, 1, false, false, true},   // the first ordinary cursor
      {30600, 2, 2, false, false, false},
      {30600, 5, 2, true, false, true},    // a source-table cursor always
      {30600, 5, 2, false, true, true},    // a result set always
      {33000, 5, 2, true, true, false},    // both flags: an ordinary cursor
  };
  for (const TCase& c : cases) {
    // The version, open count and user-cursor count in the failure message identify the case,
    // since the table holds duplicate versions.
    EXPECT_EQ(TRemoteCursorCalls::OpenReplyHasHeaders(c.version, c.opens, c.userCursors, c.sourceTable, c.resultSet),
              c.expected)
        << c.version << " " << c.opens << " " << c.userCursors;
  }
}

TEST(RemoteCursorCalls, CursorStateAndSavedReplies) {
  // A reply is built by hand in the order ReadCursorState reads it: ordinal, record number, record
  // count, a counter item, the key, then BOF and EOF.
  TRemoteWriter w;
  w.Begin(0);
  w.AddInt32(3);   // ordinal
  w.AddInt32(17);  // record number
  w.AddInt32(40);  // record count
  w.AddInt32(-1);  // a counter the table reads
  const uint8_t key[2] = {1, 'A'};
  w.AddItem(key, sizeof key);
  w.AddBool(false);
  w.AddBool(true);
  TRemoteReader reply;
  reply.Load(w.Finish(false), false);
  // The copy is taken before anything is read, so `fresh` still starts at the ordinal when it is
  // saved again below.
  const TRemoteReader fresh = reply;

  TRemoteCursorCalls cursor;
  cursor.SaveReply(reply);
  int counters = 0;
  // The 2 is the index key length the 2-byte key must fit. The lambda is called where the counter
  // item lies and must consume it itself.
  const TRemoteCursorState state = TRemoteCursorCalls::ReadCursorState(reply, 2, [&] {
    EXPECT_EQ(reply.ReadInt32(), -1);
    ++counters;
  });
  EXPECT_EQ(counters, 1);
  EXPECT_EQ(state.Ordinal, 3u);
  EXPECT_EQ(state.RecordNumber, 17u);
  EXPECT_EQ(state.RecordCount, 40u);
  EXPECT_EQ(state.Key, (std::vector<uint8_t>{1, 'A'}));
  EXPECT_FALSE(state.Bof);
  EXPECT_TRUE(state.Eof);

  // The saved copy reads on its own; a key longer than the index's is refused.
  int32_t ordinal = 0;
  // Reads the ordinal (4 bytes) from the saved copy, although `reply` itself was read to its end
  // above.
  EXPECT_EQ(cursor.ReadSavedReplyItem(&ordinal, sizeof ordinal), 4u);
  EXPECT_EQ(ordinal, 3);
  cursor.SaveReply(fresh);
  EXPECT_EQ(CodeOf([&] {
              // With a key length of 1, the 2-byte key is refused with OSTREL_UNCOMPRESS before
              // the state is returned.
              TRemoteCursorCalls::ReadCursorState(cursor.SavedReply(), 1, [&] { cursor.SkipSavedReplyItem(); });
            }),
            OSTREL_UNCOMPRESS);
  // Saving the fully read `reply` copies its position at the end: nothing remains, and skipping
  // another item fails with OSTREL_UNCOMPRESS.
  cursor.SaveReply(reply);
  EXPECT_EQ(cursor.SavedReplyRemaining(), 0u);
  EXPECT_EQ(CodeOf([&] { cursor.SkipSavedReplyItem(); }), OSTREL_UNCOMPRESS);
}

}  // namespace
}  // namespace ostrel::test
