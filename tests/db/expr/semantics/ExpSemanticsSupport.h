// Parse, check, optimise and evaluate helpers over the fake record.
#pragma once

#include <string>
#include <string_view>

#include "db/expr/ExpTree.h"
#include "tests/db/expr/semantics/ExpFakeRecord.h"

namespace ostrel::testing {

struct TCheckOptions {
  bool Sql = false;  // SQL flags and OSTREL_SQLPARSE, else a filter
  bool NamesFromStrings = false;
  bool EqualsTrue = true;
};

// Parses and checks text against the record's columns; throws on errors.
TExpTreePtr ParseChecked(std::string_view text, TFakeRecord& record, TCheckOptions options = {});
// The message of the error raised while parsing or checking; "" when none.
std::string CheckError(std::string_view text, TCheckOptions options = {});
// The checked tree's root as "tTYPE/sSUBTYPE size N scale N".
std::string RootType(std::string_view text, TCheckOptions options = {});
// A dump that also shows partial comparisons ("(=~LEN[ci] left right)") and
// the case-insensitive mark ("ci") of other nodes.
std::string Shape(const TExpToken* node);
// The rendered value of text evaluated on the record (checked first).
std::string EvalText(std::string_view text, TCheckOptions options = {});

}  // namespace ostrel::testing
