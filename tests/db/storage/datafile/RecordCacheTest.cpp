// The record cache: slot reuse through the deleted chain, group reads and
// write-back counted through the file, transactions, limits, clearing and
// trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include "db/storage/CacheBudget.h"
#include "db/storage/PoisonMemory.h"
#include "db/storage/PooledMemory.h"
#include "tests/db/storage/datafile/DataFileTestSupport.h"
#include "tests/db/storage/files/StorageTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::testing {
namespace {

// A data file's record blocks come from slabs: each block handed out is
// whole and apart from every other in use, a block given back is used again
// before a new slab is taken, and slabs with no block in use go back to the
// heap but one. Blocks may outlive their owner or its block size (a
// restructure): their slabs go back with their last block (the leak check
// of the sanitizer build finds them otherwise).
TEST(RecordSlabs, BlocksStayWholeAndApartAndFreedBlocksAreUsedBeforeANewSlab) {
  struct TCase {
    const char* name;
    size_t bytes;
    size_t slabBytes;
  };
  const TCase cases[] = {
      {"the smallest records", 24, 4088},
      {"92-byte records, slabs sized to their stored blocks", 152, 4048},
      {"one block a slab", 2040, 4000},
      {"records larger than a slab", 8184, 4088},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto slabs = std::make_unique<TRecordSlabs>();
    std::vector<std::pair<uint8_t*, uint8_t>> live;  // block, the byte it was filled with
    const auto take = [&](uint8_t fill) {
      auto* block = static_cast<uint8_t*>(slabs->Allocate(c.bytes, c.slabBytes));
      std::memset(block, fill, c.bytes);
#ifdef OSTREL_POOL_ASAN
      // The sanitizer still reports a record written past its end.
      EXPECT_TRUE(__asan_address_is_poisoned(block + c.bytes)) << "no guard after a block";
#endif
      live.emplace_back(block, fill);
    };
    const auto give = [&](size_t i) {
      const auto [block, fill] = live[i];
      for (size_t b = 0; b < c.bytes; ++b) ASSERT_EQ(block[b], fill) << "a block was written through another";
      TRecordSlabs::Free(block);
      live[i] = live.back();
      live.pop_back();
    };
    // Until a second slab is taken (a slab from the pool's lists may hold
    // more blocks than one from the heap).
    for (uint8_t fill = 1; slabs->SlabCount() < 2; ++fill) take(fill);
    ASSERT_GE(slabs->BlockRoom(), 2u);
    std::mt19937 random(98);
    for (int step = 0; step < 6000; ++step) {
      // Grows, then shrinks, then grows again, giving back at random places.
      const bool grow = live.empty() || ((step / 1500) % 2 == 0 ? random() % 4 != 0 : random() % 4 == 0);
      if (grow) {
        const size_t slabsBefore = slabs->SlabCount();
        const bool roomHeld = live.size() < slabs->BlockRoom();
        take(static_cast<uint8_t>(step));
        if (roomHeld) {
          ASSERT_EQ(slabs->SlabCount(), slabsBefore) << "a new slab beside a free block, step " << step;
        }
      } else {
        give(random() % live.size());
      }
      // A slab in use holds a block; one empty slab may wait.
      ASSERT_LE(slabs->SlabCount(), live.size() + 1) << "step " << step;
      ASSERT_GE(slabs->BlockRoom(), live.size());
    }
    const size_t half = live.size() / 2;
    while (live.size() > half) give(live.size() - 1);
    // Another block size (a restructure) starts new slabs; the old ones go
    // with their last blocks.
    void* other = slabs->Allocate(c.bytes + 16, c.slabBytes + 16);
    std::memset(other, 0xEE, c.bytes + 16);
    while (live.size() > half / 2) give(0);
    // The owner goes first: the blocks still in use keep their slabs.
    slabs.reset();
    while (!live.empty()) give(live.size() - 1);
    TRecordSlabs::Free(other);
  }
}

// A new slab takes a block the memory pool lists free (a data file's stored
// blocks, given up as its record cache grows) before it goes to the heap,
// never the rest of the region the pool carves or a fresh region; a block
// of a smaller size class serves none. The slabs go back to the lists with
// their last block. Each block stays whole, and the sanitizer still reports
// a record written past its end, also into the slack after a pooled slab's
// last block. In a child, whose pool is drained first.
TEST(RecordSlabs, NewSlabsTakeThePoolsListedBlocksFirstThenTheHeap) {
  struct TCase {
    const char* name;
    size_t bytes;      // a record's block
    size_t slabBytes;  // a heap slab's at most (the stored block's bytes)
    size_t listed;     // the size of the blocks listed free
    size_t listedCount;
    size_t pooledSlabs;  // slabs expected out of them
  };
  const TCase cases[] = {
      {"92-byte records, the stored blocks given back", 152, 4048, 4048, 6, 6},
      {"the smallest records", 24, 4088, 4088, 3, 3},
      {"one block a slab", 2040, 4000, 4000, 4, 4},
      {"records larger than a page", 8184, 4088, 8320, 2, 2},
      {"records larger than a page, blocks of their slab's bytes", 8184, 4088, 8256, 2, 0},
      {"one large listed block, cut", 152, 4048, 65536, 1, 16},
      {"smaller listed blocks only", 152, 4048, 2048, 8, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int failed = mavrel::test::RunInChild([c] {
      // Every listed block and the region's rest taken: a fresh region is
      // carved from here on.
      const size_t drained = PooledMemoryStats().RegionBytes;
      while (PooledMemoryStats().RegionBytes == drained) (void)AllocatePooled(1024);
      const size_t regions = PooledMemoryStats().RegionBytes;
      std::vector<void*> given;
      for (size_t i = 0; i < c.listedCount; ++i) given.push_back(AllocatePooled(c.listed));
      for (void* p : given) FreePooled(p, c.listed);
      const size_t listedBytes = PooledMemoryStats().FreeBytes;
      if (listedBytes != c.listedCount * PooledBlockBytes(c.listed)) return 1;

      auto slabs = std::make_unique<TRecordSlabs>();
      std::vector<std::pair<uint8_t*, uint8_t>> live;
      uint8_t fill = 0;
      // Two heap slabs past the pooled ones.
      while (slabs->SlabCount() < c.pooledSlabs + 2) {
        auto* block = static_cast<uint8_t*>(slabs->Allocate(c.bytes, c.slabBytes));
        std::memset(block, ++fill, c.bytes);
#ifdef OSTREL_POOL_ASAN
        if (!__asan_address_is_poisoned(block + c.bytes)) return 2;
#endif
        live.emplace_back(block, fill);
      }
      if (slabs->PooledSlabCount() != c.pooledSlabs) return 3;
      const TPooledMemoryStats taken = PooledMemoryStats();
      if (taken.RegionBytes != regions) return 4;
      if (c.pooledSlabs > 0 && taken.FreeBytes >= listedBytes) return 5;
      for (const auto& [block, f] : live) {
        if (std::count(block, block + c.bytes, f) != static_cast<std::ptrdiff_t>(c.bytes)) return 6;
      }
      for (const auto& [block, f] : live) TRecordSlabs::Free(block);
      slabs.reset();
      // Every pooled slab listed again, the merges aside.
      const TPooledMemoryStats back = PooledMemoryStats();
      if (back.RegionBytes != regions || back.FreeBytes != listedBytes) return 7;
      return 0;
    });
    EXPECT_EQ(failed, 0);
  }
}

class RecordCache : public ::testing::Test {
 protected:
  void TearDown() override {
    data_.reset();
    for (const std::string& f : files_) DeleteMemoryFile(f);
  }
  // A new table of one string field with `records` records "r<n>", written.
  TDataFile& Create(uint8_t size, uint32_t records, bool encrypted = false) {
    files_.push_back(MemoryName(std::string("t").append(std::to_string(files_.size()))));
    data_ = std::make_unique<TDataFile>(table_);
    data_->InMemory = true;
    data_->FileName = files_.back();
    data_->InitNewFile(0, 0, 0, 0, encrypted, "pw", "", 0, TextFields(size));
    for (uint32_t n = 1; n <= records; ++n) Insert(std::string("r").append(std::to_string(n)));
    FlushPoint();
    return *data_;
  }
  void Reopen() {
    data_->Close();
    data_->Open();
  }
  uint32_t Insert(const std::string& text) {
    TRecord* r = nullptr;
    EXPECT_TRUE(data_->AllocateRecord(nullptr, r));
    r->InitImage(false);
    r->SetDeleted(false);
    PutString(*r, Field(), text);
    const uint32_t n = r->RecordNumber();
    data_->ReleaseRecord(r);
    return n;
  }
  void Delete(uint32_t n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
    data_->FreeRecord(r);
    data_->ReleaseRecord(r);
  }
  std::string Text(uint32_t n, bool readAhead = false, bool forward = true) {
    TRecord* r = nullptr;
    EXPECT_TRUE(data_->GetRecord(nullptr, n, readAhead, false, forward, r));
    EXPECT_EQ(r->RecordNumber(), n);
    if (!r->IsDeleted()) {
      EXPECT_EQ(LoadValue<uint32_t>(r->GetImage() + 1), n);
    }
    const std::string text = r->IsDeleted() ? "<deleted>" : GetString(*r, Field());
    data_->ReleaseRecord(r);
    return text;
  }
  void FlushPoint() {
    data_->FlushRecords();
    data_->WriteFieldDescs();
    data_->WriteHeader(false);
  }
  const TFieldDesc& Field() { return data_->FieldDescs()[0]; }

  TFakeTable table_;
  std::unique_ptr<TDataFile> data_;
  std::vector<std::string> files_;
};

TEST_F(RecordCache, DeletedSlotsAreReusedLastFreedFirst) {
  struct {
    bool noPrimaryIndex;
    std::vector<uint32_t> expected;
  } cases[] = {{false, {7, 3, 11}}, {true, {11, 12, 13}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noPrimaryIndex);
    Create(10, 10);
    table_.NoPrimary = c.noPrimaryIndex;
    Delete(3);
    Delete(7);
    FlushPoint();
    Reopen();  // the chain lives in the file, not in the cache
    EXPECT_EQ(Text(3), "<deleted>");
    std::vector<uint32_t> taken;
    for (const char* t : {"x", "y", "z"}) taken.push_back(Insert(t));
    EXPECT_EQ(taken, c.expected);
    FlushPoint();
    Reopen();
    EXPECT_EQ(Text(taken[0]), "x");
    EXPECT_EQ(Text(taken[2]), "z");
    data_->VerifyHeader();
    table_.NoPrimary = false;
  }
}

TEST_F(RecordCache, AChainLeadingToALiveRecordIsRefusedAndTheRecordKept) {
  Create(10, 5);
  data_->SetDeletedHead(4);  // record 4 is live
  TRecord* r = nullptr;
  EXPECT_EQ(Raised([&] { data_->AllocateRecord(nullptr, r); }).ErrorCode, OSTREL_FILECORRUPT);
  EXPECT_EQ(Text(4), "r4");
  // Freeing a record twice leaves the chain as it was.
  data_->SetDeletedHead(0);
  Delete(2);
  Delete(2);
  EXPECT_EQ(data_->Header().DeletedHead(), 2u);
  ASSERT_TRUE(data_->GetRecord(nullptr, 2, false, false, true, r));
  EXPECT_EQ(r->GetNextDeleted(), 0u);
  data_->ReleaseRecord(r);
}

TEST_F(RecordCache, ScansReadOneGroupPer8KInEitherDirection) {
  TCountingFiles counting;
  Create(10, 10000);  // 21-byte records: 390 per group
  Reopen();
  const uint32_t group = data_->ReadGroup();
  ASSERT_EQ(group, 8192u / 21);
  const uint32_t expectedReads = (10000 + group - 1) / group;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    data_->DiscardRecordCache();
    counting.Reset();
    for (uint32_t i = 0; i < 10000; ++i) {
      const uint32_t n = forward ? i + 1 : 10000 - i;
      ASSERT_EQ(Text(n, true, forward), std::string("r").append(std::to_string(n)));
    }
    EXPECT_EQ(counting.counts->Reads, expectedReads);
    EXPECT_EQ(counting.counts->Writes, 0u);
    EXPECT_LE(data_->CachedRecordCount(), data_->RecordCacheCapacity());
  }
  EXPECT_GT(data_->Stats().CacheHits, 19000u);
}

TEST_F(RecordCache, ReadAheadFollowsTheCursorsIndexAndChecksForChangesOnAMiss) {
  TCountingFiles counting;
  Create(10, 100);
  Reopen();
  TFakeCursor cursor(table_);
  cursor.Consecutive = 5;
  counting.Reset();
  TRecord* r = nullptr;
  ASSERT_TRUE(data_->GetRecord(&cursor, 10, true, true, true, r));
  data_->ReleaseRecord(r);
  EXPECT_EQ(cursor.ChangeChecks, 1);
  EXPECT_EQ(data_->CachedRecordCount(), 5u);  // 10..14
  ASSERT_TRUE(data_->GetRecord(&cursor, 14, true, true, true, r));
  data_->ReleaseRecord(r);
  EXPECT_EQ(cursor.ChangeChecks, 1);  // a hit asks nobody
  EXPECT_EQ(counting.counts->Reads, 1u);
  // A cursor that resynchronised gets no record and starts over.
  cursor.ReportChange = true;
  EXPECT_FALSE(data_->GetRecord(&cursor, 50, true, true, true, r));
  EXPECT_EQ(r, nullptr);
  // With strict change detection nobody is asked.
  table_.FakeSession.Settings.StrictChangeDetection = true;
  ASSERT_TRUE(data_->GetRecord(&cursor, 50, false, false, true, r));
  data_->ReleaseRecord(r);
  EXPECT_EQ(cursor.ChangeChecks, 2);
  EXPECT_EQ(Raised([&] { data_->GetRecord(&cursor, 0, false, false, true, r); }).ErrorCode,
            OSTREL_FILECORRUPT);
}

TEST_F(RecordCache, ATransactionWritesNothingUntilItsFlushThenOneRun) {
  TCountingFiles counting;
  Create(80, 0);  // ~100-byte records
  counting.Reset();
  table_.Transaction = true;
  for (int i = 1; i <= 1000; ++i) Insert("row " + std::to_string(i));
  EXPECT_EQ(counting.counts->Writes, 0u);
  EXPECT_EQ(data_->CachedRecordCount(), 1000u);
  EXPECT_GT(data_->RecordCacheCapacity(), 163u);  // grew in steps of 64
  EXPECT_EQ(Raised([&] { data_->ClearRecordCache(); }).ErrorCode, OSTREL_FILECORRUPT);
  EXPECT_EQ(data_->CachedRecordCount(), 1000u);  // nothing dropped
  table_.Transaction = false;
  FlushPoint();
  EXPECT_EQ(data_->Stats().WriteBackRuns, 1u);
  EXPECT_EQ(counting.counts->Writes, 2u);  // the run and the header
  data_->TrimRecordCache();
  // Back within the 16384 bytes of the setting, the records' bookkeeping
  // counted with their images, but never below one group read of 8192 bytes.
  const uint32_t size = data_->GetRecordSize();
  EXPECT_LE(data_->CachedRecordCount(), std::max(16384u / (size + 128u), 8192u / size));
  EXPECT_GE(data_->CachedRecordCount(), 8192u / size);
  Reopen();
  EXPECT_EQ(Text(1000), "row 1000");
  data_->VerifyHeader();
}

TEST_F(RecordCache, OutsideATransactionEvictionWritesBackInRuns) {
  TCountingFiles counting;
  Create(80, 0);
  const size_t capacity = data_->RecordCacheCapacity();
  counting.Reset();
  for (size_t i = 1; i <= capacity + 1; ++i) Insert("row");
  // The cache was full of dirty records: one run made room, and it did not grow.
  EXPECT_EQ(counting.counts->Writes, 1u);
  EXPECT_EQ(data_->RecordCacheCapacity(), capacity);
}

TEST_F(RecordCache, ScatteredChangesAreWrittenAsOneSpanKeepingTheSlotsBetween) {
  TCountingFiles counting;
  table_.FakeSession.Settings.RecordBufferBytes = 1 << 20;
  Create(10, 3000);  // 21-byte records
  // Every fifth record, then records appended past the file's end, whose
  // span has no stored bytes to keep: those go run by run.
  // Built by appending: GCC's Release build warns of an overlapping copy in
  // a number concatenated onto a literal.
  const auto numbered = [](char prefix, uint32_t n) {
    std::string text(1, prefix);
    text += std::to_string(n);
    return text;
  };
  for (const uint32_t appended : {0u, 40u}) {
    SCOPED_TRACE(appended);
    Reopen();
    counting.Reset();
    for (uint32_t n = 5; n <= 3000; n += 5) {
      TRecord* r = nullptr;
      ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
      PutString(*r, Field(), numbered('c', n));
      data_->ReleaseRecord(r);
    }
    for (uint32_t i = 0; i < appended; ++i) Insert("new");
    const uint32_t readsBefore = counting.counts->Reads;
    const uint32_t writesBefore = counting.counts->Writes;
    data_->FlushRecords();
    if (appended == 0) {
      // 600 records, 63 KB of slots: one read of the span and one write.
      EXPECT_EQ(counting.counts->Writes - writesBefore, 1u);
      EXPECT_EQ(counting.counts->Reads - readsBefore, 1u);
    } else {
      // The span's read came short; then each run on its own (3000 joins
      // the appended ones).
      EXPECT_EQ(counting.counts->Writes - writesBefore, 600u);
    }
    FlushPoint();
    Reopen();
    for (uint32_t n = 1; n <= 3000 + appended; ++n) {
      const std::string expected = n > 3000 ? "new" : numbered(n % 5 == 0 ? 'c' : 'r', n);
      ASSERT_EQ(Text(n), expected) << n;
    }
    data_->VerifyHeader();
  }
}

TEST_F(RecordCache, AFullCacheTakesBudgetFromTheOtherMemberOnlyWhenItsObjectsAreOlder) {
  table_.FakeSession.Settings.RecordBufferBytes = 65536;
  Create(80, 0);  // ~100-byte records: about 200 to a 64 KB share
  for (int i = 0; i < 5000; ++i) Insert("row");
  data_->ClearRecordCache();
  TCacheBudget budget(2 * 65536);
  TFakeMember other;
  other.Share = other.Used = 65536;
  budget.Join(&other);
  data_->SetCacheBudget(&budget);
  struct TDetach {
    TDataFile& file;
    ~TDetach() { file.SetCacheBudget(nullptr); }
  } detach{*data_};
  uint32_t next = 1;
  const auto read = [&](int count) {
    for (int i = 0; i < count; ++i) {
      TRecord* r = nullptr;
      ASSERT_TRUE(data_->GetRecord(nullptr, next++, false, false, true, r));
      data_->ReleaseRecord(r);
    }
  };
  while (data_->CachedRecordCount() < data_->RecordCacheCapacity()) read(1);
  const size_t capacity = data_->RecordCacheCapacity();
  // The other member's objects were used last: the record cache keeps its
  // share and evicts its own.
  other.Oldest = budget.Stamp() + 1000;
  read(200);
  EXPECT_EQ(data_->RecordCacheCapacity(), capacity);
  EXPECT_EQ(data_->CacheShareBytes(), 65536u);
  // New records are written once: they take nothing, however old the other
  // member's objects are.
  other.Oldest = 0;
  for (int i = 0; i < 300; ++i) Insert("new");
  EXPECT_TRUE(other.Asked.empty());
  EXPECT_EQ(data_->CacheShareBytes(), 65536u);
  // Read records of a cache older than the other's objects: it gives back,
  // never below its floor.
  read(2000);
  EXPECT_GT(data_->RecordCacheCapacity(), capacity);
  ASSERT_FALSE(other.Asked.empty());
  EXPECT_EQ(other.Asked.back().second, budget.FloorBytes());
  EXPECT_EQ(other.Share, budget.FloorBytes());
  EXPECT_EQ(data_->CacheShareBytes() + other.Share, budget.TotalBytes());
  // A share the other member does not use goes first, whatever its age.
  other.Asked.clear();
  data_->GiveShare(16384, 0);
  other.Share += 16384;
  other.Used = 0;
  other.Oldest = budget.Stamp() + 1000;
  read(500);
  EXPECT_FALSE(other.Asked.empty());
  EXPECT_EQ(data_->CacheShareBytes() + other.Share, budget.TotalBytes());
  budget.Leave(&other);
}

// A member that asks at every miss (the record cache) keeps what its last ask
// found, against a model of the other member: an ask held back never hides
// objects older than the asker's (another member's oldest object only gets
// newer), bytes the other member comes to hold unused are found within the
// held asks' limit, and while the asker's objects are the newest the other
// member is not looked at again at every ask.
TEST(CacheBudget, AnAskerKeepsWhatItsLastAskFoundAndTakesAsTheModelDoes) {
  constexpr size_t kK = 1024;
  struct TCase {
    const char* name;
    uint32_t askerStep, otherStep;  // how far each side's oldest use moves at most a step
    uint32_t dropEvery;             // the other drops objects every this many steps (0: never)
  };
  const TCase cases[] = {
      {"the asker's objects stay the newest", 3, 5, 0},
      {"the other's objects fall behind now and then", 5, 3, 0},
      {"both move alike", 4, 4, 0},
      {"the other drops objects now and then", 3, 5, 97},
      {"the other drops objects often", 4, 4, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    TCacheBudget budget(160 * kK);  // floor 10 K
    TFakeMember asker, other;
    asker.Share = asker.Used = 60 * kK;
    other.Share = other.Used = 100 * kK;
    asker.Oldest = 1000;
    other.Oldest = 900;
    budget.Join(&other);
    budget.Join(&asker);
    TCacheBudget::TAskState state;
    int missedSpare = 0, asks = 0, held = 0, olderAsks = 0;
    for (int step = 0; step < 5000; ++step) {
      asker.Oldest += random() % (c.askerStep + 1);
      other.Oldest += random() % (c.otherStep + 1);
      if (c.dropEvery != 0 && step % c.dropEvery == 0) other.Used = other.Used > 8 * kK ? other.Used - 8 * kK : 0;
      *budget.Clock() = std::max(asker.Oldest, other.Oldest) + 100;  // newer than every cached object
      // What the model says the other could give now.
      const bool above = other.Share > budget.FloorBytes();
      const bool spare = above && other.Share - std::min(other.Share, other.Used) >= 4 * kK;
      const bool older = above && TCacheBudget::Older(other.Oldest, asker.Oldest);
      olderAsks += older ? 1 : 0;
      const size_t before = other.Share;
      const int looks = other.Looks;
      const size_t given = budget.Take(asker, 4 * kK, &state);
      ++asks;
      asker.Share += given;
      ASSERT_EQ(asker.Share + other.Share, 160 * kK) << "step " << step;
      ASSERT_EQ(before - other.Share, given) << "step " << step;
      if (given == 0) {
        ASSERT_FALSE(older) << "step " << step << ": the other's older objects were not asked for";
        missedSpare = spare ? missedSpare + 1 : 0;
        ASSERT_LE(missedSpare, 257) << "step " << step << ": the other's unused bytes were not found";
        if (other.Looks == looks) ++held;
      } else {
        missedSpare = 0;
        ASSERT_TRUE(spare || older) << "step " << step;
        asker.Used = asker.Share;
      }
    }
    // (Where the other drops objects every few asks, its unused bytes answer
    // nearly every ask.)
    if (c.dropEvery == 0 || c.dropEvery > 50) {
      EXPECT_GT(held, 0) << "every ask that could give nothing looked at the other member";
    }
    if (olderAsks == 0 && c.dropEvery == 0) {
      EXPECT_GT(held, asks * 9 / 10);
    }
  }
}

TEST_F(RecordCache, ARecordIsOneBlockWhoseWholeSizeTheCacheCounts) {
  table_.FakeSession.Settings.RecordBufferBytes = 65536;
  for (const uint8_t size : {uint8_t{1}, uint8_t{40}, uint8_t{80}, uint8_t{200}, uint8_t{250}}) {
    SCOPED_TRACE(size);
    TDataFile& file = Create(size, 0);
    const uint16_t recordSize = file.GetRecordSize();
    TRecord* r = file.NewRecordObject();
    // The image follows the object in the same block and holds the record.
    EXPECT_EQ(r->GetImage(), reinterpret_cast<uint8_t*>(r) + sizeof(TRecord));
    ASSERT_GE(r->ImageCapacity(), recordSize);
    // Every byte of the room is the record's own (the sanitizer checks the
    // block's end), and a reset clears all of it.
    std::memset(r->GetImage(), 0xA5, r->ImageCapacity());
    r->Reset();
    EXPECT_EQ(std::count(r->GetImage(), r->GetImage() + r->ImageCapacity(), 0), std::ptrdiff_t(r->ImageCapacity()));
    // What the budget is charged covers the block and its heap header, and
    // wastes less than one heap step beyond them.
    const size_t held = TRecord::HeldBytes(recordSize);
    EXPECT_GE(held, sizeof(TRecord) + r->ImageCapacity() + 8);
    EXPECT_LT(held, sizeof(TRecord) + std::max<size_t>(recordSize, 16) + 8 + 16);
    file.FreeRecordObject(r);
    // The cache keeps within its bytes with every record charged that block
    // and its places in the cache's lists.
    EXPECT_LE(file.RecordCacheCapacity() * held, 65536u);
    EXPECT_GE(file.RecordCacheCapacity() * (held + 80), 65536u - (held + 80));
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes its heap hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The heap bytes in use now, large blocks included (under the address
// sanitizer its own count: the C library's then sees none of the program's
// blocks).
size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST_F(RecordCache, ACacheFilledToItsBytesHoldsThatMuchMemoryAndNoMore) {
  // What the cache counts for a record must be what the record costs: its
  // block, and its places in the number index and in the list. Counted
  // short, a full cache holds more memory than the session gave it; counted
  // long, it holds fewer records than the bytes pay for, and every record
  // it could have held costs a read again. Record sizes about the usual
  // ones, each filled by reads in scattered order (the index and the list
  // grow as the cache does).
  constexpr uint32_t kBytes = 1 << 20;
  table_.FakeSession.Settings.RecordBufferBytes = kBytes;
  table_.FakeSession.Settings.RecordBufferCount = 1u << 20;
  for (const uint8_t size : {uint8_t{20}, uint8_t{80}, uint8_t{200}}) {
    SCOPED_TRACE(size);
    Create(size, 0);
    const uint32_t records = 4 * kBytes / data_->GetRecordSize();
    for (uint32_t n = 1; n <= records; ++n) Insert("r");
    FlushPoint();
    Reopen();
    std::vector<uint32_t> order(records);
    for (uint32_t n = 0; n < records; ++n) order[n] = n + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    const size_t before = HeapBytesInUse();
    for (const uint32_t n : order) {
      TRecord* r = nullptr;
      ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
      data_->ReleaseRecord(r);
    }
    const size_t held = HeapBytesInUse() - before;
    ASSERT_EQ(data_->CachedRecordCount(), data_->RecordCacheCapacity());
    // The read buffer (one group, 8 KiB) is the only other block that may
    // have come. Below: the number index is counted at its fullest room (a
    // quarter of its slots used, just after it grew), and under the address
    // sanitizer no heap header is counted, so a full cache holds somewhat
    // less than its bytes, but never a third less.
    EXPECT_LE(held, kBytes + 16384u);
    EXPECT_GE(held, kBytes / 3 * 2);
    data_.reset();
  }
}

TEST_F(RecordCache, PinnedAndDirtyRecordsGrowTheCacheUpToItsLimit) {
  Create(80, 0);
  data_->MaxCachedBytes = 400 * size_t{data_->GetRecordSize()};
  table_.Transaction = true;
  const size_t capacity = data_->RecordCacheCapacity();
  std::vector<TRecord*> pinned;
  for (size_t i = 0; i <= capacity; ++i) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data_->AllocateRecord(nullptr, r));
    pinned.push_back(r);
  }
  EXPECT_EQ(data_->RecordCacheCapacity(), capacity + 64);
  for (TRecord* r : pinned) data_->ReleaseRecord(r);
  uint32_t inserted = static_cast<uint32_t>(pinned.size());
  const EOstrelEngineError e = Raised([&] {
    for (;;) {
      Insert("more");
      ++inserted;
    }
  });
  EXPECT_EQ(e.ErrorCode, OSTREL_OSENOMEM);
  EXPECT_EQ(e.ErrorTable, "Items");
  EXPECT_EQ(data_->GetPhysicalRecordCount(), inserted);  // the refused append took no slot
  table_.Transaction = false;
  FlushPoint();
  Reopen();
  EXPECT_EQ(data_->GetPhysicalRecordCount(), inserted);
  EXPECT_EQ(Text(inserted), "more");
  data_->VerifyHeader();
}

TEST_F(RecordCache, ClearingWritesDirtyRecordsDiscardingSaysWhatItDropped) {
  Create(10, 3);
  TRecord* r = nullptr;
  ASSERT_TRUE(data_->GetRecord(nullptr, 2, false, false, true, r));
  PutString(*r, Field(), "changed");
  data_->ReleaseRecord(r);
  data_->ClearRecordCache();
  EXPECT_EQ(data_->CachedRecordCount(), 0u);
  EXPECT_EQ(Text(2), "changed");
  ASSERT_TRUE(data_->GetRecord(nullptr, 3, false, false, true, r));
  PutString(*r, Field(), "dropped");
  data_->ReleaseRecord(r);
  EXPECT_EQ(data_->DiscardRecordCache(), 1u);
  EXPECT_EQ(Text(3), "r3");
}

// A run read from the file shows what this process changed and has not
// written yet, also over a cache larger than the run and out of number order
// (which is looked at only while some record is dirty), and again once a
// clean cache is changed anew.
TEST_F(RecordCache, ImageRunsShowUnwrittenChangesOverAnOutOfOrderCache) {
  constexpr uint32_t kRecords = 60, kFirst = 21, kCount = 10;
  Create(10, kRecords);
  data_->ClearRecordCache();
  for (uint32_t n = kRecords; n >= 1; --n) ASSERT_EQ(Text(n), "r" + std::to_string(n));
  ASSERT_GT(data_->CachedRecordCount(), kCount);
  const auto run = [&] {
    std::vector<uint8_t> images(size_t{kCount} * data_->GetRecordSize());
    EXPECT_TRUE(data_->ReadRecordImages(nullptr, kFirst, kCount, images.data()));
    std::vector<std::string> texts;
    for (uint32_t k = 0; k < kCount; ++k) {
      const uint8_t* image = images.data() + size_t{k} * data_->GetRecordSize();
      EXPECT_EQ(LoadValue<uint32_t>(image + 1), kFirst + k);
      const char* p = reinterpret_cast<const char*>(image + Field().Offset() + 1);
      texts.emplace_back(p, strnlen(p, Field().DataSize()));
    }
    return texts;
  };
  const auto change = [&](uint32_t n, const std::string& text) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
    PutString(*r, Field(), text);
    data_->ReleaseRecord(r);
  };
  const auto expected = [&](std::map<uint32_t, std::string> changed) {
    std::vector<std::string> texts;
    for (uint32_t n = kFirst; n < kFirst + kCount; ++n)
      texts.push_back(changed.count(n) ? changed[n] : "r" + std::to_string(n));
    return texts;
  };
  EXPECT_EQ(run(), expected({}));
  change(24, "new24");
  EXPECT_EQ(run(), expected({{24, "new24"}}));
  data_->FlushRecords();
  EXPECT_EQ(run(), expected({{24, "new24"}}));
  change(27, "new27");
  EXPECT_EQ(run(), expected({{24, "new24"}, {27, "new27"}}));
  EXPECT_EQ(Text(27), "new27");
}

// A batch read along an index copies its cache hits without a pin each:
// exactly the images GetRecord shows (a change not yet written among them),
// up to the first number that is not cached or not to be had so, with
// nothing read from the file; and the hits count as uses, so that the next
// eviction takes another record.
TEST_F(RecordCache, CachedRecordsAreCopiedAsGetRecordShowsThemUpToTheFirstOtherNumber) {
  TCountingFiles counting;
  Create(10, 500);
  data_->ClearRecordCache();
  const uint32_t capacity = static_cast<uint32_t>(data_->RecordCacheCapacity());
  ASSERT_LT(capacity, 500u);
  for (uint32_t n = 1; n <= capacity; ++n) ASSERT_EQ(Text(n), "r" + std::to_string(n));
  TRecord* r = nullptr;
  ASSERT_TRUE(data_->GetRecord(nullptr, 24, false, false, true, r));
  PutString(*r, Field(), "new24");
  data_->ReleaseRecord(r);
  const uint16_t size = data_->GetRecordSize();
  const auto copy = [&](std::vector<uint32_t> numbers, uint32_t highest) {
    std::vector<uint8_t> images(numbers.size() * size, 0xEE);
    const uint32_t copied =
        data_->CopyCachedRecords(numbers.data(), static_cast<uint32_t>(numbers.size()), highest, size, images.data());
    std::vector<std::string> texts;
    for (uint32_t k = 0; k < copied; ++k) {
      const uint8_t* image = images.data() + size_t{k} * size;
      EXPECT_EQ(LoadValue<uint32_t>(image + 1), numbers[k]);
      const char* p = reinterpret_cast<const char*>(image + Field().Offset() + 1);
      texts.emplace_back(p, strnlen(p, Field().DataSize()));
    }
    // Nothing past the copies is written.
    for (size_t at = size_t{copied} * size; at < images.size(); ++at) EXPECT_EQ(images[at], 0xEE);
    return texts;
  };
  using TTexts = std::vector<std::string>;
  const uint32_t hits = data_->Stats().CacheHits;
  const uint64_t generation = data_->ImageGeneration();
  counting.Reset();
  struct {
    std::vector<uint32_t> numbers;
    uint32_t highest;
    TTexts expected;
  } cases[] = {
      {{5, 24, 3, capacity}, 500, {"r5", "new24", "r3", "r" + std::to_string(capacity)}},
      {{5, 0, 3}, 500, {"r5"}},                    // no record 0
      {{5, 40, 3}, 30, {"r5"}},                    // past the highest number asked for
      {{5, 501, 3}, 600, {"r5"}},                  // past the file's records
      {{7, capacity + 1, 3}, 500, {"r7"}},         // not cached
      {{}, 500, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(copy(c.numbers, c.highest), c.expected);
  EXPECT_EQ(data_->Stats().CacheHits, hits + 8);
  EXPECT_NE(data_->ImageGeneration(), generation);
  EXPECT_EQ(counting.counts->Reads, 0u);
  EXPECT_EQ(data_->CachedRecordCount(), capacity);

  // Record 1 was the least recently used; copied, it is the most recent,
  // and a miss evicts record 2 in its place.
  EXPECT_EQ(copy({1}, 500), TTexts{"r1"});
  EXPECT_EQ(Text(capacity + 1), "r" + std::to_string(capacity + 1));
  EXPECT_EQ(copy({1}, 500), TTexts{"r1"});
  EXPECT_EQ(copy({2}, 500), TTexts{});
}

TEST_F(RecordCache, AGroupReadPastTheFileEndIsAcceptedOnlyForLocalChanges) {
  struct {
    bool transaction;
    bool changed;
    uint16_t code;
  } cases[] = {{true, true, 0}, {false, true, OSTREL_READERR}, {true, false, OSTREL_READERR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transaction);
    Create(10, 5);
    table_.Transaction = true;
    for (int i = 0; i < 5; ++i) Insert("new");  // 6..10 only in the cache
    data_->DiscardRecordCache();                // keep the header's count
    table_.Transaction = c.transaction;
    table_.Changed = c.changed;
    if (c.code == 0) {
      EXPECT_EQ(Text(3, true), "r3");
      EXPECT_EQ(data_->CachedRecordCount(), 3u);  // 3..5
    } else {
      TRecord* r = nullptr;
      EXPECT_EQ(Raised([&] { data_->GetRecord(nullptr, 3, true, false, true, r); }).ErrorCode, c.code);
    }
    table_.Transaction = false;
    data_->DiscardRecordCache();
    data_.reset();
  }
}

TEST_F(RecordCache, EncryptedRecordsAreScrambledOnDiskAndPlainInMemory) {
  Create(10, 3, true);
  data_->Close();
  const std::string bytes = MemoryFileBytes(files_.back());
  EXPECT_EQ(bytes.find("r2"), std::string::npos);
  data_->Open();
  EXPECT_EQ(Text(2, true), "r2");
  data_->VerifyHeader();
}

TEST_F(RecordCache, AppendsStopAtTheTableLimits) {
  Create(250, 0);  // 261-byte records
  Reopen();        // shared, so another writer can reach the header
  const struct {
    uint32_t next;
    uint16_t code;
  } cases[] = {
      {15300000, 0},                 // 127 + 768 + 15,300,000 x 261 stays below 4,000,000,000
      {15400000, OSTREL_TABLEFULL},  // ... and this passes it
      {200000001, OSTREL_TABLEFULL},
  };
  int32_t counter = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    // Another writer's header moves the next record number.
    std::string bytes = MemoryFileBytes(files_.back());
    StoreValue<uint32_t>(bytes.data() + 13, c.next);
    StoreValue<int32_t>(bytes.data() + 0, ++counter);
    TFileHandler writer;
    writer.InMemory = true;
    writer.FileName = files_.back();
    writer.Open();
    writer.Write(bytes.data(), 127);
    writer.Close();
    ASSERT_TRUE(data_->HeaderChanged());
    TRecord* r = nullptr;
    if (c.code == 0) {
      ASSERT_TRUE(data_->AllocateRecord(nullptr, r));
      EXPECT_EQ(r->RecordNumber(), c.next);
      data_->ReleaseRecord(r);
      data_->DiscardRecordCache();  // never write a record 4 GB out
    } else {
      EXPECT_EQ(Raised([&] { data_->AllocateRecord(nullptr, r); }).ErrorCode, c.code);
      EXPECT_EQ(data_->Header().NextRecord(), c.next);  // nothing changed
    }
  }
  data_->DiscardRecordCache();
  data_->ReadHeader();
}

// The blocks of stored slots under the record cache: a file on disk whose
// cache draws on a budget, as a table's does.
class StoredBlocks : public ::testing::Test {
 public:
  static constexpr uint32_t kBudget = 256 << 10;
  void SetUp() override { table_.FakeSession.Settings.RecordBufferBytes = kBudget; }
  void TearDown() override {
    other_.reset();
    data_.reset();
  }
  std::unique_ptr<TDataFile> Make(TFakeTable& table, TCacheBudget* budget) {
    auto file = std::make_unique<TDataFile>(table);
    file->FileName = dir_ / "t.dat";
    file->SetCacheBudget(budget);
    return file;
  }
  // A new file of `records` records "r<n>", written and opened again
  // (shared), its cache drawing on a budget of `budgetBytes`.
  TDataFile& Create(uint32_t records, uint32_t budgetBytes = kBudget) {
    data_.reset();
    table_.FakeSession.Settings.RecordBufferBytes = budgetBytes;
    budget_ = std::make_unique<TCacheBudget>(budgetBytes);
    data_ = Make(table_, budget_.get());
    data_->InitNewFile(0, 0, 0, 0, false, "", "", 0, TextFields(20));
    for (uint32_t n = 1; n <= records; ++n) Put(*data_, data_->GetPhysicalRecordCount() + 1, Name(n));
    Flush(*data_);
    data_->Close();
    data_->Open();
    return *data_;
  }
  // A second file object on the same file, as another session's.
  TDataFile& Other() {
    if (!other_) {
      otherBudget_ = std::make_unique<TCacheBudget>(kBudget);
      other_ = Make(otherTable_, otherBudget_.get());
      other_->Open();
    }
    return *other_;
  }
  static std::string Name(uint32_t n) { return "r" + std::to_string(n); }
  static void Put(TDataFile& file, uint32_t n, const std::string& text) {
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
    r->InitImage(false);
    r->SetDeleted(false);
    PutString(*r, file.FieldDescs()[0], text);
    file.ReleaseRecord(r);
  }
  static void Flush(TDataFile& file) {
    file.FlushRecords();
    file.WriteFieldDescs();
    file.WriteHeader(true);
  }
  static std::string Text(TDataFile& file, uint32_t n) {
    TRecord* r = nullptr;
    EXPECT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
    const std::string text = r->IsDeleted() ? "<deleted>" : GetString(*r, file.FieldDescs()[0]);
    EXPECT_TRUE(r->IsDeleted() || LoadValue<uint32_t>(r->GetImage() + 1) == n);
    file.ReleaseRecord(r);
    return text;
  }
  int64_t SlotOffset(uint32_t n) const {
    return DataAreaOffset(data_->GetFieldCount()) + int64_t{n - 1} * data_->GetRecordSize();
  }
  // The stored bytes of slot `from` written over slot `to`, by the file
  // object's own handler (not through its cache).
  void CopySlot(TDataFile& file, uint32_t from, uint32_t to) {
    std::vector<uint8_t> image(file.GetRecordSize());
    file.Seek(0, SlotOffset(from));
    file.Read(image.data(), static_cast<uint32_t>(image.size()));
    file.Seek(0, SlotOffset(to));
    file.Write(image.data(), static_cast<uint32_t>(image.size()));
  }
  // Misses of `first`, then of `second` in its block: one block read
  // between them (the first's over a file the budget holds, else the
  // second's, a block another miss touched lately).
  static void ReadBlockWith(TDataFile& file, uint32_t first, uint32_t second) {
    const uint32_t reads = file.Stats().BlockReads;
    EXPECT_EQ(Text(file, first), Name(first));
    EXPECT_EQ(Text(file, second), Name(second));
    EXPECT_EQ(file.Stats().BlockReads, reads + 1);
  }
  uint32_t Hits() const { return data_->Stats().BlockHits; }
  uint32_t BlockReads() const { return data_->Stats().BlockReads; }

  TTestDir dir_;
  TFakeTable table_;
  TFakeTable otherTable_;
  std::unique_ptr<TCacheBudget> budget_;
  std::unique_ptr<TCacheBudget> otherBudget_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TDataFile> other_;
};

TEST_F(StoredBlocks, ALoneMissReadsItsRecordAndASecondMissInItsBlockTheBlock) {
  // Twice the records the budget could hold (a file it holds whole reads
  // blocks from the first miss).
  TDataFile& data = Create(2 * kBudget / 20);
  const uint32_t per = data.Blocks().SlotsPerBlock();
  ASSERT_GT(per, 100u);
  // The first miss reads its record alone (one group read of one record).
  uint32_t groupReads = data.Stats().GroupReads;
  EXPECT_EQ(Text(data, 5), "r5");
  EXPECT_EQ(BlockReads(), 0u);
  EXPECT_EQ(data.Stats().GroupReads, groupReads + 1);
  EXPECT_EQ(data.Stats().CompletedGroupReads, data.Stats().GroupReads);
  // A miss in another block alone too; a second miss in a block a miss
  // touched lately reads the block, whose neighbours then come from it.
  EXPECT_EQ(Text(data, per + 3), Name(per + 3));
  EXPECT_EQ(BlockReads(), 0u);
  EXPECT_EQ(Text(data, 1), "r1");
  EXPECT_EQ(BlockReads(), 1u);
  groupReads = data.Stats().GroupReads;
  EXPECT_EQ(Text(data, per), Name(per));
  EXPECT_EQ(Text(data, 7), "r7");
  EXPECT_EQ(Hits(), 2u);
  EXPECT_EQ(BlockReads(), 1u);
  EXPECT_EQ(data.Stats().GroupReads, groupReads);
  // Reads ahead (scans) read groups as before.
  TRecord* r = nullptr;
  ASSERT_TRUE(data.GetRecord(nullptr, 3 * per + 1, true, false, true, r));
  data.ReleaseRecord(r);
  EXPECT_EQ(data.Stats().GroupReads, groupReads + 1);
  EXPECT_EQ(BlockReads(), 1u);

  // No blocks without a budget, nor for a memory file.
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory);
    auto plain = Make(otherTable_, memory ? budget_.get() : nullptr);
    if (memory) {
      plain->InMemory = true;
      plain->FileName = MemoryName("plain");
      plain->InitNewFile(0, 0, 0, 0, false, "", "", 0, TextFields(20));
      for (uint32_t n = 1; n <= 3; ++n) Put(*plain, n, Name(n));
      Flush(*plain);
      plain->DiscardRecordCache();
    } else {
      plain->Open();
    }
    EXPECT_EQ(Text(*plain, 2), "r2");
    EXPECT_EQ(Text(*plain, 3), "r3");
    EXPECT_EQ(plain->Stats().BlockReads + plain->Stats().BlockHits, 0u);
    EXPECT_FALSE(plain->Blocks().Enabled());
    plain.reset();
    if (memory) DeleteMemoryFile(MemoryName("plain"));
  }
}

// Each way the file's bytes change under a block read before: the read after
// it shows the change (or the same error as without blocks), while writes of
// the header alone keep the blocks.
TEST_F(StoredBlocks, EveryChangeOfTheFileDropsTheBlocksItReaches) {
  struct TCase {
    const char* name;
    std::function<void(StoredBlocks&, TDataFile&)> change;
    uint32_t read;
    std::string expected;  // empty: OSTREL_READERR
    bool blockKept;
  };
  const std::vector<TCase> cases = {
      {"own handler writes a slot", [](StoredBlocks& t, TDataFile& d) { t.CopySlot(d, 40, 3); }, 3, "r40", false},
      {"own handler writes over the header into the slots",
       [](StoredBlocks& t, TDataFile& d) {
         std::vector<uint8_t> bytes(static_cast<size_t>(t.SlotOffset(2)));
         d.Seek(0, 0);
         d.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
         d.Seek(0, 0);
         d.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
       },
       3, "r3", false},
      {"own header and descriptors written",
       [](StoredBlocks&, TDataFile& d) {
         d.WriteHeader(true);
         d.SetUnfinishedWrite(true);
         d.SetUnfinishedWrite(false);
       },
       3, "r3", true},
      {"own write-back of a changed record",
       [](StoredBlocks&, TDataFile& d) {
         Put(d, 4, "changed");
         d.FlushRecords();
       },
       4, "changed", false},
      {"own file cut inside the block", [](StoredBlocks& t, TDataFile& d) { d.Truncate(t.SlotOffset(10)); }, 12, "",
       false},
      {"emptied and filled again",
       [](StoredBlocks&, TDataFile& d) {
         d.DiscardRecordCache();
         d.EmptyFile();
         for (uint32_t n = 1; n <= 5; ++n) Put(d, n, "new" + std::to_string(n));
         d.FlushRecords();
         d.ReleaseRecord(nullptr);
       },
       3, "new3", false},
      {"another file object's change, then the resync",
       [](StoredBlocks& t, TDataFile& d) {
         Put(t.Other(), 3, "theirs");
         Flush(t.Other());
         d.DiscardRecordCache();
       },
       3, "theirs", false},
      {"another file object's appends, then the resync",
       [](StoredBlocks& t, TDataFile& d) {
         for (uint32_t n = 61; n <= 70; ++n) Put(t.Other(), n, "more" + std::to_string(n));
         Flush(t.Other());
         d.DiscardRecordCache();
         ASSERT_TRUE(d.HeaderChanged());
       },
       65, "more65", false},
      {"closed and opened", [](StoredBlocks&, TDataFile& d) {
         d.Close();
         d.Open();
       },
       3, "r3", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDataFile& data = Create(60);
    ASSERT_GT(data.Blocks().SlotsPerBlock(), 70u);
    // Slots 1-60 in one short block, slot 3 and 4 not in the record cache.
    ReadBlockWith(data, 1, 2);
    ASSERT_EQ(data.Blocks().BlockCount(), 1u);
    const uint32_t hits = Hits();
    c.change(*this, data);
    if (c.expected.empty()) {
      EXPECT_EQ(Raised([&] { Text(data, c.read); }).ErrorCode, OSTREL_READERR);
    } else {
      EXPECT_EQ(Text(data, c.read), c.expected);
    }
    EXPECT_EQ(data.Blocks().BlockCount() == 1 && Hits() > hits, c.blockKept);
    other_.reset();
  }
}

// A block at the file's end holds the slots the file has; a slot past them
// is read as without blocks: a file shorter than its header says raises the
// same error, and slots another process appends are read when it is seen.
TEST_F(StoredBlocks, ABlockAtTheFileEndAnswersOnlyTheSlotsItRead) {
  for (const bool blocks : {true, false}) {
    SCOPED_TRACE(blocks);
    TDataFile& data = Create(30);
    if (!blocks) data.SetCacheBudget(nullptr);
    std::filesystem::resize_file(dir_ / "t.dat", static_cast<uintmax_t>(SlotOffset(28) + 5));
    EXPECT_EQ(Text(data, 25), "r25");
    EXPECT_EQ(Text(data, 26), "r26");
    EXPECT_EQ(Text(data, 27), "r27");
    EXPECT_EQ(Raised([&] { Text(data, 28); }).ErrorCode, OSTREL_READERR);
    EXPECT_EQ(Raised([&] { Text(data, 30); }).ErrorCode, OSTREL_READERR);
    // The first miss read the short block (a file the budget holds), which
    // answered 26 and 27.
    EXPECT_EQ(data.Stats().BlockHits, blocks ? 2u : 0u);
    data.Close();
  }
}

// A transaction's changed records that went to the spill file are newer than
// a block's bytes; its rollback leaves the stored ones, its commit writes
// them (and drops the blocks it writes over).
TEST_F(StoredBlocks, ATransactionsSpilledRecordsLieOverTheBlocks) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    table_.FakeSession.Settings.RecordBufferCount = 64;
    TDataFile& data = Create(2000, 64 << 10);
    const uint32_t per = data.Blocks().SlotsPerBlock();
    ReadBlockWith(data, 1, 2);
    table_.Transaction = true;
    // More changed records than the cache holds: the oldest are spilled.
    for (uint32_t n = 1; n <= 2 * data.RecordCacheCapacity() + 10; ++n) Put(data, n, "t" + std::to_string(n));
    ASSERT_GT(data.SpilledRecordCount(), 0u);
    // Clean records from afar push the spilled ones out of the cache.
    for (uint32_t n = 1500; n < 1500 + 2 * data.RecordCacheCapacity(); ++n) Text(data, n);
    const uint32_t hits = Hits();
    EXPECT_EQ(Text(data, 3), "t3");
    EXPECT_EQ(Text(data, per - 1), (per - 1 <= 2 * data.RecordCacheCapacity() + 10 ? "t" : "r") + std::to_string(per - 1));
    EXPECT_GT(Hits(), hits);
    table_.Transaction = false;
    if (commit) {
      data.FlushRecords();
    } else {
      data.DiscardRecordCache();
    }
    EXPECT_EQ(data.SpilledRecordCount(), 0u);
    EXPECT_EQ(Text(data, 3), commit ? "t3" : "r3");
    EXPECT_EQ(Text(data, 5), commit ? "t5" : "r5");
    table_.FakeSession.Settings.RecordBufferCount = 8192;
  }
}

// Blocks never take more than the budget leaves them: the shares of the
// record cache and the blocks stay within the total at every read, and
// blocks answer reads once the budget has room for them.
TEST_F(StoredBlocks, BlocksStayWithinTheBudget) {
  for (const uint32_t total : {16u << 10, 64u << 10, 256u << 10}) {
    SCOPED_TRACE(total);
    TDataFile& data = Create(6000, total);
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
      const uint32_t n = static_cast<uint32_t>(random() % 6000) + 1;
      ASSERT_EQ(Text(data, n), Name(n));
      ASSERT_LE(data.Blocks().UsedBytes(), data.Blocks().ShareBytes());
      ASSERT_LE(data.CacheShareBytes() + data.Blocks().ShareBytes(), size_t{total});
    }
    EXPECT_GT(Hits(), 0u);
  }
}

// A batch along an index reads its missed records at its first miss: those
// that share a block (with each other or with the missed record) by one read
// of the block, a record alone in its block by a read of the record.
TEST_F(StoredBlocks, ABatchReadsEachBlockItsRecordsShareOnce) {
  TDataFile& data = Create(2000);
  const uint32_t per = data.Blocks().SlotsPerBlock();
  ASSERT_GT(per, 100u);
  const uint32_t missed = 2 * per + 1;
  TFakeCursor cursor(table_);
  // Two more in the missed record's block, two in block 7, two consecutive
  // ones in block 9, one alone in block 5.
  cursor.Wanted = {7 * per + 60, 2 * per + 40, 5 * per + 3, 2 * per + 90, 7 * per + 2, 9 * per + 10, 9 * per + 11};
  const TRecordCacheStats before = data.Stats();
  TRecord* r = nullptr;
  ASSERT_TRUE(data.GetRecord(&cursor, missed, true, true, true, r));
  EXPECT_EQ(LoadValue<uint32_t>(r->GetImage() + 1), missed);
  data.ReleaseRecord(r);
  const TRecordCacheStats& after = data.Stats();
  EXPECT_EQ(after.BlockReads - before.BlockReads, 3u);
  EXPECT_EQ(after.GroupReads - before.GroupReads, 1u);
  EXPECT_EQ(cursor.ChangeChecks, 1);
  // Every record of the batch is cached now.
  for (uint32_t n : cursor.Wanted) {
    const uint32_t hits = data.Stats().CacheHits;
    EXPECT_EQ(Text(data, n), Name(n));
    EXPECT_EQ(data.Stats().CacheHits, hits + 1) << n;
  }
}

// Look-ups of lone records read a block only where its neighbours are used
// while it is kept: over a file far larger than the budget a random look-up's
// neighbours almost never are, and its miss reads the record alone; over a
// file the budget mostly holds, or in slot order, they are, and most misses
// are answered from blocks. Over a file the budget holds whole that is so
// from the first look-up: its first misses read their blocks, where each
// lone read would cost a second lock and read when its block is read later.
// The blocks live on the share the records do not use yet and give it back
// as the records grow. A fresh pooled region taken for them would stay in the
// pool's lists when they go, memory the process holds for nothing while the
// records take more of the heap: they take pooled memory only where the pool
// holds it already, else the heap's, which the records take next.
TEST_F(StoredBlocks, TheBlocksTakeNoFreshPooledRegionThatTheRecordsCouldNotUseAfterThem) {
  TDataFile& data = Create(3000);  // a file the budget could hold: blocks from the first miss
  const size_t regions = PooledMemoryStats().RegionBytes;
  std::mt19937 random(89);
  size_t mostBlocks = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t n = static_cast<uint32_t>(random() % 3000) + 1;
    ASSERT_EQ(Text(data, n), Name(n));
    mostBlocks = std::max(mostBlocks, data.Blocks().BlockCount());
  }
  ASSERT_GT(mostBlocks, 8u) << "no blocks were read";
  EXPECT_LT(data.Blocks().BlockCount() * 2, mostBlocks) << "the records did not take the blocks' share back";
  EXPECT_EQ(PooledMemoryStats().RegionBytes, regions) << "a region was taken for the blocks";
  for (uint32_t n = 1; n <= 3000; n += 7) ASSERT_EQ(Text(data, n), Name(n));
}

TEST_F(StoredBlocks, LookupsReadBlocksOnlyWhereTheirNeighboursAreUsed) {
  struct TCase {
    const char* name;
    uint32_t records;
    bool random;
    bool blocksPay;
  };
  const TCase cases[] = {{"random over 20 times the budget", 200000, true, false},
                         {"random over a file the budget holds", 6000, true, true},
                         {"in slot order over 20 times the budget", 200000, false, true}};
  constexpr uint32_t kLookups = 3000;
  // The first look-ups, before a round of them has shown whether blocks pay.
  constexpr uint32_t kFirst = 60;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDataFile& data = Create(c.records);
    std::mt19937 random(5);
    const TRecordCacheStats before = data.Stats();
    for (uint32_t i = 0; i < kLookups; ++i) {
      const uint32_t n = c.random ? static_cast<uint32_t>(random() % c.records) + 1 : 1 + i * 3;
      ASSERT_EQ(Text(data, n), Name(n));
      if (i + 1 == kFirst && c.random) {
        const TRecordCacheStats& first = data.Stats();
        const uint32_t loneReads = first.GroupReads - before.GroupReads;
        const uint32_t blockReads = first.BlockReads - before.BlockReads;
        if (c.blocksPay) {
          EXPECT_EQ(loneReads, 0u);
          EXPECT_GT(blockReads, kFirst / 2);
        } else {
          EXPECT_GE(loneReads, kFirst - 2);
        }
      }
    }
    const TRecordCacheStats& after = data.Stats();
    const uint32_t blockReads = after.BlockReads - before.BlockReads;
    const uint32_t answeredByBlocks = after.BlockHits - before.BlockHits;
    if (c.blocksPay) {
      // Blocks get only the room the record cache leaves: over the small
      // file they are dropped and read again, yet answer a quarter or more.
      EXPECT_GT(answeredByBlocks, kLookups / 4);
    } else {
      // A lone miss reads its record: a block only where a miss met a block
      // another miss touched lately.
      EXPECT_LT(blockReads, kLookups / 10);
      EXPECT_LT(answeredByBlocks, kLookups / 10);
    }
  }
}

// A block is read only into room the record cache does not use: records read
// before stay cached however many blocks later misses read (a statement
// prepared anew for each look-up reads the same records again).
TEST_F(StoredBlocks, BlocksNeverPushCachedRecordsOut) {
  TDataFile& data = Create(20000);
  const uint32_t per = data.Blocks().SlotsPerBlock();
  // One record from each of 100 blocks, read first.
  std::vector<uint32_t> kept;
  for (uint32_t b = 0; b < 100; ++b) kept.push_back(b * per + 1);
  for (uint32_t n : kept) ASSERT_EQ(Text(data, n), Name(n));
  // Look-ups over the rest of the file, far more blocks than the budget
  // holds, and fewer records than the record cache may keep.
  std::mt19937 random(11);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t n = 100 * per + 1 + static_cast<uint32_t>(random() % (20000 - 100 * per));
    ASSERT_EQ(Text(data, n), Name(n));
  }
  ASSERT_GT(BlockReads(), 150u);
  const TRecordCacheStats before = data.Stats();
  for (uint32_t n : kept) ASSERT_EQ(Text(data, n), Name(n));
  EXPECT_EQ(data.Stats().CacheHits - before.CacheHits, kept.size());
  EXPECT_EQ(data.Stats().BlockReads, before.BlockReads);
  EXPECT_EQ(data.Stats().BlockHits, before.BlockHits);
}

}  // namespace
}  // namespace ostrel::testing
