// Comma joins of many small tables chained by equalities, Ostrel against
// SQLite on the same data: tables tN(aN INTEGER PRIMARY KEY, bN INTEGER,
// xN VARCHAR(40)) of 10 rows each (aN = 1..10, bN scattered over 1..10),
// joined by a chain tP.aP = tQ.bQ over all of them. The tables are written in
// FROM in one order, the chain runs in another and its equalities are written
// in a third, either side first, as a generated query would have them.
//
// Each case runs the same SQL text on both sides and checks that both return
// the same number of rows and the same checksum (the sum of the first
// column's values), then prints the best of three times and the ratio. An
// Ostrel run that does not answer within the time limit is stopped (it runs
// in a child process) and reported as giving no answer; a statement it
// refuses prints the message as well.
//
//   bench_sql_many_joins [limit seconds, default 20]
//   OSTREL_BENCH_CASE=text   only the cases whose name holds the text
//   OSTREL_BENCH_PLAN=1      prints each Ostrel join plan after its runs
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10;

struct TChainCase {
  const char* name;
  int tables;
  uint32_t seed;
};

struct TOutcome {
  double seconds = -1;  // -1: did not finish
  int64_t rows = 0, checksum = 0;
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

TOutcome RunSqlite(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::exit(1);
  TOutcome best;
  for (int round = 0; round < 3; ++round) {
    TOutcome o;
    const auto start = Clock::now();
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++o.rows;
      o.checksum += sqlite3_column_int64(statement, 0);
    }
    sqlite3_reset(statement);
    o.seconds = Seconds(start);
    if (best.seconds < 0 || o.seconds < best.seconds) best = o;
  }
  sqlite3_finalize(statement);
  return best;
}

std::unique_ptr<TDataSession> NewSession() {
  auto session = std::make_unique<TDataSession>();
  session->SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
  session->SetBufferSettings(8u << 20, (8u << 20) / 64, 8u << 20, 32768, 64);
  return session;
}

TOutcome RunOursOnce(TQueryStatement& statement) {
  TOutcome o;
  const auto start = Clock::now();
  TDataCursor* cursor = statement.Execute(nullptr, false);
  if (cursor != nullptr) {
    std::vector<uint8_t> record(cursor->GetRecordSize() + 16);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      uint8_t value[kValueBufferSize + 8] = {};
      bool isNull = true;
      cursor->GetFieldValue(1, record.data(), isNull, value);
      ++o.rows;
      if (!isNull) o.checksum += LoadValue<int32_t>(value);
    }
  }
  o.seconds = Seconds(start);
  return o;
}

// The best of three Ostrel runs, in a child stopped after `limit` seconds.
TOutcome RunOurs(const std::string& folder, const std::string& sql, int limit) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    TOutcome best;
    try {
      auto session = NewSession();
      TDataDirectory* dir = session->OpenDataDir("Chain", folder);
      {
        TQueryStatement statement(*dir);
        statement.Prepare(sql);
        for (int round = 0; round < 3; ++round) {
          const TOutcome o = RunOursOnce(statement);
          if (best.seconds < 0 || o.seconds < best.seconds) best = o;
        }
        if (std::getenv("OSTREL_BENCH_PLAN") != nullptr)
          std::fprintf(stderr, "%s\n%s\n", sql.c_str(), DumpJoinPlan(*statement.MasterQuery()).c_str());
      }
      session->CloseDataDir(dir);
    } catch (const EOstrelEngineError& e) {
      std::printf("  (Ostrel refused it: %s)\n", e.what());
      _exit(2);
    }
    if (write(fds[1], &best, sizeof best) != static_cast<ssize_t>(sizeof best)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  TOutcome out;
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && read(fds[0], &out, sizeof out) != sizeof out)
        out.seconds = -1;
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
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int limit = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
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
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/chain.sqlite").c_str(), &db) != SQLITE_OK) return 1;
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  for (const std::string& sql : tables) Exec(db, sql);
  Exec(db, "COMMIT");

  std::printf("%d-row tables, chained equalities; best of 3 (Ostrel stopped after %d s)\n", kRows, limit);
  std::printf("  %-26s %14s %14s %8s %s\n", "case", "Ostrel", "SQLite", "ratio", "rows");
  const char* only = std::getenv("OSTREL_BENCH_CASE");
  for (const TChainCase& c : cases) {
    if (only != nullptr && std::string(c.name).find(only) == std::string::npos) continue;
    const std::string sql = ChainQuery(c.tables, c.seed);
    const TOutcome theirs = RunSqlite(db, sql);
    const TOutcome ours = RunOurs(folder, sql, limit);
    if (ours.seconds < 0) {
      std::printf("  %-26s %14s %11.3f ms %8s %lld\n", c.name, "no answer", theirs.seconds * 1e3, "-",
                  static_cast<long long>(theirs.rows));
      continue;
    }
    if (ours.rows != theirs.rows || ours.checksum != theirs.checksum) {
      std::printf("  %-26s MISMATCH: Ostrel %lld rows (sum %lld), SQLite %lld rows (sum %lld)\n", c.name,
                  static_cast<long long>(ours.rows), static_cast<long long>(ours.checksum),
                  static_cast<long long>(theirs.rows), static_cast<long long>(theirs.checksum));
      continue;
    }
    std::printf("  %-26s %11.3f ms %11.3f ms %8.2f %lld\n", c.name, ours.seconds * 1e3, theirs.seconds * 1e3,
                ours.seconds / theirs.seconds, static_cast<long long>(ours.rows));
  }
  sqlite3_close(db);
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
