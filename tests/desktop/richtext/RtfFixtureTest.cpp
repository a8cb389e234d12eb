// Hand-written files in the two styles the program meets: what a rich edit
// writes (memos) and what a word processor saves (manuals, pasted text).
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace desktop::richtext {
namespace {

using test::Describe;
using test::Fixture;

struct TFixture {
  const char* name;
  std::string expected;
};

// richedit.rtf: fonts and colours, a \pn bullet and number list, \'xx text,
// a two-row table. word.rtf: stylesheet, info, headers and footers, theme
// data, a list table with two levels, fields, \u with \uc1 and \uc2, a table
// ending each row with its properties, a PNG picture beside its metafile
// copy, a Cyrillic font. cyrillic1251.rtf: the document's code page 1251.
const std::vector<TFixture>& Fixtures() {
  static const std::vector<TFixture> fixtures = {
      {"richedit.rtf",
       "p centre | [Arial 14 b \"Corrective Action\"]\n"
       "p li24 | [Arial 10 \"The \"] [Arial 10 ul fg#ff0000 \"root cause\"] [Arial 10 \" was a worn \"] [Arial 10 i \"seal\"] [Arial 10 \"; see \"] [Times New Roman 10 \"clause 8.5.2\"] [Arial 10 \".\"]\n"
       "p list-1/1#1 | [Arial 10 \"Replace the seal\"]\n"
       "p list-1/1#2 | [Arial 10 \"Retrain the operator \u2013 \"] [Arial 10 fg#008000 \"done\"]\n"
       "p list-4/1#1 | [Arial 10 \"Check weekly\"]\n"
       "p list-4/1#2 | [Arial 10 \"Record in the log\"]\n"
       "p sa13.3333 sl1:115 | [Arial 10 \"Cost: 120 \u20AC, caf\u00E9 d\u00E9j\u00E0 vu\tend\u2028next line\"]\n"
       "table 2x2\n"
       "  cell0,0 | [Arial 10 b \"Item\"]\n"
       "  cell0,1 | [Arial 10 \"Owner\"]\n"
       "  cell1,0 | [Arial 10 \"Seal\"]\n"
       "  cell1,1 | [Arial 10 \"QA\"]\n"
       "p |\n"},
      {"word.rtf",
       "p sb16 | [Arial 16 b \"Calibration procedure\"]\n"
       "p sa10.6667 sl1:107.917 | [Arial 11 \"Gauges are checked against the \u201Cmaster\u201D set; tolerance \u00B1 0.01 mm, \u03A9 ohms. See \"] [Arial 11 ul fg#0000ff \"the manual\"] [Arial 11 \".\"]\n"
       "p list-1/1#1 sa10.6667 sl1:107.917 | [Arial 11 \"Clean the gauge\"]\n"
       "p list-1/1#2 sa10.6667 sl1:107.917 | [Arial 11 b \"Measure\"] [Arial 11 \" three times\"]\n"
       "p list-5/2#1 sa10.6667 | [Arial 11 \"record each reading\"]\n"
       "p list-4/1#1 sa10.6667 | [Arial 11 \"first step\"]\n"
       "p list-4/1#2 sa10.6667 | [Arial 11 \"second step\"]\n"
       "table 2x2\n"
       "  cell0,0 | [Arial 11 b \"Gauge\"]\n"
       "  cell0,1 | [Arial 11 b \"Due\"]\n"
       "  cell1,0 | [Arial 11 \"Micrometer M-12\"]\n"
       "  cell1,1 | [Arial 11 \"2026-06-30\"]\n"
       "p centre sa10.6667 sl1:107.917 | [image 8x4 shown 8x4]\n"
       "p sa10.6667 | [Arial Cyr 11 \"\u041F\u0440\u043E\u0432\u0435\u0440\u043A\u0430\"] [Arial 11 \" done\"]\n"},
      {"cyrillic1251.rtf",
       "p | [Arial 10 \"\u041F\u0440\u043E\u0432\u0435\u0440\u043A\u0430 \u043A\u0430\u0447\u0435\u0441\u0442\u0432\u0430\"]\n"
       "p | [Times New Roman 10 \"\u0410\u0411\u0412 \u2116 5\"]\n"},
  };
  return fixtures;
}

TEST(RtfFixtures, ReadAsExpected) {
  for (const TFixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    QTextDocument doc;
    TRtfReader::Read(Fixture(fixture.name), doc);
    EXPECT_EQ(Describe(doc), fixture.expected);
  }
}

// Read, write, read gives the same document, and writing it again gives the
// same bytes.
TEST(RtfFixtures, ReadWriteReadIsStable) {
  for (const TFixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    QTextDocument first;
    TRtfReader::Read(Fixture(fixture.name), first);
    const std::string written = TRtfWriter::Write(first);
    QTextDocument second;
    TRtfReader::Read(written, second);
    EXPECT_EQ(Describe(second), Describe(first));
    EXPECT_EQ(TRtfWriter::Write(second), written);
  }
}

}  // namespace
}  // namespace desktop::richtext
