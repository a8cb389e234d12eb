// Symbol fonts (\fcharset2) draw their own glyph for each byte. The ones
// word processors use for Greek letters, bullets, ticks and boxes (Symbol,
// Wingdings, Wingdings 2 and 3, Webdings) are read as the Unicode characters
// those glyphs show, so text copies, searches and prints right without the
// font.
#pragma once

#include <QString>

namespace desktop::richtext {

// The table of a symbol font by its family name, or null for a font whose
// glyphs are not known here.
const char32_t* SymbolFontTable(const QString& family);

// Appends the character of byte `byte` (or of the private-use character
// U+F000 + byte, as Windows passes symbol glyphs) in the font's table; a byte
// the font leaves empty reads as Windows-1252.
void AppendSymbol(const char32_t* table, unsigned char byte, QString& out);

}  // namespace desktop::richtext
