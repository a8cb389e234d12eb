/*
 * Holds the parsed queries of one SQL statement text and runs them, one statement of the text
 * after another. A statement is registered with its directory for its whole lifetime. The parser's
 * hooks add one query per sub-select and collect the parameter markers, and queries_ owns every
 * query, with the master at index 0. Prepare parses the first statement and prepares its queries
 * from last to first. Execute binds the parameters, runs the queries with the master last, then
 * parses, prepares and runs each later statement of the text in turn, summing times and rows. A
 * remote session's statement passes Prepare and Execute to the remote calls instead.
 */
#include "db/sql/QueryStatement.h"

#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"

namespace ostrel {

TQueryStatement::TQueryStatement(TDataDirectory& directory) : directory_(directory), parser_(this) {
  directory_.AddStatement(this);
  parser_.ErrorCode = OSTREL_SQLPARSE;
  parser_.ContextName = "SQL statement";
  parser_.DatabaseName = directory_.GetDatabaseName();
  // Markers are collected in parse order. Their count becomes paramCount_, and Execute binds
  // values to them or sets them NULL.
  parser_.Hooks.AddParameter = [this](TExpToken* node) { markers_.push_back(node); };
  // A sub-select becomes one more query of this statement, parsed from where the parser stands and
  // asked for live. Because it is appended, it comes after the query that names it.
  parser_.Hooks.ParseSubSelect = [this](TExpressionParser&) -> TDataQuery* {
    TDataQuery& query = AddQuery();
    query.RequestLive = true;
    query.ParseStatement(true, false, nullptr);
    return &query;
  };
  if (IsRemote()) {
    try {
      RemoteCreate();
    } catch (...) {
      directory_.RemoveStatement(this);
      throw;
    }
  }
}

TQueryStatement::~TQueryStatement() {
  if (IsRemote()) {
    RemoteFree();
    CloseResultCursor();
  }
  FreeQueries();
  directory_.RemoveStatement(this);
}

TDataSession& TQueryStatement::Session() const {
  return directory_.Session();
}

TDataQuery& TQueryStatement::AddQuery() {
  // Past the limit, an OSTREL_SQLPARSE error is raised and nothing is added.
  if (queries_.size() >= kMaxStatementQueries)
    ReportEngineError(OSTREL_SQLPARSE,
                      {.Database = parser_.DatabaseName,
                       .Text = "Maximum number of queries (" + std::to_string(kMaxStatementQueries) +
                               ") in SQL statement exceeded"});
  queries_.push_back(std::make_unique<TDataQuery>(*this));
  return *queries_.back();
}

size_t TQueryStatement::QueryIndex(const TDataQuery& query) const {
  for (size_t i = 0; i < queries_.size(); ++i)
    if (queries_[i].get() == &query) return i;
  // A result of queries_.size() means the query is not one of this statement's.
  return queries_.size();
}

TStatementKind TQueryStatement::Kind() const {
  if (IsRemote()) return remoteKind_;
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

#include "db/engine/cursor/DataCursor.h"
#include "db/sql/ParamBlock.h"
#include "db/sql/QueryRun.h"

namespace ostrel {

void TQueryStatement::SetPasswordCallback(void* userData, TPasswordCallback callback) {
  passwordData_ = userData;
  passwordCallback_ = callback;
}

void TQueryStatement::SetProgressCallback(void* userData, TProgressCallback callback) {
  progressData_ = userData;
  progressCallback_ = callback;
}

bool TQueryStatement::RequestPassword() {
  return passwordCallback_ != nullptr && passwordCallback_(passwordData_, *this);
}

void TQueryStatement::ReportProgress(uint16_t percent, uint8_t& abort) {
  if (progressCallback_ != nullptr && progressWanted_) progressCallback_(progressData_, *this, percent, abort);
}

void TQueryStatement::SetMaxRowCount(int32_t n) {
  maxRowCount_ = n;
  if (TDataQuery* master = MasterQuery()) master->MaxRowCount = n;
}

void TQueryStatement::PrepareQueries() {
  TDataQuery& master = *MasterQuery();
  const bool select = master.Kind == skSelect;
  // Only a SELECT follows the caller's live and row-limit settings. Any other kind gets a live
  // master and no limit (-1).
  master.RequestLive = select ? requestLive_ : true;
  master.MaxRowCount = select ? maxRowCount_ : -1;
  master.ReplaceExistingTable = replaceExisting_;
  // Preparing runs from last to first, so each sub-select or member is prepared before the queries
  // that name it.
  for (size_t i = queries_.size(); i-- > 0;) PrepareQuery(*queries_[i]);
  liveResult_ = master.ResultIsLive;
  sourceCursor_ = master.CursorNotOwned;
  selectAll_ = master.SelectAll;
  paramCount_ = static_cast<uint32_t>(markers_.size());
}

void TQueryStatement::Prepare(std::string_view text) {
  // A statement of a remote session runs on the server: here it would
  // reach for table files the client does not have.
  if (IsRemote()) return RemotePrepare(text);
  // The flag stays cleared until parsing and preparing both succeed, so after a failure Execute
  // parses the text again from its start.
  atFirstStatement_ = false;
  text_.assign(text);
  ParseText(text_);
  PrepareQueries();
  atFirstStatement_ = true;
}

TDataCursor* TQueryStatement::RunQueries(double& time, int32_t& rows) {
  time = 0;
  rows = 0;
  TDataCursor* result = nullptr;
  const auto headsUnion = [](const TDataQuery& q) { return q.HasUnion && !q.IsUnionMember; };
  // Queries from the last down to index 1 run first and the master runs last. A union head appends
  // its members' rows once its own run is done.
  for (size_t i = queries_.size(); i-- > 1;) {
    TDataCursor* ignored = nullptr;
    ExecuteQuery(*queries_[i], ignored);
    if (headsUnion(*queries_[i])) CompleteUnion(*queries_[i]);
    time += queries_[i]->ExecutionTime;
  }
  TDataQuery& master = *MasterQuery();
  ExecuteQuery(master, result);
  if (headsUnion(master)) {
    CompleteUnion(master);
    // After the union, the master's row count is the merged result table's count.
    master.RowsAffected = master.ResultCursor->GetRecordCount();
  }
  time += master.ExecutionTime;
  rows = master.RowsAffected;
  // Only a SELECT hands back its cursor.
  return master.Kind == skSelect ? result : nullptr;
}

TDataCursor* TQueryStatement::Execute(const TParamBlock* params, bool progressWanted) {
  if (IsRemote()) {
    progressWanted_ = progressWanted;
    return RemoteExecute(params);
  }
  if (MasterQuery() == nullptr)
    ReportEngineError(OSTREL_SQLPARSE,
                      {.Database = parser_.DatabaseName, .Text = "SQL statement is not prepared"});
  if (!atFirstStatement_) {
    // A later statement of the text is current: start again from the first.
    ParseText(text_);
    PrepareQueries();
    atFirstStatement_ = true;
  }
  followOn_ = false;
  progressWanted_ = progressWanted;
  if (params != nullptr) {
    BindParams(*params, markers_);
  } else {
    // No values given: every marker reads NULL rather than an earlier run's value.
    for (TExpToken* marker : markers_) marker->IsNull = true;
  }
  double time = 0;
  int32_t rows = 0;
  TDataCursor* result = RunQueries(time, rows);
  if (statementDone_) statementDone_(*this);
  double totalTime = time;
  int64_t totalRows = rows;
  int64_t savedRows = rows;
  // Each further statement of the text runs with every marker NULL. The cursor of the last one run
  // is what Execute returns.
  while (!AtEndOfText()) {
    followOn_ = true;
    atFirstStatement_ = false;
    ParseNextStatement();
    // A trailing statement of kind skNone at the end of the text is not run.
    if (AtEndOfText() && MasterQuery()->Kind == skNone) break;
    PrepareQueries();
    for (TExpToken* marker : markers_) marker->IsNull = true;
    result = RunQueries(time, rows);
    if (statementDone_) statementDone_(*this);
    totalTime += time;
    // Rows add up across statements, except that START TRANSACTION marks the total and ROLLBACK
    // returns to it, neither adding its own rows. For example, INSERT of 5, START TRANSACTION,
    // UPDATE of 3, ROLLBACK gives 5, not 8.
    switch (MasterQuery()->Kind) {
      case skStartTransaction: savedRows = totalRows; break;
      case skRollback: totalRows = savedRows; break;
      default: totalRows += rows; break;
    }
  }
  executionTime_ = totalTime;
  // The 64-bit total is narrowed to int32_t here.
  rowsAffected_ = static_cast<int32_t>(totalRows);
  return result;
}

}  // namespace ostrel
