// One approval as the Approve button runs it: the re-read under the table
// lock, the previous "Current" revision made "Obsolete", the approved
// revision written and committed, the administrator looked up among the
// contacts and the notice delivered into a message slot of theirs through
// the message send (with its log line in the president's log). On a QM register of 10,000
// records and 10,000 contacts (the administrator sorts last). The target is
// under 50 ms per approval.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/documents/ApprovalNotice.h"
#include "app/documents/DocumentCycle.h"
#include "app/shell/MainForm.h"
#include "bench/app_startup/AppBenchSupport.h"
#include "db/components/OstrelSessionList.h"
#include "db/components/OstrelTable.h"
#include "db/engine/cursor/EngineStartup.h"
#include "platform/data/Field.h"
#include "desktop/ui/ScriptedResponder.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kContacts = 10000;
// Each notice takes one of the administrator's ten message slots.
constexpr int kApprovals = 10;

std::string gHome;

std::string Code(int i) { return "QM-" + std::to_string(100000 + i); }

// Every code has a "Current" revision 1; the first kApprovals also have a
// ready "For Review" revision 1 (their records count in the 10,000).
void MakeFolder() {
  gHome = mavrel::bench::MakeBenchFolder("mavrel-approval-bench");
  mavrel::bench::AddContacts(gHome, kContacts);
  {
    ostrel::TOstrelTable names;
    names.SetDatabaseName(gHome + "Data");
    names.SetTableName("Names");
    names.Open();
    names.Append();
    names.FieldByName("Surname")->SetAsString("Zimmer");
    names.FieldByName("FirstName")->SetAsString("Ada");
    names.FieldByName("Ref")->SetAsInteger(kContacts + 1);
    names.FieldByName("Level")->SetAsInteger(2);
    names.FieldByName("Msg")->SetAsInteger(0);
    names.Post();
    names.Close();
  }
  ostrel::TOstrelTable qm;
  qm.SetDatabaseName(gHome + "Data");
  qm.SetTableName("QM");
  qm.Open();
  auto add = [&](int i, const char* status) {
    qm.Append();
    qm.FieldByName("DocCode")->SetAsString(Code(i));
    qm.FieldByName("RevNo")->SetAsInteger(1);
    qm.FieldByName("Status")->SetAsString(status);
    qm.FieldByName("Title")->SetAsString("Quality manual section " + std::to_string(i));
    qm.FieldByName("Grade")->SetAsInteger(5);
    qm.FieldByName("Level")->SetAsInteger(4);
    qm.FieldByName("Dept")->SetAsInteger(1);
    qm.FieldByName("Reviewer")->SetAsString("ann,");
    qm.FieldByName("Reviewed")->SetAsString("ann,");
    qm.FieldByName("Need")->SetAsInteger(1);
    qm.FieldByName("Done")->SetAsInteger(1);
    qm.Post();
  };
  for (int i = 0; i < kRecords - kApprovals; ++i) add(i, "Current");
  for (int i = 0; i < kApprovals; ++i) add(i, "For Review");
  qm.Close();
}

void BM_ApproveObsoleteAndNotify(benchmark::State& state) {
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::BenchWindowOptions(gHome));
  if (form->Terminated()) {
    state.SkipWithError("the start-up did not reach the window");
    delete form.data();
    return;
  }
  int notices = 0;
  const mavrel::documents::TNoticeSender send = mavrel::documents::MessageNoticeSender(*form);
  mavrel::documents::TDocumentCycle cycle(form->Data(), mavrel::documents::Spec(mavrel::documents::TRegister::QM),
                                          [&](const mavrel::documents::TNoticeAddressee& to, const QString& text) {
                                            send(to, text);
                                            ++notices;
                                          });
  mavrel::documents::TCycleUser user;
  user.ID = "ann";
  user.FullName = "Ann Brennan";
  user.Grade = user.Level = user.Dept = 1;
  int i = 0;
  bool ok = true;
  for (auto _ : state) {
    mavrel::documents::TRecordKey key;
    key.Code = Code(i++);
    key.Values = {{"DocCode", key.Code}, {"RevNo", "1"}, {"Status", "For Review"}};
    const auto out = cycle.Approve(key, user, QDateTime::currentDateTime());
    const bool good = out.Status == mavrel::documents::TCycleStatus::Done && out.Obsoleted == 1 &&
                      out.Administrator.Ref == kContacts + 1 && out.Notice == mavrel::documents::TNoticeStatus::Sent;
    if (!good)
      std::fprintf(stderr, "%s: %s %s\n", key.Code.c_str(), qPrintable(out.Error), qPrintable(out.NoticeError));
    ok = ok && good;
  }
  if (!ok || notices != i) {
    std::fprintf(stderr, "approved %d, notices %d\n", i, notices);
    state.SkipWithError("an approval did not go through");
  }
  state.counters["records"] = kRecords;
  state.counters["contacts"] = kContacts;
  state.SetLabel("target: under 50 ms");
  delete form.data();
}
BENCHMARK(BM_ApproveObsoleteAndNotify)->Unit(benchmark::kMillisecond)->Iterations(kApprovals);

// The parts: the administrator's look-up among the contacts alone.
void BM_FindAdministrator(benchmark::State& state) {
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  QPointer<mavrel::TMainForm> form = new mavrel::TMainForm(mavrel::bench::BenchWindowOptions(gHome));
  mavrel::documents::TDocumentCycle cycle(form->Data(), mavrel::documents::Spec(mavrel::documents::TRegister::QM));
  for (auto _ : state) benchmark::DoNotOptimize(cycle.FindAdministrator());
  delete form.data();
}
BENCHMARK(BM_FindAdministrator)->Unit(benchmark::kMillisecond)->Iterations(kApprovals);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::StartComponentLayer();
  ostrel::GetDefaultSession()->AddTablePassword(mavrel::schema::kDefaultTablePassword);
  MakeFolder();
  benchmark::RunSpecifiedBenchmarks();
  ostrel::StopComponentLayer();
  std::filesystem::remove_all(gHome);
  std::printf("target: approve + obsolete previous + notice under 50 ms (%d records, %d contacts)\n", kRecords,
              kContacts);
  return 0;
}
