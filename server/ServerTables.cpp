// TServerCursors: tables a client creates, restructures, deletes, renames
// or empties through one of its cursors.
#include <algorithm>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/wire/RemoteTextParams.h"
#include "db/engine/tables/TableRestructure.h"
#include "db/storage/IndexHeader.h"
#include "server/ServerCallbacks.h"
#include "server/ServerCursors.h"

namespace ostrel::server {

namespace {

// The closed cursor named for `tableName`, exclusive: creating and
// restructuring need the table to themselves. The name keeps only its last
// part, so it stays in the cursor's folder.
TDataCursor& Prepare(TDataCursor& cursor, const std::string& tableName, bool inMemory) {
  // Prepare refuses an open cursor before touching it, so the table name, in-memory and exclusive
  // settings are only ever changed on a closed cursor; the error names the cursor's database and
  // the requested table.
  if (cursor.IsOpen())
    ReportEngineError(OSTREL_TABLEOPEN, {.Database = cursor.GetDatabaseName(), .Table = tableName});
  cursor.SetTableName(tableName);
  cursor.SetInMemory(inMemory);
  cursor.SetExclusive(true);
  return cursor;
}

}  // namespace

void TServerCursors::CreateTable(int32_t handle, const std::string& tableName, bool inMemory, bool temporary,
                                 const TTableDefinition& definition) {
  // The temporary flag is set only on this path; delete, rename and restructure leave whatever the
  // cursor already holds.
  TDataCursor& cursor = Prepare(CursorOf(handle), tableName, inMemory);
  cursor.SetTemporary(temporary);
  cursor.CreateTable(definition);
}

void TServerCursors::RestructureTable(int32_t handle, const std::string& tableName, bool inMemory,
                                      const TTableDefinition& definition, int32_t lastAutoInc, bool noBackup,
                                      uint8_t flag1, uint8_t flag2, TRemoteWriter& reply) {
  // The cursor comes through AskingPasswords, so a protected source table's password can be
  // requested from the client while the restructure runs.
  TDataCursor& cursor = AskingPasswords(handle, tableName, inMemory);
  TRestructureOptions options;
  options.LastAutoInc = lastAutoInc;
  options.NoBackup = noBackup;
  options.ServerFlag1 = flag1;
  options.ServerFlag2 = flag2;
  // Without callbacks the options keep their default Progress and Question, so the restructure
  // runs without reporting progress or asking the client anything.
  if (callbacks_ != nullptr) {
    TClientCallbacks& client = *callbacks_;
    // The lambdas hold `client` by reference; they live only in the local options and are used
    // only inside RestructureTable below.
    options.Progress = [&client](TDataCursor&, int32_t percent) { client.ReportProgress(percent); };
    options.Question = [&client](TDataCursor&, TRestructureReason reason, bool& answeredForAll, bool& proceed,
                                 std::string_view text) {
      // The reason travels as its byte value; the client's answer is written back into
      // answeredForAll and proceed through the references.
      client.AskQuestion(static_cast<uint8_t>(reason), text, answeredForAll, proceed);
    };
  }
  const TRestructureResult result = cursor.RestructureTable(definition, options);
  // Reply layout: the restructure path byte, the stopped flag, then the discarded-record and
  // lost-value counts, each narrowed to 32 bits.
  reply.AddUInt8(static_cast<uint8_t>(result.Path));
  reply.AddBool(result.Stopped);
  reply.AddInt32(static_cast<int32_t>(result.DiscardedRecords));
  reply.AddInt32(static_cast<int32_t>(result.ValuesLost));
}

TDataCursor& TServerCursors::AskingPasswords(int32_t handle, const std::string& tableName, bool inMemory) {
  TDataCursor& cursor = Prepare(CursorOf(handle), tableName, inMemory);
  // Without callbacks no password callback is set, and the cursor keeps whatever callback it had
  // before.
  if (callbacks_ != nullptr) cursor.SetPasswordCallback(callbacks_, &TClientCallbacks::PasswordThunk);
  return cursor;
}

void TServerCursors::DeleteTable(int32_t handle, const std::string& tableName, bool inMemory) {
  AskingPasswords(handle, tableName, inMemory).DeleteTable();
}

void TServerCursors::RenameTable(int32_t handle, const std::string& tableName, bool inMemory,
                                 const std::string& newName) {
  AskingPasswords(handle, tableName, inMemory).RenameTable(newName);
}

void TServerCursors::EmptyTable(int32_t handle, TRemoteWriter& reply) {
  // Emptying works only on an open cursor; the reply then carries the cursor's state afterwards.
  OpenCursorOf(handle).EmptyTable();
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::AddSecondaryIndex(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                       const std::vector<uint8_t>& desc, uint8_t serverOption,
                                       TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  TIndexDesc index;
  std::copy(desc.begin(), desc.end(), index.Bytes.begin());
  // The guard clears the progress hook when the function leaves, even if AddSecondaryIndex throws,
  // so the hook that captures `client` never outlives this call.
  struct TProgress {
    TDataCursor& cursor;
    ~TProgress() { cursor.SetProgressHook({}); }
  } progress{cursor};
  if (callbacks_ != nullptr) {
    TClientCallbacks& client = *callbacks_;
    cursor.SetProgressHook([&client](uint8_t kind, int32_t percent) {
      // Only index-build progress is forwarded, together with its kind; any other kind the cursor
      // reports is dropped.
      if (kind == static_cast<uint8_t>(TProgressKind::IndexBuild)) client.ReportProgress(percent, kind);
    });
  }
  cursor.AddSecondaryIndex(index, serverOption);
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::DeleteIndex(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                 const std::string& name, bool removeDescriptor, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  cursor.DeleteIndex(name, removeDescriptor);
  // The reply starts with the current index number as it stands after the deletion, followed by
  // the cursor state.
  reply.AddUInt8(cursor.CurrentIndexNo());
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::SuppressAutoInc(int32_t handle, bool value) {
  OpenCursorOf(handle).SuppressAutoInc(value);
}

void TServerCursors::TextIndexParams(int32_t handle, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  const TLanguageStringList& list = cursor.GetStopWords();
  std::vector<std::string> words;
  // The stop words are copied one by one into a plain vector for AddRemoteTextParams, which also
  // receives the space and include characters.
  for (int i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
  AddRemoteTextParams(reply, true, words, cursor.GetSpaceChars(), cursor.GetIncludeChars());
}

}  // namespace ostrel::server
