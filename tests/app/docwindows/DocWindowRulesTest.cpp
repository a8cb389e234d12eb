// The plain decisions of the document windows: rights by grade, toggle and
// mode; the objectives viewing rule; figure names and files; the copy keys.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/documents/DocCopyGuard.h"
#include "app/documents/DocWindowRules.h"
#include "app/documents/FigureState.h"

namespace mavrel::documents {
namespace {

using desktop::ui::NavButton;

// The rights of each row follow one pattern: with admin mode off, editing is denied when the
// toggle is ticked or at grade 5, and admin mode lifts that denial. Printing is denied from grade
// 3 and deleting from grade 2, in either mode. Approval is open only to grades 1 to 3 with the
// toggle unticked.
TEST(DocWindowRulesTest, RightsByGradeToggleAndMode) {
  // The navigator is expected to carry the delete button exactly when a row leaves deletion
  // allowed.
  const desktop::ui::TButtonSet withoutDelete = NavButton(desktop::ui::nbEdit) | NavButton(desktop::ui::nbPost) |
                                                 NavButton(desktop::ui::nbCancel) | NavButton(desktop::ui::nbRefresh);
  const desktop::ui::TButtonSet withDelete = withoutDelete | NavButton(desktop::ui::nbDelete);
  struct TCase {
    int grade;
    bool currentView, admin;
    int edit, approve, print, del;
    bool readOnly;
  };
  const TCase cases[] = {
      // grade, toggle ticked ("Current"), admin -> EditDenied, ApproveDenied, PrintDenied, DeleteDenied, RE read-only
      {1, false, false, 0, 0, 0, 0, false}, {1, true, false, 1, 1, 0, 0, true},
      {2, false, false, 0, 0, 0, 1, false}, {2, true, false, 1, 1, 0, 1, true},
      {3, false, false, 0, 0, 1, 1, false}, {3, true, false, 1, 1, 1, 1, true},
      {4, false, false, 0, 1, 1, 1, false}, {4, true, false, 1, 1, 1, 1, true},
      {5, false, false, 1, 1, 1, 1, true},  {5, true, false, 1, 1, 1, 1, true},
      {5, true, true, 0, 1, 1, 1, false},   {3, true, true, 0, 1, 1, 1, false},
      {1, true, true, 0, 1, 0, 0, false},
  };
  for (const TCase& c : cases) {
    const TDocWindowRights r = TDocWindowRules::Rights(c.grade, c.currentView, c.admin);
    SCOPED_TRACE(testing::Message() << "grade " << c.grade << " current " << c.currentView << " admin " << c.admin);
    // No grade from 1 to 5 is refused the view; the single refusal is checked after the loop with
    // grade 6.
    EXPECT_EQ(r.ViewDenied, 0);
    EXPECT_EQ(r.EditDenied, c.edit);
    // The edit tools hide exactly when editing is denied, so both are checked against the same
    // column.
    EXPECT_EQ(r.DocEditToolsHidden, c.edit);
    EXPECT_EQ(r.ApproveDenied, c.approve);
    EXPECT_EQ(r.PrintDenied, c.print);
    EXPECT_EQ(r.DeleteDenied, c.del);
    // Read-only matches the edit denial in every row, including the admin rows where both are
    // lifted.
    EXPECT_EQ(r.ReadOnly, c.readOnly);
    EXPECT_EQ(r.Navigator, c.del == 0 ? withDelete : withoutDelete);
  }
  EXPECT_EQ(TDocWindowRules::Rights(6, false, false).ViewDenied, 1);
}

// The base case is a grade 3, level 3 user of department 2 with the cross-department right "y",
// viewing a current record of department 2 at grade and level 5. Each case changes one or two
// fields of a fresh copy of that pair.
TEST(DocWindowRulesTest, ObjectivesViewingRule) {
  TUserState user;
  user.Grade = 3;
  user.Level = 3;
  user.Dept = 2;
  user.CrossDeptRight = "y";
  TRecordState rec;
  rec.Status = "Current";
  rec.Grade = rec.Level = 5;
  rec.Dept = 2;
  struct TCase {
    const char* what;
    std::function<void(TUserState&, TRecordState&)> change;
    bool viewable;
  };
  // Obsolete records stay hidden even in admin mode, and department 1 is open to a user without
  // the cross-department right. A record grade of 0 refuses the view, and so does department 100
  // even when the user's department matches.
  const TCase cases[] = {
      {"plain", [](TUserState&, TRecordState&) {}, true},
      {"obsolete", [](TUserState&, TRecordState& r) { r.Status = "Obsolete"; }, false},
      {"obsolete, administrator", [](TUserState& u, TRecordState& r) { u.AdminMode = true; r.Status = "Obsolete"; },
       false},
      // The department typed "05" is the number 5.
      {"department 05", [](TUserState& u, TRecordState& r) { u.Dept = 5; r.Dept = 5; }, true},
      {"no department", [](TUserState& u, TRecordState&) { u.Dept = 0; }, false},
      {"other department", [](TUserState& u, TRecordState& r) { u.CrossDeptRight = "n"; r.Dept = 3; }, false},
      {"department 1 is everyone's", [](TUserState& u, TRecordState& r) { u.CrossDeptRight = "n"; r.Dept = 1; }, true},
      {"MO, level 6", [](TUserState& u, TRecordState& r) { u.CrossDeptRight = "n"; u.Level = 6; r.Dept = 3; r.MO = "Y"; },
       true},
      {"MO, level 5", [](TUserState& u, TRecordState& r) { u.CrossDeptRight = "n"; u.Level = 5; r.Dept = 3; r.MO = "y"; },
       false},
      {"record grade 0", [](TUserState&, TRecordState& r) { r.Grade = 0; }, false},
      {"record department 100", [](TUserState& u, TRecordState& r) { r.Dept = 100; u.Dept = 100; }, false},
  };
  for (const TCase& c : cases) {
    // Copies, so each case starts from the base and not from the changes made by the case before
    // it.
    TUserState u = user;
    TRecordState r = rec;
    c.change(u, r);
    EXPECT_EQ(TDocWindowRules::OTPViewable(u, r), c.viewable) << c.what;
  }
}

// Grades 1 to 3 may print a record. The viewer prints under an objectives host up to grade 3 but
// under a document only up to grade 2. Grade 1 alone gets a different navigator set.
TEST(DocWindowRulesTest, PrintEditAndNavigatorByGrade) {
  // grade -> OTP/CI print, viewer print under OTP, under a document, navigator
  struct TCase {
    int grade;
    bool print, viewerOTP, viewerDoc;
    desktop::ui::TButtonSet nav;
  };
  const TCase cases[] = {{1, true, true, true, 1023}, {2, true, true, true, 975}, {3, true, true, false, 975},
                         {4, false, false, false, 975}, {5, false, false, false, 975}};
  for (const TCase& c : cases) {
    EXPECT_EQ(TDocWindowRules::MayPrintRecord(c.grade), c.print) << c.grade;
    EXPECT_EQ(TDocWindowRules::ViewerMayPrint("OTP", c.grade), c.viewerOTP) << c.grade;
    EXPECT_EQ(TDocWindowRules::ViewerMayPrint("Doc", c.grade), c.viewerDoc) << c.grade;
    EXPECT_EQ(TDocWindowRules::NavigatorFor(c.grade), c.nav) << c.grade;
  }
  // A grade 4 user may edit an "Open" request but not a "Closed" one, and a grade 5 user may edit
  // neither. A lower-case "open" is refused even at grade 1.
  EXPECT_TRUE(TDocWindowRules::CIEditable(4, "Open"));
  EXPECT_FALSE(TDocWindowRules::CIEditable(4, "Closed"));
  EXPECT_FALSE(TDocWindowRules::CIEditable(5, "Open"));
  EXPECT_FALSE(TDocWindowRules::CIEditable(1, "open"));
}

// PathOf matches the name and extension against the folder's files whatever their case, and
// returns the spelling stored on disk. A name with no match still yields a path in the given
// spelling, so the viewer can report the missing file.
TEST(FigureFilesTest, NamesAreLookedUpOnlyInsideTheFolderInAnyCase) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString images = dir.filePath("Images");
  QDir().mkpath(images);
  for (const char* name : {"FIG2.jpg", "notes.TXT"}) {
    QFile f(images + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const TFigureFiles files(images);
  EXPECT_EQ(files.PathOf("Fig2", ".Jpg"), images + "/FIG2.jpg");
  EXPECT_EQ(files.PathOf("Notes", ".Txt"), images + "/notes.TXT");
  EXPECT_EQ(files.PathOf("Fig9", ".Jpg"), images + "/Fig9.Jpg");  // missing: the viewer reports it
  // Names with a separator or a parent reference, empty names and names made only of blanks are
  // unusable and give an empty path. A dot inside a plain name is still allowed.
  for (const char* bad : {"../x", "..", "a/b", "a\\b", "", "   "}) {
    EXPECT_FALSE(TFigureFiles::Usable(bad)) << bad;
    EXPECT_TRUE(files.PathOf(bad, ".Jpg").isEmpty()) << bad;
  }
  EXPECT_TRUE(TFigureFiles::Usable("Fig.2"));
}

// Each case writes raw bytes and expects the decoded text. A file that does not exist reads as an
// empty string.
TEST(FigureFilesTest, NotesAreUtf8WhenValidElseWindows1252) {
  QTemporaryDir dir;
  const std::pair<QByteArray, QString> cases[] = {
      {QByteArray("caf\xc3\xa9 \xe2\x82\xac"), QString::fromUtf8("café €")},
      {QByteArray("caf\xe9 \x80"), QString::fromUtf8("café €")},
      {QByteArray("plain\r\nlines"), QString("plain\r\nlines")},
  };
  for (const auto& [bytes, text] : cases) {
    const QString path = dir.filePath("n.txt");
    QFile f(path);
    // The same file is reused, and Truncate makes each case replace the bytes of the one before
    // instead of appending to them.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    EXPECT_EQ(TFigureFiles::ReadNotes(path), text);
  }
  EXPECT_TRUE(TFigureFiles::ReadNotes(dir.filePath("missing.txt")).isEmpty());
}

// Ctrl+C, Ctrl+X, Ctrl+Insert and Shift+Delete count as copy or cut only with exactly that
// modifier. The same keys with an extra Shift or Alt pass, as do paste and the bare keys.
TEST(DocCopyGuardTest, CopyAndCutKeys) {
  struct TCase {
    int key;
    Qt::KeyboardModifiers mods;
    bool refused;
  };
  const TCase cases[] = {
      {Qt::Key_C, Qt::ControlModifier, true},
      {Qt::Key_X, Qt::ControlModifier, true},
      {Qt::Key_Insert, Qt::ControlModifier, true},
      {Qt::Key_Delete, Qt::ShiftModifier, true},
      {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false},
      {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false},
      {Qt::Key_V, Qt::ControlModifier, false},
      {Qt::Key_Delete, Qt::NoModifier, false},
      {Qt::Key_C, Qt::NoModifier, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TDocCopyGuard::CopyOrCut(c.key, c.mods), c.refused) << c.key << " " << c.mods.toInt();
}

}  // namespace
}  // namespace mavrel::documents
