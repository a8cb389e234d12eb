#include "server/ServerPaths.h"

#include <sys/stat.h>

#include <filesystem>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/storage/PhysicalFile.h"
#include "platform/os/TempFiles.h"
#include "server/ServerMemory.h"

namespace ostrel::server {
namespace {

namespace fs = std::filesystem;

bool IsInside(const fs::path& file, const fs::path& folder) {
  const std::string f = file.string();
  const std::string d = folder.string();
  return f.size() > d.size() && f.compare(0, d.size(), d) == 0 && f[d.size()] == '/';
}

bool IsSameOrInside(const fs::path& file, const fs::path& folder) {
  return file == folder || IsInside(file, folder);
}

// The path the engine opens for `relative` below `folder`: the name as
// written when it exists, else each missing part matched without regard to
// case (the engine's own resolution, so the check looks at the file the
// open will reach, not at another spelling of it); empty when nothing is
// there.
fs::path ResolveAsEngine(const fs::path& folder, const std::string& relative) {
  // Joined as text: a name that starts with a separator still names a
  // table inside the folder, as the engine takes it.
  const std::string path = ResolveDiskFileName(folder.string() + "/" + relative);
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
  return path;
}

[[noreturn]] void Refuse(const TDataDirectory& directory, std::string_view tableName, const std::string& user) {
  ReportEngineError(OSTREL_OSEACCES, {.User = user,
                                      .Database = directory.Name(),
                                      .Table = TrimText(tableName),
                                      .Text = "the table lies outside its database"});
}

}  // namespace

void ConfineTablePath(const TDataDirectory& directory, std::string_view tableName,
                      const std::vector<std::string>& servedFolders, const std::string& user) {
  RefuseDiskWorkInMemory(directory, user, TrimText(tableName), "a table on disk");
  if (directory.Path().empty()) return;
  const std::string relative = NativeTableName(TrimText(tableName));
  // ".." is the engine's own refusal where names enter it (and no file
  // outside could be opened under the confinement anyway).
  for (const auto& part : fs::path(relative)) {
    if (part == "..") return;
  }
  const std::string temp = directory.Session().GetTempDirectory();
  const bool engineTemp = !temp.empty() && NormalizeFolder(directory.Path()) == NormalizeFolder(temp) &&
                          relative.find('/') == std::string::npos;
  std::error_code ec;
  const fs::path folder = fs::canonical(directory.Path(), ec);
  if (ec) return;
  bool served = engineTemp;
  for (const std::string& root : servedFolders) {
    if (!root.empty() && IsSameOrInside(folder, fs::path(root.substr(0, root.size() - 1)))) served = true;
  }
  if (!served) Refuse(directory, tableName, user);
  const fs::path parent = fs::path(relative).parent_path();
  if (!parent.empty()) {
    const fs::path at = ResolveAsEngine(directory.Path(), parent.string());
    if (!at.empty()) {
      const fs::path real = fs::canonical(at, ec);
      if (ec || !IsSameOrInside(real, folder)) Refuse(directory, tableName, user);
    }
  }
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    const fs::path file = ResolveAsEngine(directory.Path(), WithTableExtension(relative, extension));
    if (file.empty()) continue;
    const fs::path real = fs::canonical(file, ec);
    if (ec || !IsInside(real, folder)) Refuse(directory, tableName, user);
    // A hard link passes every check of its path: its other name may lie
    // anywhere, and the file is the same. (The confined open refuses it
    // again, whatever changed in between.)
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
      ReportEngineError(OSTREL_OSEACCES,
                        {.User = user,
                         .Database = directory.Name(),
                         .Table = TrimText(tableName),
                         .Text = "the table's file " + real.filename().string() +
                                 " has other names (hard links); the server serves no such file"});
    }
  }
}

std::vector<std::string> ConfinedFolders(const std::vector<std::string>& servedFolders,
                                         const std::string& sessionTemp) {
  std::vector<std::string> folders;
  for (const std::string& root : servedFolders) {
    if (root.size() > 1) folders.push_back(root.substr(0, root.size() - 1));
  }
  for (const std::string& temp : {sessionTemp, platform::os::PrivateTempDirectory()}) {
    std::error_code ec;
    const fs::path real = temp.empty() ? fs::path() : fs::canonical(temp, ec);
    if (!ec && !real.empty() && real != "/") folders.push_back(real.string());
  }
  return folders;
}

}  // namespace ostrel::server
