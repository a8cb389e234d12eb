/*
 * Converts an index page between its stored image and an in-memory array of entries laid out at
 * one fixed stride, and searches and edits those entries. Each entry holds the key, a 4-byte
 * reference, and then either a 4-byte key count (interior pages that keep counts) or a prefix and
 * trailing count byte (compressed leaves). Bind fixes the index's layout. LoadFromBuffer decrypts
 * and unpacks an image, and StoreToBuffer packs and encrypts it back. The written_ high-water mark
 * bounds which buffer bytes are cleared, so a reused page never shows bytes of an older image.
 * Inserts and appends leave the compressed size to the caller, while the moves and Split recompute
 * it through ComputeCompression.
 */
#include "db/storage/IndexPage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/storage/IndexFile.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

using detail::LoadU16;
using detail::LoadU32;
using detail::StoreU16;
using detail::StoreU32;

// The fields lie unaligned at offsets 0, 1, 3, 7 and 11: the type byte, the 16-bit key count, the
// previous and next page numbers, and the 16-bit packed size. Loading through memcpy makes their
// alignment irrelevant.
TPageHeader TPageHeader::Read(const uint8_t* image) {
  TPageHeader h;
  h.PageType = image[0];
  h.KeyCount = LoadU16(image + 1);
  h.PrevPage = LoadU32(image + 3);
  h.NextPage = LoadU32(image + 7);
  h.PackedSize = LoadU16(image + 11);
  return h;
}

// Writes the same fields at the same offsets that Read takes them from.
void TPageHeader::Write(uint8_t* image) const {
  image[0] = PageType;
  StoreU16(image + 1, KeyCount);
  StoreU32(image + 3, PrevPage);
  StoreU32(image + 7, NextPage);
  StoreU16(image + 11, PackedSize);
}

TPage::TPage(TIndexFile* owner) : owner_(owner) {}

// The owning file, when there is one, is marked failed before the corruption is reported.
void TPage::Corrupt() const {
  if (owner_ != nullptr) owner_->Fail(OSTREL_INDEXCORRUPT);
  ReportEngineError(OSTREL_INDEXCORRUPT);
}

// Adopts an index's layout. A zero or oversized key size, or a slot past 32, is corruption.
// loadsImage says an image is unpacked next, and that image overwrites or clears the old entry
// bytes itself, so clearing them here is skipped.
void TPage::Bind(uint8_t slot, const TIndexDesc& desc, bool loadsImage) {
  if (desc.KeySize() == 0 || desc.KeySize() > kMaxKeySize || slot >= kIndexSlotCount) Corrupt();
  // Stride() still reflects the old key size and compression here, because the fields are only
  // updated below.
  if (desc.KeySize() != keySize_ || StrideOf(desc.KeySize(), pageType_, desc.Compression()) != Stride()) {
    // Entries change their stride: nothing of the old ones is meaningful.
    // An image loaded next writes or clears every byte they took.
    keyCount_ = 0;
    if (!loadsImage) ClearWritten();
  }
  slot_ = slot;
  keySize_ = desc.KeySize();
  descending_ = desc.Descending();
  unique_ = desc.Unique();
  noCounts_ = desc.NoCounts();
  compression_ = desc.Compression();
}

// Grows the buffer to hold `entries` entries at the current stride and never shrinks it.
// filledNext is how many leading bytes the caller overwrites at once, so zeroing those bytes is
// skipped.
void TPage::EnsureCapacity(size_t entries, size_t filledNext) {
  const size_t bytes = entries * Stride();
  if (bytes <= entries_.size()) return;
  const size_t had = entries_.size();
  // Room for a full page and the one entry more that a page holds before it
  // splits. Only a compressed leaf unpacks to more: exactly its entries
  // when loaded, a quarter more when it grows by inserts, so inserts one by
  // one do not reallocate each time. The exact reserve keeps the vector from
  // doubling past what the page needs.
  const size_t full = kPageDataSize + Stride();
  // For example, when a compressed leaf that already holds keys needs 6000 bytes and that is more
  // than full, the target becomes 7500. During UnpackEntries keyCount_ is 0, so the target is
  // exact.
  const size_t target = bytes <= full ? full : bytes + (keyCount_ > 0 ? bytes / 4 : 0);
  entries_.reserve(target);
  entries_.resize(target);
  // Zeroing starts at the old size, or later when the caller's fill reaches past it. For example,
  // with had 0, filledNext 300 and target 4200, only bytes 300 to 4200 are cleared.
  const size_t clearFrom = std::max(had, std::min(filledNext, target));
  std::memset(entries_.data() + clearFrom, 0, target - clearFrom);
  // The buffer size has changed, so a page already charged to the owner is recharged.
  if (charged_ != 0 && owner_ != nullptr) owner_->RechargePage(*this);
}

// Re-lays the entries after a page type change. Only each entry's key and reference (keySize_ + 4
// bytes) are kept, so counts and prefix bytes restart at zero and the compressed size is then
// recomputed.
void TPage::Restride(size_t oldStride) {
  const size_t stride = Stride();
  if (stride == oldStride || keyCount_ == 0) return;
  const size_t keep = static_cast<size_t>(keySize_) + 4;
  // The entries are copied out first because the new layout overlaps the old one in the same
  // buffer.
  std::vector<uint8_t> old(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(keyCount_ * oldStride));
  const uint16_t count = keyCount_;
  ClearWritten();
  EnsureCapacity(count);
  for (uint32_t i = 0; i < count; ++i) std::memcpy(entries_.data() + i * stride, old.data() + i * oldStride, keep);
  NoteWritten(count * stride);
  ComputeCompression();
}

// ---- conversion ----

void TPage::LoadFromBuffer(uint8_t* buffer, bool fresh) {
  // Decryption happens in place on the caller's buffer, before any field is read from it.
  if (owner_ != nullptr && owner_->Encrypted()) DecryptBuffer(buffer, kIndexPageSize, owner_->Seeds());
  const TPageHeader h = TPageHeader::Read(buffer);
  std::memcpy(header_, buffer, kPageHeaderSize);
  free_ = false;
  verified_ = false;
  Dirty = false;
  // A type code above ptParam is corruption.
  if (h.PageType > ptParam) Corrupt();
  pageType_ = h.PageType;
  prevPage_ = h.PrevPage;
  nextPage_ = h.NextPage;
  packedSize_ = h.PackedSize;
  // A fresh page keeps only its header fields. Any entries in the buffer are discarded and the
  // packed size is forced to zero.
  if (fresh) {
    keyCount_ = 0;
    ClearWritten();
    packedSize_ = 0;
    return;
  }
  // A parameter page has no key count: its data area is unpacked as raw bytes.
  keyCount_ = pageType_ == ptParam ? 0 : h.KeyCount;
  UnpackEntries(buffer + kPageHeaderSize);
}

void TPage::StoreToBuffer(uint8_t* buffer) {
  TPageHeader h;
  h.PageType = pageType_;
  // A free page is stored with zero keys, zero packed size and no entries, but its type and links
  // are still written.
  h.KeyCount = free_ ? 0 : keyCount_;
  h.PrevPage = prevPage_;
  h.NextPage = nextPage_;
  h.PackedSize = free_ ? 0 : PackedSize();
  // Only the bytes after the entries are cleared: the header and the
  // entries are written whole.
  const size_t used = free_ ? 0 : PackEntries(buffer + kPageHeaderSize);
  std::memset(buffer + kPageHeaderSize + used, 0, kPageDataSize - used);
  h.Write(buffer);
  // header_ receives the plain header bytes, taken before encryption.
  std::memcpy(header_, buffer, kPageHeaderSize);
  if (owner_ != nullptr && owner_->Encrypted()) EncryptBuffer(buffer, kIndexPageSize, owner_->Seeds());
  Dirty = false;
}

// Returns the number of data-area bytes written. A parameter page copies its data area whole, or
// writes nothing when its raw buffer is smaller than the data area.
size_t TPage::PackEntries(uint8_t* dest) const {
  if (pageType_ == ptParam) {
    if (entries_.size() < kPageDataSize) return 0;
    std::memcpy(dest, entries_.data(), kPageDataSize);
    return kPageDataSize;
  }
  if (keyCount_ == 0) return 0;
  const size_t k = keySize_;
  if (IsCompressedLeaf()) {
    if (packedSize_ > kPageDataSize) Corrupt();
    const TLeafFormat f = Format();
    size_t at = 0;
    // Each entry packs from its key, its reference at k and its counts at k + 4 and k + 5.
    // Overrunning the data area is corruption.
    for (uint32_t i = 1; i <= keyCount_; ++i) {
      const uint8_t* e = Entry(i);
      const size_t size = PackedEntrySize(f, e[k + 4], e[k + 5]);
      if (at + size > kPageDataSize) Corrupt();
      at += PackLeafEntry(f, e, LoadU32(e + k), e[k + 4], e[k + 5], dest + at);
    }
    return at;
  }
  // Interior pages that keep counts store key, reference and count; every other page stores key
  // and reference only.
  const bool counts = !IsLeaf() && KeepsCounts();
  const size_t size = k + 4 + (counts ? 4 : 0);
  if (keyCount_ * size > kPageDataSize) Corrupt();
  if (size == Stride()) {
    // Leaves and counted interior pages are held in their stored form.
    std::memcpy(dest, entries_.data(), keyCount_ * size);
    return keyCount_ * size;
  }
  // An interior page without counts: each entry's unused count slot is skipped.
  for (uint32_t i = 1; i <= keyCount_; ++i) {
    std::memcpy(dest, Entry(i), size);
    dest += size;
  }
  return keyCount_ * size;
}

// keyCount_ holds the stored count on entry and stays zero while the entries are rebuilt.
void TPage::UnpackEntries(const uint8_t* source) {
  if (pageType_ == ptParam) {
    AllocRawBuffer();
    std::memcpy(entries_.data(), source, kPageDataSize);
    NoteWritten(kPageDataSize);
    keyCount_ = 0;
    return;
  }
  const uint16_t count = keyCount_;
  keyCount_ = 0;
  if (count == 0) {
    ClearWritten();
    packedSize_ = 0;
    return;
  }
  // Entries can only be laid out once Bind has set a key size.
  if (keySize_ == 0) Corrupt();
  const size_t k = keySize_;
  const bool counts = !IsLeaf() && KeepsCounts();
  const size_t size = k + 4 + (counts ? 4 : 0);
  if (!IsCompressedLeaf() && size == Stride()) {
    // The stored form: one copy, and only what lies past it is cleared of
    // what the buffer held before.
    if (count * size > kPageDataSize) Corrupt();
    const size_t before = std::min(written_, entries_.size());
    // filledNext covers the span the memcpy below fills, so EnsureCapacity does not zero it first.
    EnsureCapacity(count, count * size);
    std::memcpy(entries_.data(), source, count * size);
    const size_t used = count * size;
    // Bytes left over from an earlier, longer image are cleared.
    if (before > used) std::memset(entries_.data() + used, 0, before - used);
    written_ = used;
    keyCount_ = count;
    packedSize_ = 0;
    return;
  }
  if (IsCompressedLeaf()) {
    const TLeafFormat f = Format();
    // Every stored entry takes at least its counts and the record number.
    const size_t smallest = (compression_ == TKeyCompression::Full ? 2 : 1) + 4;
    if (packedSize_ > kPageDataSize || count > kPageDataSize / smallest) Corrupt();
    // Each entry is written whole below (key, reference and both counts
    // fill its stride): only what lies past them is cleared of what the
    // buffer held before, not the bytes about to be overwritten.
    const size_t before = std::min(written_, entries_.size());
    EnsureCapacity(count, count * Stride());
    const size_t filled = count * Stride();
    if (before > filled) std::memset(entries_.data() + filled, 0, before - filled);
    written_ = filled;
    size_t at = 0;
    const uint8_t* previous = nullptr;
    for (uint32_t i = 1; i <= count; ++i) {
      uint8_t* e = Entry(i);
      uint32_t ref = 0;
      uint8_t p = 0, t = 0;
      // Each entry is decoded relative to the previous, already unpacked entry, using at most the
      // packed bytes that remain. A return of 0 means a bad entry.
      const size_t used = UnpackLeafEntry(f, source + at, packedSize_ - at, previous, e, ref, p, t);
      if (used == 0) Corrupt();
      StoreU32(e + k, ref);
      e[k + 4] = p;
      e[k + 5] = t;
      at += used;
      previous = e;
    }
    // The entries must consume exactly the stored packed size, no more and no less.
    if (at != packedSize_) Corrupt();
    keyCount_ = count;
    return;
  }
  // An interior page without counts: each entry leaves its count slot.
  ClearWritten();
  if (count * size > kPageDataSize) Corrupt();
  EnsureCapacity(count);
  NoteWritten(count * Stride());
  // Each stored key and reference lands at the start of its stride, and the count slot stays zero
  // from the clearing above.
  for (uint32_t i = 1; i <= count; ++i) std::memcpy(Entry(i), source + (i - 1) * size, size);
  keyCount_ = count;
  packedSize_ = 0;
}

// Recomputes each compressed-leaf entry's prefix and trailing counts against its predecessor and
// sums the packed sizes. Any change of entry order or neighbours needs this call. Every other page
// gets a packed size of 0.
void TPage::ComputeCompression() {
  if (!IsCompressedLeaf() || keyCount_ == 0) {
    packedSize_ = 0;
    return;
  }
  const TLeafFormat f = Format();
  const size_t k = keySize_;
  uint32_t total = 0;
  const uint8_t* previous = nullptr;
  for (uint32_t i = 1; i <= keyCount_; ++i) {
    uint8_t* e = Entry(i);
    ComputeEntryCounts(f, previous, e, e[k + 4], e[k + 5]);
    total += static_cast<uint32_t>(PackedEntrySize(f, e[k + 4], e[k + 5]));
    previous = e;
  }
  packedSize_ = total;
}

// ---- accessors ----

void TPage::SetEntryRef(uint32_t n, uint32_t value) {
  // A position outside 1 to keyCount_ is ignored without reporting anything.
  if (!ValidPos(n)) return;
  StoreU32(Entry(n) + keySize_, value);
  Dirty = true;
}

void TPage::SetEntryKey(uint32_t n, const uint8_t* key) {
  if (!ValidPos(n)) return;
  // memmove allows the key to point into this page's own buffer.
  std::memmove(Entry(n), key, keySize_);
  Dirty = true;
}

// Returns 0 for an invalid position or for a page that is not a compressed leaf.
uint8_t TPage::GetEntryPrefix(uint32_t n) const {
  return ValidPos(n) && IsCompressedLeaf() ? Entry(n)[PrefixOffset()] : 0;
}
uint8_t TPage::GetEntryTrailing(uint32_t n) const {
  return ValidPos(n) && IsCompressedLeaf() ? Entry(n)[PrefixOffset() + 1] : 0;
}

// A leaf counts its own entries, while an interior page sums the count of every entry.
uint32_t TPage::GetTotalKeys() const {
  return IsLeaf() ? keyCount_ : KeysBefore(keyCount_ + 1u);
}

// Gives the keys under entries 1 to n - 1: positions on a leaf, summed counts on an interior page,
// with n clamped past the end. For example, interior counts 10, 7 and 3 give KeysBefore(3) = 17.
uint32_t TPage::KeysBefore(uint32_t n) const {
  if (n <= 1) return 0;
  const uint32_t last = std::min<uint32_t>(n - 1, keyCount_);
  if (IsLeaf()) return last;
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= last; ++i) sum += LoadU32(Entry(i) + keySize_ + 4);
  return sum;
}

void TPage::SetPageType(uint8_t type) {
  if (type == pageType_) return;
  // The old stride is read before the type changes, so that Restride can read the old layout.
  const size_t oldStride = Stride();
  pageType_ = type;
  Restride(oldStride);
  Dirty = true;
}

void TPage::SetPrevPage(uint32_t n) {
  if (n == prevPage_) return;
  prevPage_ = n;
  Dirty = true;
}

void TPage::SetNextPage(uint32_t n) {
  if (n == nextPage_) return;
  nextPage_ = n;
  Dirty = true;
}

void TPage::SetKeyCount(uint16_t n) {
  if (n == keyCount_) return;
  EnsureCapacity(n);
  // Shrinking zeros the dropped entries, so growing again later starts from cleared slots.
  if (n < keyCount_) std::memset(Entry(n + 1u), 0, (keyCount_ - n) * Stride());
  keyCount_ = n;
  NoteWritten(n * Stride());
  Dirty = true;
}

// A compressed leaf is overfull by packed bytes rather than by key count. A parameter page is
// never overfull.
bool TPage::IsOverfull() const {
  if (pageType_ == ptParam) return false;
  if (IsCompressedLeaf()) return packedSize_ > kPageDataSize;
  return keyCount_ > GetMaxKeys();
}

// p is the entry after which the new one goes (0 puts it first) and is advanced to the new entry.
// For example, with p 2 and 5 keys, entries 3 to 5 shift up and p becomes 3. Only the key is set,
// and the packed size is not updated.
void TPage::InsertEntry(const uint8_t* key, uint32_t& p) {
  // A position past the end, or a key count already at the 16-bit limit, is corruption.
  if (p > keyCount_ || keyCount_ == UINT16_MAX) Corrupt();
  EnsureCapacity(keyCount_ + 1u);
  const size_t stride = Stride();
  uint8_t* at = entries_.data() + p * stride;
  std::memmove(at + stride, at, (keyCount_ - p) * stride);
  std::memset(at, 0, stride);
  std::memcpy(at, key, keySize_);
  ++keyCount_;
  NoteWritten(keyCount_ * stride);
  ++p;
  Dirty = true;
}

// count is stored only on interior pages that keep counts and is ignored on all others. The packed
// size is not updated.
void TPage::AppendEntry(const uint8_t* key, uint32_t reference, uint32_t count) {
  if (keyCount_ == UINT16_MAX) Corrupt();
  // A bulk build appends every key of an index here: the room is looked
  // at inline and grown only when the page's buffer ends.
  const size_t stride = Stride();
  const size_t end = (size_t{keyCount_} + 1) * stride;
  if (end > entries_.size()) EnsureCapacity(keyCount_ + 1u);
  uint8_t* at = entries_.data() + keyCount_ * stride;
  std::memcpy(at, key, keySize_);
  StoreU32(at + keySize_, reference);
  // The rest of the entry (an interior page's count, a compressed leaf's
  // prefix counts) starts cleared.
  if (stride > size_t{keySize_} + 4) std::memset(at + keySize_ + 4, 0, stride - keySize_ - 4);
  if (!IsLeaf() && pageType_ != ptParam && KeepsCounts()) StoreU32(at + keySize_ + 4, count);
  ++keyCount_;
  NoteWritten(end);
  Dirty = true;
}

// keys are read at the caller's stride and records run parallel to them. The total key count must
// fit 16 bits, and only a leaf may take these entries.
void TPage::AppendLeafEntries(const uint8_t* keys, size_t stride, const uint32_t* records, uint32_t n) {
  if (!IsLeaf() || size_t{keyCount_} + n > UINT16_MAX) Corrupt();
  if (n == 0) return;
  const size_t entryStride = Stride();
  const size_t end = (size_t{keyCount_} + n) * entryStride;
  if (end > entries_.size()) EnsureCapacity(size_t{keyCount_} + n);
  uint8_t* at = entries_.data() + size_t{keyCount_} * entryStride;
  const size_t keySize = keySize_;
  // A compressed leaf's prefix and trailing counts start cleared, as
  // AppendEntry leaves them.
  const size_t rest = entryStride - keySize - 4;
  if (keySize == 5 && rest == 0) {
    // The record-state index's keys (a flag and a number), copied at a
    // fixed size: no library call per key.
    for (uint32_t i = 0; i < n; ++i, at += entryStride, keys += stride) {
      std::memcpy(at, keys, 5);
      StoreU32(at + 5, records[i]);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i, at += entryStride, keys += stride) {
      std::memcpy(at, keys, keySize);
      StoreU32(at + keySize, records[i]);
      if (rest > 0) std::memset(at + keySize + 4, 0, rest);
    }
  }
  keyCount_ = static_cast<uint16_t>(keyCount_ + n);
  NoteWritten(end);
  Dirty = true;
}

// Afterwards p is clamped to the new last entry. For example, removing entry 4 of 4 leaves p at 3,
// and emptying the page leaves p at 0.
void TPage::RemoveEntry(uint32_t& p) {
  if (!ValidPos(p)) Corrupt();
  const size_t stride = Stride();
  uint8_t* at = Entry(p);
  std::memmove(at, at + stride, (keyCount_ - p) * stride);
  // Entry(keyCount_) is still the old last slot here, now vacated by the shift.
  std::memset(Entry(keyCount_), 0, stride);
  --keyCount_;
  if (p > keyCount_) p = keyCount_;
  Dirty = true;
}

void TPage::Clear() {
  ClearState();
  ClearWritten();
}

// Only the bytes written since the last clear are zeroed, and the buffer keeps its capacity.
void TPage::ClearWritten() {
  std::fill(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(std::min(written_, entries_.size())), 0);
  written_ = 0;
}

// Resets the header state but keeps the index binding (slot, key size and flags) and the entry
// bytes.
void TPage::ClearState() {
  pageType_ = ptRoot;
  keyCount_ = 0;
  prevPage_ = 0;
  nextPage_ = 0;
  packedSize_ = 0;
  free_ = false;
  verified_ = false;
  Dirty = false;
  std::memset(header_, 0, sizeof header_);
}

// Beyond the state, this calls ClearRefs, zeros the page number and unlinks both recency pointers.
// Entry bytes are zeroed only on request.
void TPage::Reset(bool clearEntries) {
  if (clearEntries) {
    Clear();
  } else {
    ClearState();
  }
  ClearRefs();
  Number = 0;
  MruOlder = MruNewer = nullptr;
}

// Copies the binding, the header and the entries, but not the owner. The copy is marked
// unverified, and the buffer copy can change its size, hence the recharge.
void TPage::Assign(const TPage& other) {
  Number = other.Number;
  pageType_ = other.pageType_;
  packedSize_ = other.packedSize_;
  keyCount_ = other.keyCount_;
  prevPage_ = other.prevPage_;
  nextPage_ = other.nextPage_;
  free_ = other.free_;
  verified_ = false;
  slot_ = other.slot_;
  keySize_ = other.keySize_;
  descending_ = other.descending_;
  unique_ = other.unique_;
  noCounts_ = other.noCounts_;
  compression_ = other.compression_;
  std::memcpy(header_, other.header_, sizeof header_);
  entries_ = other.entries_;
  written_ = other.written_;
  if (charged_ != 0 && owner_ != nullptr) owner_->RechargePage(*this);
  Dirty = other.Dirty;
}

// A parameter page uses its buffer as raw bytes. At least a full page is made available, with any
// new bytes zeroed.
void TPage::AllocRawBuffer() {
  if (entries_.size() >= kIndexPageSize) return;
  entries_.reserve(kIndexPageSize);
  const size_t had = entries_.size();
  entries_.resize(kIndexPageSize);
  std::memset(entries_.data() + had, 0, kIndexPageSize - had);
  if (charged_ != 0 && owner_ != nullptr) owner_->RechargePage(*this);
}

// ---- searches ----

namespace {

// The comparison of an entry with a search key, as the cursor orders them:
// byte order is compared here, without a virtual call per key (the common
// keys: numbers, and text in a table without a language); anything else
// goes through the cursor.
class TEntryCompare {
 public:
  // The cursor is asked for its key order once, at construction.
  TEntryCompare(IStorageCursor& cursor, uint16_t keySize)
      : TEntryCompare(cursor, cursor.CurrentKeyOrder(), keySize) {}
  // The order already asked of the cursor: it is a virtual call.
  TEntryCompare(IStorageCursor& cursor, TKeyOrder order, uint16_t keySize)
      : cursor_(cursor), order_(order), keySize_(keySize) {}
  // Negative, 0 or positive as the entry sorts before, with or after the key.
  int operator()(const uint8_t* entry, const uint8_t* key) const {
    switch (order_) {
      case TKeyOrder::Bytes:
        // Keys of up to 16 bytes go through CompareShortBytes and longer ones through memcmp. The
        // reversed order swaps the arguments.
        return keySize_ <= kShortKey ? CompareShortBytes(entry, key, keySize_) : std::memcmp(entry, key, keySize_);
      case TKeyOrder::BytesReversed:
        return keySize_ <= kShortKey ? CompareShortBytes(key, entry, keySize_) : std::memcmp(key, entry, keySize_);
      case TKeyOrder::Other:
        break;
    }
    return cursor_.CompareKeys(entry, key, keySize_);
  }

 private:
  static constexpr uint16_t kShortKey = 16;
  IStorageCursor& cursor_;
  const TKeyOrder order_;
  const uint16_t keySize_;
};

// The halvings over a page's entries; `compare(entry)` is negative, 0 or
// positive as the entry sorts before, with or after the searched key.

// The equal entry (found), else the last entry before the key (0 when none).
template <class Compare>
uint32_t HalveBy(const uint8_t* first, size_t stride, uint32_t keys, const Compare& compare, bool& found) {
  // The bounds are signed so that hi can fall to 0. For example, over keys 10, 20 and 30,
  // searching 25 returns 2 with found false, and searching 5 returns 0.
  int64_t lo = 1, hi = keys;
  while (hi >= lo) {
    const int64_t mid = (lo + hi) / 2;
    const int c = compare(first + static_cast<size_t>(mid - 1) * stride);
    if (c < 0) {
      lo = mid + 1;
    } else if (c == 0) {
      found = true;
      return static_cast<uint32_t>(mid);
    } else {
      hi = mid - 1;
    }
  }
  found = false;
  return static_cast<uint32_t>(hi);
}

// The first entry not before (`after`: not up to) the key, keys + 1 when none.
template <bool After, class Compare>
uint32_t BoundBy(const uint8_t* first, size_t stride, uint32_t keys, const Compare& compare) {
  // For example, over keys 10, 20, 20 and 30 with key 20, the lower bound is 2 and the upper bound
  // (After) is 4.
  uint32_t lo = 1, hi = keys + 1u;  // answer in [lo, hi]
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int c = compare(first + static_cast<size_t>(mid - 1) * stride);
    if (After ? c <= 0 : c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Keys that order as their bytes and are 4 to 16 bytes long (numbers,
// dates, short texts without a language), compared as two big-endian words
// as CompareShortBytes does, with the searched key's words read once a
// search rather than once an entry. An entry holds at least 4 bytes after
// its key (its reference), so the first word of a shorter key is read
// whole from the entry and its bytes past the key masked off.
template <bool Reversed, bool Wide>
class TShortKeyCompare {
 public:
  TShortKeyCompare(const uint8_t* key, uint16_t keySize)
      : size_(keySize), mask_(Wide || keySize >= 8 ? ~uint64_t{0} : ~uint64_t{0} << (8 - keySize) * 8) {
    if constexpr (Wide) {
      high_ = LoadBigEndian<uint64_t>(key);
      // For 9 to 16 bytes the two words overlap. When the first words are equal, the overlapped
      // bytes are equal too, so comparing the last 8 bytes decides.
      low_ = LoadBigEndian<uint64_t>(key + keySize - 8);
    } else {
      // The searched key is copied into a zeroed word because it may have no bytes past keySize.
      std::array<uint8_t, 8> word{};
      std::memcpy(word.data(), key, keySize);
      high_ = LoadBigEndian<uint64_t>(word.data());
    }
  }
  int operator()(const uint8_t* entry) const {
    uint64_t high = LoadBigEndian<uint64_t>(entry) & mask_;
    uint64_t key = high_;
    if constexpr (Wide) {
      if (high == key) {
        high = LoadBigEndian<uint64_t>(entry + size_ - 8);
        key = low_;
      }
    }
    // Yields -1, 0 or 1 from the two unsigned words.
    const int c = (high > key) - (high < key);
    return Reversed ? -c : c;
  }

 private:
  const uint16_t size_;
  const uint64_t mask_;
  uint64_t high_ = 0, low_ = 0;
};

// Runs `search` with the comparison the cursor's key order allows,
// chosen once for the whole halving.
template <class Search>
auto WithEntryCompare(IStorageCursor& cursor, uint16_t keySize, const uint8_t* key, const Search& search) {
  const TKeyOrder order = cursor.CurrentKeyOrder();
  // Any other order, or a key outside 4 to 16 bytes, falls back to TEntryCompare. The four
  // instantiations fix direction and width at compile time.
  if (order != TKeyOrder::Other && keySize >= 4 && keySize <= 16) {
    const bool reversed = order == TKeyOrder::BytesReversed;
    if (keySize <= 8) {
      if (reversed) return search(TShortKeyCompare<true, false>(key, keySize));
      return search(TShortKeyCompare<false, false>(key, keySize));
    }
    if (reversed) return search(TShortKeyCompare<true, true>(key, keySize));
    return search(TShortKeyCompare<false, true>(key, keySize));
  }
  const TEntryCompare compare(cursor, order, keySize);
  return search([&](const uint8_t* entry) { return compare(entry, key); });
}

}  // namespace

uint32_t TPage::Halve(IStorageCursor& cursor, const uint8_t* key, bool& found) const {
  const uint8_t* first = entries_.data();
  const size_t stride = Stride();
  const uint32_t keys = keyCount_;
  return WithEntryCompare(cursor, keySize_, key,
                          [&](const auto& compare) { return HalveBy(first, stride, keys, compare, found); });
}

uint32_t TPage::LowerBound(IStorageCursor& cursor, const uint8_t* key) const {
  const uint8_t* first = entries_.data();
  const size_t stride = Stride();
  const uint32_t keys = keyCount_;
  return WithEntryCompare(cursor, keySize_, key,
                          [&](const auto& compare) { return BoundBy<false>(first, stride, keys, compare); });
}

uint32_t TPage::UpperBound(IStorageCursor& cursor, const uint8_t* key) const {
  const uint8_t* first = entries_.data();
  const size_t stride = Stride();
  const uint32_t keys = keyCount_;
  return WithEntryCompare(cursor, keySize_, key,
                          [&](const auto& compare) { return BoundBy<true>(first, stride, keys, compare); });
}

// An empty page is corruption. The position is the equal entry or the last entry before the key,
// raised to 1 when the key sorts first. An equal key on an interior page is not reported as found.
bool TPage::FindKey(IStorageCursor& cursor, const uint8_t* key, uint32_t& position) const {
  if (keyCount_ == 0) Corrupt();
  bool found = false;
  position = Halve(cursor, key, found);
  if (position == 0) position = 1;
  return found && IsLeaf();
}

// Unlike FindKey, a position of 0 is kept, which InsertEntry reads as before the first entry.
void TPage::FindInsertPos(IStorageCursor& cursor, const uint8_t* key, uint32_t& position) const {
  if (keyCount_ == 0) Corrupt();
  bool found = false;
  position = Halve(cursor, key, found);
}

void TPage::FindChildPos(IStorageCursor& cursor, const uint8_t* key, uint32_t& position) const {
  FindKey(cursor, key, position);
}

// With `after` set on a leaf, the position is the first entry past the key, clamped to the last
// entry. count is added to, not assigned. For example, leaf 10, 20, 20, 30 with key 20 gives
// position 4 and adds 3.
bool TPage::FindKeyCounted(IStorageCursor& cursor, const uint8_t* key, bool after, uint32_t& position,
                           uint32_t& count) const {
  if (keyCount_ == 0) Corrupt();
  bool found = false;
  position = Halve(cursor, key, found);
  if (IsLeaf() && after) {
    position = std::min<uint32_t>(UpperBound(cursor, key), keyCount_);
  } else if (position == 0) {
    position = 1;
  }
  count += KeysBefore(position);
  return found;
}

// A leaf takes the first entry not before the key, clamped to the last entry. An interior page
// takes the entry just before it, at least 1. For example, interior 10, 20, 30 with key 25 gives
// position 2.
void TPage::FindLowerBound(IStorageCursor& cursor, uint32_t& count, const uint8_t* key,
                           uint32_t& position) const {
  const uint32_t first = LowerBound(cursor, key);
  if (IsLeaf()) {
    position = std::min<uint32_t>(first, keyCount_);
  } else {
    position = first > 1 ? first - 1 : 1;
  }
  count += KeysBefore(position);
}

void TPage::FindUpperBound(IStorageCursor& cursor, uint32_t& count, const uint8_t* key,
                           uint32_t& position) const {
  // The position is the last entry not past the key, at least 1, and count gains the keys before
  // it.
  const uint32_t after = UpperBound(cursor, key);
  position = after > 1 ? after - 1 : 1;
  count += KeysBefore(position);
}

// A linear scan from entry 1 that steps forward while the entry sorts below lowKey, adding each
// passed entry's count. It returns true only on a leaf whose entry equals lowKey.
bool TPage::FindKeyInRange(IStorageCursor& cursor, const uint8_t* lowKey, bool exact, uint32_t& position,
                           uint32_t& count, const uint8_t* highKey) const {
  position = 1;
  if (keyCount_ == 0) return false;
  const bool leaf = IsLeaf();
  const TEntryCompare compare(cursor, keySize_);
  while (true) {
    const uint8_t* e = Entry(position);
    bool stepBack = false;
    if (compare(e, highKey) > 0) {
      stepBack = true;
    } else {
      const int c = compare(e, lowKey);
      if (c == 0) return leaf;
      if (c < 0) {
        if (position == keyCount_) return false;
        count += GetEntryKeyCount(position);
        ++position;
        continue;
      }
      if (leaf && exact) return false;
      stepBack = true;
    }
    // On an entry past highKey, or past lowKey when not exact on a leaf, the scan steps back one
    // and subtracts that entry's count. count then sums the entries before the final position.
    if (stepBack && position > 1) {
      --position;
      count -= GetEntryKeyCount(position);
    }
    return false;
  }
}

// Counts the run from start whose references change by exactly one per step, upward going forward
// and downward going backward, capped at maximum. For example, references 7, 8, 9, 11 from entry 1
// forward give 3.
uint32_t TPage::CountConsecutiveRecords(uint32_t maximum, bool forward, uint32_t start) const {
  if (keyCount_ == 0 || !ValidPos(start)) Corrupt();
  if (maximum == 0) return 0;
  uint32_t n = 1;
  uint32_t pos = start;
  uint32_t ref = GetEntryRef(pos);
  while (n < maximum) {
    if (forward ? pos >= keyCount_ : pos <= 1) break;
    pos = forward ? pos + 1 : pos - 1;
    const uint32_t next = GetEntryRef(pos);
    if (next != (forward ? ref + 1 : ref - 1)) break;
    ref = next;
    ++n;
  }
  return n;
}

// Sets a bit for each reference from position through the last entry not past highKey, and leaves
// position at the first entry not taken. It returns true only when every remaining entry was
// taken.
bool TPage::AddRangeToBitmap(IStorageCursor& cursor, const uint8_t* highKey, uint32_t& position,
                             IStorageRecordSet& records) const {
  if (position < 1) position = 1;
  const TEntryCompare compare(cursor, keySize_);
  // Checking the last entry once decides whether any per-entry comparisons are needed at all.
  if (keyCount_ > 0 && compare(Entry(keyCount_), highKey) > 0) {
    while (position <= keyCount_ && compare(Entry(position), highKey) <= 0) {
      records.SetBit(static_cast<int32_t>(GetEntryRef(position)));
      ++position;
    }
    return false;
  }
  while (position <= keyCount_) {
    records.SetBit(static_cast<int32_t>(GetEntryRef(position)));
    ++position;
  }
  return true;
}

// ---- moving entries between pages of one index ----

void TPage::MoveFrontToEnd(TPage& from, TPage& to, uint32_t n) {
  if (n == 0) return;
  if (n > from.keyCount_ || from.keySize_ != to.keySize_ || from.Stride() != to.Stride()) from.Corrupt();
  const size_t stride = from.Stride();
  to.EnsureCapacity(to.keyCount_ + n);
  std::memcpy(to.entries_.data() + to.keyCount_ * stride, from.entries_.data(), n * stride);
  to.keyCount_ = static_cast<uint16_t>(to.keyCount_ + n);
  to.NoteWritten(to.keyCount_ * stride);
  std::memmove(from.entries_.data(), from.entries_.data() + n * stride, (from.keyCount_ - n) * stride);
  std::memset(from.entries_.data() + (from.keyCount_ - n) * stride, 0, n * stride);
  from.keyCount_ = static_cast<uint16_t>(from.keyCount_ - n);
  from.Dirty = to.Dirty = true;
  from.ComputeCompression();
  to.ComputeCompression();
}

// Moves the last n entries of from to the front of to, shifting to's entries up first.
void TPage::MoveEndToFront(TPage& from, TPage& to, uint32_t n) {
  if (n == 0) return;
  if (n > from.keyCount_ || from.keySize_ != to.keySize_ || from.Stride() != to.Stride()) from.Corrupt();
  const size_t stride = from.Stride();
  to.EnsureCapacity(to.keyCount_ + n);
  std::memmove(to.entries_.data() + n * stride, to.entries_.data(), to.keyCount_ * stride);
  std::memcpy(to.entries_.data(), from.entries_.data() + (from.keyCount_ - n) * stride, n * stride);
  to.keyCount_ = static_cast<uint16_t>(to.keyCount_ + n);
  to.NoteWritten(to.keyCount_ * stride);
  std::memset(from.entries_.data() + (from.keyCount_ - n) * stride, 0, n * stride);
  from.keyCount_ = static_cast<uint16_t>(from.keyCount_ - n);
  from.Dirty = to.Dirty = true;
  from.ComputeCompression();
  to.ComputeCompression();
}

// Moves the last moveRight entries into right, which is cleared and linked between this page and
// oldNext. A moveRight of 0, or one not below total, moves half: with 9 keys, 4 move and 5 stay.
void TPage::Split(TPage& right, TPage* oldNext, uint32_t moveRight) {
  // oldNext must be the page that this page's next link names.
  if (nextPage_ != 0 && (oldNext == nullptr || oldNext->Number != nextPage_)) Corrupt();
  const uint32_t total = keyCount_;
  if (moveRight == 0 || moveRight >= total) moveRight = total / 2;
  // A root or interior page splits into interior pages, and any other page splits into leaves.
  const uint8_t type = (pageType_ == ptRoot || pageType_ == ptInterior) ? ptInterior : ptLeaf;
  right.Clear();
  right.pageType_ = type;
  // Both pages get the same type before the move, so their strides match. right is empty, so
  // setting its type directly needs no restride.
  SetPageType(type);
  MoveEndToFront(*this, right, moveRight);
  right.nextPage_ = nextPage_;
  if (oldNext != nullptr) oldNext->SetPrevPage(right.Number);
  SetNextPage(right.Number);
  right.prevPage_ = Number;
  Dirty = right.Dirty = true;
  // A compressed leaf can still exceed the data area after the split, so single entries are
  // shifted across until each half fits. A half that still does not fit is corruption.
  if (IsCompressedLeaf()) {
    while (packedSize_ > kPageDataSize && keyCount_ > 1) MoveEndToFront(*this, right, 1);
    while (right.packedSize_ > kPageDataSize && right.keyCount_ > 1) MoveFrontToEnd(right, *this, 1);
    if (packedSize_ > kPageDataSize || right.packedSize_ > kPageDataSize) Corrupt();
  }
}

}  // namespace ostrel
