// TRemoteCursor: facts of a closed table, read through the server.
#include <algorithm>
#include <span>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/wire/RemoteProtocol.h"

namespace ostrel {

TDataHeader TRemoteCursor::GetDataHeader(bool checkPassword) {
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_GETDATAHEADER);
  w.AddInt32(calls_.Handle());
  w.AddText(owner_.TableName());
  w.AddBool(owner_.InMemory());
  w.AddBool(checkPassword);
  // Reads nothing but the header: safe to send again.
  TRemoteReader& reply = Call(true);
  const std::span<const uint8_t> bytes = reply.NextItem();
  if (bytes.size() != kDataHeaderSize || !reply.AtEnd()) ReportEngineError(OSTREL_UNCOMPRESS);
  TDataHeader header;
  std::copy(bytes.begin(), bytes.end(), header.Data());
  return header;
}

}  // namespace ostrel
