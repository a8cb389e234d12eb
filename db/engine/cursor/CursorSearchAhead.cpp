// TCursorSearchAhead: when key searches walk the index, and reading the
// records their next entries name in file order.
#include "db/engine/cursor/CursorSearchAhead.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace ostrel {

uint32_t TCursorSearchAhead::WindowWanted(uint32_t page, uint32_t slot, size_t most) {
  // A step: a few entries further on the same leaf, or one of the first
  // entries of another (the walk went on to the next leaf). Searches in no
  // order seldom make one, never sixteen in a row.
  constexpr uint32_t kCloseStep = 8;
  const bool step = page == lastPage_ ? slot > lastSlot_ && slot - lastSlot_ <= kCloseStep
                                      : lastPage_ != 0 && slot >= 1 && slot <= kCloseStep;
  lastPage_ = page;
  lastSlot_ = slot;
  steps_ = step ? steps_ + 1 : 0;
  if (most < kFirstWindow) return 0;
  if (window_ != 0) {
    // The searches left the window: it paid when they took most of it.
    const bool paid = !entries_.empty() && size_t{used_} * 2 >= entries_.size();
    entries_.clear();
    used_ = 0;
    next_ = 0;
    if (paid) {
      window_ = static_cast<uint32_t>(std::min<size_t>(size_t{window_} * 8, most));
      return window_;
    }
    window_ = 0;
    steps_ = 0;
    return 0;
  }
  if (steps_ < kStepsBeforeWindow) return 0;
  window_ = kFirstWindow;
  return window_;
}

void TCursorSearchAhead::SortByRecord(uint32_t slots) {
  // Entries are taken in order, so equal numbers keep it whichever sort
  // runs; a large window is put in file order by its numbers' digits (11
  // bits a pass, two passes for up to two million slots), which costs a
  // fifth of a comparison sort of its 16,000 entries.
  constexpr size_t kRadixFrom = 256;
  if (order_.size() < kRadixFrom) {
    std::sort(order_.begin(), order_.end());
    return;
  }
  constexpr unsigned kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  const auto width = static_cast<unsigned>(std::bit_width(slots));
  sorted_.resize(order_.size());
  for (unsigned shift = 32; shift < 32 + width; shift += kBits) {
    std::array<uint32_t, kBuckets + 1> start{};
    for (uint64_t v : order_) ++start[((v >> shift) & (kBuckets - 1)) + 1];
    for (size_t b = 1; b <= kBuckets; ++b) start[b] += start[b - 1];
    for (uint64_t v : order_) sorted_[start[(v >> shift) & (kBuckets - 1)]++] = v;
    order_.swap(sorted_);
  }
}

bool TCursorSearchAhead::Fill(TDataFile& data, IStorageCursor& reader, const std::vector<uint32_t>& entries,
                              size_t recordSize, bool& restart) {
  restart = false;
  file_ = nullptr;
  entries_.clear();
  next_ = 0;
  used_ = 0;
  const size_t size = data.GetRecordSize();
  if (size != recordSize || size == 0 || entries.empty()) return false;
  const uint32_t slots = data.GetPhysicalRecordCount();
  order_.clear();
  order_.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t n = entries[i];
    if (n != 0 && n <= slots) order_.push_back(uint64_t{n} << 32 | i);
  }
  if (order_.empty()) return false;
  SortByRecord(slots);
  // Room for this window (the pooled memory of a smaller one before it goes
  // back to its list); not zeroed: every entry read is written before it is
  // handed out.
  uint8_t* images = images_.Reserve(entries.size() * size);
  const size_t spanRecords = std::max<size_t>(1, kSpanBytes / size);
  uint8_t* span = span_.Reserve(spanRecords * size);
  const size_t gap = kGapBytes / size;
  const auto number = [&](size_t k) { return static_cast<uint32_t>(order_[k] >> 32); };
  // A change between two reads would leave the window with images of two
  // states of the table: it is kept only when none came.
  const uint64_t generation = data.ImageGeneration();
  const int32_t changeCount = data.GetChangeCount();
  for (size_t i = 0; i < order_.size();) {
    const uint32_t first = number(i);
    size_t j = i + 1;
    while (j < order_.size() && number(j) - number(j - 1) <= gap + 1 && number(j) - first < spanRecords) ++j;
    const uint32_t count = number(j - 1) - first + 1;
    if (!data.ReadRecordImages(&reader, first, count, span)) {
      restart = true;
      return false;
    }
    for (size_t k = i; k < j; ++k) {
      const auto entry = static_cast<uint32_t>(order_[k]);
      std::memcpy(images + entry * size, span + size_t{number(k) - first} * size, size);
    }
    i = j;
  }
  if (generation != data.ImageGeneration() || changeCount != data.GetChangeCount()) return false;
  entries_ = entries;
  // Entries left out never match a record asked for (0 or no stored slot).
  for (uint32_t& n : entries_)
    if (n > slots) n = 0;
  recordSize_ = size;
  file_ = &data;
  generation_ = generation;
  changeCount_ = changeCount;
  return true;
}

const uint8_t* TCursorSearchAhead::Image(const TDataFile& data, uint32_t n) {
  if (entries_.empty() || n == 0 || file_ != &data || generation_ != data.ImageGeneration() ||
      changeCount_ != data.GetChangeCount())
    return nullptr;
  // The record taken last, asked again (the search's record read twice).
  if (next_ > 0 && entries_[next_ - 1] == n) return images_.data() + size_t{next_ - 1} * recordSize_;
  // The next entry, or one a little further when the walk skipped some.
  constexpr uint32_t kSkip = 4;
  const auto end = static_cast<uint32_t>(std::min<size_t>(entries_.size(), size_t{next_} + kSkip));
  for (uint32_t k = next_; k < end; ++k) {
    if (entries_[k] != n) continue;
    next_ = k + 1;
    ++used_;
    return images_.data() + size_t{k} * recordSize_;
  }
  return nullptr;
}

void TCursorSearchAhead::Clear() {
  *this = TCursorSearchAhead{};
}

}  // namespace ostrel
