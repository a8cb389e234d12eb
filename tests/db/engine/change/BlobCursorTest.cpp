// Blob values through a cursor: handles, offsets, growth and truncation,
// the open limit, and blocks written back, freed and reused by the record
// operations.
#include <algorithm>
#include <functional>

#include "db/storage/BlobFile.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

class BlobCursor : public ChangeTest {
 protected:
  void SetUp() override {
    ChangeTest::SetUp();
    CreateTable("Items", ItemsDefinition());
    c_ = a_->Open("Items");
  }
  void TearDown() override {
    c_.reset();
    ChangeTest::TearDown();
  }
  int32_t Reference(const std::vector<uint8_t>& record) {
    TFieldDesc desc;
    c_->DataFileObject().GetFieldDesc(fMemo, desc);
    return LoadValue<int32_t>(record.data() + desc.Offset() + 1);
  }
  uint8_t Presence(const std::vector<uint8_t>& record) {
    TFieldDesc desc;
    c_->DataFileObject().GetFieldDesc(fMemo, desc);
    return record[desc.Offset()];
  }
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(BlobCursor, ReadsWritesAndTruncatesAtOffsets) {
  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  uint32_t size = 99;
  ASSERT_EQ(c_->OpenBlob(fMemo, record.data(), false, size, false, true, 1), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_LT(Reference(record), 0);
  std::vector<uint8_t> hundred(100);
  for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(c_->PutBlob(fMemo, record.data(), true, 0, 100, hundred.data()), 0);
  EXPECT_EQ(Presence(record), 1);

  struct Case {
    uint32_t offset, length, count;
    uint16_t status;
  };
  for (const Case& k : {Case{0, 10, 10, 0}, Case{90, 10, 10, 0}, Case{95, 10, 5, OSTREL_ENDOFBLOB},
                        Case{99, 10, 1, OSTREL_ENDOFBLOB}, Case{100, 10, 0, OSTREL_ENDOFBLOB},
                        Case{500, 10, 0, OSTREL_ENDOFBLOB}}) {
    SCOPED_TRACE(k.offset);
    std::vector<uint8_t> out(k.length, 0xEE);
    uint32_t count = 77;
    EXPECT_EQ(c_->GetBlob(fMemo, record.data(), true, count, k.length, out.data(), k.offset), k.status);
    EXPECT_EQ(count, k.count);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(out[i], k.offset + i);
  }

  // Shorter cuts the value, longer pads with zeros, 0 makes the field null.
  ASSERT_EQ(c_->TruncateBlob(fMemo, record.data(), true, 5), 0);
  ASSERT_EQ(c_->GetBlobSize(fMemo, record.data(), true, size), 0);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(c_->TruncateBlob(fMemo, record.data(), true, 8), 0);
  std::vector<uint8_t> out(8);
  uint32_t count = 0;
  ASSERT_EQ(c_->GetBlob(fMemo, record.data(), true, count, 8, out.data(), 0), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 0, 0}));
  ASSERT_EQ(c_->TruncateBlob(fMemo, record.data(), true, 0), 0);
  EXPECT_EQ(Presence(record), 0);

  // Writing past the end of an empty value leaves zeros before the bytes.
  const uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(c_->PutBlob(fMemo, record.data(), true, 10, 3, abc), 0);
  ASSERT_EQ(c_->GetBlobSize(fMemo, record.data(), true, size), 0);
  EXPECT_EQ(size, 13u);
  std::vector<uint8_t> padded(13);
  ASSERT_EQ(c_->GetBlob(fMemo, record.data(), true, count, 13, padded.data(), 0), 0);
  EXPECT_EQ(padded, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));

  EXPECT_EQ(c_->GetBlobSize(fID, record.data(), true, size), OSTREL_NOTABLOB);
  EXPECT_EQ(c_->OpenBlob(fName, record.data(), false, size, false, true, 1), OSTREL_NOTABLOB);
}

TEST_F(BlobCursor, OpensAreCountedAndStaleHandlesRefused) {
  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  uint32_t size = 0;
  ASSERT_EQ(c_->OpenBlob(fMemo, record.data(), false, size, false, true, 1), 0);
  const int32_t handle = Reference(record);
  ASSERT_EQ(c_->OpenBlob(fMemo, record.data(), false, size, false, true, 1), 0);
  // The cursor keeps the buffer, unless its server does (older servers).
  if (TestMode() != TTestMode::RemoteOld) {
    EXPECT_EQ(c_->OpenBlobs().size(), 1u);
  }
  ASSERT_EQ(c_->FreeBlob(fMemo, record.data(), false, true), 0);
  EXPECT_EQ(Reference(record), handle);
  ASSERT_EQ(c_->FreeBlob(fMemo, record.data(), false, true), 0);
  EXPECT_EQ(Reference(record), 0);
  EXPECT_TRUE(c_->OpenBlobs().empty());

  // The freed handle names nothing, also after a new open.
  std::vector<uint8_t> stale = record;
  TFieldDesc desc;
  c_->DataFileObject().GetFieldDesc(fMemo, desc);
  stale[desc.Offset()] = 1;
  StoreValue<int32_t>(stale.data() + desc.Offset() + 1, handle);
  ASSERT_EQ(c_->OpenBlob(fMemo, record.data(), false, size, false, true, 1), 0);
  EXPECT_NE(Reference(record), handle);
  EXPECT_EQ(c_->GetBlobSize(fMemo, stale.data(), true, size), OSTREL_INVALIDBLOBHANDLE);
  EXPECT_EQ(c_->FreeBlob(fMemo, stale.data(), false, true), OSTREL_INVALIDBLOBHANDLE);
  EXPECT_EQ(c_->OpenBlob(fMemo, stale.data(), false, size, false, true, 1), OSTREL_INVALIDBLOBOFFSET);
}

TEST_F(BlobCursor, The129thOpenBlobIsRefused) {
  std::vector<std::vector<uint8_t>> records;
  uint32_t size = 0;
  for (size_t i = 0; i < kMaxOpenBlobs; ++i) {
    records.push_back(Item(*c_, static_cast<int32_t>(i), "x"));
    ASSERT_EQ(c_->OpenBlob(fMemo, records.back().data(), false, size, false, true, 1), 0);
  }
  std::vector<uint8_t> one_more = Item(*c_, 999, "y");
  EXPECT_EQ(c_->OpenBlob(fMemo, one_more.data(), false, size, false, true, 1), OSTREL_OPENBLOBLIMIT);
  c_->FreeAllBlobs(true, true);
  EXPECT_EQ(c_->OpenBlob(fMemo, one_more.data(), false, size, false, true, 1), 0);
}

TEST_F(BlobCursor, ValuesGrowShrinkAndTheirBlocksAreReused) {
  OSTREL_LOCAL_ONLY("counts the blob file's blocks");
  std::string big(64 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  PutMemo(*c_, record, big);
  c_->AppendRecord(record.data(), true);
  c_->FreeRecordBlobs(record.data());
  EXPECT_TRUE(c_->OpenBlobs().empty());
  ASSERT_EQ(ReadMemo(*c_, LiveRecords(*c_).at(1)), big);
  const uint32_t blocks = c_->GetBlobBlockCount();
  EXPECT_EQ(blocks, c_->BlobBlocksNeeded(64 * 1024));

  // Shrinking frees the old chain once the record names the new value (in
  // a block of its own: the record on the disk names the old chain until
  // then); growing again takes the freed blocks first.
  std::vector<uint8_t> edit = Goto(*c_, 1);
  PutMemo(*c_, edit, "short");
  c_->ModifyRecord(edit.data(), true, true);
  EXPECT_EQ(ReadMemo(*c_, LiveRecords(*c_).at(1)), "short");
  std::vector<uint8_t> second = Item(*c_, 2, "Bob");
  PutMemo(*c_, second, big.substr(1000));
  c_->AppendRecord(second.data(), true);
  EXPECT_EQ(c_->GetBlobBlockCount(), blocks + 1);

  // A delete frees the whole chain; a new record reuses it.
  std::vector<uint8_t> current = Goto(*c_, 2);
  c_->DeleteRecord(current.data(), true);
  std::vector<uint8_t> third = Item(*c_, 3, "Cid");
  PutMemo(*c_, third, big.substr(1000));
  c_->AppendRecord(third.data(), true);
  EXPECT_EQ(c_->GetBlobBlockCount(), blocks + 1);
  const auto live = LiveRecords(*c_);
  EXPECT_EQ(ReadMemo(*c_, live.at(1)), "short");
  EXPECT_EQ(ReadMemo(*c_, live.at(2)), big.substr(1000));
}

// A damaged first block claiming a length near 4 GB: the block count is
// computed wide, so the length is measured against the file's blocks and
// refused before anything is allocated.
TEST_F(BlobCursor, ALengthNearFourGigabytesIsRefusedBeforeAllocating) {
  const uint32_t usable = c_->GetBlobBlockDataSize();
  EXPECT_EQ(c_->BlobBlocksNeeded(0xFFFFFFFFu), 0xFFFFFFFFull / usable + 1);
  EXPECT_EQ(c_->BlobBlocksNeeded(usable), 1u);
  EXPECT_EQ(c_->BlobBlocksNeeded(0), 0u);

  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  PutMemo(*c_, record, "hello");
  c_->AppendRecord(record.data(), true);
  c_->FreeRecordBlobs(record.data());
  c_.reset();
  {
    std::fstream blob(Path("Items.BLB"), std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t length = 0xFFFFFF00u;
    blob.seekp(512 + 14);
    blob.write(reinterpret_cast<const char*>(&length), sizeof length);
  }
  auto b = B().Open("Items");
  std::vector<uint8_t> damaged = Goto(*b, 1);
  uint32_t size = 0;
  EXPECT_EQ(Raised([&] { b->OpenBlob(fMemo, damaged.data(), false, size, false, true, 1); }).code,
            OSTREL_ENDOFBLOB);
}

TEST_F(BlobCursor, AValueRewrittenByAnotherUserFailsToLoad) {
  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  PutMemo(*c_, record, "first");
  c_->AppendRecord(record.data(), true);
  c_->FreeRecordBlobs(record.data());
  std::vector<uint8_t> stale = Goto(*c_, 1);

  auto b = B().Open("Items");
  std::vector<uint8_t> theirs = Goto(*b, 1);
  PutMemo(*b, theirs, "second");
  b->ModifyRecord(theirs.data(), true, true);

  uint32_t size = 0;
  EXPECT_EQ(Raised([&] { c_->OpenBlob(fMemo, stale.data(), false, size, false, true, 1); }).code,
            OSTREL_KEYORRECDELETED);
  EXPECT_EQ(ReadMemo(*c_, Goto(*c_, 1)), "second");
}

// An open value is what its open loaded: another user rewriting it between
// two reads changes neither read (the blocks the first read came from may
// still be cached); the record read again opens the new value.
TEST_F(BlobCursor, AnOpenValueKeepsWhatItLoadedWhileAnotherUserRewritesIt) {
  std::string first(64 * 1024, '\0');
  std::string second(first.size() + 100, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>('A' + i % 23);
  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  PutMemo(*c_, record, first);
  c_->AppendRecord(record.data(), true);
  c_->FreeRecordBlobs(record.data());
  ASSERT_EQ(ReadMemo(*c_, Goto(*c_, 1)), first);  // its blocks are in the cache now

  std::vector<uint8_t> mine = Goto(*c_, 1);
  uint32_t size = 0;
  ASSERT_EQ(c_->OpenBlob(fMemo, mine.data(), false, size, false, true, 1), 0);
  ASSERT_EQ(size, first.size());
  const auto read = [&](uint32_t offset, uint32_t length) {
    std::string part(length, '\0');
    uint32_t count = 0;
    EXPECT_EQ(c_->GetBlob(fMemo, mine.data(), true, count, length, reinterpret_cast<uint8_t*>(part.data()), offset),
              0);
    EXPECT_EQ(count, length);
    return part;
  };
  EXPECT_EQ(read(0, size / 2), first.substr(0, size / 2));

  auto b = B().Open("Items");
  std::vector<uint8_t> theirs = Goto(*b, 1);
  PutMemo(*b, theirs, second);
  b->ModifyRecord(theirs.data(), true, true);

  EXPECT_EQ(read(size / 2, size - size / 2), first.substr(size / 2));
  EXPECT_EQ(read(0, size), first);
  ASSERT_EQ(c_->FreeBlob(fMemo, mine.data(), false, true), 0);
  EXPECT_EQ(ReadMemo(*c_, Goto(*c_, 1)), second);
}

// A whole-value read keeps nothing open: it gives what the record names,
// refuses a value another user rewrote since the record was read as an
// open would, and gives a value open on this cursor with its change not yet
// written, leaving that open as it was.
TEST_F(BlobCursor, AWholeValueReadGivesWhatAnOpenReadAndFreeWould) {
  std::string first(64 * 1024, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> record = Item(*c_, 1, "Ann");
  PutMemo(*c_, record, first);
  c_->AppendRecord(record.data(), true);
  c_->FreeRecordBlobs(record.data());
  std::vector<uint8_t> empty = Item(*c_, 2, "Bob");
  c_->AppendRecord(empty.data(), true);

  const auto whole = [&](std::vector<uint8_t>& image, std::vector<uint8_t>& dest) {
    uint32_t size = 99;
    EXPECT_EQ(c_->ReadBlobValue(fMemo, image.data(), true, dest, size), 0);
    EXPECT_GE(dest.size(), size);
    return std::string(dest.begin(), dest.begin() + size);
  };
  std::vector<uint8_t> stale = Goto(*c_, 1);
  const std::vector<uint8_t> before = stale;
  std::vector<uint8_t> dest;
  EXPECT_EQ(whole(stale, dest), first) << "from the file";
  EXPECT_EQ(whole(stale, dest), first) << "from the cache, into the same memory";
  EXPECT_EQ(stale, before) << "the record still names the value, not a handle";
  std::vector<uint8_t> none = Goto(*c_, 2);
  EXPECT_EQ(whole(none, dest), "");
  uint32_t size = 0;
  EXPECT_EQ(c_->ReadBlobValue(fName, stale.data(), true, dest, size), OSTREL_NOTABLOB);

  auto b = B().Open("Items");
  std::vector<uint8_t> theirs = Goto(*b, 1);
  PutMemo(*b, theirs, "second");
  b->ModifyRecord(theirs.data(), true, true);
  EXPECT_EQ(Raised([&] { c_->ReadBlobValue(fMemo, stale.data(), true, dest, size); }).code,
            OSTREL_KEYORRECDELETED);
  std::vector<uint8_t> fresh = Goto(*c_, 1);
  EXPECT_EQ(whole(fresh, dest), "second");

  PutMemo(*c_, fresh, "not yet written");
  EXPECT_EQ(whole(fresh, dest), "not yet written");
  EXPECT_EQ(c_->FreeBlob(fMemo, fresh.data(), false, true), 0) << "the edit's open is still there";
  EXPECT_EQ(c_->FreeBlob(fMemo, fresh.data(), false, true), OSTREL_INVALIDBLOBHANDLE);
}

// Memos outside the full-text index, small enough for the default blob cache:
// an open for reading keeps its bytes where the cache has them until
// something would change them, and a chain read once is not walked again
// while nothing changed. Neither may show anything but the value loaded.
class SharedBlobValue : public ChangeTest {
 protected:
  static constexpr size_t kMemoBytes = 12 * 1024;  // 25 blocks of the default size
  // More memos than the default blob cache (64 blocks) holds.
  static constexpr int32_t kRecords = 8;
  void SetUp() override {
    ChangeTest::SetUp();
    TTableDefinition definition = ItemsDefinition();
    definition.TextIndex = TIndexDesc{};
    CreateTable("Plain", definition);
    c_ = a_->Open("Plain");
    for (int32_t id = 1; id <= kRecords; ++id) {
      std::vector<uint8_t> record = Item(*c_, id, "N" + std::to_string(id));
      PutMemo(*c_, record, Memo('a' + id));
      c_->AppendRecord(record.data(), true);
      c_->FreeRecordBlobs(record.data());
    }
    // Written blocks stay in the cache until written back, and only blocks
    // written back may leave it.
    c_->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  }
  void TearDown() override {
    c_.reset();
    ChangeTest::TearDown();
  }
  static std::string Memo(int seed) {
    std::string text(kMemoBytes, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(' ' + (seed + i * 7) % 90);
    return text;
  }
  static void Rewrite(TDataCursor& c, uint32_t n, const std::string& memo) {
    std::vector<uint8_t> record = Goto(c, n);
    PutMemo(c, record, memo);
    c.ModifyRecord(record.data(), true, true);
  }
  std::string Whole(TDataCursor& c, std::vector<uint8_t>& record) {
    std::vector<uint8_t> dest;
    uint32_t size = 0;
    EXPECT_EQ(c.ReadBlobValue(fMemo, record.data(), true, dest, size), 0);
    return std::string(dest.begin(), dest.begin() + size);
  }
  // Equal values, or where they part (a 12 KB value printed whole says little).
  static testing::AssertionResult Same(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    const size_t n = std::min(got.size(), want.size());
    const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                                                        want.begin()).first - got.begin());
    return testing::AssertionFailure() << got.size() << " bytes against " << want.size() << ", first difference at "
                                       << at;
  }
  std::unique_ptr<TDataCursor> c_;
};

// Whatever happens to the blob cache between an open and its reads (the
// value rewritten here or by another user, its blocks pushed out by other
// values, the caches dropped, a transaction rolled back), the open reads
// the value it loaded; the record read again gives the value stored then.
TEST_F(SharedBlobValue, AnOpenValueReadsWhatItLoadedWhateverTheCacheDoesMeanwhile) {
  const std::string first = Memo(0), second = Memo(1);
  struct TCase {
    const char* name;
    std::function<void()> meanwhile;
    bool rewritten;
    bool localOnly = false;
  };
  const TCase cases[] = {
      {"rewritten here through another cursor",
       [&] {
         auto d = a_->Open("Plain");
         Rewrite(*d, 1, second);
       },
       true},
      {"rewritten by another user, noticed here by the next read",
       [&] {
         auto b = B().Open("Plain");
         Rewrite(*b, 1, second);
         Goto(*c_, 2);
       },
       true},
      {"rewritten by another process, noticed here by the next read",
       [&] {
         const std::string folder = folder_;
         EXPECT_EQ(mavrel::test::RunInChild([&] {
                     TStation other(folder);
                     auto b = other.Open("Plain");
                     Rewrite(*b, 1, second);
                     return ReadMemo(*b, Goto(*b, 1)) == second ? 0 : 1;
                   }),
                   0);
         Goto(*c_, 2);
       },
       true, true},
      {"its blocks pushed out of the cache by other values",
       [&] {
         for (uint32_t n = 2; n <= kRecords; ++n) {
           std::vector<uint8_t> other = Goto(*c_, n);
           EXPECT_TRUE(Same(ReadMemo(*c_, other), Memo('a' + static_cast<int>(n))));
         }
       },
       false},
      {"the table's caches dropped", [&] { FilesOf(*c_).ClearBlockCache(); }, false, true},
      {"a transaction that rewrote it rolled back",
       [&] {
         a_->dir->StartTransaction();
         auto d = a_->Open("Plain");
         Rewrite(*d, 1, second);
         d.reset();
         a_->dir->RollbackTransaction();
       },
       false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.localOnly && c_->Remote() != nullptr) continue;
    Rewrite(*c_, 1, first);
    ASSERT_TRUE(Same(ReadMemo(*c_, Goto(*c_, 1)), first));  // its blocks are in the cache now
    std::vector<uint8_t> mine = Goto(*c_, 1);
    uint32_t size = 0;
    ASSERT_EQ(c_->OpenBlob(fMemo, mine.data(), false, size, false, true, 1), 0);
    ASSERT_EQ(size, first.size());
    if (c_->Remote() == nullptr) {
      EXPECT_EQ(c_->LocalBlobFile()->SharedValueCount(), 1u) << "read where it lies";
    }
    const auto read = [&](uint32_t offset, uint32_t length) {
      std::string part(length, '\0');
      uint32_t count = 0;
      EXPECT_EQ(c_->GetBlob(fMemo, mine.data(), true, count, length, reinterpret_cast<uint8_t*>(part.data()), offset),
                0);
      return part;
    };
    EXPECT_TRUE(Same(read(0, 1000), first.substr(0, 1000)));
    k.meanwhile();
    // Another value read now takes whatever block objects went back to the pool.
    std::vector<uint8_t> other = Goto(*c_, kRecords);
    EXPECT_TRUE(Same(Whole(*c_, other), Memo('a' + kRecords)));
    EXPECT_TRUE(Same(read(1000, size - 1000), first.substr(1000)));
    EXPECT_TRUE(Same(read(0, size), first));
    // A whole-value read of the open value goes through the open.
    EXPECT_TRUE(Same(Whole(*c_, mine), first));
    ASSERT_EQ(c_->FreeBlob(fMemo, mine.data(), false, true), 0);
    EXPECT_TRUE(Same(ReadMemo(*c_, Goto(*c_, 1)), k.rewritten ? second : first));
  }
}

// A value read again after its chain changed is read anew: a record read
// before another cursor rewrote the value in place is refused as stale
// (not served from the chain read before), the record read again gives the
// new value, and a value whose blocks went to other values meanwhile is
// read whole from wherever it lies now.
TEST_F(SharedBlobValue, AValueReadAgainAfterItsChainChangedIsReadAnew) {
  const std::string first = Memo('a' + 1), second = Memo(7);
  std::vector<uint8_t> stale = Goto(*c_, 1);
  ASSERT_TRUE(Same(Whole(*c_, stale), first));
  ASSERT_TRUE(Same(Whole(*c_, stale), first)) << "the chain read before";

  auto d = a_->Open("Plain");
  Rewrite(*d, 1, second);
  uint32_t size = 0;
  std::vector<uint8_t> dest;
  EXPECT_EQ(Raised([&] { c_->ReadBlobValue(fMemo, stale.data(), true, dest, size); }).code, OSTREL_KEYORRECDELETED);
  EXPECT_EQ(Raised([&] { c_->OpenBlob(fMemo, stale.data(), false, size, false, true, 1); }).code,
            OSTREL_KEYORRECDELETED);
  std::vector<uint8_t> fresh = Goto(*c_, 1);
  EXPECT_TRUE(Same(Whole(*c_, fresh), second));
  EXPECT_TRUE(Same(ReadMemo(*c_, fresh), second));

  // So is one another user rewrote: the change found drops the chain read
  // before with the cache.
  std::vector<uint8_t> three = Goto(*c_, 3);
  ASSERT_TRUE(Same(Whole(*c_, three), Memo('a' + 3)));
  ASSERT_TRUE(Same(Whole(*c_, three), Memo('a' + 3)));
  {
    auto b = B().Open("Plain");
    Rewrite(*b, 3, second);
  }
  EXPECT_EQ(Raised([&] { c_->ReadBlobValue(fMemo, three.data(), true, dest, size); }).code, OSTREL_KEYORRECDELETED);
  three = Goto(*c_, 3);
  EXPECT_TRUE(Same(Whole(*c_, three), second));

  // Record 2's chain read twice (the second time as read before), then the
  // others rewritten: their blocks push record 2's out of the cache and
  // take over their objects.
  std::vector<uint8_t> two = Goto(*c_, 2);
  ASSERT_TRUE(Same(Whole(*c_, two), Memo('a' + 2)));
  ASSERT_TRUE(Same(Whole(*c_, two), Memo('a' + 2)));
  for (uint32_t n = 4; n <= kRecords; ++n) Rewrite(*d, n, Memo(static_cast<int>(n) * 3));
  EXPECT_TRUE(Same(Whole(*c_, two), Memo('a' + 2)));
  EXPECT_TRUE(Same(ReadMemo(*c_, two), Memo('a' + 2)));
  EXPECT_TRUE(Same(Whole(*c_, fresh), second));
}

}  // namespace
}  // namespace ostrel::test
