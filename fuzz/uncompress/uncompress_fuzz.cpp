// Remote payloads are outside input: expanding one either succeeds within the
// cap or raises the uncompress error, and never takes more memory than the cap.
// Whatever plain zlib inflates within the cap inflates here to the same bytes,
// and what the fast level writes inflates with plain zlib.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "db/base/EngineErrors.h"
#include "db/storage/Compression.h"

namespace {
constexpr size_t kCap = 1 << 20;

// zlib's own expansion within the cap; nothing when it refuses.
std::optional<std::vector<uint8_t>> ZlibInflate(const uint8_t* data, size_t size, size_t cap) {
  std::vector<uint8_t> out(cap);
  uLongf outSize = out.size();
  uLong inSize = size;
  if (uncompress2(out.data(), &outSize, data, &inSize) != Z_OK) return std::nullopt;
  out.resize(outSize);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<std::vector<uint8_t>> reference = ZlibInflate(data, size, kCap);
  try {
    const std::vector<uint8_t> out = ostrel::UncompressData(data, size, kCap);
    if (out.size() > kCap) std::abort();
    if (reference && *reference != out) std::abort();
    // What came out goes back in and out again unchanged, at both kinds of level.
    for (const int level : {9, 1}) {
      const std::vector<uint8_t> again = ostrel::CompressData(out.data(), out.size(), level);
      if (ostrel::UncompressData(again.data(), again.size(), kCap) != out) std::abort();
      if (ZlibInflate(again.data(), again.size(), out.size()) != out) std::abort();
    }
  } catch (const ostrel::EOstrelEngineError& e) {
    if (e.ErrorCode != ostrel::OSTREL_UNCOMPRESS) std::abort();
    if (reference) std::abort();
  }
  return 0;
}
