// A request reaching the server is outside input: decoding it for any code
// either gives plain values within their limits or raises the invalid-request
// error; nothing is run. The first two bytes pick the code (and whether the
// payload is compressed, and with bit 6 of the second byte a client of 31000,
// which speaks the older blob forms), the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/wire/RemoteFrame.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "server/RequestDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t code = static_cast<uint16_t>(data[0] | (data[1] & 0x3f) << 8);
  const bool compressed = (data[1] & 0x80) != 0;
  const int64_t clientVersion = (data[1] & 0x40) != 0 ? 31000 : 33000;
  ostrel::TRemoteReader reader(ostrel::OSTREL_REMOTEINVREQUEST);
  try {
    reader.Load(std::vector<uint8_t>(data + 2, data + size), compressed, 1 << 20);
    const ostrel::server::TServerRequest r = ostrel::server::DecodeServerRequest(code, reader, clientVersion);
    if (r.Name.size() > ostrel::kRemoteMaxText || r.User.size() > ostrel::kRemoteMaxText ||
        r.Identity.size() > ostrel::kRemoteMaxText || r.Secret.size() > ostrel::kRemoteMaxText) {
      std::abort();
    }
    if (r.Known && !reader.AtEnd()) std::abort();
    if (r.Key.size() > ostrel::server::kMaxRemoteKeySize) std::abort();
    if (r.Data.size() > ostrel::server::kMaxRemoteFlatTree) std::abort();
    // An older client's blob write carries exactly the bytes it names.
    if (r.Known && code == ostrel::REQUEST_PUTBLOB && r.Upper.size() != r.Length) std::abort();
  } catch (const ostrel::EOstrelEngineError& e) {
    if (e.ErrorCode != ostrel::OSTREL_REMOTEINVREQUEST) std::abort();
  }
  return 0;
}
