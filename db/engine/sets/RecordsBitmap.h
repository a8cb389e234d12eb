// TRecordsBitmap: a set of record numbers of one table, one bit per record.
//
// Record numbers count from 1: record r is bit (r - 1) mod 32 of 32-bit word
// (r - 1) div 32, bit 0 being the least significant. The bitmap covers records
// 1 to Size(). Tables keep their lock sets in bitmaps, cursors the records they
// may visit, filters the records that pass; navigation steps from member to
// member and counts members to turn a record number into an ordinal.
//
// Invariant: no bit above Size() is ever set, in the last word or in storage
// left over from an earlier, larger size. Every operation keeps it (Invert and
// SetAll mask the last word, a shrinking SetSize clears what it drops), so
// counts and walks never see records the bitmap does not cover, and a bitmap
// that grows again starts its new records empty.
//
// A bitmap whose members are all records or none (SetAll, ClearAll, a copy
// of such a one) is held as that fact alone: its words are written only when
// a single bit or a word is changed, or an operation needs them. Opening a
// cursor on a large table thus makes its sets without writing every word, and
// lookups, counts and walks over such a set answer without reading any.
//
// A bitmap whose words are written also keeps the span of words that may
// hold members (every word outside it is zero). Walks, counts and ANDs look
// only inside it, so a set of a few records of a large table (a filter that
// found one key) steps and counts without reading every word.
//
// A bitmap whose words were all cleared also notes which words were written
// since (one bit per word), while they stay few (a sixteenth of the words):
// clearing, copying, counting and ANDing such a set then visit those words
// only. A key that matches a thousand records spread over a table of a
// million is a thousand words, not the 31,250 of the span. Once more words
// are written the note is dropped and the span alone bounds the members,
// until the words are all cleared again.
//
// Storage grows in steps of 256 bytes (2048 records) and is never shrunk by a
// smaller size, only freed by a size of 0, so a bitmap can follow a growing
// table without reallocating for every new record.
//
// A bitmap is not locked: it belongs to one table, cursor or filter whose own
// locking covers it. Idle bitmaps live in TRecordsBitmapStack.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

class TRecordsBitmap {
 public:
  // Storage is allocated in multiples of this many bytes.
  static constexpr uint32_t kStorageStep = 256;

  // An empty bitmap: no storage, size 0.
  TRecordsBitmap() = default;
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;
  TRecordsBitmap(TRecordsBitmap&& other) noexcept;
  TRecordsBitmap& operator=(TRecordsBitmap&& other) noexcept;
  ~TRecordsBitmap() = default;

  // Grows the storage to byteCount rounded up to a multiple of 256 bytes; new
  // bytes are zero, existing bytes are kept, and a smaller count changes
  // nothing. A count below 1 frees the storage and, since no record can be
  // held without it, sets the size to 0.
  void SetCapacity(int64_t byteCount);

  // Makes the bitmap cover records 1 to n. No effect when n equals the size
  // (other than 0). Members up to min(old size, n) stay; records added by
  // growing start clear; records dropped by shrinking are cleared. n = 0
  // frees the storage. A negative n raises OSTREL_OUTOFRANGE and changes
  // nothing.
  void SetSize(int32_t n);

  // Size 0, the storage kept: for a set its owner stops using for a while and
  // sizes again later. Growing it again neither allocates nor clears memory
  // until its words are written; freeing the storage instead would make the
  // allocator give the pages back and fault them in anew each time (which for
  // a large table costs more than the work the set is for).
  void Empty();

  // Whether record r is in the set; false for any r outside 1 to Size().
  bool GetBit(int32_t r) const {
    if (r < 1 || r > size_) return false;
    if (uniform_ >= 0) return uniform_ != 0;
    const uint32_t i = static_cast<uint32_t>(r - 1);
    return (words_[i >> 5] >> (i & 31)) & 1u;
  }

  // Adds record r. r must lie in 1 to Size(): any other r raises
  // OSTREL_OUTOFRANGE (a caller sizes the bitmap to its table first), so a
  // stray record number never writes outside the bitmap.
  void SetBit(int32_t r) {
    if (r < 1 || r > size_) ReportBitOutOfRange(r);
    if (uniform_ >= 0) WriteUniformWords();
    const uint32_t i = static_cast<uint32_t>(r - 1);
    words_[i >> 5] |= 1u << (i & 31);
    WidenSpan(static_cast<int32_t>(i >> 5));
    if (tracked_) Touch(i >> 5);
  }

  // Removes record r; nothing for r outside 1 to Size() (it is not a member).
  void ClearBit(int32_t r) {
    if (r < 1 || r > size_) return;
    if (uniform_ >= 0) WriteUniformWords();
    const uint32_t i = static_cast<uint32_t>(r - 1);
    words_[i >> 5] &= ~(1u << (i & 31));
  }

  // Word w (0 to WordCount() - 1) of the storage: records 32w + 1 to 32w + 32,
  // bit 0 the lowest; for loops that take a word of members at a time.
  uint32_t Word(int32_t w) const { return uniform_ >= 0 ? UniformWord(w) : words_[static_cast<size_t>(w)]; }
  // Removes the members of word w whose bits are not in `mask` (it can only
  // remove, so the bitmap never gains a record above its size).
  void AndWord(int32_t w, uint32_t mask) {
    if (uniform_ >= 0) WriteUniformWords();
    words_[static_cast<size_t>(w)] &= mask;
  }

  // Number of members (records 1 to Size() in the set).
  int32_t CountSet() const;

  // Whether there are at least n members; stops counting once there are.
  bool HasAtLeast(int64_t n) const;

  // Number of members among records 1 to r - 1: 0 when r is below 2, the whole
  // count when r is above Size(). A record's ordinal among the members is
  // CountSetBefore(r) + 1.
  int32_t CountSetBefore(int32_t r) const;

  // Walks forward from record p + 1 (record 1 when p is below 0) over the
  // members, counting each one passed into counter.
  //  - true when k members were passed: p is the k-th, counter grew by k;
  //  - false when the set ends first: p is the last member passed (unchanged
  //    when none was), counter grew by the number passed.
  // k below 1 returns false and changes nothing.
  bool FindNext(int32_t& p, int32_t k, int32_t& counter) const {
    // Single steps to a member in the same word are the common case of
    // navigation; they stay inline.
    if (k == 1 && p >= 0 && p < size_ && uniform_ != 0) {
      if (uniform_ > 0) {  // every record a member: the next one is
        ++p;
        ++counter;
        return true;
      }
      const uint32_t i = static_cast<uint32_t>(p);  // bit of record p + 1
      const uint32_t rest = words_[i >> 5] >> (i & 31);
      if (rest != 0) {
        p += std::countr_zero(rest) + 1;
        ++counter;
        return true;
      }
    }
    return FindNextWalk(p, k, counter);
  }

  // The mirror of FindNext: walks backward from record p - 1 (from Size() when
  // p - 1 is above it) down to record 1; counter shrinks by the members passed.
  // False at once, changing nothing, when p is below 2 or k below 1.
  bool FindPrior(int32_t& p, int32_t k, int32_t& counter) const {
    if (k == 1 && p >= 2 && p <= size_ + 1 && uniform_ != 0) {
      if (uniform_ > 0) {
        --p;
        --counter;
        return true;
      }
      const uint32_t i = static_cast<uint32_t>(p - 2);  // bit of record p - 1
      const uint32_t rest = words_[i >> 5] << (31 - (i & 31));
      if (rest != 0) {
        p -= std::countl_zero(rest) + 1;
        --counter;
        return true;
      }
    }
    return FindPriorWalk(p, k, counter);
  }

  // this := this AND other, over this bitmap's records. Callers normally size
  // both bitmaps alike; records that other does not cover count as absent.
  void AndWith(const TRecordsBitmap& other);

  // AndWith, returning the number of members left (one pass for both).
  int32_t AndWithCount(const TRecordsBitmap& other);

  // Becomes a AND b (a's size and storage, as Assign(a) then AndWith(b)),
  // returning the number of members; one pass.
  int32_t AssignAndCount(const TRecordsBitmap& a, const TRecordsBitmap& b);

  // this := this OR other, over this bitmap's records; members of other above
  // this bitmap's size are not taken over.
  void OrWith(const TRecordsBitmap& other);

  // Complements the set over records 1 to Size().
  void Invert();

  // Removes every member (size unchanged).
  void ClearAll();

  // Makes every record 1 to Size() a member (size unchanged).
  void SetAll();

  // Becomes a copy of other: its size and members. The storage grows to at
  // least other's; an empty other frees this bitmap's storage.
  void Assign(const TRecordsBitmap& other);

  // Highest record number covered.
  int32_t Size() const { return size_; }
  // Size rounded up to a multiple of 32 (64-bit: it may be 2^31).
  int64_t RoundedSize() const { return static_cast<int64_t>(wordCount_) * 32; }
  // Number of 32-bit words that hold records 1 to Size().
  int32_t WordCount() const { return wordCount_; }
  // Allocated storage in bytes: a multiple of 256, never less than the words
  // need once they are written (a bitmap held as all or none may have less).
  uint32_t StorageBytes() const { return static_cast<uint32_t>(words_.size() * sizeof(uint32_t)); }
  // The heap bytes the bitmap holds: its words and its note of written words.
  size_t HeldBytes() const {
    return words_.capacity() * sizeof(uint32_t) + touched_.capacity() * sizeof(uint64_t);
  }

 private:
  [[noreturn]] void ReportBitOutOfRange(int32_t r) const;
  bool FindNextWalk(int32_t& p, int32_t k, int32_t& counter) const;
  bool FindPriorWalk(int32_t& p, int32_t k, int32_t& counter) const;
  // Whether this set holds every record of other's records 1 to other.Size().
  bool CoversAll(const TRecordsBitmap& other) const;
  // The span after an AND with other: the words both spans share.
  void NarrowSpanTo(const TRecordsBitmap& other);
  // Bits of the last word that belong to records 1 to Size().
  uint32_t LastWordMask() const;
  // Clears every bit above Size() in the last word.
  void MaskLastWord();
  // Word w of a bitmap held as all or none.
  uint32_t UniformWord(int32_t w) const;
  // Makes the members all records (1) or none (0) without writing a word.
  void BecomeUniform(int8_t value);
  // Writes the words of a bitmap held as all or none, so that they hold its
  // members and nothing above its size; nothing for any other bitmap.
  // Const: it changes how the members are held, never which they are.
  void WriteUniformWords() const;
  // Zeroes the words a bitmap held as all or none may still hold from before
  // (within the span it had then); the span becomes empty.
  void ClearStaleWords() const;
  // Zeroes words from to end - 1 of the storage (nothing when from >= end).
  void ZeroWords(int32_t from, int32_t end) const;

  // Notes word w as written while the written words are tracked; too many
  // of them and the note is dropped.
  void Touch(uint32_t w) const {
    uint64_t& t = touched_[w >> 6];
    const uint64_t bit = uint64_t{1} << (w & 63);
    if ((t & bit) != 0) return;
    t |= bit;
    const uint32_t at = w >> 6;
    if (at < touchedLow_) touchedLow_ = at;
    if (at >= touchedHigh_) touchedHigh_ = at + 1;
    if (++touchedCount_ > (wordCount_ >> 4) + 4) tracked_ = false;
  }
  // Calls f(w) for each noted word w in [from, end) (tracked bitmaps only).
  template <class F>
  void ForEachTouched(int32_t from, int32_t end, F&& f) const;
  // Zeroes every word that may hold a member (the stale ones of a bitmap
  // held as all or none included): afterwards no word holds one, the span
  // is empty and the written words are tracked from none.
  void ZeroAllWords() const;
  // Sizes the storage to `words` words (new ones zero) and the note of
  // written words with it.
  void ResizeStorage(size_t words) const;

  // Takes word w into the span of words that may hold members.
  void WidenSpan(int32_t w) {
    if (w < spanLow_) spanLow_ = w;
    if (w >= spanHigh_) spanHigh_ = w + 1;
  }
  // Makes the span every word, or no word.
  void SetSpanFull() const {
    spanLow_ = 0;
    spanHigh_ = wordCount_;
  }
  void SetSpanEmpty() const {
    spanLow_ = kEmptySpanLow;
    spanHigh_ = 0;
  }
  // The words of the span below wordCount_: [first, end); first >= end when
  // no word may hold a member.
  int32_t SpanFirst() const { return spanLow_; }
  int32_t SpanEnd() const { return spanHigh_ < wordCount_ ? spanHigh_ : wordCount_; }
  static constexpr int32_t kEmptySpanLow = 0x7fffffff;
  static constexpr uint32_t kNoTouchedLow = 0xffffffffu;
  void SetTouchedNone() const {
    touchedLow_ = kNoTouchedLow;
    touchedHigh_ = 0;
  }

  // The storage; its length is StorageBytes() / 4. While the bitmap is held
  // as all or none, words below uniformWords_ may hold stale bits.
  mutable std::vector<uint32_t> words_;
  int32_t size_ = 0;
  int32_t wordCount_ = 0;
  mutable int8_t uniform_ = -1;  // 1: every record a member, 0: none, -1: as the words say
  int32_t uniformWords_ = 0;
  // Every word of the storage below spanLow_ or at and above spanHigh_ is
  // zero; while the bitmap is held as all or none the span is the one it had
  // when its words last counted, so it bounds the stale words too.
  mutable int32_t spanLow_ = kEmptySpanLow;
  mutable int32_t spanHigh_ = 0;
  // While tracked_: every word of the storage whose bit in touched_ is
  // clear is zero (stale words of a bitmap held as all or none included);
  // touchedCount_ bits are set. touched_ has a bit for every stored word.
  mutable std::vector<uint64_t> touched_;
  mutable int32_t touchedCount_ = 0;
  // Every word of touched_ outside [touchedLow_, touchedHigh_) is zero
  // (tracked or not), so the note is read and cleared there alone.
  mutable uint32_t touchedLow_ = kNoTouchedLow;
  mutable uint32_t touchedHigh_ = 0;
  mutable bool tracked_ = true;
};

}  // namespace ostrel
