#include "server/ServerPaths.h"

#include <filesystem>

#include "db/base/EngineErrors.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/engine/EnginePaths.h"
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

// The path of `relative` below `folder`, each part matched without regard to
// case as the engine matches table files; empty when a part is missing.
fs::path ResolveNoCase(const fs::path& folder, const std::string& relative) {
  fs::path at = folder;
  for (const auto& part : fs::path(relative)) {
    if (part.empty() || part == ".") continue;
    std::error_code ec;
    fs::path found;
    for (const auto& entry : fs::directory_iterator(at, ec)) {
      if (SameTextNoCase(entry.path().filename().string(), part.string())) {
        found = entry.path();
        break;
      }
    }
    if (found.empty()) return {};
    at = found;
  }
  return at;
}

[[noreturn]] void Refuse(const TDataDirectory& directory, std::string_view tableName, const std::string& user) {
  ReportEngineError(OSTREL_OSEACCES, {}, user, directory.Name(), TrimText(tableName), {}, {},
                    "the table lies outside its database");
}

}  // namespace

void ConfineTablePath(const TDataDirectory& directory, std::string_view tableName,
                      const std::vector<std::string>& servedFolders, const std::string& user) {
  RefuseDiskWorkInMemory(directory, user, TrimText(tableName), "a table on disk");
  if (directory.Path().empty()) return;
  const std::string relative = NativeTableName(TrimText(tableName));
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
    const fs::path at = ResolveNoCase(directory.Path(), parent.string());
    if (!at.empty()) {
      const fs::path real = fs::canonical(at, ec);
      if (ec || !IsSameOrInside(real, folder)) Refuse(directory, tableName, user);
    }
  }
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    const fs::path file = ResolveNoCase(directory.Path(), WithTableExtension(relative, extension));
    if (file.empty()) continue;
    const fs::path real = fs::canonical(file, ec);
    if (ec || !IsInside(real, folder)) Refuse(directory, tableName, user);
  }
}

}  // namespace ostrel::server
