// TRemoteCursor: table creation, restructuring and maintenance in a remote
// session. A definition travels whole (descriptors as stored, the full-text
// parameters in their remote form); the server makes, deletes, renames and
// empties the files in its folder.
#include <functional>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/engine/wire/RemoteTextParams.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/engine/tables/TableRestructure.h"

namespace ostrel {
namespace {

// The notification kind of a restructure's progress.
constexpr uint16_t kRestructureProgress = 7;

// The definition from its language id to its full-text parameters, as
// creation and restructuring send it.
void AddDefinition(TRemoteWriter& w, const TTableDefinition& d, int64_t serverVersion) {
  for (uint16_t value : {d.LanguageId, d.SortId, d.UserMajorVersion, d.UserMinorVersion}) w.AddUInt16(value);
  w.AddBool(d.Encrypted);
  w.AddText(d.Password);
  w.AddText(d.Description);
  w.AddUInt16(d.BlobBlockSize);
  w.AddUInt16(static_cast<uint16_t>(d.Fields.size()));
  for (const TFieldDesc& field : d.Fields) w.AddItem(field.Data(), field.Bytes.size());
  const TIndexDesc none;
  w.AddUInt8(static_cast<uint8_t>(d.Indexes.empty() ? 0 : d.Indexes.size() - 1));
  if (d.Indexes.empty()) w.AddItem(none.Bytes.data(), none.Bytes.size());
  for (const TIndexDesc& index : d.Indexes) w.AddItem(index.Bytes.data(), index.Bytes.size());
  if (serverVersion >= 30400) {
    w.AddItem(d.TextIndex.Bytes.data(), d.TextIndex.Bytes.size());
    AddRemoteTextParams(w, d.HasStopWords, d.StopWords, d.SpaceChars, d.IncludeChars);
  }
  w.AddBool(d.AllowNoPrimaryKey);
}

// Sends the request built on `connection`; the request carried the table's
// password, so it is overwritten however the call ends.
TRemoteReader& CallWiped(TRemoteConnection& connection, const std::function<TRemoteReader&()>& call) {
  try {
    TRemoteReader& reply = call();
    connection.WipeRequest();
    return reply;
  } catch (...) {
    connection.WipeRequest();
    throw;
  }
}

}  // namespace

void TRemoteCursor::CreateTable(const TTableDefinition& d) {
  TDataCursor& c = owner_;
  TRemoteWriter& w = BeginNamedTable(REQUEST_CREATETABLE);
  w.AddBool(c.Temporary());
  AddDefinition(w, d, c.GetServerVersion());
  w.AddBool(d.Overwrite);
  CallWiped(c.DataSession().Connection(), [this]() -> TRemoteReader& { return Call(false); });
}

void TRemoteCursor::AddRestructureAnswers(TRemoteCallbackAnswers& answers) {
  if (restructuring_ == nullptr) return;
  const TRestructureOptions& options = *restructuring_;
  TDataCursor& c = owner_;
  answers.Notify = [&options, &c](uint16_t kind, const std::string&, int32_t value) {
    if (kind == kRestructureProgress && options.Progress) options.Progress(c, value);
  };
  answers.Question = [&options, &c](uint8_t code, const std::string& text, uint8_t& a, uint8_t& b) {
    if (!options.Question || code > static_cast<uint8_t>(TRestructureReason::ValueNotCarried)) return;
    bool answeredForAll = a != 0;
    bool proceed = b != 0;
    options.Question(c, static_cast<TRestructureReason>(code), answeredForAll, proceed, text);
    a = answeredForAll ? 1 : 0;
    b = proceed ? 1 : 0;
  };
}

TRestructureResult TRemoteCursor::RestructureTable(const TTableDefinition& d, const TRestructureOptions& options) {
  TDataCursor& c = owner_;
  TRemoteWriter& w = BeginNamedTable(REQUEST_RESTRUCTURETABLE);
  AddDefinition(w, d, c.GetServerVersion());
  w.AddInt32(options.LastAutoInc);
  w.AddBool(options.NoBackup);
  w.AddUInt8(options.ServerFlag1);
  w.AddUInt8(options.ServerFlag2);
  restructuring_ = &options;
  struct TForget {
    const TRestructureOptions*& slot;
    ~TForget() { slot = nullptr; }
  } forget{restructuring_};
  // Not sent again: a restructure may have run.
  TRemoteReader& reply = CallWiped(c.DataSession().Connection(), [this]() -> TRemoteReader& { return Call(false); });
  // What the server did, when it says.
  TRestructureResult result;
  if (reply.AtEnd()) return result;
  const uint8_t path = reply.ReadUInt8();
  if (path > static_cast<uint8_t>(TRestructurePath::Copy)) ReportEngineError(OSTREL_UNCOMPRESS);
  result.Path = static_cast<TRestructurePath>(path);
  result.Stopped = reply.ReadBool();
  result.DiscardedRecords = static_cast<uint32_t>(reply.ReadInt32());
  result.ValuesLost = static_cast<uint32_t>(reply.ReadInt32());
  return result;
}

// Handle, table name and in-memory flag: the closed table a request names.
TRemoteWriter& TRemoteCursor::BeginNamedTable(uint16_t code) {
  TRemoteWriter& w = Connection().BeginRequest(code);
  w.AddInt32(calls_.Handle());
  w.AddText(owner_.TableName());
  w.AddBool(owner_.InMemory());
  return w;
}

void TRemoteCursor::DeleteTable() {
  BeginNamedTable(REQUEST_DELETETABLE);
  // Not sent again: the first may have deleted the table.
  Call(false);
}

void TRemoteCursor::RenameTable(std::string_view newName) {
  BeginNamedTable(REQUEST_RENAMETABLE).AddText(newName);
  Call(false);
}

TRemoteTextParams TRemoteCursor::LoadTextIndexParams() {
  calls_.BeginHandleRequest(Connection(), REQUEST_TEXTINDEXPARAMS);
  return ReadRemoteTextParams(Call(true));
}

void TRemoteCursor::EmptyTable() {
  calls_.BeginHandleRequest(Connection(), REQUEST_EMPTYTABLE);
  ReadState(Call(false));
}

}  // namespace ostrel
