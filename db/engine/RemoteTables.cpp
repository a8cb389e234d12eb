// TRemoteCursor: table creation in a remote session. The definition travels
// whole (descriptors as stored, the full-text parameters in their remote
// form); the server makes the files in its folder.
#include <string>

#include "db/engine/DataCursor.h"
#include "db/engine/DataSession.h"
#include "db/engine/RemoteConnection.h"
#include "db/engine/RemoteCursor.h"
#include "db/engine/RemoteProtocol.h"
#include "db/engine/TableDefinition.h"
#include "db/storage/TextUtils.h"

namespace ostrel {
namespace {

// Stop words (-1: none given), then the space and include characters.
void AddTextIndexParams(TRemoteWriter& w, const TTableDefinition& d) {
  w.AddInt32(d.HasStopWords ? static_cast<int32_t>(d.StopWords.size()) : -1);
  if (d.HasStopWords) {
    for (const std::string& word : d.StopWords) w.AddItem(word.data(), word.size());
  }
  for (const TCharSet* set : {&d.SpaceChars, &d.IncludeChars}) {
    const std::string members = CharSetToStr(*set);
    w.AddItem(members.data(), members.size());
  }
}

}  // namespace

void TRemoteCursor::CreateTable(const TTableDefinition& d) {
  TDataCursor& c = owner_;
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_CREATETABLE);
  w.AddInt32(calls_.Handle());
  w.AddText(c.tableName_);
  w.AddBool(c.inMemory_);
  w.AddBool(c.temporary_);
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
  if (c.GetServerVersion() >= 30400) {
    w.AddItem(d.TextIndex.Bytes.data(), d.TextIndex.Bytes.size());
    AddTextIndexParams(w, d);
  }
  w.AddBool(d.AllowNoPrimaryKey);
  w.AddBool(d.Overwrite);
  TRemoteConnection& connection = c.DataSession().Connection();
  try {
    Call(false);
  } catch (...) {
    connection.WipeRequest();
    throw;
  }
  // The request carried the table's password.
  connection.WipeRequest();
}

}  // namespace ostrel
