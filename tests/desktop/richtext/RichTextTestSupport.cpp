/*
 * Turns a QTextDocument into comparable text. Describe starts at the root frame, and DescribeFrame
 * walks it in order: it recurses into nested frames and table cells, and passes each block with a
 * place prefix to DescribeBlock. DescribeBlock writes one line per block: alignment, list
 * membership, spacing and tabs, then runs whose formats look alike merged. ListLabels walks blocks
 * flatly instead. DescribeRtf and Fixture connect these to the RTF reader and to files on disk.
 */
#include "tests/desktop/richtext/RichTextTestSupport.h"

#include "desktop/richtext/Rtf.h"
#include "desktop/richtext/RtfDocumentBuilder.h"

#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace desktop::richtext::test {

namespace {

// Tries the first FontFamilies entry, then FontFamily, then the document's default family, so a
// run with no family set shows the default.
QString Family(const QTextCharFormat& f, const QTextDocument& doc) {
  const QStringList families = f.property(QTextFormat::FontFamilies).toStringList();
  if (!families.isEmpty() && !families.front().isEmpty()) return families.front();
  const QString family = f.stringProperty(QTextFormat::FontFamily);
  return family.isEmpty() ? doc.defaultFont().family() : family;
}

void DescribeBlock(const QTextBlock& block, const QTextDocument& doc, const std::string& place,
                   std::ostringstream& out) {
  const QTextBlockFormat b = block.blockFormat();
  out << place;
  // Only horizontal bits are kept; justify is tested first, and left alignment prints nothing.
  const Qt::Alignment align = b.alignment() & Qt::AlignHorizontal_Mask;
  if (align & Qt::AlignJustify) out << " justify";
  else if (align & Qt::AlignHCenter) out << " centre";
  else if (align & Qt::AlignRight) out << " right";
  // A list block prints style and indent, plus Qt's zero-based item number plus one; for example
  // "list-4/1#2" is the second item. Its left margin and first indent are not printed.
  if (const QTextList* list = block.textList()) {
    // The item's number shows which list it joined.
    out << " list" << int(list->format().style()) << "/" << list->format().indent() << "#"
        << list->itemNumber(block) + 1;
    const QVariant start = list->format().property(kListStartProperty);
    if (start.isValid()) out << " from" << start.toInt();
  } else {
    if (b.leftMargin() != 0) out << " li" << b.leftMargin();
    if (b.textIndent() != 0) out << " fi" << b.textIndent();
  }
  if (b.rightMargin() != 0) out << " ri" << b.rightMargin();
  if (b.topMargin() != 0) out << " sb" << b.topMargin();
  if (b.bottomMargin() != 0) out << " sa" << b.bottomMargin();
  // The type is printed as its enum number before the height, as in "sl1:115".
  if (b.lineHeightType() != QTextBlockFormat::SingleHeight) out << " sl" << b.lineHeightType() << ":" << b.lineHeight();
  if (b.pageBreakPolicy() != QTextFormat::PageBreak_Auto) out << " page" << int(b.pageBreakPolicy());
  for (const QTextOption::Tab& tab : b.tabPositions()) out << " tab" << int(tab.type) << ":" << tab.position;
  out << " |";
  // Runs that look the same are one run: Qt may split them on properties
  // RTF does not carry.
  std::string lastFormat;
  std::string text;
  // Writes the pending run, if any, and empties its text. The quoted text is left out only for an
  // image run with no text.
  auto flush = [&] {
    if (lastFormat.empty()) return;
    out << " [" << lastFormat;
    if (!text.empty() || lastFormat.rfind("image", 0) != 0) out << " \"" << text << "\"";
    out << "]";
    text.clear();
  };
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment frag = it.fragment();
    const QTextCharFormat f = frag.charFormat();
    std::ostringstream fmt;
    // An image flushes the pending run and is written as a run of its own. lastFormat is then
    // cleared so the following text never merges with it. The line shows the resource's pixel size
    // and then the size set in the format.
    if (f.isImageFormat()) {
      const QTextImageFormat img = f.toImageFormat();
      const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>();
      fmt << "image " << image.width() << "x" << image.height() << " shown " << img.width() << "x" << img.height();
      flush();
      lastFormat = fmt.str();
      flush();
      lastFormat.clear();
      continue;
    }
    fmt << Family(f, doc).toStdString() << " "
        << (f.fontPointSize() > 0 ? f.fontPointSize() : doc.defaultFont().pointSizeF());
    // Any weight from DemiBold upward counts as bold.
    if (f.fontWeight() >= QFont::DemiBold) fmt << " b";
    if (f.fontItalic()) fmt << " i";
    if (f.fontUnderline()) fmt << " ul";
    if (f.fontStrikeOut()) fmt << " strike";
    if (f.foreground().style() != Qt::NoBrush) fmt << " fg" << f.foreground().color().name().toStdString();
    if (f.background().style() != Qt::NoBrush) fmt << " bg" << f.background().color().name().toStdString();
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) fmt << " super";
    if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) fmt << " sub";
    // A fragment whose description matches the pending one only adds its text, so Qt's splits on
    // unprinted properties vanish.
    if (fmt.str() != lastFormat) {
      flush();
      lastFormat = fmt.str();
    }
    text += frag.text().toStdString();
  }
  flush();
  out << "\n";
}

void DescribeFrame(const QTextFrame* frame, const QTextDocument& doc, const std::string& place,
                   std::ostringstream& out) {
  for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
    if (const QTextFrame* child = it.currentFrame()) {
      if (const auto* table = qobject_cast<const QTextTable*>(child)) {
        out << place << "table " << table->rows() << "x" << table->columns() << "\n";
        for (int r = 0; r < table->rows(); ++r) {
          for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            // For a covered position, cellAt answers the spanning cell, so each merged cell is
            // described once, at its top-left.
            if (cell.row() != r || cell.column() != c) continue;  // covered by a merged cell
            std::string cellPlace = place + "  cell" + std::to_string(r) + "," + std::to_string(c);
            if (cell.rowSpan() > 1 || cell.columnSpan() > 1) {
              cellPlace += " span" + std::to_string(cell.rowSpan()) + "x" + std::to_string(cell.columnSpan());
            }
            // Blocks in a cell take the cell's place as their prefix ("  cell0,1 |"). Frames
            // nested in the cell get it plus a space.
            for (QTextFrame::iterator ci = cell.begin(); !ci.atEnd(); ++ci) {
              if (ci.currentFrame()) {
                DescribeFrame(ci.currentFrame(), doc, cellPlace + " ", out);
              } else {
                DescribeBlock(ci.currentBlock(), doc, cellPlace, out);
              }
            }
          }
        }
      } else {
        DescribeFrame(child, doc, place + "frame ", out);
      }
    } else {
      DescribeBlock(it.currentBlock(), doc, place + "p", out);
    }
  }
}

}  // namespace

std::string Describe(const QTextDocument& document) {
  std::ostringstream out;
  DescribeFrame(document.rootFrame(), document, "", out);
  return out.str();
}

std::string ListLabels(const QTextDocument& document) {
  std::string labels;
  // document blocks run through table cells as well, in document order.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!labels.empty()) labels += "|";
    const QTextList* list = block.textList();
    if (!list) {
      labels += "-";
      continue;
    }
    const QTextListFormat::Style style = list->format().style();
    // Disc, circle and square give "*"; other styles use Qt's own item text.
    const bool bullet = style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
                        style == QTextListFormat::ListSquare;
    labels += bullet ? std::string("*") : list->itemText(block).toStdString();
  }
  return labels;
}

std::string DescribeRtf(std::string_view rtf) {
  QTextDocument doc;
  TRtfReader::Read(rtf, doc);
  return Describe(doc);
}

std::string Fixture(const std::string& name) {
  // Without MAVREL_SOURCE_DIR the path is relative to the working directory. The file is read in
  // binary so its bytes arrive unchanged, and a file that cannot be opened throws.
  const char* root = std::getenv("MAVREL_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/tests/desktop/richtext/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace desktop::richtext::test
