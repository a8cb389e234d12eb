// TQueryProgress: the percent-done reports of one row walk of a query.
//
// Every run reports through one of these: the percentage is the 64-bit step
// counter × 100 / the row count, never above 100 and never falling, reported
// when it has risen by the session's progress step since the last report.
// Nothing is reported for a count of 0 (other than the closing 100). The
// statement's progress callback may set the abort flag, which ends the walk.
// A run of two walks (the snapshot of UPDATE and DELETE, then the changes)
// gives each walk its share of the range, so the reports cover both.
#pragma once

#include <cstdint>

namespace ostrel {

class TQueryStatement;

class TQueryProgress {
 public:
  TQueryProgress(TQueryStatement& statement, uint64_t count);
  // One more row read. The percentage is worked out only from the step
  // count at which it can first reach the next report.
  void Step() {
    if (++done_ >= nextLook_) Look();
  }
  // From now on the steps count `count` rows filling the percentages from
  // `from` to `to` (from <= to <= 100); the reports still never fall.
  void StartPhase(uint64_t count, uint16_t from, uint16_t to);
  // The closing 100 percent, unless that was the last report.
  void Finish();
  bool Aborted() const { return abort_ != 0; }
  // Called with true before the statement's callback runs and with false
  // after it returns: a walk that holds table locks gives them back while
  // the caller's code runs, which may write to the same tables.
  using TAroundReport = void (*)(void* data, bool before);
  void SetAroundReport(void* data, TAroundReport around) {
    aroundData_ = data;
    around_ = around;
  }

 private:
  void Report(uint16_t percent);
  // Step's percentage and its report.
  void Look();
  // Sets nextLook_: no later than the step count at which the percentage
  // reaches the next report.
  void PlanNextLook();

  TQueryStatement& statement_;
  uint64_t count_;
  uint64_t done_ = 0;
  uint64_t nextLook_ = 1;
  uint16_t from_ = 0;
  uint16_t to_ = 100;
  uint16_t step_;
  int32_t last_ = 0;
  bool reported_ = false;
  uint8_t abort_ = 0;
  void* aroundData_ = nullptr;
  TAroundReport around_ = nullptr;
};

}  // namespace ostrel
