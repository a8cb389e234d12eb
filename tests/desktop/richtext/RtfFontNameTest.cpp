// Font names past the length cap: however the name is written (bytes of the
// document's or the font's code page, \'xx escapes, \uN characters, or a mix),
// it is cut at the same number of characters, so the name the writer puts
// back reads as itself and a second save gives the same bytes.
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QTextDocument>

#include <string>

namespace desktop::richtext {
namespace {

using test::DescribeRtf;

std::string Times(int count, const std::string& unit) {
  std::string s;
  for (int i = 0; i < count; ++i) s += unit;
  return s;
}

struct TFontNameCase {
  const char* name;
  std::string fontTableEntry;  // between "{\f0" and ";}"
  QString family;              // what the document then names
};

TEST(RtfReader, FontNamesAreCutAtTheSameNumberOfCharactersOnEveryPath) {
  const QString e = QString(QChar(0xE9));
  const QString ya = QString(QChar(0x044F));
  const QString hiragana = QString(QChar(0x3042));
  const QString grin = QString::fromUtf8("\U0001F600");
  const std::vector<TFontNameCase> cases = {
      {"plain letters", " " + std::string(300, 'a'), QString(256, 'a')},
      {"escaped bytes", " " + Times(300, "\\'e9"), e.repeated(256)},
      {"characters", " " + Times(300, "\\u233?"), e.repeated(256)},
      {"characters after the cap skip their alternative", " " + Times(256, "\\u1103?") + Times(20, "\\u233?"),
       ya.repeated(256)},
      {"letters after characters", " " + Times(200, "\\u1103?") + std::string(200, 'a'),
       ya.repeated(200) + QString(56, 'a')},
      {"characters after letters", " " + std::string(250, 'a') + Times(20, "\\u1103?"),
       QString(250, 'a') + ya.repeated(6)},
      {"alternating", " " + Times(200, "a\\u1103?"), (QStringLiteral("a") + ya).repeated(128)},
      {"bytes of the font's code page", "\\fcharset204 " + Times(300, "\\'ff"), ya.repeated(256)},
      {"two bytes a character", "\\fcharset128 " + Times(300, "\\'82\\'a0"), hiragana.repeated(256)},
      {"a pair of surrogates is not cut", " " + std::string(255, 'a') + "\\u-10179?\\u-8704?",
       QString(255, 'a')},
      {"a semicolon within the name", " A\\u59?B", "A;B"},
      {"a semicolon at the end of the name", " A\\u59?", "A;"},
      {"a pair of surrogates before the cap", " " + std::string(254, 'a') + "\\u-10179?\\u-8704?b",
       QString(254, 'a') + grin},
  };
  for (const TFontNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0" + c.fontTableEntry + ";}}\\f0 x}";
    ASSERT_EQ(DescribeRtf(rtf), "p | [" + c.family.toStdString() + " 12 \"x\"]\n");
    QTextDocument first;
    TRtfReader::Read(rtf, first);
    const std::string written = TRtfWriter::Write(first);
    EXPECT_EQ(DescribeRtf(written), DescribeRtf(rtf));
    QTextDocument second;
    TRtfReader::Read(written, second);
    EXPECT_EQ(TRtfWriter::Write(second), written);
  }
}

}  // namespace
}  // namespace desktop::richtext
