// Decodes the requests the server understands into plain values, before
// anything runs, so that every malformed request is refused in one place.
#pragma once

#include <cstdint>
#include <string>

#include "db/engine/RemoteFrame.h"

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
  bool InMemory = false;
  bool End = false;
  bool ForceFlush = false;
  bool Strict = false;
  uint8_t RetryCount = 0;
  uint16_t WaitTime = 0;
  uint8_t Protocol = 0;
  uint16_t ProgressSteps = 0;
  ~TServerRequest();
};

// Reads the items of `code` from `reader` (which raises
// OSTREL_REMOTEINVREQUEST for a malformed item). A request carrying items
// its code does not have is malformed too. `clientVersion` decides whether
// SESSIONPARAMS carries the lock protocol. Unknown codes decode to
// Known == false with nothing read.
TServerRequest DecodeServerRequest(uint16_t code, TRemoteReader& reader, int64_t clientVersion);

}  // namespace ostrel::server
