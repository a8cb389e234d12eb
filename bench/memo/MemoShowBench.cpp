// What showing a long stored memo costs, per size (64 KB .. 8 MB) and shape:
// many short lines, one very long line, RTF of many runs and paragraphs, and
// that RTF cut off two thirds in (a damaged value). Each figure is one move
// onto the record holding the value, with the control painted after it (a
// TDBMemo and a TDBRichEdit), or one report run over that record (a rich text
// element and a word-wrapped data field, generated and written as PDF), or
// the text export of the rich text report.
// Time should grow with the size, never with its square: the fitted
// complexity (BigO, RMS) of each family shows it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QWidget>
#include <string>

#include "desktop/report/Report.h"
#include "desktop/report/ReportExport.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBRichEdit.h"
#include "platform/data/DataSource.h"
#include "tests/platform/data/TestDataSet.h"

namespace {

using platform::data::TVariant;
using platform::data::testing::TTestDataSet;

enum class TShape { ShortLines, OneLongLine, RtfRuns, RtfDamaged };

std::string Value(TShape shape, size_t bytes) {
  std::string text;
  text.reserve(bytes + 256);
  switch (shape) {
    case TShape::ShortLines:
      for (int n = 0; text.size() < bytes; ++n) text += "short line " + std::to_string(n) + "\r\n";
      break;
    case TShape::OneLongLine:
      for (int n = 0; text.size() < bytes; ++n) text += "word" + std::to_string(n % 1000) + ' ';
      break;
    case TShape::RtfRuns:
    case TShape::RtfDamaged:
      text = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}{\\colortbl;\\red200\\green0\\blue0;}";
      for (int n = 0; text.size() < bytes; ++n) {
        text += "\\pard";
        if (n % 7 == 0) text += "\\qc";
        text += " Finding " + std::to_string(n) + ": {\\b gauge} out of {\\i tolerance}, {\\cf1 action} by "
                "{\\f1 quality} \\'e9t\\'e9 review\\par\r\n";
      }
      text += "}";
      if (shape == TShape::RtfDamaged) text = text.substr(0, text.size() * 2 / 3) + "\\b{\\";
      break;
  }
  return text;
}

// Two records: the long value and a short one, each shown in turn.
struct TRecords {
  TTestDataSet ds;
  platform::data::TDataSource source;
  TRecords(TShape shape, size_t bytes) {
    ds.AddColumn("ID", platform::data::ftInteger);
    ds.AddColumn("Text", platform::data::ftMemo);
    ds.Open();
    ds.AppendRecord({TVariant(1), TVariant(Value(shape, bytes))});
    ds.AppendRecord({TVariant(2), TVariant(std::string("short"))});
    ds.First();
    source.SetDataSet(&ds);
  }
  ~TRecords() { ds.Close(); }
};

template <class TControl>
void Show(benchmark::State& state, TShape shape) {
  const auto bytes = static_cast<size_t>(state.range(0)) << 10;
  TRecords records(shape, bytes);
  QWidget window;
  window.resize(500, 400);
  auto* control = new TControl(&window);
  control->resize(480, 380);
  control->SetDataSource(&records.source);
  control->SetDataField("Text");
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    records.ds.Last();
    QApplication::processEvents();
    state.ResumeTiming();
    records.ds.First();
    control->viewport()->repaint();
    QApplication::processEvents();
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Report(benchmark::State& state, TShape shape, bool rich) {
  using namespace desktop::report;
  const auto bytes = static_cast<size_t>(state.range(0)) << 10;
  TRecords records(shape, bytes);
  records.ds.Last();
  records.ds.Delete();  // the long value alone
  int pages = 0;
  for (auto _ : state) {
    TReport report;
    report.title = "Memo";
    report.dataSet = &records.ds;
    TReportBand& detail = report.AddBand(TBandKind::Detail, 10, "DetailBand1");
    if (rich) {
      auto& text = detail.Add<TReportRichText>("Text", 0, 0, 180, 10);
      text.field = "Text";
    } else {
      auto& text = detail.Add<TReportDataField>("Text", 0, 0, 180, 5);
      text.field = "Text";
      text.wordWrap = true;
      text.stretch = true;
    }
    TReportDocument doc = report.Generate();
    TReportExporter::ToPdf(doc, "/tmp/bench_memo.pdf");
    pages = static_cast<int>(doc.pages.size());
  }
  state.counters["pages"] = pages;
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The text export of such a report (generated once, outside the timing):
// each page takes the lines of its slice of the rich text.
void ReportRichTextRunsToText(benchmark::State& state) {
  using namespace desktop::report;
  const auto bytes = static_cast<size_t>(state.range(0)) << 10;
  TRecords records(TShape::RtfRuns, bytes);
  records.ds.Last();
  records.ds.Delete();
  TReport report;
  report.dataSet = &records.ds;
  report.AddBand(TBandKind::Detail, 10, "DetailBand1").Add<TReportRichText>("Text", 0, 0, 180, 10).field = "Text";
  const TReportDocument doc = report.Generate();
  for (auto _ : state) benchmark::DoNotOptimize(TReportExporter::ToText(doc));
  state.counters["pages"] = static_cast<double>(doc.pages.size());
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void MemoShortLines(benchmark::State& s) { Show<desktop::ui::TDBMemo>(s, TShape::ShortLines); }
void MemoOneLongLine(benchmark::State& s) { Show<desktop::ui::TDBMemo>(s, TShape::OneLongLine); }
void RichEditRuns(benchmark::State& s) { Show<desktop::ui::TDBRichEdit>(s, TShape::RtfRuns); }
void RichEditDamaged(benchmark::State& s) { Show<desktop::ui::TDBRichEdit>(s, TShape::RtfDamaged); }
void RichEditShortLines(benchmark::State& s) { Show<desktop::ui::TDBRichEdit>(s, TShape::ShortLines); }
void RichEditOneLongLine(benchmark::State& s) { Show<desktop::ui::TDBRichEdit>(s, TShape::OneLongLine); }
void ReportRichTextRuns(benchmark::State& s) { Report(s, TShape::RtfRuns, true); }
void ReportDataFieldShortLines(benchmark::State& s) { Report(s, TShape::ShortLines, false); }
void ReportDataFieldOneLongLine(benchmark::State& s) { Report(s, TShape::OneLongLine, false); }

// Sizes in KB.
void Sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(4)->Range(64, 4096)->Arg(8192)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

BENCHMARK(MemoShortLines)->Apply(Sizes);
BENCHMARK(MemoOneLongLine)->Apply(Sizes);
BENCHMARK(RichEditRuns)->Apply(Sizes);
BENCHMARK(RichEditDamaged)->Apply(Sizes);
BENCHMARK(RichEditShortLines)->Apply(Sizes);
BENCHMARK(RichEditOneLongLine)->Apply(Sizes);
BENCHMARK(ReportRichTextRuns)->Apply(Sizes);
BENCHMARK(ReportRichTextRunsToText)->Apply(Sizes);
BENCHMARK(ReportDataFieldShortLines)->Apply(Sizes);
BENCHMARK(ReportDataFieldOneLongLine)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
