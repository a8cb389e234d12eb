// The on-disk layout of a table's data file (".DAT"): the 127-byte table
// header, the 768-byte field descriptors that follow it, and the fixed-size
// record slots after them.
//
//   offset 0                       TDataHeader (127 bytes)
//   offset 127                     field count x TFieldDesc, field 1 first
//   offset 127 + 768 x fields      record slot 1, 2, ... each record-size bytes
//
// All integers are little-endian and unaligned; the types below are views over
// byte images, so they can be copied to and from the file as they stand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

inline constexpr uint32_t kDataHeaderSize = 127;
inline constexpr uint8_t kDataFileVersion = 5;
inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMaxBlobFieldCount = 128;
inline constexpr uint32_t kMaxRecordSize = 65535;
// Written into every stored header (offset 116).
inline constexpr int32_t kDataHeaderMarker = 33000;

// Offset of record slot 1 in a file with `fieldCount` fields.
inline constexpr int64_t DataAreaOffset(uint32_t fieldCount) {
  return int64_t{kDataHeaderSize} + int64_t{kFieldDescSize} * fieldCount;
}

// A length-prefixed text ("short string") inside a byte image: one length
// byte, then up to `maxLength` characters. Reading clamps a damaged length
// byte to the room the field has.
std::string ReadShortString(const uint8_t* field, size_t maxLength);
// Stores `text` cut to `maxLength` characters; the rest of the field is zeroed.
void WriteShortString(uint8_t* field, size_t maxLength, std::string_view text);

// The table header, as stored at offset 0 of the data file.
struct TDataHeader {
  enum : size_t {
    kChangeCount = 0,      // int32, + 1 at every header write
    kBlobBlockSize = 4,    // uint32 (a 16-bit value); 0 means 512
    kVersion = 8,          // byte, always 5
    kDeletedHead = 9,      // uint32, first slot of the deleted chain; 0 none
    kNextRecord = 13,      // uint32, the number the next appended slot gets
    kLastAutoInc = 17,     // int32
    kRecordSize = 21,      // uint16
    kFieldCount = 23,      // uint16
    kBlobFieldCount = 25,  // uint16
    kLastUpdate = 27,      // double: local days since 30 Dec 1899, minus 693594
    kDescription = 35,     // short string, 50 characters
    kEncrypted = 86,       // byte
    kPassword = 87,        // short string, 15 characters
    kLanguageId = 103,     // uint16
    kSortId = 105,         // uint16
    kUserMajor = 107,      // uint16
    kUserMinor = 109,      // uint16
    kDirtyByte = 111,      // byte, 1 in a header written because it changed
    kBlobCounter = 112,    // int32, last blob stamp handed out
    kMarker = 116,         // int32, 33000
    kZero = 120,           // int32, 0
    // Byte 126 is 1 from the first write of a change to the table's files to
    // the end of its last; readers that do not know it ignore it. Set at open,
    // it says the files may hold part of a change: the next opener repairs.
    kUnfinishedWrite = 126,
  };
  static constexpr size_t kDescriptionLength = 50;
  static constexpr size_t kPasswordLength = 15;

  std::array<uint8_t, kDataHeaderSize> Bytes{};

  uint8_t* Data() { return Bytes.data(); }
  const uint8_t* Data() const { return Bytes.data(); }

  int32_t ChangeCount() const { return Get<int32_t>(kChangeCount); }
  void SetChangeCount(int32_t v) { Set(kChangeCount, v); }
  uint32_t StoredBlobBlockSize() const { return Get<uint32_t>(kBlobBlockSize); }
  void SetBlobBlockSize(uint32_t v) { Set(kBlobBlockSize, v); }
  uint8_t Version() const { return Bytes[kVersion]; }
  void SetVersion(uint8_t v) { Bytes[kVersion] = v; }
  uint32_t DeletedHead() const { return Get<uint32_t>(kDeletedHead); }
  void SetDeletedHead(uint32_t v) { Set(kDeletedHead, v); }
  uint32_t NextRecord() const { return Get<uint32_t>(kNextRecord); }
  void SetNextRecord(uint32_t v) { Set(kNextRecord, v); }
  int32_t LastAutoInc() const { return Get<int32_t>(kLastAutoInc); }
  void SetLastAutoInc(int32_t v) { Set(kLastAutoInc, v); }
  uint16_t RecordSize() const { return Get<uint16_t>(kRecordSize); }
  void SetRecordSize(uint16_t v) { Set(kRecordSize, v); }
  uint16_t FieldCount() const { return Get<uint16_t>(kFieldCount); }
  void SetFieldCount(uint16_t v) { Set(kFieldCount, v); }
  uint16_t BlobFieldCount() const { return Get<uint16_t>(kBlobFieldCount); }
  void SetBlobFieldCount(uint16_t v) { Set(kBlobFieldCount, v); }
  double LastUpdate() const { return Get<double>(kLastUpdate); }
  void SetLastUpdate(double v) { Set(kLastUpdate, v); }
  bool Encrypted() const { return Bytes[kEncrypted] != 0; }
  void SetEncrypted(bool v) { Bytes[kEncrypted] = v ? 1 : 0; }
  uint16_t LanguageId() const { return Get<uint16_t>(kLanguageId); }
  void SetLanguageId(uint16_t v) { Set(kLanguageId, v); }
  uint16_t SortId() const { return Get<uint16_t>(kSortId); }
  void SetSortId(uint16_t v) { Set(kSortId, v); }
  uint16_t UserMajor() const { return Get<uint16_t>(kUserMajor); }
  void SetUserMajor(uint16_t v) { Set(kUserMajor, v); }
  uint16_t UserMinor() const { return Get<uint16_t>(kUserMinor); }
  void SetUserMinor(uint16_t v) { Set(kUserMinor, v); }
  int32_t BlobCounter() const { return Get<int32_t>(kBlobCounter); }
  void SetBlobCounter(int32_t v) { Set(kBlobCounter, v); }

 private:
  template <typename T>
  T Get(size_t offset) const {
    return LoadValue<T>(Bytes.data() + offset);
  }
  template <typename T>
  void Set(size_t offset, T v) {
    StoreValue(Bytes.data() + offset, v);
  }
};
static_assert(sizeof(TDataHeader) == kDataHeaderSize);

// One field descriptor, as stored after the header. Bytes 248 to 767 belong
// to the engine's in-memory use (compiled expressions, SQL flags, qualified
// names, positions); the data file stores them as zeros and clears them when
// it reads a file, so no file carries addresses or stale engine state.
struct TFieldDesc {
  enum : size_t {
    kFieldNumber = 0,      // uint16, the 1-based position
    kName = 2,             // short string, 30 characters
    kDescription = 33,     // short string, 50 characters
    kType = 84,            // byte, field type code
    kSubType = 85,         // byte; 29 with type 6: the auto-increment field
    kSize = 86,            // byte, declared size (strings, bytes, varbytes)
    kDecimals = 87,        // byte, declared scale (BCD)
    kDataSize = 88,        // byte, bytes of the value in a record
    kDataDecimals = 89,    // byte
    kOffset = 90,          // uint16, offset of the null byte in the record image
    kRequired = 92,        // byte
    kCharCase = 93,        // byte: 0 as typed, 1 lower, 2 upper
    kMinValue = 94,        // short string, 50 characters
    kMaxValue = 145,       // short string, 50 characters
    kDefaultValue = 196,   // short string, 50 characters
    kComputed = 247,       // byte: the value is computed, no room in the record
    kMemoryOnly = 248,     // from here on: in-memory only
    kExpression = 248,     // 32-bit reference to a compiled expression
    kHidden = 252,         // byte (SQL engine)
    kDescending = 253,     // byte (sort keys)
    kQualifiedName = 254,  // short string, 100 characters
    kSourceField = 355,    // uint16
    kPosition = 357,       // uint16, filled in the copies the finders return
    kDatabaseName = 359,   // short string, 100 characters
  };
  static constexpr size_t kNameLength = 30;
  static constexpr size_t kTextLength = 50;
  static constexpr size_t kMaxDeclaredSize = 250;

  std::array<uint8_t, kFieldDescSize> Bytes{};

  uint8_t* Data() { return Bytes.data(); }
  const uint8_t* Data() const { return Bytes.data(); }

  uint16_t FieldNumber() const { return LoadValue<uint16_t>(Bytes.data() + kFieldNumber); }
  void SetFieldNumber(uint16_t v) { StoreValue(Bytes.data() + kFieldNumber, v); }
  std::string Name() const { return ReadShortString(Bytes.data() + kName, kNameLength); }
  void SetName(std::string_view v) { WriteShortString(Bytes.data() + kName, kNameLength, v); }
  std::string Description() const { return ReadShortString(Bytes.data() + kDescription, kTextLength); }
  void SetDescription(std::string_view v) { WriteShortString(Bytes.data() + kDescription, kTextLength, v); }
  TFieldTypeCode Type() const { return Bytes[kType]; }
  void SetType(TFieldTypeCode v) { Bytes[kType] = v; }
  uint8_t SubType() const { return Bytes[kSubType]; }
  void SetSubType(uint8_t v) { Bytes[kSubType] = v; }
  uint8_t Size() const { return Bytes[kSize]; }
  void SetSize(uint8_t v) { Bytes[kSize] = v; }
  uint8_t Decimals() const { return Bytes[kDecimals]; }
  void SetDecimals(uint8_t v) { Bytes[kDecimals] = v; }
  uint8_t DataSize() const { return Bytes[kDataSize]; }
  uint8_t DataDecimals() const { return Bytes[kDataDecimals]; }
  uint16_t Offset() const { return LoadValue<uint16_t>(Bytes.data() + kOffset); }
  void SetOffset(uint16_t v) { StoreValue(Bytes.data() + kOffset, v); }
  bool Required() const { return Bytes[kRequired] != 0; }
  void SetRequired(bool v) { Bytes[kRequired] = v ? 1 : 0; }
  uint8_t CharCase() const { return Bytes[kCharCase]; }
  void SetCharCase(uint8_t v) { Bytes[kCharCase] = v; }
  std::string MinValue() const { return ReadShortString(Bytes.data() + kMinValue, kTextLength); }
  void SetMinValue(std::string_view v) { WriteShortString(Bytes.data() + kMinValue, kTextLength, v); }
  std::string MaxValue() const { return ReadShortString(Bytes.data() + kMaxValue, kTextLength); }
  void SetMaxValue(std::string_view v) { WriteShortString(Bytes.data() + kMaxValue, kTextLength, v); }
  std::string DefaultValue() const { return ReadShortString(Bytes.data() + kDefaultValue, kTextLength); }
  void SetDefaultValue(std::string_view v) { WriteShortString(Bytes.data() + kDefaultValue, kTextLength, v); }
  bool Computed() const { return Bytes[kComputed] != 0; }
  void SetComputed(bool v) { Bytes[kComputed] = v ? 1 : 0; }
  uint16_t Position() const { return LoadValue<uint16_t>(Bytes.data() + kPosition); }
  void SetPosition(uint16_t v) { StoreValue(Bytes.data() + kPosition, v); }

  // The auto-increment field: stored at record offset 5, without null byte.
  bool IsAutoInc() const { return Type() == fldInteger && SubType() == fsubAutoInc; }
  // Whether the field takes room in the record after the 9-byte record header.
  bool IsStoredInRecord() const { return !Computed() && !IsAutoInc(); }
  // Data size and data decimals recomputed from type, size and decimals.
  void ComputeDataSize() {
    SetFieldDataSize(Bytes.data());
    SetFieldDataDecimals(Bytes.data());
  }
  // Zeroes bytes 248 to 767.
  void ClearMemoryOnly();
};
static_assert(sizeof(TFieldDesc) == kFieldDescSize);

// A record slot: the record image as stored.
struct TRecordImage {
  enum : size_t {
    kDeletedFlag = 0,  // byte: 0 live, 1 deleted
    kLink = 1,         // uint32: live, the slot's own number; deleted, next deleted slot
    kAutoInc = 5,      // int32: the record's auto-increment number
    kFirstField = 9,   // null byte and value of each stored field follow
  };
  static constexpr uint32_t kHeaderSize = 9;
};

// Fills data size, data decimals and record offsets of `count` descriptors in
// field order (field numbers 1..count) and returns the record size they give:
// 9 + the sum of (data size + 1) over stored fields, computed wide (it may
// exceed 65535; the data file refuses such a table). The auto-increment field
// gets offset 5; a computed field the running offset, without taking room.
uint32_t LayoutFieldDescs(TFieldDesc* descs, size_t count);

}  // namespace ostrel
