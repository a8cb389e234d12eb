// One 4096-byte page of an index's counted B-tree, and the pool of page
// objects.
//
// Stored page: a 13-byte header (type, key count, previous and next sibling,
// packed size) followed by up to 4083 bytes of entries. Types: 0 root with
// children, 1 interior, 2 leaf, 3 root that is a leaf, 4 parameter page (raw
// data of the full-text index). Interior entries are key + child page +
// subtree key count (the count is left out by the full-text index and by
// indexes with the no-counts flag); leaf entries are key + record number
// under the index's key compression (KeyCompression.h).
//
// In memory the entries of a page all have one size, numbered from 1, so
// searches index entries directly. The entries keep their stored form where
// they have one: a leaf entry is key + reference (4083 bytes per page, as on
// disk), an interior entry key + reference + count; only a compressed leaf
// adds the entry's prefix and trailing count (key + 6) and is unpacked to
// full keys. So a cached page takes about its 4 KiB on disk rather than
// twice that, and the cache holds twice the pages in the same bytes. An
// interior entry's key is the first key of its child's subtree and its count
// the number of keys in that subtree.
//
// A page is cached by its TIndexFile (pinned between GetPage and
// ReleasePage, dirty from its first change until it is stored), spare in the
// file's TPageStack, or a scratch page of the table engine. Pages take no
// lock: the table engine's locks keep other users away.
//
// Loading validates what it reads: the type, an entry count that fits the
// page, prefix and trailing counts within the key, entries within the page.
// A damaged page raises OSTREL_INDEXCORRUPT and never makes the page read or
// write outside its buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "db/storage/IndexHeader.h"
#include "db/storage/KeyCompression.h"
#include "db/storage/NumberedCache.h"
#include "db/storage/NoFillAllocator.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

class TIndexFile;
class IStorageCursor;
class IStorageRecordSet;

inline constexpr size_t kPageHeaderSize = 13;
inline constexpr size_t kPageDataSize = kIndexPageSize - kPageHeaderSize;  // 4083

enum TPageType : uint8_t {
  ptRoot = 0,      // root with children
  ptInterior = 1,  // interior page
  ptLeaf = 2,      // leaf
  ptRootLeaf = 3,  // root that is a leaf: the whole index in one page
  ptParam = 4,     // parameter page of the full-text index
};

// The 13-byte header of a stored page.
struct TPageHeader {
  uint8_t PageType = 0;
  uint16_t KeyCount = 0;
  uint32_t PrevPage = 0;
  uint32_t NextPage = 0;
  uint16_t PackedSize = 0;

  static TPageHeader Read(const uint8_t* image);
  void Write(uint8_t* image) const;
};

// The cache fields (number, dirty flag, pins, MRU links) come from
// TCacheEntry, the scheme the record and page caches share.
class TPage : public TCacheEntry {
 public:
  // `owner` may be null for a page used outside any index file (it is then
  // never scrambled and cannot allocate or free pages).
  explicit TPage(TIndexFile* owner = nullptr);
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // Gives the page its index slot and the slot's key attributes. The key
  // size must be 1..kMaxKeySize (OSTREL_INDEXCORRUPT otherwise).
  // `loadsImage`: LoadFromBuffer follows at once (the entry bytes a change
  // of slot makes meaningless are left for it to overwrite or clear).
  void Bind(uint8_t slot, const TIndexDesc& desc, bool loadsImage = false);
  void SetPageNumber(uint32_t n) { Number = n; }

  // Conversion. LoadFromBuffer unscrambles the buffer in place when the
  // owner's table is encrypted, then takes the header and, unless `fresh`,
  // the entries (fresh: no keys, entries zeroed, for pages taken off the free
  // chain); the page is clean. OSTREL_INDEXCORRUPT for a damaged image.
  void LoadFromBuffer(uint8_t* buffer, bool fresh);
  // Writes the 4096-byte image (key count 0 and no entries for a free page),
  // scrambled when encrypted; the page is clean.
  void StoreToBuffer(uint8_t* buffer);
  // The entries' stored form into `dest` (at most 4083 bytes; answers the
  // bytes written) and back.
  size_t PackEntries(uint8_t* dest) const;
  void UnpackEntries(const uint8_t* source);
  // On a compressed leaf with keys: every entry's prefix and trailing count
  // and the packed size; on any other page the packed size becomes 0.
  void ComputeCompression();

  // Entry accessors, positions 1..KeyCount(); other positions (and a page
  // with no keys) answer 0 or null and ignore setters.
  // (Inline: searches call them for every entry they compare.)
  uint8_t* GetKey(uint32_t n) { return ValidPos(n) ? Entry(n) : nullptr; }
  const uint8_t* GetKey(uint32_t n) const { return ValidPos(n) ? Entry(n) : nullptr; }
  uint32_t GetEntryRef(uint32_t n) const { return ValidPos(n) ? detail::LoadU32(Entry(n) + keySize_) : 0; }
  // The bytes from one entry's key to the next one's (GetKey(n + 1) -
  // GetKey(n)); the reference lies KeySize() bytes into the entry. For a
  // walk along the entries without a position check each.
  size_t EntryStride() const { return Stride(); }
  void SetEntryRef(uint32_t n, uint32_t value);
  // 1 on a leaf, else the entry's subtree count. (Inline, as the next: every
  // insert and delete reads and writes the counts of each level above it.)
  uint32_t GetEntryKeyCount(uint32_t n) const {
    if (!ValidPos(n)) return 0;
    return IsLeaf() ? 1 : detail::LoadU32(Entry(n) + keySize_ + 4);
  }
  // Only on pages of types 0 and 1 of an index that keeps counts.
  void SetEntryKeyCount(uint32_t n, uint32_t value) {
    if (!ValidPos(n) || IsLeaf() || pageType_ == ptParam || !KeepsCounts()) return;
    detail::StoreU32(Entry(n) + keySize_ + 4, value);
    Dirty = true;
  }
  void SetEntryKey(uint32_t n, const uint8_t* key);
  uint8_t GetEntryPrefix(uint32_t n) const;
  uint8_t GetEntryTrailing(uint32_t n) const;
  // Key count on a leaf, the sum of the entry counts on an interior page.
  uint32_t GetTotalKeys() const;
  // n - 1 on a leaf, the sum of the counts of entries 1..n-1 otherwise.
  uint32_t KeysBefore(uint32_t n) const;

  uint8_t PageType() const { return pageType_; }
  void SetPageType(uint8_t type);
  uint32_t PrevPage() const { return prevPage_; }
  void SetPrevPage(uint32_t n);
  uint32_t NextPage() const { return nextPage_; }
  void SetNextPage(uint32_t n);
  uint16_t KeyCount() const { return keyCount_; }
  // Resizes the entries; entries past the count are zeroed.
  void SetKeyCount(uint16_t n);
  uint16_t PackedSize() const { return static_cast<uint16_t>(packedSize_ > 0xFFFF ? 0xFFFF : packedSize_); }
  uint32_t PageNumber() const { return Number; }
  uint8_t Slot() const { return slot_; }
  uint16_t KeySize() const { return keySize_; }
  bool IsLeaf() const { return pageType_ == ptLeaf || pageType_ == ptRootLeaf; }
  bool IsCompressedLeaf() const { return IsLeaf() && compression_ != TKeyCompression::None; }
  bool KeepsCounts() const { return !noCounts_ && slot_ != kSysTextSlot; }
  bool IsDirty() const { return Dirty; }
  void SetDirty(bool v) { Dirty = v; }
  bool IsFree() const { return free_; }
  void SetFree(bool v) { free_ = v; }
  // Whether a read of the index has held the page, as read, against what
  // the table's files say of it (its key order; a root's key count against
  // the table's records). A page read from the file or made anew is not;
  // the engine's own changes to a page keep its order and counts.
  bool Verified() const { return verified_; }
  void SetVerified() { verified_ = true; }

  // What the page object takes in memory (the object and its entry buffer),
  // which is what the index file's cache budget counts.
  size_t MemoryBytes() const { return sizeof(TPage) + entries_.capacity(); }

  // Entries a page of fixed-size entries holds; 0 for a compressed leaf.
  // (Inline: every insert and delete asks it of the page it changes.)
  uint32_t GetMaxKeys() const {
    if (pageType_ == ptParam || keySize_ == 0) return 0;
    if (!IsLeaf()) return static_cast<uint32_t>(kPageDataSize / (keySize_ + (KeepsCounts() ? 8u : 4u)));
    return compression_ == TKeyCompression::None ? static_cast<uint32_t>(kPageDataSize / (keySize_ + 4u)) : 0;
  }
  bool IsOverfull() const;

  // Opens a slot after entry p (0: at the front), copies the key into it and
  // makes p the new entry's position; the other fields are the caller's.
  void InsertEntry(const uint8_t* key, uint32_t& p);
  // Adds an entry after the last: its key, reference and key count (kept
  // only where the page keeps counts). What InsertEntry at the end and the
  // two setters do, in one step for pages filled in key order.
  void AppendEntry(const uint8_t* key, uint32_t reference, uint32_t count);
  // AppendEntry on a leaf for `n` keys at once: the i-th key lies at
  // keys + i * stride, its record number is records[i]. The caller has
  // checked that they fit.
  void AppendLeafEntries(const uint8_t* keys, size_t stride, const uint32_t* records, uint32_t n);
  // Removes entry p; p is lowered to the new count when it exceeds it.
  void RemoveEntry(uint32_t& p);

  // Type 0, no keys, no links, not free, clean.
  void Clear();
  // Clear, unpinned and unbound: the state of a spare page. Without
  // `clearEntries` the entry bytes are left as they are (no key counts
  // them): for a page whose image is loaded next, which writes them all.
  void Reset(bool clearEntries = true);
  // Copies number, type, packed size, entries, links, flags, slot attributes
  // and the dirty flag of another page.
  void Assign(const TPage& other);
  // A 4096-byte data area for a parameter page.
  void AllocRawBuffer();
  // The entries; the 4083 bytes of raw data of a parameter page.
  uint8_t* GetData() {
    written_ = entries_.size();
    return entries_.data();
  }

  // Searches, with entries compared by cursor.CompareKeys(entry, key, K).
  // FindKey: the equal entry, else the last entry before the key, else 1;
  // true only for an equal entry on a leaf. OSTREL_INDEXCORRUPT on a page with
  // no keys (as for every search but the bounds and the range scans).
  bool FindKey(IStorageCursor& cursor, const uint8_t* key, uint32_t& position) const;
  // The equal entry, else the last entry before the key, else 0.
  void FindInsertPos(IStorageCursor& cursor, const uint8_t* key, uint32_t& position) const;
  // As FindKey without result: the child to descend into.
  void FindChildPos(IStorageCursor& cursor, const uint8_t* key, uint32_t& position) const;
  // As FindKey; on a leaf with `after` set the position is the first entry
  // after the key (the last entry when none is). Adds KeysBefore(position)
  // to `count`. True for an equal entry.
  bool FindKeyCounted(IStorageCursor& cursor, const uint8_t* key, bool after, uint32_t& position,
                      uint32_t& count) const;
  // Leaf: the first entry not before the key (the last entry when all are).
  // Interior: the last entry before the key, at least 1, so that keys equal
  // to it in the preceding child are not skipped. Adds KeysBefore.
  void FindLowerBound(IStorageCursor& cursor, uint32_t& count, const uint8_t* key, uint32_t& position) const;
  void FindRangeStart(IStorageCursor& cursor, uint32_t& count, const uint8_t* key, uint32_t& position) const {
    FindLowerBound(cursor, count, key, position);
  }
  // The last entry not after the key, at least 1, on every page. Adds KeysBefore.
  void FindUpperBound(IStorageCursor& cursor, uint32_t& count, const uint8_t* key, uint32_t& position) const;
  void FindRangeEnd(IStorageCursor& cursor, uint32_t& count, const uint8_t* key, uint32_t& position) const {
    FindUpperBound(cursor, count, key, position);
  }
  // A forward scan from entry 1 for the low key of a range that ends at the
  // high key; adds the counts of the entries passed. True only on a leaf
  // entry equal to the low key.
  bool FindKeyInRange(IStorageCursor& cursor, const uint8_t* lowKey, bool exact, uint32_t& position,
                      uint32_t& count, const uint8_t* highKey) const;
  void GetFirstPos(uint32_t& position, uint32_t& count) const {
    position = 1;
    count = 1;
  }
  void GetLastPos(uint32_t& count, uint32_t& position) const {
    position = keyCount_;
    count += KeysBefore(keyCount_);
  }
  // Entries from `start` whose references run r, r+1, ... (forward) or r,
  // r-1, ... (backward), at most `maximum`, within the page.
  // OSTREL_INDEXCORRUPT on a page with no keys or a start outside it.
  uint32_t CountConsecutiveRecords(uint32_t maximum, bool forward, uint32_t start) const;
  // Adds the record numbers of the entries from `position` on that do not
  // sort after the high key to `records`. True when the page's end was
  // reached (the range goes on in the next leaf); `position` is left on the
  // first entry not taken.
  bool AddRangeToBitmap(IStorageCursor& cursor, const uint8_t* highKey, uint32_t& position,
                        IStorageRecordSet& records) const;

  // Tree changes. The page must be pinned and sit at the cursor's current
  // path level, with the path (IStorageCursor) leading to it from the root;
  // the caller holds the table's write lock.
  //
  // InsertKey puts a key after the path position (found with
  // FindInsertPos), splitting pages up to a new root as needed; DeleteKey
  // removes the entry at the path position, borrowing from or merging with a
  // sibling up to a root collapse. Both keep every parent key equal to the
  // first key of its child and every subtree count on the path exact: the
  // caller adjusts nothing. Every page the change needs is pinned (or
  // allocated) before anything is changed, so a failure (read error, full
  // file, damaged tree) raises with the index as it was. The path's depth is
  // restored; its positions above the page are left as the change found
  // them, and a caller that goes on from the changed key seeks it again.
  //
  // `above`: the pages of the path's levels 1 (the root) to the page's level
  // - 1, in that order, as the descent that ended on this page left them
  // pinned (`aboveCount` of them). The change takes those instead of fetching
  // the path again; a page that is not the one the path names (number,
  // index, still pinned) is fetched as without them. The caller keeps the
  // pins and releases them after the change.
  void InsertKey(IStorageCursor& cursor, const uint8_t* key, uint32_t reference, uint32_t count,
                 TPage* const* above = nullptr, uint32_t aboveCount = 0);
  void DeleteKey(IStorageCursor& cursor, TPage* const* above = nullptr, uint32_t aboveCount = 0);

  // Splits this page into `right` (a cleared page of the same slot): right
  // takes the upper half of the entries (the last `moveRight` ones when that
  // is 1 to KeyCount() - 1) and is linked after this page. The page that was
  // right of this one (if any) must be passed as `oldNext` so its previous
  // link can follow. Compressed leaves then move entries on until both
  // halves fit by packed size.
  void Split(TPage& right, TPage* oldNext, uint32_t moveRight = 0);

 private:
  friend class TIndexFile;
  friend class TTreeChange;

  // Clear but for the entry bytes.
  void ClearState();

  // The in-memory entry: key, reference, then the count on an interior page
  // and the prefix and trailing counts on a compressed leaf.
  static size_t StrideOf(uint16_t keySize, uint8_t pageType, TKeyCompression compression) {
    if (pageType == ptRoot || pageType == ptInterior) return static_cast<size_t>(keySize) + 8;
    return static_cast<size_t>(keySize) + (compression == TKeyCompression::None ? 4 : 6);
  }
  size_t Stride() const { return StrideOf(keySize_, pageType_, compression_); }
  // Offset of the prefix count in an entry (the trailing count follows).
  size_t PrefixOffset() const { return static_cast<size_t>(keySize_) + 4; }
  // Lays the entries out for another stride (a page that changes between
  // leaf and interior with keys): key and reference stay, the rest is zeroed
  // and a compressed leaf's counts recomputed.
  void Restride(size_t oldStride);
  uint8_t* Entry(uint32_t n) { return entries_.data() + (n - 1) * Stride(); }
  const uint8_t* Entry(uint32_t n) const { return entries_.data() + (n - 1) * Stride(); }
  bool ValidPos(uint32_t n) const { return n >= 1 && n <= keyCount_; }
  TLeafFormat Format() const { return {keySize_, unique_, compression_}; }
  // Room for `entries` entries. Bytes it adds are zero, except those below
  // `filledNext`, which the caller writes before anything reads them (an
  // image read in: clearing them first would write every byte twice).
  void EnsureCapacity(size_t entries, size_t filledNext = 0);
  [[noreturn]] void Corrupt() const;
  // Binary search helpers: the first entry not before / after the key.
  uint32_t LowerBound(IStorageCursor& cursor, const uint8_t* key) const;
  uint32_t UpperBound(IStorageCursor& cursor, const uint8_t* key) const;
  // The halving of the searches: the equal entry (found true) or the last
  // entry before the key (0 when none).
  uint32_t Halve(IStorageCursor& cursor, const uint8_t* key, bool& found) const;
  // Moves `n` entries from the front of `from` to the end of `to`, or back.
  static void MoveFrontToEnd(TPage& from, TPage& to, uint32_t n);
  static void MoveEndToFront(TPage& from, TPage& to, uint32_t n);

  TIndexFile* owner_;
  uint32_t packedSize_ = 0;
  uint16_t keyCount_ = 0;
  uint16_t keySize_ = 0;
  uint8_t slot_ = 0;
  bool descending_ = false;
  bool unique_ = false;
  bool noCounts_ = false;
  TKeyCompression compression_ = TKeyCompression::None;
  uint8_t header_[kPageHeaderSize] = {};
  // Pooled storage whose growth leaves the new bytes as they are: the
  // growth clears them itself, except those its caller fills next.
  std::vector<uint8_t, TNoFillAllocator<TPooledAllocator<uint8_t>>> entries_;
  // Every byte of entries_ from here on is zero. Entries past the key count
  // are kept zero, so a page read into a cached object clears only what its
  // earlier contents reached, not the whole buffer.
  size_t written_ = 0;
  void NoteWritten(size_t bytes) { written_ = std::max(written_, std::min(bytes, entries_.size())); }
  void ClearWritten();
  uint32_t prevPage_ = 0;
  uint32_t nextPage_ = 0;
  uint8_t pageType_ = 0;
  bool free_ = false;
  bool verified_ = false;
  // The bytes the owner's cache counts for this page while it holds it (0
  // outside a cache); a page that grows in the cache tells its owner.
  size_t charged_ = 0;
  // The owner's one use order over the pages of all its slots, so that the
  // least recently used page of any index is found without a look at each
  // slot's cache (null outside a cache).
  TPage* lruOlder_ = nullptr;
  TPage* lruNewer_ = nullptr;
};

// The pool of spare page objects of one index file (at most 4 kept).
class TPageStack : public TObjectPool<TPage> {
 public:
  static constexpr size_t kCapacity = 4;
  explicit TPageStack(TIndexFile* owner)
      : TObjectPool<TPage>(kCapacity, [owner] { return new TPage(owner); }) {}
};

}  // namespace ostrel
