// The launcher rows: what each posts first, what refuses, where the focus
// goes, and the previews that outlive their launcher.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>
#include <set>

#include "app/documents/RegisterPage.h"
#include "app/reports/ListReports.h"
#include "desktop/report/ReportError.h"
#include "desktop/report/ReportPreview.h"
#include "desktop/ui/Form.h"
#include "tests/app/reports/ReportsFixture.h"

namespace mavrel::test {
namespace {

using reports::TLaunchRow;
using reports::TReportLauncher;

class LauncherTest : public TReportsTest {
 public:
  // A stand-in factory for every report class: counts what it was asked to
  // make and makes a one-line report over no data.
  void StandInFactories() {
    for (const TLaunchRow& row : TReportLauncher::Rows())
      TReportLauncher::RegisterFactory(row.Creates, [this](reports::TReportContext& context) {
        made_.push_back(context.Row.Creates);
        auto report = std::make_unique<desktop::report::TReport>();
        report->title = context.Row.Creates;
        report->AddBand(desktop::report::TBandKind::Detail, 5).Add<desktop::report::TReportLabel>("L", 0, 0, 50, 5).caption =
            "stand-in";
        return report;
      });
  }
  // Makes the shared datasets open as the pages would.
  void OpenRegisters() {
    for (documents::TRegister r : {documents::TRegister::QM, documents::TRegister::Proc, documents::TRegister::WI,
                                   documents::TRegister::QP, documents::TRegister::Forms, documents::TRegister::OTP,
                                   documents::TRegister::CI, documents::TRegister::IE, documents::TRegister::MR})
      Show(r);
  }
  std::vector<std::string> made_;
};

TEST_F(LauncherTest, EveryRowPostsAPendingEditFirstButNeverAnInsert) {
  MakeDemo();
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  OpenRegisters();
  StandInFactories();
  // The table: every trigger once, in the Parts' order of pages.
  std::set<std::pair<std::string, int>> triggers;
  for (const TLaunchRow& row : TReportLauncher::Rows()) {
    EXPECT_TRUE(triggers.insert({row.Control, row.Item}).second) << row.Control << " " << row.Item;
    EXPECT_EQ(row.Focus.empty(), row.Item < 0 && !row.AnyItem) << row.Control;
  }
  EXPECT_EQ(TReportLauncher::Rows().size(), 38u);

  int posted = 0;
  for (const TLaunchRow& row : TReportLauncher::Rows()) {
    SCOPED_TRACE(row.Control + " " + std::to_string(row.Item));
    platform::data::TDataSet* set =
        row.Posts.empty() ? nullptr : TReportLauncher::SharedDataSet(form, row.Posts.front());
    const size_t before = made_.size();
    if (set != nullptr && set->Active() && !set->IsEmpty()) {
      set->Edit();
      Launch(row.Control, row.Item);
      EXPECT_EQ(set->State(), platform::data::dsBrowse);
      ++posted;
      // (A register page stores its new records itself; the contacts do not.)
      if (set == form.Data().Names) {
        set->Append();
        Launch(row.Control, row.Item);
        EXPECT_EQ(set->State(), platform::data::dsInsert);
        set->Cancel();
        EXPECT_EQ(made_.size(), before + 2);
      }
    } else {
      Launch(row.Control, row.Item);
      EXPECT_EQ(made_.size(), before + 1);
    }
    EXPECT_EQ(made_.back(), row.Creates);
  }
  EXPECT_GE(posted, 30);

  // The edit reaches the table before the report is made.
  form.Data().Names->First();
  const int ref = form.Data().Names->FieldByName("Ref")->AsInteger();
  form.Data().Names->Edit();
  form.Data().Names->FieldByName("Notes")->SetAsString("posted by the launcher");
  Launch("HomeRptCombo", 0);
  EXPECT_EQ(Contact(ref, "Notes"), "posted by the launcher");
}

TEST_F(LauncherTest, RefusalsCreateNothingAndComboRowsRefocusTheirGrid) {
  MakeDemo();
  TMainForm& form = StartAs(3, 3, 3);
  StandInFactories();
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  form.PageControl->SetActivePage(form.TabClients);

  form.Data().Names->Edit();
  responder_.AnswerMessage(desktop::ui::mrOk);
  Launch("OtherRptCombo", 0);
  EXPECT_EQ(Messages().back(), "May only be performed in Admin mode");
  EXPECT_EQ(responder_.Asked().back().type, desktop::ui::mtCustom);
  EXPECT_EQ(form.Data().Names->State(), platform::data::dsBrowse);  // posted before the refusal
  EXPECT_TRUE(form.NamesGrid->hasFocus());

  responder_.AnswerMessage(desktop::ui::mrOk);
  Launch("PrintMR");
  EXPECT_EQ(Messages().back(),
            "Sorry " + form.UserFirstName.toStdString() + "Only Senior Management (Grade 1,2) may print these reports");
  EXPECT_EQ(responder_.Asked().back().type, desktop::ui::mtInformation);
  EXPECT_TRUE(made_.empty());
  EXPECT_TRUE(presenter_->Files().empty());

  // Items outside a combo's table do nothing but the focus.
  TReportLauncher::ComboChange(form, "HomeRptCombo", 9);
  EXPECT_TRUE(made_.empty());
  form.AdminMode = "y";
  Launch("OtherRptCombo", 0);
  EXPECT_EQ(made_, std::vector<std::string>{"TIDCardForm"});
}

TEST_F(LauncherTest, ClientsCombosShowTheirCaptionAndLaunchTheChosenItem) {
  MakeDemo();
  TMainForm& form = StartAs(1, 1, 1);
  StandInFactories();
  struct TCase {
    QComboBox* combo;
    const char* caption;
    int items;
    int chosen;
    const char* creates;
  };
  const TCase cases[] = {{form.HomeRptCombo, "Home Reports", 5, 3, "TCHEnvForm"},
                         {form.WorkRptCombo, "Work Reports", 6, 1, "TCoListForm"},
                         {form.OtherRptCombo, "Other Reports", 5, 4, "TSpareForm"}};
  for (const TCase& c : cases) {
    ASSERT_NE(c.combo, nullptr) << c.caption;
    EXPECT_EQ(c.combo->placeholderText().toStdString(), c.caption);
    EXPECT_EQ(c.combo->currentIndex(), -1);
    EXPECT_EQ(c.combo->count(), c.items);
    c.combo->setCurrentIndex(c.chosen);
    emit c.combo->activated(c.chosen);
    EXPECT_EQ(made_.back(), c.creates);
    const size_t before = made_.size();
    emit c.combo->activated(c.chosen);  // the item shown, chosen again
    EXPECT_EQ(made_.size(), before + 1);
  }
  // Buttons of other pages reach their rows by name, through the window's hook.
  form.LaunchReport("PrintPresBtn");
  EXPECT_EQ(made_.back(), "TPrintPresForm");
  EXPECT_THROW(form.LaunchReport("NoSuchBtn"), std::invalid_argument);
}

TEST_F(LauncherTest, RegisterCombosOfferTheirReportsAndPreviewTheChoice) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  struct TCase {
    documents::TRegister reg;
    std::vector<std::string> items;
    std::vector<std::string> titles;
  };
  const TCase cases[] = {
      {documents::TRegister::QM, {"Figures Rpt", "MasterList Rpt"}, {"Quality Manual Figures Report.", "Quality Manual Grid Report."}},
      {documents::TRegister::OTP, {"Figures Rpt", "MasterList Rpt"}, {"OTP Figures Report.", "OTP Grid Report."}},
      {documents::TRegister::Forms, {"MasterList Rpt"}, {"Forms Grid Report."}},
      {documents::TRegister::MR, {"MasterList Rpt"}, {"Management Review Grid Report."}},
  };
  for (const TCase& c : cases) {
    documents::TRegisterPage& page = Show(c.reg);
    ASSERT_EQ(page.ReportCombo->count(), static_cast<int>(c.items.size()));
    EXPECT_EQ(page.ReportCombo->currentIndex(), 0);
    for (int i = 0; i < page.ReportCombo->count(); ++i) {
      EXPECT_EQ(page.ReportCombo->itemText(i).toStdString(), c.items[i]);
      const size_t before = presenter_->Files().size();
      page.ReportCombo->setCurrentIndex(i);
      emit page.ReportCombo->activated(i);
      ASSERT_EQ(presenter_->Files().size(), before + 2) << c.items[i];
      EXPECT_NE(presenter_->Files().back().find(c.titles[i]), std::string::npos) << presenter_->Files().back();
    }
  }
}

TEST_F(LauncherTest, AMissingLogoEndsTheReportNamingThePathAndNothingIsShown) {
  MakeDemo();
  TMainForm& form = StartAs(1, 1, 1);
  Show(documents::TRegister::QM);
  try {
    Launch("QMRptCombo", 1);
    ADD_FAILURE() << "no error";
  } catch (const desktop::report::EReportError& e) {
    EXPECT_NE(std::string(e.what()).find(home_ + "Logo.JPG"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(presenter_->Files().empty());
  EXPECT_TRUE(form.Data().QM->Active());
}

TEST_F(LauncherTest, PreviewsOwnTheirPagesAndCloseInAnyOrderOrWithTheWindow) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  desktop::report::SetReportPresenter(nullptr);  // real preview windows
  Show(documents::TRegister::QM);
  using desktop::report::TReportPreview;
  for (bool newestFirst : {false, true}) {
    Launch("QMRptCombo", 1);
    Launch("QMRptCombo", 0);
    std::vector<TReportPreview*> open = TReportPreview::OpenPreviews();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0]->PageCount(), 1);
    if (newestFirst) std::swap(open[0], open[1]);
    open[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TReportPreview::OpenPreviews().size(), 1u);
    open[1]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
  }

  // The diary stays on its day, while the preview shows and after it.
  TReportLauncher::RegisterFactory("TDiaryForm", [](reports::TReportContext& context) {
    auto report = std::make_unique<desktop::report::TReport>();
    report->dataSet = context.DataSet;
    report->AddBand(desktop::report::TBandKind::Detail, 5).Add<desktop::report::TReportDataField>("Day", 0, 0, 90, 5).field =
        "Day";
    return report;
  });
  auto* diary = form.Data().Diary;
  ASSERT_TRUE(diary->Active());
  diary->Last();
  const int last = diary->RecNo();
  ASSERT_GT(last, 1);
  form.LaunchReport("DiaryBtn");
  EXPECT_EQ(diary->RecNo(), last);  // the report read a clone: the diary did not move
  ASSERT_EQ(TReportPreview::OpenPreviews().size(), 1u);
  TReportPreview::OpenPreviews().front()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(diary->RecNo(), last);

  // Both open when the window goes: they go with it.
  Launch("QMRptCombo", 1);
  Launch("QMRptCombo", 1);
  EXPECT_EQ(TReportPreview::OpenPreviews().size(), 2u);
  delete form_.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
}

// A preview launched while a modal window runs (a document window prints
// from its own) belongs to that window: a click on its Close reaches it,
// where under the main window, blocked by the modal one, it went nowhere
// and nothing of the preview answered until the modal window closed. A
// preview still open goes with that window.
TEST_F(LauncherTest, APreviewFromAModalWindowTakesClicksAndGoesWithIt) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  desktop::report::SetReportPresenter(nullptr);  // real preview windows
  Show(documents::TRegister::QM);
  using desktop::report::TReportPreview;
  bool closedByClick = false;
  size_t openBeside = 0;
  {
    desktop::ui::TForm window(&form);
    QTimer::singleShot(0, [&] {
      Launch("QMRptCombo", 1);
      std::vector<TReportPreview*> open = TReportPreview::OpenPreviews();
      if (open.size() == 1) {
        TReportPreview* preview = open.front();
        QCoreApplication::processEvents();
        auto* tools = preview->findChild<QToolBar*>();
        QWidget* button = nullptr;
        for (QAction* a : tools->actions())
          if (a->text() == "Close") button = tools->widgetForAction(a);
        if (button != nullptr) {
          // Through the window system, where a blocked window's clicks are dropped.
          QTest::mouseClick(preview->windowHandle(), Qt::LeftButton, {},
                            button->mapTo(preview, button->rect().center()));
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          closedByClick = TReportPreview::OpenPreviews().empty();
        }
        Launch("QMRptCombo", 1);
        openBeside = TReportPreview::OpenPreviews().size();
      }
      window.SetModalResult(desktop::ui::mrOk);
    });
    window.ShowModal();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closedByClick);
  EXPECT_EQ(openBeside, 1u);
  EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
  EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace mavrel::test
