// Replayable cases of the differential harness: tables written as text and
// the SELECT in both dialects, as the shrinker prints them.
//
// Table text: "name(col T, ...): v, v, ...; v, v, ...", one letter per type
// (I integer, F float, S string, D date day number, B boolean 0/1), "N" for
// NULL, strings unquoted (they hold no "," or ";"). Tables separated by "/".
#pragma once

#include <string>
#include <vector>

#include "tests/db/sql/differential/DiffModel.h"

namespace ostrel::difftest {

struct TReplayCase {
  const char* Name;
  const char* Tables;
  const char* Ours;
  const char* Sqlite;
};

std::vector<TTable> ParseTables(const std::string& text);
std::string FormatTables(const std::vector<TTable>& tables);

}  // namespace ostrel::difftest
