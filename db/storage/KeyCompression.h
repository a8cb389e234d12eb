// The stored forms of leaf entries under the four key compressions of an
// index.
//
// A leaf entry is a key of K bytes and the 4-byte record number. In memory
// every entry is kept whole; compression is applied only when a page is
// stored and undone when it is read, so searches never see it:
//   none       key (K), record number (4)
//   dup bytes  prefix p (1), key bytes p..K-1, record number
//   trail      trailing t (1), key bytes 0..K-t-1, record number
//   full       prefix p (1), trailing t (1), key bytes p..K-t-1, record number
// p is the number of leading bytes the key shares with the previous entry's
// key (0 for the first entry), t the number of zero bytes that end it; both
// are at most 254. In an index that is not unique the key ends with the
// record's 4-byte auto-increment number: those 4 bytes are always stored, t
// counts the zero bytes just before them, and the stored middle part is
// followed by the 4 suffix bytes (under full compression only while the
// part after the prefix is at least 5 bytes long).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

enum class TKeyCompression : uint8_t { None = 0, DupByte = 1, TrailByte = 2, Full = 3 };

// The key attributes that decide how a leaf entry is stored.
struct TLeafFormat {
  uint16_t KeySize = 0;  // K
  bool Unique = true;
  TKeyCompression Compression = TKeyCompression::None;

  // Key bytes at the end that trailing counts never cover.
  uint16_t Suffix() const { return (!Unique && KeySize >= 4) ? 4 : 0; }
  bool UsesPrefix() const {
    return Compression == TKeyCompression::DupByte || Compression == TKeyCompression::Full;
  }
  bool UsesTrailing() const {
    return Compression == TKeyCompression::TrailByte || Compression == TKeyCompression::Full;
  }
};

// The prefix and trailing counts of `key` stored after `previous` (nullptr
// for the first entry of a page). Counts the compression does not use are 0.
void ComputeEntryCounts(const TLeafFormat& format, const uint8_t* previous, const uint8_t* key,
                        uint8_t& prefix, uint8_t& trailing);

// Stored bytes of one entry with these counts, the record number included.
size_t PackedEntrySize(const TLeafFormat& format, uint8_t prefix, uint8_t trailing);

// Writes the entry's stored form at `dest` and returns its size
// (PackedEntrySize). The counts must come from ComputeEntryCounts.
size_t PackLeafEntry(const TLeafFormat& format, const uint8_t* key, uint32_t recordNumber, uint8_t prefix,
                     uint8_t trailing, uint8_t* dest);

// Reads one stored entry from `source`, of which `available` bytes may be
// read, into `key` (K bytes; the prefix comes from `previous`, nullptr for the
// first entry). Returns the bytes consumed, or 0 when the entry is damaged:
// it runs past `available`, its prefix or trailing count exceeds what the key
// allows, or the first entry claims a prefix. Never reads or writes outside
// the given areas.
size_t UnpackLeafEntry(const TLeafFormat& format, const uint8_t* source, size_t available,
                       const uint8_t* previous, uint8_t* key, uint32_t& recordNumber, uint8_t& prefix,
                       uint8_t& trailing);

}  // namespace ostrel
