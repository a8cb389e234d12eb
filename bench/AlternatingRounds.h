// Rounds that alternate the sides of a comparison within one process.
//
// On a machine that others load, a figure taken for all of one side and then
// for all of the other drifts with the load between the two (a ratio moved by
// half between runs). So a benchmark runs each side once per round, the order
// turning every round so that each side goes first as often as the other, and
// reports the minimum (what the work costs when nothing else interferes) and
// the median (what it costs typically) of each figure over the rounds. A
// ratio is given for both.
//
//   OSTREL_BENCH_ROUNDS=n   the number of rounds (at least 1)
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::bench {

// The rounds to run: OSTREL_BENCH_ROUNDS when set, else `fallback`.
inline int RoundCount(int fallback) {
  if (const char* text = std::getenv("OSTREL_BENCH_ROUNDS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return std::max(1, fallback);
}

// Runs every side once per round for `rounds` rounds; round r starts with
// side r modulo the number of sides and goes on in order, so no side keeps
// the first (coldest) or the last place.
inline void Alternate(int rounds, const std::vector<std::function<void()>>& sides) {
  const size_t n = sides.size();
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < n; ++i) sides[(static_cast<size_t>(r) + i) % n]();
  }
}

// A side of Alternate that keeps each round's figures and peak memory:
// `measure` answers the figures and sets the peak it saw.
template <class TFigures>
std::function<void()> RecordedSide(std::vector<TFigures>& figures, std::vector<long>& peaks,
                                   std::function<TFigures(long&)> measure) {
  return [&figures, &peaks, measure = std::move(measure)] {
    long peak = 0;
    figures.push_back(measure(peak));
    peaks.push_back(peak);
  };
}

struct TSpread {
  double min = 0;
  double median = 0;
};

// The minimum and the median (the mean of the middle two for an even count).
inline TSpread SpreadOf(std::vector<double> values) {
  TSpread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.min = values.front();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

// The spread of one figure over the rounds' results.
template <class TRound, class TGet>
TSpread SpreadOf(const std::vector<TRound>& rounds, TGet get) {
  std::vector<double> values;
  values.reserve(rounds.size());
  for (const TRound& r : rounds) values.push_back(static_cast<double>(get(r)));
  return SpreadOf(std::move(values));
}

inline TSpread Scaled(TSpread s, double factor) { return {s.min * factor, s.median * factor}; }

inline double Ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

// "min / median" of a figure, each with `decimals` decimals.
inline std::string Cell(TSpread s, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f / %.*f", decimals, s.min, decimals, s.median);
  return text;
}

// One line of a comparison: the figure's name, min / median of each side in
// `unit` (already scaled), the ratio of the minima and of the medians, and
// the verdict against `target` (the largest median ratio wanted; 0: none).
inline void PrintComparison(const char* what, TSpread ours, TSpread theirs, const char* unit, double target = 0,
                            int decimals = 1) {
  const double minRatio = Ratio(ours.min, theirs.min);
  const double medianRatio = Ratio(ours.median, theirs.median);
  std::printf("  %-52s %23s %-3s %23s %-3s  ratio %5.2f / %5.2f%s\n", what, Cell(ours, decimals).c_str(), unit,
              Cell(theirs, decimals).c_str(), unit, minRatio, medianRatio,
              target <= 0 ? "" : (medianRatio <= target ? "  (target met)" : "  (over target)"));
}

// The header that goes with PrintComparison's lines.
inline void PrintComparisonHeader(const char* title, const char* ours, const char* theirs, int rounds) {
  std::printf("%s\n  %-52s %27s %27s  ratio min / median (%d rounds)\n", title, "(min / median)", ours, theirs,
              rounds);
}

}  // namespace ostrel::bench
