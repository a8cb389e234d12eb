// Start-up of the program on a data folder with 10,000 contacts: from the
// main window's construction (settings, database and fifteen datasets
// opened, the user signed in and checked) to the window shown, and then its
// close (settings written, datasets flushed). The target is well under one
// second for the whole start. Runs on Qt's offscreen platform, so no display
// is needed; the sign-in takes the first user without dialogs.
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
#include "platform/ui/ScriptedResponder.h"

namespace {

int gContacts = 10000;
std::string gHome;

void MakeFolder() {
  gHome = mavrel::bench::MakeBenchFolder("mavrel-startup-bench");
  mavrel::bench::AddContacts(gHome, gContacts);
}

void BM_StartToWindow(benchmark::State& state) {
  platform::ui::TScriptedResponder responder;
  platform::ui::TResponderScope scope(responder);
  for (auto _ : state) {
    QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::BenchWindowOptions(gHome));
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
BENCHMARK(BM_StartToWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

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
