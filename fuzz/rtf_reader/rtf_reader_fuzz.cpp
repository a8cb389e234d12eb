// Memos and manuals are outside input: any bytes read into a document, and
// what the writer makes of that document reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <QGuiApplication>
#include <QTextDocument>

#include "desktop/richtext/Rtf.h"

namespace {

// Fonts and image plugins need a GUI application; the offscreen platform
// needs no display.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "fuzz_rtf_reader";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureApplication();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  QTextDocument first;
  desktop::richtext::TRtfReader::Read(bytes, first);
  const std::string written = desktop::richtext::TRtfWriter::Write(first);
  if (!desktop::richtext::IsRtf(written)) std::abort();
  QTextDocument second;
  desktop::richtext::TRtfReader::Read(written, second);
  if (desktop::richtext::TRtfWriter::Write(second) != written) std::abort();
  return 0;
}
