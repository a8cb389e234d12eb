/*
 * Checks the expression engine's LIKE matcher, ISO calendar helpers, float and currency rounding
 * and string helpers against fixed expectations, and also compares the LIKE matcher exhaustively
 * with a small recursive reference. The tests share no state. The Date helper builds the TDateTime
 * values for the calendar cases by encoding a day number and shifting it by kDateDelta.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/expr/ExpDateFunctions.h"
#include "db/expr/ExpRounding.h"
#include "db/expr/ExpTextFunctions.h"
#include "db/storage/FixedText.h"

namespace ostrel {
namespace {

// Each row gives a value, a pattern and the expected result. "%" matches any run of characters and
// "_" exactly one. Matching is case-sensitive and anchored at both ends, so "abc" LIKE "ab" fails,
// while "a%c" also matches the literal text "a%c".
TEST(LikePattern, MatchTable) {
  const struct {
    const char* value;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "a%", true},
      {"abc", "%c", true},
      {"abc", "a_c", true},
      {"abc", "%", true},
      {"", "", true},
      {"", "%", true},
      {"abc", "ab", false},
      {"ab", "ab%c%", false},
      {"abc", "%b%", true},
      {"abc", "_", false},
      {"abc", "___", true},
      {"abc", "____", false},
      {"abc", "ABC", false},
      {"a%c", "a%c", true},
      {"abcbc", "%bc", true},
      {"abcbd", "%bc", false},
      {"xaaab", "%a%b", true},
      {"mississippi", "%iss%ipp%", true},
      {"abc", "", false},
      // A rest of "%" characters matches what is left, nothing included.
      {"ab", "ab%%", true},
      {"", "%%", true},
      {"abc", "%%c", true},
      {"ab", "a%%_", true},
  };
  // Both leading arguments are zero, the same mode the exhaustive test below compares with the
  // reference.
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(0, 0, c.value, c.pattern), c.match)
        << "'" << c.value << "' LIKE '" << c.pattern << "'";
}

// The matcher under language 0 takes segments between "%" runs; a plain
// recursive matcher over every small value and pattern of a few characters
// shows it agrees on all of them (anchoring, overlap of the first and last
// segment, "_" inside segments, repeated candidates).
bool ReferenceLike(std::string_view v, std::string_view p) {
  // An exhausted pattern matches only an exhausted value.
  if (p.empty()) return v.empty();
  // A "%" either matches nothing, so it is dropped from the pattern, or swallows one value
  // character and stays in place for the next try.
  if (p[0] == '%') return ReferenceLike(v, p.substr(1)) || (!v.empty() && ReferenceLike(v.substr(1), p));
  // Any other pattern character must meet a value character, equal to it unless it is "_", before
  // both sides advance.
  return !v.empty() && (p[0] == '_' || p[0] == v[0]) && ReferenceLike(v.substr(1), p.substr(1));
}

TEST(LikePattern, AgreesWithReferenceOnAllSmallCases) {
  // Builds every string over the alphabet up to maxLength, one length at a time: [from, to) marks
  // the strings of the last length, and each of them gets every letter appended. For "ab" and 2 it
  // gives "", a, b, aa, ab, ba, bb, and the loop ends once the newest string reaches maxLength.
  const auto all = [](const std::string& alphabet, size_t maxLength) {
    std::vector<std::string> out{""};
    for (size_t from = 0; out.back().size() < maxLength;) {
      const size_t to = out.size();
      for (size_t i = from; i < to; ++i)
        for (char c : alphabet) out.push_back(out[i] + c);
      from = to;
    }
    return out;
  };
  // 127 values of up to six letters.
  const std::vector<std::string> values = all("ab", 6);
  // 1365 patterns of up to five characters, so about 173,000 pairs are checked; ASSERT stops at
  // the first disagreement instead of flooding the log.
  const std::vector<std::string> patterns = all("ab%_", 5);
  for (const std::string& p : patterns)
    for (const std::string& v : values)
      ASSERT_EQ(MatchLikePattern(0, 0, v, p), ReferenceLike(v, p)) << "'" << v << "' LIKE '" << p << "'";
}

// Only a nonempty literal head followed by a run of the given wildcard counts. A wildcard at the
// start or in the middle, no wildcard at all, or an empty text all fail.
TEST(LikePattern, PrefixPatterns) {
  EXPECT_TRUE(IsPrefixPattern("abc*", '*'));
  EXPECT_TRUE(IsPrefixPattern("abc**", '*'));
  EXPECT_FALSE(IsPrefixPattern("a*c", '*'));
  EXPECT_FALSE(IsPrefixPattern("ab*c*", '*'));
  EXPECT_FALSE(IsPrefixPattern("*abc", '*'));
  EXPECT_FALSE(IsPrefixPattern("", '*'));
  EXPECT_FALSE(IsPrefixPattern("abc", '*'));
  EXPECT_TRUE(IsPrefixPattern("ab%", '%'));
}

// The EXPECT inside flags any date the encoder refuses, and day then stays 0. The result is the
// encoded day shifted by kDateDelta, plus the optional fraction of a day.
TDateTime Date(int y, int m, int d, double time = 0) {
  int32_t day = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, day));
  return day - kDateDelta + time;
}

// Rows give the ISO day of week (Monday 1 to Sunday 7), the day of year and the ISO week.
// 2005-01-01 is a Saturday that still belongs to week 53, while 2003-12-29 already opens week 1.
TEST(DateParts, IsoWeeksAndDays) {
  const struct {
    int y, m, d;
    int dayOfWeek, dayOfYear, week;
  } cases[] = {
      {2005, 1, 1, 6, 1, 53},    {2005, 1, 2, 7, 2, 53},     {2005, 1, 3, 1, 3, 1},
      {2003, 12, 29, 1, 363, 1}, {2004, 12, 31, 5, 366, 53}, {2008, 12, 29, 1, 364, 1},
      {2010, 1, 3, 7, 3, 53},    {2010, 1, 4, 1, 4, 1},      {2020, 12, 31, 4, 366, 53},
      {2021, 1, 1, 5, 1, 53},    {2023, 6, 15, 4, 166, 24},  {1899, 12, 30, 6, 364, 52},
      {1, 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const TDateTime x = Date(c.y, c.m, c.d);
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(ISODayOfWeek(x), c.dayOfWeek);
    EXPECT_EQ(GetDayOfYear(x), c.dayOfYear);
    EXPECT_EQ(ISOWeekNumber(x), c.week);
    // The time of day does not count; before 1899 it is the fraction's size.
    EXPECT_EQ(GetDayOfYear(x < 0 ? x - 0.999 : x + 0.999), c.dayOfYear);
  }
  // ISOWeekStart gives the Monday of week 1, which can fall in the previous December.
  EXPECT_EQ(ISOWeekStart(2005), Date(2005, 1, 3));
  EXPECT_EQ(ISOWeekStart(2004), Date(2003, 12, 29));
  EXPECT_EQ(ISOWeekNumber(Date(9999, 12, 31)), 52);
  EXPECT_EQ(ISODayOfWeek(1e12), 0);  // outside the calendar
}

// The first argument is the number of decimal digits. Halves round away from zero, and digit
// counts of 32 or 400 leave the value as it is.
TEST(Rounding, FloatsHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(RoundFloat(1, 12.34), 12.3);
  EXPECT_DOUBLE_EQ(RoundFloat(0, 2.5), 3);
  EXPECT_DOUBLE_EQ(RoundFloat(0, -2.5), -3);
  EXPECT_DOUBLE_EQ(RoundFloat(0, 0.49), 0);
  EXPECT_DOUBLE_EQ(RoundFloat(2, 1.005), 1.0);  // 1.005 is below the half in binary
  EXPECT_DOUBLE_EQ(RoundFloat(2, -1.236), -1.24);
  EXPECT_EQ(RoundFloat(3, 0), 0);
  EXPECT_DOUBLE_EQ(RoundFloat(32, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(RoundFloat(400, 1.5), 1.5);
}

// Rounding to 0 digits gives multiples of 10000 and to 1 digit multiples of 1000, so 4 or more
// digits change nothing. With 2 digits, 12350 leaves 50 of a step of 100, which is a half, so it
// goes to 12400; negative amounts mirror this.
TEST(Rounding, Currency) {
  EXPECT_EQ(RoundCurrency(1, 12345), 12000);
  EXPECT_EQ(RoundCurrency(5, 12345), 12345);
  EXPECT_EQ(RoundCurrency(4, 12345), 12345);
  EXPECT_EQ(RoundCurrency(0, 15000), 20000);
  EXPECT_EQ(RoundCurrency(0, -15000), -20000);
  EXPECT_EQ(RoundCurrency(0, 14999), 10000);
  EXPECT_EQ(RoundCurrency(2, 12350), 12400);
  EXPECT_EQ(RoundCurrency(2, -12350), -12400);
  EXPECT_EQ(RoundCurrency(1, 0), 0);
  const int64_t max = INT64_MAX;
  EXPECT_EQ(RoundCurrency(0, max), max / 10000 * 10000);  // no overflow
}

// The trims work in place on a writable buffer; trimming every character leaves an empty string.
TEST(TextFunctions, TrimSearchReplace) {
  char text[16];
  std::strcpy(text, "aab");
  StrTrimCharLeft(text, 'a');
  EXPECT_STREQ(text, "b");
  std::strcpy(text, "aaa");
  StrTrimCharLeft(text, 'a');
  EXPECT_STREQ(text, "");
  std::strcpy(text, "xxaxx");
  StrTrimChar(text, 'x');
  EXPECT_STREQ(text, "a");

  // Occurrences are counted without overlap, so "aa" is found twice in "aaaa" but once in "aaa",
  // and an empty needle counts 0.
  EXPECT_EQ(StrOccurs("aa", "aaaa"), 2);
  EXPECT_EQ(StrOccurs("aa", "aaa"), 1);
  EXPECT_EQ(StrOccurs("", "abc"), 0);
  // StrPosition is 1-based and returns 0 both for an absent needle and for an empty one.
  EXPECT_EQ(StrPosition("", "abc"), 0);
  EXPECT_EQ(StrPosition("c", "abc"), 3);
  EXPECT_EQ(StrPosition("d", "abc"), 0);
  // Each of the three "a" in "banana" grows by two characters: 6 + 3 * 2 = 12.
  EXPECT_EQ(StrReplaceLength("a", "xyz", "banana"), 12);
  EXPECT_EQ(StrReplaceLength("q", "xyz", "banana"), 6);
  EXPECT_EQ(StrReplaceAll("an", "AN", "banana"), "bANANa");
  // Replacement scans left to right without overlap: "aaaaa" gives "b", "b" and the lone last "a".
  EXPECT_EQ(StrReplaceAll("aa", "b", "aaaaa"), "bba");
  // An empty search text leaves the input unchanged, and an empty replacement deletes every match.
  EXPECT_EQ(StrReplaceAll("", "b", "abc"), "abc");
  EXPECT_EQ(StrReplaceAll("a", "", "abca"), "bc");
}

// The first argument picks which doubled quote collapses: '\'' collapses only '' pairs, '"' only
// "" pairs, and '\0' both kinds.
TEST(TextFunctions, QuotesAndLineBreaks) {
  EXPECT_EQ(UndoubleQuotes('\'', "it''s \"\""), "it's \"\"");
  EXPECT_EQ(UndoubleQuotes('"', "it''s \"\""), "it''s \"");
  EXPECT_EQ(UndoubleQuotes('\0', "it''s \"\""), "it's \"");
  // Pairs are taken from the left, so of three quotes the first two collapse and the third stays.
  EXPECT_EQ(UndoubleQuotes('\0', "'''"), "''");
  // CR and LF are both dropped, alone or as a pair.
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  EXPECT_TRUE(IsNameSymbolChar('!'));
  EXPECT_TRUE(IsNameSymbolChar('$'));
  EXPECT_TRUE(IsNameSymbolChar('@'));
  EXPECT_FALSE(IsNameSymbolChar('#'));
  EXPECT_EQ(ByteMax(3, 200), 200);
}

}  // namespace
}  // namespace ostrel
