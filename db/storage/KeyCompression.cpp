/*
 * Packs and unpacks single leaf entries. ComputeEntryCounts measures a key's prefix shared with
 * its predecessor and its run of dropped zero bytes. PackedEntrySize and PackLeafEntry turn those
 * counts into stored bytes, and UnpackLeafEntry reverses this, checking the counts before any
 * copy. The three local helpers fix the header width, the tail that is always stored and the span
 * the trailing count covers. Both directions call them with the same prefix, so a packed entry
 * reads back into the same layout.
 */
#include "db/storage/KeyCompression.h"

#include <algorithm>
#include <cstring>

#include "db/storage/KeyEncoding.h"

namespace ostrel {

namespace {

// DupByte and TrailByte each store one count byte; Full stores two, the prefix byte before the
// trailing byte.
size_t HeaderBytes(TKeyCompression c) {
  switch (c) {
    case TKeyCompression::None:
      return 0;
    case TKeyCompression::Full:
      return 2;
    default:
      return 1;
  }
}

// Bytes at the key's end stored whatever the trailing count: the
// auto-increment suffix of a non-unique key, under full compression only
// while the part after the prefix is at least 5 bytes long.
size_t KeptTail(const TLeafFormat& f, size_t prefix) {
  if (f.Compression == TKeyCompression::TrailByte) return f.Suffix();
  // Example: with K = 10 and a non-unique key, prefix 3 leaves 7 bytes, so the 4 suffix bytes are
  // kept. With prefix 6 only 4 remain, so nothing is kept apart, and the trailing region is then
  // empty too.
  if (f.Compression == TKeyCompression::Full) return (f.Suffix() != 0 && f.KeySize - prefix >= 5) ? 4 : 0;
  return 0;
}

// The bytes over which the trailing count is taken (they end just before the kept tail).
size_t TrailingRegion(const TLeafFormat& f, size_t prefix) {
  if (!f.UsesTrailing()) return 0;
  const size_t counted = f.KeySize - f.Suffix();
  // This is zero when the prefix already reaches the suffix, so no trailing count is taken.
  return counted > prefix ? counted - prefix : 0;
}

}  // namespace

void ComputeEntryCounts(const TLeafFormat& format, const uint8_t* previous, const uint8_t* key,
                        uint8_t& prefix, uint8_t& trailing) {
  const size_t k = format.KeySize;
  size_t p = 0;
  if (format.UsesPrefix() && previous != nullptr) p = CommonPrefixLength(previous, key, k);
  size_t t = 0;
  const size_t region = TrailingRegion(format, p);
  // The scan starts at the last byte before the kept tail and runs backwards over at most region
  // bytes, so it stops before the prefix. For K = 10 with prefix 3 under Full, it looks at bytes
  // 5, 4 and 3.
  if (region > 0) t = TrailingZeroCount(key + (k - KeptTail(format, p) - 1), region);
  prefix = static_cast<uint8_t>(p);
  trailing = static_cast<uint8_t>(t);
}

size_t PackedEntrySize(const TLeafFormat& format, uint8_t prefix, uint8_t trailing) {
  // For K = 10 under Full with prefix 3 and trailing 2, this gives 2 + 10 - 3 - 2 + 4 = 11 bytes.
  return HeaderBytes(format.Compression) + format.KeySize - prefix - trailing + 4;
}

size_t PackLeafEntry(const TLeafFormat& format, const uint8_t* key, uint32_t recordNumber, uint8_t prefix,
                     uint8_t trailing, uint8_t* dest) {
  const size_t k = format.KeySize;
  uint8_t* out = dest;
  if (format.UsesPrefix()) *out++ = prefix;
  if (format.UsesTrailing()) *out++ = trailing;
  const size_t kept = KeptTail(format, prefix);
  // The middle part ends where the dropped zeros begin; the zeros themselves are never written.
  const size_t middleEnd = k - kept - trailing;
  std::memcpy(out, key + prefix, middleEnd - prefix);
  out += middleEnd - prefix;
  std::memcpy(out, key + (k - kept), kept);
  out += kept;
  // The record number is copied in the host's byte order, not big-endian like the key forms.
  std::memcpy(out, &recordNumber, 4);
  out += 4;
  return static_cast<size_t>(out - dest);
}

size_t UnpackLeafEntry(const TLeafFormat& format, const uint8_t* source, size_t available,
                       const uint8_t* previous, uint8_t* key, uint32_t& recordNumber, uint8_t& prefix,
                       uint8_t& trailing) {
  const size_t k = format.KeySize;
  const size_t head = HeaderBytes(format.Compression);
  if (available < head) return 0;
  size_t p = 0, t = 0;
  const uint8_t* in = source;
  if (format.UsesPrefix()) p = *in++;
  if (format.UsesTrailing()) t = *in++;
  // The prefix is checked first because the trailing limit below depends on it. A prefix on the
  // first entry would have no previous key to copy from.
  if (p > std::min<size_t>(k, 254) || (previous == nullptr && p != 0)) return 0;
  if (t > std::min<size_t>(TrailingRegion(format, p), 254)) return 0;
  // The size follows from the header alone, so it is checked against available before any key byte
  // is copied.
  const size_t size = head + (k - p - t) + 4;
  if (size > available) return 0;
  const size_t kept = KeptTail(format, p);
  const size_t middleEnd = k - kept - t;
  if (p > 0) std::memcpy(key, previous, p);
  std::memcpy(key + p, in, middleEnd - p);
  in += middleEnd - p;
  // The dropped zeros are restored between the middle part and the kept tail.
  std::memset(key + middleEnd, 0, t);
  std::memcpy(key + (k - kept), in, kept);
  in += kept;
  std::memcpy(&recordNumber, in, 4);
  prefix = static_cast<uint8_t>(p);
  trailing = static_cast<uint8_t>(t);
  return size;
}

}  // namespace ostrel
