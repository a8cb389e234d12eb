// Windows code pages of RTF text: the document's \ansicpg, a font's
// \fcharset or \cpg. Windows-1252 is decoded from a table of its own (it is
// what nearly every memo uses); every other page goes through ICU.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string_view>

namespace desktop::richtext {

// The code page Windows uses for a font charset number (\fcharsetN); 0 when
// the charset names no page of its own (DEFAULT_CHARSET follows the document).
int CodePageOfCharset(int charset);

// Byte of a character in Windows-1252, or -1 when the page does not hold it.
int Windows1252Byte(char16_t ch);

// Appends bytes of Windows-1252 to a string.
void AppendWindows1252(std::string_view bytes, QString& out);

// Decodes byte runs in any code page. An unknown or unavailable page reads
// as Windows-1252. Converters are opened once per page and kept. Korean
// Johab (1361), which ICU lacks, is decoded here: its syllables are bit
// fields and its symbols and Hanja the rows of KS X 1001 (EUC-KR) moved.
class TCodePageDecoder {
 public:
  TCodePageDecoder();
  ~TCodePageDecoder();
  TCodePageDecoder(const TCodePageDecoder&) = delete;
  TCodePageDecoder& operator=(const TCodePageDecoder&) = delete;

  // Appends the text of the bytes in code page `codePage` to `out`.
  void Append(int codePage, std::string_view bytes, QString& out);

 private:
  struct TConverter;
  TConverter* Open(int codePage);
  void AppendJohab(std::string_view bytes, QString& out);
  std::map<int, std::unique_ptr<TConverter>> converters;
};

}  // namespace desktop::richtext
