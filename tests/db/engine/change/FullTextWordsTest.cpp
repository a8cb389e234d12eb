// Words, keys and word tests of the full-text index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/engine/tables/FullTextIndex.h"
#include "db/storage/KeyEncoding.h"

namespace ostrel::test {
namespace {

using Words = std::vector<std::string>;

TFullTextWords MakeWords(const Words& stopWords = {"the", "and"}) {
  TLanguageStringList stop;
  for (const std::string& w : stopWords) stop.Add(w);
  return TFullTextWords(0, 0, stop, DefaultTextSpaceChars(), DefaultTextIncludeChars());
}

// Expected key: byte 0 holds 1, byte 2 the first argument (3), the word upper-cased from byte 3,
// the encoded 7 from byte 64, and every other byte zero.
TEST(FullTextIndex, KeyLayout) {
  uint8_t key[kFullTextKeySize];
  BuildFullTextKey(3, "green", 7, 0, 0, key);
  std::vector<uint8_t> expected(kFullTextKeySize, 0);
  expected[0] = 1;
  expected[2] = 3;
  const std::string upper = "GREEN";
  std::copy(upper.begin(), upper.end(), expected.begin() + 3);
  IntegerToKey(7, expected.data() + 64);
  EXPECT_EQ(std::vector<uint8_t>(key, key + kFullTextKeySize), expected);
  // A word of the longest length keeps its terminating zero.
  BuildFullTextKey(1, std::string(80, 'a'), 1, 0, 0, key);
  // An 80-character word keeps only its first 60 characters (bytes 3 to 62), so byte 63 stays
  // zero.
  EXPECT_EQ(key[3 + 59], 'A');
  EXPECT_EQ(key[3 + 60], 0);
}

TEST(FullTextIndex, SplitCountsDistinctWords) {
  TLanguageStringList words;
  // Split counts occurrences in Objects: "red" twice gives 2, "Green" once gives 1, and the
  // repeated word appears only once.
  MakeWords().Split("red, Green, red", false, words);
  ASSERT_EQ(words.Count(), 2);
  EXPECT_EQ(words.Strings(0), "Green");
  EXPECT_EQ(words.Objects(0), 1);
  EXPECT_EQ(words.Strings(1), "red");
  EXPECT_EQ(words.Objects(1), 2);
  // Stop words are dropped whatever their case ("THE" too), leaving only cat and dog.
  EXPECT_EQ(MakeWords().IndexWords("the cat and THE dog"), (Words{"cat", "dog"}));
}

TEST(FullTextIndex, ChangeMovesOnlyDifferingWords) {
  struct Case {
    std::string oldText, newText;
    bool sameAutoInc;
    Words removed, added;
  };
  const std::vector<Case> cases = {
      {"red, Green, red", "green, blue", true, {"red"}, {"blue"}},
      {"red, Green, red", "green, blue", false, {"Green", "red"}, {"blue", "green"}},
      {"", "one two", true, {}, {"one", "two"}},
      {"one two", "", true, {"one", "two"}, {}},
      {"the cat", "and cat", true, {}, {}},  // stop words never reach the index
      {"same words", "Words SAME", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldText + " -> " + c.newText);
    // With sameAutoInc, words equal apart from case stay put ("Green" to "green"); without it,
    // every old word is removed and every new one added.
    const TFullTextWords::TWordChange change = MakeWords().Change(c.oldText, c.newText, c.sameAutoInc);
    EXPECT_EQ(change.Removed, c.removed);
    EXPECT_EQ(change.Added, c.added);
  }
}

TEST(FullTextIndex, SearchAndOccurs) {
  struct Case {
    std::string search;
    bool found;
    int32_t occurs;
  };
  const std::string value = "red, Green, red, rose";
  const std::vector<Case> cases = {
      {"RED", true, 2}, {"gre*", true, 1}, {"gre* yellow", false, 1}, {"the green", true, 1},
      {"", true, 0},    {"r*", true, 3},   {"blue", false, 0},        {"the", true, 0},
      {"*", true, 4},   {"z*", false, 0},  {"red green", true, 3},
  };
  const TFullTextWords words = MakeWords();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    // Search needs every non-stop word to match, so "gre* yellow" fails, while Occurs still counts
    // the one "Green"; "r*" counts red, red and rose as 3, and an empty or stop-word search is
    // found with 0.
    EXPECT_EQ(words.Search(c.search, value), c.found);
    EXPECT_EQ(words.Occurs(c.search, value), c.occurs);
  }
}

}  // namespace
}  // namespace ostrel::test
