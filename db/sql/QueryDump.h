// A parsed query as one line of stable text, for tests and diagnostics.
#pragma once

#include <string>

#include "db/sql/DataQuery.h"

namespace ostrel {

// The kind, then every clause item and every option that differs from its
// default, separated by "; "; an INSERT source and the next UNION member
// follow in braces. Database folders are shown relative to the statement's
// folder ("." for the folder itself). An ENCRYPTED password is never shown,
// only whether one is set.
std::string DumpQuery(const TDataQuery& query);

// An expression tree in a compact prefix form: [t|col] for columns, text:type
// for constants, ? for parameters, (kind.op "text" operands...) otherwise.
std::string DumpExpression(const TExpToken* node);

}  // namespace ostrel
