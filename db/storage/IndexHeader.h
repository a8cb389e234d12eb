// The header of an index file and the descriptors of its indexes, as the
// file stores them.
//
// Both classes hold the stored image itself (little-endian, byte for byte as
// on disk) and read and write its fields in place, so bytes that no field
// names are kept exactly as they were read.
//
// Header (4096 bytes):
//   0  change counter (int32)        9  next page number (uint32)
//   4  reserved                      13 index count (secondary indexes)
//   8  format version (5)            14 33 descriptor slots of 120 bytes
//   3974 record count  3978 no-primary-index flag  3979 header-dirty byte
// Descriptor (120 bytes):
//   0 name (length byte + 30)  31 key size  33 descending  34 case-insensitive
//   35 unique  36 compression  37 key field count  38 per-field descending (16)
//   54 key field numbers (16 x uint16)  86 root page  90 free-page head
//   94 rebuild mark  96 first parameter page  100 no-counts flag
//   101 temporary flag  102.. reserved
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "db/storage/KeyCompression.h"

namespace ostrel {

inline constexpr size_t kIndexPageSize = 4096;
inline constexpr size_t kIndexHeaderSize = 4096;
inline constexpr size_t kIndexDescSize = 120;
inline constexpr int kIndexSlotCount = 33;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kSysDeletedSlot = 31;
inline constexpr int kSysTextSlot = 32;
inline constexpr int kMaxKeyFields = 16;
inline constexpr uint8_t kIndexFileVersion = 5;
inline constexpr size_t kMaxIndexNameLength = 30;
// The largest sum of (field key size + 1) of an index's key fields.
inline constexpr uint16_t kMaxKeyFieldsSize = 522;
// The largest key size: the field part plus the 4-byte auto-increment suffix
// of an index that is not unique.
inline constexpr uint16_t kMaxKeySize = kMaxKeyFieldsSize + 4;

inline constexpr const char* kSysDeletedName = "Sys Deleted";
inline constexpr const char* kSysTextName = "Sys Text";

namespace detail {
inline uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
}  // namespace detail

// One index descriptor: the definition handed to the index file and the
// stored slot alike.
class TIndexDesc {
 public:
  static constexpr size_t kName = 0, kKeySize = 31, kDescending = 33, kCaseInsensitive = 34, kUnique = 35,
                          kCompression = 36, kFieldCount = 37, kFieldDescending = 38, kFieldNumbers = 54,
                          kRootPage = 86, kFreePageHead = 90, kRebuildMark = 94, kParamPage = 96,
                          kNoCounts = 100, kTemporary = 101, kReservedTail = 102;

  TIndexDesc() { Bytes.fill(0); }

  std::array<uint8_t, kIndexDescSize> Bytes;

  // The name; a stored length above 30 reads as 30 characters.
  std::string Name() const;
  // Stores at most 30 characters.
  void SetName(std::string_view name);
  uint16_t KeySize() const { return detail::LoadU16(&Bytes[kKeySize]); }
  void SetKeySize(uint16_t v) { detail::StoreU16(&Bytes[kKeySize], v); }
  bool Defined() const { return KeySize() != 0; }
  bool Descending() const { return Bytes[kDescending] != 0; }
  void SetDescending(bool v) { Bytes[kDescending] = v ? 1 : 0; }
  bool CaseInsensitive() const { return Bytes[kCaseInsensitive] != 0; }
  void SetCaseInsensitive(bool v) { Bytes[kCaseInsensitive] = v ? 1 : 0; }
  bool Unique() const { return Bytes[kUnique] != 0; }
  void SetUnique(bool v) { Bytes[kUnique] = v ? 1 : 0; }
  uint8_t CompressionByte() const { return Bytes[kCompression]; }
  TKeyCompression Compression() const { return static_cast<TKeyCompression>(Bytes[kCompression] & 3); }
  void SetCompression(TKeyCompression c) { Bytes[kCompression] = static_cast<uint8_t>(c); }
  uint8_t FieldCount() const { return Bytes[kFieldCount]; }
  void SetFieldCount(uint8_t n) { Bytes[kFieldCount] = n; }
  // i in 0..15.
  bool FieldDescending(int i) const { return Bytes[kFieldDescending + i] != 0; }
  void SetFieldDescending(int i, bool v) { Bytes[kFieldDescending + i] = v ? 1 : 0; }
  uint16_t FieldNumber(int i) const { return detail::LoadU16(&Bytes[kFieldNumbers + 2 * i]); }
  void SetFieldNumber(int i, uint16_t n) { detail::StoreU16(&Bytes[kFieldNumbers + 2 * i], n); }
  uint32_t RootPage() const { return detail::LoadU32(&Bytes[kRootPage]); }
  void SetRootPage(uint32_t v) { detail::StoreU32(&Bytes[kRootPage], v); }
  uint32_t FreePageHead() const { return detail::LoadU32(&Bytes[kFreePageHead]); }
  void SetFreePageHead(uint32_t v) { detail::StoreU32(&Bytes[kFreePageHead], v); }
  uint32_t ParamPage() const { return detail::LoadU32(&Bytes[kParamPage]); }
  void SetParamPage(uint32_t v) { detail::StoreU32(&Bytes[kParamPage], v); }
  bool NoCounts() const { return Bytes[kNoCounts] != 0; }
  void SetNoCounts(bool v) { Bytes[kNoCounts] = v ? 1 : 0; }
  bool Temporary() const { return Bytes[kTemporary] != 0; }
  void SetTemporary(bool v) { Bytes[kTemporary] = v ? 1 : 0; }

  // The leaf-entry format of the index's pages.
  TLeafFormat LeafFormat() const { return {KeySize(), Unique(), Compression()}; }
};

// The header image of an index file.
class TIndexHeader {
 public:
  static constexpr size_t kChangeCount = 0, kVersion = 8, kNextPage = 9, kIndexCount = 13, kSlots = 14,
                          kRecordCount = 3974, kNoPrimaryIndex = 3978, kDirty = 3979;

  TIndexHeader() { Bytes.fill(0); }

  std::array<uint8_t, kIndexHeaderSize> Bytes;

  int32_t ChangeCount() const { return static_cast<int32_t>(detail::LoadU32(&Bytes[kChangeCount])); }
  void SetChangeCount(int32_t v) { detail::StoreU32(&Bytes[kChangeCount], static_cast<uint32_t>(v)); }
  uint8_t Version() const { return Bytes[kVersion]; }
  void SetVersion(uint8_t v) { Bytes[kVersion] = v; }
  uint32_t NextPage() const { return detail::LoadU32(&Bytes[kNextPage]); }
  void SetNextPage(uint32_t v) { detail::StoreU32(&Bytes[kNextPage], v); }
  uint8_t IndexCount() const { return Bytes[kIndexCount]; }
  void SetIndexCount(uint8_t v) { Bytes[kIndexCount] = v; }
  uint32_t RecordCount() const { return detail::LoadU32(&Bytes[kRecordCount]); }
  void SetRecordCount(uint32_t v) { detail::StoreU32(&Bytes[kRecordCount], v); }
  bool NoPrimaryIndex() const { return Bytes[kNoPrimaryIndex] != 0; }
  void SetNoPrimaryIndexByte(bool v) { Bytes[kNoPrimaryIndex] = v ? 1 : 0; }
  bool Dirty() const { return Bytes[kDirty] != 0; }
  void SetDirty(bool v) { Bytes[kDirty] = v ? 1 : 0; }

  static constexpr size_t SlotOffset(int slot) { return kSlots + kIndexDescSize * static_cast<size_t>(slot); }
  // slot in 0..32.
  TIndexDesc Slot(int slot) const {
    TIndexDesc d;
    std::memcpy(d.Bytes.data(), &Bytes[SlotOffset(slot)], kIndexDescSize);
    return d;
  }
  void SetSlot(int slot, const TIndexDesc& d) {
    std::memcpy(&Bytes[SlotOffset(slot)], d.Bytes.data(), kIndexDescSize);
  }
  // Fields of a slot read and written in place.
  uint32_t SlotU32(int slot, size_t field) const { return detail::LoadU32(&Bytes[SlotOffset(slot) + field]); }
  void SetSlotU32(int slot, size_t field, uint32_t v) {
    detail::StoreU32(&Bytes[SlotOffset(slot) + field], v);
  }
  uint8_t SlotByte(int slot, size_t field) const { return Bytes[SlotOffset(slot) + field]; }
  // The stored descriptor of a slot (kIndexDescSize bytes), read in place.
  const uint8_t* SlotBytes(int slot) const { return &Bytes[SlotOffset(slot)]; }
};

}  // namespace ostrel
