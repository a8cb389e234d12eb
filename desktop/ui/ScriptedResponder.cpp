/*
 * Answers each dialog from a queue of scripted answers. Every Answer call pushes one answer tagged
 * with its dialog kind. Each dialog method copies its request into a TAsked record and hands it to
 * Take, which logs it and pops the front answer only when the kinds match. On an empty queue or a
 * kind mismatch the queue is left untouched, the question is recorded as unanswered and the dialog
 * reports Cancel. Message boxes can also run a brief real modal window when the modal loop is
 * switched on.
 */
#include "desktop/ui/ScriptedResponder.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace desktop::ui {

namespace {

// A stand-in for a real box: a modal window that takes the focus and runs
// its own event loop until it has been active for a few turns.
void RunModalStandIn(const QString& text) {
  // A QPointer reads null if the window below is destroyed during the nested loop, so it is then
  // not reactivated.
  QPointer<QWidget> below = QApplication::activeWindow();
  QDialog box(below);
  box.setWindowTitle(text);
  auto* ok = new QPushButton(QStringLiteral("OK"), &box);
  ok->setDefault(true);
  // The zero-interval timer fires on each turn of the box's own loop. The first tick activates the
  // box and focuses OK. The fifth tick, when turns becomes 5, closes it as accepted.
  int turns = 0;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, &box, [&] {
    if (turns++ == 0) {
      QApplication::setActiveWindow(&box);
      ok->setFocus();
    }
    if (turns > 4) box.done(QDialog::Accepted);
  });
  timer.start();
  // Blocks in a nested event loop until the timer calls done.
  box.exec();
  timer.stop();
  // Hands activation back to the window that was active before the box.
  if (below != nullptr) QApplication::setActiveWindow(below);
}

}  // namespace

void TScriptedResponder::AnswerFont(std::optional<QFont> font) {
  // A nullopt font queues a Font answer with result 0 and no value, which FontDialog reports as
  // Cancel.
  answers_.push_back(font ? TAnswer{TDialogKind::Font, 1, *font} : TAnswer{TDialogKind::Font, 0, {}});
}

void TScriptedResponder::AnswerColor(std::optional<QColor> color) {
  answers_.push_back(color ? TAnswer{TDialogKind::Color, 1, *color} : TAnswer{TDialogKind::Color, 0, {}});
}

void TScriptedResponder::AnswerPrint(bool ok, std::function<void(QPrinter&)> configure) {
  // The configure function is kept even when ok is false, but PrintDialog returns before reading
  // it then.
  answers_.push_back(TAnswer{TDialogKind::Print, ok ? 1 : 0, TValue(std::move(configure))});
}

std::optional<TScriptedResponder::TAnswer> TScriptedResponder::Take(const TAsked& asked) {
  asked_.push_back(asked);
  // Only the front answer is checked. A mismatched answer stays at the front, so every question
  // fails until one of its kind is asked. Every question is recorded in asked_, answered or not.
  if (answers_.empty() || answers_.front().kind != asked.kind) {
    unanswered_.push_back(asked);
    if (onUnanswered_) {
      onUnanswered_(asked);
    } else {
      // Without a hook, a miss is only printed to stderr and the run goes on.
      std::fprintf(stderr, "unanswered dialog: %s\n", qPrintable(asked.caption + QStringLiteral(": ") + asked.text));
    }
    return std::nullopt;
  }
  TAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

TModalResult TScriptedResponder::MessageBox(const TMessageRequest& request) {
  TAsked asked;
  asked.kind = TDialogKind::Message;
  asked.type = request.type;
  asked.buttons = request.buttons;
  asked.caption = request.caption;
  asked.text = request.text;
  std::optional<TAnswer> answer = Take(asked);
  // Runs after Take, so the question is already recorded, and it runs whether or not an answer was
  // found.
  if (modalLoop_) RunModalStandIn(request.text);
  // The unanswered default is mrCancel if Cancel is offered, else mrNo if No is offered, else
  // mrOk. For example, mbYesNo gives mrNo and mbOK gives mrOk.
  if (!answer) return (request.buttons & mbCancel) != 0 ? mrCancel : ((request.buttons & mbNo) != 0 ? mrNo : mrOk);
  // The scripted result is returned as given, even when it names a button the box did not offer.
  return answer->result;
}

bool TScriptedResponder::InputQuery(const TInputRequest& request, QString& value) {
  TAsked asked;
  asked.kind = TDialogKind::Input;
  asked.caption = request.caption;
  asked.text = request.prompt;
  asked.defaultValue = request.defaultValue;
  asked.masked = request.masked;
  std::optional<TAnswer> answer = Take(asked);
  if (!answer || answer->result == 0) return false;
  // Take matched the kind and result is 1, so Text stored a QString here.
  value = std::get<QString>(answer->value);
  return true;
}

bool TScriptedResponder::FileDialog(const TFileRequest& request, QString& fileName) {
  TAsked asked;
  asked.kind = TDialogKind::File;
  asked.caption = request.title;
  asked.defaultValue = request.fileName;
  asked.filter = request.filter;
  asked.save = request.save;
  std::optional<TAnswer> answer = Take(asked);
  if (!answer || answer->result == 0) return false;
  fileName = std::get<QString>(answer->value);
  return true;
}

bool TScriptedResponder::FolderDialog(const TFolderRequest& request, QString& folder) {
  TAsked asked;
  asked.kind = TDialogKind::Folder;
  asked.caption = request.title;
  asked.defaultValue = request.initialDir;
  std::optional<TAnswer> answer = Take(asked);
  if (!answer || answer->result == 0) return false;
  folder = std::get<QString>(answer->value);
  return true;
}

bool TScriptedResponder::FontDialog(QFont& font) {
  TAsked asked;
  asked.kind = TDialogKind::Font;
  std::optional<TAnswer> answer = Take(asked);
  if (!answer || answer->result == 0) return false;
  font = std::get<QFont>(answer->value);
  return true;
}

bool TScriptedResponder::ColorDialog(QColor& color) {
  TAsked asked;
  asked.kind = TDialogKind::Color;
  std::optional<TAnswer> answer = Take(asked);
  if (!answer || answer->result == 0) return false;
  color = std::get<QColor>(answer->value);
  return true;
}

bool TScriptedResponder::PrintDialog(QPrinter& printer) {
  TAsked asked;
  asked.kind = TDialogKind::Print;
  std::optional<TAnswer> answer = Take(asked);
  if (!answer || answer->result == 0) return false;
  // An OK answer without a configure function leaves the printer as the caller set it.
  if (auto* configure = std::get_if<std::function<void(QPrinter&)>>(&answer->value); configure && *configure)
    (*configure)(printer);
  return true;
}

}  // namespace desktop::ui
