/*
 * Readers that pull each item of the server's statement replies and callbacks off a TRemoteReader
 * in wire order, calling reply.Fail() on any item of the wrong width, out of range, or left over.
 * ReadStatementStatusItems is the shared piece: the prepare reply, the execute reply head and the
 * status callback all read it, passing the server version so that version-dependent items are read
 * only when the server sends them. The execute path reads the head first; when the status kind is
 * a SELECT, the result cursor items and the field descriptors that follow it are read next.
 */
#include "db/sql/StatementReplyWire.h"

#include <cstring>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/sql/DataQuery.h"

namespace ostrel {

TStatementStatusItems ReadStatementStatusItems(TRemoteReader& reply, int64_t serverVersion) {
  TStatementStatusItems s;
  s.Kind = reply.ReadUInt8();
  if (s.Kind > skCommit) reply.Fail();
  s.Live = reply.ReadBool();
  s.SourceCursor = reply.ReadBool();
  // Servers older than kStatementSelectAllFlag send no fourth item, so nothing is read and the
  // flag stays false. For example, a 30500 server yields three items.
  s.SelectAll = serverVersion >= kStatementSelectAllFlag ? reply.ReadBool() : false;
  return s;
}

TPrepareReplyItems ReadPrepareReply(TRemoteReader& reply, int64_t serverVersion) {
  TPrepareReplyItems p;
  p.Status = ReadStatementStatusItems(reply, serverVersion);
  if (serverVersion >= kStatementParamCountReported) {
    const int32_t count = reply.ReadInt32();
    if (count < 0) reply.Fail();
    p.HasParamCount = true;
    p.ParamCount = static_cast<uint32_t>(count);
  }
  // Trailing bytes after the last expected item are rejected, so the reply's length must match its
  // version exactly.
  if (!reply.AtEnd()) reply.Fail();
  return p;
}

TExecuteReplyHead ReadExecuteReplyHead(TRemoteReader& reply, int64_t serverVersion) {
  TExecuteReplyHead h;
  const std::span<const uint8_t> time = reply.NextItem();
  // The time travels as a raw item exactly the width of a double; memcpy copies it whatever the
  // item's alignment.
  if (time.size() != sizeof h.ExecutionTime) reply.Fail();
  std::memcpy(&h.ExecutionTime, time.data(), sizeof h.ExecutionTime);
  h.RowsAffected = reply.ReadInt32();
  h.Status = ReadStatementStatusItems(reply, serverVersion);
  // Only a SELECT may have more items, which hold its result cursor; any other kind must end here.
  if (h.Status.Kind != skSelect && !reply.AtEnd()) reply.Fail();
  return h;
}

TResultCursorItems ReadResultCursorItems(TRemoteReader& reply, bool live) {
  TResultCursorItems r;
  // A copied (not live) result carries no database name on the wire; it is given the fixed remote
  // query directory instead.
  r.Database = live ? reply.ReadText() : std::string(kRemoteQueryDirectory);
  if (r.Database.empty()) reply.Fail();
  r.Handle = reply.ReadInt32();
  r.Table = reply.ReadText();
  if (r.Table.empty()) reply.Fail();
  r.Exclusive = reply.ReadBool();
  r.InMemory = reply.ReadBool();
  r.Temporary = reply.ReadBool();
  const bool resultSet = reply.ReadBool();
  // SourceTable is read before the result-set check so that the items are consumed in wire order.
  r.SourceTable = reply.ReadBool();
  // The server's result cursor belongs to its statement: the client
  // neither closes nor frees it.
  if (!resultSet) reply.Fail();
  return r;
}

std::vector<TFieldDesc> ReadResultFieldDescs(TRemoteReader& reply, uint32_t recordSize) {
  const uint16_t count = reply.ReadUInt16();
  // The count must be between 1 and kMaxCursorFields before the vector is sized from it.
  if (count == 0 || count > kMaxCursorFields) reply.Fail();
  std::vector<TFieldDesc> descs(count);
  for (TFieldDesc& desc : descs) {
    const std::span<const uint8_t> item = reply.NextItem();
    if (item.size() != kFieldDescSize) reply.Fail();
    std::memcpy(desc.Data(), item.data(), kFieldDescSize);
    // The server copies a result whose columns are computed.
    if (desc.Computed()) reply.Fail();
    // Each stored field must end, plus one byte, inside the record. For example, offset 10 and
    // size 4 pass with recordSize 15 (10+4+1=15) and fail with 14. Auto-increment fields skip this
    // check.
    if (!desc.IsAutoInc() && uint32_t{desc.Offset()} + desc.DataSize() + 1 > recordSize) reply.Fail();
  }
  return descs;
}

bool ReadStatementCallback(uint16_t kind, TRemoteReader& reply, int64_t serverVersion,
                           TStatementCallbackItems& items) {
  switch (kind) {
    // A password question carries no items. A note's 16-bit value is read and discarded. An
    // unknown kind returns false having read nothing.
    case cbStatementPassword:
      return true;
    case cbStatementProgress:
      items.Percent = reply.ReadUInt16();
      items.Abort = reply.ReadUInt8();
      return true;
    case cbStatementStatus:
      items.Status = ReadStatementStatusItems(reply, serverVersion);
      return true;
    case cbStatementNote:
      reply.ReadUInt16();
      return true;
    default:
      return false;
  }
}

}  // namespace ostrel
