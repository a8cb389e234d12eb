/*
 * Recognizes the per-session in-memory database by its name and its empty path, and raises an
 * access error for disk work asked of it; other directories pass untouched.
 */
#include "server/ServerMemory.h"

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/EnginePaths.h"

namespace ostrel::server {

bool IsMemoryDatabaseName(std::string_view name) {
  // For example, " memory " matches "Memory" once blanks are trimmed and case is ignored.
  return SameTextNoCase(TrimText(name), "Memory");
}

bool IsMemoryDirectory(const TDataDirectory& directory) {
  // Served folders always have a path; only "Memory" opens without one.
  return directory.Path().empty() && IsMemoryDatabaseName(directory.Name());
}

void RefuseDiskWorkInMemory(const TDataDirectory& directory, const std::string& user, std::string_view table,
                            std::string_view what) {
  // A directory with a folder, or with any other name, returns here without error.
  if (!IsMemoryDirectory(directory)) return;
  ReportEngineError(
      OSTREL_OSEACCES,
      {.User = user,
       .Database = directory.Name(),
       .Table = std::string(table),
       .Text = std::string(what) + " in the in-memory database, which holds only in-memory tables"});
}

}  // namespace ostrel::server
