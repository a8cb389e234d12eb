// Installed executables are outside input to the upgrade program: reading
// the version of any bytes answers a version or nothing, reads only inside
// the buffer and gives the same answer twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "upgrade/VersionReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = frenwick::TVersionReader::ReadMemory(data, size);
  auto second = frenwick::TVersionReader::ReadMemory(data, size);
  if (first != second) std::abort();
  return 0;
}
