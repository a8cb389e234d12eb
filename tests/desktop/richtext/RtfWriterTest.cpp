// The writer's exact bytes for small documents: what a rich edit (and the
// program's own reader) meets in stored memos.
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <functional>

namespace desktop::richtext {
namespace {

const char* const kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}";

struct TGolden {
  const char* name;
  std::function<void(QTextCursor&)> build;
  std::string expected;  // after the header's first font entry
};

// Builds a character format whose point size is always set and whose family is set only when one
// is given, so a null family falls back to the document's default font; the default of 10 points
// is written as \fs20, since RTF sizes count half-points.
QTextCharFormat Chars(const char* family = nullptr, double points = 10) {
  QTextCharFormat f;
  if (family) f.setFontFamilies(QStringList{QString::fromLatin1(family)});
  f.setFontPointSize(points);
  return f;
}

// Each golden is built into a fresh document and written, then compared byte for byte with kHeader
// plus its tail; the output is then read back and must describe the same document, and writing
// that copy must give the same bytes again.
TEST(RtfWriter, GoldenDocuments) {
  const std::vector<TGolden> goldens = {
      {"one run", [](QTextCursor& c) { c.insertText("Hello, world"); },
       "}\r\n{\\colortbl ;}\r\n\\pard\\fs20 Hello, world\\par\r\n}\r\n"},
      {"bold and colour",
       [](QTextCursor& c) {
         // The red run gives the colour table its first entry after the empty default, so it is
         // selected with \cf1, and \b0\cf0 close bold and colour again when plain text resumes.
         c.insertText("plain ");
         QTextCharFormat f = Chars();
         f.setFontWeight(QFont::Bold);
         f.setForeground(QColor(255, 0, 0));
         c.insertText("red bold", f);
         c.insertText(" plain", Chars());
       },
       "}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
       "\\pard\\fs20 plain \\b\\cf1 red bold\\b0\\cf0  plain\\par\r\n}\r\n"},
      {"two fonts",
       [](QTextCursor& c) {
         // A family not yet in the font table is appended as \f1 right after the header's Arial
         // entry; 12 points becomes \fs24, and a run in Arial 10 needs no font switch at all.
         c.insertText("sans ", Chars("Arial", 10));
         c.insertText("serif", Chars("Times New Roman", 12));
       },
       "{\\f1\\fnil\\fcharset0 Times New Roman;}}\r\n{\\colortbl ;}\r\n"
       "\\pard\\fs20 sans \\f1\\fs24 serif\\par\r\n}\r\n"},
      {"centred indented paragraph",
       [](QTextCursor& c) {
         // Margins convert at 15 twips per unit: 48 becomes \li720, the -24 indent becomes
         // \fi-360, and the bottom margin 8 becomes \sa120; the centre alignment is written as
         // \qc.
         QTextBlockFormat b;
         b.setAlignment(Qt::AlignHCenter);
         b.setLeftMargin(48);   // half an inch
         b.setTextIndent(-24);  // a quarter inch hanging
         b.setBottomMargin(8);
         c.setBlockFormat(b);
         c.insertText("Centre");
       },
       "}\r\n{\\colortbl ;}\r\n\\pard\\qc\\fi-360\\li720\\sa120\\fs20 Centre\\par\r\n}\r\n"},
      {"bullet list",
       [](QTextCursor& c) {
         // "Items:" stays a plain paragraph because the list is created only after insertBlock, so
         // just "one" and "two" become list items under \ls1.
         c.insertText("Items:");
         c.insertBlock();
         QTextListFormat lf;
         lf.setStyle(QTextListFormat::ListDisc);
         c.createList(lf);
         c.insertText("one");
         c.insertBlock();
         c.insertText("two");
       },
       "}\r\n{\\colortbl ;}\r\n"
       "{\\*\\listtable\r\n{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext\\'01\\'95;}"
       "{\\levelnumbers;}\\fi-360\\li720}\\listid1}}\r\n"
       "{\\*\\listoverridetable\r\n{\\listoverride\\listid1\\listoverridecount0\\ls1}}\r\n"
       "\\pard\\fs20 Items:\\par\r\n"
       "\\pard{\\pntext \\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnindent0{\\pntxtb\\'b7}}\\ls1\\fi-360\\li720 one\\par\r\n"
       "\\pard{\\pntext \\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnindent0{\\pntxtb\\'b7}}\\ls1\\fi-360\\li720 two\\par\r\n}\r\n"},
      {"two numbered lists side by side keep their own numbers",
       [](QTextCursor& c) {
         // Each createList call makes a new list, so the writer emits three list definitions and
         // overrides (\ls1, \ls2, \ls3) rather than one list with a nested level.
         QTextListFormat lf;
         lf.setStyle(QTextListFormat::ListDecimal);
         c.createList(lf);
         c.insertText("a1");
         c.insertBlock();
         c.insertText("a2");
         c.insertBlock();
         // With indent 2 the list definition gets two levels, and "sub" is written at \ilvl1 with
         // \li1440, twice the first level's 720; its number starts again at 1 because it belongs
         // to its own list.
         lf.setIndent(2);
         c.createList(lf);
         c.insertText("sub");
         c.insertBlock();
         // Back at indent 1, but in a third new list, so "b1" is numbered 1 and not 3.
         lf.setIndent(1);
         c.createList(lf);
         c.insertText("b1");
       },
       "}\r\n{\\colortbl ;}\r\n"
       "{\\*\\listtable\r\n"
       "{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}"
       "\\fi-360\\li720}\\listid1}\r\n"
       "{\\list\\listtemplateid2{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}"
       "\\fi-360\\li720}{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'01.;}{\\levelnumbers\\'01;}"
       "\\fi-360\\li1440}\\listid2}\r\n"
       "{\\list\\listtemplateid3{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}"
       "\\fi-360\\li720}\\listid3}}\r\n"
       "{\\*\\listoverridetable\r\n{\\listoverride\\listid1\\listoverridecount0\\ls1}\r\n"
       "{\\listoverride\\listid2\\listoverridecount0\\ls2}\r\n{\\listoverride\\listid3\\listoverridecount0\\ls3}}\r\n"
       "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnindent0\\pnstart1{\\pntxta.}}\\ls1\\fi-360\\li720\\fs20 a1\\par\r\n"
       "\\pard{\\pntext 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnindent0\\pnstart1{\\pntxta.}}\\ls1\\fi-360\\li720 a2\\par\r\n"
       "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnindent0\\pnstart1{\\pntxta.}}\\ls2\\ilvl1\\fi-360\\li1440 sub\\par\r\n"
       "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnindent0\\pnstart1{\\pntxta.}}\\ls3\\fi-360\\li720 b1\\par\r\n}\r\n"},
      {"text around a list's numbers",
       [](QTextCursor& c) {
         QTextListFormat lf;
         lf.setStyle(QTextListFormat::ListLowerAlpha);
         // The prefix and suffix surround the number's placeholder in \leveltext and are written
         // again as \pntxtb and \pntxta for readers of the older numbering form.
         lf.setNumberPrefix("(");
         lf.setNumberSuffix(")");
         c.createList(lf);
         c.insertText("x");
         c.insertBlock();
         c.insertText("y");
       },
       "}\r\n{\\colortbl ;}\r\n{\\*\\listtable\r\n{\\list\\listtemplateid1{\\listlevel\\levelnfc4\\levelstartat1"
       "{\\leveltext\\'03(\\'00);}{\\levelnumbers\\'02;}\\fi-360\\li720}\\listid1}}\r\n"
       "{\\*\\listoverridetable\r\n{\\listoverride\\listid1\\listoverridecount0\\ls1}}\r\n"
       "\\pard{\\pntext (a)\\tab}{\\*\\pn\\pnlvlbody\\pnlcltr\\pnindent0\\pnstart1{\\pntxtb(}{\\pntxta)}}\\ls1"
       "\\fi-360\\li720\\fs20 x\\par\r\n"
       "\\pard{\\pntext (b)\\tab}{\\*\\pn\\pnlvlbody\\pnlcltr\\pnindent0\\pnstart1{\\pntxtb(}{\\pntxta)}}\\ls1"
       "\\fi-360\\li720 y\\par\r\n}\r\n"},
      {"formatting is closed before each paragraph ends",
       [](QTextCursor& c) {
         // The bold, blue, superscript run ends the first paragraph, so \b0\cf0\nosupersub must
         // come before \par; without it "Next line" would inherit that formatting.
         c.insertText("Area in m", Chars());
         QTextCharFormat f = Chars();
         f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
         f.setFontWeight(QFont::Bold);
         f.setForeground(QColor(0, 0, 255));
         c.insertText("2", f);
         c.insertBlock();
         c.insertText("Next line", Chars());
       },
       "}\r\n{\\colortbl ;\\red0\\green0\\blue255;}\r\n"
       "\\pard\\fs20 Area in m\\b\\cf1\\super 2\\b0\\cf0\\nosupersub\\par\r\n"
       "\\pard Next line\\par\r\n}\r\n"},
      {"two-cell table",
       [](QTextCursor& c) {
         // A table inserted into an empty document leaves an empty paragraph before and after it,
         // hence the two \pard\par lines; the 9360-twip row is split evenly, giving cell borders
         // at 4680 and 9360.
         QTextTable* table = c.insertTable(1, 2);
         table->cellAt(0, 0).firstCursorPosition().insertText("left");
         table->cellAt(0, 1).firstCursorPosition().insertText("right");
       },
       "}\r\n{\\colortbl ;}\r\n\\pard\\par\r\n"
       "\\trowd\\trgaph108\\trleft0\\trautofit1\\clftsWidth1\\cellx4680\\clftsWidth1\\cellx9360\r\n"
       "\\pard\\intbl\\fs20 left\\cell\r\n\\pard\\intbl right\\cell\r\n\\row\r\n\\pard\\par\r\n}\r\n"},
      {"characters beyond ASCII",
       [](QTextCursor& c) { c.insertText(QString::fromUtf8("caf\u00e9 \u20ac \u0142\u00f3d\u017a {x}\\")); },
       "}\r\n{\\colortbl ;}\r\n\\pard\\fs20 caf\\'e9 \\'80 \\u322?\\'f3d\\u378? \\{x\\}\\\\\\par\r\n}\r\n"},
  };
  for (const TGolden& golden : goldens) {
    SCOPED_TRACE(golden.name);
    QTextDocument doc;
    // The default font matches the header's \f0 entry and \fs20, so runs that name no family or
    // size write no font or size change.
    doc.setDefaultFont(QFont("Arial", 10));
    QTextCursor cursor(&doc);
    golden.build(cursor);
    const std::string rtf = TRtfWriter::Write(doc);
    // A C string plus a std::string gives a std::string, so the whole output is compared in one
    // step.
    EXPECT_EQ(rtf, kHeader + golden.expected);
    // What was written reads back as the same document.
    QTextDocument back;
    back.setDefaultFont(QFont("Arial", 10));
    TRtfReader::Read(rtf, back);
    EXPECT_EQ(test::Describe(back), test::Describe(doc));
    EXPECT_EQ(TRtfWriter::Write(back), rtf);
  }
}

// A picture held as a document resource is written as PNG data in hex after its size words:
// \picw3\pich2 are its pixels, \picwgoal450 is the set width 30 times 15 twips, and \pichgoal30 is
// the natural height of 2 times 15.
TEST(RtfWriter, ImagesTheDocumentHoldsBecomePngAndRemoteOnesAreDropped) {
  QTextDocument doc;
  QImage image(3, 2, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  doc.addResource(QTextDocument::ImageResource, QUrl("mem:picture"), image);
  QTextCursor cursor(&doc);
  cursor.insertText("a");
  QTextImageFormat held;
  held.setName("mem:picture");
  held.setWidth(30);
  cursor.insertImage(held);
  QTextImageFormat remote;
  // This name refers to no resource the document holds, so the writer drops it and the URL never
  // appears in the output.
  remote.setName("http://example.invalid/x.png");
  cursor.insertImage(remote);
  cursor.insertText("b");
  const std::string rtf = TRtfWriter::Write(doc);
  EXPECT_NE(rtf.find("{\\pict\\pngblip\\picw3\\pich2\\picwgoal450\\pichgoal30\r\n89504e47"), std::string::npos)
      << rtf;
  EXPECT_EQ(rtf.find("example"), std::string::npos);
  QTextDocument back;
  TRtfReader::Read(rtf, back);
  // Only the held picture comes back, as one object replacement character between "a" and "b".
  EXPECT_EQ(back.toPlainText(), QString::fromUtf8("a\uFFFCb"));
  const std::string described = test::Describe(back);
  EXPECT_NE(described.find("[image 3x2 shown 30x2]"), std::string::npos) << described;
}

// A cell merged across columns ends at its last column's boundary; one
// merged down from the row above stands as an empty cell of its width, so
// every row keeps its layout and no text is lost.
TEST(RtfWriter, MergedCellsKeepEachRowsBoundaries) {
  QTextDocument doc;
  doc.setDefaultFont(QFont("Arial", 10));
  QTextCursor cursor(&doc);
  // mergeCells takes row, column, row count and column count: row 0 spans columns 0 and 1, and
  // column 2 spans both rows; each of the three columns is 3120 twips wide.
  QTextTable* table = cursor.insertTable(2, 3);
  table->mergeCells(0, 0, 1, 2);
  table->mergeCells(0, 2, 2, 1);
  table->cellAt(0, 0).firstCursorPosition().insertText("wide");
  table->cellAt(0, 2).firstCursorPosition().insertText("tall");
  table->cellAt(1, 0).firstCursorPosition().insertText("a");
  table->cellAt(1, 1).firstCursorPosition().insertText("b");
  const std::string rtf = TRtfWriter::Write(doc);
  // Row 0 has only two borders, 6240 and 9360, while row 1 writes all three, with an empty third
  // cell standing for the part merged down from above.
  EXPECT_EQ(rtf.substr(rtf.find("\\trowd")),
            "\\trowd\\trgaph108\\trleft0\\trautofit1\\clftsWidth1\\cellx6240\\clftsWidth1\\cellx9360\r\n"
            "\\pard\\intbl\\fs20 wide\\cell\r\n\\pard\\intbl tall\\cell\r\n\\row\r\n"
            "\\trowd\\trgaph108\\trleft0\\trautofit1\\clftsWidth1\\cellx3120\\clftsWidth1\\cellx6240\\clftsWidth1\\cellx9360\r\n"
            "\\pard\\intbl a\\cell\r\n\\pard\\intbl b\\cell\r\n\\pard\\intbl\\cell\r\n\\row\r\n\\pard\\par\r\n}\r\n");
  QTextDocument back;
  back.setDefaultFont(QFont("Arial", 10));
  TRtfReader::Read(rtf, back);
  // The cell merged down reads back as an empty cell of its own.
  EXPECT_EQ(back.toPlainText(), doc.toPlainText() + "\n");
  EXPECT_EQ(test::Describe(back),
            "p |\ntable 2x3\n  cell0,0 span1x2 | [Arial 10 \"wide\"]\n  cell0,2 | [Arial 10 \"tall\"]\n"
            "  cell1,0 | [Arial 10 \"a\"]\n  cell1,1 | [Arial 10 \"b\"]\n  cell1,2 |\np |\n");
}

// The inner table is written as paragraphs inside the outer first cell, so reading back yields a
// single 1x2 table.
TEST(RtfWriter, NestedTableCellsBecomeParagraphsOfTheOuterCell) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  QTextTable* outer = cursor.insertTable(1, 2);
  QTextCursor inCell = outer->cellAt(0, 0).firstCursorPosition();
  inCell.insertText("outer");
  QTextTable* inner = inCell.insertTable(1, 2);
  inner->cellAt(0, 0).firstCursorPosition().insertText("x");
  inner->cellAt(0, 1).firstCursorPosition().insertText("y");
  outer->cellAt(0, 1).firstCursorPosition().insertText("z");
  QTextDocument back;
  TRtfReader::Read(TRtfWriter::Write(doc), back);
  const std::string described = test::Describe(back);
  EXPECT_NE(described.find("table 1x2"), std::string::npos) << described;
  // A search for a second "table 1x2", starting after the first match, must fail.
  EXPECT_EQ(described.find("table 1x2", described.find("table 1x2") + 1), std::string::npos) << described;
  // Paragraph separators and newlines are both mapped to '|' so that the order of texts can be
  // checked: "x" and "y" fall between "outer" and "z".
  EXPECT_EQ(back.toPlainText().split(QChar::ParagraphSeparator).join('|').replace('\n', '|'),
            QString("|outer|x|y||z|"));
}

}  // namespace
}  // namespace desktop::richtext
