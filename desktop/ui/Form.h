// TForm: the program's windows. A form is a top-level window with a client
// area, an optional status bar that shows the hint of the control under the
// mouse, the class library's events (create, show, activate, deactivate,
// close query, close, destroy) and modal showing with a modal result.
//
// Activation is tracked by the forms themselves rather than by the window
// manager, so that the form under a closed modal form is activated again
// (and its OnActivate runs) also where no window manager runs (Xvfb,
// offscreen tests). Every event handler runs guarded: an exception reaches
// the program's handler and never the event loop.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>

#include "desktop/ui/Responder.h"

class QEventLoop;
class QKeyEvent;
class QStatusBar;

namespace desktop::ui {

enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void()>;
using TCloseEvent = std::function<void(TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(bool& canClose)>;
// Key-down: setting `key` to 0 swallows the key.
using TKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
// Key press (a typed character): setting `key` to a null QChar swallows it.
using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

class TForm : public QMainWindow {
  Q_OBJECT

 public:
  // A form owned by `owner` (freed with it); the form stays a top-level window.
  explicit TForm(QWidget* owner = nullptr);
  // Runs OnDestroy; a form that is active hands activation back.
  ~TForm() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }
  // The area that holds the form's controls.
  QWidget* Client() const { return client_; }
  // Creates the status bar on first use; it shows the hints of the controls.
  QStatusBar* StatusBar();
  // Sets a control's hint: its tool tip and the text the status bar shows.
  static void SetHint(QWidget* control, const QString& hint);

  // Runs OnCreate; derived forms call it at the end of their constructor.
  void Created();
  // Shows the form (OnShow once per showing) and activates it.
  void Show();
  void Hide() { hide(); }
  // Asks OnCloseQuery, then OnClose (default action: hide; caFree deletes
  // the form later; caNone keeps it). Answers whether the form closed. A
  // modal form ends its modal loop with mrCancel unless a result was set.
  bool Close();
  // Shows the form modally and answers its modal result once it closes.
  // Raises std::logic_error when the form is already visible.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  // A non-zero result closes a modal form.
  void SetModalResult(TModalResult result);
  bool Modal() const { return modalLoop_ != nullptr; }

  // With key preview the form's OnKeyDown and OnKeyPress see the keys of all
  // its controls before they do (and may swallow them).
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool value) { keyPreview_ = value; }

  // The active form (the one the user works in), or null.
  static TForm* ActiveForm();
  bool Active() const { return ActiveForm() == this; }
  // Makes this form the active one (OnDeactivate of the old one, then OnActivate).
  void Activate();

  void SetOnCreate(TNotifyEvent e) { onCreate_ = std::move(e); }
  void SetOnShow(TNotifyEvent e) { onShow_ = std::move(e); }
  void SetOnHide(TNotifyEvent e) { onHide_ = std::move(e); }
  void SetOnActivate(TNotifyEvent e) { onActivate_ = std::move(e); }
  void SetOnDeactivate(TNotifyEvent e) { onDeactivate_ = std::move(e); }
  void SetOnCloseQuery(TCloseQueryEvent e) { onCloseQuery_ = std::move(e); }
  void SetOnClose(TCloseEvent e) { onClose_ = std::move(e); }
  void SetOnDestroy(TNotifyEvent e) { onDestroy_ = std::move(e); }
  void SetOnKeyDown(TKeyEvent e) { onKeyDown_ = std::move(e); }
  void SetOnKeyPress(TKeyPressEvent e) { onKeyPress_ = std::move(e); }
  // Runs after every change of the form's size (also before it is shown).
  void SetOnResize(TNotifyEvent e) { onResize_ = std::move(e); }
  // The screen's active-form change: runs after any form became the active
  // one (its OnActivate has run). One handler for the program; empty removes it.
  static void SetOnActiveFormChange(TNotifyEvent e);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs the key events; answers whether the key was swallowed.
  bool DispatchKey(QObject* sender, QKeyEvent* event);
  bool CloseQueryAndClose(bool& freeIt);
  // Activation bookkeeping and events; `askSystem` also asks the window system.
  void MakeActive(bool askSystem);

  QWidget* client_;
  QStatusBar* statusBar_ = nullptr;
  bool keyPreview_ = false;
  bool closing_ = false;
  TModalResult modalResult_ = mrNone;
  QEventLoop* modalLoop_ = nullptr;
  struct {
    const QKeyEvent* event = nullptr;
    quint64 time = 0;
    int key = 0;
    QPointer<QWidget> widget;
  } previewed_;
  TNotifyEvent onCreate_, onShow_, onHide_, onActivate_, onDeactivate_, onDestroy_, onResize_;
  TCloseQueryEvent onCloseQuery_;
  TCloseEvent onClose_;
  TKeyEvent onKeyDown_;
  TKeyPressEvent onKeyPress_;
};

}  // namespace desktop::ui
