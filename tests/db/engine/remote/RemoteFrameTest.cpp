#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/storage/Compression.h"

namespace ostrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs `f` and gives the engine code it raised (0 when none).
template <typename F>
TEngineErrorCode CodeOf(F&& f) {
  try {
    f();
  } catch (const EOstrelEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

Bytes Frame(uint16_t code, const Bytes& payload, bool compressed = false) {
  Bytes p = compressed ? CompressData(payload.data(), payload.size()) : payload;
  const uint32_t total = static_cast<uint32_t>(p.size() + 10);
  Bytes f = {uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24), uint8_t(code),
             uint8_t(code >> 8), uint8_t(p.size()), uint8_t(p.size() >> 8), uint8_t(p.size() >> 16),
             uint8_t(p.size() >> 24)};
  f.insert(f.end(), p.begin(), p.end());
  return f;
}

TEST(RemoteFrame, GoldenRequests) {
  TRemoteWriter w;
  w.Begin(0xcccc);
  EXPECT_EQ(w.Finish(false), (Bytes{0x0A, 0, 0, 0, 0xcc, 0xcc, 0, 0, 0, 0}));

  // CONNECTPARAMS: version 33000, LAN, "host" + process id, thread id.
  w.Begin(REQUEST_CONNECTPARAMS);
  w.AddInt64(33000);
  w.AddBool(true);
  w.AddText("PC42");
  w.AddInt32(0x01020304);
  const Bytes connect = {0x2B, 0, 0, 0, 82, 0, 0x21, 0, 0, 0,  // header: 43 total, 33 payload
                         8, 0, 0, 0, 0xE8, 0x80, 0, 0, 0, 0, 0, 0,  // 33000
                         1, 0, 0, 0, 1,                             // LAN
                         4, 0, 0, 0, 'P', 'C', '4', '2',            // name + pid
                         4, 0, 0, 0, 4, 3, 2, 1};                   // thread id
  EXPECT_EQ(w.Finish(false), connect);

  // SESSIONPARAMS at 33000 carries the lock protocol; at 30300 it does not.
  for (bool withProtocol : {true, false}) {
    w.Begin(REQUEST_SESSIONPARAMS);
    w.AddBool(false);
    w.AddBool(true);
    w.AddUInt8(15);
    w.AddUInt16(100);
    if (withProtocol) w.AddUInt8(1);
    w.AddUInt16(20);
    Bytes expected = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 15, 2, 0, 0, 0, 100, 0};
    if (withProtocol) expected.insert(expected.end(), {1, 0, 0, 0, 1});
    expected.insert(expected.end(), {2, 0, 0, 0, 20, 0});
    expected[0] = uint8_t(expected.size());
    expected[6] = uint8_t(expected.size() - 10);
    EXPECT_EQ(w.Finish(false), expected) << withProtocol;
  }

  // An Internet frame inflates to the same items as the LAN one.
  const Bytes lan = connect;
  w.Begin(REQUEST_CONNECTPARAMS);
  w.AddInt64(33000);
  w.AddBool(true);
  w.AddText("PC42");
  w.AddInt32(0x01020304);
  const Bytes internet = w.Finish(true);
  EXPECT_NE(internet, lan);
  TRemoteReader r;
  r.Load(internet, true);
  EXPECT_EQ(r.Code(), REQUEST_CONNECTPARAMS);
  EXPECT_EQ(r.TotalSize(), lan.size());
  EXPECT_EQ(r.ReadInt64(), 33000);
  EXPECT_TRUE(r.ReadBool());
  EXPECT_EQ(r.ReadText(), "PC42");
  EXPECT_EQ(r.ReadInt32(), 0x01020304);
  EXPECT_TRUE(r.AtEnd());

  // The empty Internet request is the compressed empty payload.
  w.Begin(REQUEST_DELALLPASSWORDS);
  const Bytes emptyInternet = w.Finish(true);
  EXPECT_GT(emptyInternet.size(), 10u);
  r.Load(emptyInternet, true);
  EXPECT_TRUE(r.AtEnd());
}

TEST(RemoteFrame, ErrorReplyCarriesItsSixTexts) {
  // A key violation as a server sends it: status 10754 (0x2A02), then user,
  // database, table, field, index and text.
  TRemoteWriter w;
  w.Begin(OSTREL_KEYVIOL);
  for (const char* text : {"ann", "Mavrel", "Names", "", "ByName", ""}) w.AddText(text);
  const Bytes reply = w.Finish(false);
  EXPECT_EQ(reply[4] | reply[5] << 8, OSTREL_KEYVIOL);
  TRemoteReader r;
  r.Load(reply, false);
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) texts.push_back(r.ReadText());
  EXPECT_EQ(texts[2], "Names");
  EXPECT_EQ(texts[4], "ByName");
}

TEST(RemoteFrame, HostileFramesAreRefusedWithTheReadersCode) {
  struct TCase {
    const char* what;
    Bytes frame;
    bool compressed;
  };
  Bytes bomb(8 << 20, 0);
  const std::vector<TCase> cases = {
      {"total 9", {9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"total huge", {0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0xE6, 0xFF, 0xFF, 0xFF}, false},
      {"payload disagrees", {11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"short header", {10, 0, 0}, false},
      {"not zlib", Frame(0, {1, 2, 3, 4, 5}), true},
  };
  for (const TCase& c : cases) {
    TRemoteReader r(OSTREL_REMOTEINVREQUEST);
    EXPECT_EQ(CodeOf([&] { r.Load(c.frame, c.compressed); }), OSTREL_REMOTEINVREQUEST) << c.what;
  }
  // A zlib bomb stops at the cap.
  TRemoteReader small;
  EXPECT_EQ(CodeOf([&] { small.Load(Frame(0, bomb, true), true, 1 << 20); }), OSTREL_UNCOMPRESS);

  const std::vector<std::pair<const char*, Bytes>> items = {
      {"length -1", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"past the end", {5, 0, 0, 0, 1, 2}},
      {"short length", {1, 0}},
  };
  for (const auto& [what, payload] : items) {
    TRemoteReader r;
    r.Load(Frame(0, payload), false);
    EXPECT_EQ(CodeOf([&] { r.NextItem(); }), OSTREL_UNCOMPRESS) << what;
  }
  Bytes longText = {44, 1, 0, 0};
  longText.resize(4 + 300, 'x');
  TRemoteReader r;
  r.Load(Frame(0, longText), false);
  EXPECT_EQ(CodeOf([&] { r.ReadText(); }), OSTREL_UNCOMPRESS);
  r.Load(Frame(0, {2, 0, 0, 0, 1, 0}), false);
  EXPECT_EQ(CodeOf([&] { r.ReadInt32(); }), OSTREL_UNCOMPRESS) << "fixed-size items have their exact size";
  r.Load(Frame(0, {}), false);
  EXPECT_EQ(CodeOf([&] { r.ReadBool(); }), OSTREL_UNCOMPRESS);
}

// A connection builds every reply in one writer and receives every frame
// into one buffer: a frame after a larger one has exactly the bytes a fresh
// writer gives it, and reads back with nothing left over from the larger one.
TEST(RemoteFrame, OneWriterAndOneBufferServeLargeAndSmallFramesInTurn) {
  const Bytes large(100'000, 0x5A);
  const Bytes small = {1, 2, 3};
  const auto build = [](TRemoteWriter& w, const Bytes& item, bool compress) -> const Bytes& {
    w.Begin(7);
    w.AddItem(item.data(), item.size());
    w.AddInt32(42);
    return w.Finish(compress);
  };
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "Internet" : "LAN");
    TRemoteWriter fresh;
    const Bytes expectedSmall = build(fresh, small, compress);
    const Bytes expectedLarge = build(fresh, large, compress);
    if (!compress) {
      EXPECT_EQ(expectedSmall, Frame(7, {3, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 42, 0, 0, 0}));
    }

    TRemoteWriter reused;
    TRemoteReader reader;
    Bytes buffer;
    for (const Bytes* item : {&large, &small, &large, &small}) {
      buffer = build(reused, *item, compress);
      EXPECT_EQ(buffer, item == &small ? expectedSmall : expectedLarge);
      reader.LoadFrom(buffer, compress);
      EXPECT_TRUE(buffer.empty());
      EXPECT_EQ(reader.Code(), 7);
      EXPECT_EQ(reader.TotalSize(), kRemoteHeaderSize + 4 + item->size() + 8);
      const std::span<const uint8_t> read = reader.NextItem();
      EXPECT_EQ(Bytes(read.begin(), read.end()), *item);
      EXPECT_EQ(reader.ReadInt32(), 42);
      EXPECT_TRUE(reader.AtEnd());
    }
    // A wiped reader holds nothing to read, whatever room it keeps.
    reader.Wipe();
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.TotalSize(), kRemoteHeaderSize);
    EXPECT_THROW(reader.ReadInt32(), EOstrelEngineError);
  }
  // The buffer keeps its room for the next frame received into it.
  TRemoteWriter w;
  Bytes buffer = build(w, large, false);
  const size_t room = buffer.capacity();
  TRemoteReader reader;
  reader.LoadFrom(buffer, false);
  EXPECT_EQ(buffer.capacity(), room);
}

// An Internet frame's payload is one zlib stream that a peer still on plain
// zlib inflates, small requests and large replies alike.
TEST(RemoteFrame, InternetPayloadsInflateWithPlainZlib) {
  for (const int records : {1, 20, 400}) {
    SCOPED_TRACE(records);
    TRemoteWriter w;
    w.Begin(REQUEST_GETNEXTRECORD);
    for (int i = 0; i < records; ++i) {
      w.AddInt32(i);
      w.AddText("Name" + std::to_string(100000 + i) + " payload of record " + std::to_string(i));
    }
    const Bytes lan = w.Finish(false);
    const Bytes internet = w.Finish(true);
    Bytes payload(lan.size());
    uLongf size = payload.size();
    ASSERT_EQ(uncompress(payload.data(), &size, internet.data() + kRemoteHeaderSize,
                         internet.size() - kRemoteHeaderSize),
              Z_OK);
    payload.resize(size);
    EXPECT_EQ(payload, Bytes(lan.begin() + kRemoteHeaderSize, lan.end()));
  }
}

// Internet frames up to the stored limit carry their payload as it is in
// stored blocks, larger ones deflated; either way one zlib stream that the
// reader (client or server, they share it) and plain zlib take, whatever
// the order of small and large frames through one writer and one reader.
TEST(RemoteFrame, InternetFramesAcrossTheStoredLimitReadBackBothWays) {
  const auto payloadOf = [](size_t bytes) {
    // One item of `bytes - 4` repetitive bytes: a payload of exactly `bytes`.
    Bytes item(bytes - 4);
    for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<uint8_t>("record "[i % 7]);
    return item;
  };
  TRemoteWriter writer;
  TRemoteReader reader;
  Bytes buffer;
  for (const size_t payload : {size_t{0}, size_t{4}, size_t{100}, kRemoteStoredLimit, kRemoteStoredLimit + 1,
                               size_t{70000}, size_t{5}, size_t{200000}, kRemoteStoredLimit}) {
    SCOPED_TRACE(payload);
    writer.Begin(REQUEST_GETNEXTRECORD);
    const Bytes item = payload == 0 ? Bytes{} : payloadOf(payload);
    if (payload != 0) writer.AddItem(item.data(), item.size());
    const Bytes lan = writer.Finish(false);
    const Bytes internet = writer.Finish(true);
    ASSERT_EQ(lan.size(), kRemoteHeaderSize + payload);
    if (payload <= kRemoteStoredLimit) {
      // Stored: zlib header, one final stored block, the bytes, the check.
      ASSERT_EQ(internet.size(), lan.size() + 2 + 5 + 4);
      EXPECT_EQ(internet[kRemoteHeaderSize + 2], 1);
      EXPECT_TRUE(std::equal(lan.begin() + kRemoteHeaderSize, lan.end(), internet.begin() + kRemoteHeaderSize + 7));
    } else {
      EXPECT_LT(internet.size(), lan.size() / 4) << "deflated";
    }
    Bytes plain(payload + 1);
    uLongf size = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &size, internet.data() + kRemoteHeaderSize,
                         internet.size() - kRemoteHeaderSize),
              Z_OK);
    plain.resize(size);
    EXPECT_EQ(plain, Bytes(lan.begin() + kRemoteHeaderSize, lan.end()));

    buffer = internet;
    reader.LoadFrom(buffer, true);
    EXPECT_EQ(reader.Code(), REQUEST_GETNEXTRECORD);
    EXPECT_EQ(reader.TotalSize(), lan.size());
    if (payload != 0) {
      const std::span<const uint8_t> read = reader.NextItem();
      EXPECT_EQ(Bytes(read.begin(), read.end()), item);
    }
    EXPECT_TRUE(reader.AtEnd());
  }
  // A stored frame whose check or lengths were damaged on the way is refused
  // with the reader's code, as a damaged deflated one is.
  writer.Begin(7);
  writer.AddInt32(42);
  Bytes damaged = writer.Finish(true);
  damaged.back() ^= 1;
  TRemoteReader server(OSTREL_REMOTEINVREQUEST);
  EXPECT_EQ(CodeOf([&] { server.LoadFrom(damaged, true); }), OSTREL_REMOTEINVREQUEST);
}

// Numbers are written in place in the room a writer keeps: the cap holds for
// them as for any item, to the byte, and a refused item adds nothing.
TEST(RemoteFrame, ItemsOfEveryKindStopAtTheCap) {
  constexpr size_t kLimit = kRemoteFrameCap - kRemoteHeaderSize;
  const Bytes big(kLimit - 4 - 8, 0);  // leaves room for one 4-byte number
  TRemoteWriter w;
  w.Begin(1);
  w.AddItem(big.data(), big.size());
  w.AddInt32(7);
  EXPECT_EQ(w.PayloadSize(), kLimit);
  EXPECT_EQ(CodeOf([&] { w.AddUInt8(1); }), OSTREL_COMPRESS);
  EXPECT_EQ(CodeOf([&] { w.AddInt64(1); }), OSTREL_COMPRESS);
  EXPECT_EQ(CodeOf([&] { w.AddItem(big.data(), 0); }), OSTREL_COMPRESS);
  EXPECT_EQ(w.PayloadSize(), kLimit);

  w.Begin(2);
  w.AddItem(big.data(), big.size());
  EXPECT_EQ(CodeOf([&] { w.AddInt64(1); }), OSTREL_COMPRESS) << "12 bytes where 8 are left";
  w.AddUInt16(3);
  EXPECT_EQ(w.PayloadSize(), kLimit - 2);

  // The same writer starts its next frame empty.
  w.Begin(3);
  w.AddInt32(-2);
  EXPECT_EQ(w.Finish(false), Frame(3, {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(RemoteFrame, RequestNames) {
  EXPECT_EQ(GetRequestName(0), "REQUEST_RECONNECT");
  EXPECT_EQ(GetRequestName(46), "REQUEST_TABLEEXISTS");
  EXPECT_EQ(GetRequestName(116), "REQUEST_EXPORTTABLE");
  EXPECT_EQ(GetRequestName(117), "");
  EXPECT_EQ(GetRequestName(120), "REQUEST_TEXTINDEXPARAMS");
  EXPECT_EQ(GetRequestName(138), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(GetRequestName(139), "");
}

TEST(RemoteFrame, TransportChecksTheTotalBeforeAllocating) {
  using platform::os::TTcpListener;
  using platform::os::TTcpSocket;
  TTcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  TTcpSocket client;
  TTcpSocket server;
  ASSERT_EQ(client.Connect("127.0.0.1", listener.Port(), 2000), platform::os::TIoStatus::Ok);
  ASSERT_EQ(listener.Accept(server, 2000), platform::os::TIoStatus::Ok);
  Bytes frame;
  EXPECT_EQ(ReceiveRemoteFrame(server, frame, 50), TFrameIo::Timeout);

  TRemoteWriter w;
  w.Begin(REQUEST_LOGIN);
  w.AddText("ann");
  ASSERT_EQ(SendRemoteFrame(client, w.Finish(false), 1000), TFrameIo::Ok);
  ASSERT_EQ(ReceiveRemoteFrame(server, frame, 1000), TFrameIo::Ok);
  EXPECT_EQ(frame, w.Frame());

  const Bytes huge = {0xF0, 0xFF, 0xFF, 0xFF, 0, 0};
  ASSERT_EQ(client.SendAll(huge.data(), huge.size(), 1000), platform::os::TIoStatus::Ok);
  EXPECT_EQ(ReceiveRemoteFrame(server, frame, 1000), TFrameIo::Bad);
  EXPECT_TRUE(frame.empty());

  // Half a frame, then silence: the frame deadline ends the wait.
  TTcpSocket client2;
  TTcpSocket server2;
  ASSERT_EQ(client2.Connect("127.0.0.1", listener.Port(), 2000), platform::os::TIoStatus::Ok);
  ASSERT_EQ(listener.Accept(server2, 2000), platform::os::TIoStatus::Ok);
  const Bytes half = {20, 0, 0, 0, 1, 0};
  ASSERT_EQ(client2.SendAll(half.data(), half.size(), 1000), platform::os::TIoStatus::Ok);
  EXPECT_EQ(ReceiveRemoteFrame(server2, frame, 1000, kRemoteFrameCap, 100), TFrameIo::Closed);
}

}  // namespace
}  // namespace ostrel
