// A field list that a server sends (a result set's fields, Remote_Query
// results): outside input, checked before a cursor takes it.
#include <algorithm>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/expr/ExpFlatForm.h"
#include "db/storage/FieldSizes.h"

namespace ostrel {
namespace {

// Reports the field list as malformed outside input (OSTREL_UNCOMPRESS) and never returns.
[[noreturn]] void BadFieldList() {
  ReportEngineError(OSTREL_UNCOMPRESS);
}

// The server version from which computed fields carry their expressions.
constexpr int64_t kComputedExpressionVersion = 30800;

}  // namespace

// Reads a count, then each field's fixed-size descriptor and, for computed fields from server
// 30800 on, a length-prefixed flat expression, then checks that every field fits; `expressions` is
// replaced only after all checks pass, so a refused list leaves it as it was.
std::vector<TFieldDesc> TRemoteCursorCalls::ReadFieldDescs(TRemoteReader& reply, int64_t serverVersion,
                                                           uint32_t recordSize,
                                                           std::vector<TExpTreePtr>& expressions) {
  const uint16_t count = reply.ReadUInt16();
  if (count > kMaxFieldCount) BadFieldList();
  std::vector<TFieldDesc> descs(count);
  std::vector<TExpTreePtr> trees(count);
  for (uint16_t i = 0; i < count; ++i) {
    TFieldDesc& desc = descs[i];
    const std::span<const uint8_t> item = reply.NextItem();
    if (item.size() != kFieldDescSize) BadFieldList();
    std::copy(item.begin(), item.end(), desc.Bytes.begin());
    // The bytes from kMemoryOnly on are never taken from the server; they start as zeros.
    std::fill(desc.Bytes.begin() + TFieldDesc::kMemoryOnly, desc.Bytes.end(), 0);
    if (!desc.Computed() || serverVersion < kComputedExpressionVersion) continue;
    const int32_t length = reply.ReadInt32();
    // The length is checked against the bytes left in the reply before the item is read.
    if (length < 0 || static_cast<size_t>(length) > reply.Remaining()) BadFieldList();
    // Length 0: a computed field without an expression, whose tree stays null.
    if (length == 0) continue;
    const std::span<const uint8_t> flat = reply.NextItem();
    if (flat.size() != static_cast<size_t>(length)) BadFieldList();
    TExpToken* tree = nullptr;
    // The loader must use exactly the item's bytes; on a partial load the partly built tree is
    // freed before the error.
    if (LoadExpTree(flat.data(), flat.size(), tree, OSTREL_UNCOMPRESS) != length) {
      FreeExpTree(tree);
      BadFieldList();
    }
    trees[i].reset(tree);
  }
  // Stored fields inside the record; computed ones in the room behind it.
  uint32_t room = recordSize;
  // Example: record size 100 with computed fields of data sizes 4 and 8 gives room 100 + 5 + 9 =
  // 114.
  for (const TFieldDesc& desc : descs) room += desc.Computed() ? desc.DataSize() + 1u : 0u;
  for (const TFieldDesc& desc : descs) {
    // A field spans one byte plus its data; stored fields must end within the record, computed
    // ones within the room.
    const uint32_t end = uint32_t{desc.Offset()} + 1u + desc.DataSize();
    if (end > (desc.Computed() ? room : recordSize)) BadFieldList();
  }
  expressions = std::move(trees);
  return descs;
}

void TDataCursor::ReadFieldDescs() {
  if (!remote_) RaiseIfError(OSTREL_REMOTECONNECT, "no remote reply to read");
  remote_->ReadFieldDescs();
}

void TRemoteCursor::ReadFieldDescs() {
  TDataCursor& c = owner_;
  std::vector<TExpTreePtr> trees;
  const std::vector<TFieldDesc> descs = TRemoteCursorCalls::ReadFieldDescs(
      c.DataSession().Connection().Reply(), c.GetServerVersion(), c.RecordSize(), trees);
  c.SetFieldDescs(descs);
  // Computed expressions are numbered from 1, and null trees are passed as well.
  for (size_t i = 0; i < trees.size(); ++i) c.SetComputedExpression(static_cast<uint16_t>(i + 1), trees[i].get());
  // The owner got only raw pointers, so the trees stay owned here.
  computed_ = std::move(trees);
}

}  // namespace ostrel
