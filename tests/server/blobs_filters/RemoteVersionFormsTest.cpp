// The forms a client speaks by its server's version, seen on the wire: a
// server before 31100 keeps the open blob values, so every blob call is a
// request of its own (the open carrying the client's position); from 31100
// the client keeps them. The filter requests carry the estimate-counts byte
// from 31100 on, and a server before 30400 gets the flat tree in the linked
// layout. Whatever the form, the values read back alike.
#include <mutex>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "tests/server/RemoteTestSupport.h"
#include "tests/server/blobs_filters/MemoTable.h"

namespace ostrel::test {
namespace {

// Every request a client sends through a relay, with its code and items.
class TRecordingRelay {
 public:
  struct TRequest {
    uint16_t Code = 0;
    std::vector<std::vector<uint8_t>> Items;
  };
  explicit TRecordingRelay(uint16_t serverPort)
      : proxy_(serverPort, [this](const std::vector<uint8_t>& frame) { Record(frame); }) {}
  uint16_t Port() const { return proxy_.Port(); }
  // The requests of `code` so far, in order.
  std::vector<TRequest> Of(uint16_t code) {
    std::lock_guard lock(mutex_);
    std::vector<TRequest> out;
    for (const TRequest& r : requests_) {
      if (r.Code == code) out.push_back(r);
    }
    return out;
  }

 private:
  // The session speaks the LAN form: payloads travel uncompressed.
  void Record(const std::vector<uint8_t>& frame) {
    TRemoteReader reader;
    reader.Load(frame, false);
    TRequest r;
    r.Code = reader.Code();
    while (!reader.AtEnd()) {
      const std::span<const uint8_t> item = reader.NextItem();
      r.Items.emplace_back(item.begin(), item.end());
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }

  std::mutex mutex_;
  std::vector<TRequest> requests_;
  // Last: its thread ends before the record it writes to goes.
  TLossyProxy proxy_;
};

std::vector<size_t> Sizes(const TRecordingRelay::TRequest& r) {
  std::vector<size_t> sizes;
  for (const auto& item : r.Items) sizes.push_back(item.size());
  return sizes;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Whether the root of a flat tree ends after its seventeenth field, where
// its left child begins: the linked layout (left, right and third links
// last); the current one ends with an eighteenth (argument count, then the
// arguments' offset).
bool RootIsLinked(const std::vector<uint8_t>& flat) {
  size_t at = 0;
  size_t leftLink = 0;
  for (int field = 1; field <= 17; ++field) {
    if (at + 4 > flat.size()) return false;
    const uint32_t length = U32At(flat, at);
    if (field == 15 && length == 4) leftLink = U32At(flat, at + 4);
    at += 4 + length;
  }
  return leftLink == at;
}

bool Passes(void*, TDataCursor&, const uint8_t*, uint32_t) {
  return true;
}

TEST(RemoteVersionForms, BlobAndFilterRequestsTakeTheFormsOfTheServersVersion) {
  for (const int64_t version : {int64_t{30300}, int64_t{31000}, int64_t{31100}, kRemoteClientVersion}) {
    SCOPED_TRACE(version);
    TServerFixture fx(60'000, 64, {}, version);
    MakeMemoTable(fx.Data.string());
    TRecordingRelay relay(fx.Port());
    TDataSession session;
    SignInRemote(session, relay.Port());
    ASSERT_EQ(session.ServerVersion(), version);
    TDataDirectory* directory = session.OpenDataDir("Mavrel", "");
    auto c = std::make_unique<TDataCursor>(*directory);
    c->SetTableName("T");
    c->OpenCursor();
    c->SetToBegin();
    const size_t rs = c->RecordSize();
    std::vector<uint8_t> record(rs);
    ASSERT_EQ(c->GetNextRecord(record.data()), 0);
    const std::vector<uint8_t> stored = record;

    // One run of blob calls, the same results in every form.
    uint32_t size = 0;
    ASSERT_EQ(c->OpenBlob(2, record.data(), false, size, false, false, 1), 0);
    EXPECT_EQ(size, 5u);
    char out[10] = {};
    uint32_t count = 0;
    EXPECT_EQ(c->GetBlob(2, record.data(), false, count, 10, reinterpret_cast<uint8_t*>(out), 2), OSTREL_ENDOFBLOB);
    EXPECT_EQ(std::string(out, count), "mo!");
    ASSERT_EQ(c->PutBlob(2, record.data(), false, 5, 2, reinterpret_cast<const uint8_t*>("??")), 0);
    ASSERT_EQ(c->GetBlobSize(2, record.data(), false, size), 0);
    EXPECT_EQ(size, 7u);
    ASSERT_EQ(c->TruncateBlob(2, record.data(), false, 3), 0);
    ASSERT_EQ(c->GetBlobSize(2, record.data(), false, size), 0);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(c->FreeBlob(2, record.data(), false, false), 0);
    EXPECT_EQ(record, stored) << "the stored reference is back";
    c->FreeAllBlobs(true, false);

    const std::vector<TRecordingRelay::TRequest> opens = relay.Of(REQUEST_OPENBLOB);
    ASSERT_EQ(opens.size(), 1u);
    std::vector<size_t> open = Sizes(opens[0]);
    if (version < kRemoteBlobCopiesVersion) {
      // Handle, the position (key, BOF, EOF), field, record, mode and flags.
      ASSERT_EQ(open.size(), 9u);
      open.erase(open.begin() + 1);
      EXPECT_EQ(open, (std::vector<size_t>{4, 1, 1, 2, rs, 1, 1, 1}));
      EXPECT_EQ(Sizes(relay.Of(REQUEST_GETBLOB).at(0)), (std::vector<size_t>{4, 2, rs, 4, 4, 1}));
      EXPECT_EQ(Sizes(relay.Of(REQUEST_PUTBLOB).at(0)), (std::vector<size_t>{4, 2, rs, 4, 4, 2, 1}));
      EXPECT_EQ(Sizes(relay.Of(REQUEST_TRUNCATEBLOB).at(0)), (std::vector<size_t>{4, 2, rs, 4, 1}));
      // The open's reply has no size: it is asked for, as are the two sizes.
      EXPECT_EQ(relay.Of(REQUEST_GETBLOBSIZE).size(), 3u);
      EXPECT_EQ(Sizes(relay.Of(REQUEST_GETBLOBSIZE).at(0)), (std::vector<size_t>{4, 2, rs, 1}));
    } else {
      EXPECT_EQ(open, (std::vector<size_t>{4, 2, rs, 1, 1, 1}));
      for (uint16_t code : {REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB, REQUEST_GETBLOBSIZE}) {
        EXPECT_TRUE(relay.Of(code).empty()) << code;
      }
    }
    EXPECT_EQ(Sizes(relay.Of(REQUEST_FREEBLOB).at(0)), (std::vector<size_t>{4, 2, rs, 1, 1}));
    EXPECT_EQ(Sizes(relay.Of(REQUEST_FREEALLBLOBS).at(0)), (std::vector<size_t>{4, 1}));

    // Filters: the estimate-counts byte from 31100 on; the linked layout
    // before 30400, which the server reads back into the same condition. A
    // tree that layout cannot carry (an argument list it does not write) is
    // refused before anything is sent, rather than filtering by another one.
    const bool estimates = version >= 31100;
    TFilterOptions options;
    options.AfterOthers = true;
    TFilter* callback = c->AddFilter({}, options, &Passes);
    EXPECT_EQ(Sizes(relay.Of(REQUEST_ADDCALLBACKFILTER).at(0)).size(), estimates ? 4u : 3u);
    TFilter* filter = c->AddFilter("ID > 1", {});
    c->ActivateFilter(filter);
    c->ActivateFilter(callback);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(record.data()), 0);
    int32_t id = 0;
    std::memcpy(&id, record.data() + c->GetFieldDesc(1).Offset() + 1, sizeof id);
    EXPECT_EQ(id, 2);
    EXPECT_NE(c->GetNextRecord(record.data()), 0);
    const TEngineErrorCode uncarried = Raised([&] { c->AddFilter("COALESCE(ID, 0) > 1", {}); }).code;
    EXPECT_EQ(uncarried, version < kRemoteFlatArgsVersion ? OSTREL_INVALIDFILTER : OSTREL_NONE);
    const std::vector<TRecordingRelay::TRequest> added = relay.Of(REQUEST_ADDEXPRFILTER);
    ASSERT_EQ(added.size(), version < kRemoteFlatArgsVersion ? 1u : 2u);
    EXPECT_EQ(added[0].Items.size(), estimates ? 7u : 6u);
    EXPECT_EQ(RootIsLinked(added[0].Items.at(2)), version < kRemoteFlatArgsVersion);
    c.reset();
    session.CloseDataDir(directory);
  }
}

}  // namespace
}  // namespace ostrel::test
