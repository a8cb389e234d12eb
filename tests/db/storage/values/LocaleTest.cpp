/*
 * Tests the locale layer: building language and locale ids, whether a language can be loaded,
 * ordering and equality of single-byte text under each language's collation, per-byte case
 * mapping, and conversion to and from UTF-8. It also tests the cached character-order maps and the
 * language-aware string list. Comparisons are checked in both directions and against equality
 * keys. The library-cache test asserts that no library globals exist when it starts, so it relies
 * on no earlier test leaving them created.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/storage/Collation.h"
#include "db/storage/LanguageStringList.h"
#include "db/storage/LibraryGlobals.h"
#include "db/storage/Locale.h"
#include "db/storage/LocaleTables.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

// Language ids used throughout; language 0 gives plain byte order, as the first block of
// comparison rows shows.
constexpr uint16_t kEnglish = 1033, kGerman = 1031, kSwedish = 1053, kTurkish = 1055;

// Passes text b as the last argument of LocaleCompareStr. A count of 0 compares the whole texts; a
// positive count compares only that many leading characters, so "abcX" and "ABCy" with count 3
// compare equal. The rows expect exactly -1, 0 or 1.
int Cmp(uint16_t lang, uint16_t sort, const std::string& a, const std::string& b, bool ci, size_t count = 0) {
  return LocaleCompareStr(lang, sort, a.c_str(), ci, count, b.c_str());
}

// The sort id sits above the language in a locale id: 1031 with sort 1 gives 66567, which is 1031
// + 65536, and with sort 0 the locale id equals the language id. Id 0 counts as installed.
TEST(Locale, Ids) {
  EXPECT_EQ(MakeLocaleId(1033, 0), 1033u);
  EXPECT_EQ(MakeLocaleId(1031, 1), 66567u);
  EXPECT_EQ(MakeLanguageId(0x09, 0x01), 1033);
  EXPECT_TRUE(IsLocaleInstalled(0));
  for (uint32_t id : {1033u, 1031u, 66567u, 1053u, 1055u, 1049u}) EXPECT_TRUE(IsLocaleInstalled(id)) << id;
  EXPECT_FALSE(IsLocaleInstalled(1041));     // Japanese: not a single-byte code page
  EXPECT_FALSE(IsLocaleInstalled(0x70409));  // English with an unknown sort id
  // LanguageCodePage returns the single-byte code page for a language; language 0 gets 1252.
  EXPECT_EQ(LanguageCodePage(kTurkish, 0), 1254);
  EXPECT_EQ(LanguageCodePage(0, 0), 1252);
}

// A language that cannot be loaded makes CheckLanguageDriver throw OSTREL_CANNOTLOADLDDRV, with
// ErrorTable set to the table name passed. Comparing through such a language throws the same error
// type.
TEST(Locale, UnknownLanguageIsRefusedWithTheTableName) {
  EXPECT_NO_THROW(CheckLanguageDriver(0, 0, "Names"));
  const auto e = mavrel::test::ExpectEngineError([] { CheckLanguageDriver(1041, 0, "Names", "Mavrel"); });
  EXPECT_EQ(e.ErrorCode, OSTREL_CANNOTLOADLDDRV);
  EXPECT_EQ(e.ErrorTable, "Names");
  EXPECT_THROW(Cmp(1041, 0, "a", "b", false), EOstrelEngineError);
}

// Each row: a compared with b gives `expected`.
struct TCompareRow {
  uint16_t lang;
  uint16_t sort;
  const char* a;
  const char* b;
  // True compares without case.
  bool ci;
  // 0 compares whole texts; otherwise at most this many characters.
  size_t count;
  // -1, 0 or 1, from comparing a with b.
  int expected;
};

// Each row is checked in both orders. For whole-text rows the equality keys must match exactly
// when the comparison gives 0, so equal keys mean equal texts under the same language, sort and
// case flag.
TEST(Locale, Compare) {
  const TCompareRow rows[] = {
      // byte order
      {0, 0, "abc", "ABC", true, 0, 0},
      {0, 0, "a", "b", true, 0, -1},
      {0, 0, "B", "a", false, 0, -1},
      {0, 0, "abcX", "ABCy", true, 3, 0},
      {0, 0, "ab", "abc", false, 0, -1},
      {0, 0, "ab", "ab", false, 9, 0},
      {0, 0, "\xE9", "z", false, 0, 1},    // é after z in byte order
      {0, 0, "\xE9", "\xC9", true, 0, 0},  // é = É without case
      // US English: letters first by their base, diacritics ignored
      {kEnglish, 0, "a", "B", false, 0, -1},
      {kEnglish, 0, "abc", "ABC", true, 0, 0},
      {kEnglish, 0, "abc", "ABC", false, 0, -1},
      {kEnglish, 0, "resume", "r\xE9sum\xE9", true, 0, 0},
      {kEnglish, 0, "R\xC9SUM\xC9", "resume", true, 0, 0},
      {kEnglish, 0, "resume", "resumes", true, 0, -1},
      {kEnglish, 0, "abcX", "ABCy", true, 3, 0},
      {kEnglish, 0, "ab", "ab-", false, 0, -1},
      {kEnglish, 0, "\xE9", "z", false, 0, -1},
      // German: ü is u, in the phone book ue
      {kGerman, 0, "M\xFCller", "Muller", true, 0, 0},
      {kGerman, 0, "M\xFCller", "Mug", true, 0, 1},
      {kGerman, 0, "M\xFCller", "Mum", true, 0, -1},
      {kGerman, 1, "M\xFCller", "Mueller", true, 0, 0},
      {kGerman, 1, "M\xFCller", "Mud", true, 0, 1},
      {kGerman, 1, "M\xFCller", "Mug", true, 0, -1},
      // Swedish: å ä ö are letters after z
      {kSwedish, 0, "\xE5", "z", true, 0, 1},
      {kSwedish, 0, "\xE4", "\xE5", true, 0, 1},
      {kSwedish, 0, "\xF6", "\xE4", true, 0, 1},
      {kSwedish, 0, "\xF6", "o", true, 0, 1},
      {kSwedish, 0, "\xE4", "a", true, 0, 1},
      {kSwedish, 0, "N\xC4MN", "n\xE4mn", true, 0, 0},
      // Turkish: dotted and dotless i are different letters
      {kTurkish, 0, "i", "I", true, 0, 1},
      {kTurkish, 0, "\xFD", "I", true, 0, 0},   // ı = I
      {kTurkish, 0, "i", "\xDD", true, 0, 0},   // i = İ
      {kTurkish, 0, "\xFD", "i", true, 0, -1},  // ı before i
      {kTurkish, 0, "c", "\xE7", true, 0, -1},  // c before ç
      {kTurkish, 0, "\xE7", "d", true, 0, -1},  // ç before d
  };
  for (const auto& r : rows) {
    // The trace gives language, sort id and the row's index, taken from the pointer difference
    // into the table.
    SCOPED_TRACE(std::to_string(r.lang) + "/" + std::to_string(r.sort) + " row " + std::to_string(&r - rows));
    EXPECT_EQ(Cmp(r.lang, r.sort, r.a, r.b, r.ci, r.count), r.expected);
    // Negating works because expected is always -1, 0 or 1.
    EXPECT_EQ(Cmp(r.lang, r.sort, r.b, r.a, r.ci, r.count), -r.expected);  // antisymmetric
    // Whole texts have equal keys exactly when they compare equal.
    if (r.count == 0) {
      EXPECT_EQ(LocaleEqualityKey(r.lang, r.sort, r.a, r.ci) == LocaleEqualityKey(r.lang, r.sort, r.b, r.ci),
                r.expected == 0);
    }
  }
}

TEST(Locale, CaseMappingIsPerByteAndKeepsLength) {
  struct {
    uint16_t lang;
    const char* text;
    const char* upper;
    const char* lower;
  } rows[] = {
      {0, "abc\xE9\xFF\xDF", "ABC\xC9\x9F\xDF", "abc\xE9\xFF\xDF"},  // é->É, ÿ->Ÿ, ß stays
      {kEnglish, "Mix\xE4", "MIX\xC4", "mix\xE4"},
      {kGerman,
       "stra\xDF"
       "e",
       "STRA\xDF"
       "E",
       "stra\xDF"
       "e"},
      {kSwedish, "\xE5\xE4\xF6", "\xC5\xC4\xD6", "\xE5\xE4\xF6"},
      {kTurkish, "i\xFD", "\xDDI", "i\xFD"},  // i->İ, ı->I
      {kTurkish, "I\xDD", "I\xDD", "\xFDi"},  // I->ı, İ->i
      {kEnglish, "i\xFD", "I\xDD", "i\xFD"},  // 1252: 0xFD is ý, its capital Ý
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string up = r.text, low = r.text;
    LocaleUpperCase(r.lang, 0, up.data());
    LocaleLowerCase(r.lang, 0, low.data());
    EXPECT_EQ(up, r.upper);
    EXPECT_EQ(low, r.lower);
  }
  // Every byte maps to one byte, and upper-casing twice changes nothing more.
  for (uint16_t lang : {uint16_t(0), kEnglish, kGerman, kSwedish, kTurkish, uint16_t(1049), uint16_t(1032)}) {
    // Fills bytes 1 to 255 in order and ends the text with a terminator; byte 0 is left out
    // because it would end the text at the start.
    char all[256];
    for (int c = 1; c < 256; ++c) all[c - 1] = static_cast<char>(c);
    all[255] = 0;
    std::string once(all), twice;
    LocaleUpperCase(lang, 0, once.data());
    ASSERT_EQ(once.size(), 255u);
    twice = once;
    LocaleUpperCase(lang, 0, twice.data());
    // Upper-casing must be idempotent: every upper-cased byte maps to itself. Languages 1049 and
    // 1032 are checked as well.
    EXPECT_EQ(once, twice) << lang;
  }
}

// The default language's fixed tables must stay what ICU builds for
// Windows-1252 under English case rules, byte for byte.
TEST(Locale, FixedDefaultTablesMatchIcu) {
  // Compares all 256 bytes of the Unicode, upper and lower tables.
  const TByteTables& fixed = Windows1252EnglishTables();
  const TByteTables icu = BuildByteTablesWithIcu(1252, "en");
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(static_cast<int>(fixed.toUnicode[b]), static_cast<int>(icu.toUnicode[b]));
    EXPECT_EQ(fixed.upper[b], icu.upper[b]);
    EXPECT_EQ(fixed.lower[b], icu.lower[b]);
  }
  // Language 0 and US English read and map text through them.
  std::string all(255, ' ');
  // Every nonzero byte once, in order; std::string keeps a terminator after the 255 bytes.
  for (int b = 1; b < 256; ++b) all[b - 1] = static_cast<char>(b);
  for (uint16_t lang : {uint16_t(0), kEnglish}) {
    SCOPED_TRACE(lang);
    std::string up = all, low = all, expectedUp = all, expectedLow = all;
    LocaleUpperCase(lang, 0, up.data());
    LocaleLowerCase(lang, 0, low.data());
    // Language 0 and English must give, for every byte, exactly what the fixed tables hold.
    for (int b = 1; b < 256; ++b) {
      expectedUp[b - 1] = static_cast<char>(fixed.upper[b]);
      expectedLow[b - 1] = static_cast<char>(fixed.lower[b]);
    }
    EXPECT_EQ(up, expectedUp);
    EXPECT_EQ(low, expectedLow);
    // Byte 0x81 is not refused: it becomes the two-byte UTF-8 sequence for U+0081.
    EXPECT_EQ(LanguageTextToUtf8(lang, 0, "\x80\x8A\x81\x9F"),
              "\xE2\x82\xAC\xC5\xA0\xC2\x81\xC5\xB8");  // € Š U+0081 Ÿ
  }
}

// A character with no byte in the target code page becomes "?", as the three-byte sequence does
// for language 1049. Characters with a byte, and plain ASCII such as x, map one to one.
TEST(Locale, UtfEdge) {
  EXPECT_EQ(LanguageTextToUtf8(kTurkish, 0, "\xDD"), "\xC4\xB0");                    // İ
  EXPECT_EQ(Utf8ToLanguageText(kTurkish, 0, "\xC4\xB0x\xE2\x82\xAC"), "\xDDx\x80");  // İ x €
  EXPECT_EQ(Utf8ToLanguageText(1049, 0, "\xE4\xB8\x80"), "?");
}

// TLanguageCharMapsList keeps one 256-byte map per language and sort, filled on first request.
// Language 0 gives the identity. Each other map must be a permutation of all byte values, listed
// in that language's collation order, so neighbouring entries never compare greater.
TEST(Collation, CharMaps) {
  TLanguageCharMapsList cache;
  uint8_t map[256];
  cache.GetMap(0, 0, map);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(map[i], i);

  for (uint16_t lang : {kEnglish, kSwedish, kTurkish}) {
    SCOPED_TRACE(lang);
    cache.GetMap(lang, 0, map);
    uint8_t sorted[256];
    std::memcpy(sorted, map, 256);
    std::sort(sorted, sorted + 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i) << "not a permutation";
    // Neighbours in the map never compare out of order.
    for (int i = 1; i < 256; ++i) ASSERT_LE(CompareCharLocale(lang, 0, map[i - 1], map[i]), 0) << i;
  }
  // place returns a byte's rank in the current map. It captures map by reference, so it reads
  // whichever map the last GetMap filled.
  auto place = [&](uint8_t c) { return std::find(map, map + 256, c) - map; };
  cache.GetMap(kSwedish, 0, map);
  EXPECT_GT(place(0xF6), place('z'));  // ö after z
  cache.GetMap(kEnglish, 0, map);
  EXPECT_LT(place('a'), place('B'));
  EXPECT_EQ(map[0], 0);
  // Asking again for Swedish and English adds no entries.
  EXPECT_EQ(cache.Count(), 4u);  // language 0, English, Swedish, Turkish
  EXPECT_THROW(cache.GetMap(1041, 0, map), EOstrelEngineError);
  // A language that fails to load throws and leaves nothing in the cache.
  EXPECT_EQ(cache.Count(), 4u);
}

// GetLanguageCharMap goes through the library-wide cache. That cache exists only between
// CreateLibraryGlobals and FreeLibraryGlobals: before creation the call throws, and after freeing
// LanguageCharMaps returns null.
TEST(Collation, LibraryCacheNeedsTheGlobals) {
  uint8_t map[256];
  ASSERT_FALSE(LibraryGlobalsCreated());
  EXPECT_THROW(GetLanguageCharMap(0, 0, map), EOstrelEngineError);
  CreateLibraryGlobals();
  GetLanguageCharMap(kGerman, 1, map);
  EXPECT_EQ(LanguageCharMaps()->Count(), 1u);
  FreeLibraryGlobals();
  EXPECT_EQ(LanguageCharMaps(), nullptr);
}

// Find ignores case, so "THE" finds "the" at 1. On a miss, index is where the text would be
// inserted: "cat" at 1 between "and" and "the", and "zebra" at 3 after both copies that dupAccept
// let in.
TEST(LanguageStringList, FindSortAndPrefix) {
  TLanguageStringList list;
  list.Duplicates = TDuplicates::dupAccept;
  for (const char* w : {"and", "the", "the"}) list.Add(w);
  int index = -1;
  EXPECT_TRUE(list.Find("THE", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("cat", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("zebra", index));
  EXPECT_EQ(index, 3);

  TLanguageStringList swedish;
  swedish.LanguageId = kSwedish;
  for (const char* w : {"\xF6l", "zon", "Apa", "\xE5r", "bil"}) swedish.Add(w);
  // Sort uses the list's LanguageId and ignores case, so "Apa" comes before "bil" and the Swedish
  // letters follow z.
  swedish.Sort();
  std::vector<std::string> got;
  for (int i = 0; i < swedish.Count(); ++i) got.push_back(swedish.Strings(i));
  EXPECT_EQ(got, (std::vector<std::string>{"Apa", "bil", "zon", "\xE5r", "\xF6l"}));
  EXPECT_LT(LanguageStringCompare(swedish, 2, 3), 0);

  TLanguageStringList words;
  // A sorted list with the default duplicate setting drops a word equal to one already present
  // without case. Under dupError the same add throws std::invalid_argument.
  words.Sorted = true;
  for (const char* w : {"data", "database", "date", "dog", "DATA"}) words.Add(w);
  EXPECT_EQ(words.Count(), 4);  // DATA is data without case: ignored
  index = 0;
  EXPECT_TRUE(words.FindPrefix("DAT", index, 3));
  EXPECT_EQ(words.Strings(index), "data");
  index = 0;
  EXPECT_FALSE(words.FindPrefix("dx", index, 2));

  words.Duplicates = TDuplicates::dupError;
  EXPECT_THROW(words.Add("dog"), std::invalid_argument);
}

}  // namespace
}  // namespace ostrel
