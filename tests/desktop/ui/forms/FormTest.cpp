/*
 * Checks TForm's life cycle: the result ShowModal returns, close vetoes and close actions,
 * deletion by caFree, and the order of activation across nested modal forms. It also checks key
 * preview, how exceptions from handlers reach the program's exception handler, the Screen cursor
 * and status bar hints. ShowModal blocks, so Later queues steps that run inside its loop.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "platform/data/DbUtils.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/Form.h"
#include "desktop/ui/Guard.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"

namespace desktop::ui {
namespace {

// Runs `step` once the modal loop that is about to start is running.
void Later(std::function<void()> step) { QTimer::singleShot(0, qApp, std::move(step)); }

// Each case closes the form another way; Close and the window's close box without a result both
// give mrCancel.
TEST(Form, ShowModalAnswersTheResultThatClosedIt) {
  struct Case {
    const char* name;
    std::function<void(TForm&)> close;
    TModalResult expected;
  };
  const Case cases[] = {
      {"button result", [](TForm& f) { f.SetModalResult(mrOk); }, mrOk},
      {"yes", [](TForm& f) { f.SetModalResult(mrYes); }, mrYes},
      {"Close without a result", [](TForm& f) { f.Close(); }, mrCancel},
      {"close box", [](TForm& f) { f.QWidget::close(); }, mrCancel},
  };
  for (const Case& c : cases) {
    TForm form;
    int shows = 0;
    form.SetOnShow([&] { ++shows; });
    // The step runs inside ShowModal's loop, where Modal() is true.
    Later([&] {
      EXPECT_TRUE(form.Modal());
      c.close(form);
    });
    EXPECT_EQ(form.ShowModal(), c.expected) << c.name;
    EXPECT_FALSE(form.isVisible()) << c.name;
    EXPECT_EQ(shows, 1) << c.name;
  }
}

TEST(Form, CloseQueryAndCloseActionCanKeepTheFormOpen) {
  TForm form;
  bool allow = false;
  TCloseAction action = caHide;
  // OnCloseQuery runs first and may veto; then OnClose's action decides, with caNone keeping the
  // form and caHide hiding it.
  form.SetOnCloseQuery([&](bool& canClose) { canClose = allow; });
  form.SetOnClose([&](TCloseAction& a) { a = action; });
  form.Show();
  // The query refuses, so Close returns false.
  EXPECT_FALSE(form.Close());
  EXPECT_TRUE(form.isVisible());
  allow = true;
  action = caNone;
  // The query allows it, but caNone keeps the form open.
  EXPECT_FALSE(form.Close());
  EXPECT_TRUE(form.isVisible());
  action = caHide;
  EXPECT_TRUE(form.Close());
  EXPECT_FALSE(form.isVisible());
}

TEST(Form, RefusedCloseKeepsAModalFormRunning) {
  TForm form;
  int queries = 0;
  // The first query refuses and every later one allows.
  form.SetOnCloseQuery([&](bool& canClose) { canClose = ++queries > 1; });
  Later([&] {
    // Setting a result asks OnCloseQuery; when refused, the result goes back to mrNone and the
    // loop runs on.
    form.SetModalResult(mrOk);  // refused: the loop goes on
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.ModalResult(), mrNone);
    form.SetModalResult(mrNo);
  });
  EXPECT_EQ(form.ShowModal(), mrNo);
  EXPECT_EQ(queries, 2);
}

TEST(Form, CaFreeDeletesAModelessForm) {
  // A QPointer lets the test see the deletion.
  QPointer<TForm> form = new TForm;
  form->SetOnClose([](TCloseAction& a) { a = caFree; });
  form->Show();
  EXPECT_TRUE(form->Close());
  // The deletion is deferred, so posted DeferredDelete events are flushed before checking.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST(Form, TheFormUnderANestedModalIsActivatedAgain) {
  TForm main;
  std::vector<std::string> log;
  main.SetOnActivate([&] { log.push_back("main activate"); });
  main.SetOnDeactivate([&] { log.push_back("main deactivate"); });
  main.Show();
  ASSERT_TRUE(main.Active());
  TForm dialog(&main);
  dialog.SetOnActivate([&] { log.push_back("dialog activate"); });
  TForm inner(&dialog);
  inner.SetOnActivate([&] { log.push_back("inner activate"); });
  // Inside dialog's loop, inner runs its own modal loop; when it closes, dialog is active again,
  // so "dialog activate" appears twice in the log.
  Later([&] {
    EXPECT_TRUE(dialog.Active());
    Later([&] { inner.SetModalResult(mrOk); });
    inner.ShowModal();
    EXPECT_TRUE(dialog.Active());
    dialog.SetModalResult(mrOk);
  });
  dialog.ShowModal();
  EXPECT_TRUE(main.Active());
  const std::vector<std::string> expected = {"main activate",  "main deactivate", "dialog activate",
                                             "inner activate", "dialog activate", "main activate"};
  EXPECT_EQ(log, expected);
}

TEST(Form, ShowModalOfAVisibleFormRaises) {
  TForm form;
  form.Show();
  // A form already shown modelessly cannot be shown modally.
  EXPECT_THROW(form.ShowModal(), std::logic_error);
}

TEST(Form, KeyPreviewSeesAndMaySwallowTheKeysOfItsControls) {
  TForm form;
  auto* edit = new QLineEdit(form.Client());
  std::vector<int> seen;
  // Zeroing the key swallows Ctrl+C.
  form.SetOnKeyDown([&](QObject* sender, int& key, Qt::KeyboardModifiers shift) {
    EXPECT_EQ(sender, edit);
    seen.push_back(key);
    if (key == Qt::Key_C && shift == Qt::ControlModifier) key = 0;
  });
  form.Show();
  QTest::keyClick(edit, Qt::Key_A);
  EXPECT_TRUE(seen.empty()) << "no key preview: the form does not see its controls' keys";
  form.SetKeyPreview(true);
  QTest::keyClick(edit, Qt::Key_B);
  QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Escape);  // not accepted by the edit: travels to the form, seen once
  // Pressing Ctrl reports Key_Control by itself before C; the edit still got a and b, so preview
  // takes only the keys it zeroes.
  EXPECT_EQ(seen, (std::vector<int>{Qt::Key_B, Qt::Key_Control, Qt::Key_C, Qt::Key_Escape}));
  EXPECT_EQ(edit->text(), "ab");
}

TEST(Form, AHandlerThatThrowsReachesTheProgramHandlerOnce) {
  testing::TScriptedDialogs dialogs;
  std::vector<QString> handled;
  // The previous handler is returned and restored at the end, so later tests keep it.
  TExceptionHandler old = SetExceptionHandler([&](std::exception_ptr e) { handled.push_back(ExceptionMessage(e)); });
  TForm form;
  auto* button = new QPushButton("Go", form.Client());
  GuardedConnect(button, &QPushButton::clicked, &form, [] { throw std::runtime_error("boom"); });
  // Abort throws EAbort, which the handler never receives, so only "boom" is handled.
  form.SetOnShow([] { platform::data::Abort(); });  // EAbort: silent
  form.Show();
  button->click();
  EXPECT_EQ(handled, (std::vector<QString>{"boom"}));
  // The default handler is the error box.
  SetExceptionHandler({});
  dialogs.responder.AnswerMessage(mrOk);
  button->click();
  ASSERT_EQ(dialogs.responder.Asked().size(), 1u);
  EXPECT_EQ(dialogs.responder.Asked()[0].type, mtError);
  EXPECT_EQ(dialogs.responder.Asked()[0].text, "boom");
  SetExceptionHandler(std::move(old));
}

TEST(Form, NotifyGuardTurnsAnEscapingExceptionIntoTheHandlerCall) {
  int handled = 0;
  TExceptionHandler old = SetExceptionHandler([&](std::exception_ptr) { ++handled; });
  // NotifyGuarded returns false when the call throws; only the runtime_error reaches the handler,
  // because the abort stays silent.
  EXPECT_FALSE(NotifyGuarded([]() -> bool { throw std::runtime_error("x"); }));
  EXPECT_FALSE(NotifyGuarded([]() -> bool { platform::data::Abort(); }));
  EXPECT_TRUE(NotifyGuarded([] { return true; }));
  EXPECT_EQ(handled, 1);
  SetExceptionHandler(std::move(old));
}

TEST(Screen, CursorByAssignment) {
  Screen().SetCursor(crHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen().SetCursor(crSQLWait);
  // crHourGlass maps to WaitCursor, crSQLWait maps to BusyCursor, and crDefault removes the
  // override cursor.
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  Screen().SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

TEST(Form, StatusBarShowsTheHintOfTheControlUnderTheMouse) {
  TForm form;
  auto* edit = new QLineEdit(form.Client());
  TForm::SetHint(edit, "Enter Name");
  // Creates the status bar before the form is shown.
  form.StatusBar();
  form.Show();
  QStatusTipEvent tip(edit->statusTip());
  QCoreApplication::sendEvent(edit, &tip);  // what Qt sends when the mouse enters
  EXPECT_EQ(form.StatusBar()->currentMessage(), "Enter Name");
  // SetHint fills both the status tip and the tool tip.
  EXPECT_EQ(edit->toolTip(), "Enter Name");
}

}  // namespace
}  // namespace desktop::ui
