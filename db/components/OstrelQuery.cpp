/*
 * Implements the SQL query dataset and its link to a master dataset. Text set through SQL or
 * SetSQLText reaches QueryChanged, which disconnects and rebuilds Text and Params.
 * PrepareStatement turns Text into a TQueryStatement on the database's open data directory.
 * Opening (CreateEngineCursor) and ExecSQL both prepare and then run ExecuteStatement, but only
 * opening first fills unbound parameters from the master. The statement lives while a usage flag
 * is set: Prepare sets dfPrepared, and clearing the last flag through SetDataSetFlag frees the
 * statement.
 */
#include "db/components/OstrelQuery.h"

#include "db/base/EngineErrors.h"
#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelSession.h"
#include "db/components/QueryParamBlock.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/TextUtils.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Field.h"

namespace ostrel {

using namespace platform::data;

namespace {

// A usage flag held while ExecSQL runs, so that the statement is freed when
// the run ends unless Prepare() holds it.
constexpr int kExecSQLFlag = 2;

// The session's password request, as a statement asks it.
bool StatementPasswordRequest(void* session, TQueryStatement& /*statement*/) {
  // The session pointer is the one registered in PrepareStatement. When OnPassword is set it
  // decides alone, and continueOpen starts false, so a handler that leaves it untouched declines.
  auto* self = static_cast<TOstrelSession*>(session);
  if (self->OnPassword) {
    bool continueOpen = false;
    self->OnPassword(self, continueOpen);
    return continueOpen;
  }
  return ShowPasswordDialog(*self);
}

}  // namespace

// ---------------------------------------------------------------- data link

TDataSet* TOstrelQueryDataLink::GetDetailDataSet() {
  return &query_;
}

void TOstrelQueryDataLink::ActiveChanged() {
  // Only an open query is refreshed; a closed one takes the master's values at its next open
  // through SetParamsFromMaster.
  if (query_.Active()) query_.RefreshParams();
}

void TOstrelQueryDataLink::RecordChanged(TField* field) {
  // A non-null field means a single field of the master changed; only whole-record changes reopen
  // the query.
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TOstrelQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// ---------------------------------------------------------------- life

TOstrelQuery::TOstrelQuery(TComponent* owner) : TOstrelDBDataSet(owner), params_(this), dataLink_(*this) {
  // Every change to the line list, including edits made directly through SQL(), goes through
  // QueryChanged.
  sql_.SetOnChange([this] { QueryChanged(); });
}

TOstrelQuery::~TOstrelQuery() {
  // Closes while the statement still exists. The change handler is dropped next, so no later
  // change to sql_ calls back into a half-destroyed query.
  CloseForDestruction();
  sql_.SetOnChange({});
  statement_.reset();
  prepared_ = false;
  // Detaching from the master may raise, and a destructor must not let it escape, so the error
  // goes to HandleException.
  try {
    dataLink_.SetDataSource(nullptr);
  } catch (...) {
    HandleException();
  }
}

// ---------------------------------------------------------------- SQL text

std::string TOstrelQuery::SqlText() const {
  std::string text = sql_.Text();
  // When the text ends in CR LF, that pair is cut and inner breaks stay; e.g. "SELECT *\r\nFROM
  // T\r\n" becomes "SELECT *\r\nFROM T".
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

void TOstrelQuery::SetSQL(const TStringList& sql) {
  // Equal lines return before Disconnect, so setting the same text leaves an open or prepared
  // query as it is.
  if (sql_.Equals(sql)) return;
  Disconnect();
  sql_.Assign(sql);
}

void TOstrelQuery::SetSQLText(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  SetSQL(lines);
}

void TOstrelQuery::QueryChanged() {
  // While streaming, only Text is derived. Parsing into a scratch list leaves Params untouched, so
  // parameters streamed with the component are not replaced.
  if (HasState(csLoading) || HasState(csReading)) {
    TParams scratch(this);
    text_ = paramCheck_ ? scratch.ParseSQL(SqlText(), false) : SqlText();
    return;
  }
  Disconnect();
  // At design time the list is rebuilt even with ParamCheck off. The fresh list takes the old
  // values of same-named parameters, so a value set on :id survives editing the rest of the text
  // while :id stays in it.
  if (paramCheck_ || HasState(csDesigning)) {
    TParams fresh(this);
    text_ = fresh.ParseSQL(SqlText(), true);
    fresh.AssignValues(params_);
    params_.Assign(fresh);
  } else {
    text_ = SqlText();
  }
  DataEvent(dePropertyChange);
}

void TOstrelQuery::Disconnect() {
  Close();
  Unprepare();
}

void TOstrelQuery::SetDatabaseName(const std::string& name) {
  // Names are compared after delimiter fixing, so "a\b" and "a/b" count as the same name and skip
  // the check. While loading or reading, the base setter runs without the inactive check.
  if (!HasState(csLoading) && !HasState(csReading) && FixPathDelimiters(name) != DatabaseName()) {
    CheckInactive();
    Unprepare();
  }
  TOstrelDBDataSet::SetDatabaseName(name);
}

// ---------------------------------------------------------------- options

void TOstrelQuery::SetMaxRowCount(int32_t n) {
  if (n == maxRowCount_) return;
  maxRowCount_ = n;
  if (statement_ != nullptr) statement_->SetMaxRowCount(n);
}

void TOstrelQuery::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

bool TOstrelQuery::IsResultLive() const {
  return statement_ != nullptr && statement_->LiveResult();
}

bool TOstrelQuery::GetCanModify() {
  // A copied result is a private table: edits to it would reach no table.
  return TOstrelDBDataSet::GetCanModify() && !readOnly_ && IsResultLive();
}

// ---------------------------------------------------------------- preparation

void TOstrelQuery::PrepareStatement(bool value) {
  // Any cursor means open, and the check comes before the early return, so even a call that would
  // change nothing fails on an open query.
  if (Cursor() != nullptr) DatabaseError(SDataSetOpen, this);
  if (value == prepared_) return;
  if (!value) {
    statement_.reset();
    prepared_ = false;
    return;
  }
  // A length under 2 rejects both empty text and a single character such as ";".
  if (text_.size() < 2) DatabaseError(SNoSQLStatement, this);
  TOstrelDatabase* database = Database();
  // The statement is built on the database's data directory, so a missing or closed database
  // raises before anything is created.
  if (database == nullptr || database->DataDirectory() == nullptr) DatabaseError(SErrorCreatingTableHandle, this);
  auto statement = std::make_unique<TQueryStatement>(*database->DataDirectory());
  statement->SetRequestLive(requestLive_);
  statement->SetMaxRowCount(maxRowCount_);
  if (TOstrelSession* session = database->Session()) {
    statement->SetPasswordCallback(session, &StatementPasswordRequest);
  }
  // The statement is stored only after Prepare succeeds; a failing Prepare frees it through the
  // unique_ptr and leaves prepared_ as it was.
  statement->Prepare(text_);
  statement_ = std::move(statement);
  prepared_ = true;
}

void TOstrelQuery::Prepare() {
  // The flag is cleared again on failure, so a failed Prepare leaves no hold behind.
  SetDataSetFlag(dfPrepared, true);
  try {
    PrepareStatement(true);
  } catch (...) {
    SetDataSetFlag(dfPrepared, false);
    throw;
  }
}

void TOstrelQuery::Unprepare() {
  // Frees first, then clears the flag, so the override finds prepared_ false and does nothing
  // more.
  PrepareStatement(false);
  SetDataSetFlag(dfPrepared, false);
}

void TOstrelQuery::SetDataSetFlag(int flag, bool value) {
  // Frees only when this flag is set and is the only set bit; e.g. flag 2 is bit 0b100, and
  // clearing it with flags exactly 0b100 frees the statement, while any other bit still set keeps
  // it prepared.
  if (!value && prepared_ && DataSetFlag(flag) && (DataSetFlags() & ~(1u << flag)) == 0) PrepareStatement(false);
  TOstrelDBDataSet::SetDataSetFlag(flag, value);
}

void TOstrelQuery::CloseOnDisconnect() {
  Close();
  Unprepare();
}

// ---------------------------------------------------------------- execution

TDataCursor* TOstrelQuery::CreateEngineCursor() {
  // Checks the line list here; PrepareStatement then checks the derived Text.
  if (sql_.Count() == 0) DatabaseError(SNoSQLStatement, this);
  PrepareStatement(true);
  // Only the open path fills parameters from the master; ExecSQL runs with Params as they are.
  if (dataLink_.DataSource() != nullptr) SetParamsFromMaster();
  return ExecuteStatement();
}

TDataCursor* TOstrelQuery::ExecuteStatement() {
  // The block is always built but passed only when Params is not empty; otherwise null goes to the
  // engine.
  const TParamBlock block = BuildQueryParamBlock(params_, this);
  statement_->SetProgressCallback(this, &TOstrelQuery::QueryProgressRelay);
  TDataCursor* cursor = nullptr;
  try {
    // The second argument asks the engine for progress callbacks only when OnQueryProgress is set.
    cursor = statement_->Execute(params_.Count() > 0 ? &block : nullptr, static_cast<bool>(onQueryProgress_));
  } catch (const EOstrelEngineError& e) {
    // After a parse error the statement is freed, so the next open or ExecSQL prepares afresh from
    // Text; other engine errors keep it prepared.
    if (e.ErrorCode == OSTREL_SQLPARSE) PrepareStatement(false);
    throw;
  }
  // ReadOnly only ever turns on here; it stays on for later runs until SetReadOnly(false) is
  // called while closed.
  if (cursor != nullptr && cursor->ReadOnly()) readOnly_ = true;
  // The counters change only after a successful run; a failed run keeps the previous values.
  rowsAffected_ = statement_->RowsAffected();
  executionTime_ = statement_->ExecutionTime();
  return cursor;
}

void TOstrelQuery::ExecSQL() {
  CheckInactive();
  TDataSetFlagScope flag(*this, kExecSQLFlag);
  PrepareStatement(true);
  ExecuteStatement();
}

bool TOstrelQuery::QueryProgressRelay(void* query, TQueryStatement& /*statement*/, uint16_t percent,
                                      uint8_t& abort) {
  auto* self = static_cast<TOstrelQuery*>(query);
  if (self->onQueryProgress_) {
    // The handler sees the engine's current abort byte, and a true it leaves is written back as 1.
    // The relay itself always returns true.
    bool abortQuery = abort != 0;
    self->onQueryProgress_(self, percent, abortQuery);
    abort = abortQuery ? 1 : 0;
  }
  return true;
}

// ---------------------------------------------------------------- master source

void TOstrelQuery::SetDataSource(TDataSource* source) {
  // IsLinkedTo catches a chain back to this query, such as a master whose own source is this
  // query.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
  dataLink_.SetDataSource(source);
}

void TOstrelQuery::SetParamsFromMaster() {
  TDataSet* master = dataLink_.DataSet();
  if (master == nullptr) return;
  // Field definitions are updated first so FieldByName matches against the master's current
  // definitions.
  master->FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    TParam& param = params_[i];
    // Parameters the caller bound keep their values. SetBound(false) afterwards keeps a filled
    // parameter unbound, so the next open takes the master's value again.
    if (param.Bound()) continue;
    param.AssignField(master->FieldByName(param.Name()));
    param.SetBound(false);
  }
}

void TOstrelQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = dataLink_.DataSet();
    // dsSetKey means the master is entering search values, which are not a record to follow.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    // Controls are re-enabled on both paths, so a failing reopen leaves the disable count
    // balanced.
    EnableControls();
    throw;
  }
  EnableControls();
}

void TOstrelQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = dataLink_.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    // The lists are built per parameter: a master field with no same-named detail field still goes
    // into masterFields, so the two lists can differ in length.
    TField* masterField = master->FindField(params_[i].Name());
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* detailField = FindField(params_[i].Name())) detailFields.push_back(detailField);
  }
}

}  // namespace ostrel
