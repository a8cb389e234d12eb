#include "db/sql/QueryRowFold.h"

#include <algorithm>
#include <cstring>

#include "db/engine/cursor/DataCursor.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryAggregates.h"

namespace ostrel {

namespace {

// Bytes a kept row's key takes besides the row: in the flat table its two
// words and at most four slots; in the map a node with its string and a
// bucket.
constexpr size_t kShortKeyBytes = 32;
constexpr size_t kMapNodeBytes = 96;
// The flat table's first slots.
constexpr size_t kFirstSlots = 64;
// Rows looked at before the fold decides whether it pays.
constexpr uint64_t kFoldTrial = 4096;

// Spreads a short key's bits over the table's slots.
size_t Mix(uint64_t low, uint64_t high) {
  uint64_t h = low * 0x9E3779B97F4A7C15ull ^ (high + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  return static_cast<size_t>(h);
}

// Makes room for one more element without growing past `most` elements
// (a vector left to itself may double past them).
template <typename T>
void GrowWithin(std::vector<T>& v, size_t most) {
  if (v.size() < v.capacity()) return;
  v.reserve(std::min(std::max<size_t>(v.capacity() * 2, 64), most));
}

bool RemovesUnionDuplicates(const TDataQuery& q) {
  if (q.HasUnion && !q.UnionAll) return true;
  return q.PriorUnionQuery != nullptr && !q.PriorUnionQuery->UnionAll;
}

}  // namespace

bool TRowFold::Applies(const TDataQuery& q) {
  if (q.HasBlobColumns || q.MaxRowCount >= 0 || q.TopCount != -1 || q.ResultCursor == nullptr) return false;
  // Grouping comes first (DISTINCT applies to the group rows).
  if (q.HasGroupBy) {
    for (const auto& f : q.ResultFields)
      if (f->AggregateKind == akRunSum) return false;
    return true;
  }
  return q.Distinct || RemovesUnionDuplicates(q);
}

void TResultMemory::Note(TDataQuery& query) const {
  query.ResultBytesHeld = std::max<uint64_t>(query.ResultBytesHeld, Fold + Pending);
}

TRowFold::TRowFold(TDataQuery& q, TResultMemory& memory, std::function<void(uint8_t*)> put)
    : query_(q), memory_(memory), put_(std::move(put)), grouping_(q.HasGroupBy), rowSize_(q.ResultRecord.size()) {
  // The columns the final sort compares: the grouping columns, or every
  // result column; each as its NULL flag and value.
  const auto addPart = [&](uint16_t column) {
    const TFieldDesc desc = q.ResultCursor->GetFieldDesc(column);
    keyParts_.emplace_back(static_cast<uint32_t>(desc.Offset()), static_cast<uint32_t>(desc.DataSize()) + 1u);
  };
  if (grouping_) {
    for (const auto& item : q.GroupByItems) addPart(item->ColumnNumber);
  } else {
    for (const auto& f : q.ResultFields) addPart(f->ResultFieldNumber);
  }
  for (const auto& part : keyParts_) keySize_ += part.second;
  shortKeys_ = keySize_ <= 16;
  memory_.FoldShare = memory_.Budget / 4;
  const size_t fixed = kFirstSlots * sizeof(uint32_t);
  const size_t perRow = rowSize_ + (shortKeys_ ? kShortKeyBytes : keySize_ + kMapNodeBytes);
  maxKept_ = memory_.FoldShare > fixed ? (memory_.FoldShare - fixed) / perRow : 0;
  // Buffers too small to keep a useful number of rows: no fold.
  if (maxKept_ < 2) StandAside();
}

void TRowFold::Add(const uint8_t* row) {
  if (passThrough_) {
    Put(const_cast<uint8_t*>(row));
    return;
  }
  size_t index = 0;
  bool added = false;
  if (shortKeys_) {
    uint8_t bytes[16] = {};
    size_t at = 0;
    for (const auto& [offset, length] : keyParts_) {
      std::memcpy(bytes + at, row + offset, length);
      at += length;
    }
    uint64_t low = 0, high = 0;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    index = FindOrAddShort(low, high, added);
  } else {
    key_.clear();
    for (const auto& [offset, length] : keyParts_) key_.append(reinterpret_cast<const char*>(row) + offset, length);
    const auto [it, isNew] = kept_.try_emplace(key_, kept_.size());
    index = it->second;
    added = isNew;
  }
  if (added) {
    if (rows_.size() + rowSize_ > rows_.capacity())
      rows_.reserve(std::min(std::max(rows_.capacity() * 2, 64 * rowSize_), maxKept_ * rowSize_));
    rows_.insert(rows_.end(), row, row + rowSize_);
  } else if (grouping_) {
    MergeGroupRow(query_, false, const_cast<uint8_t*>(row), rows_.data() + index * rowSize_);
  }
  const size_t kept = rows_.size() / rowSize_;
  if (++seen_ == kFoldTrial && kept * 4 > seen_ * 3) {
    // Nearly a key per row: folding only adds work.
    Flush();
    StandAside();
    return;
  }
  if (kept == maxKept_) Flush();
}

void TRowFold::StandAside() {
  passThrough_ = true;
  std::unordered_map<std::string, size_t>().swap(kept_);
  std::vector<std::pair<uint64_t, uint64_t>>().swap(shortKeyOf_);
  std::vector<uint32_t>().swap(slots_);
  std::vector<uint8_t>().swap(rows_);
  // The whole budget goes back to the rows kept for the sort.
  memory_.Fold = 0;
  memory_.FoldShare = 0;
}

size_t TRowFold::FindOrAddShort(uint64_t low, uint64_t high, bool& added) {
  if ((shortKeyOf_.size() + 1) * 2 > slots_.size()) {
    // At most half full: probes stay short.
    slots_.assign(std::max<size_t>(kFirstSlots, slots_.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (size_t k = 0; k < shortKeyOf_.size(); ++k) {
      size_t at = Mix(shortKeyOf_[k].first, shortKeyOf_[k].second) & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<uint32_t>(k + 1);
    }
  }
  const size_t mask = slots_.size() - 1;
  for (size_t at = Mix(low, high) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    if (slot == 0) {
      GrowWithin(shortKeyOf_, maxKept_);
      shortKeyOf_.emplace_back(low, high);
      slots_[at] = static_cast<uint32_t>(shortKeyOf_.size());
      added = true;
      return shortKeyOf_.size() - 1;
    }
    if (shortKeyOf_[slot - 1].first == low && shortKeyOf_[slot - 1].second == high) {
      added = false;
      return slot - 1;
    }
  }
}

void TRowFold::Flush() {
  // The kept rows are at their most here.
  memory_.Fold = rows_.capacity() + shortKeyOf_.capacity() * sizeof(shortKeyOf_[0]) +
                 slots_.capacity() * sizeof(uint32_t) + kept_.size() * (keySize_ + kMapNodeBytes);
  memory_.Note(query_);
  for (size_t at = 0; at < rows_.size(); at += rowSize_) Put(rows_.data() + at);
  kept_.clear();
  shortKeyOf_.clear();
  std::fill(slots_.begin(), slots_.end(), 0u);
  rows_.clear();
}

void TRowFold::Finish() { Flush(); }

void TRowFold::Put(uint8_t* row) {
  if (put_) put_(row);
  else query_.ResultCursor->AppendRecord(row, false);
}

}  // namespace ostrel
