// The number way of a filter's range check: a checked walk holds every
// record it hands out against the key ranges its bitmap was read from by
// the record's 32-bit number alone, without building the key. It must
// refuse exactly the records whose key the index scan would have put
// outside the range: each bound compared as the bytes it has (a prefix of
// the key), strict or not, with the order reversed on a descending index.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/cursor/Filter.h"
#include "db/storage/KeyEncoding.h"

namespace ostrel::test {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A record's number as the check reads it: the NULL byte (1 for a value),
// then the 32-bit number as the record stores it.
struct TValue {
  int32_t Number = 0;
  bool Null = false;
};

TValue V(int32_t number) {
  return {number, false};
}
TValue Null(int32_t stored = 0) {
  return {stored, true};
}

std::array<uint8_t, 5> ImageOf(TValue v) {
  std::array<uint8_t, 5> image{};
  image[0] = v.Null ? 0 : 1;
  std::memcpy(image.data() + 1, &v.Number, 4);
  return image;
}

// The index key part BuildKey makes of the value.
std::array<uint8_t, 5> KeyOf(TValue v) {
  std::array<uint8_t, 5> key{};
  key[0] = v.Null ? 0 : 1;
  IntegerToKey(v.Number, key.data() + 1);
  return key;
}

// A bound on the first `length` bytes of the value's key.
struct TBoundSpec {
  std::optional<TValue> Value;  // none: open
  uint32_t Length = 5;
  bool Strict = false;
};

TBoundSpec Open() {
  return {};
}
TBoundSpec At(TValue v, uint32_t length = 5) {
  return {v, length, false};
}
TBoundSpec Past(TValue v, uint32_t length = 5) {
  return {v, length, true};
}

TKeyBound BoundOf(const TBoundSpec& spec) {
  TKeyBound bound;
  if (!spec.Value) return bound;
  const std::array<uint8_t, 5> key = KeyOf(*spec.Value);
  bound.Open = false;
  bound.Strict = spec.Strict;
  bound.Length = spec.Length;
  std::memcpy(bound.Key.data(), key.data(), spec.Length);
  return bound;
}

TFilter::TRangeCheck CheckOf(const std::vector<std::pair<TBoundSpec, TBoundSpec>>& ranges, bool reversed,
                             bool outside = false) {
  TFilter::TRangeCheck check;
  for (const auto& [low, high] : ranges) check.Ranges.push_back({BoundOf(low), BoundOf(high)});
  check.Outside = outside;
  check.NumberOffset = 0;
  check.Reversed = reversed;
  check.NoteNumberRanges();
  return check;
}

bool Fits(const TFilter::TRangeCheck& check, TValue v) {
  const std::array<uint8_t, 5> image = ImageOf(v);
  return check.NumberFits(image.data());
}

// As the index scan compares a key with a bound (TIndexScan::AboveLow and
// BelowHigh): the bound's bytes with as many of the key's, memcmp's order
// (operands swapped on a descending index).
bool ScanHolds(const TKeyRange& range, bool reversed, TValue v) {
  const std::array<uint8_t, 5> key = KeyOf(v);
  const auto compare = [&](const TKeyBound& bound) {
    const int c = reversed ? std::memcmp(bound.Key.data(), key.data(), bound.Length)
                           : std::memcmp(key.data(), bound.Key.data(), bound.Length);
    return (c > 0) - (c < 0);
  };
  if (!range.Low.Open) {
    const int c = compare(range.Low);
    if (c < 0 || (c == 0 && range.Low.Strict)) return false;
  }
  if (!range.High.Open) {
    const int c = compare(range.High);
    if (c > 0 || (c == 0 && range.High.Strict)) return false;
  }
  return true;
}

struct TProbe {
  TValue Value;
  bool Fits = false;
};

struct TCase {
  const char* Name;
  std::vector<std::pair<TBoundSpec, TBoundSpec>> Ranges;
  bool Reversed = false;
  bool Outside = false;
  std::vector<TProbe> Probes;
};

// Each case's answers as the check gave them before it was worked out into
// one low/high pair a range (and as the scan gives them).
const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"inclusive", {{At(V(10)), At(V(20))}}, false, false,
       {{V(9), false}, {V(10), true}, {V(15), true}, {V(20), true}, {V(21), false}, {Null(15), false},
        {V(kMin), false}, {V(kMax), false}}},
      {"strict both", {{Past(V(10)), Past(V(20))}}, false, false,
       {{V(10), false}, {V(11), true}, {V(19), true}, {V(20), false}}},
      {"strict low", {{Past(V(10)), At(V(20))}}, false, false,
       {{V(10), false}, {V(11), true}, {V(20), true}, {V(21), false}}},
      {"strict high", {{At(V(10)), Past(V(20))}}, false, false,
       {{V(9), false}, {V(10), true}, {V(19), true}, {V(20), false}}},
      {"single value", {{At(V(-7)), At(V(-7))}}, false, false,
       {{V(-8), false}, {V(-7), true}, {V(-6), false}, {Null(-7), false}}},
      {"single value made empty by a strict low", {{Past(V(-7)), At(V(-7))}}, false, false,
       {{V(-8), false}, {V(-7), false}, {V(-6), false}}},
      {"single value made empty by a strict high", {{At(V(5)), Past(V(5))}}, false, false,
       {{V(4), false}, {V(5), false}, {V(6), false}}},
      {"low above high", {{At(V(20)), At(V(10))}}, false, false,
       {{V(10), false}, {V(15), false}, {V(20), false}, {V(kMin), false}, {V(kMax), false}}},
      {"the number's whole span", {{At(V(kMin)), At(V(kMax))}}, false, false,
       {{V(kMin), true}, {V(0), true}, {V(kMax), true}, {Null(0), false}, {Null(kMax), false}}},
      {"strict at both extremes", {{Past(V(kMin)), Past(V(kMax))}}, false, false,
       {{V(kMin), false}, {V(kMin + 1), true}, {V(kMax - 1), true}, {V(kMax), false}}},
      {"past the largest", {{Past(V(kMax)), Open()}}, false, false,
       {{V(kMax), false}, {V(kMin), false}, {Null(kMax), false}}},
      {"before the smallest value", {{Open(), Past(V(kMin))}}, false, false,
       {{V(kMin), false}, {V(kMax), false}, {Null(kMin), true}, {Null(kMax), true}}},
      {"from the largest", {{At(V(kMax)), Open()}}, false, false,
       {{V(kMax), true}, {V(kMax - 1), false}}},
      {"up to 0, NULL first", {{Open(), At(V(0))}}, false, false,
       {{V(-1), true}, {V(0), true}, {V(1), false}, {V(kMin), true}, {Null(12345), true}}},
      {"open both", {{Open(), Open()}}, false, false,
       {{V(kMin), true}, {V(kMax), true}, {Null(0), true}}},
      // Partial keys: a bound of the NULL byte alone, of the number's top
      // bytes, of no byte at all.
      {"not NULL", {{At(V(0), 1), Open()}}, false, false,
       {{V(kMin), true}, {V(kMax), true}, {Null(0), false}, {Null(kMax), false}}},
      {"past every value", {{Past(V(0), 1), Open()}}, false, false,
       {{V(kMin), false}, {V(kMax), false}, {Null(0), false}}},
      {"NULL alone", {{Open(), At(Null(0), 1)}}, false, false,
       {{Null(0), true}, {Null(kMax), true}, {V(kMin), false}, {V(0), false}}},
      {"top two bytes up to 0x0001", {{Open(), At(V(0x00010000), 3)}}, false, false,
       {{V(0x0001FFFF), true}, {V(0x00020000), false}, {V(0x00010000), true}, {V(kMin), true}}},
      {"top two bytes below 0x0001", {{Open(), Past(V(0x00010000), 3)}}, false, false,
       {{V(0x0000FFFF), true}, {V(0x00010000), false}, {V(0x0001FFFF), false}}},
      {"top three bytes from 0x000102", {{At(V(0x00010200), 4), Open()}}, false, false,
       {{V(0x000101FF), false}, {V(0x00010200), true}, {V(0x000102FF), true}, {V(kMax), true}}},
      {"top three bytes past 0x000102", {{Past(V(0x00010200), 4), Open()}}, false, false,
       {{V(0x000102FF), false}, {V(0x00010300), true}}},
      {"a bound of no bytes", {{At(V(5), 0), Open()}}, false, false,
       {{V(kMin), true}, {V(kMax), true}, {Null(0), true}}},
      {"a strict bound of no bytes", {{Past(V(5), 0), Open()}}, false, false,
       {{V(kMin), false}, {V(kMax), false}, {Null(0), false}}},
      {"a strict high of no bytes", {{Open(), Past(V(5), 0)}}, false, false,
       {{V(kMin), false}, {V(5), false}, {Null(0), false}}},
      // A descending index: its low bound is the larger number.
      {"descending inclusive", {{At(V(20)), At(V(10))}}, true, false,
       {{V(9), false}, {V(10), true}, {V(15), true}, {V(20), true}, {V(21), false}, {Null(15), false}}},
      {"descending strict both", {{Past(V(20)), Past(V(10))}}, true, false,
       {{V(10), false}, {V(11), true}, {V(19), true}, {V(20), false}}},
      {"descending bounds in ascending order", {{At(V(10)), At(V(20))}}, true, false,
       {{V(10), false}, {V(15), false}, {V(20), false}}},
      {"descending single value", {{At(V(kMin)), At(V(kMin))}}, true, false,
       {{V(kMin), true}, {V(kMin + 1), false}, {Null(kMin), false}}},
      {"descending from 0 down, NULL last", {{At(V(0)), Open()}}, true, false,
       {{V(0), true}, {V(-1), true}, {V(1), false}, {V(kMin), true}, {Null(0), true}}},
      {"descending down to 0", {{Open(), At(V(0))}}, true, false,
       {{V(0), true}, {V(kMax), true}, {V(-1), false}, {Null(5), false}}},
      {"descending past the largest", {{Past(V(kMax)), Open()}}, true, false,
       {{V(kMax), false}, {V(kMax - 1), true}, {Null(0), true}}},
      {"descending not NULL", {{Open(), At(V(0), 1)}}, true, false,
       {{V(kMin), true}, {V(kMax), true}, {Null(0), false}}},
      {"descending top two bytes", {{At(V(0x00010000), 3), Past(V(0x00000000), 3)}}, true, false,
       {{V(0x0001FFFF), true}, {V(0x00020000), false}, {V(0x00010000), true}, {V(0x0000FFFF), false}}},
      {"descending strict bound of no bytes", {{Open(), Past(V(1), 0)}}, true, false,
       {{V(kMin), false}, {V(kMax), false}}},
      // A NOT: the passing records lie outside.
      {"outside", {{At(V(10)), At(V(20))}}, false, true,
       {{V(9), true}, {V(10), false}, {V(20), false}, {V(21), true}, {Null(15), true}}},
      {"outside an empty range", {{Past(V(10)), Past(V(10))}}, false, true,
       {{V(10), true}, {V(kMin), true}}},
      {"descending outside", {{Past(V(20)), At(V(10))}}, true, true,
       {{V(20), true}, {V(19), false}, {V(10), false}, {V(9), true}}},
      // An IN list: one range a value, repeats allowed.
      {"in list", {{At(V(5)), At(V(5))}, {At(V(10)), At(V(10))}, {At(V(7)), At(V(7))}, {At(V(5)), At(V(5))}},
       false, false, {{V(5), true}, {V(6), false}, {V(7), true}, {V(10), true}, {V(11), false}}},
      {"not in list", {{At(V(5)), At(V(5))}, {At(V(kMax)), At(V(kMax))}}, false, true,
       {{V(5), false}, {V(kMax), false}, {V(6), true}, {Null(5), true}}},
      {"in list with an empty range first", {{At(V(9)), At(V(3))}, {At(V(3)), At(V(3))}}, false, false,
       {{V(3), true}, {V(9), false}, {V(5), false}}},
  };
  return cases;
}

TEST(FilterRangeCheck, NumberWayRefusesWhatItRefusedBeforeByTheBoundRules) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const TFilter::TRangeCheck check = CheckOf(c.Ranges, c.Reversed, c.Outside);
    for (const TProbe& probe : c.Probes) {
      SCOPED_TRACE(std::to_string(probe.Value.Number) + (probe.Value.Null ? " (NULL)" : ""));
      EXPECT_EQ(Fits(check, probe.Value), probe.Fits);
    }
  }
}

// Every bound the number way takes (open, or 0 to 5 key bytes of a value
// or a NULL, strict or not) paired with every other, both orders, against
// the scan's own comparison of the key the record makes.
TEST(FilterRangeCheck, NumberWayAgreesWithTheScansKeyComparisonForEveryBoundPair) {
  const std::vector<int32_t> numbers = {kMin, kMin + 1, -256, -1, 0, 1, 255, 0x00010000, kMax - 1, kMax};
  std::vector<TBoundSpec> bounds = {Open()};
  for (const int32_t number : numbers) {
    for (const bool null : {false, true}) {
      if (null && number != 0 && number != kMax) continue;
      for (uint32_t length = 0; length <= 5; ++length) {
        bounds.push_back(At({number, null}, length));
        bounds.push_back(Past({number, null}, length));
      }
    }
  }
  std::vector<TValue> probes = {Null(0), Null(kMin), Null(kMax), Null(-1)};
  for (const int32_t number : numbers) {
    for (const int32_t delta : {-1, 0, 1}) {
      if ((delta < 0 && number == kMin) || (delta > 0 && number == kMax)) continue;
      probes.push_back(V(number + delta));
    }
  }
  for (const bool reversed : {false, true}) {
    for (const TBoundSpec& low : bounds) {
      for (const TBoundSpec& high : bounds) {
        const TFilter::TRangeCheck check = CheckOf({{low, high}}, reversed);
        for (const TValue probe : probes) {
          if (Fits(check, probe) != ScanHolds(check.Ranges[0], reversed, probe)) {
            ADD_FAILURE() << "reversed " << reversed << " low " << (low.Value ? low.Value->Number : 0) << "/"
                          << low.Length << (low.Strict ? " strict" : "") << (low.Value ? "" : " open") << " high "
                          << (high.Value ? high.Value->Number : 0) << "/" << high.Length
                          << (high.Strict ? " strict" : "") << (high.Value ? "" : " open") << " value "
                          << probe.Number << (probe.Null ? " NULL" : "");
            return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::test
