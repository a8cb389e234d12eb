// Sort keys of records: per sort field the field's null byte and its value in
// key form, then the record's auto-increment number, so records with equal
// sort values keep their order of entry.
//
// Keys compare bytewise except for string fields of a table with a language,
// which compare through the locale (the key bytes then stay ascending and the
// comparison applies a field's descending flag). Without a language the
// descending inversion is already in the key bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

// Byte 253 of a sort field's descriptor copy: the field sorts descending.
inline constexpr size_t kFieldDescSortDescendingOffset = 253;
// Offset 90 of a descriptor: the field's null byte in the record image.
inline constexpr size_t kFieldDescRecordOffset = 90;
inline constexpr size_t kMaxSortFields = 1024;

class TSortKeyBuilder {
 public:
  // `descs` point at 768-byte descriptor copies of the sort fields. Checks
  // the field count (1..1024), that each value lies inside a record of
  // `recordSize` bytes and that the key fits 65535 bytes (sizes computed
  // wide); OSTREL_INTERNALLIMIT otherwise. Strings are upper-cased by the
  // table's locale when `caseInsensitive`.
  TSortKeyBuilder(const std::vector<const uint8_t*>& descs, bool caseInsensitive, uint16_t languageId,
                  uint16_t sortId, uint32_t recordSize);

  // Bytes of a key: the sum of (field key size + 1) plus 4.
  uint32_t KeySize() const { return keySize_; }
  // Fills KeySize() bytes of `key` from a record image.
  void BuildSortKey(const uint8_t* image, uint8_t* key) const;
  // -1, 0 or 1. With `wholeKey` the trailing auto-increment part breaks ties;
  // without it records with equal sort values compare equal.
  int CompareSortKeys(const uint8_t* a, const uint8_t* b, bool wholeKey) const;
  // Whether CompareSortKeys orders whole keys as memcmp does (no language).
  bool Bytewise() const { return languageId_ == 0; }

 private:
  struct TField {
    const uint8_t* Desc;
    uint32_t RecordOffset;  // the null byte
    uint32_t KeyOffset;     // the null byte in the key
    uint32_t KeySize;       // value bytes after the null byte
    bool Descending;
    bool IsString;
    bool AutoIncField;  // stored in the record header, without a null byte
  };
  std::vector<TField> fields_;
  uint32_t keySize_ = 0;
  bool caseInsensitive_;
  uint16_t languageId_;
  uint16_t sortId_;
};

// Puts `order` (indices of keys of `keySize` bytes at `keys`) in the keys'
// memcmp order, or its reverse when `descending`; equal keys keep index
// order, as a stable sort of the indices would. The first eight bytes of
// each key travel with its index as one number, so most comparisons touch
// neither the keys nor memcmp.
void SortKeysBytewise(const uint8_t* keys, uint32_t keySize, std::vector<uint32_t>& order, bool descending);

}  // namespace ostrel
