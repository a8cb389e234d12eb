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

// memcmp's sign over `size` bytes, compared as big-endian numbers eight and
// then four bytes at a time: no library call for the short keys sorts use.
// (CompareShortBytes reads a tail as two overlapping words: a few more
// instructions a comparison for these keys of nine to a few dozen bytes.)
int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t size) {
  uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t x = LoadBigEndian<uint64_t>(a + i);
    const uint64_t y = LoadBigEndian<uint64_t>(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i + 4 <= size) {
    const uint32_t x = LoadBigEndian<uint32_t>(a + i);
    const uint32_t y = LoadBigEndian<uint32_t>(b + i);
    if (x != y) return x < y ? -1 : 1;
    i += 4;
  }
  for (; i < size; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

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
    return CompareBytes(a, b, wholeKey ? keySize_ : keySize_ - kAutoIncKeySize);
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

namespace {

struct TSortEntry {
  uint64_t Prefix;  // eight key bytes from the current offset, big-endian (inverted when descending)
  uint32_t Index;
};

// Below this many keys a comparison sort beats the passes over the counts.
constexpr size_t kRadixFrom = 192;
// Keys alike this far sort by comparisons: each eight bytes further would
// be one more level of passes (and of stack).
constexpr uint32_t kRadixBytes = 64;

uint64_t PrefixAt(const uint8_t* key, uint32_t offset, uint32_t keySize) {
  if (offset + 8 <= keySize) return LoadBigEndian<uint64_t>(key + offset);
  uint64_t v = 0;
  for (uint32_t b = 0; b < 8; ++b) v = (v << 8) | (offset + b < keySize ? key[offset + b] : 0u);
  return v;
}

class TBytewiseSorter {
 public:
  TBytewiseSorter(const uint8_t* keys, uint32_t keySize, bool descending)
      : keys_(keys), keySize_(keySize), descending_(descending), flip_(descending ? ~uint64_t{0} : 0) {}

  uint64_t Prefix(uint32_t index, uint32_t offset) const {
    return PrefixAt(keys_ + size_t{index} * keySize_, offset, keySize_) ^ flip_;
  }

  // Sorts `n` entries whose prefixes hold the key bytes at `offset`; the
  // bytes before it are equal across them. `scratch` has room for n.
  void Sort(TSortEntry* first, size_t n, TSortEntry* scratch, uint32_t offset) const {
    if (n < 2) return;
    const uint32_t tail = offset + 8;
    if (n < kRadixFrom || offset >= kRadixBytes) {
      std::sort(first, first + n, [&](const TSortEntry& a, const TSortEntry& b) {
        if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
        if (tail < keySize_) {
          const int c = CompareBytes(keys_ + size_t{a.Index} * keySize_ + tail,
                                     keys_ + size_t{b.Index} * keySize_ + tail, keySize_ - tail);
          if (c != 0) return descending_ ? c > 0 : c < 0;
        }
        return a.Index < b.Index;
      });
      return;
    }
    RadixByPrefix(first, n, scratch);
    // Runs of equal prefixes: by the next bytes, or by index once the key
    // has no more.
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && first[j].Prefix == first[i].Prefix) ++j;
      if (j - i > 1) {
        if (tail >= keySize_) {
          std::sort(first + i, first + j, [](const TSortEntry& a, const TSortEntry& b) { return a.Index < b.Index; });
        } else {
          for (size_t k = i; k < j; ++k) first[k].Prefix = Prefix(first[k].Index, tail);
          Sort(first + i, j - i, scratch + i, tail);
        }
      }
      i = j;
    }
  }

 private:
  // A stable least-significant-byte-first pass per prefix byte, leaving out
  // bytes every entry shares.
  static void RadixByPrefix(TSortEntry* first, size_t n, TSortEntry* scratch) {
    std::vector<uint32_t> counts(8 * 256, 0);
    for (size_t k = 0; k < n; ++k) {
      const uint64_t p = first[k].Prefix;
      for (uint32_t b = 0; b < 8; ++b) ++counts[b * 256 + ((p >> (8 * b)) & 0xFF)];
    }
    TSortEntry* from = first;
    TSortEntry* to = scratch;
    for (uint32_t b = 0; b < 8; ++b) {
      uint32_t* c = counts.data() + b * 256;
      if (c[(from[0].Prefix >> (8 * b)) & 0xFF] == n) continue;
      uint32_t sum = 0;
      for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t here = c[v];
        c[v] = sum;
        sum += here;
      }
      for (size_t k = 0; k < n; ++k) to[c[(from[k].Prefix >> (8 * b)) & 0xFF]++] = from[k];
      std::swap(from, to);
    }
    if (from != first) std::memcpy(first, from, n * sizeof(TSortEntry));
  }

  const uint8_t* keys_;
  uint32_t keySize_;
  bool descending_;
  uint64_t flip_;
};

}  // namespace

void SortKeysBytewise(const uint8_t* keys, uint32_t keySize, std::vector<uint32_t>& order, bool descending) {
  if (order.size() < 2 || keySize == 0) {
    std::sort(order.begin(), order.end());
    return;
  }
  const TBytewiseSorter sorter(keys, keySize, descending);
  std::vector<TSortEntry> entries(order.size());
  for (size_t k = 0; k < order.size(); ++k) entries[k] = {sorter.Prefix(order[k], 0), order[k]};
  std::vector<TSortEntry> scratch(order.size() >= kRadixFrom ? order.size() : 0);
  sorter.Sort(entries.data(), entries.size(), scratch.data(), 0);
  for (size_t k = 0; k < order.size(); ++k) order[k] = entries[k].Index;
}

}  // namespace ostrel
