// Cuts arbitrary text into tokens the way filters and SQL statements are read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpressionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::TExpressionParser parser;
  parser.ErrorCode = ostrel::OSTREL_SQLPARSE;
  parser.ContextName = "SQL statement";
  parser.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    size_t tokens = 0;
    // Every third token moves the mark, so GetMarkedText is asked both right after a mark and
    // several tokens past it, along with each token's text and a keyword test.
    while (parser.NextToken() != ostrel::ptcEnd) {
      (void)parser.GetTokenText();
      (void)parser.IsKeyword("SELECT");
      if (++tokens % 3 == 0) parser.MarkPosition();
      (void)parser.GetMarkedText();
    }
  } catch (const ostrel::EOstrelEngineError&) {
  }
  return 0;
}
