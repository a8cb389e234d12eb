// TOstrelQuery: the dataset component through which the program runs SQL.
//
// It keeps the SQL text and its ":name" parameters, turns the text into an
// engine statement (TQueryStatement) on its database's data directory,
// executes it with the parameter values when the dataset opens, and shows
// the statement's result cursor. A live result (RequestLive and a SELECT the
// engine can serve from one table's cursor, e.g. "SELECT * FROM T" or one
// ordered by an indexed field) is edited through the dataset as the table
// itself; any other result is a read-only copy.
//
// Lifecycle: unprepared -> prepared (a statement exists) -> open -> closed.
// Opening prepares when needed; closing unprepares unless Prepare() was
// called explicitly (the prepared usage flag holds the statement). Changing
// SQL or DatabaseName disconnects (closes and unprepares) first.
//
// A TOstrelQueryDataLink lets the query take parameter values from a master
// dataset (DataSource): unbound parameters take the master's same-named
// fields at each open, and the query reopens when the master moves.
//
// Misuse raises EDatabaseError; engine failures pass on as
// EOstrelEngineError (an SQL parse error also unprepares). Used from the
// thread that owns the component.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/components/OstrelDBDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Params.h"
#include "platform/data/StringList.h"

namespace ostrel {

class TOstrelQuery;
class TQueryStatement;

inline constexpr const char* SNoSQLStatement = "No SQL statement available";

// The query's link to its master source.
class TOstrelQueryDataLink : public platform::data::TDetailDataLink {
 public:
  explicit TOstrelQueryDataLink(TOstrelQuery& query) : query_(query) {}
  platform::data::TDataSet* GetDetailDataSet() override;

 protected:
  // The master opened or closed: an open query refreshes its parameters.
  void ActiveChanged() override;
  // The master's record changed as a whole (no field named): likewise.
  void RecordChanged(platform::data::TField* field) override;
  // The master leaves its record: an open query posts or cancels nothing
  // itself but is put into browse mode.
  void CheckBrowseMode() override;

 private:
  TOstrelQuery& query_;
};

class TOstrelQuery : public TOstrelDBDataSet {
 public:
  // (Sender, PercentDone, AbortQuery): set AbortQuery to end the row walk
  // early, keeping the rows so far.
  using TQueryProgressEvent = std::function<void(TOstrelQuery* sender, uint16_t percentDone, bool& abortQuery)>;
  using TProgressEvent = std::function<void(TOstrelQuery* sender, uint16_t percentDone)>;

  explicit TOstrelQuery(platform::data::TComponent* owner = nullptr);
  // Closes, unprepares, then frees SQL, Params and the data link.
  ~TOstrelQuery() override;

  std::string EngineVersion() const { return SOstrelEngineVersion; }

  // ---- SQL text ----
  // The text's lines. Changing the list directly runs QueryChanged.
  platform::data::TStringList& SQL() { return sql_; }
  const platform::data::TStringList& SQL() const { return sql_; }
  // When the lines differ from the current ones: disconnects and takes a
  // copy (QueryChanged follows). The same text again changes nothing.
  void SetSQL(const platform::data::TStringList& sql);
  // SetSQL with the text split into lines.
  void SetSQLText(const std::string& text);
  // The text handed to the engine: SQL with each ":name" marker turned into
  // "?" while ParamCheck is set, else SQL unchanged.
  const std::string& Text() const { return text_; }

  // ---- Parameters ----
  platform::data::TParams& Params() { return params_; }
  // Copies the values of same-named parameters into Params.
  void SetParams(const platform::data::TParams& params) { params_.AssignValues(params); }
  // The parameter of that name ("Parameter '%s' not found" when absent).
  platform::data::TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  platform::data::TParam& QueryParamByName(const std::string& name) { return params_.ParamByName(name); }
  int ParamCount() const { return params_.Count(); }
  // With ParamCheck set (default) the parameter list is rebuilt from SQL on
  // each change, keeping the values of same-named parameters.
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }

  // ---- Options ----
  bool RequestLive() const { return requestLive_; }
  // Read when the statement is prepared.
  void SetRequestLive(bool value) { requestLive_ = value; }
  int32_t MaxRowCount() const { return maxRowCount_; }
  // Most rows a SELECT collects (-1 no limit); reaches a prepared statement
  // at once and applies from its next execution.
  void SetMaxRowCount(int32_t n);
  bool ReadOnly() const { return readOnly_; }
  // The dataset must be closed when the value changes. Also set after an
  // execution whose result cursor is read-only.
  void SetReadOnly(bool value);

  // ---- Preparation and execution ----
  bool Prepared() const { return prepared_; }
  // Prepares and holds the statement until Unprepare (closing keeps it).
  void Prepare();
  // Frees the statement (the dataset must be closed) and gives up the hold.
  void Unprepare();
  // The Prepared property: Prepare or Unprepare.
  void SetPrepared(bool value) { value ? Prepare() : Unprepare(); }
  // Runs a statement that returns no rows (INSERT, UPDATE, DDL, ...); a
  // SELECT's result is discarded. Prepares for the run when not prepared.
  void ExecSQL();
  // The prepared statement's result is live; false when not prepared.
  bool IsResultLive() const;
  int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  // The engine statement while prepared (null otherwise).
  TQueryStatement* Statement() const { return statement_.get(); }

  // ---- Master source ----
  // "Circular data links are not allowed." for a source that leads back here.
  void SetDataSource(platform::data::TDataSource* source);
  TOstrelQueryDataLink& DataLink() { return dataLink_; }
  // Closes and reopens the query when the master is open and not entering
  // a key; the query's controls stay disabled meanwhile.
  void RefreshParams();

  // ---- Events ----
  void SetOnQueryProgress(TQueryProgressEvent e) { onQueryProgress_ = std::move(e); }
  void SetOnSaveProgress(TProgressEvent e) { onSaveProgress_ = std::move(e); }
  void SetOnImportProgress(TProgressEvent e) { onImportProgress_ = std::move(e); }
  void SetOnExportProgress(TProgressEvent e) { onExportProgress_ = std::move(e); }

  // Unprepares before the name changes (a prepared statement would hold the
  // database); otherwise as the base.
  void SetDatabaseName(const std::string& name);

  // Clearing the last usage flag unprepares first.
  void SetDataSetFlag(int flag, bool value) override;
  // The database disconnects: close, then unprepare.
  void CloseOnDisconnect() override;

  void GetDetailLinkFields(std::vector<platform::data::TField*>& masterFields,
                           std::vector<platform::data::TField*>& detailFields) override;

 protected:
  TDataCursor* CreateEngineCursor() override;
  bool GetCanModify() override;
  platform::data::TDataSource* GetDataSource() override { return dataLink_.DataSource(); }

 private:
  friend class TOstrelQueryDataLink;

  void QueryChanged();
  void Disconnect();
  // Prepares ("No SQL statement available" for a text under 2 characters)
  // or frees the statement; both refuse while the dataset is open ("Cannot
  // perform this operation on an open dataset"). No usage flag changes.
  void PrepareStatement(bool value);
  // SQL's text without the line break after its last line.
  std::string SqlText() const;
  void SetParamsFromMaster();
  // Runs the prepared statement with the parameter block; its result cursor.
  TDataCursor* ExecuteStatement();
  static bool QueryProgressRelay(void* query, TQueryStatement& statement, uint16_t percent, uint8_t& abort);

  std::unique_ptr<TQueryStatement> statement_;
  platform::data::TStringList sql_;
  bool prepared_ = false;
  platform::data::TParams params_;
  std::string text_;
  TOstrelQueryDataLink dataLink_;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  bool paramCheck_ = true;
  bool readOnly_ = false;
  TQueryProgressEvent onQueryProgress_;
  TProgressEvent onSaveProgress_, onImportProgress_, onExportProgress_;
};

}  // namespace ostrel
