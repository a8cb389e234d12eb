// What the benchmarks against SQLite share: timing, peak memory, table
// definitions and sessions of the engine, and two SQLite helpers that stop
// the program on failure (a benchmark has no error path worth keeping).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "db/engine/DataSession.h"
#include "db/engine/StorageTableFiles.h"
#include "db/engine/TableDefinition.h"
#include "db/storage/FieldSizes.h"

namespace ostrel::bench {

using Clock = std::chrono::steady_clock;

inline long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size, so that the next peak covers what follows.
inline void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

inline double Seconds(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of three runs.
inline double Best(const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(body));
  return best;
}

inline TFieldDesc Field(const std::string& name, TFieldTypeCode type, uint8_t size = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSize(size);
  return d;
}

inline TIndexDesc IndexOn(const TTableDefinition& definition, const std::string& name, uint16_t field,
                          bool unique) {
  TIndexDesc index;
  index.SetName(name);
  index.SetFieldNumber(0, field);
  index.SetFieldCount(1);
  index.SetUnique(unique);
  const auto keySize = GetFieldKeySize(definition.Fields[field - 1].Data()) + 1 + (unique ? 0 : 4);
  index.SetKeySize(static_cast<uint16_t>(keySize));
  return index;
}

inline std::unique_ptr<TDataSession> NewSession(uint32_t dataBytes, uint32_t indexBytes) {
  auto session = std::make_unique<TDataSession>();
  session->SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
  session->SetBufferSettings(dataBytes, dataBytes / 64, indexBytes, 32768, 64);
  return session;
}

inline void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error);
    std::abort();
  }
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  return statement;
}

}  // namespace ostrel::bench
