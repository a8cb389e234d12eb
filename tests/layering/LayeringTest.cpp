// Fails when a source file includes a layer above its own, or includes Qt
// below the Qt layers. The layers and what each may build on are listed once
// here, in the order the architecture gives (dependencies point down only).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TLayer {
  std::string Path;                // folder below the repository root
  std::vector<std::string> Below;  // layers it builds on directly
  bool Qt = false;                 // may include Qt
  bool Rooms = false;              // its code lives in its sub-layers only
};

// Direct dependencies; what a layer may include is their closure.
const std::vector<TLayer>& Layers() {
  static const std::vector<TLayer> layers = {
      {"platform/os", {}},
      {"platform/data", {"platform/os"}},
      {"db/base", {"platform/os", "platform/data"}},
      {"db/storage", {"db/base"}},
      {"db/expr", {"db/storage"}},
      // The engine's rooms, from the ground: the wire of the remote mode and
      // the record sets, the tables and sessions, the cursor, maintenance.
      {"db/engine/wire", {"db/expr"}},
      {"db/engine/sets", {"db/expr"}},
      {"db/engine/tables", {"db/engine/wire", "db/engine/sets"}},
      {"db/engine/cursor", {"db/engine/tables"}},
      {"db/engine/maintenance", {"db/engine/cursor"}},
      {"db/engine", {"db/engine/maintenance"}, false, true},
      {"db/sql", {"db/engine"}},
      {"db/components", {"db/sql", "platform/data"}},
      {"desktop/richtext", {"db/components"}, true},
      {"desktop/ui", {"desktop/richtext"}, true},
      {"desktop/report", {"desktop/ui"}, true},
      {"server/tools", {"server"}, true},
      {"server", {"db/sql"}},
      {"app/schema", {"db/components"}},
      {"tools", {"app/schema"}},
      {"app/common", {"desktop/report", "app/schema"}, true},
      {"app/shell", {"app/common"}, true},
      {"app/reports", {"app/shell"}, true},
      {"app/documents", {"app/reports"}, true},
      {"upgrade", {"app/common"}, true},
      {"app", {"app/documents", "upgrade"}, true},  // app/main.cpp
  };
  return layers;
}

// The layer a repository path belongs to: the longest layer folder that
// holds it; empty for paths outside every layer (tests, benchmarks, ...).
std::string LayerOf(const std::string& path) {
  std::string best;
  for (const TLayer& layer : Layers()) {
    const std::string& p = layer.Path;
    if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/' &&
        p.size() > best.size())
      best = p;
  }
  return best;
}

const TLayer* Find(const std::string& path) {
  for (const TLayer& layer : Layers()) {
    if (layer.Path == path) return &layer;
  }
  return nullptr;
}

// The layer itself and every layer it may reach by going down.
std::set<std::string> Reachable(const std::string& from) {
  std::set<std::string> seen;
  std::vector<std::string> todo{from};
  while (!todo.empty()) {
    const std::string next = todo.back();
    todo.pop_back();
    if (!seen.insert(next).second) continue;
    if (const TLayer* layer = Find(next)) todo.insert(todo.end(), layer->Below.begin(), layer->Below.end());
  }
  return seen;
}

struct TInclude {
  int Line = 0;
  std::string Target;
  bool Angle = false;
};

// The includes of a file, read by hand (no <regex>: g++ 12 warns inside it
// under the sanitizers).
std::vector<TInclude> Includes(const fs::path& file) {
  std::vector<TInclude> out;
  std::ifstream in(file);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '<' && line[i] != '"')) continue;
    const char close = line[i] == '<' ? '>' : '"';
    const size_t end = line.find(close, i + 1);
    if (end == std::string::npos) continue;
    out.push_back({number, line.substr(i + 1, end - i - 1), close == '>'});
  }
  return out;
}

// <QtWidgets/QWidget> or <QString>.
bool IsQtHeader(const std::string& target) {
  if (target.rfind("Qt", 0) == 0 && target.find('/') != std::string::npos) return true;
  return target.size() >= 2 && target[0] == 'Q' && target[1] >= 'A' && target[1] <= 'Z' &&
         target.find_first_of("./") == std::string::npos;
}

// Layering faults of the tree below `root`, one line each.
std::vector<std::string> Violations(const fs::path& root) {
  std::vector<std::string> faults;
  std::map<std::string, std::set<std::string>> reachable;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.' || name.rfind("build", 0) == 0) it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".cc") continue;
    const std::string layer = LayerOf(rel);
    if (layer.empty()) continue;
    const TLayer& own = *Find(layer);
    if (own.Rooms) {
      faults.push_back(rel + ": " + layer + " keeps its code in its rooms");
      continue;
    }
    if (!reachable.count(layer)) reachable[layer] = Reachable(layer);
    for (const TInclude& inc : Includes(it->path())) {
      const std::string where = rel + ":" + std::to_string(inc.Line) + ": ";
      if (inc.Angle) {
        if (IsQtHeader(inc.Target) && !own.Qt)
          faults.push_back(where + "Qt (" + inc.Target + ") below the Qt layers");
        continue;
      }
      if (inc.Target.find('/') == std::string::npos) continue;  // beside the file
      const std::string first = inc.Target.substr(0, inc.Target.find('/'));
      if (first == "tests" || first == "bench" || first == "fuzz") {
        faults.push_back(where + inc.Target + " is test code");
        continue;
      }
      const std::string target = LayerOf(inc.Target);
      if (target.empty()) continue;
      if (!reachable[layer].count(target))
        faults.push_back(where + layer + " may not include " + inc.Target + " (" + target + ")");
    }
  }
  return faults;
}

TEST(Layering, NoFileIncludesALayerAboveItsOwnOrQtBelowTheQtLayers) {
  const char* root = std::getenv("MAVREL_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "MAVREL_SOURCE_DIR names the repository";
  const std::vector<std::string> faults = Violations(root);
  std::string text;
  for (const std::string& f : faults) text += f + "\n";
  EXPECT_TRUE(faults.empty()) << text;
}

// The rule itself, on a small tree: an upward include, Qt in the engine and
// test code in a product file are found; downward and sideways-free ones are not.
TEST(Layering, FindsUpwardIncludesQtAndTestCodeInAScratchTree) {
  const fs::path root = fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()));
  fs::create_directories(root / "db/engine/cursor");
  fs::create_directories(root / "db/engine/tables");
  fs::create_directories(root / "db/storage");
  fs::create_directories(root / "desktop/ui");
  auto write = [&](const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; };
  write("db/engine/cursor/Good.cpp",
        "#include \"db/storage/Page.h\"\n#include <vector>\n#include \"Local.h\"\n"
        "#include \"db/engine/tables/DataTable.h\"\n");
  write("db/engine/tables/Up.h", "#include \"db/engine/cursor/DataCursor.h\"\n");
  write("db/engine/Loose.cpp", "#include <vector>\n");
  write("db/storage/Up.cpp", "#include <cstdint>\n#include \"db/engine/cursor/DataCursor.h\"\n");
  write("db/storage/Qt.h", "#include <QString>\n");
  write("db/engine/cursor/Test.cpp", "#include \"tests/support/ChildProcess.h\"\n");
  write("desktop/ui/Form.cpp", "#include <QtWidgets/QWidget>\n#include \"db/engine/cursor/DataCursor.h\"\n");
  std::vector<std::string> faults = Violations(root);
  fs::remove_all(root);
  std::sort(faults.begin(), faults.end());
  ASSERT_EQ(faults.size(), 5u);
  EXPECT_NE(faults[0].find("db/engine/Loose.cpp: db/engine keeps its code in its rooms"), std::string::npos);
  EXPECT_NE(faults[1].find("db/engine/cursor/Test.cpp:1: tests/support/ChildProcess.h is test code"),
            std::string::npos);
  EXPECT_NE(faults[2].find("db/engine/tables/Up.h:1: db/engine/tables may not include db/engine/cursor/DataCursor.h"),
            std::string::npos);
  EXPECT_NE(faults[3].find("db/storage/Qt.h:1: Qt (QString)"), std::string::npos);
  EXPECT_NE(faults[4].find("db/storage/Up.cpp:2: db/storage may not include db/engine/cursor/DataCursor.h"),
            std::string::npos);
}

}  // namespace
