/*
 * Sends web addresses, mail addresses, local files and program starts through the installed
 * TShellOpener once each input passes its checks. EShellError is raised on a rejected input or
 * when the opener reports failure. A null installed pointer falls back to a function-local desktop
 * opener. The file also wraps the Qt clipboard. TDropTarget filters a widget's drag and drop
 * events and hands the local files of a drop to a callback.
 */
#include "desktop/ui/Shell.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>

#include "desktop/ui/Guard.h"

namespace desktop::ui {

namespace {

class TDesktopOpener : public TShellOpener {
 public:
  bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
  bool StartProgram(const QString& program, const QStringList& arguments) override {
    return QProcess::startDetached(program, arguments);
  }
};

// Not owned: whoever calls SetShellOpener keeps the opener alive while it is installed.
TShellOpener* installed = nullptr;

std::string Text(const QString& s) { return s.toStdString(); }

}  // namespace

TShellOpener& ShellOpener() {
  static TDesktopOpener desktop;
  return installed != nullptr ? *installed : desktop;
}

TShellOpener* SetShellOpener(TShellOpener* opener) {
  TShellOpener* previous = installed;
  installed = opener;
  return previous;
}

void OpenWebAddress(const QString& address) {
  QString text = address.trimmed();
  if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) text.prepend(QLatin1String("http://"));
  // StrictMode rejects malformed text. The scheme must then be http or https and the host
  // non-empty, so other schemes and host-less URLs are refused. Error messages quote the address
  // as passed, not the trimmed text.
  QUrl url(text, QUrl::StrictMode);
  QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    throw EShellError("Not a web address: " + Text(address));
  if (!ShellOpener().OpenUrl(url)) throw EShellError("Could not open " + Text(address));
}

void OpenMailAddress(const QString& address) {
  QString text = address.trimmed();
  // Seven is the length of "mailto:", which is stripped in any case.
  if (text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) text = text.mid(7);
  // One plain address: no further headers or recipients ride along.
  static const QRegularExpression plain(QStringLiteral("^[^\\s@?&,;:<>\"]+@[^\\s@?&,;:<>\"/]+$"));
  // This requires exactly one "@" with a non-empty part on each side. Whitespace, quotes, angle
  // brackets and ?&,;: are refused everywhere, and "/" is refused after the "@". A query such as
  // "a@b?cc=c" or a list such as "a@b,c@d" is therefore refused.
  if (!plain.match(text).hasMatch()) throw EShellError("Not a mail address: " + Text(address));
  QUrl url(QStringLiteral("mailto:") + text);
  if (!url.isValid() || !ShellOpener().OpenUrl(url)) throw EShellError("Could not open " + Text(address));
}

void OpenFileIn(const QString& path, const QString& allowedFolder) {
  // canonicalFilePath resolves links and ".." and returns empty when the path does not exist, so a
  // missing folder or file is refused.
  QString folder = QFileInfo(allowedFolder).canonicalFilePath();
  QString file = QFileInfo(path).canonicalFilePath();
  // Appending "/" stops a sibling such as "/data2/x" passing for the folder "/data". The folder
  // itself fails because it is not a file.
  if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')) || !QFileInfo(file).isFile())
    throw EShellError("Not a file of " + Text(allowedFolder) + ": " + Text(path));
  if (!ShellOpener().OpenUrl(QUrl::fromLocalFile(file))) throw EShellError("Could not open " + Text(path));
}

void StartProgram(const QString& program, const QStringList& arguments) {
  // An empty or all-blank program name is refused without calling the opener.
  if (program.trimmed().isEmpty() || !ShellOpener().StartProgram(program, arguments))
    throw EShellError("Could not start " + Text(program));
}

QString TClipboard::AsText() const { return QGuiApplication::clipboard()->text(); }
void TClipboard::SetAsText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
bool TClipboard::HasText() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // mimeData can be null, which counts as no text.
  return data != nullptr && data->hasText();
}
QImage TClipboard::Picture() const { return QGuiApplication::clipboard()->image(); }
void TClipboard::SetPicture(const QImage& image) { QGuiApplication::clipboard()->setImage(image); }
bool TClipboard::HasPicture() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data != nullptr && data->hasImage();
}
void TClipboard::Clear() { QGuiApplication::clipboard()->clear(); }

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr) return files;
  // Only local files are kept; web URLs in the same drop are skipped.
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

TDropTarget::TDropTarget(QWidget* target, std::function<void(const QStringList&)> onDrop)
    : QObject(target), onDrop_(std::move(onDrop)) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

bool TDropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      // The event is consumed either way, but it is accepted only when at least one local file is
      // dragged.
      if (!DroppedFiles(e->mimeData()).isEmpty()) e->acceptProposedAction();
      return true;
    }
    case QEvent::DragMove:
      static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      QStringList files = DroppedFiles(e->mimeData());
      // A drop with no local files is consumed without calling the handler.
      if (files.isEmpty()) return true;
      e->acceptProposedAction();
      // The handler runs only when one was given, and then through Guarded.
      if (onDrop_) Guarded([&] { onDrop_(files); });
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace desktop::ui
