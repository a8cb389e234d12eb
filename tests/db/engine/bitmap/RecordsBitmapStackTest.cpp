#include "db/engine/sets/RecordsBitmapStack.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

TEST(RecordsBitmapStack, PopReturnsTheLastPushedClearedWithItsSize) {
  TRecordsBitmapStack pool;
  auto fresh = pool.Pop();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Size(), 0);

  auto first = pool.Pop();
  auto second = pool.Pop();
  first->SetSize(10);
  second->SetSize(700);
  second->SetAll();
  TRecordsBitmap* secondAddress = second.get();
  pool.Push(first);
  pool.Push(second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(pool.IdleCount(), 2u);

  auto again = pool.Pop();
  EXPECT_EQ(again.get(), secondAddress);
  EXPECT_EQ(again->Size(), 700);
  EXPECT_EQ(again->CountSet(), 0);
  EXPECT_EQ(pool.IdleCount(), 1u);
}

TEST(RecordsBitmapStack, KeepsAtMost64AndIgnoresEmptyReferences) {
  TRecordsBitmapStack pool;
  std::unique_ptr<TRecordsBitmap> none;
  pool.Push(none);
  EXPECT_EQ(pool.IdleCount(), 0u);

  std::vector<std::unique_ptr<TRecordsBitmap>> taken;
  for (int i = 0; i < 65; ++i) taken.push_back(pool.Pop());
  for (auto& b : taken) pool.Push(b);
  EXPECT_EQ(pool.IdleCount(), TRecordsBitmapStack::kCapacity);
  for (auto& b : taken) EXPECT_EQ(b, nullptr) << "the 65th is freed, and the reference emptied";
  pool.Clear();
  EXPECT_EQ(pool.IdleCount(), 0u);
}

// Pops and pushes of bitmaps of tables of every size, against a model of
// the pool: a stack of the kept bitmaps' addresses and their bytes. A bitmap
// is kept while fewer than 64 are idle and its bytes fit under the cap beside
// theirs (a burst of cursors over a large table leaves at most the cap
// resident); a pop hands out the last kept, cleared, its size unchanged.
TEST(RecordsBitmapStack, KeepsIdleBitmapsWithinTheirCountAndBytesAsAModelDoes) {
  TRecordsBitmapStack pool;
  struct TKept {
    const TRecordsBitmap* at;
    int32_t size;
    size_t bytes;
  };
  std::vector<TKept> model;
  size_t modelBytes = 0;
  // Sizes of tables: none, small, a million records (125 KiB), ten million
  // (1.25 MiB) and one whose set alone is over the cap.
  const int32_t sizes[] = {0, 40, 3000, 1000000, 10000000, 40000000};
  std::mt19937 random(92);
  std::vector<std::unique_ptr<TRecordsBitmap>> taken;
  for (int step = 0; step < 500; ++step) {
    if (taken.empty() || random() % 2 == 0) {
      std::unique_ptr<TRecordsBitmap> b = pool.Pop();
      if (!model.empty()) {
        const TKept last = model.back();
        model.pop_back();
        modelBytes -= last.bytes;
        ASSERT_EQ(b.get(), last.at) << step;
        EXPECT_EQ(b->Size(), last.size);
        EXPECT_EQ(b->CountSet(), 0) << "a set taken again has no members";
      } else {
        ASSERT_EQ(b->Size(), 0);
      }
      const int32_t size = sizes[random() % std::size(sizes)];
      b->SetSize(size);
      if (size > 0) b->SetBit(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(size)));
      taken.push_back(std::move(b));
    } else {
      const size_t i = random() % taken.size();
      std::unique_ptr<TRecordsBitmap> b = std::move(taken[i]);
      taken.erase(taken.begin() + static_cast<std::ptrdiff_t>(i));
      const size_t bytes = b->HeldBytes();
      ASSERT_GE(bytes, b->StorageBytes());
      const TKept kept{b.get(), b->Size(), bytes};
      pool.Push(b);
      EXPECT_EQ(b, nullptr);
      if (model.size() < TRecordsBitmapStack::kCapacity && modelBytes + bytes <= TRecordsBitmapStack::kIdleBytesCap) {
        model.push_back(kept);
        modelBytes += bytes;
      }
    }
    ASSERT_EQ(pool.IdleCount(), model.size()) << step;
    ASSERT_EQ(pool.IdleBytes(), modelBytes) << step;
    ASSERT_LE(pool.IdleBytes(), TRecordsBitmapStack::kIdleBytesCap);
  }
  // A burst of cursors over a table of a million records: three sets each,
  // given back together. What stays idle is what the cap allows.
  pool.Clear();
  EXPECT_EQ(pool.IdleBytes(), 0u);
  std::vector<std::unique_ptr<TRecordsBitmap>> burst;
  for (int i = 0; i < 60; ++i) {
    burst.push_back(pool.Pop());
    burst.back()->SetSize(1000000);
    burst.back()->SetAll();
    burst.back()->ClearBit(7);  // the words written
  }
  const size_t each = burst.front()->HeldBytes();
  for (auto& b : burst) pool.Push(b);
  EXPECT_EQ(pool.IdleCount(), TRecordsBitmapStack::kIdleBytesCap / each);
  EXPECT_LE(pool.IdleBytes(), TRecordsBitmapStack::kIdleBytesCap);
  EXPECT_GE(pool.IdleCount(), 3u) << "one cursor's sets over a large table are still kept";
}

TEST(RecordsBitmapStack, ProcessPoolLifetime) {
  // Without a pool, taking and giving back simply allocate and free.
  ASSERT_EQ(RecordsBitmapPool(), nullptr);
  auto loose = PopRecordsBitmap();
  ASSERT_NE(loose, nullptr);
  PushRecordsBitmap(loose);
  EXPECT_EQ(loose, nullptr);

  CreateRecordsBitmapPool();
  TRecordsBitmapStack* pool = RecordsBitmapPool();
  ASSERT_NE(pool, nullptr);
  CreateRecordsBitmapPool();
  EXPECT_EQ(RecordsBitmapPool(), pool) << "a second create keeps the pool";

  // A scoped work bitmap goes back on every path, a failure included.
  try {
    TPooledRecordsBitmap work;
    work->SetSize(50);
    work->SetBit(50);
    throw std::runtime_error("scan failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool->IdleCount(), 1u);
  {
    TPooledRecordsBitmap work;
    EXPECT_EQ(work->Size(), 50);
    EXPECT_FALSE(work->GetBit(50));
    EXPECT_EQ(pool->IdleCount(), 0u);
  }
  EXPECT_EQ(pool->IdleCount(), 1u);

  auto outstanding = PopRecordsBitmap();
  FreeRecordsBitmapPool();
  EXPECT_EQ(RecordsBitmapPool(), nullptr);
  PushRecordsBitmap(outstanding);  // freed, not leaked: the sanitizer build checks
  EXPECT_EQ(outstanding, nullptr);
}

TEST(RecordsBitmapStack, ThreadsShareThePool) {
  TRecordsBitmapStack pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 500; ++i) {
        auto a = pool.Pop();
        auto b = pool.Pop();
        a->SetSize(64 + t);
        a->SetBit(1);
        pool.Push(a);
        pool.Push(b);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(pool.IdleCount(), TRecordsBitmapStack::kCapacity);
  EXPECT_GE(pool.IdleCount(), 2u);
}

}  // namespace
}  // namespace ostrel
