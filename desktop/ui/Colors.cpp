/*
 * Converts between the class library's TColor numbers and Qt colours, names and strings. A TColor
 * holds red in its low byte, with green and blue above it; a value with the top bit set names a
 * system colour, which is resolved through the application palette at the moment of conversion.
 * kNames serves both directions, so an ident written by ColorToString reads back through
 * StringToColor. The font-style helpers translate the fs bits to and from QFont flags.
 */
#include "desktop/ui/Colors.h"

#include <QApplication>
#include <QPalette>

namespace desktop::ui {

namespace {

struct TNamedColor {
  TColor color;
  const char* name;
};

const TNamedColor kNames[] = {
    {clBlack, "clBlack"},       {clMaroon, "clMaroon"},   {clGreen, "clGreen"},
    {clOlive, "clOlive"},       {clNavy, "clNavy"},       {clPurple, "clPurple"},
    {clTeal, "clTeal"},         {clGray, "clGray"},       {clSilver, "clSilver"},
    {clRed, "clRed"},           {clLime, "clLime"},       {clYellow, "clYellow"},
    {clBlue, "clBlue"},         {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"},
    {clWhite, "clWhite"},       {clMoneyGreen, "clMoneyGreen"}, {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},       {clMedGray, "clMedGray"}, {clNone, "clNone"},
    {clDefault, "clDefault"},   {clBtnFace, "clBtnFace"}, {clWindow, "clWindow"},
    {clWindowText, "clWindowText"}, {clHighlight, "clHighlight"}, {clHighlightText, "clHighlightText"},
    {clBtnText, "clBtnText"},
};

}  // namespace

std::optional<QString> ColorToIdent(TColor color) {
  for (const TNamedColor& n : kNames)
    if (n.color == color) return QString::fromLatin1(n.name);
  return std::nullopt;
}

QString ColorToString(TColor color) {
  if (std::optional<QString> name = ColorToIdent(color)) return *name;
  // A colour without a name becomes eight upper-case hex digits after a dollar sign: red 255 gives
  // $000000FF.
  return QStringLiteral("$%1").arg(static_cast<uint32_t>(color), 8, 16, QLatin1Char('0')).toUpper();
}

TColor StringToColor(const QString& text) {
  QString t = text.trimmed();
  // Names match without regard to case after trimming, so " clred " reads as clRed.
  for (const TNamedColor& n : kNames)
    if (t.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) return n.color;
  bool ok = false;
  qlonglong v = 0;
  // The sign is taken off before the prefix is checked, so "-$1" parses as -1.
  bool negative = t.startsWith(QLatin1Char('-'));
  QString digits = negative ? t.mid(1) : t;
  if (digits.startsWith(QLatin1Char('$'))) {
    v = digits.mid(1).toLongLong(&ok, 16);
  } else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    v = digits.mid(2).toLongLong(&ok, 16);
  } else {
    v = digits.toLongLong(&ok, 10);
  }
  if (negative) v = -v;
  // Accepts the span of both int32 and uint32, so "-1" and "$FFFFFFFF" give the same bit pattern;
  // text that fails to parse, or overflows toLongLong, leaves ok false.
  if (!ok || v < INT32_MIN || v > static_cast<qlonglong>(UINT32_MAX))
    throw EColorConvertError("'" + text.toStdString() + "' is not a valid integer value");
  return static_cast<TColor>(static_cast<uint32_t>(v));
}

QColor ToQColor(TColor color) {
  uint32_t c = static_cast<uint32_t>(color);
  // With the top bit set, the low byte picks the palette role, and codes not listed fall back to
  // the button face colour.
  if ((c & 0x80000000u) != 0) {
    const QPalette pal = QApplication::palette();
    switch (c & 0xFF) {
      case 0x05: return pal.color(QPalette::Base);
      case 0x08: return pal.color(QPalette::Text);
      case 0x0D: return pal.color(QPalette::Highlight);
      case 0x0E: return pal.color(QPalette::HighlightedText);
      case 0x12: return pal.color(QPalette::ButtonText);
      default: return pal.color(QPalette::Button);
    }
  }
  // clNone becomes fully transparent, and clDefault becomes the palette's window colour.
  if (color == clNone) return QColor(Qt::transparent);
  if (color == clDefault) return QApplication::palette().color(QPalette::Window);
  // Low byte is red, the next is green and the next is blue: $00FF8000 gives red 0, green 128 and
  // blue 255.
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

TColor FromQColor(const QColor& color) {
  // Any colour spec is converted to RGB first; alpha is dropped, so a transparent QColor comes
  // back as an opaque colour, not clNone.
  QColor rgb = color.toRgb();
  return static_cast<TColor>(static_cast<uint32_t>(rgb.red()) | (static_cast<uint32_t>(rgb.green()) << 8) |
                             (static_cast<uint32_t>(rgb.blue()) << 16));
}

void SetFontStyleBits(QFont& font, int bits) {
  // Every flag is set or cleared, so a bit absent from the mask turns that style off.
  font.setBold((bits & fsBold) != 0);
  font.setItalic((bits & fsItalic) != 0);
  font.setUnderline((bits & fsUnderline) != 0);
  font.setStrikeOut((bits & fsStrikeOut) != 0);
}

int FontStyleBits(const QFont& font) {
  return (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0) | (font.underline() ? fsUnderline : 0) |
         (font.strikeOut() ? fsStrikeOut : 0);
}

}  // namespace desktop::ui
