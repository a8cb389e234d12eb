// The stored layouts of a blob file: the 512-byte file header and the 18-byte
// header of every block. Both are kept in memory as the very bytes the file
// holds (little-endian, unaligned), so reading and writing them is a copy.
//
// File layout: the header at offset 0, block n (n >= 1) at offset
// 512 + (n - 1) x block size. A block is its 18-byte header followed by the
// data area (block size - 18 bytes).
#pragma once

#include <cstdint>
#include <cstring>

#include "db/storage/FieldTypes.h"

namespace ostrel {

inline constexpr uint32_t kBlobHeaderSize = 512;
inline constexpr uint32_t kBlockHeaderSize = 18;
inline constexpr uint8_t kBlobFileVersion = 5;
// The smallest block size a table may declare.
inline constexpr uint32_t kMinBlobBlockSize = 64;
// Limits of a blob file: block numbers and the file's size.
inline constexpr uint32_t kMaxBlobBlocks = 2000000000u;
inline constexpr uint64_t kMaxBlobFileSize = 4000000000u;

// The file header image.
//   0  int32  change counter (+1 at every header write and change mark)
//   4  int32  reserved, 0
//   8  uint8  format version, always 5
//   9  uint32 head of the free-block chain, 0 when empty
//  13  uint32 next block number (1 in a new or emptied file)
//  17  uint8  header-dirty byte (in memory: changed and not yet written)
//  18  494 reserved bytes, 0
struct TBlobHeader {
  uint8_t Bytes[kBlobHeaderSize] = {};

  int32_t ChangeCount() const { return LoadValue<int32_t>(Bytes + 0); }
  void SetChangeCount(int32_t v) { StoreValue(Bytes + 0, v); }
  uint8_t Version() const { return Bytes[8]; }
  void SetVersion(uint8_t v) { Bytes[8] = v; }
  uint32_t FreeHead() const { return LoadValue<uint32_t>(Bytes + 9); }
  void SetFreeHead(uint32_t v) { StoreValue(Bytes + 9, v); }
  uint32_t NextBlock() const { return LoadValue<uint32_t>(Bytes + 13); }
  void SetNextBlock(uint32_t v) { StoreValue(Bytes + 13, v); }
  bool Dirty() const { return Bytes[17] != 0; }
  void SetDirty(bool v) { Bytes[17] = v ? 1 : 0; }
  void Clear() { std::memset(Bytes, 0, sizeof Bytes); }
};
static_assert(sizeof(TBlobHeader) == kBlobHeaderSize);

// The block header image.
//   0  uint32 previous block of the chain, 0 for the first
//   4  uint32 next block of the chain (of the free chain for a free block), 0 for the last
//   8  uint16 bytes of the data area in use
//  10  uint32 owner: the blob stamp of the value
//  14  uint32 total length of the value, in the first block; 0 in the others
struct TBlockHeader {
  uint8_t Bytes[kBlockHeaderSize] = {};

  uint32_t PrevBlock() const { return LoadValue<uint32_t>(Bytes + 0); }
  void SetPrevBlock(uint32_t v) { StoreValue(Bytes + 0, v); }
  uint32_t NextBlock() const { return LoadValue<uint32_t>(Bytes + 4); }
  void SetNextBlock(uint32_t v) { StoreValue(Bytes + 4, v); }
  uint16_t BytesUsed() const { return LoadValue<uint16_t>(Bytes + 8); }
  void SetBytesUsed(uint16_t v) { StoreValue(Bytes + 8, v); }
  uint32_t Owner() const { return LoadValue<uint32_t>(Bytes + 10); }
  void SetOwner(uint32_t v) { StoreValue(Bytes + 10, v); }
  uint32_t TotalLength() const { return LoadValue<uint32_t>(Bytes + 14); }
  void SetTotalLength(uint32_t v) { StoreValue(Bytes + 14, v); }
};
static_assert(sizeof(TBlockHeader) == kBlockHeaderSize);

// Blocks a value of `bytes` bytes takes with `dataSize` data bytes per block,
// computed wide: a stored length near 4 GB must not wrap to a small count.
inline uint32_t BlobBlocksFor(uint64_t bytes, uint32_t dataSize) {
  return dataSize == 0 ? 0 : static_cast<uint32_t>((bytes + dataSize - 1) / dataSize);
}

// Offset of block n (n >= 1) for the given block size.
inline uint64_t BlobBlockOffset(uint32_t blockNumber, uint32_t blockSize) {
  return kBlobHeaderSize + static_cast<uint64_t>(blockNumber - 1) * blockSize;
}

}  // namespace ostrel
