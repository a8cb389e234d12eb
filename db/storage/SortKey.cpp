#include "db/storage/SortKey.h"

#include <algorithm>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"

namespace ostrel {
namespace {

constexpr uint32_t kAutoIncOffset = 5;
constexpr uint32_t kAutoIncKeySize = 4;

}  // namespace

TSortKeyBuilder::TSortKeyBuilder(const std::vector<const uint8_t*>& descs, bool caseInsensitive,
                                 uint16_t languageId, uint16_t sortId, uint32_t recordSize)
    : caseInsensitive_(caseInsensitive), languageId_(languageId), sortId_(sortId) {
  if (descs.empty() || descs.size() > kMaxSortFields) ReportEngineError(OSTREL_INTERNALLIMIT);
  uint64_t keyOffset = 0;
  for (const uint8_t* desc : descs) {
    TField f{};
    f.Desc = desc;
    f.RecordOffset = LoadValue<uint16_t>(desc + kFieldDescRecordOffset);
    f.KeySize = static_cast<uint32_t>(GetFieldKeySize(desc));
    f.Descending = desc[kFieldDescSortDescendingOffset] != 0;
    f.IsString = desc[kFieldDescTypeOffset] == fldString;
    f.AutoIncField = f.RecordOffset == kAutoIncOffset;
    const uint64_t dataSize = desc[kFieldDescDataSizeOffset];
    const uint64_t valueEnd =
        f.AutoIncField ? kAutoIncOffset + dataSize : uint64_t{f.RecordOffset} + 1 + dataSize;
    if (f.RecordOffset < kAutoIncOffset || valueEnd > recordSize || f.KeySize == 0)
      ReportEngineError(OSTREL_INTERNALLIMIT);
    f.KeyOffset = static_cast<uint32_t>(keyOffset);
    keyOffset += uint64_t{f.KeySize} + 1;
    fields_.push_back(f);
  }
  keyOffset += kAutoIncKeySize;
  if (keyOffset > 65535) ReportEngineError(OSTREL_INTERNALLIMIT);
  keySize_ = static_cast<uint32_t>(keyOffset);
}

void TSortKeyBuilder::BuildSortKey(const uint8_t* image, uint8_t* key) const {
  std::memset(key, 0, keySize_);
  for (const TField& f : fields_) {
    uint8_t* dest = key + f.KeyOffset;
    const uint8_t* value;
    if (f.AutoIncField) {
      dest[0] = 0;
      value = image + kAutoIncOffset;
    } else {
      dest[0] = image[f.RecordOffset];
      value = image + f.RecordOffset + 1;
    }
    FieldValueToKey(f.Desc, value, dest, caseInsensitive_, f.Descending, languageId_, sortId_);
  }
  IntegerToKey(LoadValue<int32_t>(image + kAutoIncOffset), key + keySize_ - kAutoIncKeySize);
}

int TSortKeyBuilder::CompareSortKeys(const uint8_t* a, const uint8_t* b, bool wholeKey) const {
  if (languageId_ == 0) {
    // Every part compares bytewise, descending ones already inverted in the
    // key, and the parts lie end to end: one comparison of the whole run.
    const int c = std::memcmp(a, b, wholeKey ? keySize_ : keySize_ - kAutoIncKeySize);
    return (c > 0) - (c < 0);
  }
  for (const TField& f : fields_) {
    const uint8_t* fa = a + f.KeyOffset;
    const uint8_t* fb = b + f.KeyOffset;
    int c;
    if (languageId_ != 0 && f.IsString) {
      c = CompareBuffers(fa, fb, 1, f.Descending);
      if (c == 0) {
        c = LocaleCompareStr(languageId_, sortId_, reinterpret_cast<const char*>(fa + 1), false, f.KeySize,
                             reinterpret_cast<const char*>(fb + 1));
        if (f.Descending) c = -c;
      }
    } else if (languageId_ != 0) {
      c = CompareBuffers(fa, fb, static_cast<uint16_t>(f.KeySize + 1), f.Descending);
    } else {
      c = CompareBuffers(fa, fb, static_cast<uint16_t>(f.KeySize + 1), false);
    }
    if (c != 0) return c;
  }
  if (!wholeKey) return 0;
  return CompareBuffers(a + keySize_ - kAutoIncKeySize, b + keySize_ - kAutoIncKeySize, kAutoIncKeySize,
                        false);
}

void SortKeysBytewise(const uint8_t* keys, uint32_t keySize, std::vector<uint32_t>& order, bool descending) {
  struct TEntry {
    uint64_t Prefix;
    uint32_t Index;
  };
  const uint32_t prefixBytes = std::min<uint32_t>(keySize, 8);
  // Descending: the prefix inverted orders as the reversed comparison.
  const uint64_t flip = descending ? ~uint64_t{0} : 0;
  std::vector<TEntry> entries(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const uint8_t* key = keys + static_cast<size_t>(order[k]) * keySize;
    uint64_t prefix = 0;
    for (uint32_t b = 0; b < 8; ++b) prefix = (prefix << 8) | (b < prefixBytes ? key[b] : 0u);
    entries[k] = {prefix ^ flip, order[k]};
  }
  std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (keySize > prefixBytes) {
      const int c = std::memcmp(keys + static_cast<size_t>(a.Index) * keySize + prefixBytes,
                                keys + static_cast<size_t>(b.Index) * keySize + prefixBytes, keySize - prefixBytes);
      if (c != 0) return descending ? c > 0 : c < 0;
    }
    return a.Index < b.Index;
  });
  for (size_t k = 0; k < order.size(); ++k) order[k] = entries[k].Index;
}

}  // namespace ostrel
