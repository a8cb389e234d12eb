// The blob file and blob buffers: block layout, chains, free chain reuse,
// owner stamps, corrupt chains, the cache under pressure, change restarts and
// the remote item layouts.
#include "db/storage/BlobFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "db/storage/BlobBuffer.h"
#include "tests/db/storage/blob/BlobFakes.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel {
namespace {

using testing::Raised;
using testing::TFakeCursor;
using testing::TFakeTable;

std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// A blob file of one table with a cursor, on disk or in memory.
class BlobFixture {
 public:
  BlobFixture(bool inMemory, bool encrypted, uint16_t blockSize = 512) {
    table.Encrypted = encrypted;
    name = inMemory ? testing::MemoryName("t.BLB") : dir / "t.BLB";
    file = std::make_unique<TBlobFile>(table);
    file->InMemory = inMemory;
    file->FileName = name;
    file->BlockSize = blockSize;
    file->CreateFile();
    file->WriteHeader(false);
    file->Close();  // created files are held exclusively; tables share them
    file->Open();
    cursor = std::make_unique<TFakeCursor>(table, file.get());
  }
  ~BlobFixture() {
    cursor.reset();
    file.reset();
    if (name.rfind("mem:", 0) == 0) TFileList::Global().DeleteFile(name, true);
  }
  // Writes a value under `stamp` over `first` (0: a new chain); the first block.
  uint32_t Write(const std::vector<uint8_t>& value, uint32_t stamp, uint32_t first = 0) {
    TBlobBuffer buffer(cursor.get());
    buffer.FirstBlock = first;
    buffer.Stamp = stamp;
    buffer.SetSize(static_cast<uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), buffer.GetData());
    buffer.WriteBlob();
    EXPECT_FALSE(buffer.Modified);
    return buffer.FirstBlock;
  }
  std::vector<uint8_t> Read(uint32_t first, uint32_t stamp) {
    TBlobBuffer buffer(cursor.get());
    buffer.FirstBlock = first;
    buffer.Stamp = stamp;
    buffer.ReadBlob();
    return {buffer.GetData(), buffer.GetData() + buffer.Size()};
  }
  // The same value straight into a caller's vector that already holds more
  // bytes than the value (they stay): the length returned is the value's.
  std::vector<uint8_t> ReadInto(uint32_t first, uint32_t stamp) {
    TBlobBuffer buffer(cursor.get());
    buffer.FirstBlock = first;
    buffer.Stamp = stamp;
    std::vector<uint8_t> dest(100000, 0xEE);
    const uint32_t size = buffer.ReadLocalInto(dest);
    EXPECT_EQ(dest.size(), 100000u);
    EXPECT_EQ(buffer.Size(), 0u) << "the buffer keeps no copy";
    return {dest.begin(), dest.begin() + size};
  }
  void Flush() {
    file->FlushBlocks();
    file->WriteHeader(false);
  }
  void Reopen() {
    Flush();
    file->Close();
    file->Open();
  }
  // The block pinned and released around `edit`.
  void EditBlock(uint32_t n, const std::function<void(TBlobBlock&)>& edit) {
    TBlobBlock* b = nullptr;
    ASSERT_TRUE(file->GetBlock(nullptr, n, b, 1, false));
    edit(*b);
    file->ReleaseBlock(b);
  }
  struct TBlockView {
    uint32_t BytesUsed, TotalLength, PrevBlock, NextBlock, Owner;
  };
  TBlockView Snapshot(uint32_t n) {
    TBlockView v{};
    EditBlock(n, [&](TBlobBlock& b) {
      v = {b.BytesUsed(), b.TotalLength(), b.PrevBlock(), b.NextBlock(), b.GetOwner()};
    });
    return v;
  }

  testing::TTestDir dir;
  std::string name;
  TFakeTable table;
  std::unique_ptr<TBlobFile> file;
  std::unique_ptr<TFakeCursor> cursor;
};

class BlobFileTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  bool InMemory() const { return std::get<0>(GetParam()); }
  bool Encrypted() const { return std::get<1>(GetParam()); }
};

TEST_P(BlobFileTest, ThousandBytesTakeThreeBlocksAndSurviveReopening) {
  BlobFixture f(InMemory(), Encrypted());
  const auto value = Pattern(1000, 3);
  const uint32_t first = f.Write(value, 41);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(f.file->GetBlockCount(), 3u);
  const struct {
    uint32_t block, used, total, prev, next;
  } expected[] = {{1, 494, 1000, 0, 2}, {2, 494, 0, 1, 3}, {3, 12, 0, 2, 0}};
  for (const auto& e : expected) {
    const auto b = f.Snapshot(e.block);
    EXPECT_EQ(b.BytesUsed, e.used) << e.block;
    EXPECT_EQ(b.TotalLength, e.total) << e.block;
    EXPECT_EQ(b.PrevBlock, e.prev) << e.block;
    EXPECT_EQ(b.NextBlock, e.next) << e.block;
    EXPECT_EQ(b.Owner, 41u) << e.block;
  }
  f.Reopen();
  EXPECT_EQ(f.file->GetSize(), 2048);
  EXPECT_EQ(f.Read(first, 41), value);
  if (Encrypted()) {
    // Nothing of the value is stored in clear.
    TFileHandler raw;
    f.file->Close();
    raw.InMemory = InMemory();
    raw.FileName = f.name;
    raw.Open();
    std::vector<uint8_t> bytes(2048);
    raw.Read(bytes.data(), 2048);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), value.begin(), value.begin() + 32), bytes.end())
        << "plain bytes found";
  }
}

TEST_P(BlobFileTest, ShorterRewriteFreesTheTailAndTheFreedBlocksAreReused) {
  BlobFixture f(InMemory(), Encrypted());
  const uint32_t first = f.Write(Pattern(1000, 1), 7);
  EXPECT_EQ(f.Write(Pattern(100, 2), 8, first), first) << "the first block stays";
  EXPECT_EQ(f.Snapshot(first).Owner, 8u);
  EXPECT_EQ(f.Snapshot(first).NextBlock, 0u);
  EXPECT_EQ(f.file->Header().FreeHead(), 3u) << "most recently freed first";
  EXPECT_EQ(f.Snapshot(3).NextBlock, 2u);
  EXPECT_EQ(f.Snapshot(2).NextBlock, 0u);
  f.Reopen();
  EXPECT_EQ(f.Read(first, 8), Pattern(100, 2));

  // A new value of two blocks takes the freed ones; the file does not grow.
  const uint32_t second = f.Write(Pattern(900, 5), 9);
  EXPECT_EQ(second, 3u);
  EXPECT_EQ(f.file->GetBlockCount(), 3u);
  EXPECT_EQ(f.file->Header().FreeHead(), 0u);
  f.Reopen();
  EXPECT_EQ(f.Read(second, 9), Pattern(900, 5));
  EXPECT_EQ(f.Read(first, 8), Pattern(100, 2));

  // Deleting frees the whole chain.
  TBlobBuffer buffer(f.cursor.get());
  buffer.FirstBlock = second;
  buffer.Stamp = 9;
  buffer.DeleteBlob();
  EXPECT_EQ(buffer.FirstBlock, 0u);
  EXPECT_EQ(f.file->GetFreeBlockNumber(), 2u);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, BlobFileTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST(BlobFile, ReaderWithAnOldStampSeesTheRecordChanged) {
  BlobFixture f(true, false);
  const uint32_t first = f.Write(Pattern(600, 1), 5);
  f.Write(Pattern(600, 2), 6, first);
  EXPECT_EQ(Raised([&] { f.Read(first, 5); }).ErrorCode, OSTREL_KEYORRECDELETED);
}

// Two values of three blocks each (blocks 1-3 owned by 1, 4-6 by 2), then
// one forged fault; reading or freeing value 1 must fail with the code and
// free nothing.
TEST(BlobFile, DamagedChainsAreRefusedAndFreeNothing) {
  struct Case {
    const char* name;
    std::function<void(BlobFixture&)> forge;
    uint16_t readCode;
    uint16_t freeCode;
  };
  const Case cases[] = {
      {"self loop", [](BlobFixture& f) { f.EditBlock(1, [](TBlobBlock& b) { b.SetNextBlock(1); }); },
       OSTREL_MEMOCORRUPT, OSTREL_MEMOCORRUPT},
      {"two-block cycle",
       [](BlobFixture& f) {
         f.EditBlock(1, [](TBlobBlock& b) { b.SetTotalLength(2400); });
         f.EditBlock(3, [](TBlobBlock& b) {
           const std::vector<uint8_t> full(494);
           b.WriteData(0, 494, full.data());
           b.SetNextBlock(2);
         });
       },
       OSTREL_MEMOCORRUPT, OSTREL_MEMOCORRUPT},
      {"link past the file",
       [](BlobFixture& f) { f.EditBlock(2, [](TBlobBlock& b) { b.SetNextBlock(99); }); }, OSTREL_MEMOCORRUPT,
       OSTREL_MEMOCORRUPT},
      {"cross-linked into another value",
       [](BlobFixture& f) { f.EditBlock(2, [](TBlobBlock& b) { b.SetNextBlock(5); }); },
       OSTREL_KEYORRECDELETED, OSTREL_MEMOCORRUPT},
      {"chain shorter than its length",
       [](BlobFixture& f) { f.EditBlock(2, [](TBlobBlock& b) { b.SetNextBlock(0); }); }, OSTREL_ENDOFBLOB,
       OSTREL_NONE},
      {"length beyond the file",
       [](BlobFixture& f) { f.EditBlock(1, [](TBlobBlock& b) { b.SetTotalLength(4000000); }); },
       OSTREL_ENDOFBLOB, OSTREL_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlobFixture f(true, false);
    ASSERT_EQ(f.Write(Pattern(1000, 1), 1), 1u);
    ASSERT_EQ(f.Write(Pattern(1000, 2), 2), 4u);
    c.forge(f);
    f.Reopen();
    EXPECT_EQ(Raised([&] { f.Read(1, 1); }).ErrorCode, c.readCode);
    EXPECT_EQ(Raised([&] { f.ReadInto(1, 1); }).ErrorCode, c.readCode);
    uint32_t first = 1;
    if (c.freeCode != OSTREL_NONE) {
      EXPECT_EQ(Raised([&] { f.file->FreeBlob(f.cursor.get(), first, false, 1); }).ErrorCode, c.freeCode);
      EXPECT_EQ(first, 1u);
      EXPECT_EQ(f.file->Header().FreeHead(), 0u) << "nothing freed";
    }
    EXPECT_EQ(f.Read(4, 2), Pattern(1000, 2)) << "the other value is intact";
  }
}

// The repair after a dead writer: blocks no value reaches and the free
// chain does not hold (a value whose record never got written, blocks freed
// by a change that died before linking them) join the free chain, owned by
// no value, and are taken again before the file grows. A free chain that
// runs into a value's block, past the file or round in a loop is made anew
// of every block no value reaches. The values read as before throughout.
TEST(BlobFile, ARepairGathersEveryBlockNoValueReachesIntoASoundFreeChain) {
  struct Case {
    const char* name;
    std::function<void(BlobFixture&)> damage;
    uint32_t gathered;  // 3 lost blocks, or 6 when the whole chain is made anew
  };
  const Case cases[] = {
      {"lost blocks beside a sound chain", [](BlobFixture&) {}, 3},
      {"chain running into a value", [](BlobFixture& f) { f.EditBlock(7, [](TBlobBlock& b) { b.SetNextBlock(4); }); },
       6},
      {"chain running past the file",
       [](BlobFixture& f) { f.EditBlock(7, [](TBlobBlock& b) { b.SetNextBlock(99); }); }, 6},
      {"chain in a loop", [](BlobFixture& f) { f.EditBlock(7, [](TBlobBlock& b) { b.SetNextBlock(9); }); }, 6},
      {"chain headed by a value's block", [](BlobFixture& f) { f.file->SetFreeBlockHead(1); }, 6},
  };
  for (const bool encrypted : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (encrypted ? ", encrypted" : ""));
      BlobFixture f(false, encrypted);
      // Values A (blocks 1-3) and B (4-6) stay; C (7-9) is freed: the chain
      // 9, 8, 7; D (10-12) is named by no record any more.
      ASSERT_EQ(f.Write(Pattern(1000, 1), 1), 1u);
      ASSERT_EQ(f.Write(Pattern(1000, 2), 2), 4u);
      uint32_t c3 = f.Write(Pattern(1000, 3), 3);
      ASSERT_EQ(f.Write(Pattern(1000, 4), 4), 10u);
      ASSERT_TRUE(f.file->FreeBlob(f.cursor.get(), c3, false, 3));
      c.damage(f);
      f.Reopen();
      const std::vector<uint32_t> values = {1, 4};
      EXPECT_EQ(f.file->GatherUnreachedBlocks(values), c.gathered);
      f.Reopen();
      std::vector<uint32_t> chain;
      for (uint32_t n = f.file->Header().FreeHead(); n != 0 && chain.size() <= 12; n = f.Snapshot(n).NextBlock) {
        chain.push_back(n);
        // Freed blocks keep their owner; gathered ones belong to no value.
        if (n >= 10 || c.gathered == 6) {
          EXPECT_EQ(f.Snapshot(n).Owner, 0u) << "block " << n;
        }
      }
      std::sort(chain.begin(), chain.end());
      EXPECT_EQ(chain, (std::vector<uint32_t>{7, 8, 9, 10, 11, 12}));
      EXPECT_EQ(f.Read(1, 1), Pattern(1000, 1));
      EXPECT_EQ(f.Read(4, 2), Pattern(1000, 2));
      // Six blocks' worth takes the six gathered blocks.
      const uint32_t fresh = f.Write(Pattern(6 * 494, 5), 5);
      f.Flush();
      EXPECT_EQ(f.file->GetBlockCount(), 12u) << "the file grew";
      EXPECT_EQ(f.Read(fresh, 5), Pattern(6 * 494, 5));
      EXPECT_EQ(f.file->Header().FreeHead(), 0u);
    }
  }
}

// A chain long enough to be read past a small cache fails on the same
// faults with the same errors as through a cache that holds it; a block the
// cache holds changed and not yet written is read from the cache.
TEST(BlobFile, LongChainsReadPastTheCacheFailAndReadAsThroughIt) {
  struct Case {
    const char* name;
    std::function<void(BlobFixture&)> forge;
    uint16_t readCode;
  };
  const Case cases[] = {
      {"loop back", [](BlobFixture& f) { f.EditBlock(30, [](TBlobBlock& b) { b.SetNextBlock(10); }); },
       OSTREL_MEMOCORRUPT},
      {"link past the file", [](BlobFixture& f) { f.EditBlock(30, [](TBlobBlock& b) { b.SetNextBlock(999); }); },
       OSTREL_MEMOCORRUPT},
      {"cross-linked into another value",
       [](BlobFixture& f) { f.EditBlock(30, [](TBlobBlock& b) { b.SetNextBlock(43); }); }, OSTREL_KEYORRECDELETED},
      {"a block of another owner", [](BlobFixture& f) { f.EditBlock(35, [](TBlobBlock& b) { b.SetOwner(9); }); },
       OSTREL_KEYORRECDELETED},
      {"chain shorter than its length",
       [](BlobFixture& f) { f.EditBlock(30, [](TBlobBlock& b) { b.SetNextBlock(0); }); }, OSTREL_ENDOFBLOB},
      {"a block changed in the cache, not yet written",
       [](BlobFixture& f) {
         f.EditBlock(36, [](TBlobBlock& b) {
           const std::vector<uint8_t> changed(494, 0x5A);
           b.WriteData(0, 494, changed.data());
         });
       },
       OSTREL_NONE},
  };
  for (const uint32_t cacheBlocks : {64u, 1024u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", cache of " << cacheBlocks << " blocks");
      BlobFixture f(false, true);
      f.table.FakeSession.Settings.BlobBufferBytes = cacheBlocks * 512;
      f.file->Close();
      f.file->Open();
      const auto value = Pattern(20000, 1);  // blocks 1 to 41
      ASSERT_EQ(f.Write(value, 1), 1u);
      ASSERT_EQ(f.Write(Pattern(1000, 2), 2), 42u);
      f.Reopen();
      c.forge(f);
      if (c.readCode != OSTREL_NONE) {
        f.Reopen();
        EXPECT_EQ(Raised([&] { f.Read(1, 1); }).ErrorCode, c.readCode);
        EXPECT_EQ(Raised([&] { f.ReadInto(1, 1); }).ErrorCode, c.readCode);
      } else {
        auto expected = value;
        std::fill(expected.begin() + 35 * 494, expected.begin() + 36 * 494, 0x5A);
        EXPECT_EQ(f.Read(1, 1), expected);
        EXPECT_EQ(f.ReadInto(1, 1), expected);
      }
      EXPECT_EQ(f.Read(42, 2), Pattern(1000, 2)) << "the other value is intact";
    }
  }
}

TEST(BlobFile, RepairFreeRewritesForeignOwners) {
  BlobFixture f(true, false);
  f.Write(Pattern(1000, 1), 1);
  f.EditBlock(2, [](TBlobBlock& b) { b.SetOwner(77); });
  uint32_t first = 1;
  EXPECT_TRUE(f.file->FreeBlob(f.cursor.get(), first, /*fixOwners=*/true, 1));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(f.file->Header().FreeHead(), 3u);
}

TEST(BlobFile, LargeValuesThroughATinyCacheAndBothBlockSizes) {
  for (uint16_t blockSize : {64, 512, 4096}) {
    SCOPED_TRACE(blockSize);
    BlobFixture f(true, true, blockSize);
    f.table.FakeSession.Settings.BlobBufferBytes = blockSize * 4;  // four blocks of cache
    f.file->Close();
    f.file->Open();
    EXPECT_EQ(f.file->CacheCapacity(), 4u);
    std::vector<uint32_t> firsts;
    for (uint8_t i = 0; i < 3; ++i) firsts.push_back(f.Write(Pattern(70000 + i * 1000, i), 10u + i));
    f.Reopen();
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(f.Read(firsts[i], 10u + i), Pattern(70000 + i * 1000, i));
    f.file->TrimBlockCache();
    EXPECT_LE(f.file->CachedBlockCount(), 4u);
  }
}

// A value whose chain runs backwards through reused blocks and then jumps
// to new ones reads the same whether its blocks come from the cache
// directly or through the cursor, from a cache that holds it or one of four
// blocks; the walk's checks hold on cached blocks as on read ones.
TEST(BlobFile, ScatteredChainsReadTheSameFromTheCacheAndTheFile) {
  BlobFixture f(false, true);
  const uint32_t a = f.Write(Pattern(3000, 1), 1);
  uint32_t b = f.Write(Pattern(3000, 2), 2);
  const uint32_t c = f.Write(Pattern(3000, 3), 3);
  ASSERT_TRUE(f.file->FreeBlob(f.cursor.get(), b, false, 2));
  const auto value = Pattern(9000, 4);
  const uint32_t d = f.Write(value, 4);
  f.Reopen();
  std::vector<uint32_t> chain;
  for (uint32_t n = d; n != 0; n = f.Snapshot(n).NextBlock) chain.push_back(n);
  ASSERT_EQ(chain.size(), 19u);
  EXPECT_GT(chain[0], chain[1]) << "runs backwards through the freed blocks";
  EXPECT_GT(chain[7] - chain[6], 1u) << "then jumps past the other values";

  for (const uint32_t cacheBlocks : {64u, 4u}) {
    f.table.FakeSession.Settings.BlobBufferBytes = cacheBlocks * 512;
    f.file->Close();
    f.file->Open();
    for (const bool direct : {true, false}) {
      SCOPED_TRACE(::testing::Message() << cacheBlocks << " blocks, direct " << direct);
      f.cursor->DirectBlocks = direct;
      f.file->ClearBlockCache();
      EXPECT_EQ(f.Read(d, 4), value) << "from the file";
      EXPECT_EQ(f.Read(d, 4), value) << "again, from what the cache kept";
      f.file->ClearBlockCache();
      EXPECT_EQ(f.ReadInto(d, 4), value) << "straight into the caller's memory, from the file";
      EXPECT_EQ(f.ReadInto(d, 4), value) << "and from the cache";
      EXPECT_EQ(f.ReadInto(0, 4), std::vector<uint8_t>{}) << "an empty value";
      EXPECT_EQ(f.Read(a, 1), Pattern(3000, 1));
      EXPECT_EQ(f.Read(c, 3), Pattern(3000, 3));

      // A block another caller holds pinned, and a block another value owns.
      EXPECT_EQ(f.Read(d, 4), value);
      TBlobBlock* held = nullptr;
      ASSERT_TRUE(f.file->GetBlock(nullptr, chain[10], held, 1, false));
      EXPECT_EQ(Raised([&] { f.Read(d, 4); }).ErrorCode, OSTREL_MEMOCORRUPT);
      EXPECT_EQ(Raised([&] { f.ReadInto(d, 4); }).ErrorCode, OSTREL_MEMOCORRUPT);
      f.file->ReleaseBlock(held);
      EXPECT_EQ(f.Read(d, 4), value);
      f.EditBlock(chain[12], [](TBlobBlock& block) { block.SetOwner(9); });
      EXPECT_EQ(Raised([&] { f.Read(d, 4); }).ErrorCode, OSTREL_KEYORRECDELETED);
      EXPECT_EQ(Raised([&] { f.ReadInto(d, 4); }).ErrorCode, OSTREL_KEYORRECDELETED);
      f.EditBlock(chain[12], [](TBlobBlock& block) { block.SetOwner(4); });
    }
  }
}

// A value whose blocks lie in one run is read from the file in two reads
// (its first block, then the rest) when the cache has room for it, not in
// pieces of 16 KB. A cache too small for it reads the rest past the cache,
// also in one read, keeping what it held; a second read does the same.
// Scrambled or not, from the cache or past it, the value is the same.
TEST(BlobFile, AContiguousChainComesInOneReadAfterItsFirstBlock) {
  for (const bool encrypted : {false, true}) {
    BlobFixture f(false, encrypted);
    const auto value = Pattern(64 * 1024, 5);
    const uint32_t first = f.Write(value, 7);
    f.Reopen();
    for (const auto& [cacheBlocks, cached] : {std::pair{1024u, 133u}, std::pair{64u, 1u}}) {
      SCOPED_TRACE(::testing::Message() << cacheBlocks << (encrypted ? " encrypted" : ""));
      f.table.FakeSession.Settings.BlobBufferBytes = cacheBlocks * 512;
      f.file->Close();
      f.file->Open();
      uint32_t before = f.file->GroupReads();
      EXPECT_EQ(f.Read(first, 7), value);
      EXPECT_EQ(f.file->GroupReads() - before, 2u);
      EXPECT_EQ(f.file->CachedBlockCount(), cached);
      before = f.file->GroupReads();
      EXPECT_EQ(f.ReadInto(first, 7), value);
      EXPECT_EQ(f.file->GroupReads() - before, cached == 1 ? 1u : 0u);
    }
  }
}

// A value read from the cache becomes the most recent, as a read through the
// file would make it: trimming the cache afterwards keeps it and drops the
// value read before it.
TEST(BlobFile, AValueReadFromTheCacheIsKeptOverOlderOnes) {
  BlobFixture f(false, false);
  const auto a = Pattern(3000, 1);  // seven blocks each
  const auto b = Pattern(3000, 2);
  const uint32_t firstA = f.Write(a, 1);
  const uint32_t firstB = f.Write(b, 2);
  f.Reopen();
  EXPECT_EQ(f.Read(firstA, 1), a);
  EXPECT_EQ(f.Read(firstB, 2), b);
  EXPECT_EQ(f.Read(firstA, 1), a) << "from the cache";
  EXPECT_EQ(f.ReadInto(firstA, 1), a) << "again, along the recency order";
  f.table.FakeSession.Settings.BlobBufferBytes = 7 * 512;
  f.file->TrimBlockCache();
  const uint32_t reads = f.file->GroupReads();
  EXPECT_EQ(f.ReadInto(firstA, 1), a);
  EXPECT_EQ(f.file->GroupReads(), reads) << "a stayed in the cache";
  EXPECT_EQ(f.Read(firstB, 2), b);
  EXPECT_GT(f.file->GroupReads(), reads) << "b was dropped";
}

TEST(BlobFile, InsideATransactionTheCacheGrowsInsteadOfWriting) {
  BlobFixture f(true, false);
  f.table.FakeSession.Settings.BlobBufferBytes = 512 * 2;
  f.file->Close();
  f.file->Open();
  f.table.Transaction = true;
  const uint32_t first = f.Write(Pattern(5000, 4), 3);
  EXPECT_GE(f.file->CacheCapacity(), 11u);
  EXPECT_EQ(f.file->GetSize(), 512) << "nothing written back";
  f.table.Transaction = false;
  f.Reopen();
  EXPECT_EQ(f.Read(first, 3), Pattern(5000, 4));
}

TEST(BlobFile, ATransactionsLongRunIsWrittenBackWhole) {
  // Several megabytes of consecutive dirty blocks reach the file in more
  // than one write; every block, scrambled or not, must land at its place.
  for (const bool encrypted : {false, true}) {
    for (const uint16_t blockSize : {512, 4096}) {
      SCOPED_TRACE(std::to_string(blockSize) + (encrypted ? " encrypted" : ""));
      BlobFixture f(false, encrypted, blockSize);
      f.table.Transaction = true;
      const uint32_t small = f.Write(Pattern(700, 1), 5);
      const uint32_t large = f.Write(Pattern(2600000, 2), 6);
      const uint32_t blocks = f.file->GetBlockCount();
      EXPECT_EQ(f.file->GetSize(), 512) << "nothing written inside the transaction";
      f.table.Transaction = false;
      f.Reopen();
      EXPECT_EQ(f.file->GetSize(), 512 + int64_t{blocks} * blockSize);
      EXPECT_EQ(f.Read(large, 6), Pattern(2600000, 2));
      EXPECT_EQ(f.Read(small, 5), Pattern(700, 1));
    }
  }
}

TEST(BlobFile, ReadRestartsAfterAChangeAndGivesUpWhenChangesNeverStop) {
  BlobFixture f(true, false);
  const uint32_t first = f.Write(Pattern(3000, 6), 2);
  f.Reopen();
  int changes = 1;
  f.cursor->OnLockTableForRead = [&] {
    if (changes-- <= 0) return false;
    f.file->ClearBlockCache();
    return true;
  };
  EXPECT_EQ(f.Read(first, 2), Pattern(3000, 6));
  f.file->ClearBlockCache();
  f.cursor->OnLockTableForRead = [&] {
    f.file->ClearBlockCache();
    return true;
  };
  EXPECT_EQ(Raised([&] { f.Read(first, 2); }).ErrorCode, OSTREL_LOCKTIMEOUT);
  f.table.FakeSession.Settings.StrictChangeDetection = true;
  EXPECT_EQ(f.Read(first, 2), Pattern(3000, 6)) << "strict detection never asks on a miss";
}

TEST(BlobFile, HeaderChecks) {
  BlobFixture f(true, false);
  f.Write(Pattern(100, 1), 1);
  f.Flush();
  EXPECT_FALSE(f.file->HeaderChanged());
  const int32_t count = f.file->GetChangeCount();
  f.file->MarkHeaderChanged();
  EXPECT_EQ(f.file->GetChangeCount(), count + 1);
  EXPECT_TRUE(f.file->WriteHeader(false));
  EXPECT_FALSE(f.file->WriteHeader(false)) << "clean";

  // Another writer's header is noticed by its counter.
  TFakeTable other;
  TBlobFile second(other);
  second.InMemory = true;
  second.FileName = f.name;
  second.Open();
  second.MarkHeaderChanged();
  second.WriteHeader(false);
  EXPECT_TRUE(f.file->HeaderChanged());
  EXPECT_EQ(f.file->GetChangeCount(), second.GetChangeCount());
  EXPECT_FALSE(f.file->Header().Dirty());
  second.Close();

  f.file->SetFreeBlockHead(9);
  EXPECT_EQ(Raised([&] { f.file->VerifyHeader(); }).ErrorCode, OSTREL_HEADERCORRUPT);
  f.file->SetFreeBlockHead(0);
  f.file->WriteHeader(true);
  f.file->EmptyFile();
  EXPECT_EQ(f.file->GetBlockCount(), 0u);
  EXPECT_EQ(f.file->GetSize(), 512);

  TBlobHeader old;
  old.SetVersion(4);
  old.SetNextBlock(1);
  f.file->Seek(0, 0);
  f.file->Write(old.Bytes, sizeof old.Bytes);
  f.file->Close();
  EXPECT_EQ(Raised([&] { f.file->Open(); }).ErrorCode, OSTREL_OLDVERSION);
  EXPECT_FALSE(f.file->Opened());
  f.file->BlockSize = 32;
  EXPECT_EQ(Raised([&] { f.file->Open(); }).ErrorCode, OSTREL_HEADERCORRUPT);
}

// A header whose counts point past the file's end is refused at open instead
// of letting the next allocation write gigabytes away.
TEST(BlobFile, HeaderCountsBeyondTheFileAreRefusedAtOpen) {
  struct Case {
    const char* name;
    uint32_t nextBlock, freeHead;
    uint16_t code;
  };
  // Three blocks in the file: next block 4.
  const Case cases[] = {{"as written", 4, 0, OSTREL_NONE},
                        {"next block one past the file", 5, 0, OSTREL_HEADERCORRUPT},
                        {"next block near 3 GB", 6000000, 0, OSTREL_HEADERCORRUPT},
                        {"next block 0", 0, 0, OSTREL_HEADERCORRUPT},
                        {"free head among the blocks", 4, 2, OSTREL_NONE},
                        {"free head past the blocks", 4, 4, OSTREL_HEADERCORRUPT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlobFixture f(false, false);
    f.Write(Pattern(1000, 1), 1);
    f.Flush();
    TBlobHeader h = f.file->Header();
    h.SetNextBlock(c.nextBlock);
    h.SetFreeHead(c.freeHead);
    f.file->Seek(0, 0);
    f.file->Write(h.Bytes, sizeof h.Bytes);
    f.file->Close();
    if (c.code == OSTREL_NONE) {
      f.file->Open();
      EXPECT_EQ(f.Read(1, 1), Pattern(1000, 1));
    } else {
      EXPECT_EQ(Raised([&] { f.file->Open(); }).ErrorCode, c.code);
      EXPECT_FALSE(f.file->Opened());
    }
    EXPECT_LE(std::filesystem::file_size(f.name), 512u + 3 * 512u);
  }
}

TEST(BlobFile, TableFullPastTheFileLimit) {
  BlobFixture f(true, false, 4096);
  TBlobHeader h = f.file->Header();
  h.SetNextBlock(976563);  // 512 + 976563 x 4096 > 4,000,000,000
  h.SetDirty(false);
  f.file->Seek(0, 0);
  f.file->Write(h.Bytes, sizeof h.Bytes);
  f.file->ReadHeader();
  EXPECT_EQ(Raised([&] { f.file->AllocateBlock(f.cursor.get()); }).ErrorCode, OSTREL_TABLEFULL);
}

TEST(BlobFile, BlockDataLimits) {
  BlobFixture f(true, false);
  TBlobBlock* b = f.file->AllocateBlock(f.cursor.get());
  std::vector<uint8_t> big(495);
  EXPECT_EQ(Raised([&] { b->WriteData(0, 495, big.data()); }).ErrorCode, OSTREL_INVALIDBLOBLEN);
  EXPECT_EQ(Raised([&] { b->WriteData(10, 490, big.data()); }).ErrorCode, OSTREL_INVALIDBLOBLEN);
  EXPECT_EQ(b->WriteData(4, 10, big.data()), 10u);
  EXPECT_EQ(b->ReadData(0, 494, big.data()), 14u) << "never past the bytes in use";
  f.file->ReleaseBlock(b);
  TBlobBlock* none = nullptr;
  EXPECT_EQ(Raised([&] { f.file->GetBlock(nullptr, 0, none, 1, false); }).ErrorCode, OSTREL_MEMOCORRUPT);
  EXPECT_EQ(Raised([&] { f.file->GetBlock(nullptr, 5, none, 1, false); }).ErrorCode, OSTREL_MEMOCORRUPT);
}

TEST(BlobBuffer, SetSizeResizesAndMarksModified) {
  TFakeTable table;
  TFakeCursor cursor(table, nullptr);
  TBlobBuffer buffer(&cursor);
  buffer.SetSize(4);
  EXPECT_TRUE(buffer.Modified);
  std::fill_n(buffer.GetData(), 4, 9);
  buffer.SaveOriginal();
  buffer.Modified = false;
  buffer.SetSize(4);
  EXPECT_FALSE(buffer.Modified) << "same size";
  buffer.SetSize(2);
  buffer.SetSize(3);
  EXPECT_EQ(buffer.Size(), 3u);
  EXPECT_EQ(buffer.GetData()[2], 0) << "regrown bytes are zero";
  EXPECT_EQ(buffer.OriginalSize(), 4u);
}

TEST(BlobBuffer, RemoteItemLayouts) {
  struct Case {
    int64_t version;
    bool withFlag;
  };
  for (const Case c : {Case{30300, false}, Case{32700, true}}) {
    SCOPED_TRACE(c.version);
    TFakeTable table;
    table.Remote = true;
    TFakeCursor cursor(table, nullptr);
    cursor.ServerVersion = c.version;
    TBlobBuffer buffer(&cursor);
    buffer.RemoteHandle = 0x01020304;
    buffer.RemoteFlag = 1;
    buffer.SetSize(3);
    std::copy_n("abc", 3, buffer.GetData());
    buffer.WriteBlob();
    buffer.DeleteBlob();
    std::vector<std::string> expected;
    for (const std::string& size : {std::string("\x03\0\0\0", 4), std::string(4, '\0')}) {
      expected.push_back("\x04\x03\x02\x01");
      if (c.withFlag) expected.push_back("\x01");
      expected.push_back(size);
      if (size[0] == 3) expected.push_back("abc");
    }
    EXPECT_EQ(cursor.Requests, expected);

    table.Replies = {std::string("\x05\0\0\0", 4), "hello"};
    buffer.ReadBlob();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()), buffer.Size()), "hello");
    table.Replies = {std::string("\x05\0\0\0", 4), "hell"};
    EXPECT_EQ(Raised([&] { buffer.ReadBlob(); }).ErrorCode, OSTREL_ENDOFBLOB);
  }
}

}  // namespace
}  // namespace ostrel
