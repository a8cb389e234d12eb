// Writes a QTextDocument as RTF in the form a rich edit writes it: one
// \pard per paragraph with its properties, character properties as changes
// against the running state (closed before each paragraph ends), lists as
// \pn groups with a word processor's \ls beside them so that each list keeps
// its own numbers, tables as \trowd rows.
#include "desktop/richtext/CodePage.h"
#include "desktop/richtext/Rtf.h"
#include "desktop/richtext/RtfDocumentBuilder.h"
#include "desktop/richtext/RtfTableWidths.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace desktop::richtext {

namespace {

// Upper bound for \fs, in half points; HalfPoints clamps every font size into 2..this.
constexpr int kMaxHalfPoints = 3276;
// Largest magnitude of any twip value written: indents, margins, spacing, line heights and tab
// stops are all held within ±this.
constexpr int kMaxTwips = 31680;

// The character properties last written into the body; WriteRun compares against it and emits only
// what changed. Font 0 is the default family and colour 0 is the colour table's automatic entry,
// so the starting values need no control words.
struct TRunState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int font = 0;
  int halfPoints = 24;
  int foreground = 0;
  int background = 0;
  QTextCharFormat::VerticalAlignment vertical = QTextCharFormat::AlignNormal;
};

// A control word and the text it takes: a space ends the word where the text
// would otherwise run on into it.
std::string WordWithText(const char* word, const std::string& text) {
  // With "." this gives "\pntxta.", with "a" it gives "\pntxta a". A leading space also gets one,
  // because a reader swallows the first space as the word's delimiter.
  const bool run = !text.empty() && (std::isalnum(static_cast<unsigned char>(text[0])) || text[0] == ' ');
  return std::string(word) + (run ? " " : "") + text;
}

// Gives the \'hh escape of the low byte of value: 5 gives \'05. It writes the length bytes of
// \leveltext and \levelnumbers.
std::string Hex2(int value) {
  static const char* hex = "0123456789abcdef";
  return {'\\', '\'', hex[(value >> 4) & 15], hex[value & 15]};
}

// Rounds to the nearest twip and clamps to ±kMaxTwips, so a huge margin still gives an int within
// range.
int Twips(double pixels) {
  const double t = std::round(pixels * kTwipsPerPixel);
  return static_cast<int>(std::clamp(t, double(-kMaxTwips), double(kMaxTwips)));
}

// Walks the document once and builds the body, collecting fonts, colours and lists as it meets
// them; Write then puts those tables in front of the body. delimit records that the last output
// was a control word, so the next plain text owes it a separating space.
class TWriter {
 public:
  // Registering the default family first makes it font 0, which the header names with \deff0 and
  // TRunState starts from.
  explicit TWriter(const QTextDocument& document) : document(document) {
    const QFont font = document.defaultFont();
    defaultFamily = font.family();
    // pointSizeF is -1 for a font sized in pixels, so 24 half points (12 pt) stands in.
    defaultHalfPoints = font.pointSizeF() > 0 ? HalfPoints(font.pointSizeF()) : 24;
    FontIndex(defaultFamily);
  }

  std::string Write();

 private:
  static int HalfPoints(double points) {
    // 10.5 pt gives 21; 0.2 pt rounds to 0 and is raised to 2.
    return std::clamp(static_cast<int>(std::lround(points * 2)), 2, kMaxHalfPoints);
  }
  int FontIndex(const QString& family);
  int ColourIndex(const QColor& colour);
  void Number(int value);
  void Control(const char* word) {
    body += word;
    delimit = true;
  }
  void Control(const char* word, int value) {
    body += word;
    Number(value);
    delimit = true;
  }
  static void Text(QStringView text, std::string& out);
  void Text(QStringView text) {
    if (text.isEmpty()) return;
    if (delimit) body += ' ';
    delimit = false;
    Text(text, body);
  }
  // Appends text already in RTF form and clears delimit, so the next Text writes no separating
  // space.
  void Raw(const char* text) {
    body += text;
    delimit = false;
  }

  void WriteFrame(const QTextFrame* frame);
  void WriteTable(const QTextTable* table);
  void CollectBlocks(const QTextFrame* frame, std::vector<QTextBlock>& blocks);
  void WriteBlock(const QTextBlock& block, bool inTable, const char* ending);
  void WriteParagraphProperties(const QTextBlock& block, bool inTable);
  void WriteRun(const QTextCharFormat& format);
  void CloseRun();
  int ListNumber(const QTextList* list);
  std::string ListTables() const;
  std::string ImageGroup(const QTextImageFormat& format) const;

  const QTextDocument& document;
  QString defaultFamily;
  int defaultHalfPoints = 24;
  // A font's position here is its \f number; fontIndex maps a family back to it.
  std::vector<QString> fonts;
  std::map<QString, int> fontIndex;
  // colours[i] is colour table entry i + 1, because entry 0 is the automatic colour.
  std::vector<QRgb> colours;
  std::map<QRgb, int> colourIndex;
  TRunState state;
  // The document's lists in the order they first appear; \lsN is list N.
  struct TList {
    QTextListFormat::Style style;
    int level;
    int start;
    // prefix and suffix are already escaped, so their string sizes are not character counts; the
    // counts are kept separately for the \leveltext length byte.
    std::string prefix;  // the text around the number, as RTF
    std::string suffix;
    int prefixLength;  // in characters
    int suffixLength;
  };
  std::vector<TList> lists;
  // Keyed by the Qt list object; numbers start at 1 and equal lists' index + 1.
  std::map<const QTextList*, int> listNumbers;
  std::string body;
  bool delimit = false;
};

int TWriter::FontIndex(const QString& family) {
  auto found = fontIndex.find(family);
  if (found != fontIndex.end()) return found->second;
  // New families take the next index in first-seen order: the default family is 0 and the first
  // other family met is 1.
  const int index = static_cast<int>(fonts.size());
  fonts.push_back(family);
  fontIndex.emplace(family, index);
  return index;
}

int TWriter::ColourIndex(const QColor& colour) {
  // Alpha is forced to opaque, so colours that differ only in alpha share one entry.
  const QRgb rgb = colour.rgb() | 0xFF000000u;
  auto found = colourIndex.find(rgb);
  if (found != colourIndex.end()) return found->second;
  colours.push_back(rgb);
  // The index is read after the push, so the first colour gets 1.
  const int index = static_cast<int>(colours.size());  // entry 0 is the automatic colour
  colourIndex.emplace(rgb, index);
  return index;
}

void TWriter::Number(int value) {
  char digits[16];
  // 16 bytes hold any int, which needs at most 11 characters.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  body.append(digits, end);
}

void TWriter::Text(QStringView text, std::string& out) {
  static const char* hex = "0123456789abcdef";
  for (QChar qc : text) {
    const char16_t c = qc.unicode();
    // Backslash and braces are RTF syntax and are escaped with a backslash.
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == u'\t') {
      out += "\\tab ";
    } else if (c == 0x2028) {
      out += "\\line ";
    } else if (c < 0x20 || c == 0x2029 || c == 0xFFFC) {
      continue;  // structure marks the reader never takes as text
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const int b = Windows1252Byte(c); b >= 0) {
      out += "\\'";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(static_cast<int16_t>(c))).ptr;
      out += "\\u";
      out.append(digits, end);
      out += '?';
    }
  }
}

std::string TWriter::Write() {
  // The body is written first, because the font, colour and list tables are only complete after
  // every block has been seen.
  WriteFrame(document.rootFrame());
  std::string out;
  out.reserve(body.size() + 512);
  out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl";
  for (size_t i = 0; i < fonts.size(); ++i) {
    out += "{\\f";
    out += std::to_string(i);
    out += "\\fnil\\fcharset0 ";
    // ';' ends a font table entry: one within the name is written as a
    // character, so the name reads back as itself.
    const QStringList pieces = fonts[i].split(QLatin1Char(';'));
    for (qsizetype piece = 0; piece < pieces.size(); ++piece) {
      if (piece > 0) out += "\\u59?";
      Text(pieces[piece], out);
    }
    out += ";}";
  }
  // The bare ';' is entry 0, the automatic colour, which ColourIndex's 1-based indices skip.
  out += "}\r\n{\\colortbl ;";
  for (QRgb rgb : colours) {
    out += "\\red" + std::to_string(qRed(rgb)) + "\\green" + std::to_string(qGreen(rgb)) + "\\blue" +
           std::to_string(qBlue(rgb)) + ";";
  }
  out += "}\r\n";
  // The list table goes after the colour table and before any paragraph that names \ls.
  out += ListTables();
  out += body;
  out += "}\r\n";
  return out;
}

int TWriter::ListNumber(const QTextList* list) {
  auto found = listNumbers.find(list);
  if (found != listNumbers.end()) return found->second;
  const QTextListFormat format = list->format();
  const QVariant start = format.property(kListStartProperty);
  // Qt shows "." after the number unless the list says otherwise. Only
  // characters that are text in a label are kept: the label's length is
  // written before it.
  auto labelText = [](QString text) {
    text.removeIf([](QChar c) {
      return c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() == 0xFFFC;
    });
    // Capping each label at 32 characters keeps prefix, number and suffix (at most 65) within the
    // one-byte length that Hex2 writes.
    return text.left(32);
  };
  const QString prefix = labelText(format.numberPrefix());
  const QString suffix =
      labelText(format.hasProperty(QTextFormat::ListNumberSuffix) ? format.numberSuffix() : QStringLiteral("."));
  std::string prefixText;
  std::string suffixText;
  Text(prefix, prefixText);
  Text(suffix, suffixText);
  // Qt's indent 1 is RTF level 0; levels are held to 0..8. The start is held to 0..32767, and a
  // list with no start property starts at 1.
  lists.push_back({format.style(), std::clamp(format.indent() - 1, 0, 8),
                   start.isValid() ? std::clamp(start.toInt(), 0, 32767) : 1, prefixText, suffixText,
                   static_cast<int>(prefix.size()), static_cast<int>(suffix.size())});
  // The number is 1-based and is both the list's \ls id and its position in lists plus one.
  const int number = static_cast<int>(lists.size());
  listNumbers.emplace(list, number);
  return number;
}

// The list table and its overrides: one list per \ls, its levels up to the
// one its items have, so a word processor numbers each list on its own.
std::string TWriter::ListTables() const {
  if (lists.empty()) return {};
  std::string table = "{\\*\\listtable";
  std::string overrides = "{\\*\\listoverridetable";
  for (size_t i = 0; i < lists.size(); ++i) {
    const TList& list = lists[i];
    const std::string id = std::to_string(i + 1);
    table += "\r\n{\\list\\listtemplateid" + id;
    // Every level from 0 up to the items' level is written with the same style, so the level the
    // items name exists in the list.
    for (int level = 0; level <= list.level; ++level) {
      const std::string n = std::to_string(level);
      table += "{\\listlevel";
      switch (list.style) {
        case QTextListFormat::ListDecimal: table += "\\levelnfc0"; break;
        case QTextListFormat::ListUpperRoman: table += "\\levelnfc1"; break;
        case QTextListFormat::ListLowerRoman: table += "\\levelnfc2"; break;
        case QTextListFormat::ListUpperAlpha: table += "\\levelnfc3"; break;
        case QTextListFormat::ListLowerAlpha: table += "\\levelnfc4"; break;
        // Every other style, bullets included, is written as 23.
        default: table += "\\levelnfc23"; break;
      }
      table += "\\levelstartat" + std::to_string(list.start);
      const bool bullet = list.style == QTextListFormat::ListDisc || list.style == QTextListFormat::ListCircle ||
                          list.style == QTextListFormat::ListSquare;
      // \leveltext starts with its length and uses \'0n as the place of level n's number. Prefix
      // "(" and suffix ")" give \'03(\'00); and \levelnumbers\'02, the position of that
      // placeholder.
      table += bullet ? "{\\leveltext\\'01\\'95;}{\\levelnumbers;}"
                      : "{\\leveltext" + Hex2(list.prefixLength + 1 + list.suffixLength) + list.prefix + "\\'0" + n +
                            list.suffix + ";}{\\levelnumbers" + Hex2(list.prefixLength + 1) + ";}";
      // Each level indents another 720 twips with a 360 hanging indent: level 0 gives \li720 and
      // level 1 gives \li1440, matching the \li written for its paragraphs.
      table += "\\fi-360\\li" + std::to_string(720 * (level + 1)) + "}";
    }
    table += "\\listid" + id + "}";
    // With \listoverridecount0, the override only binds \lsN to list N.
    overrides += "\r\n{\\listoverride\\listid" + id + "\\listoverridecount0\\ls" + id + "}";
  }
  return table + "}\r\n" + overrides + "}\r\n";
}

void TWriter::WriteFrame(const QTextFrame* frame) {
  for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
    if (const QTextFrame* child = it.currentFrame()) {
      // Tables are written as rows; any other frame is flattened into its blocks in order.
      if (const auto* table = qobject_cast<const QTextTable*>(child)) {
        WriteTable(table);
      } else {
        WriteFrame(child);
      }
    } else if (it.currentBlock().isValid()) {
      WriteBlock(it.currentBlock(), false, "\\par");
    }
  }
}

// The blocks of a frame in reading order; a nested table gives its cells'
// blocks row by row.
void TWriter::CollectBlocks(const QTextFrame* frame, std::vector<QTextBlock>& blocks) {
  for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
    if (const QTextFrame* child = it.currentFrame()) {
      if (const auto* table = qobject_cast<const QTextTable*>(child)) {
        for (int r = 0; r < table->rows(); ++r) {
          for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            // A merged cell is returned at every position it covers, so only its top-left position
            // contributes blocks, once.
            if (cell.row() != r || cell.column() != c) continue;
            for (QTextFrame::iterator ci = cell.begin(); !ci.atEnd(); ++ci) {
              if (const QTextFrame* inner = ci.currentFrame()) {
                CollectBlocks(inner, blocks);
              } else if (ci.currentBlock().isValid()) {
                blocks.push_back(ci.currentBlock());
              }
            }
          }
        }
      } else {
        CollectBlocks(child, blocks);
      }
    } else if (it.currentBlock().isValid()) {
      blocks.push_back(it.currentBlock());
    }
  }
}

void TWriter::WriteTable(const QTextTable* table) {
  // Columns past kMaxTableColumns get no boundary of their own; their cells are merged into the
  // row's last cell below.
  const int columns = std::min(table->columns(), kMaxTableColumns);
  const std::vector<int> boundaries = CellBoundaries(table->format(), columns);
  // Read once per table: every row gets the same boundaries and the same fit mode.
  const bool autoWidths = !HasColumnWidths(table->format());
  for (int r = 0; r < table->rows(); ++r) {
    // The row's cells, each ending at the boundary of its last column; a
    // cell merged from the row above stands as an empty cell of its width.
    // Cells past the last column a row can hold share the last one.
    struct TRowCell {
      int last;
      std::vector<QTextBlock> blocks;
    };
    std::vector<TRowCell> cells;
    for (int c = 0; c < table->columns();) {
      const QTextTableCell cell = table->cellAt(r, c);
      const int first = cell.column();
      // A span below 1 is treated as 1, so the loop always advances.
      const int span = std::max(cell.columnSpan(), 1);
      std::vector<QTextBlock> blocks;
      // A cell starting in an earlier row leaves blocks empty and becomes a blank cell in this
      // row.
      if (cell.row() == r) {
        for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
          if (const QTextFrame* inner = it.currentFrame()) {
            CollectBlocks(inner, blocks);
          } else if (it.currentBlock().isValid()) {
            blocks.push_back(it.currentBlock());
          }
        }
      }
      if (first >= columns && !cells.empty()) {
        cells.back().blocks.insert(cells.back().blocks.end(), blocks.begin(), blocks.end());
      } else {
        // A cell at column 1 spanning 2 ends at column 2 and takes boundaries[2]. A span reaching
        // past the cap is cut at the last column.
        cells.push_back({std::min(first + span, columns) - 1, std::move(blocks)});
      }
      // Skips the columns the cell covers; c + 1 keeps the loop moving if a cell reports a column
      // before c.
      c = std::max(first + span, c + 1);
    }
    Control("\\trowd\\trgaph108\\trleft0");
    // A table without widths is marked as one that fits its content, so
    // that it reads back without them; other readers need the boundaries.
    if (autoWidths) Control("\\trautofit1");
    for (const TRowCell& cell : cells) {
      if (autoWidths) Control("\\clftsWidth1");
      // last is always below columns, which equals boundaries' size.
      Control("\\cellx", boundaries[static_cast<size_t>(cell.last)]);
    }
    Raw("\r\n");
    for (const TRowCell& cell : cells) {
      if (cell.blocks.empty()) {
        // An empty cell still needs a paragraph in the table and its \cell mark, or the cells and
        // the \cellx list would no longer pair up.
        Control("\\pard\\intbl\\cell");
        Raw("\r\n");
        continue;
      }
      for (size_t i = 0; i < cell.blocks.size(); ++i) {
        // Only a cell's last paragraph ends with \cell; those before it end with \par inside the
        // cell.
        WriteBlock(cell.blocks[i], true, i + 1 == cell.blocks.size() ? "\\cell" : "\\par");
      }
    }
    Control("\\row");
    Raw("\r\n");
  }
}

void TWriter::WriteParagraphProperties(const QTextBlock& block, bool inTable) {
  const QTextBlockFormat f = block.blockFormat();
  Control("\\pard");
  if (inTable) Control("\\intbl");
  if (f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) Control("\\pagebb");
  // Left alignment writes nothing, because \pard resets to left.
  const Qt::Alignment align = f.alignment() & Qt::AlignHorizontal_Mask;
  if (align & Qt::AlignJustify) {
    Control("\\qj");
  } else if (align & Qt::AlignHCenter) {
    Control("\\qc");
  } else if (align & Qt::AlignRight) {
    Control("\\qr");
  }
  const QTextList* list = block.textList();
  if (list) {
    const QTextListFormat lf = list->format();
    // The first item met registers its list, so lists are numbered in order of first appearance.
    const int number = ListNumber(list);
    const TList& written = lists[static_cast<size_t>(number - 1)];
    const int level = written.level;
    // The \pntext group carries the item's label for readers that know no \pn.
    Raw("{\\pntext ");
    if (lf.style() == QTextListFormat::ListDisc || lf.style() == QTextListFormat::ListCircle ||
        lf.style() == QTextListFormat::ListSquare) {
      Raw("\\'b7");
    } else {
      std::string number;
      // itemNumber counts from 0, so with start 1 the third item is labelled 3.
      Text(ListNumberText(lf.style(), list->itemNumber(block) + written.start), number);
      Raw((written.prefix + number + written.suffix).c_str());
    }
    Raw("\\tab}{\\*\\pn");
    bool bullet = false;
    switch (lf.style()) {
      case QTextListFormat::ListDecimal: Raw("\\pnlvlbody\\pndec"); break;
      case QTextListFormat::ListLowerAlpha: Raw("\\pnlvlbody\\pnlcltr"); break;
      case QTextListFormat::ListUpperAlpha: Raw("\\pnlvlbody\\pnucltr"); break;
      case QTextListFormat::ListLowerRoman: Raw("\\pnlvlbody\\pnlcrm"); break;
      case QTextListFormat::ListUpperRoman: Raw("\\pnlvlbody\\pnucrm"); break;
      default:
        Raw("\\pnlvlblt");
        bullet = true;
        break;
    }
    if (bullet) {
      Raw("\\pnindent0{\\pntxtb\\'b7}}");
    } else {
      // A numbered level writes its start, then \pntxtb and \pntxta groups holding the text before
      // and after the number.
      Raw("\\pnindent0\\pnstart");
      Number(written.start);
      // Written piece by piece: GCC 12 warns (-Wrestrict, falsely) about a
      // string put before another in a release build.
      if (!written.prefix.empty()) {
        Raw("{");
        // The prefix group is left out when the prefix is empty, but the suffix group is always
        // written.
        Raw(WordWithText("\\pntxtb", written.prefix).c_str());
        Raw("}");
      }
      Raw("{");
      Raw(WordWithText("\\pntxta", written.suffix).c_str());
      Raw("}}");
    }
    // \ls and \ilvl follow the \pn group, as word processors write them:
    // some readers take a \pn group after them as a list of its own.
    Control("\\ls", number);
    if (level > 0) Control("\\ilvl", level);
    // A list item's indents come from its level, not from the block's own text indent and left
    // margin.
    Control("\\fi-360\\li", 720 * (level + 1));
  } else {
    // Zero values are omitted, since \pard resets them to 0.
    if (const int fi = Twips(f.textIndent())) Control("\\fi", fi);
    if (const int li = Twips(f.leftMargin())) Control("\\li", li);
  }
  if (const int ri = Twips(f.rightMargin())) Control("\\ri", ri);
  // A negative space before or after is written as nothing, since the value is raised to 0.
  if (const int sb = std::max(Twips(f.topMargin()), 0)) Control("\\sb", sb);
  if (const int sa = std::max(Twips(f.bottomMargin()), 0)) Control("\\sa", sa);
  const double height = f.lineHeight();
  switch (f.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
      // Qt's percentage times 2.4 is twentieths of a line: 150% gives \sl360\slmult1, and 100%
      // (240) is single spacing, which is the default and is omitted.
      if (height > 0 && std::lround(height * 2.4) != 240) {
        Control("\\sl", std::clamp(static_cast<int>(std::lround(height * 2.4)), 1, kMaxTwips));
        Control("\\slmult1");
      }
      break;
    case QTextBlockFormat::FixedHeight:
      if (const int t = Twips(height); t > 0) {
        // A negative \sl asks for exactly this height; a positive one, below, for at least this
        // height.
        Control("\\sl", -t);
        Control("\\slmult0");
      }
      break;
    case QTextBlockFormat::MinimumHeight:
      if (const int t = Twips(height); t > 0) {
        Control("\\sl", t);
        Control("\\slmult0");
      }
      break;
    default: break;
  }
  const QList<QTextOption::Tab> tabs = f.tabPositions();
  // At most 64 tab stops are written per paragraph.
  for (qsizetype i = 0; i < tabs.size() && i < 64; ++i) {
    switch (tabs[i].type) {
      case QTextOption::RightTab: Control("\\tqr"); break;
      case QTextOption::CenterTab: Control("\\tqc"); break;
      case QTextOption::DelimiterTab: Control("\\tqdec"); break;
      default: break;
    }
    // Left tabs write only their position; the other kinds put their type word before it.
    Control("\\tx", std::clamp(Twips(tabs[i].position), 0, kMaxTwips));
  }
}

void TWriter::WriteRun(const QTextCharFormat& format) {
  TRunState next;
  QString family;
  // The family list is read before the single family, and the document's default family fills in
  // when neither is set.
  const QVariant families = format.property(QTextFormat::FontFamilies);
  if (families.isValid()) {
    const QStringList list = families.toStringList();
    if (!list.isEmpty()) family = list.front();
  }
  if (family.isEmpty()) family = format.stringProperty(QTextFormat::FontFamily);
  if (family.isEmpty()) family = defaultFamily;
  next.font = FontIndex(family);
  // A run with no size of its own takes the document's default size.
  next.halfPoints = format.fontPointSize() > 0 ? HalfPoints(format.fontPointSize()) : defaultHalfPoints;
  // DemiBold and heavier weights count as bold.
  next.bold = format.fontWeight() >= QFont::DemiBold;
  next.italic = format.fontItalic();
  next.underline = format.fontUnderline();
  next.strike = format.fontStrikeOut();
  // A run with no brush keeps colour 0, the automatic colour, so \cf0 or \highlight0 closes a
  // previous colour.
  if (format.foreground().style() != Qt::NoBrush) next.foreground = ColourIndex(format.foreground().color());
  if (format.background().style() != Qt::NoBrush) next.background = ColourIndex(format.background().color());
  next.vertical = format.verticalAlignment();
  // Only superscript and subscript have RTF words; Qt's other vertical alignments are written as
  // normal.
  if (next.vertical != QTextCharFormat::AlignSuperScript && next.vertical != QTextCharFormat::AlignSubScript) {
    next.vertical = QTextCharFormat::AlignNormal;
  }
  if (next.font != state.font) Control("\\f", next.font);
  if (next.halfPoints != state.halfPoints) Control("\\fs", next.halfPoints);
  if (next.bold != state.bold) Control(next.bold ? "\\b" : "\\b0");
  if (next.italic != state.italic) Control(next.italic ? "\\i" : "\\i0");
  if (next.underline != state.underline) Control(next.underline ? "\\ul" : "\\ulnone");
  if (next.strike != state.strike) Control(next.strike ? "\\strike" : "\\strike0");
  if (next.foreground != state.foreground) Control("\\cf", next.foreground);
  if (next.background != state.background) Control("\\highlight", next.background);
  if (next.vertical != state.vertical) {
    Control(next.vertical == QTextCharFormat::AlignSuperScript ? "\\super"
            : next.vertical == QTextCharFormat::AlignSubScript ? "\\sub"
                                                                : "\\nosupersub");
  }
  state = next;
}

// Ends the formatting runs leave open before the paragraph mark, so that
// each paragraph reads the same in a reader that applies the running state
// to the mark: the mark keeps only the font and size, which set the height
// of an empty line.
void TWriter::CloseRun() {
  if (state.bold) Control("\\b0");
  if (state.italic) Control("\\i0");
  if (state.underline) Control("\\ulnone");
  if (state.strike) Control("\\strike0");
  if (state.foreground) Control("\\cf0");
  if (state.background) Control("\\highlight0");
  if (state.vertical != QTextCharFormat::AlignNormal) Control("\\nosupersub");
  // The font and size stay in state, so the next run writes \f or \fs only when they change.
  state.bold = state.italic = state.underline = state.strike = false;
  state.foreground = state.background = 0;
  state.vertical = QTextCharFormat::AlignNormal;
}

// The \pict group of an image, or nothing when the document does not hold it.
std::string TWriter::ImageGroup(const QTextImageFormat& format) const {
  const QUrl url(format.name());
  const QString scheme = url.scheme().toLower();
  // Only images the document holds are written; nothing is fetched.
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp")) {
    return {};
  }
  // The resource is decoded from whichever of the three types the document holds; anything else
  // leaves image null.
  const QVariant resource = document.resource(QTextDocument::ImageResource, url);
  QImage image;
  if (resource.userType() == QMetaType::QImage) {
    image = resource.value<QImage>();
  } else if (resource.userType() == QMetaType::QPixmap) {
    image = resource.value<QPixmap>().toImage();
  } else if (resource.userType() == QMetaType::QByteArray) {
    image.loadFromData(resource.toByteArray());
  }
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Every image is re-encoded as PNG, whatever form it was stored in, since only \pngblip is
  // written.
  if (!image.save(&buffer, "PNG")) return {};
  // The displayed size comes from the format when it sets one, else from the image's pixels. \picw
  // and \pich carry the pixel size.
  const int width = format.width() > 0 ? Twips(format.width()) : Twips(image.width());
  const int height = format.height() > 0 ? Twips(format.height()) : Twips(image.height());
  std::string group = "{\\pict\\pngblip\\picw" + std::to_string(image.width()) + "\\pich" +
                      std::to_string(image.height()) + "\\picwgoal" + std::to_string(std::max(width, 1)) +
                      "\\pichgoal" + std::to_string(std::max(height, 1)) + "\r\n";
  static const char* hex = "0123456789abcdef";
  group.reserve(group.size() + static_cast<size_t>(png.size()) * 2 + static_cast<size_t>(png.size()) / 32 + 4);
  for (qsizetype i = 0; i < png.size(); ++i) {
    const auto b = static_cast<unsigned char>(png[i]);
    group += hex[b >> 4];
    group += hex[b & 15];
    // A line break after every 64 bytes (128 hex digits) keeps lines short; readers ignore it
    // inside hex data.
    if (i % 64 == 63) group += "\r\n";
  }
  group += '}';
  return group;
}

void TWriter::WriteBlock(const QTextBlock& block, bool inTable, const char* ending) {
  WriteParagraphProperties(block, inTable);
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid()) continue;
    const QTextCharFormat format = fragment.charFormat();
    if (format.isImageFormat()) {
      const std::string group = ImageGroup(format.toImageFormat());
      if (group.empty()) continue;  // dropped with its format
      WriteRun(format);
      // Images next to each other with the same format share one fragment, one object character
      // each, so the group is written once per character.
      for (int i = 0; i < fragment.length(); ++i) Raw(group.c_str());
      continue;
    }
    // A run whose characters are all dropped leaves no format behind either.
    std::string text;
    Text(fragment.text(), text);
    if (text.empty()) continue;
    WriteRun(format);
    // The space owed to a preceding control word goes before the text, whose escaped form was
    // built without knowing delimit.
    if (delimit) body += ' ';
    delimit = false;
    body += text;
  }
  // Inside a table the ending must stay \cell or \par to keep the cells paired, so a page break
  // after is honoured only outside tables, where \page takes the place of \par.
  const bool breakAfter = !inTable && (block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter);
  // Formatting is closed before the mark so that the mark carries only font and size.
  CloseRun();
  Control(breakAfter ? "\\page" : ending);
  Raw("\r\n");
}

}  // namespace

std::string TRtfWriter::Write(const QTextDocument& document) {
  // A fresh writer per call, so font, colour and list numbering start over for each document.
  TWriter writer(document);
  return writer.Write();
}

}  // namespace desktop::richtext
