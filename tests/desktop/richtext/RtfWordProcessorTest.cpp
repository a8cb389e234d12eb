// What word processors save, in small snippets: each reads as the word
// processor shows it (text, formats, lists and their numbers, table cells),
// and reading what the writer makes of it gives the same document again.
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

namespace desktop::richtext {
namespace {

using test::Describe;

// A document with a text font and five symbol fonts around `body`.
std::string Doc(const std::string& body) {
  // Font 0 is the default text font. Fonts 1 to 5 are symbol fonts with \fcharset2, and the
  // snippets select them by these numbers. The body is followed by the closing brace of the outer
  // group.
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\ftech\\fcharset2 Symbol;}"
         "{\\f2\\fnil\\fcharset2 Wingdings;}{\\f3\\fnil\\fcharset2 Webdings;}"
         "{\\f4\\fnil\\fcharset2 Wingdings 2;}{\\f5\\fnil\\fcharset2 Wingdings 3;}}\r\n" +
         body + "}";
}

// The column widths of the document's first table, in whole per cent.
std::string TableWidths(const QTextDocument& doc) {
  // Only the root frame's direct children are searched, and the first table found is used. With no
  // table the result is empty, the same as a TSnippet's default.
  for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
      std::string widths;
      // Each constraint's raw value is rounded to a whole per cent and joined with slashes. For
      // example, boundaries at 3,000, 6,000 and 9,000 twips give 33/33/33. A table read without
      // any \cellx has no constraints and gives an empty string.
      for (const QTextLength& w : table->format().columnWidthConstraints()) {
        widths += (widths.empty() ? "" : "/") + std::to_string(std::lround(w.rawValue()));
      }
      return widths;
    }
  }
  return {};
}

struct TSnippet {
  const char* name;
  std::string rtf;
  std::string expected;
  // Left empty by snippets whose document has no table, or whose table has no widths.
  std::string widths = {};  // of the first table
};

// List 1 has a decimal level and a lower-letter level. List 2 has one decimal level starting at 3.
// Override \ls3 reuses list 1 but starts it at 5. In the expected output, list-4 and list-5 match
// Qt's ListDecimal and ListLowerAlpha. The "from" part shows the start number that is kept.
const std::string kWordLists =
    "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}{\\listlevel\\levelnfc4"
    "{\\leveltext\\'02\\'01.;}}\\listid1}{\\list{\\listlevel\\levelnfc0\\levelstartat3{\\leveltext\\'02\\'00.;}}"
    "\\listid2}}{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
    "{\\listoverride\\listid2\\listoverridecount0\\ls2}{\\listoverride\\listid1\\listoverridecount1"
    "{\\lfolevel\\listoverridestartat\\levelstartat5}\\ls3}}\r\n";

// Held in a function-local static so the two snippet tests share one table, built on first use.
const std::vector<TSnippet>& Snippets() {
  // The expected strings show a few reading rules. Hidden text and tracked deletions leave no
  // characters. A hidden or deleted \par joins two paragraphs. Numbering of a list goes on across
  // sub-levels and plain paragraphs. Rows with different boundaries share one grid, cells spanning
  // the columns between their boundaries. Code pages come from \fcharset or \cpg per font.
  // Symbol-font bytes become the characters they draw.
  static const std::vector<TSnippet> snippets = {
      {"hidden text is not shown", Doc("\\pard Visible {\\v hidden words }text.\\par"),
       "p | [Arial 12 \"Visible text.\"]\n"},
      {"a hidden paragraph mark joins its paragraph to the next",
       Doc("One {\\v hidden\\line\\tab\\par}two\\par three\\v  four\\v0  five"),
       "p | [Arial 12 \"One two\"]\n"
       "p | [Arial 12 \"three five\"]\n"},
      {"tracked changes read as accepted", Doc("The limit is {\\deleted ten}{\\revised twenty} ppm.\\par a{\\deleted\\par}b"),
       "p | [Arial 12 \"The limit is twenty ppm.\"]\n"
       "p | [Arial 12 \"ab\"]\n"},
      {"a word processor's list numbers on across sub-levels and notes",
       Doc(kWordLists +
           "\\pard\\ls1 one\\par\\pard\\ls1\\ilvl1 sub a\\par\\pard\\ls1\\ilvl1 sub b\\par\\pard\\ls1 two\\par"
           "\\pard\\ls1\\ilvl1 sub again\\par\\pard note\\par\\pard\\ls1 three\\par"
           "\\pard\\ls2 from three\\par\\pard\\ls2 four\\par\\pard\\ls3 from five\\par"),
       "p list-4/1#1 | [Arial 12 \"one\"]\n"
       "p list-5/2#1 | [Arial 12 \"sub a\"]\n"
       "p list-5/2#2 | [Arial 12 \"sub b\"]\n"
       "p list-4/1#2 | [Arial 12 \"two\"]\n"
       "p list-5/2#1 | [Arial 12 \"sub again\"]\n"
       "p | [Arial 12 \"note\"]\n"
       "p list-4/1#3 | [Arial 12 \"three\"]\n"
       "p list-4/1#1 from3 | [Arial 12 \"from three\"]\n"
       "p list-4/1#2 from3 | [Arial 12 \"four\"]\n"
       "p list-4/1#1 from5 | [Arial 12 \"from five\"]\n"},
      {"a rich edit's numbers go on after a sub-level item",
       Doc("{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart4}a\\par{\\*\\pn\\pnlvlbody\\pnlcltr}\\ilvl1 b\\par"
           "\\pard{\\*\\pn\\pnlvlbody\\pndec}c\\par\\pard d\\par{\\*\\pn\\pnlvlbody\\pndec}e"),
       "p list-4/1#1 from4 | [Arial 12 \"a\"]\n"
       "p list-5/2#1 | [Arial 12 \"b\"]\n"
       "p list-4/1#2 from4 | [Arial 12 \"c\"]\n"
       "p | [Arial 12 \"d\"]\n"
       "p list-4/1#1 | [Arial 12 \"e\"]\n"},
      {"a heading row over a row of three cells",
       Doc("\\trowd\\cellx9000 Title\\cell\\row\\trowd\\cellx3000\\cellx6000\\cellx9000 A\\cell B\\cell C\\cell\\row"
           "\\pard after"),
       "p |\n"
       "table 2x3\n"
       "  cell0,0 span1x3 | [Arial 12 \"Title\"]\n"
       "  cell1,0 | [Arial 12 \"A\"]\n"
       "  cell1,1 | [Arial 12 \"B\"]\n"
       "  cell1,2 | [Arial 12 \"C\"]\n"
       "p | [Arial 12 \"after\"]\n",
       "33/33/33"},
      {"rows that split and join each other's columns",
       Doc("\\trowd\\cellx3000\\cellx9000\\pard\\intbl a\\cell b\\cell\\row"
           "\\trowd\\cellx1500\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl c\\cell d\\cell e\\cell f\\cell\\row"
           "\\trowd\\cellx3010\\cellx9000\\pard\\intbl g\\cell h\\cell i\\cell\\row\\pard"),
       "p |\n"
       "table 3x5\n"
       "  cell0,0 span1x2 | [Arial 12 \"a\"]\n"
       "  cell0,2 span1x2 | [Arial 12 \"b\"]\n"
       "  cell0,4 |\n"
       "  cell1,0 | [Arial 12 \"c\"]\n"
       "  cell1,1 | [Arial 12 \"d\"]\n"
       "  cell1,2 | [Arial 12 \"e\"]\n"
       "  cell1,3 | [Arial 12 \"f\"]\n"
       "  cell1,4 |\n"
       "  cell2,0 span1x2 | [Arial 12 \"g\"]\n"
       "  cell2,2 span1x2 | [Arial 12 \"h\"]\n"
       "  cell2,4 | [Arial 12 \"i\"]\n"
       "p |\n",
       "14/14/29/29/14"},
      {"cells that begin with \\pard and no \\intbl",
       Doc("\\trowd\\cellx2000\\cellx4000\\pard A1\\cell\\pard B1\\cell\\row\\pard After.\\par"),
       "p |\n"
       "table 1x2\n"
       "  cell0,0 | [Arial 12 \"A1\"]\n"
       "  cell0,1 | [Arial 12 \"B1\"]\n"
       "p | [Arial 12 \"After.\"]\n",
       "50/50"},
      {"text before a row definition is a paragraph of its own",
       Doc("\\pard Before\\trowd\\cellx2000 A\\cell\\row After."),
       "p | [Arial 12 \"Before\"]\n"
       "table 1x1\n"
       "  cell0,0 | [Arial 12 \"A\"]\n"
       "p | [Arial 12 \"After.\"]\n",
       "100"},
      {"a table without widths",
       Doc("\\pard\\intbl a\\cell b\\cell\\row\\pard\\intbl c\\cell d\\cell\\row\\pard after"),
       "p |\n"
       "table 2x2\n"
       "  cell0,0 | [Arial 12 \"a\"]\n"
       "  cell0,1 | [Arial 12 \"b\"]\n"
       "  cell1,0 | [Arial 12 \"c\"]\n"
       "  cell1,1 | [Arial 12 \"d\"]\n"
       "p | [Arial 12 \"after\"]\n"},
      {"a list numbers on after a table whose last cell holds an empty item of it",
       Doc(kWordLists +
           "\\trowd\\cellx3000\\pard\\intbl a\\cell\\row\\trowd\\cellx3000\\pard\\intbl b\\cell\\row"
           "\\trowd\\cellx3000\\pard\\intbl\\ls1\\cell\\row\\pard\\ls1 two\\par"),
       "p |\n"
       "table 3x1\n"
       "  cell0,0 | [Arial 12 \"a\"]\n"
       "  cell1,0 | [Arial 12 \"b\"]\n"
       "  cell2,0 list-4/1#1 |\n"
       "p list-4/1#2 | [Arial 12 \"two\"]\n",
       "100"},
      {"\\ls after the \\pn group or before it",
       Doc(kWordLists +
           "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec}\\ls1 one\\par"
           "\\pard{\\*\\pn\\pnlvlbody\\pnlcltr}\\ls1\\ilvl1 sub a\\par"
           "\\pard\\ls1\\ilvl1{\\*\\pn\\pnlvlbody\\pnlcltr}sub b\\par"
           "\\pard\\ls1{\\*\\pn\\pnlvl3\\pndec}two\\par"
           "\\pard{\\*\\pn\\pnlvlbody\\pndec}\\ls2 from three\\par"),
       "p list-4/1#1 | [Arial 12 \"one\"]\n"
       "p list-5/2#1 | [Arial 12 \"sub a\"]\n"
       "p list-5/2#2 | [Arial 12 \"sub b\"]\n"
       "p list-4/1#2 | [Arial 12 \"two\"]\n"
       "p list-4/1#1 from3 | [Arial 12 \"from three\"]\n"},
      {"Macintosh Japanese", "{\\rtf1\\mac\\ansicpg10001{\\fonttbl\\f0\\fcharset78 X;}\\f0 \\'82\\'cd\\'82\\'b6\\'82\\'df\\'82\\'c9}",
       "p | [X 12 \"\u306F\u3058\u3081\u306B\"]\n"},
      {"Macintosh Roman, Korean and EUC-JP",
       "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset77 Geneva;}{\\f1\\fcharset79 Seoul;}{\\f2\\cpg51932 Mincho;}}"
       "\\f0 caf\\'8e \\f1\\'c7\\'d1 \\f2\\'a4\\'cf}",
       "p | [Geneva 12 \"caf\u00E9 \"] [Seoul 12 \"\uD55C \"] [Mincho 12 \"\u306F\"]\n"},
      {"Mac Hebrew, Mac Arabic, Mac Thai and Mac Johab",
       "{\\rtf1\\mac{\\fonttbl{\\f0\\fcharset83 Hebrew;}{\\f1\\fcharset84 Arabic;}{\\f2\\fcharset87 Thai;}"
       "{\\f3\\fcharset82 Johab;}}\\f0 \\'f9\\'ec\\'e5\\'ed \\f1 \\'d3\\'e4\\'c7\\'e5 \\f2 \\'e4\\'b7\\'c2 \\f3 \\'d0\\'65}",
       "p | [Hebrew 12 \"\u05E9\u05DC\u05D5\u05DD \"] [Arabic 12 \"\u0633\u0644\u0627\u0645 \"]"
       " [Thai 12 \"\u0E44\u0E17\u0E22 \"] [Johab 12 \"\uD55C\"]\n"},
      {"Mac Icelandic, Romanian and Croatian",
       "{\\rtf1\\mac{\\fonttbl{\\f0\\cpg10079 Reykjavik;}{\\f1\\cpg10010 Bucuresti;}{\\f2\\cpg10082 Zagreb;}}"
       "\\f0 \\'de\\'dd\\'a0\\'e0 \\f1 \\'af\\'df\\'ae\\'bf \\f2 \\'c8\\'e6\\'be\\'f0}",
       "p | [Reykjavik 12 \"\u00DE\u00F0\u00DD\u00FD \"] [Bucuresti 12 \"\u0218\u021B\u0102\u0219 \"]"
       " [Zagreb 12 \"\u010C\u0107\u017E\u0111\"]\n"},
      {"Korean Johab: syllables, a symbol and a Hanja",
       "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset130 Gulim;}}\\f0 \\'d0\\'65\\'8b\\'69\\'88\\'61\\'d9\\'32\\'e0\\'31}",
       "p | [Gulim 12 \"\uD55C\uAE00\uAC00\u3001\u4F3D\"]\n"},
      {"text nested past the depth cap",
       Doc("a" + std::string(250, '{') + "\\b deep" + std::string(250, '}') + " end"),
       "p | [Arial 12 \"a\"] [Arial 12 b \"deep\"] [Arial 12 \" end\"]\n"},
      {"symbol font bytes are the characters they draw",
       Doc("{\\f1 \\'b7 a G}{\\f2 \\'fc\\'a7\\'4a}{\\f1\\u-3913 ?}{\\f3 a}{\\f4 PRT\\'a3\\u-4016 ?}{\\f5 p}"),
       "p | [Symbol 12 \"\u2022 \u03B1 \u0393\"] [Wingdings 12 \"\u2713\u25AA\u263A\"] [Symbol 12 \"\u2022\"]"
       " [Webdings 12 \"\u2714\"] [Wingdings 2 12 \"\U0001F5F8\u2611\u2612\u25A1\U0001F5F8\"]"
       " [Wingdings 3 12 \"\u25B2\"]\n"},
      {"the Unicode alternative of \\upr", Doc("{\\upr{[G]}{\\*\\ud{[\\uc0\\u915]}}} {\\upr{x}{\\*\\ud y}}"),
       "p | [Arial 12 \"[\u0393] y\"]\n"},
      {"\\* in the middle of a group marks no destination", Doc("{\\i0\\*\\cs7 The quick brown fox} jumps."),
       "p | [Arial 12 \"The quick brown fox jumps.\"]\n"},
      {"a byte-order mark before the document", "\xEF\xBB\xBF{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b bold}",
       "p | [Arial 12 b \"bold\"]\n"},
      {"blank lines before the document", "\r\n \t{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b bold}",
       "p | [Arial 12 b \"bold\"]\n"},
  };
  return snippets;
}

// Each snippet is read once. Its Describe output and the first table's column widths must both
// match the expected values.
TEST(RtfWordProcessor, SnippetsReadAsShown) {
  for (const TSnippet& snippet : Snippets()) {
    SCOPED_TRACE(snippet.name);
    QTextDocument doc;
    TRtfReader::Read(snippet.rtf, doc);
    EXPECT_EQ(Describe(doc), snippet.expected);
    EXPECT_EQ(TableWidths(doc), snippet.widths);
  }
}

// Read, write, read keeps the text, the formats, the lists apart with their
// numbers and each row's cells.
TEST(RtfWordProcessor, SnippetsSurviveASave) {
  // Here the second read is compared with the first read, not with the expected strings. A writer
  // that kept a reader mistake would still pass here but fail the test above. Writing again must
  // give the same bytes.
  for (const TSnippet& snippet : Snippets()) {
    SCOPED_TRACE(snippet.name);
    QTextDocument first;
    TRtfReader::Read(snippet.rtf, first);
    const std::string written = TRtfWriter::Write(first);
    QTextDocument second;
    TRtfReader::Read(written, second);
    EXPECT_EQ(Describe(second), Describe(first)) << written;
    EXPECT_EQ(TableWidths(second), TableWidths(first));
    EXPECT_EQ(TRtfWriter::Write(second), written);
  }
}

// What a list item's label shows, read and after a save: replaced levels,
// bullets by their label, outline numbers, text around the number and
// paragraphs inside a rich edit's list.
TEST(RtfWordProcessor, ListLabelsReadAsShownAndSurviveASave) {
  const std::string numbered = "{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}";
  const std::string bullet = "{\\listlevel\\levelnfc23{\\leveltext\\'01\\u8226 ?;}}";
  // Wraps list definitions and overrides in their two destinations, the way a word processor
  // places them before the body.
  auto lists = [](const std::string& table, const std::string& overrides) {
    return "{\\*\\listtable" + table + "}{\\*\\listoverridetable" + overrides + "}";
  };
  // Three paragraphs in \ls1, giving three labels to compare.
  const std::string items = "\\pard\\ls1 a\\par\\pard\\ls1 b\\par\\pard\\ls1 c\\par";
  struct TLabels {
    const char* name;
    std::string rtf;
    std::string labels;
  };
  // Labels are joined with "|". A bullet reads as "*", and a paragraph inside a list without a
  // number of its own reads as "-". Each entry is checked after the first read and again after a
  // write and read, and the second write must repeat the first.
  const std::vector<TLabels> table = {
      {"an override's level replaces the list's",
       Doc(lists("{\\list" + numbered + "\\listid1}",
                 "{\\listoverride\\listid1\\listoverridecount1{\\lfolevel\\listoverrideformat" + bullet + "}\\ls1}") +
           items),
       "*|*|*"},
      {"an override that sets only the start keeps the list's level",
       Doc(lists("{\\list" + numbered + "\\listid1}",
                 "{\\listoverride\\listid1\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat4}\\ls1}") +
           items),
       "1.|2.|3."},  // Qt 6.4 numbers from 1; the start is kept for the file
      {"a label with no number in it is a bullet",
       Doc(lists("{\\list{\\listlevel\\levelnfc0{\\leveltext\\'01-;}}\\listid1}",
                 "{\\listoverride\\listid1\\ls1}") + items),
       "*|*|*"},
      {"a number followed by a parenthesis",
       Doc(lists("{\\list{\\listlevel\\levelnfc4{\\leveltext\\'02\\'00);}}\\listid1}",
                 "{\\listoverride\\listid1\\ls1}") + items),
       "a)|b)|c)"},
      {"controls in a label are no text",
       Doc(lists("{\\list{\\listlevel\\levelnfc0{\\leveltext\\'04\\'00\\'0a\\tab);}}\\listid1}",
                 "{\\listoverride\\listid1\\ls1}") + items),
       "1)|2)|3)"},
      {"outline numbers",
       Doc(lists("{\\list" + numbered + "{\\listlevel\\levelnfc0{\\leveltext\\'04\\'00.\\'01.;}}"
                 "{\\listlevel\\levelnfc2{\\leveltext\\'07(\\'00.\\'01.\\'02);}}\\listid1}",
                 "{\\listoverride\\listid1\\ls1}") +
           "\\pard\\ls1 one\\par\\pard\\ls1 two\\par\\pard\\ls1\\ilvl1 two one\\par\\pard\\ls1\\ilvl1 two two\\par"
           "\\pard\\ls1\\ilvl2 deep\\par\\pard\\ls1 three\\par\\pard\\ls1\\ilvl1 three one\\par"),
       "1.|2.|2.1.|2.2.|(2.2.i)|3.|3.1."},
      {"an outer number after the item's own",
       Doc(lists("{\\list" + numbered + "{\\listlevel\\levelnfc4{\\leveltext\\'04\\'01.\\'00.;}}\\listid1}",
                 "{\\listoverride\\listid1\\ls1}") +
           "\\pard\\ls1 one\\par\\pard\\ls1 two\\par\\pard\\ls1\\ilvl1 two a\\par\\pard\\ls1\\ilvl1 two b\\par"),
       "1.|2.|a.2.|b.2."},
      {"a rich edit's text around the number",
       Doc("{\\*\\pn\\pnlvlbody\\pnlcltr{\\pntxtb (}{\\pntxta )}}a\\par b\\par"
           "\\pard{\\*\\pn\\pnlvlbody\\pndec{\\pntxta )}}c\\par"),
       "(a)|(b)|1)"},
      {"a rich edit's paragraph without a number inside its list",
       Doc("{\\*\\pn\\pnlvlbody\\pndec}one\\par\\pard{\\*\\pn\\pnlvlcont}more\\par"
           "\\pard{\\*\\pn\\pnlvlbody\\pndec}two\\par\\pard after\\par\\pard{\\*\\pn\\pnlvlbody\\pndec}new"),
       "1.|-|2.|-|1."},
  };
  for (const TLabels& c : table) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    TRtfReader::Read(c.rtf, doc);
    EXPECT_EQ(test::ListLabels(doc), c.labels);
    const std::string written = TRtfWriter::Write(doc);
    QTextDocument back;
    TRtfReader::Read(written, back);
    EXPECT_EQ(test::ListLabels(back), c.labels) << written;
    EXPECT_EQ(TRtfWriter::Write(back), written);
  }
}

// Each Mac page reads byte for byte as this machine's converter tables read
// it: Perl's Encode, which carries Apple's mapping files (ICU and iconv lack
// most Mac pages, and iconv's Mac Icelandic is an older table). Apple's
// private-use variant tags choose a glyph only and are left out of the
// reference (ICU gives Mac Turkish's unused byte one of them); Mac Hebrew's
// qamats qatan is the character Unicode has for it.
TEST(RtfWordProcessor, MacCodePagesReadAsTheSystemsTables) {
  // Perl's Encode has Apple's tables; its Mac Ukrainian decodes nothing
  // (every byte U+FFFD), so that page is checked against glibc's iconv.
  struct TPage {
    // The font control that picks the code page, the encoding name handed to the reference tool,
    // and whether that tool is iconv instead of Perl.
    const char* font;
    const char* encoding;
    bool iconv = false;
  };
  const TPage pages[] = {
      {"\\fcharset77", "MacRoman"},   {"\\fcharset83", "MacHebrew"},   {"\\fcharset84", "MacArabic"},
      {"\\fcharset85", "MacGreek"},   {"\\fcharset86", "MacTurkish"},  {"\\fcharset87", "MacThai"},
      {"\\fcharset88", "MacCentralEurRoman"}, {"\\fcharset89", "MacCyrillic"}, {"\\cpg10010", "MacRomanian"},
      {"\\cpg10079", "MacIcelandic"}, {"\\cpg10082", "MacCroatian"}, {"\\cpg10017", "MACUKRAINIAN", true}};
  // Perl decodes each byte from 0x80 to 0xFF alone and strips the U+F860 to U+F8FE tags. A byte
  // that decodes to nothing becomes U+FFFD. The results are printed tab-separated in UTF-8.
  const char* script =
      "use Encode; binmode STDOUT, ':encoding(UTF-8)';"
      "print join qq(\\t), map { my $s = decode($ARGV[0], chr $_); $s =~ s/[\\x{F860}-\\x{F8FE}]//g;"
      " $s eq '' ? qq(\\x{FFFD}) : $s } 0x80..0xFF;";
  std::string bytes;
  // Each high byte is written as a hex escape followed by \tab. The document text then splits on
  // tabs into 128 characters plus the empty piece after the last tab.
  for (int b = 0x80; b <= 0xFF; ++b) bytes += "\\'" + QByteArray::number(b, 16).toStdString() + "\\tab ";
  // Applies the same tag stripping and empty-to-U+FFFD rule to both sides. It then normalises to
  // NFC so a composed and a decomposed spelling of one letter compare equal.
  auto comparable = [](QString text) {
    text.removeIf([](QChar c) { return c.unicode() >= 0xF860 && c.unicode() <= 0xF8FE; });
    return text.isEmpty() ? QString(QChar(0xFFFD)) : text.normalized(QString::NormalizationForm_C);
  };
  QByteArray high;
  // The same 128 bytes as raw input for iconv, which reads them from standard input.
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  for (const auto& [font, encoding, iconv] : pages) {
    SCOPED_TRACE(encoding);
    QProcess tool;
    if (iconv) {
      tool.start("iconv", {"-f", encoding, "-t", "UTF-8"});
      tool.write(high);
      tool.closeWriteChannel();
    } else {
      tool.start("perl", {"-e", script, encoding});
    }
    // A missing tool, a crash or a non-zero exit skips the test instead of failing it. GTEST_SKIP
    // returns from the test, so the pages after it go unchecked on that machine.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
      GTEST_SKIP() << "no " << (iconv ? "iconv" : "perl with Encode") << " here";
    }
    const QString output = QString::fromUtf8(tool.readAllStandardOutput());
    QStringList reference;
    if (iconv) {
      // iconv's output is split one QChar per byte, which holds only while each byte decodes to
      // one BMP character.
      for (const QChar c : output) reference += QString(c);  // every byte is one character of the BMP
    } else {
      reference = output.split('\t');
    }
    ASSERT_EQ(reference.size(), 128);
    QTextDocument doc;
    TRtfReader::Read("{\\rtf1\\mac{\\fonttbl{\\f0" + std::string(font) + " X;}}\\f0 " + bytes + "}", doc);
    // toRawText keeps characters such as the no-break space as they are, so they compare against
    // the tool's output unchanged.
    const QStringList read = doc.toRawText().split('\t');
    // 128 tab-ended pieces plus the empty text after the last tab.
    ASSERT_EQ(read.size(), 129);
    for (int i = 0; i < 128; ++i) {
      QString expected = comparable(reference[i]);
      // Entry 0x5E is byte 0xDE, the one whose reference is replaced with U+05C7.
      if (std::string_view(encoding) == "MacHebrew" && i == 0x5E) expected = QString(QChar(0x05C7));
      EXPECT_EQ(comparable(read[i]), expected) << "byte " << std::hex << 0x80 + i;
    }
  }
}

// Wingdings reads as Wingdings 2 and 3 and Webdings do, by the mapping of
// Unicode's proposal for these fonts: where Unicode took in a character for
// a glyph, the glyph is that character, not an older look-alike or an emoji.
// Each byte reads the same as the private-use character Windows passes for
// it (U+F000 + byte).
TEST(RtfWordProcessor, WingdingsGlyphsReadAsTheCharactersUnicodeGaveThem) {
  // Each pair is a byte in the Wingdings font (\f2 in Doc) and the code point it must read as.
  std::vector<std::pair<int, char32_t>> glyphs = {
      // hand, skull and crossbones, droplet, om: characters of their own
      {0x42, 0x1F58F}, {0x4E, 0x1F571}, {0x53, 0x1F322}, {0x5C, 0x1F549},
      // circles, squares, lozenges, stars
      {0x6C, 0x26AB}, {0x6E, 0x25FC}, {0x6F, 0x1F78F}, {0x73, 0x1F79F}, {0x77, 0x2B29}, {0x7F, 0x25AF},
      {0x9E, 0x2219}, {0xA0, 0x2B1D}, {0xA1, 0x2B58}, {0xA4, 0x1F78A}, {0xA5, 0x1F78B}, {0xA8, 0x1F78E},
      {0xA9, 0x1F7C1}, {0xAA, 0x1F7C5}, {0xAC, 0x1F7CB}, {0xAD, 0x1F7CF}, {0xAE, 0x1F7D3}, {0xAF, 0x1F7D1},
      {0xB2, 0x2BCE}, {0xB3, 0x2BCF},
      // circled zeros, north-west and north-east arrows, the tick
      {0x80, 0x1F10B}, {0x8B, 0x1F10C}, {0xF5, 0x2B01}, {0xF6, 0x2B00}, {0xFC, 0x2713},
      // glyphs read so before
      {0x4A, 0x263A}, {0xA7, 0x25AA}, {0xFB, 0x1F5F6}, {0xFD, 0x1F5F7}};
  for (int i = 0; i < 10; ++i) {
    // Bytes 0x81 to 0x8A read as U+2780 to U+2789, and bytes 0x8C to 0x95 as U+278A to U+2793.
    glyphs.emplace_back(0x81 + i, 0x2780 + i);  // the sans-serif digits 1-10 in circles
    glyphs.emplace_back(0x8C + i, 0x278A + i);  // and in black circles
  }
  std::string body = "\\pard\\f2 ";
  for (const auto& glyph : glyphs) {
    const int byte = glyph.first;
    body += "\\'" + QByteArray::number(byte, 16).toStdString();
    body += "\\u" + std::to_string(0xF000 + byte - 0x10000) + "?";
  }
  QTextDocument doc;
  TRtfReader::Read(Doc(body), doc);
  const QList<uint> read = doc.toPlainText().toUcs4();
  ASSERT_EQ(read.size(), static_cast<qsizetype>(2 * glyphs.size()));
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const auto [byte, ch] = glyphs[i];
    EXPECT_EQ(read[static_cast<qsizetype>(2 * i)], ch) << "byte " << std::hex << byte;
    EXPECT_EQ(read[static_cast<qsizetype>(2 * i + 1)], ch) << "\\u of byte " << std::hex << byte;
  }
}

// Every row adding a boundary: the columns stop at the most a row can hold,
// later boundaries fall on the nearest column, and no text is lost.
TEST(RtfWordProcessor, RowsThatSplitTheColumnsAgainAndAgain) {
  std::string rtf = "{\\rtf1 ";
  // Row i puts its first boundary at 100 + 37i twips, from 100 up to 2,653, and every row ends at
  // 9,000. Each row therefore brings a boundary the rows before it lack, until the column cap is
  // reached.
  for (int i = 0; i < 70; ++i) {
    rtf += "\\trowd\\cellx" + std::to_string(100 + i * 37) + "\\cellx9000\\intbl a\\cell b\\cell\\row";
  }
  rtf += "\\pard end}";
  QTextDocument doc;
  TRtfReader::Read(rtf, doc);
  // Newlines are removed because the cell layout is not checked here. All 70 a and b pairs and the
  // closing text must be present in order.
  EXPECT_EQ(doc.toPlainText().remove('\n'), QString("ab").repeated(70) + "end");
  const QList<QTextFrame*> frames = doc.rootFrame()->childFrames();
  // All 70 rows join one table instead of starting a new one when their boundaries change.
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(qobject_cast<QTextTable*>(frames[0])->columns(), 63);
  QTextDocument back;
  // The capped table, with its spans, must come back the same after a write and a read.
  TRtfReader::Read(TRtfWriter::Write(doc), back);
  EXPECT_EQ(Describe(back), Describe(doc));
}

}  // namespace
}  // namespace desktop::richtext
