// The in-memory database "Memory" as the server offers it. Each client
// session has its own: the session's requests run inside its own memory
// namespace (db/storage/MemoryNamespace.h), so a client sees only the
// in-memory tables it made, two clients may both use the name "T", and the
// tables vanish with the session.
//
// The server's "Memory" directory has no folder, so a table in it that is
// not in memory, or SQL run on it, would name files relative to the
// server's working folder: both are refused.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {
class TDataDirectory;
}

namespace ostrel::server {

// Whether a client's database name names the in-memory database (compared
// without regard to case, blanks trimmed).
bool IsMemoryDatabaseName(std::string_view name);

// Whether the directory is the session's in-memory database.
bool IsMemoryDirectory(const TDataDirectory& directory);

// OSTREL_OSEACCES for work on disk files (`what`, about `table`) in the
// in-memory database; nothing for any other directory.
void RefuseDiskWorkInMemory(const TDataDirectory& directory, const std::string& user, std::string_view table,
                            std::string_view what);

}  // namespace ostrel::server
