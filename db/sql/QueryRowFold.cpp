#include "db/sql/QueryRowFold.h"

#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryAggregates.h"

namespace ostrel {

namespace {

// Memory the kept rows may take before they go to the table.
constexpr size_t kFoldBudget = size_t{4} << 20;
// Rows looked at before the fold decides whether it pays.
constexpr uint64_t kFoldTrial = 4096;

// Spreads a short key's bits over the table's slots.
size_t Mix(uint64_t low, uint64_t high) {
  uint64_t h = low * 0x9E3779B97F4A7C15ull ^ (high + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  return static_cast<size_t>(h);
}

bool RemovesUnionDuplicates(const TDataQuery& q) {
  if (q.HasUnion && !q.UnionAll) return true;
  return q.PriorUnionQuery != nullptr && !q.PriorUnionQuery->UnionAll;
}

}  // namespace

bool TRowFold::Applies(const TDataQuery& q) {
  if (q.HasBlobColumns || q.MaxRowCount >= 0 || q.TopCount != -1 || q.ResultCursor == nullptr) return false;
  if (q.Distinct || RemovesUnionDuplicates(q)) return true;
  if (!q.HasGroupBy) return false;
  for (const auto& f : q.ResultFields)
    if (f->AggregateKind == akRunSum) return false;
  return true;
}

TRowFold::TRowFold(TDataQuery& q, std::function<void(uint8_t*)> put)
    : query_(q), put_(std::move(put)), grouping_(!q.Distinct && q.HasGroupBy), rowSize_(q.ResultRecord.size()) {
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
    rows_.insert(rows_.end(), row, row + rowSize_);
  } else if (grouping_) {
    MergeGroupRow(query_, false, const_cast<uint8_t*>(row), rows_.data() + index * rowSize_);
  }
  const size_t kept = rows_.size() / rowSize_;
  if (++seen_ == kFoldTrial && kept * 4 > seen_ * 3) {
    // Nearly a key per row: folding only adds work.
    Flush();
    passThrough_ = true;
    return;
  }
  if (rows_.size() + kept * (keySize_ + 64) > kFoldBudget) Flush();
}

size_t TRowFold::FindOrAddShort(uint64_t low, uint64_t high, bool& added) {
  if ((shortKeyOf_.size() + 1) * 2 > slots_.size()) {
    // At most half full: probes stay short.
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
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
