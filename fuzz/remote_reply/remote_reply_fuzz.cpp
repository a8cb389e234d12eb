// A reply from a server is outside input: loading it and reading its items in
// any order either works or raises the uncompress error, and never takes more
// memory than the frame cap. The first byte picks the compression and the
// order of item kinds; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/RemoteFrame.h"

namespace {
constexpr size_t kCap = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> frame(data + 1, data + size);
  ostrel::TRemoteReader reader;
  try {
    reader.Load(frame, (mode & 1) != 0, kCap);
    if (reader.TotalSize() > kCap) std::abort();
    for (unsigned step = 0; !reader.AtEnd(); ++step) {
      switch (((mode >> 1) + step) & 7) {
        case 0: reader.ReadBool(); break;
        case 1: reader.ReadUInt16(); break;
        case 2: reader.ReadInt32(); break;
        case 3: reader.ReadInt64(); break;
        case 4:
          if (reader.ReadText().size() > ostrel::kRemoteMaxText) std::abort();
          break;
        default: reader.NextItem(); break;
      }
    }
  } catch (const ostrel::EOstrelEngineError& e) {
    if (e.ErrorCode != ostrel::OSTREL_UNCOMPRESS) std::abort();
  }
  return 0;
}
