// Parses arbitrary text as the statements of one SQL text: every statement
// parses or raises an engine error, then what parsed is dumped. The first
// byte chooses whether table references may leave the folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/sql/QueryDump.h"
#include "db/sql/QueryStatement.h"

namespace {

ostrel::TDataDirectory& Directory() {
  // Parsing opens no table: the folder need not exist.
  static ostrel::TDataSession session;
  static ostrel::TDataDirectory* directory = session.OpenDataDir("Fuzz", "/nonexistent/ostrel-fuzz");
  return *directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size == 0) return 0;
  TDataDirectory& directory = Directory();
  directory.SetAllowOutsidePaths((data[0] & 1) != 0);
  TQueryStatement statement(directory);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    statement.ParseText(text);
    for (int i = 0; i < 64; ++i) {
      (void)DumpQuery(*statement.MasterQuery());
      if (statement.Markers().size() > size) __builtin_trap();
      if (statement.AtEndOfText()) break;
      statement.ParseNextStatement();
    }
  } catch (const EOstrelEngineError&) {
    if (!statement.Markers().empty()) __builtin_trap();
  }
  return 0;
}
