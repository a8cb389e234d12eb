#include "db/sql/QueryStatement.h"

#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"

namespace ostrel {

TQueryStatement::TQueryStatement(TDataDirectory& directory) : directory_(directory), parser_(this) {
  directory_.AddStatement(this);
  parser_.ErrorCode = OSTREL_SQLPARSE;
  parser_.ContextName = "SQL statement";
  parser_.DatabaseName = directory_.GetDatabaseName();
  parser_.Hooks.AddParameter = [this](TExpToken* node) { markers_.push_back(node); };
  parser_.Hooks.ParseSubSelect = [this](TExpressionParser&) -> TDataQuery* {
    TDataQuery& query = AddQuery();
    query.RequestLive = true;
    query.ParseStatement(true, false, nullptr);
    return &query;
  };
}

TQueryStatement::~TQueryStatement() {
  FreeQueries();
  directory_.RemoveStatement(this);
}

TDataSession& TQueryStatement::Session() const {
  return directory_.Session();
}

TDataQuery& TQueryStatement::AddQuery() {
  if (queries_.size() >= kMaxStatementQueries)
    ReportEngineError(
        OSTREL_SQLPARSE, {}, {}, parser_.DatabaseName, {}, {}, {},
        "Maximum number of queries (" + std::to_string(kMaxStatementQueries) + ") in SQL statement exceeded");
  queries_.push_back(std::make_unique<TDataQuery>(*this));
  return *queries_.back();
}

size_t TQueryStatement::QueryIndex(const TDataQuery& query) const {
  for (size_t i = 0; i < queries_.size(); ++i)
    if (queries_[i].get() == &query) return i;
  return queries_.size();
}

TStatementKind TQueryStatement::Kind() const {
  const TDataQuery* master = MasterQuery();
  return master != nullptr ? master->Kind : skNone;
}

void TQueryStatement::FreeQueries() {
  markers_.clear();
  // Later queries (sub-selects, members, sources) go before those that name them.
  while (!queries_.empty()) queries_.pop_back();
}

void TQueryStatement::ParseMaster() {
  FreeQueries();
  TDataQuery& master = AddQuery();
  try {
    master.ParseStatement(false, false, nullptr);
  } catch (...) {
    // The failed tree gave its nodes back; the markers named them.
    markers_.clear();
    throw;
  }
}

void TQueryStatement::ParseText(std::string_view text) {
  parser_.ErrorCode = OSTREL_SQLPARSE;
  parser_.ContextName = "SQL statement";
  FreeQueries();
  parser_.SetText(text);
  parser_.NextToken();
  ParseMaster();
}

void TQueryStatement::ParseNextStatement() {
  ParseMaster();
}

}  // namespace ostrel
