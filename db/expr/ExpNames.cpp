#include "db/expr/ExpNames.h"

#include <string>

#include "db/storage/Locale.h"

namespace ostrel {

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Names compare as the engine compares field names: byte order on
  // upper-cased copies (language 0).
  const std::string x(a), y(b);
  return LocaleCompareStr(0, 0, x.c_str(), true, 0, y.c_str()) == 0;
}

}  // namespace ostrel
