/*
 * Checks that the program's boxes and dialog components pass through the current responder. The
 * scripted responder hands out queued answers in order and matches each one to the kind of box
 * that asks. Each box is recorded with its type, buttons, text, caption, default and masking. A
 * question with no matching answer is recorded, reported and cancelled, and a scope installs a
 * responder and then puts the previous one back. Real boxes are also checked, along with the start
 * folder of a dialog and the conversion of the program's file filters into Qt's form.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <vector>

#include "desktop/ui/DialogComponents.h"
#include "desktop/ui/FileFilter.h"
#include "desktop/ui/Responder.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"

namespace desktop::ui {
namespace {

// One call per case, so each case must record exactly one question, with the box kind and buttons
// that the call implies.
TEST(Responder, BoxesReachTheResponderWithTheirKindAndButtons) {
  testing::TScriptedDialogs dialogs;
  struct Case {
    std::function<void()> show;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
  };
  const Case cases[] = {
      {[] { ShowMessage("a"); }, mtInformation, mbOK},
      {[] { InformationBox("a"); }, mtInformation, mbOK},
      {[] { ErrorBox("a"); }, mtError, mbOK},
      {[] { WarningBox("a"); }, mtWarning, mbOK},
      {[] { PlainBox("a"); }, mtCustom, mbOK},
      {[] { Confirm("a"); }, mtConfirmation, mbYesNo},
  };
  for (const Case& c : cases) {
    // Clearing between cases makes Asked()[0] this case's question, and the queued mrOk lets the
    // box return instead of being counted as unanswered.
    dialogs.responder.Clear();
    dialogs.responder.AnswerMessage(mrOk);
    c.show();
    ASSERT_EQ(dialogs.responder.Asked().size(), 1u);
    EXPECT_EQ(dialogs.responder.Asked()[0].type, c.type);
    EXPECT_EQ(dialogs.responder.Asked()[0].buttons, c.buttons);
    EXPECT_EQ(dialogs.responder.Asked()[0].text, "a");
  }
}

TEST(Responder, ConfirmIsTrueOnlyForYes) {
  testing::TScriptedDialogs dialogs;
  // Answers are used in queue order: the first Confirm takes mrYes and returns true, and the
  // second takes mrNo and returns false.
  dialogs.responder.AnswerMessage(mrYes);
  dialogs.responder.AnswerMessage(mrNo);
  EXPECT_TRUE(Confirm("Do you wish to Quit ?"));
  EXPECT_FALSE(Confirm("Do you wish to Quit ?"));
}

TEST(Responder, InputBoxCancelGivesTheDefaultAndPasswordsAreMasked) {
  testing::TScriptedDialogs dialogs;
  // std::nullopt scripts a cancelled input box, so the first InputBox returns its third argument,
  // the default.
  dialogs.responder.AnswerInput(std::nullopt);
  dialogs.responder.AnswerInput(QString("typed"));
  dialogs.responder.AnswerInput(QString("secret"));
  EXPECT_EQ(InputBox("Input New Server IP Address", "Address format is 192.168.1.1 ", "192.168.1.1"), "192.168.1.1");
  EXPECT_EQ(InputBox("c", "p", "d"), "typed");
  EXPECT_EQ(PasswordBox("Enter Your Current Password", "Enter (Case Sensitive) Password"), "secret");
  // PasswordBox is the third question, so its masked flag is at index 2.
  const auto& asked = dialogs.responder.Asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].caption, "Input New Server IP Address");
  EXPECT_EQ(asked[0].defaultValue, "192.168.1.1");
  EXPECT_FALSE(asked[0].masked);
  EXPECT_TRUE(asked[2].masked);
}

TEST(Responder, InputQueryKeepsTheValueOnCancel) {
  testing::TScriptedDialogs dialogs;
  // On cancel InputQuery returns false and leaves the reference argument as it was.
  dialogs.responder.AnswerInput(std::nullopt);
  QString value = "old";
  EXPECT_FALSE(InputQuery("c", "p", value));
  EXPECT_EQ(value, "old");
}

TEST(Responder, AnUnansweredOrMismatchedDialogIsRecordedAndCancelled) {
  // A bare responder with no scripted dialogs, so nothing answers unless queued here.
  TScriptedResponder responder;
  TResponderScope scope(responder);
  int reported = 0;
  responder.SetOnUnanswered([&](const TAsked&) { ++reported; });
  // The queue is empty, so the question is recorded, the callback runs and the box yields
  // mrCancel.
  EXPECT_EQ(MessageDlg("q", mtConfirmation, mbYesNoCancel), mrCancel);
  responder.AnswerMessage(mrYes);
  EXPECT_EQ(InputBox("c", "p", "d"), "d");  // a message answer does not answer an input box
  // There are two reports: the empty-queue message and the input box that found only a message
  // answer, which stays queued.
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(responder.Unanswered().size(), 2u);
  EXPECT_EQ(responder.PendingAnswers(), 1);
}

TEST(Responder, ScopeRestoresThePreviousResponder) {
  TScriptedResponder outer, inner;
  TResponderScope a(outer);
  {
    TResponderScope b(inner);
    EXPECT_EQ(&Responder(), &inner);
  }
  // Leaving b's scope restores outer, the responder that was current before it.
  EXPECT_EQ(&Responder(), &outer);
}

// The program's own boxes, shown for real: keys typed ahead, before the user
// could see the box (a space, "y", Enter meant for the control), answer
// nothing and land nowhere; a key pressed once the box has been on the
// screen for a moment is taken.
TEST(Responder, ABoxTakesNoKeyTypedBeforeTheUserCouldSeeIt) {
  // Sends keys where a user's keys would go: the focused widget inside the active modal box,
  // otherwise the box itself.
  auto focused = [] {
    QWidget* box = QApplication::activeModalWidget();
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && box != nullptr && box->isAncestorOf(focus) ? focus : box;
  };
  auto typeAheadThen = [&](std::vector<Qt::Key> ahead, std::vector<Qt::Key> seen) {
    // A zero-delay timer runs once the box's modal loop has started, so the ahead keys reach the
    // box at once, and the seen keys follow 800 ms later.
    QTimer::singleShot(0, [=] {
      for (Qt::Key k : ahead)
        if (QWidget* w = focused()) QTest::keyClick(w, k);
      QTimer::singleShot(2 * 400, [=] {
        for (Qt::Key k : seen)
          if (QWidget* w = focused()) QTest::keyClick(w, k);
      });
    });
  };
  typeAheadThen({Qt::Key_Space, Qt::Key_Y, Qt::Key_Return}, {Qt::Key_Escape});
  // Space, Y and Return are ignored, and only the late Escape counts, giving mrNo.
  EXPECT_EQ(MessageDlg("Do you wish to log in to the server again ?", mtConfirmation, mbYesNo), mrNo);
  typeAheadThen({Qt::Key_A, Qt::Key_B, Qt::Key_Return}, {Qt::Key_X, Qt::Key_Return});
  QString value;
  // A, B and Return are ignored, and the late x and Return make the value "x" and the query true.
  ASSERT_TRUE(InputQuery("User", "Name", value));
  EXPECT_EQ(value, "x");
}

TEST(DialogComponents, KeepTheirSettingsAndChangeThemOnlyOnOk) {
  testing::TScriptedDialogs dialogs;
  TOpenDialog open;
  open.filter = "All|*.*";
  open.fileName = "Letter1.Txt";
  // A cancelled file answer makes Execute false and keeps fileName; an answered one replaces it.
  dialogs.responder.AnswerFile(std::nullopt);
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.fileName, "Letter1.Txt");
  dialogs.responder.AnswerFile(QString("/home/a/Mate.txt"));
  EXPECT_TRUE(open.Execute());
  EXPECT_EQ(open.fileName, "/home/a/Mate.txt");
  // The open dialog passes its filter and current fileName as filter and defaultValue.
  EXPECT_EQ(dialogs.responder.Asked()[0].filter, "All|*.*");
  EXPECT_EQ(dialogs.responder.Asked()[0].defaultValue, "Letter1.Txt");

  TFolderDialog folder;
  folder.title = "Copying Data To : (Select)";
  folder.path = "/prog/DataBackUp/";
  dialogs.responder.AnswerFolder(QString("/backup"));
  EXPECT_TRUE(folder.Execute());
  EXPECT_EQ(folder.path, "/backup");
  // The folder dialog is the third question, after the two open dialogs.
  EXPECT_EQ(dialogs.responder.Asked()[2].caption, "Copying Data To : (Select)");
  EXPECT_EQ(dialogs.responder.Asked()[2].defaultValue, "/prog/DataBackUp/");

  TFontDialog font;
  QFont chosen("Georgia", 14);
  dialogs.responder.AnswerFont(chosen);
  EXPECT_TRUE(font.Execute());
  EXPECT_EQ(font.font.family(), "Georgia");
  TColorDialog colour;
  // A cancelled colour leaves color at its initial black.
  dialogs.responder.AnswerColor(std::nullopt);
  EXPECT_FALSE(colour.Execute());
  EXPECT_EQ(colour.color, QColor(Qt::black));
}

// A dialog sent to a folder that is not there yet opens in its nearest
// existing parent, not in whatever folder the program was started from.
TEST(DialogStartFolder, TheFolderOrItsNearestExistingParent) {
  // A fresh temporary tree, so the existing folders are only the ones made here.
  QTemporaryDir dir;
  const QString root = QDir(dir.path()).absolutePath();
  ASSERT_TRUE(QDir(root).mkpath("Prog/Letters"));
  EXPECT_EQ(DialogStartFolder(root + "/Prog/Letters"), root + "/Prog/Letters");
  // DataBackUp does not exist, so the result is Prog; the trailing slash does not matter.
  EXPECT_EQ(DialogStartFolder(root + "/Prog/DataBackUp/"), root + "/Prog");
  EXPECT_EQ(DialogStartFolder(root + "/Prog/a/b/c"), root + "/Prog");
  EXPECT_EQ(DialogStartFolder(QString()), QString());
}

TEST(FileFilter, ProgramFiltersBecomeQtFilters) {
  // Each label|patterns pair becomes "label (patterns)", pairs are joined by ";;", semicolons
  // become spaces, and text without a pipe gives an empty filter.
  EXPECT_EQ(QtFileFilter("Text|*.Txt"), "Text (*.Txt)");
  EXPECT_EQ(QtFileFilter("All|*.*|Pictures|*.bmp;*.jpg"), "All (*.*);;Pictures (*.bmp *.jpg)");
  EXPECT_EQ(QtFileFilter("Odd"), "");
  // A label that shows its patterns gets one group, holding both spellings.
  EXPECT_EQ(QtFileFilter("Text files (*.txt)|*.TXT"), "Text files (*.txt *.TXT)");
  // A pattern already shown in the label is not repeated.
  EXPECT_EQ(QtFileFilter("Bitmap (*.bmp)|*.bmp"), "Bitmap (*.bmp)");
}

}  // namespace
}  // namespace desktop::ui
