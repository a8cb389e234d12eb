// A TDataCursor of a remote session against a real server over the table's
// folder: every order, search, range, record number and bookmark must give
// what a local cursor on the same table gives. A relay that alters the
// server's replies shows the client refusing counts and sizes that do not
// fit before it uses them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/storage/DataHeader.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

using TRecords = std::vector<std::vector<uint8_t>>;

// The field helpers of the record-change tests, without their fixture.
struct TItemValues : ChangeTest {
  using ChangeTest::Int;
  using ChangeTest::SetInt;
  using ChangeTest::SetText;
  using ChangeTest::Text;
};

constexpr int kItems = 23;

// Items with IDs in shuffled order, unique names and five kinds (the
// non-unique index), written locally.
void MakeItems(const std::string& folder) {
  TStation local(folder);
  CreateFlushedTable(*local.dir, "Items", ItemsDefinition());
  auto c = local.Open("Items");
  for (int i = 0; i < kItems; ++i) {
    const int32_t id = (i * 7) % kItems + 1;
    std::vector<uint8_t> record(c->GetRecordSize());
    c->InitRecord(record.data());
    uint8_t value[kValueBufferSize] = {};
    StoreValue<int32_t>(value, id);
    c->SetTableFieldValue(fID, record.data(), false, value);
    StoreValue<int32_t>(value, 1 + id % 50);
    c->SetTableFieldValue(fScore, record.data(), false, value);
    const std::string name = "Name " + std::string(1, static_cast<char>('A' + (kItems - i) % 26)) +
                             std::to_string(i);
    uint8_t text[kValueBufferSize] = {};
    std::memcpy(text, name.data(), name.size());
    c->SetTableFieldValue(fName, record.data(), false, text);
    const std::string kind = "kind" + std::to_string(id % 5);
    uint8_t kindText[kValueBufferSize] = {};
    std::memcpy(kindText, kind.data(), kind.size());
    c->SetTableFieldValue(fKind, record.data(), false, kindText);
    c->AppendRecord(record.data(), false);
  }
}

struct TRemoteStation {
  explicit TRemoteStation(uint16_t port) {
    UseStorageFiles(session);
    session.SetRemote(true);
    session.RemotePort = port;
    session.RemoteUser = "ann";
    session.SetRemotePassword("secret");
    session.ReplyTimeoutMs = 20'000;
    session.ConnectToServer();
    session.Login();
    dir = session.OpenDataDir("Mavrel", "");
  }
  ~TRemoteStation() { session.Logout(); }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

TRecords ScanForward(TDataCursor& c) {
  TRecords out;
  c.SetToBegin();
  std::vector<uint8_t> record(c.RecordSize());
  for (int guard = 0; guard < 1000 && c.GetNextRecord(record.data()) == 0; ++guard) out.push_back(record);
  return out;
}

TRecords ScanBackward(TDataCursor& c) {
  TRecords out;
  c.SetToEnd();
  std::vector<uint8_t> record(c.RecordSize());
  for (int guard = 0; guard < 1000 && c.GetPriorRecord(record.data()) == 0; ++guard) out.push_back(record);
  return out;
}

std::vector<uint8_t> Current(TDataCursor& c) {
  std::vector<uint8_t> record(c.RecordSize());
  if (c.GetCurRecord(record.data(), false) != 0) record.clear();
  return record;
}

// The cursor's key of field values: the index's key built from a record.
std::vector<uint8_t> KeyOf(TDataCursor& c, uint16_t field, const uint8_t* value) {
  std::vector<uint8_t> record(c.RecordSize());
  c.InitRecord(record.data());
  c.SetTableFieldValue(field, record.data(), false, value);
  std::vector<uint8_t> key(c.IndexKeySize());
  c.BuildKey(record.data(), key.data());
  return key;
}

TEST(RemoteDataCursor, EveryOrderSearchRangeAndBookmarkAsLocally) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TStation local(fx.Data.string());
  TRemoteStation remote(fx.Port());

  struct TOrder {
    const char* index;
    uint16_t field;  // the first key field
  };
  const TOrder orders[] = {{"", fID}, {"ByName", fName}, {"ByKind", fKind}};
  for (int readAhead : {1, 4}) {
    for (const TOrder& order : orders) {
      SCOPED_TRACE(std::string("index '") + order.index + "', read-ahead " + std::to_string(readAhead));
      auto l = local.Open("Items");
      auto r = OpenCursor(*remote.dir, "Items", false);
      ASSERT_NE(r->Remote(), nullptr);
      r->SetReadAhead(readAhead);
      l->SetIndexName(order.index);
      r->SetIndexName(order.index);
      EXPECT_EQ(r->CurrentIndexNo(), l->CurrentIndexNo());
      EXPECT_EQ(r->RecordSize(), l->RecordSize());
      EXPECT_EQ(r->CursorFieldCount(), l->CursorFieldCount());
      EXPECT_EQ(r->GetRecordCount(), kItems);

      const TRecords forward = ScanForward(*l);
      ASSERT_EQ(forward.size(), size_t{kItems});
      EXPECT_EQ(ScanForward(*r), forward);
      EXPECT_TRUE(r->Eof());
      EXPECT_EQ(ScanBackward(*r), ScanBackward(*l));
      EXPECT_TRUE(r->Bof());

      // Record numbers: the n-th record, its ordinal, and past the end.
      for (int32_t n : {1, 9, kItems}) {
        EXPECT_TRUE(r->SetToRecNo(n));
        l->SetToRecNo(n);
        EXPECT_EQ(Current(*r), Current(*l)) << n;
        EXPECT_EQ(r->GetRecNo(), l->GetRecNo()) << n;
        EXPECT_EQ(r->GetCurrentRecordNumber(), l->GetCurrentRecordNumber()) << n;
      }

      // A bookmark taken on the 7th record brings the cursor back there.
      r->SetToRecNo(7);
      std::vector<uint8_t> mark;
      r->GetBookmark(mark);
      const std::vector<uint8_t> seventh = Current(*r);
      r->SetToBegin();
      EXPECT_TRUE(r->SetToBookmark(mark, false, false));
      EXPECT_EQ(Current(*r), seventh);

      // Searches by the first key field: a present value, and one between
      // two keys with and without `nearest`.
      std::vector<uint8_t> wanted(l->RecordSize());
      const std::vector<uint8_t>& middle = forward[kItems / 2];
      uint8_t value[kValueBufferSize] = {};
      bool isNull = false;
      l->GetTableFieldValue(order.field, middle.data(), isNull, value);
      for (bool nearest : {false, true}) {
        std::vector<uint8_t> lr(l->RecordSize()), rr(r->RecordSize());
        const std::vector<uint8_t> key = KeyOf(*l, order.field, value);
        const bool found = l->FindKey(true, key.data(), lr.data(), 1, nearest, 0);
        EXPECT_EQ(r->FindKey(true, key.data(), rr.data(), 1, nearest, 0), found);
        EXPECT_TRUE(found);
        EXPECT_EQ(rr, lr);
        EXPECT_EQ(r->GetRecNo(), l->GetRecNo());
      }

      // A range from the 5th to the 15th key: the same records both ways,
      // then the whole table again.
      std::vector<uint8_t> lowValue(kValueBufferSize), highValue(kValueBufferSize);
      l->GetTableFieldValue(order.field, forward[4].data(), isNull, lowValue.data());
      l->GetTableFieldValue(order.field, forward[14].data(), isNull, highValue.data());
      const std::vector<uint8_t> low = KeyOf(*l, order.field, lowValue.data());
      const std::vector<uint8_t> high = KeyOf(*l, order.field, highValue.data());
      l->SetRange(true, low.data(), 1, high.data(), 1);
      r->SetRange(true, low.data(), 1, high.data(), 1);
      EXPECT_TRUE(r->RangeActive());
      const TRecords ranged = ScanForward(*l);
      EXPECT_EQ(ScanForward(*r), ranged);
      EXPECT_EQ(r->GetRecordCount(), l->GetRecordCount());
      r->ResetRange();
      EXPECT_FALSE(r->RangeActive());
      EXPECT_EQ(ScanForward(*r), forward);
    }
  }
}

// Read-ahead: one request serves two reads; a read of the current record
// in between makes the next read ask again, since the saved block was
// answered to another request.
TEST(RemoteDataCursor, ReadAheadServesReadsFromOneReply) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TRemoteStation remote(fx.Port());
  auto r = OpenCursor(*remote.dir, "Items", false);
  r->SetReadAhead(2);
  r->SetToBegin();
  std::vector<uint8_t> record(r->RecordSize());
  const uint64_t before = r->Remote()->RequestsSent();
  ASSERT_EQ(r->GetNextRecord(record.data()), 0);
  ASSERT_EQ(r->GetNextRecord(record.data()), 0);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 1u);
  EXPECT_EQ(r->GetRecNo(), 2);
  ASSERT_EQ(r->GetCurRecord(record.data(), false), 0);
  ASSERT_EQ(r->GetNextRecord(record.data()), 0);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 3u);
  EXPECT_EQ(r->GetRecNo(), 3);
  // Twenty-three records at two a request: the scan ends at EOF.
  int read = 3;
  while (r->GetNextRecord(record.data()) == 0) ++read;
  EXPECT_EQ(read, kItems);
  EXPECT_TRUE(r->Eof());
}

// A run of single reads asks for twice as many records each time it used up
// a full reply (1, 2, 4, 8, 16 here), and any other request starts the run
// again at the cursor's read-ahead.
TEST(RemoteDataCursor, ARunOfReadsAsksForMoreEachTime) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TRemoteStation remote(fx.Port());
  auto r = OpenCursor(*remote.dir, "Items", false);
  r->SetToBegin();
  std::vector<uint8_t> record(r->RecordSize());
  uint64_t before = r->Remote()->RequestsSent();
  int read = 0;
  while (r->GetNextRecord(record.data()) == 0) ++read;
  EXPECT_EQ(read, kItems);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 5u);

  r->SetToBegin();
  before = r->Remote()->RequestsSent();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r->GetNextRecord(record.data()), 0);  // asks 1, then 2
  ASSERT_EQ(r->GetCurRecord(record.data(), false), 0);
  ASSERT_EQ(r->GetNextRecord(record.data()), 0);  // asks 1 again
  ASSERT_EQ(r->GetNextRecord(record.data()), 0);  // then 2
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 5u);
  EXPECT_EQ(r->GetRecNo(), 5);
}

// A block read asks for the block in one request, whatever the cursor's own
// read-ahead, and leaves nothing in the reply for the reads after it; a
// leftover of an earlier read-ahead is used first.
TEST(RemoteDataCursor, ABlockTravelsInOneRequestAndLeavesNothingBehind) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TRemoteStation remote(fx.Port());
  auto r = OpenCursor(*remote.dir, "Items", false);
  r->SetToBegin();
  std::vector<uint8_t> block(static_cast<size_t>(r->RecordSize()) * kItems);
  uint64_t before = r->Remote()->RequestsSent();
  int32_t count = 10;
  ASSERT_EQ(r->ReadRecordBlock(count, block.data()), 0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 1u);
  EXPECT_EQ(r->GetRecNo(), 10);
  std::vector<uint8_t> record(r->RecordSize());
  ASSERT_EQ(r->GetCurRecord(record.data(), false), 0);  // ends the run of reads
  EXPECT_EQ(r->GetRecNo(), 10);

  r->SetReadAhead(3);  // two of these three are left when the block starts
  ASSERT_EQ(r->GetNextRecord(record.data()), 0);
  EXPECT_EQ(r->GetRecNo(), 11);
  r->SetReadAhead(1);
  before = r->Remote()->RequestsSent();
  count = kItems;
  EXPECT_EQ(r->ReadRecordBlock(count, block.data()), OSTREL_EOF);
  EXPECT_EQ(count, kItems - 11);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 1u);
  EXPECT_TRUE(r->Eof());
}

// A lookup is one round trip: the record the search found answers the read
// of the current record that follows it, once; a locking read, or any read
// after another request, asks the server.
TEST(RemoteDataCursor, TheReadAfterASearchIsAnsweredFromTheSearchReply) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TRemoteStation remote(fx.Port());
  auto r = OpenCursor(*remote.dir, "Items", false);
  r->SetIndexName("");
  int32_t id = 9;
  const std::vector<uint8_t> key = KeyOf(*r, fID, reinterpret_cast<const uint8_t*>(&id));
  std::vector<uint8_t> found(r->RecordSize());
  const uint64_t before = r->Remote()->RequestsSent();
  ASSERT_TRUE(r->FindKey(true, key.data(), found.data(), 0, false, 0));
  EXPECT_EQ(Current(*r), found);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 1u);
  EXPECT_EQ(Current(*r), found);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 2u);

  // A move in between, or a locking read, goes to the server.
  ASSERT_TRUE(r->FindKey(true, key.data(), found.data(), 0, false, 0));
  r->SetToBegin();
  EXPECT_TRUE(Current(*r).empty());
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 5u);
  ASSERT_TRUE(r->FindKey(true, key.data(), found.data(), 0, false, 0));
  std::vector<uint8_t> locked = found;  // the copy the edit starts from
  ASSERT_EQ(r->GetCurRecord(locked.data(), true), 0);
  EXPECT_EQ(r->Remote()->RequestsSent() - before, 7u);
  EXPECT_EQ(locked, found);
  r->CancelRecord();
}

// Whether a closed table is encrypted is asked before any password is
// given; the header that answers it carries the stored password and the
// description only to a session that knows the password, whatever the
// client asks for.
TEST(RemoteDataCursor, AClosedTablesHeaderKeepsItsSecretsFromASessionWithoutThePassword) {
  TServerFixture fx;
  {
    TStation local(fx.Data.string());
    TTableDefinition definition = ItemsDefinition();
    definition.Encrypted = true;
    definition.Password = "Secret";
    definition.Description = "Stock";
    CreateFlushedTable(*local.dir, "Items", definition);
  }
  TRemoteStation remote(fx.Port());
  auto c = std::make_unique<TDataCursor>(*remote.dir);
  c->SetTableName("Items");
  int asked = 0;
  c->SetPasswordCallback(&asked, [](void* count, TDataCursor&) {
    ++*static_cast<int*>(count);
    return false;
  });
  const auto blank = [](const TDataHeader& h, size_t offset, size_t length) {
    return std::all_of(h.Data() + offset, h.Data() + offset + length + 1, [](uint8_t b) { return b == 0; });
  };
  EXPECT_TRUE(c->IsEncrypted());
  const TDataHeader hidden = c->Remote()->GetDataHeader(false);
  EXPECT_TRUE(hidden.Encrypted());
  EXPECT_TRUE(blank(hidden, TDataHeader::kPassword, TDataHeader::kPasswordLength));
  EXPECT_TRUE(blank(hidden, TDataHeader::kDescription, TDataHeader::kDescriptionLength));
  EXPECT_EQ(asked, 0);
  // The checked header asks this cursor's callback through the server.
  EXPECT_EQ(CodeOf([&] { c->GetTableDescription(); }), OSTREL_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);

  remote.session.AddPassword("Secret");
  const TDataHeader shown = c->Remote()->GetDataHeader(false);
  EXPECT_FALSE(blank(shown, TDataHeader::kPassword, TDataHeader::kPasswordLength));
  EXPECT_EQ(c->GetTablePassword(), "Secret");
  EXPECT_EQ(c->GetTableDescription(), "Stock");
}

// Record change through the server, each station in a server session of
// its own: appends, a key violation, an edit held under the server's record
// lock against another station, and a delete; the folder, read locally,
// shows each change. A record that names a blob it does not own is refused.
TEST(RemoteDataCursor, RecordChangeRunsUnderTheServerSessionsLocks) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TRemoteStation a(fx.Port());
  TRemoteStation b(fx.Port());
  auto ca = OpenCursor(*a.dir, "Items", false);
  auto cb = OpenCursor(*b.dir, "Items", false);
  auto localIds = [&] {
    TStation local(fx.Data.string());
    auto c = local.Open("Items");
    std::vector<int32_t> ids;
    for (const auto& record : ScanForward(*c)) ids.push_back(TItemValues::Int(*c, record.data(), fID));
    return ids;
  };
  auto item = [&](TDataCursor& c, int32_t id, const std::string& name) {
    std::vector<uint8_t> record(c.RecordSize());
    c.InitRecord(record.data());
    TItemValues::SetInt(c, record, fID, id);
    TItemValues::SetText(c, record, fName, name);
    TItemValues::SetInt(c, record, fScore, 10);
    return record;
  };

  std::vector<uint8_t> added = item(*ca, 100, "Added");
  ca->AppendRecord(added.data(), true);
  EXPECT_EQ(ca->GetRecordCount(), kItems + 1) << "the count of the reply's state";
  EXPECT_EQ(localIds().size(), size_t{kItems + 1});
  std::vector<uint8_t> again = item(*cb, 100, "Again");
  EXPECT_EQ(CodeOf([&] { cb->AppendRecord(again.data(), true); }), OSTREL_KEYVIOL);
  std::vector<uint8_t> invalid = item(*cb, 101, "Score zero");
  TItemValues::SetInt(*cb, invalid, fScore, 0);
  EXPECT_EQ(CodeOf([&] { cb->AppendRecord(invalid.data(), true); }), OSTREL_MINVALERR);

  // A edits the first record: B cannot take it until A posts.
  ASSERT_TRUE(ca->SetToRecNo(1));
  ASSERT_TRUE(cb->SetToRecNo(1));
  std::vector<uint8_t> first = Current(*ca);
  ASSERT_EQ(ca->GetCurRecord(first.data(), true), 0);
  EXPECT_NE(ca->LockedRecordNumber(), 0u);
  std::vector<uint8_t> theirs = Current(*cb);
  EXPECT_EQ(CodeOf([&] { cb->GetCurRecord(theirs.data(), true); }), OSTREL_RECLOCKFAILED);
  TItemValues::SetText(*ca, first, fName, "Changed");
  ca->ModifyRecord(first.data(), true, true);
  EXPECT_EQ(ca->LockedRecordNumber(), 0u);
  EXPECT_EQ(CodeOf([&] { cb->GetCurRecord(theirs.data(), true); }), OSTREL_KEYORRECDELETED)
      << "B's copy is older than the record";
  theirs = Current(*cb);
  EXPECT_EQ(TItemValues::Text(*cb, theirs.data(), fName), "Changed");
  ASSERT_EQ(cb->GetCurRecord(theirs.data(), true), 0);
  cb->CancelRecord();
  ASSERT_EQ(ca->GetCurRecord(first.data(), true), 0) << "B's cancel gave the record back";
  ca->CancelRecord();

  // The added record goes again.
  uint8_t idValue[kValueBufferSize] = {};
  StoreValue<int32_t>(idValue, 100);
  const std::vector<uint8_t> key = KeyOf(*ca, fID, idValue);
  ASSERT_TRUE(ca->FindKey(true, key.data(), nullptr, 0, false, 0));
  const std::vector<uint8_t> doomed = Current(*ca);
  ca->DeleteRecord(doomed.data(), true);
  const std::vector<int32_t> ids = localIds();
  EXPECT_EQ(ids.size(), size_t{kItems});
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 100), 0);
  EXPECT_EQ(ca->GetRecordCount(), kItems);

  // A new record whose memo names block 1 (somebody else's chain).
  std::vector<uint8_t> forged = item(*ca, 102, "Forged");
  uint8_t reference[kValueBufferSize] = {};
  StoreValue<int32_t>(reference, 1);
  ca->SetTableFieldValue(fMemo, forged.data(), false, reference);
  EXPECT_EQ(CodeOf([&] { ca->AppendRecord(forged.data(), true); }), OSTREL_REMOTEINVREQUEST);
  EXPECT_EQ(localIds().size(), size_t{kItems});
}

// A remote append leaves the record's auto-increment number in the caller's
// buffer, as a local append does, whether or not the cursor moves to the
// new record; a search that walks the index pages itself (GotoKey) is
// refused as the other operations that have no remote form are, also for a
// key that exists.
TEST(RemoteDataCursor, AnAppendGivesTheAutoIncrementNumberAndGotoKeyIsRefused) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  TRemoteStation a(fx.Port());
  auto c = OpenCursor(*a.dir, "Items", false);
  const auto storedAutoInc = [&](int32_t id) {
    TStation local(fx.Data.string());
    auto l = local.Open("Items");
    for (const auto& record : ScanForward(*l)) {
      if (TItemValues::Int(*l, record.data(), fID) == id) return LoadValue<int32_t>(record.data() + TRecordImage::kAutoInc);
    }
    return -1;
  };
  for (const bool reposition : {true, false}) {
    SCOPED_TRACE(reposition);
    const int32_t id = reposition ? 200 : 201;
    std::vector<uint8_t> record(c->RecordSize());
    c->InitRecord(record.data());
    TItemValues::SetInt(*c, record, fID, id);
    TItemValues::SetText(*c, record, fName, "Auto " + std::to_string(id));
    TItemValues::SetInt(*c, record, fScore, 10);
    c->AppendRecord(record.data(), reposition);
    const int32_t given = LoadValue<int32_t>(record.data() + TRecordImage::kAutoInc);
    EXPECT_GT(given, kItems);
    EXPECT_EQ(given, storedAutoInc(id));
  }
  uint8_t idValue[kValueBufferSize] = {};
  StoreValue<int32_t>(idValue, 200);
  const std::vector<uint8_t> key = KeyOf(*c, fID, idValue);
  EXPECT_EQ(CodeOf([&] { c->GotoKey(key.data(), false, false); }), OSTREL_REMOTEINVREQUEST);
  EXPECT_TRUE(c->FindKey(true, key.data(), nullptr, 0, false, 0)) << "the search the server runs";
}

// A relay between client and server that hands each reply, as its list of
// items, to an editor for the code of the request it answers.
class TAlteringRelay {
 public:
  using TItems = std::vector<std::vector<uint8_t>>;
  using TEditor = std::function<void(uint16_t requestCode, TItems& items)>;
  TAlteringRelay(uint16_t serverPort, TEditor editor) : serverPort_(serverPort), editor_(std::move(editor)) {
    EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
    thread_ = std::thread([this] { Run(); });
  }
  ~TAlteringRelay() {
    stop_ = true;
    listener_.Shutdown();
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }

 private:
  void Run() {
    TTcpSocket client;
    TIoStatus status = TIoStatus::Timeout;
    for (int i = 0; i < 100 && status == TIoStatus::Timeout && !stop_; ++i) status = listener_.Accept(client, 100);
    if (status != TIoStatus::Ok) return;
    TTcpSocket server;
    if (server.Connect("127.0.0.1", serverPort_, 2000) != TIoStatus::Ok) return;
    // Bounded: a test makes far fewer requests.
    for (int requests = 0; requests < 500 && !stop_; ++requests) {
      std::vector<uint8_t> frame;
      TFrameIo io = TFrameIo::Timeout;
      while (io == TFrameIo::Timeout && !stop_) io = ReceiveRemoteFrame(client, frame, 50);
      if (io != TFrameIo::Ok) return;
      const uint16_t code = static_cast<uint16_t>(frame[4] | (frame[5] << 8));
      if (SendRemoteFrame(server, frame, 2000) != TFrameIo::Ok) return;
      std::vector<uint8_t> reply;
      if (ReceiveRemoteFrame(server, reply, 10'000) != TFrameIo::Ok) return;
      TRemoteReader reader;
      reader.Load(reply, false);
      TItems items;
      while (!reader.AtEnd()) {
        const std::span<const uint8_t> item = reader.NextItem();
        items.emplace_back(item.begin(), item.end());
      }
      editor_(code, items);
      const std::vector<uint8_t> altered = MakeFrame(reader.Code(), [&](TRemoteWriter& w) {
        for (const auto& item : items) w.AddItem(item.data(), item.size());
      });
      if (SendRemoteFrame(client, altered, 2000) != TFrameIo::Ok) return;
    }
  }
  uint16_t serverPort_;
  TEditor editor_;
  TTcpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

TEST(RemoteDataCursor, RepliesThatDoNotFitAreRefused) {
  TServerFixture fx;
  MakeItems(fx.Data.string());
  // The open reply's items: read-only, attribute, data header, the seven
  // descriptors, index header, blob counter, then the cursor state
  // (ordinal, record, count, four change items, key, BOF, EOF) and the index.
  constexpr size_t kDataHeaderItem = 2;
  constexpr size_t kOpenIndexItem = 2 + 1 + 7 + 2 + 10;
  struct TCase {
    const char* what;
    uint16_t code;
    std::function<void(TAlteringRelay::TItems&)> edit;
  };
  const TCase cases[] = {
      {"2,000 fields", REQUEST_OPENCURSOR,
       [](TAlteringRelay::TItems& items) {
         if (items.size() <= kDataHeaderItem) return;
         std::vector<uint8_t>& header = items[kDataHeaderItem];
         TDataHeader image;
         std::memcpy(image.Data(), header.data(), std::min<size_t>(header.size(), kDataHeaderSize));
         image.SetFieldCount(2000);
         std::memcpy(header.data(), image.Data(), kDataHeaderSize);
       }},
      {"index 40", REQUEST_OPENCURSOR,
       [](TAlteringRelay::TItems& items) {
         if (items.size() > kOpenIndexItem) items[kOpenIndexItem] = {40};
       }},
      {"a short record", REQUEST_GETNEXTRECORD,
       [](TAlteringRelay::TItems& items) {
         // status, ordinal, record, count, four change items, key, BOF, EOF, record
         if (items.size() == 12) items[11].resize(items[11].size() / 2);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.code, 0);
    TAlteringRelay relay(fx.Port(), [&](uint16_t code, TAlteringRelay::TItems& items) {
      if (code == c.code) c.edit(items);
    });
    TRemoteStation remote(relay.Port());
    const TEngineErrorCode code = CodeOf([&] {
      auto r = OpenCursor(*remote.dir, "Items", false);
      std::vector<uint8_t> record(r->RecordSize());
      r->GetNextRecord(record.data());
    });
    EXPECT_TRUE(code == OSTREL_UNCOMPRESS) << code;
  }
}

}  // namespace
}  // namespace ostrel::test
