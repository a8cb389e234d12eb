// Writers of another process killed at each of their writes to a table (an
// append, a select's rows appended one by one, a modification that moves a
// key, a deletion, a memo write, a transaction's commit, a select's rows
// inserted in a transaction into the slots earlier deletes left), while
// this process holds statements prepared over the table that keep state
// from run to run: a key lookup that keeps its filter and its record, a key
// range, a join whose tables are refreshed for the walk. Run again after
// each kill, every statement answers from the table as it stands once
// repaired, or is refused (while other statements keep the table open,
// nobody here may repair it); none answers from what it kept, and the table
// then opens and reads alike in every order.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/os/File.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

using mavrel::test::TChildProcess;

constexpr int32_t kItems = 300;
constexpr int kMaxItemWrites = 40;

std::string MemoOf(int32_t id, const std::string& tag) {
  return tag + std::string(static_cast<size_t>(100 + (id % 5) * 150), static_cast<char>('a' + id % 26)) +
         std::to_string(id);
}

struct TRow {
  int32_t k = 0;
  std::string s;
  std::string m;
  bool operator==(const TRow&) const = default;
};
using TTable = std::map<int32_t, TRow>;

// One change of the writer: its statements (in a transaction when asked)
// and the rows they would leave; a row absent from `after` is deleted.
struct TChange {
  std::vector<std::string> statements;
  bool transaction = false;
  std::map<int32_t, std::optional<TRow>> after;
};

void KillAtTableWrite(const platform::os::TFileEvent& e, void* context) {
  if (e.Kind != platform::os::TFileEvent::Write) return;
  std::string stem = std::filesystem::path(*e.Path).stem().string();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
  if (stem == "items" && --*static_cast<int*>(context) == 0) ::raise(SIGKILL);
}

class TKilledWriterTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* sql : {"CREATE TABLE items (id INTEGER, k INTEGER, s VARCHAR(8), m MEMO, PRIMARY KEY (id))",
                            "CREATE INDEX byk ON items (k)", "CREATE TABLE o (x INTEGER)"}) {
      ASSERT_EQ(Run(sql), TRows{});
    }
    auto items = OpenCursor(*dir_, "items", false);
    std::vector<std::vector<TCell>> rows;
    for (int32_t id = 1; id <= kItems; ++id) {
      const TRow row{id * 10, "s" + std::to_string(id), MemoOf(id, "")};
      rows.push_back({id, row.k, row.s.c_str(), TCell::Blob(row.m)});
      model_[id] = row;
    }
    AppendRows(*items, rows);
    items->CloseCursor();
    auto o = OpenCursor(*dir_, "o", false);
    std::vector<std::vector<TCell>> outer;
    for (int32_t x = 10; x <= 3000; x += 10) outer.push_back({x});
    AppendRows(*o, outer);
    o->CloseCursor();
  }

  // The writer: one change, dying at its `writes`-th write to the table's
  // files. 0 when the change ended before that write.
  int ChangeKilledAt(const TChange& change, int writes) {
    try {
      return ChangeKilledAtOrRaise(change, writes);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the writer: %s\n", e.what());
      return 3;
    }
  }
  int ChangeKilledAtOrRaise(const TChange& change, int writes) {
    auto session = MainSession();
    TDataDirectory* dir = session->OpenDataDir("Writer", folder_);
    std::vector<std::unique_ptr<TQueryStatement>> statements;
    for (const std::string& sql : change.statements) {
      statements.push_back(std::make_unique<TQueryStatement>(*dir));
      statements.back()->Prepare(sql);
    }
    platform::os::SetFileObserver(&KillAtTableWrite, &writes);
    if (change.transaction) dir->StartTransaction();
    for (auto& statement : statements) statement->Execute(nullptr, false);
    if (change.transaction) dir->CommitTransaction();
    platform::os::SetFileObserver(nullptr, nullptr);
    statements.clear();
    session->CloseDataDir(dir);
    return 0;
  }

  // The table as a session of its own reads it now, in natural order; every
  // index order must hold the same rows.
  TTable Truth() {
    auto session = MainSession();
    TDataDirectory* dir = session->OpenDataDir("Truth", folder_);
    TTable table;
    std::vector<TTable> orders;
    for (const char* sql : {"SELECT id, k, s, m FROM items", "SELECT id, k, s, m FROM items ORDER BY id",
                            "SELECT id, k, s, m FROM items ORDER BY k"}) {
      TQueryStatement select(*dir);
      select.SetRequestLive(true);
      select.Prepare(sql);
      TTable read;
      for (const auto& row : ReadRows(*select.Execute(nullptr))) {
        EXPECT_TRUE(read.emplace(std::stoi(row[0]), TRow{std::stoi(row[1]), row[2], row[3]}).second)
            << sql << ": id " << row[0] << " twice";
      }
      orders.push_back(std::move(read));
    }
    session->CloseDataDir(dir);
    for (size_t i = 1; i < orders.size(); ++i) EXPECT_EQ(orders[i].size(), orders[0].size()) << "order " << i;
    for (size_t i = 1; i < orders.size(); ++i) EXPECT_TRUE(orders[i] == orders[0]) << "order " << i;
    return orders[0];
  }

  // The rows each kept statement must give from `table`.
  static TRows LookupRows(const TTable& table, int32_t id) {
    const auto it = table.find(id);
    if (it == table.end()) return {};
    return {{std::to_string(id), std::to_string(it->second.k), it->second.s, it->second.m}};
  }
  static TRows RangeRows(const TTable& table, int32_t low, int32_t high) {
    TRows rows;
    for (const auto& [id, row] : table) {
      if (row.k >= low && row.k <= high) rows.push_back({std::to_string(id), std::to_string(row.k)});
    }
    return rows;
  }
  static TRows JoinRows(const TTable& table) {
    TRows rows;
    for (const auto& [id, row] : table) {
      if (row.k >= 10 && row.k <= 3000 && row.k % 10 == 0) rows.push_back({std::to_string(row.k), std::to_string(id)});
    }
    return rows;
  }
  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Every row the change did not name stands in `truth` as in the model;
  // those it named as before or as it left them (as it left them when it
  // `finished`).
  void ExpectRowsAsBeforeOrAfter(const TChange& change, const TTable& truth, bool finished) {
    for (const auto& [id, row] : model_) {
      if (change.after.count(id) != 0) continue;
      const auto it = truth.find(id);
      EXPECT_TRUE(it != truth.end() && it->second == row) << "id " << id << " changed or lost";
    }
    for (const auto& [id, row] : truth) {
      if (model_.count(id) == 0 && change.after.count(id) == 0) ADD_FAILURE() << "id " << id << " came from nowhere";
    }
    for (const auto& [id, after] : change.after) {
      const auto now = truth.find(id);
      const auto before = model_.find(id);
      const bool asBefore = (now == truth.end()) == (before == model_.end()) &&
                            (now == truth.end() || now->second == before->second);
      const bool asAfter = (now == truth.end()) == !after.has_value() && (now == truth.end() || now->second == *after);
      EXPECT_TRUE(asBefore || asAfter) << "id " << id << " is neither as before nor as the change left it";
    }
    if (finished) {
      for (const auto& [id, after] : change.after) {
        EXPECT_EQ(truth.count(id) != 0, after.has_value()) << "id " << id << " after the whole change";
      }
    }
  }

  // The table's blob file (named as the engine spells it).
  std::string BlobPath() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "items.blb") return entry.path().string();
    }
    return {};
  }

  // Copies the table's files from one folder to another (overwriting): a
  // state to start each try from.
  static void CopyItemsFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
      std::string stem = entry.path().stem().string();
      std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
      if (stem == "items")
        std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
  }

  // No blob block lost or held twice once the table is repaired: the blocks
  // the file counts are exactly those of the live values in `truth` and of a
  // sound free chain, and a value of two blocks then written (as `id`) takes
  // them off the chain without growing the file or touching another value.
  // `truth` becomes the model.
  void ExpectEveryBlockAccountedFor(const TTable& truth, int32_t id) {
    constexpr uint32_t kBlockData = 512 - 18;
    uint64_t valueBlocks = 0;
    for (const auto& [key, row] : truth) valueBlocks += (row.m.size() + kBlockData - 1) / kBlockData;
    const std::string blobPath = BlobPath();
    const TStoredFreeChain chain = StoredFreeChainOfFile(blobPath);
    EXPECT_TRUE(chain.sound);
    EXPECT_EQ(std::filesystem::file_size(blobPath), 512 + uint64_t{chain.blockCount} * 512);
    EXPECT_EQ(chain.blockCount, chain.blocks.size() + valueBlocks) << chain.blocks.size() << " blocks on the free chain";
    model_ = truth;
    if (!chain.sound || chain.blocks.size() < 2) return;
    const TRow row{7, "r", std::string(2 * kBlockData, 'r')};
    // By a writer with a session of its own: this process's may have seen
    // the table's files before a test put them back.
    EXPECT_EQ(RunSqlInChild({"INSERT INTO items VALUES (" + std::to_string(id) + ", 7, 'r', '" + row.m + "')"}), 0);
    EXPECT_EQ(StoredFreeChainOfFile(blobPath).blockCount, chain.blockCount) << "the file grew";
    model_[id] = row;
    EXPECT_TRUE(Truth() == model_) << "a value written over blocks another value holds";
  }

  TTable model_;
};

// A prepared statement kept over the table, run again with its parameters.
struct TKept {
  const char* what;
  std::string sql;
  bool live;
  std::vector<std::vector<int32_t>> runs;  // the parameters of each run
  std::unique_ptr<TQueryStatement> statement;
};

TEST_F(TKilledWriterTest, StatementsKeptOverATableAnswerFromItAsRepairedAfterAWriterKilledAtEachWrite) {
  struct TKind {
    const char* what;
    bool strict;
    std::function<TChange(int)> change;  // the change of round r
  };
  const TKind kinds[] = {
      {"append", false,
       [](int r) {
         const int32_t id = 10000 + r;
         const TRow row{25, "new", MemoOf(id, "n")};
         return TChange{{"INSERT INTO items VALUES (" + std::to_string(id) + ", 25, 'new', '" + row.m + "')"},
                        false,
                        {{id, row}}};
       }},
      {"insert rows of a select", false,
       [this](int r) {
         // Three rows appended one after another, each its own change: the
         // later ones put their state keys after the first one's. Before
         // any delete, so that no row takes a freed slot.
         const int32_t offset = 40000 + r * 100;
         TChange change{{"INSERT INTO items (id, k, s, m) SELECT id + " + std::to_string(offset) +
                         ", k, s, m FROM items WHERE id BETWEEN 2 AND 4"},
                        false,
                        {}};
         for (int32_t id = 2; id <= 4; ++id) change.after[id + offset] = model_.at(id);
         return change;
       }},
      {"modify a key", true,
       [this](int r) {
         const int32_t id = 1 + r;
         TRow row = model_.at(id);
         row.k = 5000 + r * 10;
         row.s = "m" + std::to_string(r);
         return TChange{{"UPDATE items SET k = " + std::to_string(row.k) + ", s = '" + row.s +
                         "' WHERE id = " + std::to_string(id)},
                        false,
                        {{id, row}}};
       }},
      {"delete", false,
       [](int r) {
         const int32_t id = 51 + r;
         return TChange{{"DELETE FROM items WHERE id = " + std::to_string(id)}, false, {{id, std::nullopt}}};
       }},
      {"write a memo", false,
       [this](int r) {
         const int32_t id = 101 + r;
         TRow row = model_.at(id);
         row.m = MemoOf(id, "w" + std::to_string(r));
         return TChange{{"UPDATE items SET m = '" + row.m + "' WHERE id = " + std::to_string(id)}, false, {{id, row}}};
       }},
      {"commit a transaction", true,
       [this](int r) {
         const int32_t changed = 151 + r;
         const int32_t deleted = 201 + r;
         const int32_t added = 20000 + r;
         TRow row = model_.at(changed);
         row.k = 15;
         const TRow fresh{35, "t", MemoOf(added, "t")};
         return TChange{{"UPDATE items SET k = 15 WHERE id = " + std::to_string(changed),
                         "DELETE FROM items WHERE id = " + std::to_string(deleted),
                         "INSERT INTO items VALUES (" + std::to_string(added) + ", 35, 't', '" + fresh.m + "')"},
                        true,
                        {{changed, row}, {deleted, std::nullopt}, {added, fresh}}};
       }},
      {"insert rows of a select in a transaction", false,
       [this](int r) {
         // Three rows copied under new ids, memos and all, in one commit.
         const int32_t offset = 30000 + r * 100;
         TChange change{{"INSERT INTO items (id, k, s, m) SELECT id + " + std::to_string(offset) +
                         ", k, s, m FROM items WHERE id BETWEEN 251 AND 253"},
                        true,
                        {}};
         for (int32_t id = 251; id <= 253; ++id) change.after[id + offset] = model_.at(id);
         return change;
       }},
  };

  std::vector<TKept> kept;
  kept.push_back({"key lookup", "SELECT id, k, s, m FROM items WHERE id = ?", true, {}, nullptr});
  kept.push_back({"key range", "SELECT id, k FROM items WHERE k BETWEEN ? AND ?", false, {{0, 600}, {1, 40}}, nullptr});
  kept.push_back({"join", "SELECT o.x, items.id FROM o JOIN items ON items.k = o.x", false, {{}}, nullptr});
  const auto expected = [&](const TKept& k, const std::vector<int32_t>& p, const TTable& table) {
    if (k.what == std::string("key lookup")) return LookupRows(table, p[0]);
    if (k.what == std::string("key range")) return RangeRows(table, p[0], p[1]);
    return JoinRows(table);
  };
  const auto params = [](const std::vector<int32_t>& values) {
    TParamBlock block;
    for (int32_t v : values) block.AddInteger(v);
    return block;
  };
  // Runs every run of the statement; the error code when one raised.
  const auto runAll = [&](TKept& k, const TTable& table, const std::string& where) {
    for (const auto& p : k.runs) {
      const TParamBlock block = params(p);
      TRows rows;
      try {
        rows = ReadRows(*k.statement->Execute(&block));
      } catch (const EOstrelEngineError& e) {
        return e.ErrorCode;
      }
      EXPECT_EQ(Sorted(rows), Sorted(expected(k, p, table))) << where << ": " << k.what;
    }
    return OSTREL_NONE;
  };
  const auto prepare = [&](TKept& k) {
    k.statement = Statement(k.sql, k.live);
    // Twice: the second run keeps what the first built.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(runAll(k, model_, "prepared anew"), OSTREL_NONE) << k.what;
  };

  int round = 0;
  for (const TKind& kind : kinds) {
    session_->SetStrictChangeDetection(kind.strict);
    int killed = 0;
    for (int writes = 1; writes <= kMaxItemWrites; ++writes, ++round) {
      const std::string where = std::string(kind.what) + ", killed at write " + std::to_string(writes) +
                                (kind.strict ? " (strict)" : " (lazy)");
      SCOPED_TRACE(where);
      const TChange change = kind.change(writes);
      // The lookup's ids: the change's rows and a neighbour of the first.
      kept[0].runs.clear();
      for (const auto& [id, row] : change.after) kept[0].runs.push_back({id});
      kept[0].runs.push_back({change.after.begin()->first + 1});
      for (TKept& k : kept) {
        if (!k.statement) prepare(k);
      }
      if (HasFatalFailure()) return;
      TChildProcess writer([&](TChildProcess&) { return ChangeKilledAt(change, writes); });
      const int exit = writer.Wait();
      ASSERT_TRUE(exit == 0 || exit == -1) << "the writer failed: " << exit;
      if (exit == -1) ++killed;

      // All three open: none may repair, each answers or is refused.
      std::vector<std::pair<size_t, TEngineErrorCode>> refused;
      // The table as it stands cannot be known before a repair; answers
      // given now are checked after it.
      std::vector<std::tuple<size_t, size_t, TRows>> given;
      for (size_t i = 0; i < kept.size(); ++i) {
        const TEngineErrorCode code = [&] {
          try {
            for (size_t r = 0; r < kept[i].runs.size(); ++r) {
              const TParamBlock block = params(kept[i].runs[r]);
              given.emplace_back(i, r, Sorted(ReadRows(*kept[i].statement->Execute(&block))));
            }
          } catch (const EOstrelEngineError& e) {
            return e.ErrorCode;
          }
          return OSTREL_NONE;
        }();
        if (code != OSTREL_NONE) refused.push_back({i, code});
      }
      for (const auto& [i, code] : refused) EXPECT_EQ(code, OSTREL_FILECORRUPT) << kept[i].what << " with the others";
      // One kept statement alone on the table repairs and answers; the
      // others are prepared anew for the next round.
      const size_t alone = static_cast<size_t>(round) % kept.size();
      for (size_t i = 0; i < kept.size(); ++i) {
        if (i != alone) kept[i].statement.reset();
      }
      std::vector<TRows> aloneGiven;
      TEngineErrorCode aloneCode = OSTREL_NONE;
      try {
        for (const auto& p : kept[alone].runs) {
          const TParamBlock block = params(p);
          aloneGiven.push_back(Sorted(ReadRows(*kept[alone].statement->Execute(&block))));
        }
      } catch (const EOstrelEngineError& e) {
        aloneCode = e.ErrorCode;
        ADD_FAILURE() << kept[alone].what << " alone: " << e.ErrorCode << " " << e.what();
      }
      const TTable truth = Truth();
      ExpectRowsAsBeforeOrAfter(change, truth, exit == 0);
      // What the statements gave, with the others open or alone, is the table.
      for (const auto& [i, r, rows] : given) {
        EXPECT_EQ(rows, Sorted(expected(kept[i], kept[i].runs[r], truth)))
            << kept[i].what << " run " << r << " with the others open";
      }
      if (aloneCode == OSTREL_NONE) {
        for (size_t r = 0; r < kept[alone].runs.size(); ++r) {
          EXPECT_EQ(aloneGiven[r], Sorted(expected(kept[alone], kept[alone].runs[r], truth)))
              << kept[alone].what << " alone, run " << r;
        }
      }
      model_ = truth;
      if (HasFailure()) return;
      if (exit == 0) break;
    }
    EXPECT_GT(killed, 2) << kind.what << ": the change wrote in fewer writes than thought";
  }
}

// Memo changes of another process killed at each of their writes, the
// table then opened by a session of its own (which repairs it): every memo
// reads as before the change or as the change left it, and no blob block is
// lost: the blocks the file counts are exactly those of the live values and
// of a sound free chain, so blocks a dead change freed or took off the chain
// are used again (a value written after the repair takes them before the
// file grows). One value is larger than the block cache, which then writes
// blocks back in the middle of the change.
TEST_F(TKilledWriterTest, MemoChangesKilledAtEachWriteLoseNoBlockOnceRepaired) {
  struct TKind {
    const char* what;
    const char* prepare;                 // run once before the kind's rounds
    std::function<TChange(int)> change;  // the change of round r
  };
  const auto rewrite = [this](int32_t id, const std::string& memo) {
    TRow row = model_.at(id);
    row.m = memo;
    return TChange{{"UPDATE items SET m = '" + memo + "' WHERE id = " + std::to_string(id)}, false, {{id, row}}};
  };
  const TKind kinds[] = {
      // The free chain the large values take from.
      {"rewrite a memo larger than the block cache", "DELETE FROM items WHERE id > 200",
       [&](int r) { return rewrite(2 + r, std::string(40000, static_cast<char>('A' + r % 26)) + std::to_string(r)); }},
      {"rewrite a memo", nullptr, [&](int r) { return rewrite(61 + r, MemoOf(61 + r, "w" + std::to_string(r))); }},
      {"delete a row and its memo", nullptr,
       [](int r) {
         const int32_t id = 101 + r;
         return TChange{{"DELETE FROM items WHERE id = " + std::to_string(id)}, false, {{id, std::nullopt}}};
       }},
      {"commit memo changes", nullptr,
       [this](int r) {
         const int32_t changed = 141 + r;
         const int32_t deleted = 200 - r;
         const int32_t added = 20000 + r;
         TRow row = model_.at(changed);
         row.m = MemoOf(changed, "c" + std::to_string(r));
         const TRow fresh{35, "t", MemoOf(added, "t")};
         return TChange{{"UPDATE items SET m = '" + row.m + "' WHERE id = " + std::to_string(changed),
                         "DELETE FROM items WHERE id = " + std::to_string(deleted),
                         "INSERT INTO items VALUES (" + std::to_string(added) + ", 35, 't', '" + fresh.m + "')"},
                        true,
                        {{changed, row}, {deleted, std::nullopt}, {added, fresh}}};
       }},
  };
  int round = 0;
  for (const TKind& kind : kinds) {
    if (kind.prepare != nullptr) {
      Run(kind.prepare);
      model_ = Truth();
    }
    int killed = 0;
    for (int writes = 1; writes <= kMaxItemWrites; ++writes, ++round) {
      const std::string where = std::string(kind.what) + ", killed at write " + std::to_string(writes);
      SCOPED_TRACE(where);
      const TChange change = kind.change(writes);
      TChildProcess writer([&](TChildProcess&) { return ChangeKilledAt(change, writes); });
      const int exit = writer.Wait();
      ASSERT_TRUE(exit == 0 || exit == -1) << "the writer failed: " << exit;
      if (exit == -1) ++killed;
      const TTable truth = Truth();
      ExpectRowsAsBeforeOrAfter(change, truth, exit == 0);
      ExpectEveryBlockAccountedFor(truth, 30000 + round);
      if (HasFailure()) return;
      if (exit == 0) break;
    }
    EXPECT_GT(killed, 2) << kind.what << ": the change wrote in fewer writes than thought";
  }
}

// A repair that gathers the blocks a killed memo change left unreached (or
// a free chain it left running into a value), itself killed at each of its
// writes (the gathered blocks linked into the free chain, the headers): the
// next repair finishes it. Every memo reads as before the change or as the
// change left it, and no block is lost or held twice.
TEST_F(TKilledWriterTest, ARepairGatheringBlocksKilledAtEachWriteIsFinishedByTheNext) {
  const auto rewrite = [this](int32_t id, const std::string& memo) {
    TRow row = model_.at(id);
    row.m = memo;
    return TChange{{"UPDATE items SET m = '" + memo + "' WHERE id = " + std::to_string(id)}, false, {{id, row}}};
  };
  const auto remove = [](int32_t id) {
    return TChange{{"DELETE FROM items WHERE id = " + std::to_string(id)}, false, {{id, std::nullopt}}};
  };
  struct TDeadChange {
    const char* what;
    int killedAt;
    std::function<TChange()> change;
  };
  const TDeadChange deadChanges[] = {
      // Taken off the stored chain, killed before the record names them.
      {"rewrite larger than the block cache", 2, [&] { return rewrite(2, std::string(40000, 'X')); }},
      {"rewrite larger than the block cache", 5, [&] { return rewrite(3, std::string(40000, 'Y')); }},
      {"rewrite", 2, [&] { return rewrite(61, MemoOf(61, "w")); }},
      {"delete a row and its memo", 1, [&] { return remove(101); }},
      {"delete a row and its memo", 2, [&] { return remove(102); }},
  };
  ASSERT_EQ(Run("DELETE FROM items WHERE id > 200"), TRows{});
  model_ = Truth();
  const std::filesystem::path dead = std::filesystem::path(folder_) / "dead";
  int round = 0;
  int gatheringRepairs = 0;
  for (const TDeadChange& d : deadChanges) {
    SCOPED_TRACE(std::string(d.what) + ", killed at write " + std::to_string(d.killedAt));
    const TChange change = d.change();
    {
      TChildProcess writer([&](TChildProcess&) { return ChangeKilledAt(change, d.killedAt); });
      ASSERT_EQ(writer.Wait(), -1) << "the change was to be killed";
    }
    const size_t chainLeft = StoredFreeChainOfFile(BlobPath()).blocks.size();
    CopyItemsFiles(folder_, dead);
    const TTable before = model_;
    bool finished = false;
    for (int writes = 1; writes <= 400 && !finished; ++writes, ++round) {
      SCOPED_TRACE("the repair killed at write " + std::to_string(writes));
      CopyItemsFiles(dead, folder_);
      model_ = before;
      TChildProcess repairer([&](TChildProcess&) {
        int left = writes;
        platform::os::SetFileObserver(&KillAtTableWrite, &left);
        Truth();
        return 0;
      });
      const int exit = repairer.Wait();
      ASSERT_TRUE(exit == 0 || exit == -1) << "the repair failed: " << exit;
      finished = exit == 0;
      const TTable truth = Truth();
      ExpectRowsAsBeforeOrAfter(change, truth, false);
      if (finished && StoredFreeChainOfFile(BlobPath()).blocks.size() > chainLeft) ++gatheringRepairs;
      ExpectEveryBlockAccountedFor(truth, 40000 + round);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(finished) << "the repair wrote more than thought";
  }
  EXPECT_GE(gatheringRepairs, 2) << "the dead changes left fewer blocks to gather than thought";
}

}  // namespace
}  // namespace ostrel::test
