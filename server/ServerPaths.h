// Where a client's table names may lead on the server's disk.
//
// Names are checked for "..", drives and absolute forms where they enter
// the engine; what a name cannot show is a symbolic link inside a served
// folder that leads out of it (a linked table file, or a linked folder a
// name passes through). These checks follow the links, for every route a
// name comes by: a cursor's request names its table directly, SQL names
// tables, INTO targets and folders of its own, and the session's table path
// hook puts each of them through the same check before any file is opened,
// made, renamed or deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {
class TDataDirectory;
}

namespace ostrel::server {

// OSTREL_OSEACCES (the error naming `user`) when `tableName` in `directory`
// reaches outside what it may:
// - the directory's real folder must be one of `servedFolders` (real paths
//   ending in '/') or lie inside one; the session's own temporary folder,
//   where SQL keeps its results, counts as served for the names the engine
//   makes there;
// - each of the table's files (".DAT", ".IDX", ".BLB", found as the engine
//   finds them: as written when that exists, else without regard to case)
//   that exists must really lie inside the directory's real folder and have
//   no other name (a hard link's other name may lie anywhere)
//   (a link leading nowhere is refused too: writing through it would make a
//   file wherever it points);
// - a folder the name passes through must really lie inside it as well.
// A directory whose folder does not exist passes: nothing can be reached
// through it. The in-memory database refuses tables on disk.
void ConfineTablePath(const TDataDirectory& directory, std::string_view tableName,
                      const std::vector<std::string>& servedFolders, const std::string& user);

// The folders a client session's requests may open and create files in
// (real paths without a trailing '/', for platform::os::TConfinedOpens):
// the served folders, the session's temporary folder (SQL results) and the
// process's private temporary folder (sort runs, spills). The check above
// refuses a name before anything is done; this confinement holds for the
// very file that is opened, whatever happened to the path in between.
std::vector<std::string> ConfinedFolders(const std::vector<std::string>& servedFolders,
                                         const std::string& sessionTemp);

}  // namespace ostrel::server
