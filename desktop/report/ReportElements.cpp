/*
 * Turns each element kind into display items for a band layout: measured text lines, rich text
 * with its cut points, pictures, shapes and Code 39 bars. A disabled element adds nothing. Values
 * that depend on the data or the page come through the layout's context. Stretching text and rich
 * text raise stretchBottom to their content's lower edge.
 */
#include "desktop/report/ReportElements.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "desktop/report/Code39.h"
#include "desktop/report/ReportError.h"
#include "desktop/richtext/Rtf.h"

namespace desktop::report {

// ---- Text ----

void TReportText::Layout(TBandLayout& layout) {
  if (!enabled) return;
  const QString text = Text(layout);
  const TMeasuredFont& measured = Measured(font);
  const double lineHeight = measured.lineHeight;
  double x = left;
  double w = width;
  std::vector<TTextLine> lines;
  // Auto-size without wrapping lays lines at natural width, then shrinks the frame to the widest
  // line while keeping its aligned edge. With left 10, width 50, natural 20 and right alignment, x
  // becomes 40.
  if (autoSize && !wordWrap) {
    lines = LayoutText(text, measured, 0, false);
    double natural = 0;
    for (const TTextLine& line : lines) natural = std::max(natural, line.width);
    if (alignment & Qt::AlignRight) {
      x = left + width - natural;
    } else if (alignment & Qt::AlignHCenter) {
      x = left + (width - natural) / 2;
    }
    w = natural;
  } else {
    lines = LayoutText(text, measured, width, wordWrap);
  }
  // An anchor places the frame relative to the band width, overriding any position chosen above.
  switch (anchor) {
    case TBandAnchor::Left:
      x = 0;
      break;
    case TBandAnchor::Center:
      x = (layout.width - w) / 2;
      break;
    case TBandAnchor::Right:
      x = layout.width - w;
      break;
    case TBandAnchor::None:
      break;
  }
  size_t shown = lines.size();
  if (!stretch && !autoSize) {
    // A fixed frame shows the lines that fit, and always the first.
    size_t fit = static_cast<size_t>(std::max(1.0, std::floor(height / lineHeight + 0.01)));
    shown = std::min(shown, fit);
  }
  const double contentHeight = static_cast<double>(shown) * lineHeight;
  // A stretching frame grows to its content but never shrinks below its height.
  const double frameHeight = stretch ? std::max(height, contentHeight) : height;
  if (!transparent) {
    TDisplayItem fill;
    fill.kind = TDisplayItem::Kind::Fill;
    fill.rect = QRectF(x, top, w, frameHeight);
    fill.fill = background;
    fill.element = name;
    layout.Add(std::move(fill));
  }
  for (size_t i = 0; i < shown; ++i) {
    // An empty line still takes its line height but adds no item.
    if (lines[i].text.isEmpty()) continue;
    TDisplayItem item;
    item.kind = TDisplayItem::Kind::Text;
    item.rect = QRectF(x, top + static_cast<double>(i) * lineHeight, w, lineHeight);
    item.text = lines[i].text;
    item.textWidth = lines[i].width;
    item.ascent = measured.ascent;
    item.font = measured.font;
    item.color = font.color;
    item.align = alignment & Qt::AlignHorizontal_Mask;
    item.element = name;
    layout.Add(std::move(item));
  }
  if (ruledBelow) {
    TDisplayItem rule;
    rule.kind = TDisplayItem::Kind::Line;
    // With auto-size the rule follows the content even without stretch. For height 5 and three 4
    // mm lines, it sits 12 mm below top.
    double y = top + std::max(height, autoSize ? contentHeight : frameHeight);
    rule.rect = QRectF(QPointF(x, y), QPointF(x + w, y));
    rule.penWidth = PointsToMm(1);
    rule.element = name;
    layout.Add(std::move(rule));
  }
  if (stretch) layout.stretchBottom = std::max(layout.stretchBottom, top + contentHeight);
}

// Lines are joined with newlines, with none at the end.
QString TReportMemo::Text(TBandLayout&) {
  QString text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += QChar('\n');
    text += ToQString(lines[i]);
  }
  return text;
}

QString TReportSysData::Text(TBandLayout& layout) {
  QString value;
  switch (kind) {
    case TSysDataKind::PageNumber:
      value = QString::number(layout.context->PageNumber());
      break;
    case TSysDataKind::Date:
      value = layout.context->DateText();
      break;
    case TSysDataKind::Time:
      value = layout.context->TimeText();
      break;
    case TSysDataKind::DateTime:
      value = layout.context->DateText() + " " + layout.context->TimeText();
      break;
    case TSysDataKind::Title:
      value = layout.context->Title();
      break;
    case TSysDataKind::DetailCount:
      value = QString::number(layout.context->DetailCount());
      break;
  }
  // The prefix is put before every kind of value.
  return ToQString(prefix) + value;
}

// ---- Rich text ----

void TReportRichText::SetDocument(const QTextDocument& document) {
  // Stores a clone, so later edits to the caller's document do not reach the report.
  document_.reset(document.clone());
}

void TReportRichText::SetText(std::string_view richText) {
  document_ = std::make_unique<QTextDocument>();
  desktop::richtext::TRtfReader::Read(richText, *document_);
}

void TReportRichText::Layout(TBandLayout& layout) {
  if (!enabled) return;
  std::shared_ptr<QTextDocument> doc;
  // A field source is read again at every layout. Its font is set before reading, so the rich text
  // takes it as the default; a read that stops short raises EReportCancelled.
  if (!field.empty()) {
    doc = std::make_shared<QTextDocument>();
    doc->setDefaultFont(ToQFont(font));
    const bool whole = desktop::richtext::TRtfReader::Read(
        layout.context->FieldBytes(dataSet, field), *doc,
        [&](size_t done, size_t total) { return layout.context->ReadProgress(done, total); });
    if (!whole) throw EReportCancelled();
  } else if (document_) {
    doc.reset(document_->clone());
  } else {
    doc = std::make_shared<QTextDocument>();
  }
  if (field.empty()) doc->setDefaultFont(ToQFont(font));
  // Measuring on the measuring device with no margin at the element's width gives heights in the
  // same units that sliceHeight and the breaks use.
  doc->documentLayout()->setPaintDevice(MeasureDevice());
  doc->setDocumentMargin(0);
  doc->setTextWidth(MmToMeasure(width));
  const double total = doc->size().height();
  const double totalMm = MeasureToMm(total);

  std::vector<double> breaks;
  if (stretch) {
    // Every line's lower edge is a place the document may be cut.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
      const QRectF box = doc->documentLayout()->blockBoundingRect(block);
      const QTextLayout* lines = block.layout();
      if (lines == nullptr) continue;
      for (int i = 0; i < lines->lineCount(); ++i) {
        QTextLine line = lines->lineAt(i);
        breaks.push_back(MeasureToMm(box.top() + line.y() + line.height()));
      }
    }
    std::sort(breaks.begin(), breaks.end());
  }
  TDisplayItem item;
  item.kind = TDisplayItem::Kind::RichText;
  item.document = doc;
  item.sliceTop = 0;
  // Without stretch only the element's own height of the document is shown, and the rest is
  // cropped.
  item.sliceHeight = stretch ? total : MmToMeasure(height);
  item.rect = QRectF(left, top, width, stretch ? totalMm : height);
  item.element = name;
  layout.Add(std::move(item), std::move(breaks));
  if (stretch) layout.stretchBottom = std::max(layout.stretchBottom, top + totalMm);
}

// ---- Images ----

void TReportImage::LoadFromFile(const std::string& path) {
  QString name = QString::fromStdString(path);
  // Backslashes become slashes. When the file is missing, its folder is searched for a name equal
  // except in case.
  name.replace(QChar('\\'), QChar('/'));
  QFileInfo info(name);
  if (!info.exists()) {
    // Program folders are matched without regard to case.
    QDir folder = info.dir();
    const QStringList entries = folder.entryList(QDir::Files);
    for (const QString& entry : entries) {
      if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) {
        name = folder.filePath(entry);
        break;
      }
    }
  }
  auto picture = std::make_shared<QImage>();
  if (!QFileInfo::exists(name)) {
    throw EReportError("Cannot open file \"" + path + "\". No such file or directory");
  }
  // The stored picture is replaced only after a successful load; both failures raise EReportError
  // naming the path as given.
  if (!picture->load(name)) throw EReportError("Cannot read the picture in \"" + path + "\"");
  picture_ = std::move(picture);
}

void TReportImage::SetPicture(const QImage& image) {
  picture_ = image.isNull() ? nullptr : std::make_shared<QImage>(image);
}

void TReportImage::Layout(TBandLayout& layout) {
  if (!enabled) return;
  std::shared_ptr<const QImage> picture = picture_;
  // A field replaces the stored picture; empty or unreadable bytes give no item at all rather than
  // the stored picture.
  if (!field.empty()) {
    const std::string bytes = layout.context->FieldBytes(dataSet, field);
    auto image = std::make_shared<QImage>();
    if (!bytes.empty() &&
        image->loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
      picture = std::move(image);
    } else {
      picture.reset();
    }
  }
  if (!picture) return;
  TDisplayItem item;
  item.kind = TDisplayItem::Kind::Image;
  item.rect = QRectF(left, top, width, height);
  item.image = std::move(picture);
  item.element = name;
  layout.Add(std::move(item));
}

// ---- Shapes ----

void TReportShape::Layout(TBandLayout& layout) {
  if (!enabled) return;
  TDisplayItem item;
  item.penColor = penColor;
  item.penWidth = PointsToMm(penWidth);
  item.element = name;
  switch (shape) {
    case TShapeKind::Rectangle:
      item.kind = TDisplayItem::Kind::Frame;
      item.rect = QRectF(left, top, width, height);
      item.fill = fill;
      break;
    case TShapeKind::HorizontalLine:
      item.kind = TDisplayItem::Kind::Line;
      // Lines run through the middle of the element's frame; only a rectangle uses the fill.
      item.rect = QRectF(QPointF(left, top + height / 2), QPointF(left + width, top + height / 2));
      break;
    case TShapeKind::VerticalLine:
      item.kind = TDisplayItem::Kind::Line;
      item.rect = QRectF(QPointF(left + width / 2, top), QPointF(left + width / 2, top + height));
      break;
  }
  layout.Add(std::move(item));
}

// ---- Code 39 ----

void TReportBarcode39::Layout(TBandLayout& layout) {
  if (!enabled || text.empty()) return;
  std::vector<double> runs;
  if (EncodeCode39(text, narrow, runs)) {
    double total = 0;
    for (double run : runs) total += run;
    TDisplayItem item;
    item.kind = TDisplayItem::Kind::Bars;
    // The bars take at least the element's width unless auto-sized. "A" with narrow 0.5 has six
    // narrow and three wide runs: 3 + 4.5 = 7.5 mm.
    item.rect = QRectF(left, top, autoSize ? total : std::max(total, width), height);
    item.runs = std::move(runs);
    item.text = ToQString(text).toUpper();
    item.element = name;
    layout.Add(std::move(item));
    return;
  }
  // Text that Code 39 cannot encode is shown as one plain line at its measured width instead.
  const TMeasuredFont& measured = Measured(font);
  TDisplayItem item;
  item.kind = TDisplayItem::Kind::Text;
  item.text = ToQString(text);
  item.textWidth = MeasureToMm(measured.metrics.horizontalAdvance(item.text));
  item.ascent = measured.ascent;
  item.rect = QRectF(left, top, item.textWidth, measured.lineHeight);
  item.font = measured.font;
  item.color = font.color;
  item.element = name;
  layout.Add(std::move(item));
}

}  // namespace desktop::report
