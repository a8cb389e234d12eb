// TQueryStatement: the engine object behind one SQL text (its parse half).
//
// A statement is created on the data directory of its database and keeps
// the expression parser that reads its text, the list of queries of the
// statement being parsed (the master query first, then sub-selects, UNION
// members and INSERT sources in creation order) and the parameter markers
// in text order. One text may hold several statements separated by ";":
// ParseText reads the first, ParseNextStatement each following one.
//
// The parser reports errors as OSTREL_SQLPARSE with the context
// "SQL statement". A statement holds at most kMaxStatementQueries queries.
// A parse that raises leaves no markers behind (their nodes went back to
// the node pool with the failed tree).
//
// A statement is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "db/expr/ExpressionParser.h"
#include "db/sql/DataQuery.h"

namespace ostrel {

class TDataDirectory;
class TDataSession;

// Most queries one statement may hold.
inline constexpr size_t kMaxStatementQueries = 256;

class TQueryStatement {
 public:
  // Registers with the directory; the parser is set up for SQL.
  explicit TQueryStatement(TDataDirectory& directory);
  // Frees every query, then unregisters from the directory.
  ~TQueryStatement();
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& Session() const;
  TExpressionParser& Parser() { return parser_; }

  // The first query of the list; nullptr before the first parse.
  TDataQuery* MasterQuery() const { return queries_.empty() ? nullptr : queries_.front().get(); }
  const std::vector<std::unique_ptr<TDataQuery>>& Queries() const { return queries_; }
  // Creates a query, appends it to the list and returns it; raises
  // OSTREL_SQLPARSE when the list already holds kMaxStatementQueries.
  TDataQuery& AddQuery();
  // Index of a query in the list (creation order).
  size_t QueryIndex(const TDataQuery& query) const;

  // The parameter markers of the current statement, in text order; the nodes
  // belong to the query trees.
  const std::vector<TExpToken*>& Markers() const { return markers_; }

  // Takes the text and parses its first statement into a new master query
  // (the queries of an earlier parse are freed first). Raises on the first
  // error; the failed statement's queries stay until the next parse.
  void ParseText(std::string_view text);
  // True when nothing but the end of the text follows the last statement.
  bool AtEndOfText() const { return parser_.IsSymbol(ptcEnd); }
  // Frees the queries and parses the next statement of the text into a new
  // master query.
  void ParseNextStatement();
  // The master query's kind; 0 before the first parse.
  TStatementKind Kind() const;

  // Frees every query of the list and drops the markers.
  void FreeQueries();

 private:
  void ParseMaster();

  TDataDirectory& directory_;
  TExpressionParser parser_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
  std::vector<TExpToken*> markers_;
};

}  // namespace ostrel
