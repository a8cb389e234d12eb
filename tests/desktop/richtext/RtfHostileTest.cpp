// Damaged and hostile input: every case ends promptly with a document (the
// sanitizers watch the rest), and plain memos read as the rich edit shows them.
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace desktop::richtext {
namespace {

struct THostile {
  const char* name;
  std::string rtf;
  QString text;  // what the document then holds
};

// Each case reads into a fresh document and must give the expected text, or an expected count of
// 'x' when that text is null. The document is then written and read again. A case that hangs,
// crashes or overruns shows only as the test not finishing or a sanitizer report, since no timing
// or memory is measured here.
TEST(RtfReader, HostileInputYieldsADocument) {
  const std::vector<THostile> cases = {
      // Text at any depth is read; groups past the cap cost no memory.
      {"100,000 open braces", "{\\rtf1 a" + std::string(100000, '{') + "b", "ab"},
      {"deep nesting closes again", "{\\rtf1 a" + std::string(5000, '{') + "b" + std::string(5000, '}') + "c}",
       "abc"},
      {"destinations past the depth cap are skipped",
       "{\\rtf1 a" + std::string(300, '{') + "{\\fonttbl{\\f0 F;}}{\\*\\x y}{\\info z}b" + std::string(300, '}') +
           "c}",
       "abc"},
      {"70,000 nested groups that each change the state and hold a picture",
       "{\\rtf1 a" + [] {
         std::string s;
         for (int i = 0; i < 70000; ++i) s += "{\\v\\b\\uc0";
         return s;
       }() + "{\\pict\\pngblip 00}x" + std::string(70000, '}') + "b\\u8364?}",
       QString::fromUtf8("ab\u20AC")},
      {"binary run longer than the input", "{\\rtf1 a\\bin999999999 xyz", "a"},
      {"binary run inside a picture", "{\\rtf1 a{\\pict\\pngblip\\bin999999999 }b}", "a"},
      {"negative binary run", "{\\rtf1 a\\bin-5 b}", "ab"},
      {"huge font size", "{\\rtf1 \\fs99999999999 a\\fs-99999999999 b}", "ab"},
      {"huge parameters everywhere",
       "{\\rtf1 \\li99999999999\\fi-99999999999\\sl99999999999\\tx99999999999\\cellx99999999999 a}", "a"},
      {"no closing brace", "{\\rtf1 {\\b bold {\\i both", "bold both"},
      {"bad hex", "{\\rtf1 a\\'zz\\'\\'4}", "azz"},
      {"font number 70,000", "{\\rtf1{\\fonttbl{\\f70000 X;}}\\f70000 a\\f-70000 b\\f99999999999 c}", "abc"},
      {"colour numbers out of range", "{\\rtf1{\\colortbl;}\\cf70000 a\\highlight-3 b}", "ab"},
      {"unicode beyond the plane and lone surrogates", "{\\rtf1 \\u55357?\\u-10179?\\u-8704?\\u99999999999?x}",
       QString::fromUtf8("\uFFFD\U0001F600") + QChar(0xFFFF) + "x"},
      {"uc skipping huge", "{\\rtf1\\uc99999 \\u65 abcdefghij}", "A"},
      {"many table columns", "{\\rtf1\\trowd" + [] {
         // Boundaries at 10, 20, ... 10,000 twips ask for 1,000 columns. Only a and b carry text,
         // so the rest of the expected text is newlines between the empty cells of the capped row.
         std::string s;
         for (int i = 1; i <= 1000; ++i) s += "\\cellx" + std::to_string(i * 10);
         return s;
       }() + "\\intbl a\\cell b\\cell\\row}",
       "\na\nb" + QString(62, '\n')},  // 63 columns at most
      {"cells beyond the column limit", "{\\rtf1\\intbl " + [] {
         // With no \trowd there are no boundaries at all, and 200 cells overrun the column cap.
         // The expected text is null, so the loop below counts 'x' instead: all 200 must still be
         // in the document.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "x\\cell ";
         return s;
       }() + "\\row}",
       QString()},
      {"list items in cells beyond the column limit", "{\\rtf1\\pard\\intbl{\\*\\pn\\pnlvlblt}" + [] {
         // Each pass adds a cell holding x and an empty cell, 140 cells in all, while a rich edit
         // bullet is active. The \pn in these bytes is what makes the count check below expect 70.
         std::string s;
         for (int i = 0; i < 70; ++i) s += "x\\cell\\cell ";
         return s;
       }() + "\\row}",
       QString()},
      {"a table of 5,000 rows", "{\\rtf1 " + [] {
         // 5,000 one-cell rows. The expected text is a leading empty paragraph, each row's y on
         // its own line, then the paragraph after the table.
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "\\intbl y\\cell\\row";
         return s;
       }() + "\\pard end}",
       "\n" + QString("y\n").repeated(5000) + "end"},
      {"picture of 100,000 by 100,000 pixels",
       "{\\rtf1 a{\\pict\\pngblip 89504e470d0a1a0a0000000d49484452000186a0000186a0080200000027309c9f}b}", "ab"},
      {"empty", "{\\rtf", ""},
      {"stray closing braces and text after the end", "{\\rtf1 a}}}b", "a"},
  };
  for (const THostile& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    TRtfReader::Read(c.rtf, doc);
    // Only the two column-limit cases use QString(), which is null. The "empty" case uses "",
    // which is not null, so it still compares exact text.
    if (!c.text.isNull()) {
      EXPECT_EQ(doc.toPlainText(), c.text);
    } else {
      // The two counting cases differ only in whether the input holds \pn, so that alone picks 70
      // or 200.
      EXPECT_EQ(doc.toPlainText().count('x'), c.rtf.find("\\pn") == std::string::npos ? 200 : 70);
    }
    // Whatever was read can be written and read again.
    QTextDocument again;
    // Checks that the writer can carry everything the reader kept from damaged input, so a second
    // read yields the same plain text.
    TRtfReader::Read(TRtfWriter::Write(doc), again);
    EXPECT_EQ(again.toPlainText(), doc.toPlainText());
  }
}

// IsRtf wants the exact lower-case {\rtf signature, after nothing but whitespace or a UTF-8
// byte-order mark. Any other bytes are plain text.
TEST(RtfReader, BytesThatAreNotRtfArePlainWindows1252Text) {
  EXPECT_TRUE(IsRtf("{\\rtf1 x}"));
  EXPECT_TRUE(IsRtf("{\\rtf"));
  EXPECT_FALSE(IsRtf("{\\rt"));
  EXPECT_TRUE(IsRtf(" \r\n{\\rtf1"));
  EXPECT_TRUE(IsRtf("\xEF\xBB\xBF{\\rtf1"));
  EXPECT_FALSE(IsRtf("\xEF\xBB\xBF x {\\rtf1"));
  EXPECT_FALSE(IsRtf("{\\RTF1"));
  EXPECT_FALSE(IsRtf(""));
  QTextDocument doc;
  // The document starts with bold HTML, so the Describe check below proves the read dropped the
  // old formats instead of inheriting them.
  doc.setHtml("<b>old</b>");
  // \xe9 and \x80 decode as Windows-1252 (é and €). Braces and backslashes stay literal. \r\n, a
  // lone \r and a lone \n each end exactly one line. The trailing \r\n leaves an empty fifth
  // block.
  TRtfReader::Read("caf\xe9 \x80 {\\b x}\r\nline two\rthree\nfour\r\n", doc);
  EXPECT_EQ(doc.toPlainText(), QString::fromUtf8("caf\u00e9 \u20ac {\\b x}\nline two\nthree\nfour\n"));
  EXPECT_EQ(doc.blockCount(), 5);
  EXPECT_EQ(test::Describe(doc).find(" b "), std::string::npos);
}

// A second Read replaces the first document's two paragraphs outright. It leaves a single block
// and no undo step behind.
TEST(RtfReader, ReadReplacesTheDocumentsContent) {
  QTextDocument doc;
  TRtfReader::Read("{\\rtf1 first\\par second}", doc);
  TRtfReader::Read("{\\rtf1 third}", doc);
  EXPECT_EQ(doc.toPlainText(), "third");
  EXPECT_EQ(doc.blockCount(), 1);
  EXPECT_FALSE(doc.isUndoAvailable());
}

}  // namespace
}  // namespace desktop::richtext
