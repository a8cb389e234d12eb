/*
 * Turns template fonts into Qt fonts and measures text on one shared 720 dpi image, so layout
 * widths do not depend on the device that later draws the pages. Measured builds each distinct
 * font once and caches it with its metrics and its line height and ascent in mm. LayoutText uses
 * those cached metrics to split text into lines at its line breaks and, when wrapping, through
 * QTextLayout. ToQString decodes data-layer bytes as UTF-8 and falls back to Latin-1 when they are
 * not valid UTF-8.
 */
#include "desktop/report/ReportFont.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace desktop::report {

// Only these four names are mapped, compared without regard to case; any other face name is
// returned as given.
QString ResolveFontFamily(const std::string& name) {
  QString face = QString::fromStdString(name);
  if (face.compare("Arial", Qt::CaseInsensitive) == 0) return QStringLiteral("Liberation Sans");
  if (face.compare("Georgia", Qt::CaseInsensitive) == 0) return QStringLiteral("DejaVu Serif");
  if (face.compare("Times New Roman", Qt::CaseInsensitive) == 0) return QStringLiteral("Liberation Serif");
  if (face.compare("Courier New", Qt::CaseInsensitive) == 0) return QStringLiteral("Liberation Mono");
  return face;
}

QFont ToQFont(const TReportFont& font) {
  QFont f(ResolveFontFamily(font.name));
  // A size of zero or less falls back to 10 points.
  f.setPointSizeF(font.size > 0 ? font.size : 10);
  f.setBold(font.bold);
  f.setItalic(font.italic);
  f.setUnderline(font.underline);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
  return f;
}

const TMeasuredFont& Measured(const TReportFont& font) {
  // The key holds every field except color, so fonts that differ only in colour share one entry.
  // Entries are never removed, so every returned reference stays valid for the program's life.
  static std::map<std::tuple<std::string, double, bool, bool, bool>, std::unique_ptr<TMeasuredFont>> cache;
  auto key = std::make_tuple(font.name, font.size, font.bold, font.italic, font.underline);
  auto found = cache.find(key);
  if (found != cache.end()) return *found->second;
  QFont qfont = ToQFont(font);
  QFontMetricsF metrics(qfont, MeasureDevice());
  auto measured = std::make_unique<TMeasuredFont>(
      TMeasuredFont{qfont, metrics, MeasureToMm(metrics.height()), MeasureToMm(metrics.ascent())});
  return *cache.emplace(key, std::move(measured)).first->second;
}

QPaintDevice* MeasureDevice() {
  // Created on the first call and never freed. Its dots per metre give it a logical resolution of
  // kMeasureDpi: 720 / 0.0254 rounds to 28346.
  static QImage* device = [] {
    auto* image = new QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
    int dotsPerMeter = static_cast<int>(std::lround(kMeasureDpi / 0.0254));
    image->setDotsPerMeterX(dotsPerMeter);
    image->setDotsPerMeterY(dotsPerMeter);
    return image;
  }();
  return device;
}

double TextWidthMm(const QString& text, const QFont& font) {
  QFontMetricsF metrics(font, MeasureDevice());
  return MeasureToMm(metrics.horizontalAdvance(text));
}

double LineHeightMm(const QFont& font) {
  QFontMetricsF metrics(font, MeasureDevice());
  return MeasureToMm(metrics.height());
}

std::vector<TTextLine> LayoutText(const QString& text, const TMeasuredFont& font, double widthMm, bool wrap) {
  std::vector<TTextLine> lines;
  auto width = [&](const QString& piece) { return MeasureToMm(font.metrics.horizontalAdvance(piece)); };
  // Past this many characters a line's width no longer fits the measure's
  // fixed-point numbers (it wraps round, and a memo of one long line would
  // seem to fit on one line): such text is always broken into lines.
  constexpr qsizetype kMeasurableLength = 4096;
  // The fast path takes only text without line breaks, and wrapped text only up to
  // kMeasurableLength characters.
  if (!text.contains(QChar('\n')) && !text.contains(QChar('\r')) && (!wrap || text.size() <= kMeasurableLength)) {
    // One paragraph, the common case: no wrapping needed when it fits.
    const double w = width(text);
    // One line is returned when no wrapping is asked, the text fits, or it is empty; wider text
    // falls through to the full layout below.
    if (!wrap || w <= widthMm || text.isEmpty()) return {{text, w}};
  }
  QString normalized = text;
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalized.replace(QChar('\r'), QChar('\n'));
  const QStringList paragraphs = normalized.split(QChar('\n'));
  // The width is floored at 0.1 mm so a zero or negative width still gives a positive line width:
  // 0 mm becomes 0.1 mm, about 2.83 measuring units.
  const double measureWidth = MmToMeasure(std::max(widthMm, 0.1));
  for (const QString& paragraph : paragraphs) {
    // Empty paragraphs, as from two line breaks in a row, keep an empty line each, so blank lines
    // survive.
    if (!wrap || paragraph.isEmpty()) {
      lines.push_back({paragraph, width(paragraph)});
      continue;
    }
    QTextLayout layout(paragraph, font.font, MeasureDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(measureWidth);
      QString piece = paragraph.mid(line.textStart(), line.textLength());
      while (piece.endsWith(QChar(' '))) piece.chop(1);
      lines.push_back({piece, width(piece)});
    }
    layout.endLayout();
  }
  // Callers always get at least one line.
  if (lines.empty()) lines.push_back({QString(), 0});
  return lines;
}

QString ToQString(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Latin-1 is used only when decoding produced replacement characters that the bytes did not
  // already hold as an encoded U+FFFD, which means the bytes were not valid UTF-8.
  if (s.contains(QChar::ReplacementCharacter) && text.find("\xEF\xBF\xBD") == std::string::npos) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  }
  return s;
}

}  // namespace desktop::report
