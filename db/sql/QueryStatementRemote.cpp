// The remote half of TQueryStatement: the statement lives on the server,
// this object keeps its handle and the result cursor the server describes.
#include <cstring>
#include <string>
#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/engine/RemoteConnection.h"
#include "db/engine/RemoteCursor.h"
#include "db/engine/RemoteCursorCalls.h"
#include "db/engine/RemoteStatementProtocol.h"
#include "db/sql/ParamBlockWire.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {
namespace {

// Every version this client meets: the statement forms below are those of
// servers from 32800 (select-all flag, parameter count, parameters with the
// execute request).
constexpr int64_t kParamsWithExecute = 30900;
constexpr int64_t kSelectAllFlag = 30600;
constexpr int64_t kParamCountReported = 32800;

// A result cursor's field list: the count (16-bit), then each 768-byte
// descriptor. Only stored fields travel (the server copies a result whose
// columns are computed), so each must lie inside the record the cursor reads.
void ReadResultFieldList(TRemoteReader& reply, TDataCursor& cursor) {
  const uint16_t count = reply.ReadUInt16();
  if (count == 0 || count > kMaxCursorFields) reply.Fail();
  std::vector<TFieldDesc> descs(count);
  for (TFieldDesc& desc : descs) {
    const std::span<const uint8_t> item = reply.NextItem();
    if (item.size() != kFieldDescSize) reply.Fail();
    std::memcpy(desc.Data(), item.data(), kFieldDescSize);
    if (desc.Computed()) reply.Fail();
    if (!desc.IsAutoInc() && uint32_t{desc.Offset()} + desc.DataSize() + 1 > cursor.RecordSize()) reply.Fail();
  }
  cursor.SetFieldDescs(descs);
}

}  // namespace

bool TQueryStatement::IsRemote() const {
  return directory_.IsRemote();
}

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
  connection.CheckReplyStatus();
  return connection.Reply();
}

bool TQueryStatement::AnswerCallback(uint16_t kind, TRemoteReader& reply, TRemoteWriter& answer,
                                     uint32_t& notifications) {
  switch (kind) {
    case cbStatementPassword:
      answer.AddBool(RequestPassword());
      return true;
    case cbStatementProgress: {
      const uint16_t percent = reply.ReadUInt16();
      uint8_t abort = reply.ReadUInt8();
      ReportProgress(percent, abort);
      answer.AddUInt8(abort);
      return true;
    }
    default:
      break;
  }
  // Notes need no answer; a server that floods them is out of step.
  if (++notifications > TRemoteCursorCalls::kNotificationCap) {
    ReportEngineError(OSTREL_REMOTECALLBACKERR, {}, {}, directory_.GetDatabaseName(), {}, {}, {},
                      "too many notifications");
  }
  if (kind == cbStatementStatus) {
    ReadStatementStatus(reply);
    MirrorTransaction(remoteKind_);
  } else if (kind == cbStatementNote) {
    reply.ReadUInt16();
  }
  return false;
}

void TQueryStatement::ReadStatementStatus(TRemoteReader& reply) {
  const uint8_t kind = reply.ReadUInt8();
  if (kind > skCommit) reply.Fail();
  remoteKind_ = kind;
  liveResult_ = reply.ReadBool();
  sourceCursor_ = reply.ReadBool();
  selectAll_ = Session().ServerVersion() >= kSelectAllFlag ? reply.ReadBool() : false;
}

void TQueryStatement::MirrorTransaction(TStatementKind kind) {
  switch (kind) {
    case skStartTransaction:
      if (!directory_.InTransaction()) directory_.StartTransaction(true);
      break;
    case skRollback:
      if (directory_.InTransaction()) directory_.RollbackTransaction(true);
      break;
    case skCommit:
      if (directory_.InTransaction()) directory_.CommitTransaction(true, false, true);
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
  TRemoteReader& reply = CallServer(true);
  ReadStatementStatus(reply);
  if (Session().ServerVersion() >= kParamCountReported) {
    const int32_t count = reply.ReadInt32();
    if (count < 0) reply.Fail();
    paramCount_ = static_cast<uint32_t>(count);
  }
  if (!reply.AtEnd()) reply.Fail();
  text_.assign(text);
}

TDataCursor* TQueryStatement::RemoteExecute(const TParamBlock* params) {
  if (text_.empty())
    ReportEngineError(OSTREL_SQLPARSE, {}, {}, directory_.GetDatabaseName(), {}, {}, {},
                      "SQL statement is not prepared");
  CloseResultCursor();
  followOn_ = false;
  TRemoteConnection& connection = Session().Connection();
  const bool paramsWithExecute = Session().ServerVersion() >= kParamsWithExecute;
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
  const std::span<const uint8_t> time = reply.NextItem();
  if (time.size() != sizeof executionTime_) reply.Fail();
  std::memcpy(&executionTime_, time.data(), sizeof executionTime_);
  rowsAffected_ = reply.ReadInt32();
  // The status of the statement that ran last decides the result.
  ReadStatementStatus(reply);
  if (remoteKind_ != skSelect) {
    if (!reply.AtEnd()) reply.Fail();
    return nullptr;
  }
  OpenResultCursor(reply);
  return resultCursor_.get();
}

void TQueryStatement::OpenResultCursor(TRemoteReader& reply) {
  CloseResultCursor();
  // A live result is a cursor on the table in its own database; a copied
  // one lives in the server's result folder.
  const std::string database = liveResult_ ? reply.ReadText() : std::string(kRemoteQueryDirectory);
  if (database.empty()) reply.Fail();
  resultDirectory_ = Session().OpenDataDir(database, "", true);
  try {
    auto cursor = std::make_unique<TDataCursor>(*resultDirectory_, true);
    cursor->Remote()->Calls().SetHandle(reply.ReadInt32());
    const std::string table = reply.ReadText();
    if (table.empty()) reply.Fail();
    cursor->SetTableName(table);
    cursor->SetExclusive(reply.ReadBool());
    cursor->SetInMemory(reply.ReadBool());
    cursor->SetTemporary(reply.ReadBool());
    const bool resultSet = reply.ReadBool();
    cursor->SetSourceTable(reply.ReadBool());
    // The server's result cursor belongs to its statement: the client
    // neither closes nor frees it.
    if (!resultSet) reply.Fail();
    cursor->SetResultSet(true);
    cursor->OpenCursor(true);
    if (selectAll_) {
      cursor->QualifyFieldNames();
    } else {
      ReadResultFieldList(reply, *cursor);
    }
    if (!reply.AtEnd()) reply.Fail();
    resultCursor_ = std::move(cursor);
  } catch (...) {
    CloseResultCursor();
    throw;
  }
}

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
