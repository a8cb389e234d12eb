// The byte scrambler of encrypted tables.
//
// Table encryption is obfuscation, not confidentiality: the key stream comes
// from two seed bytes that every copy of the program knows, so it keeps casual
// readers out of the files and nothing more. Anyone with the program (or this
// source) reads an encrypted table.
//
// The scramble is an exclusive-or with a key stream that does not depend on
// the data, so scrambling and unscrambling are the same operation. The seed
// pairs are part of every encrypted file: they are engine settings whose
// defaults below must never change, or files written before become unreadable.
#pragma once

#include <cstdint>

namespace ostrel {

struct TSeedPair {
  uint8_t First;
  uint8_t Second;
  friend bool operator==(const TSeedPair&, const TSeedPair&) = default;
};

// The two pairs of a table: the file pair serves records, field descriptors,
// index header and pages, blob header and blocks; the text pair the table's
// description and password inside the data header.
struct TScramblerSeeds {
  TSeedPair File;
  TSeedPair Text;
  friend bool operator==(const TScramblerSeeds&, const TScramblerSeeds&) = default;
};

// Fixed for all time: every encrypted table is written with these unless the
// session settings name others.
inline constexpr TScramblerSeeds kDefaultScramblerSeeds{{0x5A, 0xC3}, {0x3E, 0x91}};

// Scrambles `count` bytes of `buffer` in place: byte i is xor-ed with
// (first + i) xor (second - i), both mod 256. A count whose low 16 bits are
// all zero (0, 65536, 131072 ...) leaves the buffer unchanged: that is part of
// the stored format, such areas are stored in clear.
void EncryptBuffer(void* buffer, uint32_t count, uint8_t firstSeed, uint8_t secondSeed);
// The same operation; undoes EncryptBuffer with the same count and seeds.
void DecryptBuffer(void* buffer, uint32_t count, uint8_t firstSeed, uint8_t secondSeed);

inline void EncryptBuffer(void* buffer, uint32_t count, TSeedPair seeds) {
  EncryptBuffer(buffer, count, seeds.First, seeds.Second);
}
inline void DecryptBuffer(void* buffer, uint32_t count, TSeedPair seeds) {
  DecryptBuffer(buffer, count, seeds.First, seeds.Second);
}

}  // namespace ostrel
