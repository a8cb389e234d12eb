// The full-text parameters: the page stream and the cursor's load and write.
#include <cstring>

#include "db/engine/tables/FullTextParams.h"
#include "tests/db/engine/cursor/CursorFixture.h"

namespace ostrel::test {
namespace {

using TPages = std::vector<std::vector<uint8_t>>;

// Parses pages chained in order (page i links to page i + 1).
bool Parse(const TPages& pages, TTextIndexParams& params) {
  size_t next = 1;
  return ParseTextIndexParams(pages[0].data(), [&]() -> const uint8_t* {
    return next < pages.size() ? pages[next++].data() : nullptr;
  }, params);
}

TPages Write(const TTextIndexParams& params) {
  TPages pages(1, std::vector<uint8_t>(kParamPayloadSize, 0xEE));
  WriteTextIndexParams(params, pages[0].data(), [&]() -> uint8_t* {
    pages.emplace_back(kParamPayloadSize, 0xEE);
    return pages.back().data();
  });
  return pages;
}

void PutInt(std::vector<uint8_t>& page, size_t at, int32_t value) {
  std::memcpy(&page[at], &value, 4);
}

TEST(TextParamsStreamTest, RoundTripAcrossPagesNeverSplitsAnItem) {
  // Word lengths chosen so that a length field falls on the page's last
  // three bytes: it must move to the next page whole.
  TTextIndexParams params;
  size_t position = 4;
  while (position < kParamPayloadSize - 3 - 4 - 100) {
    params.StopWords.push_back(std::string(100, 'a' + params.StopWords.size() % 26));
    position += 104;
  }
  params.StopWords.push_back(std::string(kParamPayloadSize - 3 - 4 - position, 'z'));  // ends at 4080
  params.StopWords.push_back("next");
  params.StopWords.push_back(std::string(300, 'L'));  // cut to a short string
  params.SpaceChars.Add(' ');
  params.IncludeChars.Add('x');
  const TPages pages = Write(params);
  ASSERT_EQ(pages.size(), 2u);
  int32_t first = 0;
  std::memcpy(&first, pages[1].data(), 4);
  EXPECT_EQ(first, 4);  // "next": its length opens the second page

  TTextIndexParams back;
  ASSERT_TRUE(Parse(pages, back));
  params.StopWords.back().resize(kMaxStopWordLength);
  EXPECT_EQ(back.StopWords, params.StopWords);
  EXPECT_EQ(back.SpaceChars, params.SpaceChars);
  EXPECT_EQ(back.IncludeChars, params.IncludeChars);
}

TEST(TextParamsStreamTest, DamagedStreamsAreRefused) {
  const auto page = [](std::initializer_list<std::pair<size_t, int32_t>> ints) {
    std::vector<uint8_t> p(kParamPayloadSize, 0);
    for (auto [at, value] : ints) PutInt(p, at, value);
    return p;
  };
  struct TCase {
    const char* name;
    TPages pages;
  };
  const TCase cases[] = {
      {"negative count", {page({{0, -1}})}},
      {"stop word longer than a short string", {page({{0, 1}, {4, 256}})}},
      {"length beyond a page", {page({{0, 1}, {4, 4084}})}},
      {"negative length", {page({{0, 1}, {4, -5}})}},
      {"chain ends inside the words", {page({{0, 2000}})}},
      {"set runs past the chain's end", {page({{0, 0}, {4, 4083}})}},
  };
  for (const TCase& c : cases) {
    TTextIndexParams params;
    EXPECT_FALSE(Parse(c.pages, params)) << c.name;
  }
  TTextIndexParams params;
  EXPECT_TRUE(Parse({page({{0, 0}, {4, 32}, {40, 32}})}, params));
}

TTableDefinition TextTable() {
  TTableDefinition definition = Definition({Field("Note", fldString, 100)});
  definition.TextIndex.SetName("Sys Text");
  definition.TextIndex.SetFieldNumber(0, 1);
  definition.TextIndex.SetFieldCount(1);
  definition.TextIndex.SetKeySize(68);
  definition.TextIndex.SetCompression(TKeyCompression::Full);
  return definition;
}

TEST_F(CursorTest, StopWordsSpanningTwoPagesSurviveCloseAndReopen) {
  OSTREL_LOCAL_ONLY("reads the parameter pages of the index file");
  CreateTable("Notes", TextTable());
  auto cursor = Cursor("Notes", true);
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetStopWords().Count(), 22);  // no pages: the defaults
  EXPECT_TRUE(cursor->TextParamsLoaded());

  TLanguageStringList words;
  for (int i = 0; i < 300; ++i) words.Add("stopword" + std::to_string(1000 + i) + "xxxxxxxx");
  TCharSet spaces;
  spaces.Add(' ');
  TCharSet include;
  include.Add('q');
  cursor->SetTextIndexParams(&words, spaces, include);
  cursor->CloseCursor();

  cursor->OpenCursor();
  const TLanguageStringList& loaded = cursor->GetStopWords();
  ASSERT_EQ(loaded.Count(), 300);
  EXPECT_EQ(loaded.Strings(0), "stopword1000xxxxxxxx");
  EXPECT_EQ(cursor->GetSpaceChars(), spaces);
  EXPECT_EQ(cursor->GetIncludeChars(), include);
  EXPECT_EQ(cursor->CurrentIndexNo(), 0);  // the index was restored
  TIndexFile& index = cursor->IndexFileObject();
  cursor->SelectIndexNo(kSysTextSlot);  // pages are read for the current index
  TPage* first = nullptr;
  ASSERT_TRUE(index.GetPage(*cursor, index.GetParamPageNumber(kSysTextSlot), first, false));
  EXPECT_NE(first->NextPage(), 0u);
  index.ReleasePage(first);
  cursor->SelectIndexNo(0);

  // An empty list is stored as no words, not as the defaults.
  TLanguageStringList none;
  cursor->SetTextIndexParams(&none, spaces, include);
  cursor->CloseCursor();
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetStopWords().Count(), 0);
}

TEST_F(CursorTest, ALoopingParameterChainIsACorruptIndex) {
  OSTREL_LOCAL_ONLY("links the parameter pages into a loop");
  CreateTable("Notes", TextTable());
  auto cursor = Cursor("Notes", true);
  cursor->OpenCursor();
  TLanguageStringList words;
  for (int i = 0; i < 300; ++i) words.Add("word" + std::to_string(100000 + i) + "yyyyyyyyyy");
  cursor->SetTextIndexParams(&words, TCharSet{}, TCharSet{});
  cursor->CloseCursor();

  cursor->OpenCursor();
  TIndexFile& index = cursor->IndexFileObject();
  const uint32_t firstNumber = index.GetParamPageNumber(kSysTextSlot);
  cursor->SelectIndexNo(kSysTextSlot);
  TPage* first = nullptr;
  ASSERT_TRUE(index.GetPage(*cursor, firstNumber, first, false));
  TPage* second = nullptr;
  ASSERT_TRUE(index.GetPage(*cursor, first->NextPage(), second, false));
  second->SetNextPage(firstNumber);  // the chain leads back to its start
  // Claim more words than the pages hold, so the reader walks on round the loop.
  int32_t count = 100000;
  std::memcpy(first->GetData(), &count, 4);
  index.ReleasePage(second);
  index.ReleasePage(first);
  cursor->SelectIndexNo(0);
  EXPECT_EQ(CodeOf([&] { cursor->GetStopWords(); }), OSTREL_INDEXCORRUPT);
  EXPECT_EQ(cursor->CurrentIndexNo(), 0);
  cursor->SharedTable().DiscardBuffers(false, true);  // drop the damage unwritten
}

}  // namespace
}  // namespace ostrel::test
