// Comma joins of many small tables chained by equalities, Ostrel against
// SQLite on the same data: tables tN(aN INTEGER PRIMARY KEY, bN INTEGER,
// xN VARCHAR(40)) of 10 rows each (aN = 1..10, bN scattered over 1..10),
// joined by a chain tP.aP = tQ.bQ over all of them. The tables are written in
// FROM in one order, the chain runs in another and its equalities are written
// in a third, either side first, as a generated query would have them.
//
// Each case runs the same SQL text on both sides and checks that both return
// the same number of rows and the same checksum (the sum of the first
// column's values). Two figures a case, each side once a round, the sides
// alternating (AlternatingRounds.h), every round timing a batch of runs:
//   prepared  one prepared statement run again (the plan's re-use),
//   fresh     a statement made, prepared, run and freed (planning included).
// A case runs in a child process (both sides in it) stopped after the time
// limit and reported as giving no answer; a statement Ostrel refuses prints
// its message.
//
//   bench_sql_many_joins [limit seconds, default 60]
//   OSTREL_BENCH_ROUNDS=n    rounds (default 7)
//   OSTREL_BENCH_BATCH=n     runs a round times (default 20)
//   OSTREL_BENCH_CASE=text   only the cases whose name holds the text
//   OSTREL_BENCH_PLAN=1      prints each Ostrel join plan after its runs
//   OSTREL_BENCH_ONLY=ours   only Ostrel's prepared runs, no rounds of
//                            SQLite (for a profile of the re-runs)
//   OSTREL_BENCH_ONLY=fresh  only Ostrel's fresh statements (for a profile
//                            of preparation, planning and the first run)
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/sql/QueryPlanDump.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"
#include "db/storage/Record.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10;

struct TChainCase {
  const char* name;
  int tables;
  uint32_t seed;
};

struct TAnswer {
  int64_t rows = 0, checksum = 0;
  bool operator==(const TAnswer&) const = default;
};

// What a case's child hands back: status 0 measured, 1 the answers differ,
// 2 Ostrel refused the statement (message in `text`).
struct TCaseFigures {
  int status = 0;
  TAnswer ours, theirs;
  TSpread oursPrepared, theirsPrepared, oursFresh, theirsFresh;  // seconds a run
  char text[256] = {};
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int32_t BOf(int table, int row) { return static_cast<int32_t>((table * 7 + row * 3) % kRows + 1); }

// The tables' DDL and rows as SQL, for both sides.
std::vector<std::string> TableStatements(int count) {
  std::vector<std::string> out;
  for (int t = 1; t <= count; ++t) {
    const std::string n = std::to_string(t);
    out.push_back("CREATE TABLE t" + n + " (a" + n + " INTEGER, b" + n + " INTEGER, x" + n +
                  " VARCHAR(40), PRIMARY KEY (a" + n + "))");
    for (int r = 1; r <= kRows; ++r)
      out.push_back("INSERT INTO t" + n + " VALUES (" + std::to_string(r) + ", " + std::to_string(BOf(t, r)) +
                    ", 'table t" + n + " row " + std::to_string(r) + "')");
  }
  return out;
}

// SELECT of the chain's ends and a middle table's key.
std::string ChainQuery(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int> chain(static_cast<size_t>(count)), from(static_cast<size_t>(count));
  for (int t = 0; t < count; ++t) chain[static_cast<size_t>(t)] = from[static_cast<size_t>(t)] = t + 1;
  std::shuffle(chain.begin(), chain.end(), random);
  std::shuffle(from.begin(), from.end(), random);
  std::vector<std::string> where;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const std::string p = std::to_string(chain[i]), q = std::to_string(chain[i + 1]);
    const std::string a = "t" + p + ".a" + p, b = "t" + q + ".b" + q;
    where.push_back(random() % 2 == 0 ? a + " = " + b : b + " = " + a);
  }
  std::shuffle(where.begin(), where.end(), random);
  const auto key = [](int t) {
    const std::string n = std::to_string(t);
    return "t" + n + ".a" + n;
  };
  std::string sql = "SELECT " + key(chain.front()) + ", " + key(chain[chain.size() / 2]) + ", " + key(chain.back()) +
                    ", t" + std::to_string(chain.back()) + ".x" + std::to_string(chain.back()) + " FROM ";
  for (size_t i = 0; i < from.size(); ++i) {
    sql += i == 0 ? "t" : ", t";
    sql += std::to_string(from[i]);
  }
  for (size_t i = 0; i < where.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  return sql;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
    std::exit(1);
  }
}

TAnswer StepSqlite(sqlite3_stmt* statement) {
  TAnswer a;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++a.rows;
    a.checksum += sqlite3_column_int64(statement, 0);
  }
  sqlite3_reset(statement);
  return a;
}

sqlite3_stmt* PrepareSqlite(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::exit(1);
  return statement;
}

std::unique_ptr<TDataSession> NewSession() {
  auto session = std::make_unique<TDataSession>();
  session->SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
  session->SetBufferSettings(8u << 20, (8u << 20) / 64, 8u << 20, 32768, 64);
  return session;
}

TAnswer RunOurs(TQueryStatement& statement) {
  TAnswer a;
  TDataCursor* cursor = statement.Execute(nullptr, false);
  if (cursor != nullptr) {
    std::vector<uint8_t> record(cursor->GetRecordSize() + 16);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      uint8_t value[kValueBufferSize + 8] = {};
      bool isNull = true;
      cursor->GetFieldValue(1, record.data(), isNull, value);
      ++a.rows;
      if (!isNull) a.checksum += LoadValue<int32_t>(value);
    }
  }
  return a;
}

int EnvCount(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Seconds a run of `run` over a batch, once a round.
std::function<void()> BatchSide(std::vector<double>& seconds, int batch, std::function<void()> run) {
  return [&seconds, batch, run = std::move(run)] {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) run();
    seconds.push_back(Seconds(start) / batch);
  };
}

// Both sides of one case, in the child.
TCaseFigures MeasureCase(const std::string& folder, const std::string& sql) {
  TCaseFigures f;
  const int rounds = RoundCount(7);
  const int batch = EnvCount("OSTREL_BENCH_BATCH", 20);
  const char* only = std::getenv("OSTREL_BENCH_ONLY");
  const bool freshOnly = only != nullptr && std::string(only) == "fresh";
  const bool oursOnly = only != nullptr && !freshOnly;
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/chain.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
  auto session = NewSession();
  TDataDirectory* dir = session->OpenDataDir("Chain", folder);
  try {
    auto prepared = std::make_unique<TQueryStatement>(*dir);
    prepared->Prepare(sql);
    sqlite3_stmt* theirs = PrepareSqlite(db, sql);
    f.ours = RunOurs(*prepared);
    f.theirs = StepSqlite(theirs);
    if (!(f.ours == f.theirs)) {
      f.status = 1;
    } else if (freshOnly) {
      std::vector<double> ours;
      Alternate(rounds, {BatchSide(ours, batch, [&] {
                  TQueryStatement statement(*dir);
                  statement.Prepare(sql);
                  RunOurs(statement);
                })});
      f.oursFresh = SpreadOf(ours);
    } else if (oursOnly) {
      std::vector<double> ours;
      Alternate(rounds, {BatchSide(ours, batch, [&] { RunOurs(*prepared); })});
      f.oursPrepared = SpreadOf(ours);
    } else {
      std::vector<double> oursPrepared, theirsPrepared, oursFresh, theirsFresh;
      Alternate(rounds, {
                            BatchSide(oursPrepared, batch, [&] { RunOurs(*prepared); }),
                            BatchSide(theirsPrepared, batch, [&] { StepSqlite(theirs); }),
                            BatchSide(oursFresh, batch,
                                      [&] {
                                        TQueryStatement statement(*dir);
                                        statement.Prepare(sql);
                                        RunOurs(statement);
                                      }),
                            BatchSide(theirsFresh, batch,
                                      [&] {
                                        sqlite3_stmt* statement = PrepareSqlite(db, sql);
                                        StepSqlite(statement);
                                        sqlite3_finalize(statement);
                                      }),
                        });
      f.oursPrepared = SpreadOf(oursPrepared);
      f.theirsPrepared = SpreadOf(theirsPrepared);
      f.oursFresh = SpreadOf(oursFresh);
      f.theirsFresh = SpreadOf(theirsFresh);
    }
    sqlite3_finalize(theirs);
    if (std::getenv("OSTREL_BENCH_PLAN") != nullptr)
      std::fprintf(stderr, "%s\n%s\n", sql.c_str(), DumpJoinPlan(*prepared->MasterQuery()).c_str());
  } catch (const EOstrelEngineError& e) {
    f.status = 2;
    std::snprintf(f.text, sizeof f.text, "%s", e.what());
  }
  session->CloseDataDir(dir);
  sqlite3_close(db);
  return f;
}

// The case measured in a child stopped after `limit` seconds; false when
// it gave no answer.
bool RunCase(const std::string& folder, const std::string& sql, int limit, TCaseFigures& out) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const TCaseFigures f = MeasureCase(folder, sql);
    if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  bool answered = false;
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      answered = WIFEXITED(status) && WEXITSTATUS(status) == 0 && read(fds[0], &out, sizeof out) == sizeof out;
      break;
    }
    if (Seconds(start) > limit) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    usleep(2000);
  }
  close(fds[0]);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int limit = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::vector<TChainCase> cases = {
      {"chain of 8 tables", 8, 11},    {"chain of 16 tables", 16, 12}, {"chain of 32 tables", 32, 13},
      {"chain of 32 tables (2)", 32, 23}, {"chain of 64 tables", 64, 14}, {"chain of 64 tables (2)", 64, 24},
  };
  char pattern[] = "/tmp/ostrel-joins-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::vector<std::string> tables = TableStatements(64);

  CreateDefaultSession();
  StartSqlEngine();
  {
    auto session = NewSession();
    TDataDirectory* dir = session->OpenDataDir("Chain", folder);
    for (const std::string& sql : tables) {
      TQueryStatement statement(*dir);
      statement.Prepare(sql);
      statement.Execute(nullptr, false);
    }
    session->CloseDataDir(dir);
  }
  {
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/chain.sqlite").c_str(), &db) != SQLITE_OK) return 1;
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
    for (const std::string& sql : tables) Exec(db, sql);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }

  char title[160];
  std::snprintf(title, sizeof title, "%d-row tables, chained equalities, a run in ms (Ostrel stopped after %d s)",
                kRows, limit);
  PrintComparisonHeader(title, "Ostrel", "SQLite", RoundCount(7));
  const char* only = std::getenv("OSTREL_BENCH_CASE");
  for (const TChainCase& c : cases) {
    if (only != nullptr && std::string(c.name).find(only) == std::string::npos) continue;
    const std::string sql = ChainQuery(c.tables, c.seed);
    TCaseFigures f;
    if (!RunCase(folder, sql, limit, f)) {
      std::printf("  %-52s no answer\n", c.name);
      continue;
    }
    if (f.status == 2) {
      std::printf("  %-52s Ostrel refused it: %s\n", c.name, f.text);
      continue;
    }
    if (f.status == 1) {
      std::printf("  %-52s MISMATCH: Ostrel %lld rows (sum %lld), SQLite %lld rows (sum %lld)\n", c.name,
                  static_cast<long long>(f.ours.rows), static_cast<long long>(f.ours.checksum),
                  static_cast<long long>(f.theirs.rows), static_cast<long long>(f.theirs.checksum));
      continue;
    }
    const std::string name = std::string(c.name) + " (" + std::to_string(f.ours.rows) + " rows)";
    PrintComparison((name + ", prepared").c_str(), Scaled(f.oursPrepared, 1e3), Scaled(f.theirsPrepared, 1e3), "ms",
                    0, 3);
    PrintComparison((name + ", fresh").c_str(), Scaled(f.oursFresh, 1e3), Scaled(f.theirsFresh, 1e3), "ms", 0, 3);
  }
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
