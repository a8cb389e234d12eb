// Re-opening a register view: the QM page's status toggle run over a QM
// register of 10,000 records, in administrator mode so every record is in
// the view ("SELECT * FROM QM" ordered by DocCode,RevNo,Status). Measured
// from the toggle's handler to the view open with its first record shown
// (the record-scroll handler included). The target is under 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QPointer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/documents/DocumentPages.h"
#include "app/shell/MainForm.h"
#include "bench/app_startup/AppBenchSupport.h"
#include "db/components/OstrelTable.h"
#include "platform/data/Field.h"
#include "desktop/ui/ScriptedResponder.h"

namespace {

constexpr int kRecords = 10000;

std::string MakeRegisterFolder() {
  const std::string home = mavrel::bench::MakeBenchFolder("mavrel-register-bench");
  mavrel::bench::AddQMRecords(home, kRecords);
  return home;
}

void BM_ReopenRegisterView(benchmark::State& state) {
  // The start-up benchmark's folder keeps its own config folder.
  const char* config = getenv("XDG_CONFIG_HOME");
  const std::string previousConfig = config != nullptr ? config : "";
  const std::string home = MakeRegisterFolder();
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  mavrel::documents::InstallRegisterPages();
  QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::BenchWindowOptions(home));
  if (form->Terminated()) {
    state.SkipWithError("the start-up did not reach the window");
    delete form.data();
    return;
  }
  form->Show();
  form->AdminMode = "y";
  auto& page = mavrel::documents::TDocumentPages::Of(*form)->Page(mavrel::documents::TRegister::QM);
  form->PageControl->SetActivePage(page.Sheet());
  for (auto _ : state) page.TogClick();
  if (page.DataSet()->RecordCount() != kRecords || !responder.Asked().empty())
    state.SkipWithError("the view did not hold every record");
  state.counters["records"] = kRecords;
  state.SetLabel("target: under 20 ms");
  delete form.data();
  mavrel::TMainForm::SetRegisterPagesHook({});
  std::filesystem::remove_all(home);
  if (previousConfig.empty())
    ::unsetenv("XDG_CONFIG_HOME");
  else
    ::setenv("XDG_CONFIG_HOME", previousConfig.c_str(), 1);
}
BENCHMARK(BM_ReopenRegisterView)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
