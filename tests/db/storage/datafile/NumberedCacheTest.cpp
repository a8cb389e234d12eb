// The shared cache scheme against a model built from standard containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "db/storage/NumberedCache.h"

namespace ostrel {
namespace {

struct TItem : TCacheEntry {
  void Reset() { *this = TItem{}; }
};

TEST(NumberedCache, AgreesWithAModelUnderRandomOperations) {
  TNumberedCache<TItem> cache;
  std::map<uint32_t, std::unique_ptr<TItem>> items;  // the sorted list
  std::list<TItem*> mru;                             // front = most recent
  auto touch = [&](TItem* item) {
    mru.remove(item);
    mru.push_front(item);
  };
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const uint32_t number = rng() % 200 + 1;
    const auto it = items.find(number);
    switch (rng() % 7) {
      case 0: {  // insert
        auto item = std::make_unique<TItem>();
        item->Number = number;
        ASSERT_EQ(cache.Insert(item.get()), it == items.end());
        if (it == items.end()) {
          mru.push_front(item.get());
          items[number] = std::move(item);
        }
        break;
      }
      case 1: {  // find, a hit moves to the head
        TItem* found = cache.Find(number, 4);
        ASSERT_EQ(found, it == items.end() ? nullptr : it->second.get());
        if (found != nullptr) touch(found);
        break;
      }
      case 2:  // remove
        if (it != items.end()) {
          ASSERT_TRUE(cache.Remove(it->second.get()));
          mru.remove(it->second.get());
          items.erase(it);
        }
        break;
      case 3:  // dirty or pin
        if (it != items.end()) {
          if (rng() % 2)
            it->second->Dirty = !it->second->Dirty;
          else
            it->second->UseCount = it->second->Pinned() ? 0 : 1;
        }
        break;
      case 4: {  // the victim is the least recent clean unpinned item
        TItem* expected = nullptr;
        for (auto r = mru.rbegin(); r != mru.rend(); ++r) {
          if (!(*r)->Dirty && !(*r)->Pinned()) {
            expected = *r;
            break;
          }
        }
        ASSERT_EQ(cache.FindVictim(), expected);
        break;
      }
      case 5: {  // dirty unpinned items in number order
        std::vector<TItem*> got, expected;
        cache.CollectDirty(got, [](const TItem& i) { return i.Number % 3 != 0; });
        for (auto& [n, item] : items) {
          if (item->Dirty && !item->Pinned() && n % 3 != 0) expected.push_back(item.get());
        }
        ASSERT_EQ(got, expected);
        break;
      }
      case 6: {  // several touched in turn: a segment of the list (oldest first), or any items
        std::vector<TItem*> run;
        if (rng() % 2 == 0 && !mru.empty()) {
          const size_t length = rng() % std::min<size_t>(mru.size(), 8) + 1;
          const size_t start = rng() % (mru.size() - length + 1);
          auto it2 = mru.begin();
          std::advance(it2, static_cast<std::ptrdiff_t>(start));
          for (size_t i = 0; i < length; ++i, ++it2) run.insert(run.begin(), *it2);
        } else {
          for (size_t i = rng() % 5; i > 0 && !items.empty(); --i) {
            auto pick = items.begin();
            std::advance(pick, static_cast<std::ptrdiff_t>(rng() % items.size()));
            run.push_back(pick->second.get());
          }
        }
        cache.TouchInOrder(run);
        for (TItem* item : run) touch(item);
        std::vector<TItem*> order;
        for (TCacheEntry* e = cache.MruHead(); e != nullptr; e = e->MruOlder) order.push_back(static_cast<TItem*>(e));
        ASSERT_EQ(order, std::vector<TItem*>(mru.begin(), mru.end()));
        std::vector<TItem*> backwards;
        for (TCacheEntry* e = cache.MruTail(); e != nullptr; e = e->MruNewer)
          backwards.insert(backwards.begin(), static_cast<TItem*>(e));
        ASSERT_EQ(backwards, order);
        break;
      }
    }
    ASSERT_EQ(cache.Count(), items.size());
    ASSERT_EQ(cache.MruHead(), mru.empty() ? nullptr : mru.front());
  }
  size_t i = 0;
  for (auto& [n, item] : items) ASSERT_EQ(cache.At(i++), item.get());
  std::vector<TItem*> taken;
  cache.TakeAll([&](TItem* item) { taken.push_back(item); });
  EXPECT_EQ(taken.size(), items.size());
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.MruHead(), nullptr);
}

// Emptied whole and filled again, as a result table's caches are at every
// run: the list and the smallest index keep their room, a large cache gives
// both back, and each fill finds exactly its own numbers, in order, with
// the MRU list of its own.
// 20,000 items: the number index and the list grow past the size from which
// their storage is mapped apart from the heap, and the index is made anew
// from the list at each growth.
TEST(NumberedCache, FillsAgainAfterBeingEmptied) {
  for (const size_t count : {1u, 3u, 8u, 9u, 300u, 20000u}) {
    SCOPED_TRACE(count);
    TNumberedCache<TItem> cache;
    for (uint32_t cycle = 0; cycle < 4; ++cycle) {
      // Each fill numbers its items apart from the fill before.
      const uint32_t base = cycle * 1000 + 1;
      std::vector<std::unique_ptr<TItem>> items;
      for (size_t i = 0; i < count; ++i) {
        auto item = std::make_unique<TItem>();
        item->Number = base + static_cast<uint32_t>(i) * 3;
        ASSERT_TRUE(cache.Insert(item.get()));
        items.push_back(std::move(item));
      }
      ASSERT_EQ(cache.Count(), count);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(cache.Find(items[i]->Number, 0), items[i].get());
        ASSERT_EQ(cache.Find(items[i]->Number + 1, 0), nullptr);
        ASSERT_EQ(cache.At(i), items[i].get());
      }
      // Numbers of the fill before are gone.
      if (cycle > 0) {
        ASSERT_EQ(cache.Find(base - 1000, 0), nullptr);
      }
      ASSERT_TRUE(cache.Remove(items[count / 2].get()));
      ASSERT_EQ(cache.Find(items[count / 2]->Number, 0), nullptr);
      std::vector<TItem*> taken;
      cache.TakeAll([&](TItem* item) { taken.push_back(item); });
      ASSERT_EQ(taken.size(), count - 1);
      EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end(),
                                 [](const TItem* a, const TItem* b) { return a->Number < b->Number; }));
      ASSERT_TRUE(cache.Empty());
      ASSERT_EQ(cache.MruHead(), nullptr);
      ASSERT_EQ(cache.MruTail(), nullptr);
      for (const auto& item : items) ASSERT_EQ(cache.Find(item->Number, 0), nullptr);
    }
  }
}

// A file read or written in order: numbers arrive above the cached ones and
// the least recently used are evicted, with now and then an older number read
// again, a random hit and a removal from the middle.
TEST(NumberedCache, KeepsItsOrderWhenFilledInOrderAndEvictedFromTheFront) {
  TNumberedCache<TItem> cache;
  std::map<uint32_t, std::unique_ptr<TItem>> items;
  std::vector<std::unique_ptr<TItem>> evicted;
  std::mt19937 rng(11);
  auto insert = [&](uint32_t number) {
    if (items.count(number) != 0) return;
    auto item = std::make_unique<TItem>();
    item->Number = number;
    ASSERT_TRUE(cache.Insert(item.get()));
    items[number] = std::move(item);
  };
  auto checkOrder = [&] {
    ASSERT_EQ(cache.Count(), items.size());
    size_t i = 0;
    for (auto& [n, item] : items) {
      ASSERT_EQ(cache.At(i), item.get());
      ASSERT_EQ(cache.Items()[i], item.get());
      ++i;
    }
  };
  uint32_t next = 1;
  for (int step = 0; step < 6000; ++step) {
    insert(next++);
    while (cache.Count() > 300) {
      TItem* victim = cache.FindVictim();
      ASSERT_NE(victim, nullptr);
      ASSERT_TRUE(cache.Remove(victim));
      evicted.push_back(std::move(items[victim->Number]));
      items.erase(victim->Number);
    }
    switch (rng() % 8) {
      case 0:  // an evicted number is read again
        if (!evicted.empty()) insert(evicted[rng() % evicted.size()]->Number);
        break;
      case 1: {  // a hit anywhere moves to the MRU head
        const uint32_t number = next - 1 - rng() % 400;
        TItem* found = cache.Find(number, 2);
        ASSERT_EQ(found, items.count(number) ? items[number].get() : nullptr);
        if (found != nullptr) {
          ASSERT_EQ(cache.MruHead(), found);
        }
        break;
      }
      case 2:  // a removal from anywhere
        if (!items.empty()) {
          auto it = std::next(items.begin(), static_cast<std::ptrdiff_t>(rng() % items.size()));
          ASSERT_TRUE(cache.Remove(it->second.get()));
          ASSERT_FALSE(cache.Remove(it->second.get()));
          evicted.push_back(std::move(it->second));
          items.erase(it);
        }
        break;
    }
    checkOrder();
  }
  // A moved cache takes every object along and leaves an empty one.
  TNumberedCache<TItem> moved(std::move(cache));
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.MruHead(), nullptr);
  EXPECT_EQ(moved.Count(), items.size());
  std::vector<TItem*> taken;
  moved.TakeAll([&](TItem* item) { taken.push_back(item); });
  std::vector<TItem*> expected;
  for (auto& [n, item] : items) expected.push_back(item.get());
  EXPECT_EQ(taken, expected);
}

TEST(NumberedCache, RunsAreConsecutiveNumbers) {
  const struct {
    std::vector<uint32_t> numbers;
    std::vector<std::pair<size_t, size_t>> runs;
  } cases[] = {
      {{}, {}},
      {{5}, {{0, 1}}},
      {{1, 2, 3, 7, 8, 10}, {{0, 3}, {3, 2}, {5, 1}}},
      {{4, 6, 8}, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<TItem> storage(c.numbers.size());
    std::vector<TItem*> list;
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      storage[i].Number = c.numbers[i];
      list.push_back(&storage[i]);
    }
    std::vector<std::pair<size_t, size_t>> runs;
    EXPECT_EQ(ForEachRun(list, [&](size_t first, size_t count) { runs.emplace_back(first, count); }),
              c.runs.size());
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(NumberedCache, ThePoolKeepsAtMostItsCapacityAndResetsWhatItHandsOut) {
  int made = 0;
  TObjectPool<TItem> pool(2, [&] {
    ++made;
    return new TItem();
  });
  TItem* a = pool.Pop();
  TItem* b = pool.Pop();
  TItem* c = pool.Pop();
  a->Number = 9;
  a->Dirty = true;
  a->UseCount = 3;
  pool.Push(a);
  pool.Push(b);
  pool.Push(c);  // freed: the pool is full
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(pool.Count(), 2u);
  TItem* again = pool.Pop();  // b, then a, come back cleared
  TItem* first = pool.Pop();
  EXPECT_EQ(first->Number, 0u);
  EXPECT_FALSE(first->Dirty);
  EXPECT_FALSE(first->Pinned());
  EXPECT_EQ(made, 3);
  pool.Push(again);
  pool.Push(first);
  TItem* none = nullptr;
  pool.Push(none);
  EXPECT_EQ(pool.Count(), 2u);
}

}  // namespace
}  // namespace ostrel
