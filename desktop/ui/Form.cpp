/*
 * Keeps a shared stack of activated forms, so activation moves between forms through MakeActive,
 * hideEvent and the destructor, and each move runs the OnDeactivate and OnActivate handlers. The
 * close box, Close and SetModalResult all lead through CloseQueryAndClose. ShowModal runs a nested
 * event loop that Close or the destructor ends. With key preview, an event filter on the
 * application sends each key of the form's widgets to the key handlers once, before the widgets
 * see it.
 */
#include "desktop/ui/Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QStatusBar>
#include <stdexcept>
#include <vector>

#include "desktop/ui/Guard.h"

namespace desktop::ui {

namespace {

// The active form and the forms activated before it (most recent last), so
// that closing a form hands activation back to the one it came from.
std::vector<QPointer<TForm>>& ActivationStack() {
  static std::vector<QPointer<TForm>> stack;
  return stack;
}

// Handlers are optional: an empty one is skipped, and a set one runs through Guarded.
void Run(const TNotifyEvent& e) {
  if (e) Guarded(e);
}

TNotifyEvent& ActiveFormChange() {
  static TNotifyEvent handler;
  return handler;
}

}  // namespace

TForm::TForm(QWidget* owner) : QMainWindow(owner, Qt::Window), client_(new QWidget(this)) {
  setCentralWidget(client_);
  qApp->installEventFilter(this);
}

TForm::~TForm() {
  qApp->removeEventFilter(this);
  Run(onDestroy_);
  auto& stack = ActivationStack();
  // Only the top form hands activation on; the next form gets OnActivate but is not asked to
  // become the system's active window.
  bool wasActive = !stack.empty() && stack.back() == this;
  std::erase_if(stack, [this](const QPointer<TForm>& f) { return f.isNull() || f == this; });
  if (wasActive && !stack.empty()) {
    TForm* next = stack.back();
    Run(next->onActivate_);
  }
  // Ends a running ShowModal; there the QPointer sees the deleted form and answers mrCancel.
  if (modalLoop_ != nullptr) modalLoop_->exit(0);
}

QStatusBar* TForm::StatusBar() {
  if (statusBar_ == nullptr) {
    statusBar_ = new QStatusBar(this);
    setStatusBar(statusBar_);
  }
  return statusBar_;
}

void TForm::SetHint(QWidget* control, const QString& hint) {
  control->setToolTip(hint);
  control->setStatusTip(hint);
}

void TForm::Created() { Run(onCreate_); }

void TForm::Show() {
  show();
  Activate();
}

TForm* TForm::ActiveForm() {
  auto& stack = ActivationStack();
  while (!stack.empty() && stack.back().isNull()) stack.pop_back();
  return stack.empty() ? nullptr : stack.back().data();
}

void TForm::Activate() { MakeActive(true); }

void TForm::MakeActive(bool askSystem) {
  TForm* previous = ActiveForm();
  // Activating the form that is already active runs no events.
  if (previous == this) return;
  auto& stack = ActivationStack();
  // Erasing before pushing keeps each form at most once on the stack, at its most recent place.
  std::erase_if(stack, [this](const QPointer<TForm>& f) { return f.isNull() || f == this; });
  stack.push_back(this);
  if (previous != nullptr) Run(previous->onDeactivate_);
  if (askSystem) activateWindow();
  Run(onActivate_);
  // A copy: the handler may replace itself.
  TNotifyEvent changed = ActiveFormChange();
  Run(changed);
}

void TForm::SetOnActiveFormChange(TNotifyEvent e) { ActiveFormChange() = std::move(e); }

void TForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Run(onResize_);
}

void TForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) Run(onShow_);
}

void TForm::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Spontaneous hides, such as a minimize by the window system, leave activation alone.
  if (event->spontaneous()) return;
  Run(onHide_);
  // A hidden form is no longer where the user works: give activation back.
  auto& stack = ActivationStack();
  if (!stack.empty() && stack.back() == this) {
    stack.pop_back();
    Run(onDeactivate_);
    if (TForm* next = ActiveForm()) {
      next->activateWindow();
      Run(next->onActivate_);
    }
  } else {
    std::erase_if(stack, [this](const QPointer<TForm>& f) { return f.isNull() || f == this; });
  }
}

void TForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Where a window manager activates the window (a click), follow it.
  // While a modal form runs, only it may become active.
  QWidget* modal = QApplication::activeModalWidget();
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible() && ActiveForm() != this &&
      (modal == nullptr || modal == this)) {
    // The window system has already activated the window, so only the bookkeeping and events run.
    MakeActive(false);
  }
}

bool TForm::CloseQueryAndClose(bool& freeIt) {
  freeIt = false;
  bool canClose = true;
  // If Guarded reports the query handler as failed, the form stays open.
  if (onCloseQuery_ && !Guarded([&] { onCloseQuery_(canClose); })) canClose = false;
  if (!canClose) return false;
  TCloseAction action = caHide;
  if (onClose_ && !Guarded([&] { onClose_(action); })) action = caNone;
  if (action == caNone) return false;
  // A modal form is never deleted here, because ShowModal still reads its result after the loop
  // ends.
  freeIt = action == caFree && modalLoop_ == nullptr;
  if (action == caMinimize) {
    showMinimized();
    return true;
  }
  return true;
}

bool TForm::Close() {
  // A handler that calls Close while a close is already running gets false.
  if (closing_) return false;
  closing_ = true;
  bool freeIt = false;
  bool closed = CloseQueryAndClose(freeIt);
  closing_ = false;
  if (!closed) {
    // A refused close clears a result set by SetModalResult, so the loop waits for the next try.
    if (modalLoop_ != nullptr) modalResult_ = mrNone;
    return false;
  }
  if (modalLoop_ != nullptr) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    modalLoop_->exit(0);
    return true;
  }
  hide();
  if (freeIt) deleteLater();
  return true;
}

void TForm::closeEvent(QCloseEvent* event) {
  // The close box: the same road as Close(); the window is hidden by Close itself.
  event->ignore();
  Close();
}

TModalResult TForm::ShowModal() {
  if (isVisible() || modalLoop_ != nullptr) throw std::logic_error("Cannot make a visible window modal");
  modalResult_ = mrNone;
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  modalLoop_ = &loop;
  // The form may be deleted while the loop runs, and its destructor ends the loop.
  QPointer<TForm> self(this);
  Show();
  loop.exec(QEventLoop::DialogExec);
  if (self.isNull()) return mrCancel;
  modalLoop_ = nullptr;
  hide();
  setWindowModality(Qt::NonModal);
  return modalResult_;
}

void TForm::SetModalResult(TModalResult result) {
  modalResult_ = result;
  if (result != mrNone && modalLoop_ != nullptr) Close();
}

bool TForm::DispatchKey(QObject* sender, QKeyEvent* event) {
  if (onKeyDown_) {
    int key = event->key();
    Guarded([&] { onKeyDown_(sender, key, event->modifiers()); });
    // The handler gets a copy of the key; setting it to 0 tells the caller to drop the event.
    if (key == 0) return true;
  }
  if (onKeyPress_ && !event->text().isEmpty()) {
    QChar ch = event->text().at(0);
    Guarded([&] { onKeyPress_(sender, ch); });
    if (ch.isNull()) return true;
  }
  return false;
}

void TForm::keyPressEvent(QKeyEvent* event) {
  // Without key preview the form sees keys only while it has the focus itself.
  if (!keyPreview_ && DispatchKey(this, event)) return;
  QMainWindow::keyPressEvent(event);
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
  if (keyPreview_ && event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // A key no control accepted travels on to the parents: the same key,
    // previewed once, at its first receiver.
    auto* key = static_cast<QKeyEvent*>(event);
    if (widget == nullptr || widget->window() != this) return QMainWindow::eventFilter(watched, event);
    // Qt passes an unaccepted key to its parents as the same event. For example, when a line edit
    // ignores a key, the key moves to its containing widget, an ancestor of the recorded widget,
    // so the filter lets it pass without dispatching it again.
    if (key == previewed_.event && key->timestamp() == previewed_.time && key->key() == previewed_.key &&
        !previewed_.widget.isNull() && widget->isAncestorOf(previewed_.widget)) {
      return false;
    }
    previewed_ = {key, key->timestamp(), key->key(), widget};
    return DispatchKey(watched, key);
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace desktop::ui
