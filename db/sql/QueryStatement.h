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
// Prepare and Execute run the statement: Prepare parses the first
// statement of the text and prepares its queries (the last registered first,
// so sub-selects and UNION members are ready before the queries that use
// them); Execute binds the parameter values to the markers of that first
// statement, runs it, and then parses, prepares and runs each following
// statement of the text, summing times and rows (START TRANSACTION saves the
// row total and ROLLBACK takes it back). Markers of the following statements
// get no values and read NULL.
//
// In a remote session the same steps are requests to the server: the
// statement keeps the server's statement handle, and a SELECT's result is a
// remote cursor the server describes in its reply (a live result on the
// client's directory of that database, a copied result in "Remote_Query").
// The statements of the text run on the server; a START TRANSACTION,
// ROLLBACK or COMMIT among them is mirrored on the client's directory.
// Execute is never sent again after a lost reply (the text may have changed
// tables). Replies are outside input: a kind past COMMIT, an item of the
// wrong size, a result that is no result set or a field list that does not
// fit the record raise OSTREL_UNCOMPRESS; more than 10,000 notes in one call
// raise OSTREL_REMOTECALLBACKERR.
//
// A statement is used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/expr/ExpressionParser.h"
#include "db/sql/DataQuery.h"

namespace ostrel {

class TDataDirectory;
class TDataSession;
class TDataCursor;
class TRemoteReader;
class TRemoteWriter;
struct TParamBlock;
struct TStatementStatusItems;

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
  // Remote sessions: the server's handle of this statement.
  int32_t ServerHandle() const { return serverHandle_; }

  // Frees every query of the list and drops the markers.
  void FreeQueries();

  // ---- running ----
  // Password callback: true when a password was supplied (try again).
  using TPasswordCallback = bool (*)(void* userData, TQueryStatement& statement);
  // Progress callback: percent done (0..100, never falling within a run);
  // setting `abort` to non-zero ends the row walk, keeping the rows so far.
  using TProgressCallback = bool (*)(void* userData, TQueryStatement& statement, uint16_t percent,
                                     uint8_t& abort);
  void SetPasswordCallback(void* userData, TPasswordCallback callback);
  void SetProgressCallback(void* userData, TProgressCallback callback);
  // False when no callback is set.
  bool RequestPassword();
  void ReportProgress(uint16_t percent, uint8_t& abort);
  // Whether ReportProgress reaches a callback.
  bool ProgressReported() const { return progressCallback_ != nullptr && progressWanted_; }

  // Set before Prepare: whether a SELECT may return a live result, and the
  // most rows it collects (-1 no limit).
  void SetRequestLive(bool value) { requestLive_ = value; }
  void SetMaxRowCount(int32_t n);
  // SELECT ... INTO may replace an existing table (else OSTREL_TABLEEXISTS).
  void SetReplaceExistingTable(bool value) { replaceExisting_ = value; }

  // Parses the text's first statement and prepares its queries. Raises on
  // the first error (the queries then stay until the next Prepare).
  void Prepare(std::string_view text);
  // Runs every statement of the prepared text. `params` (nullable) is
  // checked whole and bound to the first statement's markers before
  // anything runs. Returns the result cursor of the last statement when it
  // is a SELECT, else nullptr; the cursor belongs to the statement.
  TDataCursor* Execute(const TParamBlock* params, bool progressWanted = true);

  // Called after each statement of the text ran, with this statement's
  // kind and flags those of the one that ran (a server tells its client).
  void SetStatementDoneHook(std::function<void(TQueryStatement&)> hook) { statementDone_ = std::move(hook); }

  uint32_t ParamCount() const { return paramCount_; }
  bool LiveResult() const { return liveResult_; }
  bool SourceCursor() const { return sourceCursor_; }
  bool SelectAllResult() const { return selectAll_; }
  int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  bool FollowOn() const { return followOn_; }

 private:
  void ParseMaster();
  void PrepareQueries();
  // Runs the current statement's queries; time and rows of the statement.
  TDataCursor* RunQueries(double& time, int32_t& rows);

  // ---- remote sessions (QueryStatementRemote.cpp) ----
  bool IsRemote() const;
  void RemoteCreate();
  void RemoteFree() noexcept;
  void RemotePrepare(std::string_view text);
  TDataCursor* RemoteExecute(const TParamBlock* params);
  // Sends the request built on the session's connection, answers the
  // server's callbacks (password, progress, statement status) and raises a
  // reply status other than 0.
  TRemoteReader& CallServer(bool repeatable);
  bool AnswerCallback(uint16_t kind, TRemoteReader& reply, TRemoteWriter& answer, uint32_t& notifications);
  // Kind, live-result, source-cursor and select-all flags.
  void InstallStatus(const TStatementStatusItems& status);
  // START TRANSACTION, ROLLBACK and COMMIT the server ran, on the directory
  // here without a request.
  void MirrorTransaction(TStatementKind kind);
  void OpenResultCursor(TRemoteReader& reply);
  void CloseResultCursor() noexcept;

  TDataDirectory& directory_;
  TExpressionParser parser_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
  std::vector<TExpToken*> markers_;
  void* passwordData_ = nullptr;
  TPasswordCallback passwordCallback_ = nullptr;
  void* progressData_ = nullptr;
  TProgressCallback progressCallback_ = nullptr;
  bool progressWanted_ = true;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool replaceExisting_ = false;
  uint32_t paramCount_ = 0;
  bool liveResult_ = false;
  bool sourceCursor_ = false;
  bool selectAll_ = false;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  bool followOn_ = false;
  // The prepared text: a run after a multi-statement run starts again from
  // its first statement.
  std::string text_;
  bool atFirstStatement_ = false;
  // Remote sessions.
  int32_t serverHandle_ = 0;
  TStatementKind remoteKind_ = 0;
  TDataDirectory* resultDirectory_ = nullptr;
  std::unique_ptr<TDataCursor> resultCursor_;
  std::function<void(TQueryStatement&)> statementDone_;
};

}  // namespace ostrel
