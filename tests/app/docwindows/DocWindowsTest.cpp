// The document windows in the program: the document window's rights in the
// window, its figures, copy guard, paste and closing; the objectives window's
// viewing rule per record and its rights; the improvement-request window's
// edit set; the figure viewer's print button and notes.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/documents/CIForm.h"
#include "app/documents/DisplayForm.h"
#include "app/documents/DocForm.h"
#include "app/documents/DocumentWindows.h"
#include "app/documents/OTPForm.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/PopupMenu.h"
#include "tests/app/docwindows/DocWindowsFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using documents::TRegister;
using desktop::ui::mrOk;

class DocWindowsTest : public TDocWindowsTest {};

// The full text of the refusal message, compared with the last recorded message after each refused
// key.
const char* kRefusal =
    "Sorry Maria,  You are NOT permitted to copy or cut documents.\r\n\r\n"
    "If you have Editing rights, then you may Paste new text.";

// Drives the Quality Plan document window through grade, admin mode and toggle. A ticked toggle
// means "Current", so forReview means unticked. Grade and mode are set on the main form before a
// fresh window is built for each case.
TEST_F(DocWindowsTest, DocumentWindowRightsFollowGradeToggleAndMode) {
  struct TCase {
    int grade;
    bool forReview, admin;
    bool editable, tools, print, del;
  };
  const TCase cases[] = {
      {3, true, false, true, true, false, false},  {3, false, false, false, false, false, false},
      {4, true, false, true, true, false, false},  {5, true, false, false, false, false, false},
      {2, false, false, false, false, true, false}, {1, true, false, true, true, true, true},
      {5, false, true, true, true, false, false},
  };
  MakeFolder();
  TMainForm& form = StartAs(4, 1, 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "grade " << c.grade << " review " << c.forReview << " admin " << c.admin);
    form.UserGrade = c.grade;
    form.AdminMode = c.admin ? "y" : "n";
    documents::TRegisterPage& qp = Show(TRegister::QP);
    // The toggle is clicked only when it is in the wrong state, so it ends unticked for review and
    // ticked otherwise.
    if (qp.Toggle->isChecked() == c.forReview) qp.Toggle->click();
    ASSERT_EQ(qp.Toggle->isChecked(), !c.forReview);
    documents::TDocForm w(form, TRegister::QP);
    w.Show();
    EXPECT_EQ(w.RE->ReadOnly(), !c.editable);
    EXPECT_EQ(Shown(w.ManHead1), c.tools);
    EXPECT_EQ(Shown(w.PrintBtn), c.print);
    EXPECT_EQ(Shown(w.LandscapePrintBtn), c.print);
    // The delete button shows only at grade 1. Edit always shows and First never does.
    EXPECT_EQ(w.DocNavigator->ButtonVisible(desktop::ui::nbDelete), c.del);
    EXPECT_TRUE(w.DocNavigator->ButtonVisible(desktop::ui::nbEdit));
    EXPECT_FALSE(w.DocNavigator->ButtonVisible(desktop::ui::nbFirst));
    // Showing the window writes the outcome back into the main form's denial flags. Approval stays
    // open only at grade 3 or below in review.
    EXPECT_EQ(form.EditDenied, c.editable ? 0 : 1);
    EXPECT_EQ(form.ApproveDenied, c.grade <= 3 && c.forReview ? 0 : 1);
    EXPECT_EQ(form.PrintDenied, c.print ? 0 : 1);
    EXPECT_EQ(w.windowTitle().toStdString(), " QUALITY  PLAN");
    EXPECT_EQ(w.DocHeader->text(), qp.Header->text());
    EXPECT_FALSE(Shown(w.CustodianLabel));
    w.Close();
    // Closing must leave the register's data set browsing, so no edit carries over into the next
    // case.
    EXPECT_EQ(qp.DataSet()->State(), platform::data::dsBrowse);
  }
}

// Record A-002 holds two names that reach outside the folder plus the plain name "Plain". Record
// A-001 holds "Fig2", whose picture exists on disk as FIG2.jpg.
TEST_F(DocWindowsTest, FiguresGetButtonsOnlyForPlainNamesAndOpenTheViewer) {
  MakeFolder(false);  // no glyphs: the buttons stay bare and the viewer still opens
  WriteImage(home_ + "Images/FIG2.jpg", Qt::blue);
  WriteText(home_ + "Images/fig2.txt", "Notes of \xe9 figure two");
  AddRecord("QM", {{"DocCode", "A-001"}, {"RevNo", "3"}, {"Status", "Current"}, {"Title", "Figures"},
                   {"Figure2", "Fig2"}, {"Dept", "1"}, {"Grade", "5"}, {"Level", "4"}, {"Created", "2025-01-02"}});
  AddRecord("QP", {{"DocCode", "A-002"}, {"RevNo", "1"}, {"Status", "Current"}, {"Title", "Escapes"},
                   {"Figure1", "../x"}, {"Figure3", "sub/y"}, {"Figure4", "Plain"}, {"Dept", "1"}, {"Grade", "5"},
                   {"Level", "4"}});
  TMainForm& form = StartAs(4, 3, 1);
  documents::TFigureState& fig = Pages().Figures();

  Show(TRegister::QP);
  Goto(TRegister::QP, "A-002");
  {
    documents::TDocForm w(form, TRegister::QP);
    w.Show();
    // Only Figure4 gets a button. The names with a parent reference or a slash get none, and their
    // path slots stay empty.
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(Shown(w.FigBtn[n - 1]), n == 4) << n;
    // No picture called Plain exists, yet the path is built from the stored name and ".Jpg", as
    // PathOf does for a name without a match.
    EXPECT_EQ(fig.FigurePicturePath[3], QString::fromStdString(home_ + "Images/Plain.Jpg"));
    EXPECT_TRUE(fig.FigurePicturePath[0].isEmpty());
    w.Close();
  }

  Show(TRegister::QM);
  Goto(TRegister::QM, "A-001");
  documents::TDocForm w(form, TRegister::QM);
  w.Show();
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(Shown(w.FigBtn[n - 1]), n == 2) << n;
  // Showing the document window fills the shared figure state that the viewer later reads: host,
  // heading, code and revision.
  EXPECT_EQ(fig.FigureHost, "Doc");
  EXPECT_EQ(fig.FigureHeading, " QUALITY  MANUAL");
  EXPECT_EQ(fig.FigureDocCode, "A-001");
  EXPECT_EQ(fig.FigureRevNo, "3");
  EXPECT_EQ(fig.FigurePicturePath[1], QString::fromStdString(home_ + "Images/FIG2.jpg"));

  bool opened = false;
  QString heading, notes;
  bool printVisible = true;
  // The viewer runs modally, so the check is queued to run inside its event loop. It answers the
  // notes message in advance, clicks Notes and takes the text from the recorded messages before
  // the viewer is closed.
  OnNextWindow([&](desktop::ui::TForm* active) {
    auto* viewer = qobject_cast<documents::TDisplayForm*>(active);
    opened = viewer != nullptr;
    if (!opened) return;
    heading = viewer->DocHeader->text();
    printVisible = Shown(viewer->PrintBtn);
    EXPECT_FALSE(viewer->DisplayImage->Picture().isNull());
    responder_.AnswerMessage(mrOk);
    viewer->NotesBtn->click();
    notes = QString::fromStdString(Messages().back());
  });
  w.FigBtn[1]->click();
  EXPECT_TRUE(opened);
  EXPECT_EQ(heading, " QUALITY  MANUAL");
  // A grade 3 user under a document host is not given the print button.
  EXPECT_FALSE(printVisible);  // grade 3 prints no figure of a document
  EXPECT_EQ(notes, QString::fromUtf8("Notes of é figure two"));
  // Clicking figure button 2 records the caption and the picture and notes paths that the viewer
  // showed.
  EXPECT_EQ(fig.ShownFigureCaption, "Figure 2");
  EXPECT_EQ(fig.ShownFigurePicture, QString::fromStdString(home_ + "Images/FIG2.jpg"));
  EXPECT_EQ(fig.ShownFigureNotes, QString::fromStdString(home_ + "Images/fig2.txt"));
  // No glyph files exist in this folder, so the button stays without an icon and the log names the
  // missing glyph file.
  EXPECT_TRUE(w.FigBtn[1]->icon().isNull());
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("Led.BMP"), std::string::npos);
  w.Close();
}

TEST_F(DocWindowsTest, ViewerPrintsAsItsHostAndSaysWhenThereAreNoNotes) {
  MakeFolder();
  TMainForm& form = StartAs(4, 3, 1);
  documents::TFigureState& fig = Pages().Figures();
  // Both paths point at missing files, so every viewer built here reports the missing picture and
  // never shows an image.
  fig.ShownFigurePicture = QString::fromStdString(home_ + "Images/missing.Jpg");
  fig.ShownFigureNotes = QString::fromStdString(home_ + "Images/missing.Txt");
  QPlainTextEdit notes;
  struct TCase {
    const char* host;
    int grade;
    bool print;
  };
  // Print under an objectives host is allowed at grade 3, while under a document host it needs
  // grade 2 or below. Grade 4 gets no print button under an objectives host.
  const TCase cases[] = {{"OTP", 3, true}, {"Doc", 3, false}, {"Doc", 2, true}, {"OTP", 4, false}};
  for (const TCase& c : cases) {
    fig.FigureHost = c.host;
    form.UserGrade = c.grade;
    // A viewer reports the missing picture once per construction, so one answer is queued before
    // each viewer.
    responder_.AnswerMessage(mrOk);  // the missing picture is reported, the viewer opens
    documents::TDisplayForm viewer(form, fig, &notes);
    viewer.Show();
    EXPECT_EQ(Shown(viewer.PrintBtn), c.print) << c.host << c.grade;
    EXPECT_TRUE(viewer.DisplayImage->Picture().isNull());
    viewer.Close();
  }
  // The first recorded message is that report, and it names the missing picture file.
  EXPECT_NE(Messages().front().find("missing.Jpg"), std::string::npos);
  // One answer covers the picture report when this viewer is built, and the second covers the
  // message from the notes click.
  responder_.AnswerMessage(mrOk);
  documents::TDisplayForm viewer(form, fig, &notes);
  responder_.AnswerMessage(mrOk);
  viewer.NotesBtn->click();
  EXPECT_EQ(Messages().back(),
            "No associated Text file resides in the \\Images sub-folder,\r\n\r\n - so no further information is "
            "available about this Image.");
}

// A grade 1 user with the toggle set to "For Review" gets an editable window. The whole text is
// selected, so any copy or cut that slipped through would change the clipboard or the text.
TEST_F(DocWindowsTest, CopyKeysAreRefusedAndPasteIsForTheAdministrator) {
  MakeFolder();
  TMainForm& form = StartAs(4, 1, 1);
  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.Toggle->click();  // "For Review": editable
  documents::TDocForm w(form, TRegister::QM);
  w.Show();
  w.RE->setPlainText("secret text");
  w.RE->selectAll();
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct TCase {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool refused;
  };
  const TCase cases[] = {{Qt::Key_C, Qt::ControlModifier, true},
                         {Qt::Key_X, Qt::ControlModifier, true},
                         {Qt::Key_Insert, Qt::ControlModifier, true},
                         {Qt::Key_Delete, Qt::ShiftModifier, true},
                         {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false}};
  // The clipboard is reset to "kept" every round. A refused key must add exactly one message;
  // Ctrl+Shift+C adds none, but it still leaves the clipboard and the text unchanged.
  for (const TCase& c : cases) {
    clipboard->setText("kept");
    const size_t before = Messages().size();
    if (c.refused) responder_.AnswerMessage(mrOk);
    QTest::keyClick(w.RE, c.key, c.mods);
    EXPECT_EQ(clipboard->text(), "kept") << c.key;
    EXPECT_EQ(w.RE->toPlainText(), "secret text") << c.key;
    ASSERT_EQ(Messages().size(), before + (c.refused ? 1 : 0)) << c.key;
    if (c.refused) {
      EXPECT_EQ(Messages().back(), kRefusal);
    }
  }

  // Paste from the popup menu does nothing outside admin mode. With AdminMode set to "y", the
  // clipboard text lands at the end, where the cursor was moved.
  clipboard->setText(" pasted");
  w.PopupMenu3->SetPopupComponent(w.RE);
  w.RE->moveCursor(QTextCursor::End);
  w.Paste1->trigger();
  EXPECT_EQ(w.RE->toPlainText(), "secret text");
  form.AdminMode = "y";
  w.Paste1->trigger();
  EXPECT_EQ(w.RE->toPlainText(), "secret text pasted");
  // Clearing the modified flag and cancelling the record keep the pasted text from being posted
  // when the window closes.
  w.RE->document()->setModified(false);
  qm.DataSet()->Cancel();
  w.Close();
}

TEST_F(DocWindowsTest, ClosingCancelsAnUnchangedRecordAndPostsAChangedOne) {
  MakeFolder();
  // The child waits for 'g' and then edits QM-002's Alph field through its own data module with
  // one lock retry. Its exit code 0 shows the parent held no lock on the record.
  TChildProcess child([&](TChildProcess& self) {
    if (self.Receive() != 'g') return 1;
    TMainData data;
    data.Session->SetLockRetryCount(1);
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    data.QM->Locate("DocCode", platform::data::TVariant("QM-002"), {});
    data.QM->Edit();
    data.QM->FieldByName("Alph")->SetAsString("child");
    data.QM->Post();
    data.CloseDatabase();
    return 0;
  });
  TMainForm& form = StartAs(4, 1, 1);
  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.Toggle->click();
  Goto(TRegister::QM, "QM-002");
  // The table file is read before the window opens, so closing an unchanged record can be shown to
  // write nothing.
  const std::string before = ReadFile(home_ + "Data/QM.DAT");
  {
    documents::TDocForm w(form, TRegister::QM);
    w.Show();
    ASSERT_FALSE(w.RE->ReadOnly());
    EXPECT_EQ(qm.DataSet()->State(), platform::data::dsBrowse);  // showing does not lock
    w.CloseBtn->click();
    EXPECT_EQ(qm.DataSet()->State(), platform::data::dsBrowse);
  }
  EXPECT_EQ(ReadFile(home_ + "Data/QM.DAT"), before);
  // The child edits only after the first window has closed, as another workstation would.
  child.Send('g');
  EXPECT_EQ(child.Wait(), 0);  // another workstation edits the record at once
  EXPECT_EQ(Stored("QM", "QM-002", "Alph"), "child");

  // The refresh picks up the child's change before typing. The later post keeps "child" in Alph
  // while Doc gains the typed text.
  qm.DataSet()->Refresh();
  Goto(TRegister::QM, "QM-002");
  documents::TDocForm w(form, TRegister::QM);
  w.Show();
  w.RE->setFocus();
  QTest::keyClicks(w.RE, "Typed");
  // Typing alone puts the data set into edit, and clicking Close then posts the record.
  EXPECT_EQ(qm.DataSet()->State(), platform::data::dsEdit);
  w.CloseBtn->click();
  EXPECT_EQ(qm.DataSet()->State(), platform::data::dsBrowse);
  EXPECT_NE(Stored("QM", "QM-002", "Doc").find("Typed"), std::string::npos);
  EXPECT_EQ(Stored("QM", "QM-002", "Alph"), "child");
}

// The user's department is given as "05". Admin mode is on only while the page is shown, so the
// view lists every record, obsolete ones included. It is then turned off, so the window's own rule
// decides per record.
TEST_F(DocWindowsTest, ObjectivesWindowChecksEachRecordOnceAndByDepartmentNumber) {
  MakeFolder();
  AddRecord("OTP", {{"DocCode", "OTP-003"}, {"RevNo", "1"}, {"Status", "Obsolete"}, {"Title", "Old"},
                    {"Dept", "5"}, {"Grade", "5"}, {"Level", "4"}});
  AddRecord("OTP", {{"DocCode", "OTP-004"}, {"RevNo", "1"}, {"Status", "Current"}, {"Title", "Dept five"},
                    {"Doc", "Objective text"}, {"Figure3", "Chart"}, {"Dept", "5"}, {"Grade", "5"}, {"Level", "4"}});
  TMainForm& form = StartAs(4, 2, 4, "05");
  form.AdminMode = "y";  // every record in the view
  Show(TRegister::OTP);
  form.AdminMode = "n";
  Goto(TRegister::OTP, "OTP-004");
  documents::TOTPForm w(form);
  w.Show();
  // Department "05" is department 5: level 4 sees its own department.
  EXPECT_FALSE(w.Refused());
  EXPECT_TRUE(Shown(w.OTPdoc1));
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(Shown(w.FigBtn[n - 1]), n == 3) << n;
  // The glyph files exist in this folder, so the figure button gets an icon.
  EXPECT_FALSE(w.FigBtn[2]->icon().isNull());  // the LedRed glyph
  EXPECT_EQ(Pages().Figures().FigureHost, "OTP");
  EXPECT_EQ(Pages().Figures().FigureHeading, " QUALITY  OBJECTIVES");

  // The answer is queued before moving to the obsolete record, whose refusal shows one message.
  responder_.AnswerMessage(mrOk);
  w.OTPNavigator->BtnClick(desktop::ui::nbPrior);  // OTP-003, obsolete
  EXPECT_EQ(form.Data().OTP->FieldByName("DocCode")->AsString(), "OTP-003");
  EXPECT_TRUE(w.Refused());
  for (QWidget* m : {static_cast<QWidget*>(w.OTPdoc1), static_cast<QWidget*>(w.ProgMemo),
                     static_cast<QWidget*>(w.RespMemo), static_cast<QWidget*>(w.TargetMemo),
                     static_cast<QWidget*>(w.StatusMemo)})
    EXPECT_FALSE(Shown(m));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages().back(), "You are NOT permitted to View this document");
  // Refreshing stays on the same record. The rule runs once per record, so no second message
  // appears.
  form.Data().OTP->Refresh();  // the same record again: no second refusal
  EXPECT_EQ(Messages().size(), 1u);
  // Moving on to OTP-004 clears the refusal and shows the memos again without a new message.
  w.OTPNavigator->BtnClick(desktop::ui::nbNext);
  EXPECT_FALSE(w.Refused());
  EXPECT_TRUE(Shown(w.StatusMemo));
  EXPECT_EQ(Messages().size(), 1u);
  // Grade 2, level 4: read-only (level above 3), may print, eight buttons.
  EXPECT_TRUE(w.OTPdoc1->ReadOnly());
  EXPECT_TRUE(Shown(w.PrintBtn));
  EXPECT_EQ(w.OTPNavigator->VisibleButtons(), 975u);
  w.Close();
}

TEST_F(DocWindowsTest, ObjectivesWindowRightsByGrade) {
  struct TCase {
    int grade, level;
    bool editable, print;
    unsigned nav;
  };
  // Grade 1 at level 1 and grade 3 at level 3 may edit and print, but grade 4 may do neither.
  // Grade 1 alone gets the other navigator set.
  const TCase cases[] = {{1, 1, true, true, 1023}, {3, 3, true, true, 975}, {4, 3, false, false, 975}};
  MakeFolder();
  TMainForm& form = StartAs(4, 1, 1);
  Show(TRegister::OTP);
  for (const TCase& c : cases) {
    form.UserGrade = c.grade;
    form.UserLevel = c.level;
    documents::TOTPForm w(form);
    w.Show();
    EXPECT_EQ(w.ProgMemo->ReadOnly(), !c.editable) << c.grade;
    EXPECT_EQ(Shown(w.PrintBtn), c.print) << c.grade;
    EXPECT_EQ(w.OTPNavigator->VisibleButtons(), c.nav) << c.grade;
    w.Close();
  }
}

// A closed request is added beside CI-001. Admin mode is on only while the page is shown, so both
// requests are in the view.
TEST_F(DocWindowsTest, ImprovementRequestEditSetFollowsGradeAndStatus) {
  MakeFolder();
  AddRecord("CI", {{"DocCode", "CI-002"}, {"Dept", "1"}, {"Status", "Closed"}});
  TMainForm& form = StartAs(4, 4, 3);
  form.AdminMode = "y";
  Show(TRegister::CI);
  form.AdminMode = "n";
  struct TCase {
    int grade;
    const char* code;
    bool editable, print;
  };
  const TCase cases[] = {{4, "CI-001", true, false}, {4, "CI-002", false, false}, {3, "CI-001", true, true},
                         {5, "CI-001", false, false}};
  for (const TCase& c : cases) {
    form.UserGrade = c.grade;
    Goto(TRegister::CI, c.code);
    documents::TCIForm w(form);
    w.Show();
    EXPECT_EQ(w.Editable(), c.editable) << c.grade << c.code;
    // The edit set has the same size whether or not the request is editable.
    EXPECT_EQ(w.EditSet().size(), 35u);
    EXPECT_EQ(w.CIRno->ReadOnly(), !c.editable);
    EXPECT_EQ(w.ICAdoc->ReadOnly(), !c.editable);
    EXPECT_EQ(Shown(w.PrintBtn), c.print);
    EXPECT_EQ(w.windowTitle().toStdString(), " CONTINUOUS IMPROVEMENT FORM");
    // The status box shows each request's stored status.
    EXPECT_EQ(w.Stat->currentText().toStdString(), c.code == std::string("CI-001") ? "Open" : "Closed");
    w.Close();
  }
  // Moving to another request re-runs the rule through the CI number.
  form.UserGrade = 4;
  Goto(TRegister::CI, "CI-001");
  documents::TCIForm w(form);
  w.Show();
  EXPECT_TRUE(w.Editable());
  EXPECT_EQ(w.InfoSource->currentText(), "Internal audit");  // a source not among the items stays as stored
  // Moving the record while the window is open re-runs the rule, and the closed request is not
  // editable.
  Goto(TRegister::CI, "CI-002");
  EXPECT_FALSE(w.Editable());
  w.Close();
}

// Each register's window is recognised by its object name inside its own modal loop. The factory
// is cleared at the end so later tests start without it.
TEST_F(DocWindowsTest, TheFactoryOpensEachRegistersWindow) {
  MakeFolder();
  documents::InstallDocumentWindows();
  TMainForm& form = StartAs(4, 1, 1);
  const std::pair<TRegister, const char*> cases[] = {
      {TRegister::WI, "DocForm"}, {TRegister::OTP, "OTPForm"}, {TRegister::CI, "CIForm"}};
  for (const auto& [reg, name] : cases) {
    Show(reg);
    std::string seen;
    OnNextWindow([&seen](desktop::ui::TForm* active) { seen = active != nullptr ? active->objectName().toStdString() : ""; });
    documents::ShowDocumentWindow(form, reg);
    EXPECT_EQ(seen, name);
  }
  documents::SetDocumentWindowFactory({});
}

// Pictures of the windows under a real X server, for the documentation.
TEST_F(DocWindowsTest, ScreenshotsOfTheDocumentWindows) {
  // Screen grabbing needs the xcb platform, so the test skips elsewhere.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  const char* dir = getenv("MAVREL_SCREENSHOT_DIR");
  MakeFolder();
  WriteImage(home_ + "Images/Layout.JPG", QColor(40, 110, 190), 800, 600);
  WriteText(home_ + "Images/Layout.Txt", "The floor layout of the test bench.");
  AddRecord("QM", {{"DocCode", "A-001"}, {"RevNo", "2"}, {"Status", "For Review"}, {"Title", "Quality policy"},
                   {"Doc", "{\\rtf1\\ansi {\\b Quality policy}\\par We deliver tested parts on time.\\par}"},
                   {"Figure1", "Layout"}, {"PreparedBy", "Ann Brennan"}, {"Created", "2025-01-02"}, {"Dept", "1"},
                   {"Grade", "5"}, {"Level", "4"}});
  TMainForm& form = StartAs(4, 3, 2);
  // Waits until the window is exposed and then 300 ms for painting before grabbing it. The grab
  // must not be null, but the file is written only when MAVREL_SCREENSHOT_DIR is set.
  auto save = [&](QWidget* w, const char* name) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);
    QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    if (dir != nullptr) shot.save(QString::fromLocal8Bit(dir) + "/" + name);
  };
  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.Toggle->click();
  Goto(TRegister::QM, "A-001");
  {
    documents::TDocForm w(form, TRegister::QM);
    w.setWindowState(Qt::WindowNoState);
    w.resize(1000, 700);
    w.Show();
    save(&w, "docform-editable.png");
    // The viewer is modal, so its picture is taken from inside its loop, and the queued check then
    // closes it.
    OnNextWindow([&](desktop::ui::TForm* viewer) {
      if (viewer != nullptr) save(viewer, "displayform.png");
    });
    w.FigBtn[0]->click();
    w.Close();
  }
  // Ticking the toggle back to "Current" gives the read-only form of the same record.
  qm.Toggle->click();
  {
    documents::TDocForm w(form, TRegister::QM);
    w.setWindowState(Qt::WindowNoState);
    w.resize(1000, 700);
    w.Show();
    save(&w, "docform-readonly.png");
    w.Close();
  }
  form.AdminMode = "y";  // every request in the view
  Show(TRegister::CI);
  form.AdminMode = "n";
  Goto(TRegister::CI, "CI-001");
  documents::TCIForm ci(form);
  ci.setWindowState(Qt::WindowNoState);
  ci.resize(1000, 760);
  ci.Show();
  save(&ci, "ciform.png");
  ci.Close();
}

}  // namespace
}  // namespace mavrel::test
