#include "db/engine/sets/RecordsBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "db/base/EngineErrors.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

// The reference: member r of the set is model[r - 1].
using Model = std::vector<bool>;

struct WalkResult {
  bool found;
  int32_t position;
  int32_t counter;
  bool operator==(const WalkResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WalkResult& w) {
  return os << "{found " << w.found << ", position " << w.position << ", counter " << w.counter << "}";
}

WalkResult ModelNext(const Model& m, int32_t p, int32_t k, int32_t c) {
  WalkResult w{false, p, c};
  if (k < 1) return w;
  int32_t passed = 0;
  for (int64_t r = std::max<int64_t>(int64_t(p) + 1, 1); r <= int64_t(m.size()); ++r) {
    if (!m[r - 1]) continue;
    w.position = int32_t(r);
    ++w.counter;
    if (++passed == k) {
      w.found = true;
      return w;
    }
  }
  return w;
}

WalkResult ModelPrior(const Model& m, int32_t p, int32_t k, int32_t c) {
  WalkResult w{false, p, c};
  if (k < 1 || p < 2) return w;
  int32_t passed = 0;
  for (int64_t r = std::min<int64_t>(p - 1, int64_t(m.size())); r >= 1; --r) {
    if (!m[r - 1]) continue;
    w.position = int32_t(r);
    --w.counter;
    if (++passed == k) {
      w.found = true;
      return w;
    }
  }
  return w;
}

WalkResult BitmapNext(const TRecordsBitmap& b, int32_t p, int32_t k, int32_t c) {
  bool found = b.FindNext(p, k, c);
  return {found, p, c};
}

WalkResult BitmapPrior(const TRecordsBitmap& b, int32_t p, int32_t k, int32_t c) {
  bool found = b.FindPrior(p, k, c);
  return {found, p, c};
}

int32_t ModelCountBefore(const Model& m, int32_t r) {
  int32_t n = 0;
  for (int32_t i = 1; i < r && i <= int32_t(m.size()); ++i) n += m[i - 1];
  return n;
}

// Compares membership (including records just outside the size) and counts.
void ExpectSame(const TRecordsBitmap& b, const Model& m) {
  ASSERT_EQ(b.Size(), int32_t(m.size()));
  int32_t members = 0;
  for (int32_t r = 0; r <= b.Size() + 33; ++r) {
    bool expected = r >= 1 && r <= b.Size() && m[r - 1];
    ASSERT_EQ(b.GetBit(r), expected) << "record " << r << " of " << b.Size();
    members += expected;
  }
  ASSERT_EQ(b.CountSet(), members);
  ASSERT_EQ(b.CountSetBefore(b.Size() + 1), members);
  // Word by word, up to the end of the storage: nothing above the size.
  for (int32_t w = 0; w < int32_t(b.StorageBytes() / 4); ++w) {
    uint32_t expected = 0;
    for (int32_t i = 0; i < 32; ++i) {
      const int32_t r = w * 32 + i + 1;
      if (r <= b.Size() && m[r - 1]) expected |= 1u << i;
    }
    ASSERT_EQ(b.Word(w), expected) << "word " << w << " of " << b.WordCount();
  }
}

void Fill(TRecordsBitmap& b, Model& m, int32_t size, const std::vector<int32_t>& members) {
  b.SetSize(size);
  b.ClearAll();
  m.assign(size, false);
  for (int32_t r : members) {
    b.SetBit(r);
    m[r - 1] = true;
  }
}

TEST(RecordsBitmap, StorageFollowsSizeInSteps) {
  struct Case {
    int32_t size;
    int32_t words;
    uint32_t bytes;
  };
  const Case cases[] = {{1, 1, 256},     {32, 1, 256},    {33, 2, 256},
                        {2048, 64, 256}, {2049, 65, 512}, {10000, 313, 1280}};
  for (const Case& c : cases) {
    TRecordsBitmap b;
    b.SetSize(c.size);
    EXPECT_EQ(b.StorageBytes(), 0u) << "a new size has no members to store " << c.size;
    b.SetBit(1);
    EXPECT_EQ(b.WordCount(), c.words) << c.size;
    EXPECT_EQ(b.RoundedSize(), int64_t(c.words) * 32) << c.size;
    EXPECT_EQ(b.StorageBytes(), c.bytes) << c.size;
  }
  TRecordsBitmap b;
  b.SetSize(5000);
  b.SetBit(1);
  b.SetSize(40);
  EXPECT_EQ(b.StorageBytes(), 768u) << "a smaller size keeps the storage";
  b.SetSize(0);
  EXPECT_EQ(b.StorageBytes(), 0u);
  EXPECT_EQ(b.WordCount(), 0);
  b.SetCapacity(1);
  EXPECT_EQ(b.StorageBytes(), 256u);
}

// A set of all records or of none, as a cursor makes for a table without
// deleted records, costs nothing however large the table: no word is
// written until one bit changes, and copies, walks and counts answer from
// the fact alone.
TEST(RecordsBitmap, AllOrNoneIsHeldWithoutWritingTheWords) {
  constexpr int32_t kRecords = 10000001;  // one record in the last word
  TRecordsBitmap live;
  live.ClearAll();
  live.SetSize(kRecords);
  live.SetAll();
  TRecordsBitmap visible;
  visible.Assign(live);
  EXPECT_EQ(live.StorageBytes(), 0u);
  EXPECT_EQ(visible.StorageBytes(), 0u);
  int32_t p = 0, counter = 0;
  EXPECT_TRUE(visible.FindNext(p, 1, counter));
  EXPECT_EQ(p, 1);
  EXPECT_EQ(visible.CountSet(), kRecords);
  // Single steps over an all-members set, at its ends: {start, forward, found, end, counter change}.
  struct TStep {
    int32_t From;
    bool Forward;
    bool Found;
    int32_t To;
    int32_t Counted;
  };
  for (const TStep& c :
       {TStep{kRecords - 1, true, true, kRecords, 1}, TStep{kRecords, true, false, kRecords, 0},
        TStep{kRecords + 1, false, true, kRecords, -1}, TStep{2, false, true, 1, -1},
        TStep{1, false, false, 1, 0}}) {
    int32_t q = c.From, n = 0;
    EXPECT_EQ(c.Forward ? visible.FindNext(q, 1, n) : visible.FindPrior(q, 1, n), c.Found) << c.From;
    EXPECT_EQ(q, c.To) << c.From;
    EXPECT_EQ(n, c.Counted) << c.From;
  }
  EXPECT_EQ(visible.StorageBytes(), 0u) << "walking reads no words";
  EXPECT_EQ(visible.Word(visible.WordCount() - 2), 0xFFFFFFFFu);
  EXPECT_EQ(visible.Word(visible.WordCount() - 1), 1u);
  visible.ClearBit(kRecords - 1);
  EXPECT_GE(visible.StorageBytes(), uint32_t(visible.WordCount() * 4));
  EXPECT_EQ(visible.CountSet(), kRecords - 1);
  EXPECT_FALSE(visible.GetBit(kRecords - 1));
  EXPECT_TRUE(visible.GetBit(kRecords));
  EXPECT_EQ(live.CountSet(), kRecords) << "the copy was written, not the original";
}

// A cursor's sets that go unused while a filter is dropped keep their memory
// (freeing and faulting in a large table's bits on every filter cost
// milliseconds), yet must not bring back any member when sized again.
TEST(RecordsBitmap, AnEmptiedSetKeepsItsStorageAndNoneOfItsMembers) {
  Model m;
  for (const bool wholeSet : {false, true}) {
    TRecordsBitmap b;
    Fill(b, m, 5000, {1, 77, 4999, 5000});
    if (wholeSet) b.SetAll();  // words stale behind an all-records set
    b.Empty();
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.CountSet(), 0);
    EXPECT_EQ(b.StorageBytes(), 768u) << wholeSet;
    b.SetSize(6000);
    EXPECT_EQ(b.StorageBytes(), 768u) << "growing writes nothing yet";
    ASSERT_NO_FATAL_FAILURE(ExpectSame(b, Model(6000, false)));
    b.SetBit(10);
    Model expected(6000, false);
    expected[9] = true;
    ASSERT_NO_FATAL_FAILURE(ExpectSame(b, expected)) << wholeSet;
    b.Empty();
    b.SetSize(0);
    EXPECT_EQ(b.StorageBytes(), 0u) << "a size of 0 frees the storage";
  }
}

// AND with a set of every record (a live set without deleted records) leaves
// the other operand's members and never writes the whole set's words; sets
// of different sizes still lose the records the shorter one lacks.
TEST(RecordsBitmap, AndWithEveryRecordLeavesTheOtherOperand) {
  Model wm;
  TRecordsBitmap words;
  Fill(words, wm, 3000, {1, 40, 2999});
  for (const int32_t allSize : {3000, 2000, 4000}) {
    TRecordsBitmap all;
    all.SetSize(allSize);
    all.SetAll();
    Model expected(3000, false);
    for (int32_t r : {1, 40, 2999}) expected[r - 1] = r <= allSize;
    const int32_t members = int32_t(std::count(expected.begin(), expected.end(), true));

    TRecordsBitmap target;
    EXPECT_EQ(target.AssignAndCount(words, all), members) << allSize;
    ASSERT_NO_FATAL_FAILURE(ExpectSame(target, expected)) << allSize;
    TRecordsBitmap copy;
    copy.Assign(words);
    EXPECT_EQ(copy.AndWithCount(all), members) << allSize;
    ASSERT_NO_FATAL_FAILURE(ExpectSame(copy, expected)) << allSize;
    if (allSize == 3000) {
      EXPECT_EQ(target.AssignAndCount(all, words), members);
      ASSERT_NO_FATAL_FAILURE(ExpectSame(target, expected));
      EXPECT_EQ(all.StorageBytes(), 0u) << "the whole set stays unwritten";
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(words, wm));
  }
}

TEST(RecordsBitmap, InvertAndSetAllNeverReachBeyondTheSize) {
  TRecordsBitmap b;
  b.SetSize(40);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 40);
  b.SetSize(64);
  EXPECT_EQ(b.CountSet(), 40) << "records added by growing start clear";
  int32_t p = 40, c = 0;
  EXPECT_FALSE(b.FindNext(p, 1, c));

  b.SetSize(40);
  b.SetAll();
  b.SetSize(3000);
  EXPECT_EQ(b.CountSet(), 40);

  // Shrinking drops members for good, including those in words beyond the new size.
  b.SetAll();
  b.SetSize(33);
  b.SetSize(3000);
  EXPECT_EQ(b.CountSet(), 33);
  EXPECT_FALSE(b.GetBit(34));
  EXPECT_FALSE(b.GetBit(2999));
}

TEST(RecordsBitmap, RecordNumbersOutsideTheSize) {
  TRecordsBitmap b;
  b.SetSize(64);
  for (int32_t r : {0, -1, 65, 1000}) {
    EXPECT_THAT([&] { b.SetBit(r); }, mavrel::test::RaisesEngineError(OSTREL_OUTOFRANGE)) << r;
    b.ClearBit(r);  // not a member: nothing to do
    EXPECT_FALSE(b.GetBit(r));
  }
  EXPECT_EQ(b.CountSet(), 0);
  EXPECT_THROW(b.SetSize(-1), EOstrelEngineError);
  EXPECT_EQ(b.Size(), 64);

  TRecordsBitmap empty;
  EXPECT_THROW(empty.SetBit(1), EOstrelEngineError);
  int32_t p = 0, c = 0;
  EXPECT_FALSE(empty.FindNext(p, 1, c));
  p = 5;
  EXPECT_FALSE(empty.FindPrior(p, 1, c));
  EXPECT_EQ(empty.CountSet(), 0);
  EXPECT_EQ(empty.CountSetBefore(10), 0);
}

// Every start position and a spread of member counts, over sizes around word
// boundaries and patterns that exercise whole-word passes (full words, empty
// words, single members at word edges).
TEST(RecordsBitmap, WalksAndCountsMatchTheModelAtWordBoundaries) {
  const int32_t sizes[] = {1, 31, 32, 33, 63, 64, 65, 96, 128, 129};
  enum Pattern { kEmpty, kFull, kAlternate, kEdges, kLastOnly, kFullWordsWithGap };
  for (int32_t size : sizes) {
    for (Pattern pattern : {kEmpty, kFull, kAlternate, kEdges, kLastOnly, kFullWordsWithGap}) {
      std::vector<int32_t> members;
      for (int32_t r = 1; r <= size; ++r) {
        bool in = pattern == kFull || (pattern == kAlternate && r % 2 == 0) ||
                  (pattern == kEdges && (r % 32 == 0 || r % 32 == 1)) ||
                  (pattern == kLastOnly && r == size) ||
                  (pattern == kFullWordsWithGap && !(r > 32 && r <= 64));
        if (in) members.push_back(r);
      }
      TRecordsBitmap b;
      Model m;
      Fill(b, m, size, members);
      SCOPED_TRACE(testing::Message() << "size " << size << " pattern " << pattern);
      ExpectSame(b, m);
      for (int32_t r = -1; r <= size + 2; ++r) ASSERT_EQ(b.CountSetBefore(r), ModelCountBefore(m, r)) << r;
      for (int32_t p = -1; p <= size + 2; ++p) {
        for (int32_t k : {0, 1, 2, 31, 32, 33, 64, size, size + 1}) {
          ASSERT_EQ(BitmapNext(b, p, k, 7), ModelNext(m, p, k, 7)) << "next p " << p << " k " << k;
          ASSERT_EQ(BitmapPrior(b, p, k, 7), ModelPrior(m, p, k, 7)) << "prior p " << p << " k " << k;
        }
      }
    }
  }
}

// Random sequences of every operation against the model; walks start near the
// end, at word boundaries and at random places.
TEST(RecordsBitmap, RandomOperationsMatchTheModel) {
  std::mt19937 rng(20240611);
  auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  auto randomSize = [&] {
    switch (uniform(0, 3)) {
      case 0:
        return uniform(0, 70);
      case 1:
        return uniform(1, 8) * 32 + uniform(-1, 1);
      default:
        return uniform(0, 5000);
    }
  };
  // A random set: sparse, dense (mostly whole words of ones) or in runs.
  auto randomFill = [&](TRecordsBitmap& b, Model& m, int32_t size) {
    b.SetSize(size);
    m.resize(size);
    int kind = uniform(0, 2);
    if (kind == 1) {
      b.SetAll();
      m.assign(size, true);
    } else {
      b.ClearAll();
      m.assign(size, false);
    }
    int32_t changes = size == 0 ? 0 : uniform(0, kind == 2 ? 20 : size / 8 + 1);
    for (int32_t i = 0; i < changes; ++i) {
      int32_t r = uniform(1, size);
      int32_t run = kind == 2 ? uniform(1, 100) : 1;
      for (int32_t j = r; j < r + run && j <= size; ++j) {
        if (kind == 1) {
          b.ClearBit(j);
          m[j - 1] = false;
        } else {
          b.SetBit(j);
          m[j - 1] = true;
        }
      }
    }
  };

  TRecordsBitmap b;
  Model m;
  for (int step = 0; step < 3000; ++step) {
    const int32_t size = b.Size();
    switch (uniform(0, 11)) {
      case 0: {  // resize: grow or shrink
        int32_t n = randomSize();
        b.SetSize(n);
        m.resize(n, false);
        break;
      }
      case 1:
        randomFill(b, m, randomSize());
        break;
      case 2:
        b.Invert();
        m.flip();
        break;
      case 3: {
        TRecordsBitmap other;
        Model om;
        randomFill(other, om, size);
        for (int32_t i = 0; i < size; ++i) m[i] = m[i] && om[i];
        if (uniform(0, 1) == 0) {
          b.AndWith(other);
        } else {  // the counting form returns the members left
          ASSERT_EQ(b.AndWithCount(other), int32_t(std::count(m.begin(), m.end(), true))) << "step " << step;
        }
        break;
      }
      case 4: {
        TRecordsBitmap other;
        Model om;
        randomFill(other, om, size);
        b.OrWith(other);
        for (int32_t i = 0; i < size; ++i) m[i] = m[i] || om[i];
        break;
      }
      case 5: {  // and-not, as the complement scans combine: this AND NOT other
        TRecordsBitmap other;
        Model om;
        randomFill(other, om, size);
        other.Invert();
        b.AndWith(other);
        for (int32_t i = 0; i < size; ++i) m[i] = m[i] && !om[i];
        break;
      }
      case 6: {  // combining with a bitmap of another size: records it lacks are absent
        TRecordsBitmap other;
        Model om;
        randomFill(other, om, randomSize());
        auto in = [&](int32_t i) { return i < int32_t(om.size()) && om[i]; };
        if (uniform(0, 1) == 0) {
          for (int32_t i = 0; i < size; ++i) m[i] = m[i] && in(i);
          if (uniform(0, 1) == 0) {
            b.AndWith(other);
          } else {
            ASSERT_EQ(b.AndWithCount(other), int32_t(std::count(m.begin(), m.end(), true)))
                << "step " << step;
          }
        } else {
          b.OrWith(other);
          for (int32_t i = 0; i < size; ++i) m[i] = m[i] || in(i);
        }
        break;
      }
      case 7: {  // assign from a copy and back
        TRecordsBitmap other;
        Model om;
        randomFill(other, om, randomSize());
        switch (uniform(0, 3)) {
          case 0:
            b.Assign(other);
            m = om;
            break;
          case 1:
            other.Assign(b);
            ExpectSame(other, m);
            break;
          case 2: {  // b := other AND b (b is the second operand)
            const int32_t n = b.AssignAndCount(other, b);
            Model r = om;
            for (size_t i = 0; i < r.size(); ++i) r[i] = r[i] && i < m.size() && m[i];
            m = r;
            ASSERT_EQ(n, int32_t(std::count(m.begin(), m.end(), true))) << "step " << step;
            break;
          }
          default: {  // b := other AND third, b's own storage reused
            TRecordsBitmap third;
            Model tm;
            randomFill(third, tm, uniform(0, 1) == 0 ? int32_t(om.size()) : randomSize());
            const int32_t n = b.AssignAndCount(other, third);
            m = om;
            for (size_t i = 0; i < m.size(); ++i) m[i] = m[i] && i < tm.size() && tm[i];
            ASSERT_EQ(n, int32_t(std::count(m.begin(), m.end(), true))) << "step " << step;
            break;
          }
        }
        break;
      }
      case 8:
        if (uniform(0, 1) == 0) {
          b.SetAll();
          m.assign(size, true);
        } else {
          b.ClearAll();
          m.assign(size, false);
        }
        break;
      case 9:
        if (size > 0) {
          for (int i = 0; i < 10; ++i) {
            int32_t r = uniform(1, size);
            bool set = uniform(0, 1) == 0;
            if (set) {
              b.SetBit(r);
            } else {
              b.ClearBit(r);
            }
            m[r - 1] = set;
          }
        }
        break;
      default: {  // walks and counts
        const int32_t starts[] = {0,
                                  1,
                                  size - 1,
                                  size,
                                  size + 1,
                                  uniform(0, size + 1),
                                  uniform(0, size / 32 + 1) * 32,
                                  uniform(0, size / 32 + 1) * 32 + 1};
        for (int32_t p : starts) {
          for (int32_t k : {1, 2, uniform(1, 40), uniform(1, size + 2)}) {
            int32_t c = uniform(-5, 5);
            ASSERT_EQ(BitmapNext(b, p, k, c), ModelNext(m, p, k, c))
                << "step " << step << " next p " << p << " k " << k;
            ASSERT_EQ(BitmapPrior(b, p, k, c), ModelPrior(m, p, k, c))
                << "step " << step << " prior p " << p << " k " << k;
          }
          ASSERT_EQ(b.CountSetBefore(p), ModelCountBefore(m, p)) << "step " << step << " before " << p;
        }
        const int32_t members = int32_t(std::count(m.begin(), m.end(), true));
        for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{members}, int64_t{members} + 1,
                          int64_t{uniform(0, size + 1)}}) {
          ASSERT_EQ(b.HasAtLeast(n), n <= members) << "step " << step << " at least " << n;
        }
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(b, m)) << "step " << step;
  }
}

// Sets whose members lie in a few words of a large bitmap (a filter that
// found one key): walks, counts and combinations look only at the words
// that may hold members, and a bitmap reused for a new result keeps none of
// its former members outside them.
TEST(RecordsBitmap, FewMembersOfALargeSetMatchTheModel) {
  constexpr int32_t kSize = 4100;
  const std::vector<std::vector<int32_t>> sets = {
      {}, {1}, {kSize}, {2001}, {33, 64, 65}, {400, 401, 3000}, {2, 4099}, {1599, 1600, 1601},
  };
  auto checkWalks = [](const TRecordsBitmap& b, const Model& m, const std::vector<int32_t>& around) {
    std::vector<int32_t> starts = {-1, 0, 1, 2, b.Size() - 1, b.Size(), b.Size() + 1, b.Size() / 2};
    for (int32_t r : around)
      for (int32_t d : {-33, -32, -1, 0, 1, 32, 33}) starts.push_back(std::clamp(r + d, 0, b.Size() + 1));
    for (int32_t p : starts) {
      for (int32_t k : {1, 2, 3}) {
        ASSERT_EQ(BitmapNext(b, p, k, 0), ModelNext(m, p, k, 0)) << "next p " << p << " k " << k;
        ASSERT_EQ(BitmapPrior(b, p, k, 0), ModelPrior(m, p, k, 0)) << "prior p " << p << " k " << k;
      }
      ASSERT_EQ(b.CountSetBefore(p), ModelCountBefore(m, p)) << "before " << p;
    }
    const auto members = int32_t(std::count(m.begin(), m.end(), true));
    ASSERT_EQ(b.HasAtLeast(members), true);
    ASSERT_EQ(b.HasAtLeast(int64_t{members} + 1), false);
  };
  for (size_t i = 0; i < sets.size(); ++i) {
    for (size_t j = 0; j < sets.size(); ++j) {
      SCOPED_TRACE(testing::Message() << "sets " << i << " and " << j);
      std::vector<int32_t> both = sets[i];
      both.insert(both.end(), sets[j].begin(), sets[j].end());
      TRecordsBitmap a, b, out;
      Model ma, mb, mo;
      Fill(a, ma, kSize, sets[i]);
      Fill(b, mb, kSize, sets[j]);
      ASSERT_NO_FATAL_FAILURE(checkWalks(a, ma, both));
      // A destination that held other members, then a AND b into it.
      Fill(out, mo, kSize, {7, 2500, 4090});
      Model expected(kSize, false);
      for (int32_t r = 0; r < kSize; ++r) expected[r] = ma[r] && mb[r];
      ASSERT_EQ(out.AssignAndCount(a, b), int32_t(std::count(expected.begin(), expected.end(), true)));
      ASSERT_NO_FATAL_FAILURE(ExpectSame(out, expected));
      ASSERT_NO_FATAL_FAILURE(checkWalks(out, expected, both));
      // A copy over a destination whose members lie inside, around and
      // outside the copied words.
      TRecordsBitmap copy;
      Model unused;
      Fill(copy, unused, kSize, {7, 1600, 2002, 2500, 4090});
      copy.Assign(b);
      ASSERT_NO_FATAL_FAILURE(ExpectSame(copy, mb));
      ASSERT_NO_FATAL_FAILURE(checkWalks(copy, mb, both));
      // The same in place, then OR and a new member far from the others.
      TRecordsBitmap c;
      Model mc;
      Fill(c, mc, kSize, sets[i]);
      ASSERT_EQ(c.AndWithCount(b), int32_t(std::count(expected.begin(), expected.end(), true)));
      ASSERT_NO_FATAL_FAILURE(ExpectSame(c, expected));
      c.OrWith(b);
      for (int32_t r = 0; r < kSize; ++r) expected[r] = expected[r] || mb[r];
      c.SetBit(kSize - 40);
      expected[kSize - 41] = true;
      ASSERT_NO_FATAL_FAILURE(ExpectSame(c, expected));
      ASSERT_NO_FATAL_FAILURE(checkWalks(c, expected, both));
      // Shrunk below the members and grown again, then inverted.
      c.SetSize(kSize / 2);
      expected.resize(kSize / 2);
      c.SetSize(kSize);
      expected.resize(kSize, false);
      ASSERT_NO_FATAL_FAILURE(checkWalks(c, expected, both));
      c.Invert();
      expected.flip();
      ASSERT_NO_FATAL_FAILURE(ExpectSame(c, expected));
      ASSERT_NO_FATAL_FAILURE(checkWalks(c, expected, both));
    }
  }
}

// A filter's set is taken from the pool with the members of the filter
// before, made all records, cleared and filled by a key's matches, then
// copied into the cursor's visible set (which held the last filter's) and
// counted, all round after round. Sets of few members spread over the
// table are handled through the words written since the last clearing;
// sets with more written words through the span. Every switch between the
// two (and each operand of either kind) must leave no member behind.
TEST(RecordsBitmap, ReusedSetsOfFewOrManyWrittenWordsMatchTheModel) {
  constexpr int32_t kSize = 100000;  // 3125 words
  auto every = [](int32_t from, int32_t step) {
    std::vector<int32_t> members;
    for (int32_t r = from; r <= kSize; r += step) members.push_back(r);
    return members;
  };
  std::vector<int32_t> run;
  for (int32_t r = 40000; r < 48000; ++r) run.push_back(r);
  // One member at a time jumping far down, far up and next door (as a key
  // lookup run again with new values leaves its sets), spread thinly (a word
  // each), at the ends, many words, a run, none.
  const std::vector<std::vector<int32_t>> rounds = {
      {99000}, {5}, {70001}, {70002}, {kSize}, {64 * 32 + 1}, every(17, 1000), {1, kSize},
      every(3, 7), every(500, 1000), {}, run, every(33, 32), every(900, 2500),
  };
  TRecordsBitmap live, visible, filter, other;
  // Every record live (held as that fact), then a few deleted.
  live.SetSize(kSize);
  live.SetAll();
  Model ml(kSize, true);
  for (const bool someDeleted : {false, true}) {
    if (someDeleted) {
      for (int32_t r : every(5, 5000)) {
        live.ClearBit(r);
        ml[r - 1] = false;
      }
    }
    for (size_t i = 0; i < rounds.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << i << (someDeleted ? " with deleted records" : ""));
      filter.Assign(live);
      filter.ClearAll();
      Model mf(kSize, false);
      for (int32_t r : rounds[i]) {
        filter.SetBit(r);
        mf[r - 1] = true;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSame(filter, mf));
      Model mv(kSize, false);
      for (int32_t r = 0; r < kSize; ++r) mv[r] = ml[r] && mf[r];
      const auto members = int32_t(std::count(mv.begin(), mv.end(), true));
      ASSERT_EQ(visible.AssignAndCount(live, filter), members);
      ASSERT_NO_FATAL_FAILURE(ExpectSame(visible, mv));
      ASSERT_EQ(visible.CountSetBefore(kSize / 2), ModelCountBefore(mv, kSize / 2));
      ASSERT_EQ(visible.HasAtLeast(members), true);
      ASSERT_EQ(visible.HasAtLeast(int64_t{members} + 1), false);
      // The next round's set as the other operand, of either kind.
      const std::vector<int32_t>& next = rounds[(i + 1) % rounds.size()];
      Model mo;
      Fill(other, mo, kSize, next);
      Model both = mv;
      for (int32_t r = 0; r < kSize; ++r) both[r] = both[r] && mo[r];
      TRecordsBitmap copy;
      copy.Assign(visible);
      ASSERT_EQ(copy.AndWithCount(other), int32_t(std::count(both.begin(), both.end(), true)));
      ASSERT_NO_FATAL_FAILURE(ExpectSame(copy, both));
      copy.Assign(visible);
      copy.OrWith(other);
      Model either = mv;
      for (int32_t r = 0; r < kSize; ++r) either[r] = either[r] || mo[r];
      ASSERT_NO_FATAL_FAILURE(ExpectSame(copy, either));
      other.AndWith(visible);
      ASSERT_NO_FATAL_FAILURE(ExpectSame(other, both));
      // The filter dropped: the visible set is all live records again.
      visible.Assign(live);
      ASSERT_NO_FATAL_FAILURE(ExpectSame(visible, ml));
    }
  }
}

// A set keeps a note of the words it wrote, to clear and copy only those:
// the note must go with the words wherever they go (a move, a copy), or a
// word written before stays a member after the set is cleared and reused.
TEST(RecordsBitmap, WordsWrittenBeforeAMoveOrCopyAreClearedWhenTheSetIsReused) {
  constexpr int32_t kSize = 100000;
  struct TCase {
    const char* name;
    void (*carry)(TRecordsBitmap& from, TRecordsBitmap& to);
  };
  const TCase cases[] = {
      {"move construction",
       [](TRecordsBitmap& from, TRecordsBitmap& to) {
         TRecordsBitmap moved(std::move(from));
         to = std::move(moved);
       }},
      {"move assignment", [](TRecordsBitmap& from, TRecordsBitmap& to) { to = std::move(from); }},
      {"copy", [](TRecordsBitmap& from, TRecordsBitmap& to) { to.Assign(from); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordsBitmap from, to;
    // The target wrote a word of its own before, near the start: the words
    // it is given lie further on.
    to.SetSize(kSize);
    to.SetBit(100);
    from.SetSize(kSize);
    for (const int32_t r : {1, 33, 70000, 99999}) from.SetBit(r);
    c.carry(from, to);
    Model m(kSize, false);
    for (const int32_t r : {1, 33, 70000, 99999}) m[r - 1] = true;
    ASSERT_NO_FATAL_FAILURE(ExpectSame(to, m));
    // Cleared and reused for a record between them: it alone is a member,
    // alone or copied and counted against a set of every record.
    to.ClearAll();
    to.SetBit(50000);
    Model one(kSize, false);
    one[50000 - 1] = true;
    ASSERT_NO_FATAL_FAILURE(ExpectSame(to, one));
    TRecordsBitmap all, visible;
    all.SetSize(kSize);
    all.SetAll();
    visible.SetSize(kSize);
    visible.SetBit(kSize - 40);
    EXPECT_EQ(visible.AssignAndCount(all, to), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(visible, one));
  }
}

TEST(RecordsBitmap, MoveLeavesTheSourceEmpty) {
  TRecordsBitmap a;
  a.SetSize(100);
  a.SetBit(77);
  TRecordsBitmap b(std::move(a));
  EXPECT_TRUE(b.GetBit(77));
  EXPECT_EQ(a.Size(), 0);  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(a.StorageBytes(), 0u);
  a = std::move(b);
  EXPECT_TRUE(a.GetBit(77));
  EXPECT_EQ(b.Size(), 0);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace ostrel
