// TServerCursors: tables a client creates or restructures through one of
// its cursors.
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/DataCursor.h"
#include "db/engine/TableRestructure.h"
#include "server/ServerCallbacks.h"
#include "server/ServerCursors.h"

namespace ostrel::server {

namespace {

// The closed cursor named for `tableName`, exclusive: creating and
// restructuring need the table to themselves. The name keeps only its last
// part, so it stays in the cursor's folder.
TDataCursor& Prepare(TDataCursor& cursor, const std::string& tableName, bool inMemory) {
  if (cursor.IsOpen()) ReportEngineError(OSTREL_TABLEOPEN, {}, {}, cursor.GetDatabaseName(), tableName);
  cursor.SetTableName(tableName);
  cursor.SetInMemory(inMemory);
  cursor.SetExclusive(true);
  return cursor;
}

}  // namespace

void TServerCursors::CreateTable(int32_t handle, const std::string& tableName, bool inMemory, bool temporary,
                                 const TTableDefinition& definition) {
  TDataCursor& cursor = Prepare(CursorOf(handle), tableName, inMemory);
  cursor.SetTemporary(temporary);
  cursor.CreateTable(definition);
}

void TServerCursors::RestructureTable(int32_t handle, const std::string& tableName, bool inMemory,
                                      const TTableDefinition& definition, int32_t lastAutoInc, bool noBackup,
                                      uint8_t flag1, uint8_t flag2, TRemoteWriter& reply) {
  TDataCursor& cursor = Prepare(CursorOf(handle), tableName, inMemory);
  TRestructureOptions options;
  options.LastAutoInc = lastAutoInc;
  options.NoBackup = noBackup;
  options.ServerFlag1 = flag1;
  options.ServerFlag2 = flag2;
  if (callbacks_ != nullptr) {
    TClientCallbacks& client = *callbacks_;
    cursor.SetPasswordCallback(callbacks_, &TClientCallbacks::PasswordThunk);
    options.Progress = [&client](TDataCursor&, int32_t percent) { client.ReportProgress(percent); };
    options.Question = [&client](TDataCursor&, TRestructureReason reason, bool& answeredForAll, bool& proceed,
                                 std::string_view text) {
      client.AskQuestion(static_cast<uint8_t>(reason), text, answeredForAll, proceed);
    };
  }
  const TRestructureResult result = cursor.RestructureTable(definition, options);
  reply.AddUInt8(static_cast<uint8_t>(result.Path));
  reply.AddBool(result.Stopped);
  reply.AddInt32(static_cast<int32_t>(result.DiscardedRecords));
  reply.AddInt32(static_cast<int32_t>(result.ValuesLost));
}

}  // namespace ostrel::server
