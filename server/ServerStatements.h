// TServerStatements: the SQL statements one client session runs on the
// server.
//
// A statement is made on one of the session's directories and known to the
// client by a handle this object gives out; handles are the session's own.
// The statements run with outside paths off: a table name with a folder, a
// drive or ".." is refused, so SQL reaches no file outside the database's
// folder. Parameter blocks arrive checked (ReadParamBlock): a BLOB's bytes
// come from its own item, whose length must match the stated one.
//
// Replies, in the forms the client's statement reads:
// - prepare: kind, live-result, source-cursor and select-all flags, the
//   parameter count;
// - execute: the time (8-byte double) and rows of the text, the status of
//   the statement that ran last (kind and the three flags) and, when it is a
//   SELECT, its result cursor: for a live result the database name first,
//   then handle, table name, exclusive, in-memory, temporary, result-set and
//   source-table flags, the cursor's open reply and, unless the result is
//   the select-all of a live table, its field list (count, descriptors).
// While a text runs, each statement that ran is told to the client as a
// status callback (kind 13), so it can mirror transactions; a password the
// engine asks for and the progress of a run (when the client wants it) are
// questions the client answers (kinds 11 and 12, the abort flag coming back).
//
// A live result whose columns are computed is not offered as such: the
// client would have to evaluate the columns; the statement is prepared again
// for a copied result instead.
//
// Used by the thread serving the session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "db/engine/wire/RemoteFrame.h"
#include "db/sql/ParamBlock.h"
#include "server/ServerCallbacks.h"

namespace ostrel {
class TDataCursor;
class TDataDirectory;
class TQueryStatement;
}  // namespace ostrel

namespace ostrel::server {

class TServerCursors;


class TServerStatements {
 public:
  // Statements one session may hold at once.
  static constexpr size_t kMaxStatements = 4096;

  explicit TServerStatements(TServerCursors& cursors);
  // Frees every statement (their result cursors forgotten first).
  ~TServerStatements();
  TServerStatements(const TServerStatements&) = delete;
  TServerStatements& operator=(const TServerStatements&) = delete;

  // A new statement on `directory`, which the client knows as
  // `directoryHandle`; its handle.
  int32_t Create(TDataDirectory& directory, int32_t directoryHandle);
  // Source tables open here: a table's password is asked through `channel`.
  void Prepare(int32_t handle, const std::string& text, bool requestLive, int32_t maxRows,
               TCallbackChannel& channel, TRemoteWriter& reply);
  // Parameters for the next Execute without its own.
  void SetParams(int32_t handle, TParamBlock params);
  // Runs the prepared text; `params` null takes those of SetParams.
  void Execute(int32_t handle, const TParamBlock* params, bool progressWanted, int64_t clientVersion,
               TCallbackChannel& channel, TRemoteWriter& reply);
  void Free(int32_t handle);
  // Frees the statements made through one directory handle (before it closes).
  void FreeOn(int32_t directoryHandle);
  size_t Count() const { return statements_.size(); }

 private:
  struct TEntry;
  TEntry& Find(int32_t handle);
  void ForgetResult(TEntry& entry);
  void WriteResult(TEntry& entry, TDataCursor& cursor, int64_t clientVersion, TRemoteWriter& reply);

  TServerCursors& cursors_;
  std::map<int32_t, std::unique_ptr<TEntry>> statements_;
  int32_t nextHandle_ = 1;
};

}  // namespace ostrel::server
