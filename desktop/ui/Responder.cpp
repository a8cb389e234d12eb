/*
 * Routes every message box, input box and file, folder, font, colour and print dialog through one
 * replaceable TResponder. The free functions build a request and pass it to Responder(), which
 * answers whatever SetResponder installed or, by default, a responder that shows Qt's dialogs. The
 * Qt message box and input dialog run under a TTypeAheadGuard, which swallows keys until the box
 * has been visible for a moment. DialogStartFolder turns a starting path into the nearest existing
 * folder for the file and folder dialogs.
 */
#include "desktop/ui/Responder.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include "desktop/ui/FileFilter.h"

namespace desktop::ui {

namespace {

QWidget* DialogParent() { return QApplication::activeWindow(); }

// A box that follows a keystroke (a refusal, an offer, a question) opens
// while the user may still be typing: the keys typed ahead were meant for
// the control, and one of them (a space, a "y", Enter) would answer the box
// unseen. While the guard lives, keys are dropped until the box has been on
// the screen for a moment in which the user can see it; clicks always count.
class TTypeAheadGuard : public QObject {
 public:
  // How long a freshly shown box ignores keys.
  static constexpr qint64 kSettleMs = 400;

  TTypeAheadGuard() { qApp->installEventFilter(this); }
  ~TTypeAheadGuard() override { qApp->removeEventFilter(this); }
  TTypeAheadGuard(const TTypeAheadGuard&) = delete;
  TTypeAheadGuard& operator=(const TTypeAheadGuard&) = delete;

 protected:
  // Returning true drops the event for every object in the application, not only for the box.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        // Only the first modal window shown while the guard lives starts the clock; later ones do
        // not restart it.
        if (!shown_.isValid() && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
            static_cast<QWidget*>(watched)->isModal())
          shown_.start();
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        // Keys are dropped before any modal window appears and for the first kSettleMs after it
        // does. A key 100 ms after the box shows is dropped; one at 500 ms reaches it.
        return !shown_.isValid() || shown_.elapsed() < kSettleMs;
      default:
        return false;
    }
  }

 private:
  QElapsedTimer shown_;
};

QString CaptionOr(const QString& caption) {
  // An empty caption falls back to the application's display name.
  return caption.isEmpty() ? QApplication::applicationDisplayName() : caption;
}

// The responder that shows Qt's own dialogs.
class TQtResponder : public TResponder {
 public:
  TModalResult MessageBox(const TMessageRequest& request) override {
    QMessageBox box(DialogParent());
    box.setWindowTitle(CaptionOr(request.caption));
    box.setText(request.text);
    switch (request.type) {
      case mtWarning: box.setIcon(QMessageBox::Warning); break;
      case mtError: box.setIcon(QMessageBox::Critical); break;
      case mtInformation: box.setIcon(QMessageBox::Information); break;
      case mtConfirmation: box.setIcon(QMessageBox::Question); break;
      case mtCustom: box.setIcon(QMessageBox::NoIcon); break;
    }
    struct Map {
      TMsgDlgBtn bit;
      QMessageBox::StandardButton button;
      TModalResult result;
    };
    static const Map map[] = {
        {mbYes, QMessageBox::Yes, mrYes},           {mbNo, QMessageBox::No, mrNo},
        {mbOK, QMessageBox::Ok, mrOk},              {mbCancel, QMessageBox::Cancel, mrCancel},
        {mbAbort, QMessageBox::Abort, mrAbort},     {mbRetry, QMessageBox::Retry, mrRetry},
        {mbIgnore, QMessageBox::Ignore, mrIgnore},  {mbAll, QMessageBox::YesToAll, mrAll},
        {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    };
    QMessageBox::StandardButtons buttons;
    // Each requested flag adds its Qt button; a request with no flags still gets an OK button.
    for (const Map& m : map)
      if ((request.buttons & m.bit) != 0) buttons |= m.button;
    if (buttons == QMessageBox::NoButton) buttons = QMessageBox::Ok;
    box.setStandardButtons(buttons);
    // The guard is built just before exec, so it covers only this box and is removed right after
    // it closes.
    const TTypeAheadGuard typedAhead;
    int pressed = box.exec();
    // The pressed button counts only when it was among those requested.
    for (const Map& m : map)
      if (pressed == m.button && (request.buttons & m.bit) != 0) return m.result;
    // Any other result falls back to Cancel if offered, else No, else Ok.
    if ((request.buttons & mbCancel) != 0) return mrCancel;
    if ((request.buttons & mbNo) != 0) return mrNo;
    return mrOk;
  }

  bool InputQuery(const TInputRequest& request, QString& value) override {
    bool ok = false;
    const TTypeAheadGuard typedAhead;
    QString text = QInputDialog::getText(DialogParent(), CaptionOr(request.caption), request.prompt,
                                         request.masked ? QLineEdit::Password : QLineEdit::Normal,
                                         request.defaultValue, &ok);
    if (ok) value = text;
    return ok;
  }

  bool FileDialog(const TFileRequest& request, QString& fileName) override {
    const QString folder = DialogStartFolder(request.initialDir);
    // A file name is placed inside the start folder, so the dialog opens there with that name.
    QString start = request.fileName.isEmpty() ? folder : QFileInfo(folder, request.fileName).filePath();
    QString filter = QtFileFilter(request.filter);
    QString chosen = request.save ? QFileDialog::getSaveFileName(DialogParent(), request.title, start, filter)
                                  : QFileDialog::getOpenFileName(DialogParent(), request.title, start, filter);
    // An empty answer is how Qt's dialog reports a cancel.
    if (chosen.isEmpty()) return false;
    // A default extension is added only when the chosen name has none. With defaultExt "csv",
    // "report" becomes "report.csv", while "report.txt" stays as it is.
    if (!request.defaultExt.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
      chosen += QLatin1Char('.') + request.defaultExt;
    fileName = chosen;
    return true;
  }

  bool FolderDialog(const TFolderRequest& request, QString& folder) override {
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // Without allowCreate, the dialog is opened read-only.
    if (!request.allowCreate) options |= QFileDialog::ReadOnly;
    QString chosen = QFileDialog::getExistingDirectory(DialogParent(), request.title,
                                                       DialogStartFolder(request.initialDir), options);
    if (chosen.isEmpty()) return false;
    folder = chosen;
    return true;
  }

  bool FontDialog(QFont& font) override {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, DialogParent());
    if (ok) font = chosen;
    return ok;
  }

  bool ColorDialog(QColor& color) override {
    QColor chosen = QColorDialog::getColor(color, DialogParent());
    // Qt answers an invalid colour when the dialog is cancelled.
    if (!chosen.isValid()) return false;
    color = chosen;
    return true;
  }

  bool PrintDialog(QPrinter& printer) override {
    QPrintDialog dialog(&printer, DialogParent());
    // The dialog writes the chosen settings into the caller's printer.
    return dialog.exec() == QDialog::Accepted;
  }
};

TQtResponder& QtResponder() {
  // The responder is built on first use and kept for the program's lifetime.
  static TQtResponder responder;
  return responder;
}

// Null means the Qt responder is used.
TResponder* installed = nullptr;

}  // namespace

QString DialogStartFolder(const QString& path) {
  if (path.isEmpty()) return path;
  QString at = QFileInfo(QDir::cleanPath(path)).absoluteFilePath();
  // Walks up until an existing folder is found: "/data/reports/old/x.csv" gives "/data/reports"
  // when that is the deepest folder that exists. When a path's parent is the path itself, no
  // folder was found and the answer is empty.
  while (!QFileInfo(at).isDir()) {
    const QString up = QFileInfo(at).absolutePath();
    if (up == at) return QString();
    at = up;
  }
  return at;
}

TResponder& Responder() { return installed != nullptr ? *installed : QtResponder(); }

TResponder* SetResponder(TResponder* responder) {
  TResponder* previous = installed;
  // The previous responder is returned so a caller can put it back.
  installed = responder;
  return previous;
}

TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, const QString& caption) {
  return Responder().MessageBox(TMessageRequest{type, caption, text, buttons});
}

void ShowMessage(const QString& text) { MessageDlg(text, mtInformation, mbOK); }
void InformationBox(const QString& text, const QString& caption) { MessageDlg(text, mtInformation, mbOK, caption); }
void ErrorBox(const QString& text, const QString& caption) { MessageDlg(text, mtError, mbOK, caption); }
void WarningBox(const QString& text, const QString& caption) { MessageDlg(text, mtWarning, mbOK, caption); }
void PlainBox(const QString& text, const QString& caption) { MessageDlg(text, mtCustom, mbOK, caption); }
bool Confirm(const QString& text, const QString& caption) {
  // Only Yes confirms; any other answer counts as No.
  return MessageDlg(text, mtConfirmation, mbYesNo, caption) == mrYes;
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) {
  QString value = defaultValue;
  // A cancelled box answers the default text rather than an empty one.
  if (!Responder().InputQuery(TInputRequest{caption, prompt, defaultValue, false}, value)) return defaultValue;
  return value;
}

QString PasswordBox(const QString& caption, const QString& prompt, const QString& defaultValue) {
  QString value = defaultValue;
  if (!Responder().InputQuery(TInputRequest{caption, prompt, defaultValue, true}, value)) return defaultValue;
  return value;
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
  QString answer = value;
  // The caller's value changes only when the box is accepted.
  if (!Responder().InputQuery(TInputRequest{caption, prompt, value, false}, answer)) return false;
  value = answer;
  return true;
}

}  // namespace desktop::ui
