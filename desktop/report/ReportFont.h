// TReportFont: a font as report templates name it (face, size in points,
// style, colour), and the measuring services every layout step shares.
//
// Templates name Windows faces; ToQFont maps them to the metric-compatible
// faces installed with the program ("Arial" to "Liberation Sans", "Georgia"
// to "DejaVu Serif") and turns hinting off, so that text measured while the
// pages are laid out keeps its width on every device it is drawn on.
//
// Lengths on pages are millimetres. Layout measures on one fixed 720 dpi
// device (MeasureDevice), whatever device the pages are drawn on later.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <string>
#include <vector>

class QPaintDevice;

namespace desktop::report {

struct TReportFont {
  std::string name = "Arial";
  double size = 10;  // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  QColor color = Qt::black;
};

// The installed face that stands in for a template's face name.
QString ResolveFontFamily(const std::string& name);
QFont ToQFont(const TReportFont& font);

// A font with its measures on the measuring device, made once per distinct
// font and kept for the program's life (layout runs on the GUI thread only).
struct TMeasuredFont {
  QFont font;
  QFontMetricsF metrics;
  double lineHeight = 0;  // mm
  double ascent = 0;      // mm
};
const TMeasuredFont& Measured(const TReportFont& font);

// The device all layout is measured on, and its resolution.
constexpr double kMeasureDpi = 720.0;
QPaintDevice* MeasureDevice();
inline double MeasureToMm(double units) {
  return units * 25.4 / kMeasureDpi;
}
inline double MmToMeasure(double mm) {
  return mm * kMeasureDpi / 25.4;
}
inline double PointsToMm(double points) {
  return points * 25.4 / 72.0;
}

// Width of one line of text in mm, and the height of one line of the font.
double TextWidthMm(const QString& text, const QFont& font);
double LineHeightMm(const QFont& font);

// One laid-out line of a text: its characters and its width in mm.
struct TTextLine {
  QString text;
  double width = 0;
};
// Breaks a text into lines: at its line breaks, and, when `wrap` is set, at
// word boundaries (inside a word only when the word alone is wider) so that
// no line is wider than `widthMm`. An empty text gives one empty line.
std::vector<TTextLine> LayoutText(const QString& text, const TMeasuredFont& font, double widthMm, bool wrap);

// Text of the data layers (UTF-8, or a single-byte code page when it is not
// valid UTF-8) as a QString.
QString ToQString(const std::string& text);

}  // namespace desktop::report
