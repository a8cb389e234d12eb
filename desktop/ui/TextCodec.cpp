/*
 * Converts between Windows-1252 bytes and QString with one ICU converter per thread, set to stop
 * at the first unmappable character. FromAnsi and TryToAnsi reset the converter before each use,
 * so no state carries over from an earlier conversion. ToAnsi and CanStoreAnsi are built on
 * TryToAnsi.
 */
#include "desktop/ui/TextCodec.h"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

namespace desktop::ui {

namespace {

struct TConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// One converter per thread (ICU converters keep state); it stops at the
// first character without a byte instead of substituting one.
UConverter* Converter() {
  thread_local std::unique_ptr<UConverter, TConverterClose> converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status)) throw ETextConvertError("The Windows-1252 converter is missing");
    status = U_ZERO_ERROR;
    // The stop callback makes a conversion fail with an error instead of writing a substitute
    // byte.
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return std::unique_ptr<UConverter, TConverterClose>(c);
  }();
  return converter.get();
}

}  // namespace

QString FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return QString();
  UConverter* c = Converter();
  ucnv_resetToUnicode(c);
  // Each Windows-1252 byte gives one UTF-16 unit, so this leaves ample room, with an extra unit
  // for ICU's terminating zero.
  std::vector<UChar> out(bytes.size() * 2 + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  // On any failure, each byte is mapped to the code point of the same value.
  if (U_FAILURE(status)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QString(reinterpret_cast<const QChar*>(out.data()), n);
}

std::optional<std::string> TryToAnsi(const QString& text) {
  if (text.isEmpty()) return std::string();
  UConverter* c = Converter();
  ucnv_resetFromUnicode(c);
  // Each UTF-16 unit becomes at most one byte, so the buffer always fits.
  std::string out(static_cast<size_t>(text.size()) * 2 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()),
                              &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Drops the terminator and unused room, leaving exactly n bytes.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ToAnsi(const QString& text) {
  if (std::optional<std::string> bytes = TryToAnsi(text)) return *bytes;
  // Each character is retried alone. A surrogate pair is tried as one two-unit piece, and i += len
  // - 1 then skips its low half. For "ab" followed by an unmappable character, the third try fails
  // and the message names that character.
  for (qsizetype i = 0; i < text.size(); ++i) {
    qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    if (!TryToAnsi(text.mid(i, len))) {
      throw ETextConvertError("The character '" + text.mid(i, len).toStdString() +
                              "' cannot be stored (Windows-1252 text)");
    }
    i += len - 1;
  }
  // Reached only when every character converts alone although the whole text failed.
  throw ETextConvertError("The text cannot be stored (Windows-1252 text)");
}

bool CanStoreAnsi(const QString& text) { return TryToAnsi(text).has_value(); }

}  // namespace desktop::ui
