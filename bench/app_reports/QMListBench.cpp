// The QM register list over 10,000 records in administrator mode (every
// record in the page's view), from the launcher call to the PDF written by
// the folder presenter: cursor clone, letterhead, pagination and export.
// The target is under 2 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/documents/DocumentPages.h"
#include "app/reports/ReportLauncher.h"
#include "app/shell/MainForm.h"
#include "bench/app_startup/AppBenchSupport.h"
#include "db/components/OstrelSessionList.h"
#include "db/components/OstrelTable.h"
#include "platform/data/Field.h"
#include "desktop/report/ReportPresenter.h"
#include "desktop/ui/ScriptedResponder.h"

namespace {

constexpr int kRecords = 10000;
// Holds the wall time of the most recent launch. Each iteration overwrites it, so main prints the
// last of the three; it stays 0 if the benchmark skips before its loop.
double gLastSeconds = 0;

// Builds a fresh bench folder with kRecords QM documents whose statuses cycle, and writes a
// 160x120 solid dark red Logo.JPG into it. Returns the folder path ending in "/".
std::string MakeFolder() {
  const std::string home = mavrel::bench::MakeBenchFolder("mavrel-report-bench");
  mavrel::bench::AddQMRecords(home, kRecords);
  QImage logo(160, 120, QImage::Format_RGB32);
  logo.fill(Qt::darkRed);
  logo.save(QString::fromStdString(home + "Logo.JPG"), "JPG");
  return home;
}

void BM_QMListToPdf(benchmark::State& state) {
  const std::string home = MakeFolder();
  // The presenter writes each PDF under home + "out". It is installed before the window exists and
  // unset at the end, after the window is deleted.
  auto presenter = std::make_shared<desktop::report::TFolderPresenter>(home + "out");
  desktop::report::SetReportPresenter(presenter);
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  // Both hooks are installed before the window is constructed. They are cleared again only after
  // the window is deleted.
  mavrel::documents::InstallRegisterPages();
  mavrel::reports::TReportLauncher::Install();
  QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::BenchWindowOptions(home));
  if (form->Terminated()) {
    state.SkipWithError("the start-up did not reach the window");
    delete form.data();
    return;
  }
  form->Show();
  // Administrator mode is set before the toggle, so the view it re-opens is built in that mode.
  form->AdminMode = "y";
  auto& page = mavrel::documents::TDocumentPages::Of(*form)->Page(mavrel::documents::TRegister::QM);
  form->PageControl->SetActivePage(page.Sheet());
  // Opening the view once before the loop keeps that cost out of the timed launches.
  page.TogClick();
  const mavrel::reports::TLaunchRow* row = mavrel::reports::TReportLauncher::FindRow("QMRptCombo", 1);
  for (auto _ : state) {
    // The steady clock times only the Launch call, separately from the benchmark's own timing.
    const auto start = std::chrono::steady_clock::now();
    mavrel::reports::TReportLauncher::Launch(*form, *row);
    gLastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The benchmark fails if no file reached the presenter, or if the responder was asked anything
  // during the run.
  if (presenter->Files().empty() || !responder.Asked().empty()) state.SkipWithError("no PDF was written");
  state.counters["records"] = kRecords;
  state.SetLabel("target: under 2 s");
  delete form.data();
  mavrel::TMainForm::SetRegisterPagesHook({});
  mavrel::TMainForm::SetReportHook({});
  desktop::report::SetReportPresenter(nullptr);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_QMListToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // The component layer and the table password are set up once for the process. Each run builds
  // its own folder inside the benchmark.
  ostrel::StartComponentLayer();
  ostrel::GetDefaultSession()->AddTablePassword(mavrel::schema::kDefaultTablePassword);
  benchmark::RunSpecifiedBenchmarks();
  ostrel::StopComponentLayer();
  std::printf("QM list of %d records to PDF: %.3f s (target: under 2 s)\n", kRecords, gLastSeconds);
  return 0;
}
