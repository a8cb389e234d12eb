#include "db/storage/PooledMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ostrel {
namespace {

struct TBlock {
  uint8_t* At;
  size_t Bytes;
};

// Every block keeps its own bytes: none overlaps another.
void ExpectApart(std::vector<TBlock> blocks) {
  std::sort(blocks.begin(), blocks.end(), [](const TBlock& a, const TBlock& b) { return a.At < b.At; });
  for (size_t i = 1; i < blocks.size(); ++i) ASSERT_GE(blocks[i].At, blocks[i - 1].At + blocks[i - 1].Bytes);
}

TEST(PooledMemory, BlocksOfEverySizeAreApartAndAFreedOneServesItsSizeClassAgain) {
  // Sizes across the fine, middle and coarse classes, and both heap ends.
  const std::vector<size_t> sizes = {1,     600,   1024,   1025,   4094,   4608,    16385,  65535,
                                     65536, 65537, 70000,  131072, 200000, 510000, 1 << 20, (1 << 20) + 1};
  std::vector<TBlock> blocks;
  for (int round = 0; round < 3; ++round) {
    for (size_t bytes : sizes) {
      auto* at = static_cast<uint8_t*>(AllocatePooled(bytes));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % alignof(std::max_align_t), 0u);
      std::memset(at, static_cast<int>(blocks.size() & 0xff), bytes);
      blocks.push_back({at, bytes});
    }
  }
  ExpectApart(blocks);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TBlock& b = blocks[i];
    ASSERT_EQ(std::count(b.At, b.At + b.Bytes, static_cast<uint8_t>(i & 0xff)), static_cast<std::ptrdiff_t>(b.Bytes));
  }

  // A block given back is the next one of its class, whatever size within
  // the class asks for it; a block of the heap leaves the lists alone.
  const TPooledMemoryStats before = PooledMemoryStats();
  FreePooled(blocks[4].At, 4094);  // the class of 4033 .. 4096 bytes
  EXPECT_EQ(PooledMemoryStats().FreeBytes, before.FreeBytes + 4096);
  EXPECT_EQ(AllocatePooled(4040), blocks[4].At);
  EXPECT_EQ(PooledMemoryStats().FreeBytes, before.FreeBytes);
  FreePooled(blocks[0].At, 1);
  FreePooled(blocks[15].At, (1 << 20) + 1);
  EXPECT_EQ(PooledMemoryStats().FreeBytes, before.FreeBytes);
  EXPECT_EQ(PooledBlockBytes(4094), 4096u);
  EXPECT_EQ(PooledBlockBytes(4097), 4160u);
  EXPECT_EQ(PooledBlockBytes(16385), 17408u);
  EXPECT_EQ(PooledBlockBytes(65536), 65536u);
  EXPECT_EQ(PooledBlockBytes(65537), 131072u);
  // Above 64 KiB in steps of 64 KiB: a join's 510 KiB of record images
  // takes 512 KiB, not 1 MiB.
  EXPECT_EQ(PooledBlockBytes(131073), 196608u);
  EXPECT_EQ(PooledBlockBytes(510000), 524288u);
  EXPECT_EQ(PooledBlockBytes(524289), 589824u);
  EXPECT_EQ(PooledBlockBytes(1 << 20), size_t{1} << 20);
  EXPECT_EQ(PooledBlockBytes(600), 600u);
  for (size_t i = 1; i < blocks.size(); ++i)
    if (i != 15) FreePooled(blocks[i].At, blocks[i].Bytes);
}

TEST(PooledMemory, ARegionsTailIsKeptForSmallerBlocks) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Megabyte blocks until one needs a fresh region: it holds one more.
  std::vector<void*> big;
  const size_t regions = PooledMemoryStats().RegionBytes;
  while (PooledMemoryStats().RegionBytes == regions) big.push_back(AllocatePooled(kMiB));
  // A block of an odd class, then a megabyte that no longer fits: the
  // region's last 999,424 bytes go to the lists in blocks they can serve.
  void* odd = AllocatePooled(49152);
  const size_t free = PooledMemoryStats().FreeBytes;
  big.push_back(AllocatePooled(kMiB));
  EXPECT_EQ(PooledMemoryStats().FreeBytes, free + kMiB - 49152);
  void* half = AllocatePooled(512 << 10);
  EXPECT_EQ(PooledMemoryStats().FreeBytes, free + kMiB - 49152 - (512 << 10));
  FreePooled(half, 512 << 10);
  FreePooled(odd, 49152);
  for (void* p : big) FreePooled(p, kMiB);
}

TEST(PooledMemory, AListedLargerBlockServesASizeItsOwnListLacksBeforeANewRegion) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Megabyte blocks until the current region is used up to its end.
  std::vector<void*> big;
  size_t regions = PooledMemoryStats().RegionBytes;
  while (PooledMemoryStats().RegionBytes == regions) big.push_back(AllocatePooled(kMiB));
  regions = PooledMemoryStats().RegionBytes;
  big.push_back(AllocatePooled(kMiB));  // the new region's second half
  ASSERT_EQ(PooledMemoryStats().RegionBytes, regions);
  // A work buffer given back, then a size no list holds (448 KiB): it is cut
  // from a listed larger block (the megabyte, or a smaller one that earlier
  // blocks left), whose rest stays listed for later blocks.
  void* given = big.back();
  big.pop_back();
  FreePooled(given, kMiB);
  const size_t free = PooledMemoryStats().FreeBytes;
  auto* cut = static_cast<uint8_t*>(AllocatePooled(400000));
  EXPECT_EQ(PooledMemoryStats().RegionBytes, regions);
  EXPECT_EQ(PooledMemoryStats().FreeBytes, free - (448 << 10));
  // The rest (512 + 64 KiB) serves blocks apart from the cut one.
  auto* rest = static_cast<uint8_t*>(AllocatePooled(512 << 10));
  EXPECT_EQ(PooledMemoryStats().RegionBytes, regions);
  std::memset(cut, 1, 400000);
  std::memset(rest, 2, 512 << 10);
  EXPECT_EQ(std::count(cut, cut + 400000, uint8_t{1}), 400000);
  ExpectApart({{cut, 448 << 10}, {rest, 512 << 10}});
  FreePooled(rest, 512 << 10);
  FreePooled(cut, 400000);
  for (void* p : big) FreePooled(p, kMiB);
}

TEST(PooledMemory, ManyBlocksGivenBackSideBySideServeLargerOnesWithoutANewRegion) {
  // A closed table's cache: thousands of page-sized blocks given back at
  // once. Merged, they serve megabyte blocks later, where lists of their
  // own size alone would take fresh regions.
  constexpr size_t kMiB = size_t{1} << 20;
  std::vector<void*> drained;  // no megabyte block waits in its list
  size_t regions = PooledMemoryStats().RegionBytes;
  while (PooledMemoryStats().RegionBytes == regions) drained.push_back(AllocatePooled(kMiB));
  std::vector<TBlock> pages;
  for (int i = 0; i < 3000; ++i) {  // 11.7 MiB
    pages.push_back({static_cast<uint8_t*>(AllocatePooled(4096)), 4096});
    std::memset(pages.back().At, 0x5A, 4096);
  }
  for (const TBlock& b : pages) FreePooled(b.At, b.Bytes);
  regions = PooledMemoryStats().RegionBytes;
  std::vector<TBlock> big;
  for (int i = 0; i < 3; ++i) {
    big.push_back({static_cast<uint8_t*>(AllocatePooled(kMiB)), kMiB});
    std::memset(big.back().At, i + 1, kMiB);
  }
  EXPECT_EQ(PooledMemoryStats().RegionBytes, regions);
  ExpectApart(big);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::count(big[i].At, big[i].At + kMiB, static_cast<uint8_t>(i + 1)), static_cast<std::ptrdiff_t>(kMiB));
  for (const TBlock& b : big) FreePooled(b.At, b.Bytes);
  for (void* p : drained) FreePooled(p, kMiB);
}

TEST(PooledMemory, BlocksGivenBackSideBySideServeASlightlyLargerSizeBeforeANewRegion) {
  // One cache gives its blocks up to another whose objects are a little
  // larger (a table's record blocks of 4,096 bytes to its index pages of
  // 4,160), fewer than a merge on giving back waits for: the pool holds
  // the memory already, and a fresh region would hold 2 MiB more. In a
  // child, whose pool the other tests have not left blocks in.
  struct TCase {
    size_t given, asked;
  };
  for (const TCase c : {TCase{4096, 4160}, TCase{1024, 4160}, TCase{4096, 65536}, TCase{2048, 300000}}) {
    SCOPED_TRACE(::testing::Message() << c.given << " -> " << c.asked);
    const int failed = mavrel::test::RunInChild([c] {
      constexpr size_t kRegion = size_t{2} << 20;
      // Every listed block and the region's tail taken: the next block of
      // any size comes from the region taken now.
      const size_t regions = PooledMemoryStats().RegionBytes;
      while (PooledMemoryStats().RegionBytes == regions) (void)AllocatePooled(1024);
      // The rest of that region in blocks of the size given back.
      std::vector<uint8_t*> given;
      for (size_t used = 1024; used + c.given <= kRegion; used += c.given) {
        given.push_back(static_cast<uint8_t*>(AllocatePooled(c.given)));
      }
      if (PooledMemoryStats().RegionBytes != regions + kRegion) return 1;
      const size_t kept = given.size() / 4;  // a quarter stays in use, at the end
      for (size_t i = 0; i + kept < given.size(); ++i) FreePooled(given[i], c.given);
      for (size_t i = given.size() - kept; i < given.size(); ++i) std::memset(given[i], 0x77, c.given);
      std::vector<uint8_t*> asked;
      for (size_t bytes = 0; bytes + c.asked <= kRegion / 2; bytes += c.asked) {
        asked.push_back(static_cast<uint8_t*>(AllocatePooled(c.asked)));
        std::memset(asked.back(), 0x33, c.asked);
      }
      if (PooledMemoryStats().RegionBytes != regions + kRegion) return 2;
      for (size_t i = given.size() - kept; i < given.size(); ++i) {
        if (std::count(given[i], given[i] + c.given, uint8_t{0x77}) != static_cast<std::ptrdiff_t>(c.given)) return 3;
      }
      std::vector<TBlock> blocks;
      for (uint8_t* p : asked) blocks.push_back({p, c.asked});
      for (size_t i = given.size() - kept; i < given.size(); ++i) blocks.push_back({given[i], c.given});
      ExpectApart(blocks);
      return ::testing::Test::HasFailure() ? 4 : 0;
    });
    EXPECT_EQ(failed, 0);
  }
}

// A block out of the memory the pool holds: from its size's list, the rest
// of the region it carves, or a larger listed block cut; null where only a
// fresh region would do, and no region is taken then. A block asked of the
// listed blocks alone never takes the region's rest. In a child, whose
// pool is drained first.
TEST(PooledMemory, ABlockAskedOfHeldMemoryComesFromTheListsOrTheRegionsRestOrNone) {
  struct TCase {
    const char* name;
    size_t listed;  // a block of this size given back first (0: none)
    size_t left;    // bytes of the region left to carve
    size_t asked;
    bool served;
    bool servedListed;  // by AllocatePooledListed
  };
  const TCase cases[] = {
      {"its own list", 4096, 0, 4096, true, true},
      {"the region's rest", 0, 64 << 10, 4096, true, false},
      {"a larger listed block, cut", 65536, 0, 4096, true, true},
      {"a smaller listed block only", 1024, 0, 4096, false, false},
      {"the region's rest too short", 0, 2048, 4096, false, false},
      {"nothing held", 0, 0, 4096, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int failed = mavrel::test::RunInChild([c] {
      constexpr size_t kRegion = size_t{2} << 20;
      // Every listed block and the region's rest taken: a fresh region is
      // carved from here on, down to `left` bytes (the listed block first).
      const size_t drained = PooledMemoryStats().RegionBytes;
      while (PooledMemoryStats().RegionBytes == drained) (void)AllocatePooled(1024);
      const size_t regions = PooledMemoryStats().RegionBytes;
      void* listed = c.listed != 0 ? AllocatePooled(c.listed) : nullptr;
      for (size_t used = 1024 + c.listed; used + 1024 <= kRegion - c.left; used += 1024) (void)AllocatePooled(1024);
      if (listed != nullptr) FreePooled(listed, c.listed);
      const TPooledMemoryStats held = PooledMemoryStats();
      if (held.RegionBytes != regions || held.FreeBytes != c.listed) return 1;
      void* listedBlock = AllocatePooledListed(c.asked);
      if ((listedBlock != nullptr) != c.servedListed) return 4;
      if (listedBlock != nullptr) {
        std::memset(listedBlock, 0x44, c.asked);
        FreePooled(listedBlock, c.asked);
      }
      void* block = AllocatePooledHeld(c.asked);
      if (PooledMemoryStats().RegionBytes != regions) return 2;
      if ((block != nullptr) != c.served) return 3;
      if (block != nullptr) {
        std::memset(block, 0x22, c.asked);
        FreePooled(block, c.asked);
      }
      return 0;
    });
    EXPECT_EQ(failed, 0);
  }
}

TEST(PooledMemory, ReservedRegionsServeLaterBlocksWithoutTakingMore) {
  constexpr size_t kRegion = size_t{2} << 20, kMiB = size_t{1} << 20;
  const TPooledMemoryStats start = PooledMemoryStats();
  // Whole regions only, those held counted: nothing below one more.
  ReservePooled(start.RegionBytes);
  ReservePooled(start.RegionBytes + kRegion - 1);
  EXPECT_EQ(PooledMemoryStats().RegionBytes, start.RegionBytes);
  EXPECT_EQ(PooledMemoryStats().SpareBytes, start.SpareBytes);
  ReservePooled(start.RegionBytes + 2 * kRegion + kMiB);
  ASSERT_EQ(PooledMemoryStats().RegionBytes, start.RegionBytes + 2 * kRegion);
  ASSERT_EQ(PooledMemoryStats().SpareBytes, start.SpareBytes + 2 * kRegion);

  // Megabyte blocks take the reserved regions before the pool maps any:
  // the two regions hold four of them, whatever the current one has left.
  std::vector<TBlock> blocks;
  while (PooledMemoryStats().SpareBytes > 0) {
    blocks.push_back({static_cast<uint8_t*>(AllocatePooled(kMiB)), kMiB});
    ASSERT_EQ(PooledMemoryStats().RegionBytes, start.RegionBytes + 2 * kRegion);
  }
  blocks.push_back({static_cast<uint8_t*>(AllocatePooled(kMiB)), kMiB});
  EXPECT_EQ(PooledMemoryStats().RegionBytes, start.RegionBytes + 2 * kRegion);
  EXPECT_GE(blocks.size(), 4u);
  for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].At, static_cast<int>(i + 1), kMiB);
  ExpectApart(blocks);
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(std::count(blocks[i].At, blocks[i].At + kMiB, static_cast<uint8_t>(i + 1)),
              static_cast<std::ptrdiff_t>(kMiB));
    FreePooled(blocks[i].At, kMiB);
  }
}

TEST(PooledMemory, ContainersAndBuffersOnTheBlocksFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<std::vector<uint8_t, TPooledAllocator<uint8_t>>> pages;
      TPooledBuffer buffer;
      for (int i = 0; i < 400; ++i) {
        const size_t bytes = 1000 + static_cast<size_t>((i * 7919 + t * 31) % 9000);
        pages.emplace_back(bytes, static_cast<uint8_t>(t * 50 + i % 50));
        uint8_t* run = buffer.Reserve(bytes * 4);
        std::memset(run, t, bytes * 4);
        if (buffer.capacity() < bytes * 4) ++failures[t];
        if (i % 3 == 0) pages.erase(pages.begin() + i % static_cast<int>(pages.size()));
      }
      for (const auto& page : pages)
        if (std::count(page.begin(), page.end(), page.front()) != static_cast<std::ptrdiff_t>(page.size()))
          ++failures[t];
      TPooledBuffer moved(std::move(buffer));
      if (moved.capacity() == 0 || buffer.data() != nullptr) ++failures[t];
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(PooledMemory, AChildForkedWhileAnotherThreadAllocatesCanAllocate) {
  // The other thread holds the lists' lock much of the time: a child forked
  // then would find it locked for ever without the fork's handlers.
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) FreePooled(AllocatePooled(4096), 4096);
  });
  int failed = 0;
  for (int i = 0; i < 40 && failed == 0; ++i) {
    failed = mavrel::test::RunInChild([] {
      alarm(20);  // a child stuck on the lock ends by the signal (a loaded
                  // machine may take seconds to run a healthy one)
      FreePooled(AllocatePooled(8192), 8192);
      return 0;
    });
  }
  stop = true;
  busy.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace ostrel
