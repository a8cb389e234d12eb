#include "desktop/richtext/CodePage.h"

#include <unicode/ucnv.h>

#include <array>
#include <string>

namespace desktop::richtext {

namespace {

// 0x80..0x9F of Windows-1252. The five bytes the page leaves undefined map
// to the C1 controls of the same value, as Windows converts them, so they
// survive a round trip.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Pages ICU knows under another name than windows-N, cpN or ibm-N. The
// Macintosh pages ICU lacks read through the page they were derived from:
// Mac Japanese, Chinese and Korean are Shift-JIS, Big5, GB 2312 and EUC-KR
// with a few Apple additions, Mac Thai is TIS-620 with a few more, Mac
// Ukrainian is Mac Cyrillic with two letters moved and Mac Icelandic,
// Croatian and Romanian are Mac Roman with a few letters exchanged.
const char* IcuName(int codePage) {
  switch (codePage) {
    case 708: return "ISO-8859-6";
    case 10001: return "Shift_JIS";
    case 10002: return "Big5";
    case 10003: return "EUC-KR";
    case 10008: return "GB2312";
    case 10010:
    case 10079:
    case 10082: return "macintosh";
    case 10017: return "x-mac-cyrillic";
    case 10021: return "TIS-620";
    case 20932:
    case 51932: return "EUC-JP";
    case 20936:
    case 51936: return "GB2312";
    case 20949: return "EUC-KR";
    case 28591: return "ISO-8859-1";
    case 38598: return "ISO-8859-8";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 52936: return "HZ";
    default: return nullptr;
  }
}

}  // namespace

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0: return 1252;    // ANSI
    case 2: return 1252;    // symbol fonts: bytes stand for their own glyphs
    case 77: return 10000;  // the Macintosh charsets, 77 to 89
    case 78: return 10001;
    case 79: return 10003;
    case 80: return 10008;
    case 81: return 10002;
    case 83: return 10005;
    case 84: return 10004;
    case 85: return 10006;
    case 86: return 10081;
    case 87: return 10021;
    case 88: return 10029;
    case 89: return 10007;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;   // PC 437
    case 255: return 437;   // OEM
    default: return 0;
  }
}

int Windows1252Byte(char16_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  for (size_t i = 0; i < kHigh1252.size(); ++i) {
    if (kHigh1252[i] == ch) return static_cast<int>(0x80 + i);
  }
  return -1;
}

void AppendWindows1252(std::string_view bytes, QString& out) {
  const qsizetype start = out.size();
  out.resize(start + static_cast<qsizetype>(bytes.size()));
  QChar* dst = out.data() + start;
  for (unsigned char b : bytes) {
    *dst++ = QChar(b >= 0x80 && b < 0xA0 ? kHigh1252[b - 0x80] : char16_t(b));
  }
}

struct TCodePageDecoder::TConverter {
  UConverter* handle = nullptr;
  ~TConverter() {
    if (handle) ucnv_close(handle);
  }
};

TCodePageDecoder::TCodePageDecoder() = default;
TCodePageDecoder::~TCodePageDecoder() = default;

TCodePageDecoder::TConverter* TCodePageDecoder::Open(int codePage) {
  auto found = converters.find(codePage);
  if (found != converters.end()) return found->second.get();
  auto converter = std::make_unique<TConverter>();
  const std::string number = std::to_string(codePage);
  const char* known = IcuName(codePage);
  const std::string names[] = {
      known ? std::string(known) : codePage == 65001 ? std::string("UTF-8") : "windows-" + number,
      codePage == 10000 ? std::string("macintosh") : "cp" + number,
      "ibm-" + number};
  for (const std::string& name : names) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* handle = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status) && handle) {
      converter->handle = handle;
      break;
    }
    if (handle) ucnv_close(handle);
  }
  TConverter* result = converter->handle ? converter.get() : nullptr;
  converters.emplace(codePage, std::move(converter));
  return result;
}

namespace {

// Johab's five-bit letter codes to the jamo indexes of Unicode's syllable
// arithmetic; -1 for the fill code (no letter) and unused codes.
int JohabInitial(int code) { return code >= 2 && code <= 20 ? code - 2 : -1; }
int JohabMedial(int code) {
  if (code >= 3 && code <= 7) return code - 3;
  if (code >= 10 && code <= 15) return code - 5;
  if (code >= 18 && code <= 23) return code - 7;
  if (code >= 26 && code <= 29) return code - 9;
  return -1;
}
int JohabFinal(int code) {
  if (code == 1) return 0;
  if (code >= 2 && code <= 17) return code - 1;
  if (code >= 19 && code <= 29) return code - 2;
  return -1;
}

// A lone letter is a compatibility jamo.
constexpr char16_t kInitialJamo[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                       0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                       0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr char16_t kFinalJamo[28] = {0x3164, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136,
                                     0x3137, 0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E,
                                     0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145, 0x3146,
                                     0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

// The Hangul of a two-byte Johab code, 0 when the code is none.
char16_t JohabHangul(int code) {
  const int initialCode = (code >> 10) & 0x1F;
  const int medialCode = (code >> 5) & 0x1F;
  const int l = JohabInitial(initialCode);
  const int v = JohabMedial(medialCode);
  const int t = JohabFinal(code & 0x1F);
  if (t < 0 || (l < 0 && initialCode != 1) || (v < 0 && medialCode != 2)) return 0;
  if (l >= 0 && v >= 0) return static_cast<char16_t>(0xAC00 + (l * 21 + v) * 28 + t);
  if (l >= 0 && t == 0) return kInitialJamo[l];
  if (v >= 0 && t == 0) return static_cast<char16_t>(0x314F + v);
  if (l < 0 && v < 0) return kFinalJamo[t];
  return 0;
}

}  // namespace

void TCodePageDecoder::AppendJohab(std::string_view bytes, QString& out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.append(QChar(char16_t(lead)));
      continue;
    }
    if (i + 1 >= bytes.size()) {
      out.append(QChar(char16_t(0xFFFD)));
      break;
    }
    const auto trail = static_cast<unsigned char>(bytes[++i]);
    if (lead >= 0x84 && lead <= 0xD3) {
      const char16_t ch = JohabHangul(lead << 8 | trail);
      out.append(QChar(ch ? ch : char16_t(0xFFFD)));
      continue;
    }
    // Symbols (leads D9 to DE) and Hanja (E0 to F9): each lead holds two
    // rows of KS X 1001, its trail bytes 31-7E and 91-A0 the first, A1-FE
    // the second.
    int row = lead >= 0xD9 && lead <= 0xDE ? (lead - 0xD9) * 2 + 0x21
              : lead >= 0xE0 && lead <= 0xF9 ? (lead - 0xE0) * 2 + 0x4A
                                               : 0;
    int column = 0;
    if (trail >= 0x31 && trail <= 0x7E) {
      column = trail - 0x31 + 0x21;
    } else if (trail >= 0x91 && trail <= 0xA0) {
      column = trail - 0x91 + 0x6F;
    } else if (trail >= 0xA1 && trail <= 0xFE) {
      ++row;
      column = trail - 0xA1 + 0x21;
    }
    if (row == 0 || column == 0) {
      out.append(QChar(char16_t(0xFFFD)));
      continue;
    }
    const char euc[2] = {static_cast<char>(row | 0x80), static_cast<char>(column | 0x80)};
    Append(20949, std::string_view(euc, 2), out);
  }
}

void TCodePageDecoder::Append(int codePage, std::string_view bytes, QString& out) {
  if (bytes.empty()) return;
  if (codePage == 1361) {
    AppendJohab(bytes, out);
    return;
  }
  const bool tooLong = bytes.size() > (1u << 28);  // ICU counts in 32-bit
  TConverter* converter = (codePage == 1252 || codePage <= 0 || tooLong) ? nullptr : Open(codePage);
  if (!converter) {
    AppendWindows1252(bytes, out);
    return;
  }
  // A code page never yields more UTF-16 units than bytes plus a few for a
  // broken trailing sequence.
  const qsizetype start = out.size();
  const qsizetype room = static_cast<qsizetype>(bytes.size()) * 2 + 4;
  out.resize(start + room);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter->handle);
  const int32_t written = ucnv_toUChars(converter->handle, reinterpret_cast<UChar*>(out.data() + start),
                                        static_cast<int32_t>(room), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || written < 0) {
    out.resize(start);
    AppendWindows1252(bytes, out);
    return;
  }
  out.resize(start + written);
}

}  // namespace desktop::richtext
