// Read time against size for the shapes that once cost the square of their
// size: one paragraph of many format runs, deep nesting, hidden paragraph
// marks joining one paragraph, a long table whose rows alternate between
// one and 63 columns, and a long table of four columns. Each shape runs at
// sizes doubling four times; the fitted complexity (BigO, RMS) shows whether
// time grows with the size.
#include <benchmark/benchmark.h>

#include <QTextDocument>

#include <string>

#include "desktop/richtext/Rtf.h"

namespace {

using desktop::richtext::TRtfReader;

std::string Repeat(const std::string& head, const std::string& unit, int64_t count, const std::string& tail) {
  std::string rtf = head;
  rtf.reserve(head.size() + unit.size() * static_cast<size_t>(count) + tail.size());
  for (int64_t i = 0; i < count; ++i) rtf += unit;
  return rtf + tail;
}

// `{\rtf1\pard` and N runs "\b x\b0 y" in one paragraph.
std::string FormatRuns(int64_t n) { return Repeat("{\\rtf1\\pard ", "\\b x\\b0 y", n, "\\par}"); }

// N groups opened one inside the other, each with bold text; most lie past
// the reader's depth cap.
std::string DeepNesting(int64_t n) { return Repeat("{\\rtf1 ", "{\\b x", n, std::string(n, '}') + "}"); }

// N hidden paragraph marks: the text of one paragraph between them.
std::string HiddenMarks(int64_t n) { return Repeat("{\\rtf1\\pard ", "x{\\v\\par}", n, "\\par}"); }

// N table rows, alternately one cell wide and 63 cells.
std::string AlternatingRows(int64_t n) {
  std::string one = "\\trowd\\cellx9000\\pard\\intbl a\\cell\\row\r\n";
  std::string wide = "\\trowd";
  for (int c = 1; c <= 63; ++c) wide += "\\cellx" + std::to_string(c * 140);
  wide += "\\pard\\intbl";
  for (int c = 1; c <= 63; ++c) wide += " b\\cell";
  wide += "\\row\r\n";
  std::string rtf = "{\\rtf1 ";
  for (int64_t i = 0; i < n; ++i) rtf += i % 2 == 0 ? one : wide;
  return rtf + "\\pard end\\par}";
}

// N table rows of four cells, as a long list of records is saved.
std::string FourCellRows(int64_t n) {
  return Repeat("{\\rtf1 ",
                "\\trowd\\cellx1500\\cellx3000\\cellx6000\\cellx9000\\pard\\intbl 1041\\cell Pump\\cell "
                "Seal worn\\cell {\\b closed}\\cell\\row\r\n",
                n, "\\pard end\\par}");
}

void Read(benchmark::State& state, std::string (*shape)(int64_t)) {
  const std::string rtf = shape(state.range(0));
  for (auto _ : state) {
    QTextDocument doc;
    TRtfReader::Read(rtf, doc);
    benchmark::DoNotOptimize(doc.characterCount());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
  state.counters["KB"] = static_cast<double>(rtf.size()) / 1e3;
}

BENCHMARK_CAPTURE(Read, FormatRunsInOneParagraph, FormatRuns)
    ->RangeMultiplier(2)->Range(4096, 65536)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, DeepNesting, DeepNesting)
    ->RangeMultiplier(2)->Range(16384, 262144)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, HiddenParagraphMarks, HiddenMarks)
    ->RangeMultiplier(2)->Range(16384, 262144)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
// Row counts that are no power of two: a builder that grows a table in
// doubling batches of rows has spare rows to remove at the end.
BENCHMARK_CAPTURE(Read, TableRowsOf1And63Columns, AlternatingRows)
    ->Arg(625)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, TableRowsOf4Columns, FourCellRows)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
