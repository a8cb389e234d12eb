/*
 * Keeps a client's SQL statements by handle, each tied to the directory handle it was created on,
 * and serves prepare, execute and free requests for them. While a statement runs, callbacks send
 * password and progress questions and a completion status through the request's channel, and a
 * scope clears them afterwards. An executed SELECT's cursor is adopted by the cursor set, which
 * gives it a handle. The entry records that handle, so the next prepare, execute or free, or
 * destruction, makes the cursor set forget the old result first.
 */
#include "server/ServerStatements.h"

#include <exception>
#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/sql/QueryStatement.h"
#include "server/ServerCursors.h"

namespace ostrel::server {
namespace {

[[noreturn]] void Refuse(const std::string& text) {
  ReportEngineError(OSTREL_REMOTEINVREQUEST, {.Text = text});
}

// Kind, then the live, source-cursor and select-all flags: Execute's reply and the completion
// callback both use this same layout.
void WriteStatus(const TQueryStatement& statement, TRemoteWriter& w) {
  w.AddUInt8(statement.Kind());
  w.AddBool(statement.LiveResult());
  w.AddBool(statement.SourceCursor());
  w.AddBool(statement.SelectAllResult());
}

// A prepared live result whose columns the client would have to compute.
bool LiveWithComputedColumns(const TQueryStatement& statement) {
  const TDataQuery* master = statement.MasterQuery();
  // Any null link in the chain gives false, so a statement with no master query or result cursor
  // keeps its live request.
  return statement.Kind() == skSelect && statement.LiveResult() && master != nullptr &&
         master->ResultCursor != nullptr && master->ResultCursor->HasComputedFields();
}

// Clears a statement's callbacks however its run ends: they point at a
// channel that lives only as long as the request.
class TCallbackScope {
 public:
  explicit TCallbackScope(TQueryStatement& statement) : statement_(statement) {}
  ~TCallbackScope() {
    statement_.SetPasswordCallback(nullptr, nullptr);
    statement_.SetProgressCallback(nullptr, nullptr);
    statement_.SetStatementDoneHook({});
  }
  TCallbackScope(const TCallbackScope&) = delete;
  TCallbackScope& operator=(const TCallbackScope&) = delete;

 private:
  TQueryStatement& statement_;
};

bool AskPassword(void* channel, TQueryStatement&) {
  return static_cast<TCallbackChannel*>(channel)->Ask([](TRemoteWriter& w) {
    w.AddUInt16(cbStatementPassword);
  }) != 0;
}

// The abort byte is sent with its current value and overwritten by the client's answer; the
// callback itself always returns true.
bool AskProgress(void* channel, TQueryStatement&, uint16_t percent, uint8_t& abort) {
  abort = static_cast<TCallbackChannel*>(channel)->Ask([&](TRemoteWriter& w) {
    w.AddUInt16(cbStatementProgress);
    w.AddUInt16(percent);
    w.AddUInt8(abort);
  });
  return true;
}

}  // namespace

// Params and HasParams hold values sent by SetParams, which any later Execute without values of
// its own uses.
struct TServerStatements::TEntry {
  std::unique_ptr<TQueryStatement> Statement;
  int32_t DirectoryHandle = 0;
  TParamBlock Params;
  bool HasParams = false;
  // The handle of the result cursor handed out last (0: none).
  int32_t ResultHandle = 0;
};

TServerStatements::TServerStatements(TServerCursors& cursors) : cursors_(cursors) {}

TServerStatements::~TServerStatements() {
  // Result handles are forgotten before entries are destroyed; an exception from destroying a
  // statement is swallowed so the destructor does not throw.
  for (auto& [handle, entry] : statements_) ForgetResult(*entry);
  try {
    statements_.clear();
  } catch (const std::exception&) {
    // A statement that goes away cannot report.
  }
}

TServerStatements::TEntry& TServerStatements::Find(int32_t handle) {
  const auto it = statements_.find(handle);
  if (it == statements_.end()) Refuse("unknown statement handle");
  return *it->second;
}

void TServerStatements::ForgetResult(TEntry& entry) {
  if (entry.ResultHandle == 0) return;
  cursors_.Forget(entry.ResultHandle);
  entry.ResultHandle = 0;
}

int32_t TServerStatements::Create(TDataDirectory& directory, int32_t directoryHandle) {
  if (statements_.size() >= kMaxStatements) Refuse("too many statements");
  // Table names from a client never leave the database's folder.
  directory.SetAllowOutsidePaths(false);
  auto entry = std::make_unique<TEntry>();
  entry->Statement = std::make_unique<TQueryStatement>(directory);
  entry->DirectoryHandle = directoryHandle;
  // Handles come from an increasing counter, so the next Create does not reuse a freed handle.
  const int32_t handle = nextHandle_++;
  statements_[handle] = std::move(entry);
  return handle;
}

void TServerStatements::Prepare(int32_t handle, const std::string& text, bool requestLive, int32_t maxRows,
                                TCallbackChannel& channel, TRemoteWriter& reply) {
  TEntry& entry = Find(handle);
  // The previous result's handle is dropped before the statement changes, so the client cannot
  // reach an old result through it.
  ForgetResult(entry);
  TQueryStatement& statement = *entry.Statement;
  {
    TCallbackScope scope(statement);
    statement.SetPasswordCallback(&channel, &AskPassword);
    statement.SetRequestLive(requestLive);
    statement.SetMaxRowCount(maxRows);
    statement.Prepare(text);
    // A live SELECT whose result would have computed columns is prepared again as not live, so the
    // client gets a plain result rather than the refusal WriteResult would give.
    if (LiveWithComputedColumns(statement)) {
      statement.SetRequestLive(false);
      statement.Prepare(text);
    }
  }
  WriteStatus(statement, reply);
  reply.AddInt32(static_cast<int32_t>(statement.ParamCount()));
}

void TServerStatements::SetParams(int32_t handle, TParamBlock params) {
  TEntry& entry = Find(handle);
  entry.Params = std::move(params);
  entry.HasParams = true;
}

void TServerStatements::Execute(int32_t handle, const TParamBlock* params, bool progressWanted,
                                int64_t clientVersion, TCallbackChannel& channel, TRemoteWriter& reply) {
  TEntry& entry = Find(handle);
  ForgetResult(entry);
  TQueryStatement& statement = *entry.Statement;
  // Stored values are used only when the request brings none; a block sent with the request wins,
  // even an empty one.
  if (params == nullptr && entry.HasParams) params = &entry.Params;
  TDataCursor* cursor = nullptr;
  {
    TCallbackScope scope(statement);
    statement.SetPasswordCallback(&channel, &AskPassword);
    statement.SetProgressCallback(&channel, &AskProgress);
    statement.SetStatementDoneHook([&channel](TQueryStatement& ran) {
      channel.Tell([&ran](TRemoteWriter& w) {
        w.AddUInt16(cbStatementStatus);
        WriteStatus(ran, w);
      });
    });
    // No values: every marker reads NULL, as a local run without values.
    cursor = statement.Execute(params != nullptr && params->Count > 0 ? params : nullptr, progressWanted);
  }
  // The time is sent as the raw bytes of a double, then the affected row count and the status.
  const double time = statement.ExecutionTime();
  reply.AddItem(&time, sizeof time);
  reply.AddInt32(statement.RowsAffected());
  WriteStatus(statement, reply);
  // Only a SELECT carries a result; for other kinds the reply ends after the status.
  if (statement.Kind() != skSelect) return;
  if (cursor == nullptr) Refuse("the SELECT gave no result");
  WriteResult(entry, *cursor, clientVersion, reply);
}

void TServerStatements::WriteResult(TEntry& entry, TDataCursor& cursor, int64_t clientVersion,
                                    TRemoteWriter& reply) {
  const TQueryStatement& statement = *entry.Statement;
  // Prepare avoids this case where it can see it; this refuses any live result with computed
  // fields that still reaches here.
  if (statement.LiveResult() && cursor.HasComputedFields()) {
    Refuse("a live result with computed columns is not offered through the server");
  }
  // The directory name is sent only for a live result, and it comes before the handle.
  if (statement.LiveResult()) reply.AddText(cursor.Directory().Name());
  // The handle is recorded so that the next run, Free or FreeOn makes the cursor set forget this
  // cursor.
  entry.ResultHandle = cursors_.Adopt(cursor);
  reply.AddInt32(entry.ResultHandle);
  reply.AddText(cursor.TableName());
  reply.AddBool(cursor.Exclusive());
  reply.AddBool(cursor.InMemory());
  reply.AddBool(cursor.Temporary());
  reply.AddBool(true);  // a result set: the statement owns it
  reply.AddBool(cursor.SourceTable());
  cursors_.WriteOpenReply(entry.ResultHandle, clientVersion, reply);
  // For a select-all result the field descriptors are left out; otherwise a count follows, then
  // each descriptor's raw bytes.
  if (statement.SelectAllResult()) return;
  const std::vector<TFieldDesc>& fields = cursor.FieldDescs();
  reply.AddUInt16(static_cast<uint16_t>(fields.size()));
  for (const TFieldDesc& desc : fields) reply.AddItem(desc.Data(), sizeof desc);
}

void TServerStatements::Free(int32_t handle) {
  // Find refuses an unknown handle before anything is forgotten or erased.
  TEntry& entry = Find(handle);
  ForgetResult(entry);
  statements_.erase(handle);
}

// Drops every statement created on one directory handle, forgetting each one's result first; erase
// returns the next iterator, so the walk never touches an erased entry.
void TServerStatements::FreeOn(int32_t directoryHandle) {
  for (auto it = statements_.begin(); it != statements_.end();) {
    if (it->second->DirectoryHandle != directoryHandle) {
      ++it;
      continue;
    }
    ForgetResult(*it->second);
    it = statements_.erase(it);
  }
}

}  // namespace ostrel::server
