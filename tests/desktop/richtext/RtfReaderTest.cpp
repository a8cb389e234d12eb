// The reader, one feature group per case: a small RTF body inside a header
// with two fonts and two colours, and what the document then holds.
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <algorithm>
#include <vector>
#include <QImage>
#include <QTextDocument>

namespace desktop::richtext {
namespace {

using test::Describe;
using test::DescribeRtf;

// Font 0 is Arial and the default, font 1 is Courier New. Colour entry 0 is empty, so \cf1 is red
// and \highlight2 is blue in the expected strings. Each case body follows the header, and the test
// closes the outer group.
const std::string kHead =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern\\fcharset0 Courier New;}}"
    "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n";

// Encodes a solid image of the given size in the given format and returns the bytes as hex, ready
// for a \pict group. A real encoder is used so the reader's decoding is exercised on valid data.
std::string ImageHex(int width, int height, const char* format = "PNG") {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(1, 2, 3));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toHex().toStdString();
}

struct TCase {
  const char* name;
  std::string body;
  std::string expected;
};

// Sizes come from half-points: \fs20 shows as 10. Twips become document units at 15 per unit:
// \li720 is li48, \fi-360 is fi-24, \sb120 is sb8, and \tx4000 is 266.667. In the line-spacing
// case, \sl360 with \slmult1 is 150 per cent, sl1. \sl-300 is exactly 20, sl2. \sl300 without
// \slmult is at least 20, sl3.
TEST(RtfReader, FeatureGroups) {
  const std::vector<TCase> cases = {
      {"character properties",
       "\\b B\\b0\\i I\\i0\\ul U\\ulnone\\uldb W\\ul0\\strike S\\strike0\\super 2\\nosupersub\\sub 3\\plain P", "p | [Arial 12 b \"B\"] [Arial 12 i \"I\"] [Arial 12 ul \"UW\"] [Arial 12 strike \"S\"] [Arial 12 super \"2\"] [Arial 12 sub \"3\"] [Arial 12 \"P\"]\n"},
      {"font, size and colours", "\\f1\\fs20 c\\cf1 r\\highlight2 h\\cf0\\highlight0 n", "p | [Courier New 10 \"c\"] [Courier New 10 fg#ff0000 \"r\"] [Courier New 10 fg#ff0000 bg#0000ff \"h\"] [Courier New 10 \"n\"]\n"},
      {"font and colour numbers out of range take the defaults", "\\f70000\\cf7\\highlight99 x", "p | [Arial 12 \"x\"]\n"},
      {"alignment and indents",
       "\\pard\\qc c\\par\\pard\\qr r\\par\\pard\\qj j\\par\\pard\\li720\\ri360\\fi-360\\sb120\\sa240 i\\par", "p centre | [Arial 12 \"c\"]\n"
       "p right | [Arial 12 \"r\"]\n"
       "p justify | [Arial 12 \"j\"]\n"
       "p li48 fi-24 ri24 sb8 sa16 | [Arial 12 \"i\"]\n"},
      {"paragraph properties apply to the whole paragraph", "\\pard a\\qc\\par b", "p centre | [Arial 12 \"a\"]\n"
       "p centre | [Arial 12 \"b\"]\n"},
      {"line spacing and tab stops",
       "\\pard\\sl360\\slmult1 a\\par\\pard\\sl-300\\slmult0 b\\par\\pard\\sl300 c\\par"
       "\\pard\\tx720\\tqr\\tx2880\\tqc\\tx4000 t\\tab x\\par",
       "p sl1:150 | [Arial 12 \"a\"]\n"
       "p sl2:20 | [Arial 12 \"b\"]\n"
       "p sl3:20 | [Arial 12 \"c\"]\n"
       "p tab0:48 tab1:192 tab2:266.667 | [Arial 12 \"t\tx\"]\n"},
      {"line, tab, page", "a\\line b\\tab c\\page d\\par\\pard\\pagebb e", "p page16 | [Arial 12 \"a\u2028b\tc\"]\n"
       "p | [Arial 12 \"d\"]\n"
       "p page1 | [Arial 12 \"e\"]\n"},
      {"special characters",
       "\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~\\_\\-\\{\\}\\\\", "p | [Arial 12 \"\u2014\u2013\u2022\u2018\u2019\u201C\u201D\u00A0\u2011{}\\\"]\n"},
      {"hex and unicode with skipping",
       "caf\\'e9 \\u8364? \\uc2\\u322xx\\uc0\\u378 end {\\uc1\\u1087\\'ef}\\u-3913?", "p | [Arial 12 \"caf\u00E9 \u20AC \u0142\u017Aend \u043F\uF0B7?\"]\n"},
      {"an unknown code page reads as Windows-1252", "\\ansicpg9999 caf\\'e9 \\'80",
       "p | [Arial 12 \"caf\u00E9 \u20AC\"]\n"},
      {"a double-byte code page, \\uc counting bytes",
       "\\ansicpg932 \\'82\\'a0\\'82\\'a2 {\\uc2\\u12354\\'82\\'a0}x",
       "p | [Arial 12 \"\u3042\u3044 \u3042x\"]\n"},
      {"a broken hex escape gives nothing", "a\\'zzb\\'4", "p | [Arial 12 \"azzb\"]\n"},
      {"destinations skipped",
       "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}{\\header H}{\\footerl F}"
       "{\\*\\unknown U{\\x V}}{\\*\\generator G}visible",
       "p | [Arial 12 \"visible\"]\n"},
      {"fields and objects give their result text",
       "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} {\\field{\\fldinst X}{\\fldrslt Y}} "
       "{\\object\\objemb{\\*\\objclass Paint}{\\*\\objdata 0102}{\\result shown}}",
       "p | [Arial 12 \"link Y shown\"]\n"},
      {"rich edit bullets and numbers",
       "\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-720\\li720 one\\par"
       "{\\pntext\\f1\\'B7\\tab}two\\par\\pard "
       "{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pnf0\\pnindent0\\pnstart1\\pndec{\\pntxta.}}\\fi-360\\li720 n1\\par"
       "{\\pntext 2.\\tab}n2\\par\\pard{\\pntext a)\\tab}{\\*\\pn\\pnlvlbody\\pnlcltr{\\pntxta)}} l\\par\\pard after",
       "p list-1/1#1 | [Arial 12 \"one\"]\n"
       "p list-1/1#2 | [Arial 12 \"two\"]\n"
       "p list-4/1#1 | [Arial 12 \"n1\"]\n"
       "p list-4/1#2 | [Arial 12 \"n2\"]\n"
       "p list-5/1#1 | [Arial 12 \" l\"]\n"
       "p | [Arial 12 \"after\"]\n"},
      {"word processor lists",
       "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23{\\leveltext \\'01\\u-3913 ?;}{\\levelnumbers;}}"
       "{\\listlevel\\levelnfc4{\\leveltext \\'02\\'01.;}{\\levelnumbers\\'01;}}\\listid7}"
       "{\\list{\\listlevel\\levelnfc0{\\leveltext \\'02\\'00.;}}\\listid8}}"
       "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}"
       "{\\listoverride\\listid8\\listoverridecount0\\ls2}}"
       "\\pard\\ls1{\\listtext \\'b7\\tab}b1\\par\\pard\\ls1\\ilvl1{\\listtext a.\\tab}sub\\par"
       "\\pard\\ls2{\\listtext 1.\\tab}d1\\par\\pard\\ls9 missing\\par",
       "p list-1/1#1 | [Arial 12 \"b1\"]\n"
       "p list-5/2#1 | [Arial 12 \"sub\"]\n"
       "p list-4/1#1 | [Arial 12 \"d1\"]\n"
       "p | [Arial 12 \"missing\"]\n"},
      {"a simple table",
       "before\\par\\trowd\\trgaph108\\cellx1440\\cellx4320\\pard\\intbl a\\cell\\pard\\intbl b\\par b2\\cell\\row"
       "\\trowd\\cellx1440\\cellx4320\\cellx5000\\pard\\intbl\\cell\\pard\\intbl\\qc c\\cell\\pard\\intbl x\\cell"
       "\\pard\\intbl{\\trowd\\cellx1440\\cellx4320\\cellx5000\\row}\\pard after",
       "p | [Arial 12 \"before\"]\n"
       "table 2x3\n"
       "  cell0,0 | [Arial 12 \"a\"]\n"
       "  cell0,1 | [Arial 12 \"b\"]\n"
       "  cell0,1 | [Arial 12 \"b2\"]\n"
       "  cell0,2 |\n"
       "  cell1,0 |\n"
       "  cell1,1 centre | [Arial 12 \"c\"]\n"
       "  cell1,2 | [Arial 12 \"x\"]\n"
       "p | [Arial 12 \"after\"]\n"},
      {"nested table cells become paragraphs",
       "\\trowd\\cellx3000\\pard\\intbl outer\\par\\pard\\intbl\\itap2 n1\\nestcell n2\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}\\pard\\intbl\\cell\\row",
       "p |\n"
       "table 1x1\n"
       "  cell0,0 | [Arial 12 \"outer\"]\n"
       "  cell0,0 | [Arial 12 \"n1\"]\n"
       "  cell0,0 | [Arial 12 \"n2\"]\n"
       "  cell0,0 |\n"
       "p |\n"},
      {"cell and row marks outside a table", "a\\cell b\\row c", "p | [Arial 12 \"a\tbc\"]\n"},
      {"pictures: PNG shown, other kinds dropped",
       "a{\\pict\\pngblip\\picw2\\pich3\\picwgoal600\\pichgoal900 " + ImageHex(2, 3) +
           "}b{\\pict\\wmetafile8\\picw10\\pich10 0102030405}c"
           "{\\*\\shppict{\\pict\\pngblip\\picscalex50\\picscaley200 " +
           ImageHex(4, 4) + "}}{\\nonshppict{\\pict\\wmetafile8 0102}}d",
       "p | [Arial 12 \"a\"] [image 2x3 shown 40x60] [Arial 12 \"bc\"] [image 4x4 shown 2x8] [Arial 12 \"d\"]\n"},
      {"JPEG pictures", "a{\\pict\\jpegblip " + ImageHex(5, 7, "JPEG") + "}b",
       "p | [Arial 12 \"a\"] [image 5x7 shown 5x7] [Arial 12 \"b\"]\n"},
      {"damaged pictures are dropped", "a{\\pict\\pngblip 89504e470d0a1a0a0000}{\\pict\\jpegblip zz}b", "p | [Arial 12 \"ab\"]\n"},
      {"binary data", "a{\\*\\blob\\bin5 {}}\\}b}c{\\pict\\pngblip\\bin3 xyz}d", "p | [Arial 12 \"acd\"]\n"},
  };
  // Each case is traced by name so a failing entry in this long table can be found.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The closing brace ends the outer group that kHead opens.
    const std::string got = DescribeRtf(kHead + c.body + "}");
    EXPECT_EQ(got, c.expected);
  }
}

// Past the depth cap a group still ends what it began: each case reads the
// same inside one group as inside 205, with the text after it untouched.
TEST(RtfReader, GroupsPastTheDepthCapEndTheirFormatting) {
  // Every entry is a group that changes state, skips text, or builds a list, table, picture or
  // field. Each one must undo its effects when it closes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"hidden text", "{\\v hidden}"},
      {"a tracked deletion", "{\\deleted gone}"},
      {"a font", "{\\f1 courier}"},
      {"bold, size and colour", "{\\b\\fs40\\cf1 big}"},
      {"\\plain", "{\\b{\\plain plain} bold}"},
      {"\\uc0", "{\\uc0\\u915}\\u8364?"},
      {"\\uc2", "{\\uc2\\u915 xx}\\u8364?"},
      {"paragraph properties", "{\\pard\\qc\\li720 centred\\par}"},
      {"a rich edit number", "{{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec}item\\par}"},
      {"a table cell", "{\\trowd\\cellx2000\\intbl cell\\cell\\row}"},
      {"a picture", "{\\pict\\pngblip " + ImageHex(2, 2) + "}"},
      {"\\upr", "{\\upr{x}{\\*\\ud y}}"},
      {"an unknown optional destination", "{\\*\\unknown z}"},
      {"a known skipped destination", "{\\info{\\title t}}"},
      {"a field result", "{\\field{\\*\\fldinst X}{\\fldrslt{\\ul shown}}}"},
      {"hidden group inside hidden group", "{\\v a{\\v0 b}c}"},
  };
  for (const auto& [name, inner] : cases) {
    SCOPED_TRACE(name);
    // Text after the inner group shows whether its state leaked, and the \par adds a second
    // paragraph that must keep its own formats too.
    const std::string body = "Before " + inner + "after.\\par end.";
    const std::string shallow = DescribeRtf(kHead + body + "}");
    const std::string deep =
        DescribeRtf(kHead + std::string(204, '{') + body + std::string(204, '}') + "\\par tail}");
    EXPECT_EQ(deep, shallow + "p | [Arial 12 \"tail\"]\n");
    // Guards against a case whose shallow read already lost the text after the group. In that case
    // the deep and shallow reads could agree while both were wrong.
    EXPECT_NE(shallow.find("after."), std::string::npos) << shallow;
  }
}

// A long value read with progress: the document is the one a read in one go
// gives, the progress is told in growing steps of the whole size, and a
// progress that says stop ends the read early with what was read so far.
TEST(RtfReader, ProgressStepsThroughALongValueAndCanStopIt) {
  // Repeated formatted paragraphs until the value spans at least three progress steps, so the
  // callback runs more than once.
  std::string runs = kHead;
  for (int n = 0; runs.size() < 3 * TRtfReader::kProgressStep; ++n)
    runs += "\\pard Line " + std::to_string(n) + " {\\b bold}{\\cf1 red}\\par\r\n";
  std::string plain;
  // A plain memo of the same length, to cover the progress path of the non-RTF reader.
  for (int n = 0; plain.size() < 3 * TRtfReader::kProgressStep; ++n) plain += "line " + std::to_string(n) + "\r\n";
  struct TCase {
    const char* name;
    std::string bytes;
  };
  // The cut-off case loses its last 40 bytes, including the outer closing brace. It ends inside a
  // bold group on a lone backslash, so progress must also work on input that never finishes
  // properly.
  const TCase cases[] = {
      {"RTF", runs + "}"},
      {"RTF cut off inside a group", runs.substr(0, runs.size() - 40) + "{\\b half\\"},
      {"plain memo", plain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument once;
    // A read with no callback gives the reference document for each case.
    TRtfReader::Read(c.bytes, once);
    std::vector<size_t> told;
    QTextDocument stepped;
    // The target starts with text so the stepped read must also replace the old content.
    stepped.setPlainText("old content");
    // A callback that returns true lets the read go on. Each call must report the total size of
    // the input, and Read returns true once the input has been read to the end.
    EXPECT_TRUE(TRtfReader::Read(c.bytes, stepped, [&](size_t done, size_t total) {
      EXPECT_EQ(total, c.bytes.size());
      told.push_back(done);
      return true;
    }));
    EXPECT_EQ(Describe(stepped), Describe(once));
    EXPECT_EQ(stepped.toPlainText(), once.toPlainText());
    // At least two reports, in non-decreasing order. The last report comes before the final byte,
    // so no report says the whole size is done.
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_LT(told.back(), c.bytes.size());

    QTextDocument stopped;
    // A callback that refuses at once makes Read return false and keep what it had read by then.
    EXPECT_FALSE(TRtfReader::Read(c.bytes, stopped, [](size_t, size_t) { return false; }));
    // characterCount is 1 for an empty document, so more than 1 means some text was read before
    // the stop, and fewer than the full read means the stop took effect. The partial text must
    // match the start of the full read.
    EXPECT_GT(stopped.characterCount(), 1);
    EXPECT_LT(stopped.characterCount(), once.characterCount());
    EXPECT_TRUE(once.toPlainText().startsWith(stopped.toPlainText().left(40)));
  }
}

}  // namespace
}  // namespace desktop::richtext
