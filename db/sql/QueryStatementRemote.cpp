// The remote half of TQueryStatement: the statement lives on the server,
// this object keeps its handle and the result cursor the server describes.
#include <cstring>
#include <string>
#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/sql/ParamBlockWire.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/StatementReplyWire.h"

namespace ostrel {

bool TQueryStatement::IsRemote() const {
  return directory_.IsRemote();
}

// Installs, for this one call only, a handler that routes the server's callbacks to
// AnswerCallback. The handler shares a notification counter that lives on this call's stack, so
// the cap on notes counts per request. The previous handler is put back on both the normal and the
// throwing path.
TRemoteReader& TQueryStatement::CallServer(bool repeatable) {
  TRemoteConnection& connection = Session().Connection();
  uint32_t notifications = 0;
  TRemoteConnection::TCallbackProc previous =
      std::exchange(connection.CallbackHandler, [this, &notifications](uint16_t kind, TRemoteReader& reply,
                                                                       TRemoteWriter& answer) {
        return AnswerCallback(kind, reply, answer, notifications);
      });
  try {
    connection.CallServer(repeatable);
  } catch (...) {
    connection.CallbackHandler = std::move(previous);
    throw;
  }
  connection.CallbackHandler = std::move(previous);
  // The reply status is checked only after the old handler is back, so a status that raises still
  // leaves the connection's handler as it was before the call.
  connection.CheckReplyStatus();
  return connection.Reply();
}

// Returns true when it wrote an answer for the server: password and progress callbacks are
// answered. A status note is installed and mirrored without an answer. Any kind that cannot be
// read for this server version returns false before anything is acted on.
bool TQueryStatement::AnswerCallback(uint16_t kind, TRemoteReader& reply, TRemoteWriter& answer,
                                     uint32_t& notifications) {
  // Notes need no answer; a server that floods them is out of step.
  if (kind != cbStatementPassword && kind != cbStatementProgress &&
      ++notifications > TRemoteCursorCalls::kNotificationCap) {
    ReportEngineError(OSTREL_REMOTECALLBACKERR,
                      {.Database = directory_.GetDatabaseName(), .Text = "too many notifications"});
  }
  TStatementCallbackItems items;
  if (!ReadStatementCallback(kind, reply, Session().ServerVersion(), items)) return false;
  switch (kind) {
    case cbStatementPassword:
      answer.AddBool(RequestPassword());
      return true;
    case cbStatementProgress:
      ReportProgress(items.Percent, items.Abort);
      // The progress callback may have set Abort; sending it back lets the server end its row walk
      // with the rows collected so far.
      answer.AddUInt8(items.Abort);
      return true;
    case cbStatementStatus:
      InstallStatus(items.Status);
      // Mirroring each status as it arrives keeps the client's directory in step with the server's
      // transaction state, statement by statement through the text.
      MirrorTransaction(remoteKind_);
      return false;
    default:
      return false;
  }
}

void TQueryStatement::InstallStatus(const TStatementStatusItems& status) {
  remoteKind_ = status.Kind;
  liveResult_ = status.Live;
  sourceCursor_ = status.SourceCursor;
  selectAll_ = status.SelectAll;
}

// Each branch first checks the directory's own state, so a status that already matches it changes
// nothing. The true and LocalOnly arguments keep the change on this directory, without a request
// to the server.
void TQueryStatement::MirrorTransaction(TStatementKind kind) {
  switch (kind) {
    case skStartTransaction:
      if (!directory_.InTransaction()) directory_.StartTransaction(true);
      break;
    case skRollback:
      if (directory_.InTransaction()) directory_.RollbackTransaction(true);
      break;
    case skCommit:
      if (directory_.InTransaction()) directory_.CommitTransaction({.LocalOnly = true});
      break;
    default:
      break;
  }
}

void TQueryStatement::RemoteCreate() {
  TRemoteConnection& connection = Session().Connection();
  connection.EnsureConnected();
  connection.BeginRequest(REQUEST_CREATESTMT).AddInt32(directory_.ServerHandle());
  // Not sent again: a second statement would be left on the server.
  serverHandle_ = CallServer(false).ReadInt32();
}

void TQueryStatement::RemoteFree() noexcept {
  try {
    TRemoteConnection& connection = Session().Connection();
    connection.EnsureConnected();
    connection.BeginRequest(REQUEST_FREESTMT).AddInt32(serverHandle_);
    CallServer(true);
  } catch (...) {
    // The server frees a statement with its session.
  }
}

// Any earlier result is closed before the new text goes out. The text is sent as its length
// followed by its bytes, then the live-result request and the row limit. text_ is assigned only
// after the server's reply was read, so a failing prepare leaves the earlier text in place.
void TQueryStatement::RemotePrepare(std::string_view text) {
  CloseResultCursor();
  TRemoteConnection& connection = Session().Connection();
  connection.EnsureConnected();
  TRemoteWriter& w = connection.BeginRequest(REQUEST_PREPARESTMT);
  w.AddInt32(serverHandle_);
  w.AddInt32(static_cast<int32_t>(text.size()));
  w.AddItem(text.data(), text.size());
  w.AddBool(requestLive_);
  w.AddInt32(maxRowCount_);
  const TPrepareReplyItems prepared = ReadPrepareReply(CallServer(true), Session().ServerVersion());
  InstallStatus(prepared.Status);
  // A reply that carries no parameter count leaves paramCount_ at its earlier value.
  if (prepared.HasParamCount) paramCount_ = prepared.ParamCount;
  text_.assign(text);
}

TDataCursor* TQueryStatement::RemoteExecute(const TParamBlock* params) {
  // text_ stays empty until a prepare has gone through, so executing before any prepare raises.
  if (text_.empty())
    ReportEngineError(OSTREL_SQLPARSE,
                      {.Database = directory_.GetDatabaseName(), .Text = "SQL statement is not prepared"});
  CloseResultCursor();
  followOn_ = false;
  TRemoteConnection& connection = Session().Connection();
  // Servers below kStatementParamsWithExecute take the parameter block in a separate request
  // before the execute. Newer servers get it inside the execute request, which saves one round
  // trip.
  const bool paramsWithExecute = Session().ServerVersion() >= kStatementParamsWithExecute;
  if (!paramsWithExecute) {
    connection.EnsureConnected();
    TRemoteWriter& w = connection.BeginRequest(REQUEST_SETSTMTPARAMS);
    w.AddInt32(serverHandle_);
    WriteParamBlock(w, params);
    CallServer(true);
  }
  connection.EnsureConnected();
  TRemoteWriter& w = connection.BeginRequest(REQUEST_EXECUTESTMT);
  w.AddInt32(serverHandle_);
  if (paramsWithExecute) WriteParamBlock(w, params);
  w.AddBool(progressWanted_);
  // Never sent again: the statements of the text may have changed tables.
  TRemoteReader& reply = CallServer(false);
  const TExecuteReplyHead head = ReadExecuteReplyHead(reply, Session().ServerVersion());
  executionTime_ = head.ExecutionTime;
  rowsAffected_ = head.RowsAffected;
  // The status of the statement that ran last decides the result.
  InstallStatus(head.Status);
  // For any kind other than SELECT, the time and row count are already set and no cursor is built.
  if (remoteKind_ != skSelect) return nullptr;
  OpenResultCursor(reply);
  return resultCursor_.get();
}

// Opens the result's database through the session and builds a remote cursor bound to the server's
// handle and the table settings from the reply. It then reads field descriptions sized against the
// cursor's record, unless the select-all flag lets the cursor qualify its own field names. Any
// bytes left in the reply make it fail. On any error, the half-built local cursor is destroyed and
// the opened directory is closed again.
void TQueryStatement::OpenResultCursor(TRemoteReader& reply) {
  CloseResultCursor();
  // A live result is a cursor on the table in its own database; a copied
  // one lives in the server's result folder.
  const TResultCursorItems result = ReadResultCursorItems(reply, liveResult_);
  resultDirectory_ = Session().OpenDataDir(result.Database, "", true);
  try {
    auto cursor = std::make_unique<TDataCursor>(*resultDirectory_, true);
    cursor->Remote()->Calls().SetHandle(result.Handle);
    cursor->SetTableName(result.Table);
    cursor->SetExclusive(result.Exclusive);
    cursor->SetInMemory(result.InMemory);
    cursor->SetTemporary(result.Temporary);
    cursor->SetSourceTable(result.SourceTable);
    cursor->SetResultSet(true);
    cursor->OpenCursor(true);
    if (selectAll_) {
      cursor->QualifyFieldNames();
    } else {
      cursor->SetFieldDescs(ReadResultFieldDescs(reply, cursor->RecordSize()));
    }
    if (!reply.AtEnd()) reply.Fail();
    resultCursor_ = std::move(cursor);
  } catch (...) {
    CloseResultCursor();
    throw;
  }
}

// The cursor is reset before its directory is closed, because it was built on that directory.
// std::exchange clears the member first, so a second call closes nothing. Errors are dropped so
// this can run inside catch handlers.
void TQueryStatement::CloseResultCursor() noexcept {
  try {
    resultCursor_.reset();
  } catch (...) {
    // A closing cursor reports nothing; its server side belongs to the statement.
  }
  if (resultDirectory_ != nullptr) {
    TDataDirectory* directory = std::exchange(resultDirectory_, nullptr);
    try {
      Session().CloseDataDir(directory, true);
    } catch (...) {
    }
  }
}

}  // namespace ostrel
