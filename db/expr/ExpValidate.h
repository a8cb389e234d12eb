// The semantic check of a parsed expression tree.
//
// Every tree is checked once by ValidateExpTree before it is evaluated: it
// binds column names through the caller's callback, gives every node its final
// type, subtype, size and scale, converts date and time texts that are
// compared with dates and times, turns bare boolean terms into comparisons
// with TRUE where asked, and rejects type errors with messages that name the
// offending parts. The tree is changed in place; the caller keeps owning it.
//
// Errors are raised through ReportEngineError with the given code
// (OSTREL_INVALIDFILTER for filters, OSTREL_SQLPARSE for SQL), the message as
// error text and the given table and database names. The check stops at the
// first error; the tree keeps the bindings made so far and must still be
// freed by the caller. Trees deeper than kMaxExpTreeDepth are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpToken.h"

namespace ostrel {

// Looks the node's column name (and table name, when set) up among the
// caller's columns; when found sets the node's field number, type, subtype,
// size and scale (and whatever else the caller keeps, such as its source
// table) and returns true. It must leave the node alone when it answers false.
using TBindColumnFunc = bool (*)(void* owner, TExpToken* node);

// What a check passes down unchanged through the recursion.
struct TExpCheckContext {
  TEngineErrorCode Code = OSTREL_INVALIDFILTER;
  std::string DatabaseName;
  std::string TableName;
  // A string constant may be taken as a column name (cleared for arguments
  // that must stay texts).
  bool NamesFromStrings = false;
  // Bare boolean columns and boolean functions under nothing, NOT, AND or OR
  // become comparisons with TRUE.
  bool EqualsTrue = false;
  TBindColumnFunc Bind = nullptr;  // may be nullptr: columns are then not bound
  void* Owner = nullptr;           // handed to Bind and to the function-table hook
  std::string Context;             // "filter expression", "SQL statement" or the clause
};

// Checks node and its subtree in place; parent is nullptr for the root.
void ValidateExpTree(const TExpCheckContext& ctx, TExpToken* parent, TExpToken* node);

// The same with the inputs spelled out.
void ValidateExpTree(TEngineErrorCode code, std::string_view databaseName, std::string_view tableName,
                     bool namesFromStrings, bool equalsTrue, TBindColumnFunc bind, void* owner,
                     TExpToken* parent, TExpToken* node, std::string_view context);

// Sets the size and scale (and the BLOB subtype) of a node whose type was
// read by TExpressionParser::ParseDataType, from the data-type arguments
// (arguments 1 and 2) or from the CAST value (argument 0).
void ApplyDataTypeArgs(TEngineErrorCode code, std::string_view databaseName, std::string_view tableName,
                       TExpToken* node, std::string_view context);

// The shared step of IF, IFNULL and COALESCE: the value arguments from index
// `first` on must hold a non-NULL one and agree pairwise as for "="; the node
// takes the type, subtype, size and scale of the result (see the source);
// a boolean result becomes a comparison with TRUE when equalsTrue is set and
// the node stands under nothing, NOT, AND or OR.
void UnifyChoiceArguments(std::string_view name, const TExpCheckContext& ctx, TExpToken* node, size_t first);

// Rewrites node in place into node' = TRUE, where node' is a pool copy of the
// node with its arguments.
void AddEqualsTrue(TExpToken* node);

}  // namespace ostrel
