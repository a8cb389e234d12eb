// Remote payloads are outside input: expanding one either succeeds within the
// cap or raises the uncompress error, and never takes more memory than the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "db/base/EngineErrors.h"
#include "db/storage/Compression.h"

namespace {
constexpr size_t kCap = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::vector<uint8_t> out = ostrel::UncompressData(data, size, kCap);
    if (out.size() > kCap) std::abort();
    // What came out goes back in and out again unchanged.
    const std::vector<uint8_t> again = ostrel::CompressData(out.data(), out.size());
    if (ostrel::UncompressData(again.data(), again.size(), kCap) != out) std::abort();
  } catch (const ostrel::EOstrelEngineError& e) {
    if (e.ErrorCode != ostrel::OSTREL_UNCOMPRESS) std::abort();
  }
  return 0;
}
