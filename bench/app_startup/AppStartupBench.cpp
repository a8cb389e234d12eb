// Start-up of the program on a data folder with 10,000 contacts: from the
// main window's construction (settings, database and fifteen datasets
// opened, the user signed in and checked) to the window shown, and then its
// close (settings written, datasets flushed). The target is well under one
// second for the whole start. Runs on Qt's offscreen platform, so no display
// is needed; the first user signs in through the program's own sign-in (the
// look-up of the ID and the password check) without the dialog. The first
// start of the process (nothing of the program loaded or cached yet) is
// reported apart from the warm starts after it.
//
//   bench_app_startup [contacts]   (default 10000)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/schema/DataFolder.h"
#include "app/shell/MainForm.h"
#include "bench/app_startup/AppBenchSupport.h"
#include "db/components/OstrelSessionList.h"
#include "desktop/ui/ScriptedResponder.h"

namespace {

int gContacts = 10000;
std::string gHome;

void MakeFolder() {
  gHome = mavrel::bench::MakeBenchFolder("mavrel-startup-bench");
  mavrel::bench::AddContacts(gHome, gContacts);
}

void StartToWindow(benchmark::State& state) {
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  for (auto _ : state) {
    QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::RealSignInWindowOptions(gHome));
    if (form->Terminated() || !responder.Asked().empty()) {
      state.SkipWithError("the start-up did not reach the window");
      delete form.data();
      break;
    }
    form->Show();
    state.PauseTiming();
    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete form.data();
    state.ResumeTiming();
  }
  state.counters["contacts"] = gContacts;
}
// Registered first, so it is the process's first start; refused when a
// benchmark made a window before it (another order, another filter).
void BM_FirstStartToWindow(benchmark::State& state) {
  if (mavrel::bench::gBenchWindows != 0) {
    state.SkipWithError("not the process's first start");
    return;
  }
  StartToWindow(state);
}
BENCHMARK(BM_FirstStartToWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WarmStartToWindow(benchmark::State& state) { StartToWindow(state); }
BENCHMARK(BM_WarmStartToWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) gContacts = std::atoi(argv[1]);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::StartComponentLayer();
  ostrel::GetDefaultSession()->AddTablePassword(mavrel::schema::kDefaultTablePassword);
  MakeFolder();
  benchmark::RunSpecifiedBenchmarks();
  ostrel::StopComponentLayer();
  std::filesystem::remove_all(gHome);
  std::printf("target: start to window under 1000 ms with %d contacts\n", gContacts);
  return 0;
}
