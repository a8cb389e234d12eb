// Random documents in the subset RTF carries (runs with fonts, sizes, styles
// and colours; paragraphs with alignment and indents; lists; tables), written
// and read back, keep their text and formats run by run, and writing the
// document read back gives the same bytes.
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <random>

namespace desktop::richtext {
namespace {

// Builds a random document from a seeded generator, so each seed gives the same document on every
// run and a failure can be replayed by its seed. Build is the only entry point. Every helper draws
// from the same generator, so the order of calls decides the content.
class TRandomDocument {
 public:
  explicit TRandomDocument(unsigned seed) : random(seed) {}

  void Build(QTextDocument& doc) {
    QTextCursor cursor(&doc);
    // From one to eight top-level paragraphs. Kind 0 (one in ten) is a table, kinds 1 and 2 are
    // list items, and the rest are plain paragraphs with random alignment and indents.
    const int paragraphs = Pick(1, 8);
    for (int p = 0; p < paragraphs; ++p) {
      // A new document already holds one empty block, so only later paragraphs need a new block.
      if (p > 0) cursor.insertBlock(QTextBlockFormat());
      const int kind = Pick(0, 9);
      if (kind == 0) {
        Table(cursor);
        // insertTable leaves the cursor in the first cell. Moving to End puts it in the block
        // after the table, so the next paragraph is not written into the table.
        cursor.movePosition(QTextCursor::End);
        continue;
      }
      if (kind <= 2) {
        List(cursor);
      } else {
        cursor.setBlockFormat(Paragraph());
      }
      Runs(cursor);
    }
  }

 private:
  // Both bounds are inclusive, as in std::uniform_int_distribution.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  // Divides a whole number of twips by 15. Margins and indents therefore fall on values the writer
  // can state as whole twips: 720 gives 48.
  double Twips(int low, int high) { return Pick(low, high) / 15.0; }

  void List(QTextCursor& cursor) {
    QTextListFormat list;
    const QTextListFormat::Style styles[] = {QTextListFormat::ListDisc, QTextListFormat::ListDecimal,
                                             QTextListFormat::ListLowerAlpha, QTextListFormat::ListUpperAlpha,
                                             QTextListFormat::ListLowerRoman, QTextListFormat::ListUpperRoman};
    list.setStyle(styles[Pick(0, 5)]);
    // An indent of one to three sets the list's nesting level.
    list.setIndent(Pick(1, 3));
    cursor.createList(list);
  }

  QTextBlockFormat Paragraph() {
    QTextBlockFormat b;
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    b.setAlignment(aligns[Pick(0, 3)]);
    if (Pick(0, 1)) b.setLeftMargin(Twips(0, 2880));
    if (Pick(0, 2) == 0) b.setTextIndent(Twips(-720, 720));
    if (Pick(0, 2) == 0) b.setRightMargin(Twips(0, 1440));
    if (Pick(0, 2) == 0) b.setTopMargin(Twips(0, 480));
    if (Pick(0, 2) == 0) b.setBottomMargin(Twips(0, 480));
    return b;
  }

  QTextCharFormat Chars() {
    // The last family holds non-ASCII letters, so font names must be encoded and decoded too.
    static const char* const families[] = {"Arial", "Times New Roman", "Courier New", "Georgia",
                                           "\u0141\u00f3d\u017a Serif"};
    QTextCharFormat f;
    f.setFontFamilies(QStringList{QString::fromUtf8(families[Pick(0, 4)])});
    // Six to 36 points in half-point steps, the steps \fs can carry.
    f.setFontPointSize(Pick(12, 72) / 2.0);
    if (Pick(0, 2) == 0) f.setFontWeight(QFont::Bold);
    if (Pick(0, 2) == 0) f.setFontItalic(true);
    if (Pick(0, 3) == 0) f.setFontUnderline(true);
    if (Pick(0, 5) == 0) f.setFontStrikeOut(true);
    if (Pick(0, 2) == 0) f.setForeground(QColor(Pick(0, 255), Pick(0, 255), Pick(0, 255)));
    if (Pick(0, 4) == 0) f.setBackground(QColor(Pick(0, 255), Pick(0, 255), Pick(0, 255)));
    const int vertical = Pick(0, 9);
    if (vertical == 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (vertical == 1) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    return f;
  }

  QString Text() {
    // The letters mix RTF's special characters (braces, backslash, semicolon), tab and the line
    // separator with non-ASCII and no-break-space characters. All of these must be escaped or
    // encoded by the writer.
    static const char16_t alphabet[] = {u'a', u'b', u'Z', u'0', u' ', u' ', u'{', u'}', u'\\', u';',
                                        u'\t', 0x2028, 0x00E9, 0x20AC, 0x0142, 0x03A9, 0x00A0, 0x4E2D};
    QString text;
    const int n = Pick(0, 12);
    for (int i = 0; i < n; ++i) text.append(QChar(alphabet[Pick(0, std::size(alphabet) - 1)]));
    // One run in ten gets a character outside the BMP, which QString stores as a surrogate pair.
    if (Pick(0, 9) == 0) text.append(QString::fromUtf8("\U0001F600"));
    return text;
  }

  void Runs(QTextCursor& cursor) {
    // Zero runs leaves the paragraph empty, a case the writer and reader must both keep.
    const int runs = Pick(0, 4);
    for (int r = 0; r < runs; ++r) cursor.insertText(Text(), Chars());
  }

  void Table(QTextCursor& cursor) {
    // One to three rows and one to four columns. Each cell gets one or two paragraphs, which may
    // themselves be list items.
    QTextTable* table = cursor.insertTable(Pick(1, 3), Pick(1, 4));
    for (int r = 0; r < table->rows(); ++r) {
      for (int c = 0; c < table->columns(); ++c) {
        QTextCursor cell = table->cellAt(r, c).firstCursorPosition();
        const int paragraphs = Pick(1, 2);
        for (int p = 0; p < paragraphs; ++p) {
          if (p > 0) cell.insertBlock(QTextBlockFormat());
          if (Pick(0, 3) == 0) {
            List(cell);
          } else {
            cell.setBlockFormat(Paragraph());
          }
          Runs(cell);
        }
      }
    }
  }

  std::mt19937 random;
};

// For 300 seeds the test checks three things: the read-back document matches run by run, the plain
// text matches, and writing it again gives the same bytes. The last check shows the writer is
// stable on its own output. ASSERT stops at the first failing seed and prints its RTF.
TEST(RtfRoundTrip, RandomDocumentsKeepTextAndFormats) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    QTextDocument doc;
    // Both documents share the same default font, so formats that fall back to the default compare
    // equal.
    doc.setDefaultFont(QFont("Arial", 10));
    TRandomDocument(seed).Build(doc);
    const std::string rtf = TRtfWriter::Write(doc);
    QTextDocument back;
    back.setDefaultFont(QFont("Arial", 10));
    TRtfReader::Read(rtf, back);
    ASSERT_EQ(test::Describe(back), test::Describe(doc)) << rtf;
    ASSERT_EQ(back.toPlainText(), doc.toPlainText());
    ASSERT_EQ(TRtfWriter::Write(back), rtf);
  }
}

}  // namespace
}  // namespace desktop::richtext
