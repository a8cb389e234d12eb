#include "db/sql/QueryProgress.h"

#include <algorithm>

#include "db/engine/tables/DataSession.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {

TQueryProgress::TQueryProgress(TQueryStatement& statement, uint64_t count)
    : statement_(statement), count_(count), step_(std::max<uint16_t>(statement.Session().GetProgressStep(), 1)) {
  PlanNextLook();
}

void TQueryProgress::Look() {
  if (count_ == 0) return;
  const uint64_t span = to_ - from_;
  const auto percent = static_cast<int32_t>(from_ + std::min<uint64_t>(done_ * span / count_, span));
  if (percent >= last_ + step_ && percent > last_) Report(static_cast<uint16_t>(percent));
  PlanNextLook();
}

void TQueryProgress::PlanNextLook() {
  // The percentage from_ + done_ * span / count_ reaches `target` at the
  // first count with done_ * span >= (target - from_) * count_; the quotient
  // rounded down is never past it. Look checks exactly as before.
  nextLook_ = done_ + 1;
  if (count_ == 0) {
    nextLook_ = UINT64_MAX;
    return;
  }
  const int64_t target = std::max<int64_t>(int64_t{last_} + step_, int64_t{last_} + 1);
  const uint64_t span = to_ - from_;
  if (target <= from_) return;
  if (span == 0 || target > to_) {
    nextLook_ = UINT64_MAX;
    return;
  }
  const auto needed = static_cast<uint64_t>(target - from_);
  if (count_ > UINT64_MAX / 128) return;
  nextLook_ = std::max(needed * count_ / span, done_ + 1);
}

void TQueryProgress::StartPhase(uint64_t count, uint16_t from, uint16_t to) {
  to_ = std::min<uint16_t>(to, 100);
  from_ = std::min(from, to_);
  count_ = count;
  done_ = 0;
  PlanNextLook();
}

void TQueryProgress::Finish() {
  if (!(reported_ && last_ == 100)) Report(100);
}

void TQueryProgress::Report(uint16_t percent) {
  last_ = std::max<int32_t>(last_, percent);
  reported_ = true;
  PlanNextLook();
  // The walk's locks are lent out only to a callback that runs: without one
  // the lending cost a lock, its change checks and an unlock per table for
  // every report (21 of each in a 10,000-row join).
  if (!statement_.ProgressReported()) return;
  if (around_ != nullptr) around_(aroundData_, true);
  statement_.ReportProgress(static_cast<uint16_t>(last_), abort_);
  if (around_ != nullptr) around_(aroundData_, false);
}

}  // namespace ostrel
