#include "db/sql/QueryRowFold.h"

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
}

void TRowFold::Add(const uint8_t* row) {
  if (passThrough_) {
    Put(const_cast<uint8_t*>(row));
    return;
  }
  key_.clear();
  for (const auto& [offset, length] : keyParts_) key_.append(reinterpret_cast<const char*>(row) + offset, length);
  const auto [it, added] = kept_.try_emplace(key_, kept_.size());
  if (added) {
    rows_.insert(rows_.end(), row, row + rowSize_);
  } else if (grouping_) {
    MergeGroupRow(query_, false, const_cast<uint8_t*>(row), rows_.data() + it->second * rowSize_);
  }
  if (++seen_ == kFoldTrial && kept_.size() * 4 > seen_ * 3) {
    // Nearly a key per row: folding only adds work.
    Flush();
    passThrough_ = true;
    return;
  }
  if (rows_.size() + kept_.size() * (key_.size() + 64) > kFoldBudget) Flush();
}

void TRowFold::Flush() {
  for (size_t i = 0; i < kept_.size(); ++i) Put(rows_.data() + i * rowSize_);
  kept_.clear();
  rows_.clear();
}

void TRowFold::Finish() { Flush(); }

void TRowFold::Put(uint8_t* row) {
  if (put_) put_(row);
  else query_.ResultCursor->AppendRecord(row, false);
}

}  // namespace ostrel
