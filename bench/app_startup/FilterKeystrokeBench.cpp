// One keystroke in the contacts filter box: the Names query is closed, given
// its new text filter (Surname LIKE :Pat) and opened again over 10,000
// contacts, as every typed character does. The target is under 50 ms per
// keystroke. The window is started once on a data folder of its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/shell/MainForm.h"
#include "bench/app_startup/AppBenchSupport.h"
#include "desktop/ui/ScriptedResponder.h"

namespace {

constexpr int kContacts = 10000;

std::string MakeContactsFolder() {
  const std::string home = mavrel::bench::MakeBenchFolder("mavrel-filter-bench");
  mavrel::bench::AddContacts(home, kContacts);
  return home;
}

void BM_FilterKeystroke(benchmark::State& state) {
  // The start-up benchmark's folder keeps its own config folder.
  const char* previousConfig = ::getenv("XDG_CONFIG_HOME");
  const std::string savedConfig = previousConfig != nullptr ? previousConfig : "";
  const std::string home = MakeContactsFolder();
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::BenchWindowOptions(home));
  if (form->Terminated()) {
    state.SkipWithError("the start-up did not reach the window");
  } else {
    form->Show();
    {
      const QSignalBlocker block(form->NamesFilter);
      form->NamesFilter->setText("Surname1");
    }
    form->NamesSel->setCurrentIndex(21);  // Surname
    form->NamesSelChange();
    const char* keystrokes[] = {"Surname12", "Surname1"};
    int n = 0;
    double total = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      form->NamesFilter->setText(keystrokes[n % 2]);  // the change re-queries
      total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ++n;
    }
    state.counters["contacts"] = kContacts;
    if (n > 0)
      std::printf("filter keystroke re-query: %.2f ms per keystroke over %d contacts (target < 50 ms)\n", total / n,
                  kContacts);
    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  delete form.data();
  if (previousConfig != nullptr) ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
