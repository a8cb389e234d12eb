#include "db/engine/sets/RecordsBitmap.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string>
#include <utility>

#include "db/base/EngineErrors.h"

namespace ostrel {

namespace {

constexpr uint32_t kAllOnes = ~0u;

// Bits 0 to b of a word (b in 0..31).
constexpr uint32_t LowBitsThrough(uint32_t b) {
  return b >= 31 ? kAllOnes : (1u << (b + 1)) - 1u;
}

std::string NumberText(int64_t n) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  return std::string(buffer, result.ptr);
}

// x86 processors before 2008 lack the population count instruction, so the
// counting loops get a clone that uses it, chosen at load time; elsewhere
// the compiler's own choice stands. Not under ThreadSanitizer: the loader
// runs the clones' resolver before the sanitizer's runtime is up, and the
// instrumented resolver crashes the program at start.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define OSTREL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define OSTREL_POPCOUNT_CLONES
#endif

// Two words as one 64-bit value (the storage holds 32-bit words).
inline uint64_t Pair(const uint32_t* w) {
  return w[0] | (static_cast<uint64_t>(w[1]) << 32);
}

// Members among n words. The population count instruction, where the
// processor has it, counts a million records in a few microseconds; the
// portable fallback takes several times as long.
OSTREL_POPCOUNT_CLONES int64_t CountBits(const uint32_t* words, size_t n) {
  int64_t count = 0;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) count += std::popcount(Pair(words + i));
  if (i < n) count += std::popcount(words[i]);
  return count;
}

// words := a AND b over n words (a may be words itself), returning the
// members.
OSTREL_POPCOUNT_CLONES int64_t AndBitsFrom(uint32_t* words, const uint32_t* a, const uint32_t* b, size_t n) {
  int64_t count = 0;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint64_t v = Pair(a + i) & Pair(b + i);
    words[i] = static_cast<uint32_t>(v);
    words[i + 1] = static_cast<uint32_t>(v >> 32);
    count += std::popcount(v);
  }
  if (i < n) {
    words[i] = a[i] & b[i];
    count += std::popcount(words[i]);
  }
  return count;
}

// Members among the words in [from, end) whose bits are set in `touched`
// (one bit per word).
OSTREL_POPCOUNT_CLONES int64_t CountTouchedBits(const uint32_t* words, const uint64_t* touched, int32_t from,
                                                int32_t end) {
  int64_t count = 0;
  if (from >= end) return 0;
  const auto last = static_cast<size_t>(end - 1) / 64;
  for (auto t = static_cast<size_t>(from) / 64; t <= last; ++t) {
    for (uint64_t bits = touched[t]; bits != 0; bits &= bits - 1) {
      const auto w = static_cast<int32_t>(t * 64 + static_cast<size_t>(std::countr_zero(bits)));
      if (w >= from && w < end) count += std::popcount(words[w]);
    }
  }
  return count;
}

[[noreturn]] void ReportRangeError(std::string text) {
  ReportEngineError(OSTREL_OUTOFRANGE, {.Text = text});
}

}  // namespace

TRecordsBitmap::TRecordsBitmap(TRecordsBitmap&& other) noexcept
    : words_(std::move(other.words_)),
      size_(other.size_),
      wordCount_(other.wordCount_),
      uniform_(other.uniform_),
      uniformWords_(other.uniformWords_),
      spanLow_(other.spanLow_),
      spanHigh_(other.spanHigh_),
      touched_(std::move(other.touched_)),
      touchedCount_(other.touchedCount_),
      touchedLow_(other.touchedLow_),
      touchedHigh_(other.touchedHigh_),
      tracked_(other.tracked_) {
  other.words_.clear();
  other.size_ = 0;
  other.wordCount_ = 0;
  other.uniform_ = -1;
  other.uniformWords_ = 0;
  other.SetSpanEmpty();
  other.touched_.clear();
  other.touchedCount_ = 0;
  other.SetTouchedNone();
  other.tracked_ = true;
}

TRecordsBitmap& TRecordsBitmap::operator=(TRecordsBitmap&& other) noexcept {
  if (this != &other) {
    words_ = std::move(other.words_);
    size_ = other.size_;
    wordCount_ = other.wordCount_;
    uniform_ = other.uniform_;
    uniformWords_ = other.uniformWords_;
    spanLow_ = other.spanLow_;
    spanHigh_ = other.spanHigh_;
    touched_ = std::move(other.touched_);
    touchedCount_ = other.touchedCount_;
    touchedLow_ = other.touchedLow_;
    touchedHigh_ = other.touchedHigh_;
    tracked_ = other.tracked_;
    other.touched_.clear();
    other.touchedCount_ = 0;
    other.SetTouchedNone();
    other.tracked_ = true;
    other.SetSpanEmpty();
    other.words_.clear();
    other.size_ = 0;
    other.wordCount_ = 0;
    other.uniform_ = -1;
    other.uniformWords_ = 0;
  }
  return *this;
}

void TRecordsBitmap::SetCapacity(int64_t byteCount) {
  if (byteCount < 1) {
    std::vector<uint32_t>().swap(words_);
    std::vector<uint64_t>().swap(touched_);
    touchedCount_ = 0;
    SetTouchedNone();
    tracked_ = true;
    size_ = 0;
    wordCount_ = 0;
    uniform_ = -1;
    uniformWords_ = 0;
    SetSpanEmpty();
    return;
  }
  const int64_t rounded = (byteCount + kStorageStep - 1) / kStorageStep * kStorageStep;
  const size_t wantWords = static_cast<size_t>(rounded / sizeof(uint32_t));
  if (wantWords > words_.size()) ResizeStorage(wantWords);
}

void TRecordsBitmap::ResizeStorage(size_t words) const {
  words_.resize(words, 0u);
  touched_.resize((words + 63) / 64, 0u);
}

template <class F>
void TRecordsBitmap::ForEachTouched(int32_t from, int32_t end, F&& f) const {
  end = std::min(end, static_cast<int32_t>(words_.size()));
  if (from >= end) return;
  // Only the note's words that may have a bit set.
  const size_t last = std::min(static_cast<size_t>(end - 1) / 64 + 1, static_cast<size_t>(touchedHigh_));
  for (size_t t = std::max(static_cast<size_t>(from) / 64, static_cast<size_t>(touchedLow_)); t < last; ++t) {
    for (uint64_t bits = touched_[t]; bits != 0; bits &= bits - 1) {
      const auto w = static_cast<int32_t>(t * 64 + static_cast<size_t>(std::countr_zero(bits)));
      if (w >= from && w < end) f(w);
    }
  }
}

void TRecordsBitmap::ZeroAllWords() const {
  // Only the note's words that may have a bit set: a set of a few records
  // of a large table is cleared in a few steps.
  const size_t high = std::min(static_cast<size_t>(touchedHigh_), touched_.size());
  if (tracked_) {
    for (size_t t = touchedLow_; t < high; ++t) {
      for (uint64_t bits = touched_[t]; bits != 0; bits &= bits - 1)
        words_[t * 64 + static_cast<size_t>(std::countr_zero(bits))] = 0;
      touched_[t] = 0;
    }
  } else {
    // The span kept from when the words last counted bounds the members
    // (and the stale words of a bitmap held as all or none), and so does
    // the word count of that moment.
    const auto stored = static_cast<int32_t>(words_.size());
    ZeroWords(spanLow_, std::min({spanHigh_, uniform_ >= 0 ? uniformWords_ : wordCount_, stored}));
    if (touchedLow_ < high)
      std::fill(touched_.begin() + static_cast<ptrdiff_t>(touchedLow_),
                touched_.begin() + static_cast<ptrdiff_t>(high), 0u);
  }
  touchedCount_ = 0;
  SetTouchedNone();
  tracked_ = true;
  SetSpanEmpty();
}

void TRecordsBitmap::SetSize(int32_t n) {
  if (n == 0) {
    SetCapacity(0);
    return;
  }
  if (n == size_) return;
  if (n < 0) ReportRangeError("Record bitmap size " + NumberText(n) + " is negative");
  // A bitmap of no records has no members: it grows as a set of none, whose
  // storage is written only when a member is.
  if (size_ == 0) BecomeUniform(0);
  const int32_t newWordCount = static_cast<int32_t>((static_cast<int64_t>(n) + 31) / 32);
  // Records added by growing start clear: a set of all records no longer is
  // one. A set of none stays one, and a shrinking uniform set stays uniform
  // (its stale words are cleared when the words are written); the storage of
  // a uniform set grows only when its words are written.
  if (uniform_ == 1 && n > size_) WriteUniformWords();
  if (uniform_ >= 0) {
    size_ = n;
    wordCount_ = newWordCount;
    return;
  }
  SetCapacity(static_cast<int64_t>(newWordCount) * 4);
  if (n < size_) {
    // Drop the members above the new size so they never reappear.
    std::fill(words_.begin() + newWordCount, words_.begin() + wordCount_, 0u);
    size_ = n;
    wordCount_ = newWordCount;
    MaskLastWord();
  } else {
    size_ = n;
    wordCount_ = newWordCount;
  }
}

void TRecordsBitmap::Empty() {
  BecomeUniform(0);
  size_ = 0;
  wordCount_ = 0;
}

int32_t TRecordsBitmap::CountSet() const {
  if (uniform_ >= 0) return uniform_ != 0 ? size_ : 0;
  const int32_t first = SpanFirst(), end = SpanEnd();
  if (first >= end) return 0;
  if (tracked_) {
    return static_cast<int32_t>(
        CountTouchedBits(words_.data(), touched_.data(), first, std::min(end, static_cast<int32_t>(words_.size()))));
  }
  return static_cast<int32_t>(CountBits(words_.data() + first, static_cast<size_t>(end - first)));
}

bool TRecordsBitmap::HasAtLeast(int64_t n) const {
  if (n <= 0) return true;
  if (uniform_ >= 0) return uniform_ != 0 && n <= size_;
  if (tracked_) return CountSet() >= n;
  // In blocks, so that a well-filled bitmap answers after its first words.
  constexpr int32_t kBlock = 256;
  int64_t count = 0;
  const int32_t spanEnd = SpanEnd();
  for (int32_t w = SpanFirst(); w < spanEnd; w += kBlock) {
    const int32_t end = std::min(spanEnd, w + kBlock);
    count += CountBits(words_.data() + w, static_cast<size_t>(end - w));
    if (count >= n) return true;
  }
  return false;
}

int32_t TRecordsBitmap::CountSetBefore(int32_t r) const {
  if (r < 2 || size_ == 0) return 0;
  if (uniform_ >= 0) return uniform_ != 0 ? std::min(r - 1, size_) : 0;
  const uint32_t bits = static_cast<uint32_t>(std::min(r - 1, size_));  // records 1 .. bits
  const auto fullWords = static_cast<int32_t>(bits / 32);
  const int32_t first = SpanFirst(), end = std::min(SpanEnd(), fullWords);
  int64_t count = 0;
  if (tracked_) {
    count = CountTouchedBits(words_.data(), touched_.data(), first, std::min(end, static_cast<int32_t>(words_.size())));
  } else if (first < end) {
    count += CountBits(words_.data() + first, static_cast<size_t>(end - first));
  }
  if (bits % 32 != 0) {
    count += std::popcount(words_[static_cast<size_t>(fullWords)] & ((1u << (bits % 32)) - 1u));
  }
  return static_cast<int32_t>(count);
}

bool TRecordsBitmap::FindNextWalk(int32_t& p, int32_t k, int32_t& counter) const {
  if (k < 1) return false;
  const int64_t start = std::max<int64_t>(static_cast<int64_t>(p) + 1, 1);
  if (start > size_) return false;
  if (uniform_ >= 0) {
    if (uniform_ == 0) return false;
    const int64_t last = start + k - 1;
    if (last <= size_) {
      p = static_cast<int32_t>(last);
      counter += k;
      return true;
    }
    counter += static_cast<int32_t>(size_ - start + 1);
    p = size_;
    return false;
  }
  int32_t need = k;
  const uint32_t bit = static_cast<uint32_t>(start - 1);
  uint32_t w = bit / 32;
  // Words outside the span hold no member: the walk starts at its first
  // and ends at its last.
  const int32_t spanEnd = SpanEnd();
  if (SpanFirst() >= spanEnd || static_cast<int64_t>(w) >= spanEnd) return false;
  const uint32_t lastWord = static_cast<uint32_t>(spanEnd - 1);
  uint32_t word = words_[w] & (kAllOnes << (bit % 32));
  if (static_cast<int64_t>(w) < SpanFirst()) {
    w = static_cast<uint32_t>(SpanFirst());
    word = words_[w];
  }
  for (;;) {
    if (word != 0) {
      if (need == 1) {  // the common single step
        p = static_cast<int32_t>(w * 32 + std::countr_zero(word) + 1);
        counter += 1;
        return true;
      }
      const int found = std::popcount(word);
      if (found >= need) {
        for (int32_t i = 1; i < need; ++i) word &= word - 1;  // drop the lowest members
        p = static_cast<int32_t>(w * 32 + std::countr_zero(word) + 1);
        counter += need;
        return true;
      }
      // The whole word is passed; the position follows to its last member so
      // that a walk that runs out ends on the last member it passed.
      need -= found;
      counter += found;
      p = static_cast<int32_t>(w * 32 + (31 - std::countl_zero(word)) + 1);
    }
    if (w == lastWord) return false;
    word = words_[++w];
  }
}

bool TRecordsBitmap::FindPriorWalk(int32_t& p, int32_t k, int32_t& counter) const {
  if (k < 1 || p < 2 || size_ == 0) return false;
  const int32_t start = std::min(p - 1, size_);
  if (uniform_ >= 0) {
    if (uniform_ == 0) return false;
    if (start - k + 1 >= 1) {
      p = start - k + 1;
      counter -= k;
      return true;
    }
    counter -= start;
    p = 1;
    return false;
  }
  int32_t need = k;
  uint32_t w = static_cast<uint32_t>(start - 1) / 32;
  const int32_t first = SpanFirst(), spanEnd = SpanEnd();
  if (first >= spanEnd || static_cast<int64_t>(w) < first) return false;
  uint32_t word = words_[w] & LowBitsThrough(static_cast<uint32_t>(start - 1) % 32);
  if (static_cast<int64_t>(w) >= spanEnd) {
    w = static_cast<uint32_t>(spanEnd - 1);
    word = words_[w];
  }
  for (;;) {
    if (word != 0) {
      if (need == 1) {
        p = static_cast<int32_t>(w * 32 + (31 - std::countl_zero(word)) + 1);
        counter -= 1;
        return true;
      }
      const int found = std::popcount(word);
      if (found >= need) {
        for (int32_t i = 1; i < need; ++i)
          word &= ~(1u << (31 - std::countl_zero(word)));  // drop the highest
        p = static_cast<int32_t>(w * 32 + (31 - std::countl_zero(word)) + 1);
        counter -= need;
        return true;
      }
      need -= found;
      counter -= found;
      p = static_cast<int32_t>(w * 32 + std::countr_zero(word) + 1);
    }
    if (static_cast<int64_t>(w) <= first) return false;
    word = words_[--w];
  }
}

bool TRecordsBitmap::CoversAll(const TRecordsBitmap& other) const {
  return uniform_ == 1 && size_ >= other.size_;
}

void TRecordsBitmap::NarrowSpanTo(const TRecordsBitmap& other) {
  spanLow_ = std::max(spanLow_, other.spanLow_);
  spanHigh_ = std::min(spanHigh_, other.spanHigh_);
  if (spanLow_ >= spanHigh_) SetSpanEmpty();
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  if (other.CoversAll(*this)) return;
  WriteUniformWords();
  other.WriteUniformWords();
  const int32_t shared = std::min(wordCount_, other.wordCount_);
  const int32_t first = SpanFirst(), end = SpanEnd();
  if (tracked_) {
    // Only the written words can lose members; the note stays true.
    ForEachTouched(first, end, [&](int32_t w) {
      words_[static_cast<size_t>(w)] &= w < shared ? other.words_[static_cast<size_t>(w)] : 0u;
    });
  } else {
    for (int32_t w = first; w < std::min(end, shared); ++w) words_[w] &= other.words_[w];
    ZeroWords(std::max(first, shared), end);
  }
  NarrowSpanTo(other);
}

int32_t TRecordsBitmap::AndWithCount(const TRecordsBitmap& other) {
  if (other.CoversAll(*this)) return CountSet();
  WriteUniformWords();
  other.WriteUniformWords();
  const int32_t shared = std::min(wordCount_, other.wordCount_);
  const int32_t first = SpanFirst(), end = SpanEnd();
  int64_t count = 0;
  if (tracked_) {
    AndWith(other);
    return CountSet();
  }
  if (first < std::min(end, shared)) {
    count = AndBitsFrom(words_.data() + first, words_.data() + first, other.words_.data() + first,
                        static_cast<size_t>(std::min(end, shared) - first));
  }
  ZeroWords(std::max(first, shared), end);
  NarrowSpanTo(other);
  return static_cast<int32_t>(count);
}

int32_t TRecordsBitmap::AssignAndCount(const TRecordsBitmap& a, const TRecordsBitmap& b) {
  // A set of every record (a cursor's live set on a table without deleted
  // records) takes nothing from the other: a copy, without writing its words.
  if (b.CoversAll(a)) {
    Assign(a);
    return CountSet();
  }
  if (a.CoversAll(b) && a.size_ == b.size_) {
    Assign(b);
    return CountSet();
  }
  WriteUniformWords();
  a.WriteUniformWords();
  b.WriteUniformWords();
  if (this == &a) return AndWithCount(b);
  if (this == &b) {
    if (a.size_ == size_) return AndWithCount(a);
    TRecordsBitmap copy;
    copy.Assign(b);
    return AssignAndCount(a, copy);
  }
  if (a.StorageBytes() == 0) {
    Assign(a);
    return 0;
  }
  // As Assign(a) and AndWithCount(b), in one pass over the words both
  // spans share; this bitmap's former members are cleared first.
  SetCapacity(static_cast<int64_t>(a.StorageBytes()));
  const int32_t first = std::max(a.SpanFirst(), b.SpanFirst());
  const int32_t end = std::min({a.SpanEnd(), b.SpanEnd(), a.wordCount_});
  const TRecordsBitmap* few = a.tracked_ && (!b.tracked_ || a.touchedCount_ <= b.touchedCount_) ? &a
                              : b.tracked_                                                      ? &b
                                                                                                : nullptr;
  if (few != nullptr) {
    // Members can only lie in the words the tracked operand wrote.
    ZeroAllWords();
    size_ = a.size_;
    wordCount_ = a.wordCount_;
    few->ForEachTouched(first, end, [&](int32_t w) {
      const uint32_t v = a.words_[static_cast<size_t>(w)] & b.words_[static_cast<size_t>(w)];
      if (v == 0) return;
      words_[static_cast<size_t>(w)] = v;
      WidenSpan(w);
      if (tracked_) Touch(static_cast<uint32_t>(w));
    });
    return CountSet();
  }
  ZeroWords(SpanFirst(), SpanEnd());
  tracked_ = false;
  size_ = a.size_;
  wordCount_ = a.wordCount_;
  int64_t count = 0;
  if (first < end) {
    count = AndBitsFrom(words_.data() + first, a.words_.data() + first, b.words_.data() + first,
                        static_cast<size_t>(end - first));
    spanLow_ = first;
    spanHigh_ = end;
  } else {
    SetSpanEmpty();
  }
  return static_cast<int32_t>(count);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  WriteUniformWords();
  other.WriteUniformWords();
  const int32_t first = other.SpanFirst();
  const int32_t end = std::min(other.SpanEnd(), wordCount_);
  if (first >= end) return;
  if (tracked_ && other.tracked_) {
    other.ForEachTouched(first, end, [&](int32_t w) {
      words_[static_cast<size_t>(w)] |= other.words_[static_cast<size_t>(w)];
      if (tracked_) Touch(static_cast<uint32_t>(w));
    });
  } else {
    for (int32_t w = first; w < end; ++w) words_[w] |= other.words_[w];
    tracked_ = false;
  }
  WidenSpan(first);
  WidenSpan(end - 1);
  MaskLastWord();
}

void TRecordsBitmap::Invert() {
  if (uniform_ >= 0) {
    uniform_ = static_cast<int8_t>(1 - uniform_);
    return;
  }
  for (int32_t w = 0; w < wordCount_; ++w) words_[w] = ~words_[w];
  tracked_ = false;
  SetSpanFull();
  MaskLastWord();
}

void TRecordsBitmap::ClearAll() {
  BecomeUniform(0);
}

void TRecordsBitmap::SetAll() {
  BecomeUniform(1);
}

void TRecordsBitmap::BecomeUniform(int8_t value) {
  // Stale bits can only lie below the word count of the moment the words
  // stopped counting: nothing above the size was set before.
  if (uniform_ < 0) uniformWords_ = wordCount_;
  uniform_ = value;
}

uint32_t TRecordsBitmap::UniformWord(int32_t w) const {
  if (uniform_ == 0 || w >= wordCount_) return 0;
  return w == wordCount_ - 1 ? LastWordMask() : kAllOnes;
}

void TRecordsBitmap::WriteUniformWords() const {
  if (uniform_ < 0) return;
  const size_t wordsPerStep = kStorageStep / sizeof(uint32_t);
  const size_t needed = (static_cast<size_t>(wordCount_) + wordsPerStep - 1) / wordsPerStep * wordsPerStep;
  if (needed > words_.size()) ResizeStorage(needed);
  if (uniform_ != 0) {
    std::fill(words_.begin(), words_.begin() + wordCount_, kAllOnes);
    tracked_ = false;
    if (wordCount_ > 0) words_[wordCount_ - 1] &= LastWordMask();
    ZeroWords(wordCount_, uniformWords_);
    SetSpanFull();
  } else {
    ClearStaleWords();
  }
  uniform_ = -1;
  // uniformWords_ is set afresh whenever the bitmap becomes uniform again.
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (this == &other) return;
  if (other.uniform_ >= 0) {  // the storage grows when the words are written
    BecomeUniform(other.uniform_);
    size_ = other.size_;
    wordCount_ = other.wordCount_;
    return;
  }
  SetCapacity(static_cast<int64_t>(other.StorageBytes()));
  if (other.StorageBytes() == 0) return;  // SetCapacity(0) emptied this bitmap
  // The other's note of written words becomes this one's (its words are
  // this bitmap's now).
  const auto takeNote = [&] {
    touchedCount_ = other.touchedCount_;
    touchedLow_ = other.touchedLow_;
    touchedHigh_ = other.touchedHigh_;
    spanLow_ = other.spanLow_;
    spanHigh_ = other.spanHigh_;
  };
  if (other.tracked_ && tracked_) {
    // Both notes say which words may hold members: the words only this
    // bitmap wrote are cleared, then the other's are copied (a word both
    // wrote is written once), and the note becomes the other's. Each note
    // is walked over its own stretch (outside it the note is zero): two sets
    // of a member or two far apart, as a key lookup run again leaves them,
    // cost a step each, not a walk over the notes between them.
    const size_t ownHigh = std::min(static_cast<size_t>(touchedHigh_), touched_.size());
    const size_t theirHigh = std::min(static_cast<size_t>(other.touchedHigh_), other.touched_.size());
    for (size_t t = touchedLow_; t < ownHigh; ++t) {
      const uint64_t theirs = t < other.touched_.size() ? other.touched_[t] : 0;
      for (uint64_t bits = touched_[t] & ~theirs; bits != 0; bits &= bits - 1)
        words_[t * 64 + static_cast<size_t>(std::countr_zero(bits))] = 0;
      touched_[t] = 0;
    }
    for (size_t t = other.touchedLow_; t < theirHigh; ++t) {
      const uint64_t theirs = other.touched_[t];
      for (uint64_t bits = theirs; bits != 0; bits &= bits - 1) {
        const size_t w = t * 64 + static_cast<size_t>(std::countr_zero(bits));
        words_[w] = other.words_[w];
      }
      touched_[t] = theirs;
    }
    uniform_ = -1;
    size_ = other.size_;
    wordCount_ = other.wordCount_;
    takeNote();
    return;
  }
  if (other.tracked_) {
    // Only the words the other wrote are copied, over a bitmap whose
    // members are all cleared first (its own written words, when noted).
    ZeroAllWords();
    uniform_ = -1;
    size_ = other.size_;
    wordCount_ = other.wordCount_;
    other.ForEachTouched(0, static_cast<int32_t>(other.words_.size()),
                         [&](int32_t w) { words_[static_cast<size_t>(w)] = other.words_[static_cast<size_t>(w)]; });
    // This note is all clear now: the other's words that may have bits.
    const size_t high = std::min(static_cast<size_t>(other.touchedHigh_), other.touched_.size());
    if (other.touchedLow_ < high)
      std::copy(other.touched_.begin() + static_cast<ptrdiff_t>(other.touchedLow_),
                other.touched_.begin() + static_cast<ptrdiff_t>(high),
                touched_.begin() + static_cast<ptrdiff_t>(other.touchedLow_));
    takeNote();
    return;
  }
  // This bitmap's words are cleared where they may hold members (stale
  // words of a uniform one included), then the other's span is copied:
  // every other word is zero on both sides. Words the copy overwrites need
  // no clearing first: a filtered set copied over the last one is often as
  // wide as the table.
  const int32_t first = other.SpanFirst(), end = other.SpanEnd();
  // The words that may hold members now (for a uniform bitmap, the stale
  // ones: see ClearStaleWords).
  const int32_t low = SpanFirst();
  const int32_t high = uniform_ >= 0
                           ? std::min({spanHigh_, uniformWords_, static_cast<int32_t>(words_.size())})
                           : SpanEnd();
  if (first < end) {
    ZeroWords(low, std::min(high, first));
    ZeroWords(std::max(low, end), high);
  } else {
    ZeroWords(low, high);
  }
  SetSpanEmpty();
  uniform_ = -1;
  tracked_ = false;
  size_ = other.size_;
  wordCount_ = other.wordCount_;
  if (first < end) {
    std::copy(other.words_.begin() + first, other.words_.begin() + end, words_.begin() + first);
    spanLow_ = first;
    spanHigh_ = end;
  } else {
    SetSpanEmpty();
  }
}

void TRecordsBitmap::ClearStaleWords() const {
  ZeroAllWords();
}

void TRecordsBitmap::ZeroWords(int32_t from, int32_t end) const {
  if (from < end) std::fill(words_.begin() + from, words_.begin() + end, 0u);
}

uint32_t TRecordsBitmap::LastWordMask() const {
  return LowBitsThrough(static_cast<uint32_t>(size_ - 1) % 32);
}

void TRecordsBitmap::MaskLastWord() {
  if (wordCount_ > 0) words_[wordCount_ - 1] &= LastWordMask();
}

void TRecordsBitmap::ReportBitOutOfRange(int32_t r) const {
  ReportRangeError("Record number " + NumberText(r) + " outside a record bitmap of " + NumberText(size_) +
                   " records");
}

}  // namespace ostrel
