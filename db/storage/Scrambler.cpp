/*
 * Scrambles bytes by xor with a data-independent key stream built from two seed bytes, so
 * DecryptBuffer simply repeats EncryptBuffer.
 */
#include "db/storage/Scrambler.h"

namespace ostrel {

void EncryptBuffer(void* buffer, uint32_t count, uint8_t firstSeed, uint8_t secondSeed) {
  if ((count & 0xFFFFu) == 0) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint8_t a = firstSeed;
  uint8_t b = secondSeed;
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ a ^ b);
    // Both counters wrap mod 256 as uint8_t; seeds 1 and 2 give keys 3, 3, 7.
    ++a;
    --b;
  }
}

void DecryptBuffer(void* buffer, uint32_t count, uint8_t firstSeed, uint8_t secondSeed) {
  EncryptBuffer(buffer, count, firstSeed, secondSeed);
}

}  // namespace ostrel
