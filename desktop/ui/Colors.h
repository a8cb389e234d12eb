// Colours as the program writes them: TColor holds 0x00BBGGRR (or a system
// colour, 0x80000000 + index). Colour texts are a name ("clTeal") for the
// named colours and "$" with eight hexadecimal digits otherwise; reading
// accepts names, "$" hexadecimal and decimal numbers.
//
// Font styles travel as bits: bold 1, italic 2, underline 4, strike-out 8.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace desktop::ui {

using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clMoneyGreen = 0xC0DCC0;
inline constexpr TColor clSkyBlue = 0xF0CAA6;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clMedGray = 0xA4A0A0;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
inline constexpr TColor clHighlight = static_cast<TColor>(0x8000000D);
inline constexpr TColor clHighlightText = static_cast<TColor>(0x8000000E);
inline constexpr TColor clBtnText = static_cast<TColor>(0x80000012);

// Raised for a colour text that is neither a name nor a number.
class EColorConvertError : public std::runtime_error {
 public:
  explicit EColorConvertError(const std::string& message) : std::runtime_error(message) {}
};

// "clTeal", or "$00BBGGRR" for colours without a name.
QString ColorToString(TColor color);
// Names (any case), "$" hexadecimal or decimal; raises EColorConvertError otherwise.
TColor StringToColor(const QString& text);
// The name of a named colour, or nothing.
std::optional<QString> ColorToIdent(TColor color);

// Screen colours: system colours come from the application's palette.
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

enum TFontStyleBit : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
// Applies the low four bits to a font (other bits are ignored).
void SetFontStyleBits(QFont& font, int bits);
int FontStyleBits(const QFont& font);

}  // namespace desktop::ui
