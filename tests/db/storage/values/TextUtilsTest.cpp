/*
 * Tests the text helpers: word extraction into a language string list, character sets and their
 * string form, default full-text index parameters, word-list equality, short string and path
 * helpers, temporary file names, growable zero-filled heap buffers, and the ordered start-up and
 * release of library globals. The temp-name fixture creates a fresh directory for each test and
 * removes it afterwards. The library-globals test registers hooks in three slots and resets them
 * to null at the end, so later tests start and free the globals without those hooks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/HeapBuffers.h"
#include "db/storage/LanguageStringList.h"
#include "db/storage/LibraryGlobals.h"
#include "db/storage/TextUtils.h"

namespace ostrel {
namespace {

// Flattens a list into (word, object) pairs; after ExtractWords the object holds either a count or
// a byte offset, depending on the mode.
std::vector<std::pair<std::string, intptr_t>> Items(const TLanguageStringList& list) {
  std::vector<std::pair<std::string, intptr_t>> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.Strings(i), list.Objects(i));
  return out;
}

using WordList = std::vector<std::pair<std::string, intptr_t>>;

// With the count flag set, ExtractWords stores each distinct word once with its number of
// occurrences, here in a sorted list. Without it, every occurrence is stored in text order with
// its starting byte offset, so "the" appears at 0 and at 9. The comma separates words like a
// space.
TEST(ExtractWords, CountAndPositionModes) {
  const TCharSet space = DefaultTextSpaceChars(), include = DefaultTextIncludeChars();
  const std::string text = "the cat, the hat";
  TLanguageStringList list;
  list.Sorted = true;
  ExtractWords(text.data(), text.size(), list, false, true, include, space);
  EXPECT_EQ(Items(list), (WordList{{"cat", 1}, {"hat", 1}, {"the", 2}}));

  TLanguageStringList positions;
  ExtractWords(text.data(), text.size(), positions, false, false, include, space);
  EXPECT_EQ(Items(positions), (WordList{{"the", 0}, {"cat", 4}, {"the", 9}, {"hat", 13}}));

  // Words are cut to 60 characters, so 70 x's give 60. With the wildcard flag a trailing "*" stays
  // part of the word; without it "*" splits, and "x" keeps its own offset 5. Text of blanks gives
  // no words.
  struct {
    std::string text;
    bool wildcard;
    WordList words;
  } rows[] = {
      {std::string(70, 'x'), false, {{std::string(60, 'x'), 0}}},
      {"data*", true, {{"data*", 0}}},
      {"data*x", false, {{"data", 0}, {"x", 5}}},
      {"a!b c", false, {{"ab", 0}, {"c", 4}}},  // "!" neither ends nor joins a word
      {"  ", false, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    TLanguageStringList l;
    ExtractWords(r.text.data(), r.text.size(), l, r.wildcard, false, include, space);
    EXPECT_EQ(Items(l), r.words);
  }

  std::string many;
  // 70000 occurrences of "hi" are counted as 65535, so the count stops at the 16-bit maximum
  // instead of wrapping.
  for (int i = 0; i < 70000; ++i) many += "hi ";
  TLanguageStringList counted;
  ExtractWords(many.data(), many.size(), counted, false, true, include, space);
  EXPECT_EQ(Items(counted), (WordList{{"hi", 65535}}));
}

TEST(CharSets, DefaultsAndRoundTrip) {
  const TCharSet space = DefaultTextSpaceChars();
  EXPECT_TRUE(space.Has(' '));
  EXPECT_TRUE(space.Has('\\'));
  EXPECT_TRUE(space.Has('`'));
  EXPECT_FALSE(space.Has('a'));
  EXPECT_FALSE(space.Has(0));
  const TCharSet include = DefaultTextIncludeChars();
  EXPECT_TRUE(include.Has('_'));
  EXPECT_TRUE(include.Has(200));
  EXPECT_FALSE(include.Has(255));
  EXPECT_FALSE(include.Has('-'));
  // CharSetToStr lists members in ascending byte order, so "cab\x01" comes back as "\x01abc", and
  // StrToCharSet reverses the conversion.
  EXPECT_EQ(StrToCharSet(CharSetToStr(include)), include);
  EXPECT_EQ(CharSetToStr(StrToCharSet("cab\x01")),
            "\x01"
            "abc");
  TCharSet bit33;
  bit33.Add(33);
  // A set holds 32 characters per word, so 33 falls in word 1 and sets value 2.
  EXPECT_EQ(bit33.Words[1], 2u);  // character 33 is bit 1 of word 1

  TLanguageStringList stop;
  TCharSet s, in;
  // Fills a 22-word stop list, first "A" and last "WILL", and space and include sets; the space
  // set equals DefaultTextSpaceChars.
  GetDefaultTextIndexParams(stop, s, in);
  ASSERT_EQ(stop.Count(), 22);
  EXPECT_EQ(stop.Strings(0), "A");
  EXPECT_EQ(stop.Strings(21), "WILL");
  EXPECT_EQ(s, space);
}

// Two null lists count as the same; a null list and an empty list do not. Words compare without
// case under language 0, so "Data" matches "DATA"; an extra word makes the lists differ.
TEST(WordLists, Same) {
  TLanguageStringList a, b, empty;
  a.Add("Data");
  b.Add("DATA");
  EXPECT_TRUE(SameWordLists(0, 0, nullptr, nullptr));
  EXPECT_FALSE(SameWordLists(0, 0, nullptr, &empty));
  EXPECT_TRUE(SameWordLists(0, 0, &a, &b));
  b.Add("x");
  EXPECT_FALSE(SameWordLists(0, 0, &a, &b));
}

TEST(ShortStrings, Helpers) {
  // Splits at each single blank: a leading blank gives an empty first item and a double blank
  // gives an empty middle item, but a trailing blank adds nothing.
  EXPECT_EQ(SplitOnBlanks("a  b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitOnBlanks(" a b "), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(SplitOnBlanks("abc"), (std::vector<std::string>{"abc"}));
  std::string text = "key=value=x", head;
  // Moves the text before the first separator into head and keeps the rest in text. When the
  // separator is absent, the whole text goes to head and text becomes empty.
  SplitAtSeparator(text, "=", head);
  EXPECT_EQ(head, "key");
  EXPECT_EQ(text, "value=x");
  SplitAtSeparator(text, ";", head);
  EXPECT_EQ(head, "value=x");
  EXPECT_EQ(text, "");
  // PadLeft only lengthens and never cuts, and LeftCopy returns the whole text when it is shorter
  // than the count.
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(LeftCopy("abc", 5), "abc");
  EXPECT_EQ(RightCopy("abcdef", 2), "ef");
  // LastPos returns the 1-based start of the last match, so "ab" in "xabyab" gives 5; no match
  // gives 0.
  EXPECT_EQ(LastPos("ab", "xabyab"), 5u);
  EXPECT_EQ(LastPos("q", "xab"), 0u);
  char z[] = "12.500";
  StrTrimCharRight(z, '0');
  EXPECT_STREQ(z, "12.5");
}

// Both backslash and slash count as delimiters. AddTrailingPathDelim trims blanks and leaves empty
// text empty. RemoveFileExt drops a given extension only when it is the last extension, ignoring
// case; a dot in a directory name does not count. Without an extension argument it drops any
// extension. When the old extension does not match, ReplaceFileExt appends the new one.
TEST(Paths, Helpers) {
  struct {
    std::string got, expected;
  } rows[] = {
      {FixPathDelimiters("Data\\ToDo.Txt"), "Data/ToDo.Txt"},
      {AddTrailingPathDelim(" /data "), "/data/"},
      {AddTrailingPathDelim("C:\\Data\\"), "C:\\Data\\"},
      {AddTrailingPathDelim(""), ""},
      {RemoveTrailingPathDelim("/a//"), "/a/"},
      {RemoveTrailingPathDelims("/a//"), "/a"},
      {RemoveLeadingPathDelims("\\/a"), "a"},
      {TrimPathDelims(" //a/b// "), "a/b"},
      {RemoveFileExt("C:\\Data.Dir\\Names", ".DAT"), "C:\\Data.Dir\\Names"},
      {RemoveFileExt("C:\\Data\\Names.dat", ".DAT"), "C:\\Data\\Names"},
      {RemoveFileExt("/data/Names.IDX", ".DAT"), "/data/Names.IDX"},
      {RemoveFileExt("/data/Names.IDX"), "/data/Names"},
      {ReplaceFileExt("Names.DAT", ".DAT", ".DBK"), "Names.DBK"},
      {ReplaceFileExt("Names.TXT", ".DAT", ".DBK"), "Names.TXT.DBK"},
      {ReplaceFileExt(" names.dat ", ".DAT", ".IDX"), "names.IDX"},
      {ExtractBaseName("/x/y.d/Names.DAT", ".dat"), "Names"},
      {ExtractBaseName("Data\\Names.DAT"), "Names"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
  // A path counts as qualified when it is empty, has a drive prefix or holds a delimiter.
  EXPECT_TRUE(IsPathQualified(""));
  EXPECT_TRUE(IsPathQualified("C:Names"));
  EXPECT_TRUE(IsPathQualified("data/Names"));
  EXPECT_FALSE(IsPathQualified("Names"));
}

class TempNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in pattern and creates the directory, so each test gets a new one.
    char pattern[] = "/tmp/values-temp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// UniqueTempFileName returns the first free numbered name in the directory, starting at 0. It only
// checks and creates nothing, so two calls in a row give the same name until a file takes it; then
// the number goes to 1.
TEST_F(TempNames, FirstFreeName) {
  const std::string first = UniqueTempFileName(dir_, ".srt", false);
  EXPECT_EQ(first.substr(first.size() - 5), "0.srt");
  EXPECT_EQ(first.substr(0, dir_.size() + 1), dir_ + "/");
  EXPECT_EQ(UniqueTempFileName(dir_, ".srt", false), first);  // nothing claimed it yet
  std::ofstream(first).put('x');
  const std::string second = UniqueTempFileName(dir_, ".srt", false);
  EXPECT_EQ(second, first.substr(0, first.size() - 5) + "1.srt");
  // A memory file does not take a disk name, nor the other way round.
  EXPECT_EQ(UniqueTempFileName(dir_, ".srt", true), first);
}

// Capacity is rounded up to a multiple of the step: 5000 with step 4096 gives 8192, and 8193 gives
// 12288. A smaller request never shrinks the buffer. Growth keeps the old bytes and zero-fills the
// new ones. A request of 0 frees the buffer and sets capacity to 0.
TEST(HeapBuffers, GrowOnlyZeroFilled) {
  void* buffer = nullptr;
  long capacity = 0;
  SetBufferCapacity(5000, 4096, buffer, capacity);
  ASSERT_EQ(capacity, 8192);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (long i = 0; i < capacity; ++i) ASSERT_EQ(bytes[i], 0);
  static_cast<uint8_t*>(buffer)[10] = 7;
  SetBufferCapacity(100, 4096, buffer, capacity);
  EXPECT_EQ(capacity, 8192);
  SetBufferCapacity(8193, 4096, buffer, capacity);
  EXPECT_EQ(capacity, 12288);
  EXPECT_EQ(static_cast<uint8_t*>(buffer)[10], 7);
  EXPECT_EQ(static_cast<uint8_t*>(buffer)[12287], 0);
  SetBufferCapacity(0, 4096, buffer, capacity);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(capacity, 0);
  void* block = std::malloc(4);
  FreeMemAndNil(block);
  EXPECT_EQ(block, nullptr);
  // A second call on the nulled pointer is accepted.
  FreeMemAndNil(block);
}

// Records the order in which the registered hooks run.
std::vector<std::string> gEvents;

// Create hooks run in a fixed slot order (nodes, bitmaps, files) whatever the order of
// registration, and free hooks run in reverse. A repeated create or free does nothing, so each
// hook runs once. Creation also builds the language char-map cache.
TEST(LibraryGlobals, CreateAndFreeInOrder) {
  RegisterLibraryGlobal(
      TLibraryGlobal::FileRegistry, [] { gEvents.push_back("+files"); }, [] { gEvents.push_back("-files"); });
  RegisterLibraryGlobal(
      TLibraryGlobal::ExpressionNodePool, [] { gEvents.push_back("+nodes"); },
      [] { gEvents.push_back("-nodes"); });
  RegisterLibraryGlobal(
      TLibraryGlobal::RecordsBitmapPool, [] { gEvents.push_back("+bitmaps"); },
      [] { gEvents.push_back("-bitmaps"); });
  CreateLibraryGlobals();
  EXPECT_NE(LanguageCharMaps(), nullptr);
  CreateLibraryGlobals();  // a second start-up does nothing
  FreeLibraryGlobals();
  FreeLibraryGlobals();
  EXPECT_EQ(gEvents,
            (std::vector<std::string>{"+nodes", "+bitmaps", "+files", "-files", "-bitmaps", "-nodes"}));
  // Clears the hooks so later start-ups do not write to gEvents.
  for (auto slot :
       {TLibraryGlobal::FileRegistry, TLibraryGlobal::ExpressionNodePool, TLibraryGlobal::RecordsBitmapPool})
    RegisterLibraryGlobal(slot, nullptr, nullptr);
}

}  // namespace
}  // namespace ostrel
