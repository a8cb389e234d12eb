// A server's reply to a statement request, or its question during one, is
// outside input: read as the statement reads it, it either gives values
// within their bounds or raises the uncompress error. The first byte picks
// the compression (bit 0), the server version (bits 1-3), the reply read
// (bits 4-5: prepare, execute with its result cursor, callback) and the
// result record's size (bits 6-7); the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/wire/RemoteFrame.h"
#include "db/sql/DataQuery.h"
#include "db/sql/StatementReplyWire.h"

namespace {

constexpr int64_t kVersions[8] = {30300, 30500, 30600, 30900, 31100, 32700, 32800, 33000};
constexpr uint32_t kRecordSizes[4] = {1, 16, 300, 4096};

void CheckStatus(const ostrel::TStatementStatusItems& s, int64_t version) {
  if (s.Kind > ostrel::skCommit) std::abort();
  if (s.SelectAll && version < ostrel::kStatementSelectAllFlag) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const int64_t version = kVersions[(mode >> 1) & 7];
  const uint32_t recordSize = kRecordSizes[mode >> 6];
  ostrel::TRemoteReader reader;
  try {
    reader.Load(std::vector<uint8_t>(data + 1, data + size), (mode & 1) != 0, 1 << 20);
    const unsigned read = (mode >> 4) & 3;
    if (reader.Code() == ostrel::OSTREL_REMOTECALLBACK || read == 3) {
      const uint16_t kind = reader.ReadUInt16();
      ostrel::TStatementCallbackItems items;
      const bool known = ostrel::ReadStatementCallback(kind, reader, version, items);
      if (known != (kind >= 11 && kind <= 14)) std::abort();
      CheckStatus(items.Status, version);
    } else if (read == 0) {
      const ostrel::TPrepareReplyItems p = ostrel::ReadPrepareReply(reader, version);
      CheckStatus(p.Status, version);
      if (p.HasParamCount != (version >= ostrel::kStatementParamCountReported)) std::abort();
      if (p.ParamCount > INT32_MAX || !reader.AtEnd()) std::abort();
    } else {
      const ostrel::TExecuteReplyHead h = ostrel::ReadExecuteReplyHead(reader, version);
      CheckStatus(h.Status, version);
      if (h.Status.Kind != ostrel::skSelect) {
        if (!reader.AtEnd()) std::abort();
        return 0;
      }
      const ostrel::TResultCursorItems r = ostrel::ReadResultCursorItems(reader, h.Status.Live);
      if (r.Database.empty() || r.Table.empty()) std::abort();
      if (r.Database.size() > ostrel::kRemoteMaxText || r.Table.size() > ostrel::kRemoteMaxText) std::abort();
      if (h.Status.SelectAll) return 0;
      const std::vector<ostrel::TFieldDesc> descs = ostrel::ReadResultFieldDescs(reader, recordSize);
      if (descs.empty() || descs.size() > ostrel::kMaxCursorFields) std::abort();
      for (const ostrel::TFieldDesc& d : descs) {
        if (d.Computed()) std::abort();
        if (!d.IsAutoInc() && uint32_t{d.Offset()} + d.DataSize() + 1 > recordSize) std::abort();
      }
    }
  } catch (const ostrel::EOstrelEngineError& e) {
    if (e.ErrorCode != ostrel::OSTREL_UNCOMPRESS) std::abort();
  }
  return 0;
}
