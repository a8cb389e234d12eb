// Decodes the requests the server understands into plain values, before
// anything runs, so that every malformed request is refused in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "db/sql/ParamBlock.h"
#include "db/engine/tables/TableDefinition.h"

namespace ostrel::server {

struct TServerRequest {
  uint16_t Code = 0;
  bool Known = false;  // a code this server serves
  int64_t Version = 0;
  int32_t SessionId = 0;
  int32_t Handle = 0;
  int32_t ThreadId = 0;
  bool Lan = true;
  std::string Identity;  // computer name and process id of the client
  std::string User;
  std::string Secret;  // login or table password; wiped by the owner
  std::string Name;    // database or table name
  std::string NewName;  // a table's new name (RENAMETABLE)
  // Set when a name was longer than any name may be (the name is then cut):
  // the request is refused with a reply.
  std::string NameFault;
  bool InMemory = false;
  bool End = false;
  bool ForceFlush = false;
  bool Strict = false;
  uint8_t RetryCount = 0;
  uint16_t WaitTime = 0;
  uint8_t Protocol = 0;
  uint16_t ProgressSteps = 0;
  // Cursor requests: the open flags, and the client's position (current
  // key, BOF, EOF) with the read-ahead count of a read.
  bool Exclusive = false;
  bool ReadOnly = false;
  std::vector<uint8_t> Key;
  bool Bof = false;
  bool Eof = false;
  int32_t Count = 0;
  // The further items of a cursor request: a record buffer, search key,
  // lower range end or bookmark (Data), the upper range end or the bytes of
  // an older client's blob write (Upper), a second count, flags and a byte,
  // by code (RequestDecoder.cpp).
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Upper;
  int32_t Count2 = 0;
  // The byte count of an older client's blob read, write or truncate.
  uint32_t Length = 0;
  bool Flag = false;
  bool Flag2 = false;
  uint8_t Byte = 0;
  // Statement requests: the parameter block (SETSTMTPARAMS, EXECUTESTMT),
  // and the first fault found in it, which refuses the request.
  std::shared_ptr<TParamBlock> Params;
  std::string ParamFault;
  // The changed blob values an append or modify carries: the server's
  // handle of each value's buffer, its with-record flag and its bytes.
  struct TBlobValue {
    uint32_t Handle = 0;
    bool WithRecord = false;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TBlobValue> Blobs;
  // A new table's definition (its password is in Secret). Descriptor bytes
  // only the engine's memory uses, and index page references, come zeroed.
  std::shared_ptr<TTableDefinition> Table;
  ~TServerRequest();
};

// The longest SQL text a request may carry.
inline constexpr size_t kMaxRemoteSqlText = 1 << 20;

// The longest position key a request may carry (an index key is shorter).
inline constexpr size_t kMaxRemoteKeySize = 1024;
// The longest record buffer a request may carry (a record size is 16-bit).
inline constexpr size_t kMaxRemoteRecordSize = 65535;
// Blob values one record change may carry (a cursor's open blobs).
inline constexpr int32_t kMaxRemoteBlobValues = 128;
// The longest flat filter expression a request may carry.
inline constexpr size_t kMaxRemoteFlatTree = 1 << 20;

// Reads the items of `code` from `reader` (which raises
// OSTREL_REMOTEINVREQUEST for a malformed item). A request carrying items
// its code does not have is malformed too. `clientVersion` decides whether
// SESSIONPARAMS carries the lock protocol. Unknown codes decode to
// Known == false with nothing read.
TServerRequest DecodeServerRequest(uint16_t code, TRemoteReader& reader, int64_t clientVersion);

}  // namespace ostrel::server
