// A table scanned through a real server: the client opens a server cursor,
// loads the table's header images into a remote table object as the storage
// files read them, and reads every record with read-ahead; the records must
// be the bytes a local cursor reads. The server refuses what is not the
// session's or does not fit the cursor.
#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/BlobFile.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

constexpr int kRecords = 7;

TTableDefinition PeopleDefinition() {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger), Field("Name", fldString, 20)};
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {1}, true, 5));
  return definition;
}

// The table made and filled locally, and the images a local cursor reads.
std::vector<std::vector<uint8_t>> MakePeople(const std::string& folder, int32_t count = kRecords) {
  TStation local(folder);
  CreateFlushedTable(*local.dir, "People", PeopleDefinition());
  auto c = local.Open("People");
  for (int32_t id = count; id >= 1; --id) {
    std::vector<uint8_t> record(c->GetRecordSize());
    c->InitRecord(record.data());
    uint8_t value[kValueBufferSize] = {};
    StoreValue<int32_t>(value, id);
    c->SetTableFieldValue(1, record.data(), false, value);
    const std::string name = "Person " + std::to_string(id);
    uint8_t text[kValueBufferSize] = {};
    std::memcpy(text, name.data(), name.size());
    c->SetTableFieldValue(2, record.data(), false, text);
    c->AppendRecord(record.data(), false);
  }
  std::vector<std::vector<uint8_t>> images;
  c->SetToBegin();
  std::vector<uint8_t> record(c->GetRecordSize());
  while (c->GetNextRecord(record.data()) == 0) images.push_back(record);
  c->CloseCursor();
  return images;
}

struct TRemoteClient {
  explicit TRemoteClient(uint16_t port) {
    UseStorageFiles(session);
    session.SetRemote(true);
    session.RemotePort = port;
    session.RemoteUser = "ann";
    session.SetRemotePassword("secret");
    session.ConnectToServer();
    session.Login();
    dir = session.OpenDataDir("Mavrel", "");
  }
  TRemoteConnection& c() { return session.Connection(); }
  TRemoteReader& Call(TRemoteCursorCalls& cursor, bool repeatable = false) {
    TRemoteReader& reply = cursor.CallCursorRequest(c(), answers, repeatable);
    c().CheckReplyStatus();
    return reply;
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
  TRemoteCallbackAnswers answers;
};

TStorageTableFiles& StorageOf(TDataTable& table) {
  return static_cast<TStorageTableFiles&>(table.Files());
}

// Reads on from `state` with GETNEXTRECORD until a status other than 0,
// `readAhead` records a request; each request is `repeatable` (it carries
// the position). Returns the last status.
uint16_t Scan(TRemoteClient& client, TRemoteCursorCalls& cursor, TRemoteCursorState& state, int32_t readAhead,
              size_t recordSize, std::vector<std::vector<uint8_t>>& records, int& requests,
              const std::function<void(int)>& beforeRequest = {}) {
  uint16_t status = 0;
  while (status == 0 && requests < 20) {
    if (beforeRequest) beforeRequest(requests);
    TRemoteWriter& w = client.c().BeginRequest(REQUEST_GETNEXTRECORD);
    w.AddInt32(cursor.Handle());
    w.AddItem(state.Key.data(), state.Key.size());
    w.AddBool(state.Bof);
    w.AddBool(state.Eof);
    w.AddInt32(readAhead);
    cursor.SaveReply(client.Call(cursor, true));
    ++requests;
    int entries = 0;
    while (status == 0 && cursor.SavedReplyRemaining() > 0) {
      ++entries;
      status = cursor.SavedReply().ReadUInt16();
      state = TRemoteCursorCalls::ReadCursorState(cursor.SavedReply(), 5, [&] {
        for (int i = 0; i < 4; ++i) cursor.SkipSavedReplyItem();
      });
      std::vector<uint8_t> record(recordSize);
      const uint32_t length = cursor.ReadSavedReplyItem(record.data(), static_cast<uint32_t>(record.size()));
      if (status == 0) {
        EXPECT_EQ(length, record.size());
        records.push_back(record);
      }
    }
    EXPECT_LE(entries, readAhead);
  }
  return status;
}

// Creates a server cursor and opens it on People; the table object's header
// images are loaded from the open reply. Returns the cursor state.
TRemoteCursorState OpenPeople(TRemoteClient& client, TRemoteCursorCalls& cursor, TDataTable*& table) {
  TRemoteCursorCalls::BeginCreateCursor(client.c(), client.dir->ServerHandle());
  cursor.SetHandle(client.Call(cursor).ReadInt32());
  EXPECT_EQ(client.dir->OpenTableObject("People", {}, table), 0);
  cursor.BeginOpenCursor(client.c(), "people", false, false, false);
  TRemoteReader& open = client.Call(cursor);
  EXPECT_TRUE(TRemoteCursorCalls::OpenReplyHasHeaders(client.session.ServerVersion(), table->OpenCount(),
                                                      table->UserCursorCount(), false, false));
  EXPECT_FALSE(open.ReadBool());  // read-only
  EXPECT_FALSE(open.ReadBool());  // read-only attribute
  TStorageTableFiles& files = StorageOf(*table);
  files.DataFile().ReadRemoteHeader();
  files.IndexFile().ReadRemoteHeader();
  files.BlobFile().ReadRemoteChangeCount();
  TRemoteCursorState state = TRemoteCursorCalls::ReadCursorState(open, 5, [&] {
    files.DataFile().ReadRemoteCounters();
    files.IndexFile().ReadRemoteRecordCount();
  });
  EXPECT_EQ(open.ReadUInt8(), 0) << "the primary index";
  EXPECT_TRUE(open.AtEnd());
  return state;
}

TEST(RemoteCursorRoundTrip, ATableScannedThroughTheServerReadsAsLocally) {
  TServerFixture fx;
  const std::vector<std::vector<uint8_t>> local = MakePeople(fx.Data.string());
  ASSERT_EQ(local.size(), size_t{kRecords});

  TRemoteClient client(fx.Port());
  TRemoteCursorCalls cursor;
  TDataTable* table = nullptr;
  TRemoteCursorState state = OpenPeople(client, cursor, table);
  ASSERT_NE(table, nullptr);
  TStorageTableFiles& files = StorageOf(*table);
  EXPECT_EQ(table->GetFieldCount(), 2);
  EXPECT_EQ(files.DataFile().GetRecordSize(), local[0].size());
  EXPECT_TRUE(state.Bof);
  EXPECT_EQ(state.RecordCount, uint32_t{kRecords});
  EXPECT_EQ(files.IndexFile().GetRecordCount(), uint32_t{kRecords});

  // Read-ahead 3: each request brings at most three entries; the scan ends
  // at EOF after all seven, in key order.
  std::vector<std::vector<uint8_t>> remote;
  int requests = 0;
  const uint16_t status = Scan(client, cursor, state, 3, local[0].size(), remote, requests);
  EXPECT_EQ(status, OSTREL_EOF);
  EXPECT_EQ(requests, 3);
  EXPECT_TRUE(state.Eof);
  EXPECT_EQ(remote, local);

  // What the server refuses, before anything runs.
  struct TCase {
    const char* what;
    int32_t handle;
    size_t keyLength;
    int32_t count;
  };
  const TCase refusals[] = {
      {"a handle the session was not given", cursor.Handle() + 100, 5, 1},
      {"a key that does not fit the index", cursor.Handle(), 4, 1},
      {"no records asked for", cursor.Handle(), 5, 0},
      {"more records than a reply may hold", cursor.Handle(), 5, 1 << 20},
  };
  for (const TCase& c : refusals) {
    SCOPED_TRACE(c.what);
    TRemoteWriter& w = client.c().BeginRequest(REQUEST_GETNEXTRECORD);
    w.AddInt32(c.handle);
    const std::vector<uint8_t> key(c.keyLength, 0);
    w.AddItem(key.data(), key.size());
    w.AddBool(true);
    w.AddBool(false);
    w.AddInt32(c.count);
    EXPECT_EQ(CodeOf([&] { client.Call(cursor); }), OSTREL_REMOTEINVREQUEST);
  }

  cursor.BeginHandleRequest(client.c(), REQUEST_CLOSECURSOR);
  client.Call(cursor);
  cursor.BeginHandleRequest(client.c(), REQUEST_FREECURSOR);
  client.Call(cursor);
  EXPECT_EQ(client.dir->ReleaseTableObject(table, {}), 0);

  // A name leading out of the database is refused, as the table-exists
  // check and SQL refuse it: the table outside is never reached (nor, in
  // its place, the database's own table of that base name).
  std::ofstream(fx.Folder.Path / "People.DAT") << "not a table";
  TRemoteCursorCalls other;
  TRemoteCursorCalls::BeginCreateCursor(client.c(), client.dir->ServerHandle());
  other.SetHandle(client.Call(other).ReadInt32());
  for (const char* name : {"../People", "/etc/People"}) {
    other.BeginOpenCursor(client.c(), name, false, false, false);
    EXPECT_EQ(CodeOf([&] { client.Call(other); }), OSTREL_OSEACCES) << name;
  }
  other.BeginOpenCursor(client.c(), "Nobody", false, false, false);
  EXPECT_EQ(CodeOf([&] { client.Call(other); }), OSTREL_OSENOENT);
  client.session.CloseDataDir(client.dir);
  client.session.Logout();
}

// The payload of a GETNEXTRECORD reply from the start of the table, asking
// for `count` records, item by item as it travelled.
std::vector<uint8_t> FirstRecordsReply(TRemoteClient& client, TRemoteCursorCalls& cursor, int32_t count) {
  TRemoteWriter& w = client.c().BeginRequest(REQUEST_GETNEXTRECORD);
  w.AddInt32(cursor.Handle());
  const std::vector<uint8_t> key(5, 0);
  w.AddItem(key.data(), key.size());
  w.AddBool(true);
  w.AddBool(false);
  w.AddInt32(count);
  return RequestItems(client.Call(cursor, true));
}

// The server builds every reply of a connection in one buffer and the client
// receives every reply into one: replies larger than a loopback segment and
// smaller ones in turn keep the bytes they have on a connection of their own.
TEST(RemoteCursorRoundTrip, RepliesLargeAndSmallInTurnKeepTheirBytes) {
  TServerFixture fx;
  constexpr int32_t kMany = 900;
  const std::vector<std::vector<uint8_t>> local = MakePeople(fx.Data.string(), kMany);
  ASSERT_EQ(local.size(), size_t{kMany});

  TRemoteClient fresh(fx.Port());
  TRemoteCursorCalls freshCursor;
  TDataTable* freshTable = nullptr;
  OpenPeople(fresh, freshCursor, freshTable);
  const std::vector<uint8_t> one = FirstRecordsReply(fresh, freshCursor, 1);

  TRemoteClient client(fx.Port());
  TRemoteCursorCalls cursor;
  TDataTable* table = nullptr;
  OpenPeople(client, cursor, table);
  const std::vector<uint8_t> all = FirstRecordsReply(client, cursor, kMany);
  ASSERT_GT(all.size(), size_t{65536} + 10'000);
  EXPECT_EQ(FirstRecordsReply(client, cursor, 1), one);
  const std::vector<uint8_t> some = FirstRecordsReply(client, cursor, 300);
  ASSERT_LT(some.size(), all.size());
  EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin())) << "the first 300 entries of the whole";
  EXPECT_EQ(FirstRecordsReply(client, cursor, kMany), all);

  // An error reply after a large one: its six texts and nothing else.
  TRemoteWriter& w = client.c().BeginRequest(REQUEST_GETNEXTRECORD);
  w.AddInt32(cursor.Handle() + 100);
  const std::vector<uint8_t> key(5, 0);
  w.AddItem(key.data(), key.size());
  w.AddBool(true);
  w.AddBool(false);
  w.AddInt32(1);
  EXPECT_EQ(CodeOf([&] { client.Call(cursor); }), OSTREL_REMOTEINVREQUEST);
  // The status check read the six texts: nothing may follow them.
  const TRemoteReader& refused = client.c().Reply();
  EXPECT_EQ(refused.Code(), OSTREL_REMOTEINVREQUEST);
  EXPECT_TRUE(refused.AtEnd());
  EXPECT_LT(refused.TotalSize(), size_t{2000});
  EXPECT_EQ(FirstRecordsReply(client, cursor, 1), one);

  EXPECT_EQ(client.dir->ReleaseTableObject(table, {}), 0);
  EXPECT_EQ(fresh.dir->ReleaseTableObject(freshTable, {}), 0);
}

// A read whose reply is lost is sent again after the reconnect; it carries
// the position it started from, so the server reads the same records again
// instead of going on from where its cursor stopped.
TEST(RemoteCursorRoundTrip, AReadWhoseReplyWasLostReadsTheSameRecordsAgain) {
  TServerFixture fx;
  const std::vector<std::vector<uint8_t>> local = MakePeople(fx.Data.string());
  TLossyProxy proxy(fx.Port());
  TRemoteClient client(proxy.Port());
  TRemoteCursorCalls cursor;
  TDataTable* table = nullptr;
  TRemoteCursorState state = OpenPeople(client, cursor, table);
  std::vector<std::vector<uint8_t>> remote;
  int requests = 0;
  const uint16_t status = Scan(client, cursor, state, 2, local[0].size(), remote, requests, [&](int done) {
    if (done == 1) proxy.Arm(REQUEST_GETNEXTRECORD, TLossyProxy::TMode::Cut);
  });
  EXPECT_EQ(status, OSTREL_EOF);
  EXPECT_EQ(proxy.Lost(), 1);
  EXPECT_EQ(proxy.Connections(), 2) << "one reconnect";
  EXPECT_EQ(remote, local);
  EXPECT_EQ(client.dir->ReleaseTableObject(table, {}), 0);
}

}  // namespace
}  // namespace ostrel::test
