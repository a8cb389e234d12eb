#include "db/engine/sets/RecordsBitmapStack.h"

#include <gtest/gtest.h>

#include <memory>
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
