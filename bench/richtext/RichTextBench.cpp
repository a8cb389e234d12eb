// Reading and writing a 1 MB RTF document beside QTextDocument's own HTML
// import and export of the same document: the rich edit should cost no more
// than the toolkit's own rich text path (target ratio <= 1.0).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "desktop/richtext/Rtf.h"

namespace {

using desktop::richtext::TRtfReader;
using desktop::richtext::TRtfWriter;

// A memo-like document: paragraphs of mixed runs, bullet and numbered lists,
// small tables, until its RTF reaches `bytes`.
void BuildDocument(QTextDocument& doc, size_t bytes) {
  // A fixed seed makes every run build the same document.
  std::mt19937 random(7);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Two entries are escaped byte sequences, read with fromUtf8. This puts non-ASCII text in the
  // document.
  static const char* const words[] = {"quality", "audit",  "procedure", "record", "caf\xc3\xa9",
                                      "gauge",   "review", "\xe2\x82\xac" "120", "nonconformity", "action"};
  static const char* const families[] = {"Arial", "Times New Roman", "Courier New"};
  QTextCursor cursor(&doc);
  int paragraph = 0;
  size_t estimate = 0;
  // estimate is only a rough size: each run adds its text length plus 12, and each table adds 400.
  // The real RTF size differs, and main prints it.
  while (estimate < bytes) {
    // Paragraph 0 uses the document's first block; every later paragraph starts a new block.
    if (paragraph > 0) cursor.insertBlock(QTextBlockFormat());
    // Paragraphs 49, 99 and so on become 3x3 tables. Moving to End puts the cursor after the
    // table, so the next block follows it rather than going into a cell.
    if (paragraph % 50 == 49) {
      QTextTable* table = cursor.insertTable(3, 3);
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) table->cellAt(r, c).firstCursorPosition().insertText(words[pick(0, 9)]);
      }
      cursor.movePosition(QTextCursor::End);
      estimate += 400;
    } else {
      // When paragraph % 20 is 15 to 19 the paragraph is a list item: disc when paragraph % 40 is
      // below 20, decimal otherwise. So paragraph 15 is a disc item and paragraph 35 a decimal
      // one.
      if (paragraph % 20 >= 15) {
        QTextListFormat list;
        list.setStyle(paragraph % 40 >= 20 ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
        cursor.createList(list);
      } else {
        QTextBlockFormat block;
        // Paragraph 70 is centred (70 % 7 = 0) and indented (70 % 5 = 0). Paragraph 35 matches
        // both tests but is a list item, so neither applies.
        block.setAlignment(paragraph % 7 == 0 ? Qt::AlignHCenter : Qt::AlignLeft);
        if (paragraph % 5 == 0) block.setLeftMargin(48);
        cursor.setBlockFormat(block);
      }
      const int runs = pick(2, 8);
      for (int r = 0; r < runs; ++r) {
        QTextCharFormat format;
        format.setFontFamilies(QStringList{families[pick(0, 2)]});
        // pick(16, 28) / 2.0 gives 8 to 14 points in half-point steps.
        format.setFontPointSize(pick(16, 28) / 2.0);
        if (pick(0, 3) == 0) format.setFontWeight(QFont::Bold);
        if (pick(0, 4) == 0) format.setFontItalic(true);
        // Only red and blue are set, each to 0, 80, 160 or 240.
        if (pick(0, 6) == 0) format.setForeground(QColor(pick(0, 3) * 80, 0, pick(0, 3) * 80));
        QString text;
        const int n = pick(3, 15);
        for (int w = 0; w < n; ++w) text += QString::fromUtf8(words[pick(0, 9)]) + ' ';
        cursor.insertText(text, format);
        estimate += static_cast<size_t>(text.size()) + 12;
      }
    }
    ++paragraph;
  }
}

// The RTF and HTML are both made from the one document, so each read and write benchmark handles
// the same content.
struct TSubject {
  QTextDocument document;
  std::string rtf;
  QString html;
  TSubject() {
    BuildDocument(document, 1 << 20);
    rtf = TRtfWriter::Write(document);
    html = document.toHtml();
  }
};

TSubject& Subject() {
  static TSubject subject;
  return subject;
}

void BM_RtfRead(benchmark::State& state) {
  for (auto _ : state) {
    QTextDocument doc;
    TRtfReader::Read(Subject().rtf, doc);
    benchmark::DoNotOptimize(doc.blockCount());
  }
  // Reports RTF throughput: the RTF size times the iterations run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Subject().rtf.size()));
}

void BM_HtmlImport(benchmark::State& state) {
  for (auto _ : state) {
    QTextDocument doc;
    doc.setHtml(Subject().html);
    benchmark::DoNotOptimize(doc.blockCount());
  }
}

void BM_RtfWrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TRtfWriter::Write(Subject().document));
}

void BM_HtmlExport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Subject().document.toHtml());
}

BENCHMARK(BM_RtfRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlExport)->Unit(benchmark::kMillisecond);

// Runs the body five times and keeps the fastest wall time. The ratios printed by main come from
// this and not from the benchmark library's results.
double Best(const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // An overwrite flag of 0 keeps any platform the caller already chose.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  // Builds the document and both encodings so that no timed run pays for them.
  Subject();  // built before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  TSubject& subject = Subject();
  const double rtfRead = Best([&] {
    QTextDocument doc;
    TRtfReader::Read(subject.rtf, doc);
  });
  const double htmlRead = Best([&] {
    QTextDocument doc;
    doc.setHtml(subject.html);
  });
  const double rtfWrite = Best([&] { benchmark::DoNotOptimize(TRtfWriter::Write(subject.document)); });
  const double htmlWrite = Best([&] { benchmark::DoNotOptimize(subject.document.toHtml()); });
  std::printf("document: %d blocks, RTF %.2f MB, HTML %.2f MB\n", subject.document.blockCount(),
              subject.rtf.size() / 1e6, subject.html.toUtf8().size() / 1e6);
  std::printf("best of five (ms): RTF, QTextDocument HTML, RTF / HTML (target <= 1.0)\n");
  // A ratio above 1.0 means the RTF path is slower than QTextDocument's HTML path.
  std::printf("  read   %8.1f %8.1f  ratio %5.2f\n", rtfRead * 1e3, htmlRead * 1e3, rtfRead / htmlRead);
  std::printf("  write  %8.1f %8.1f  ratio %5.2f\n", rtfWrite * 1e3, htmlWrite * 1e3, rtfWrite / htmlWrite);
  return 0;
}
