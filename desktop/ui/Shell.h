// The shell: opening web and mail addresses, opening files, starting
// programs, the clipboard and files dropped from the file manager.
//
// Only what the caller allows is opened: web addresses (http, https, or a
// bare "www." host), mail addresses (mailto), and files inside a folder the
// caller names. Programs start from a program path and an argument list,
// never from a command string a shell would interpret. Everything goes
// through one opener, which tests replace to record what would be opened.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMimeData;
class QWidget;
#include <functional>
#include <stdexcept>
#include <string>

namespace desktop::ui {

class EShellError : public std::runtime_error {
 public:
  explicit EShellError(const std::string& message) : std::runtime_error(message) {}
};

// What actually opens things. The default hands URLs to the desktop and
// starts programs detached.
class TShellOpener {
 public:
  virtual ~TShellOpener() = default;
  virtual bool OpenUrl(const QUrl& url) = 0;
  virtual bool StartProgram(const QString& program, const QStringList& arguments) = 0;
};

TShellOpener& ShellOpener();
// Installs an opener (null: the desktop's); answers the previous one.
TShellOpener* SetShellOpener(TShellOpener* opener);

// Opens a web address ("http://...", "https://...", "www...."). Raises
// EShellError for any other kind of address or when nothing could open it.
void OpenWebAddress(const QString& address);
// Writes a mail to `address` (with or without "mailto:"). Raises EShellError
// for anything that is not a plain mail address.
void OpenMailAddress(const QString& address);
// Opens a file with its program, only when it lies inside `allowedFolder`
// (after resolving links and ".."). Raises EShellError otherwise.
void OpenFileIn(const QString& path, const QString& allowedFolder);
// Starts a program with an argument list. Raises EShellError when it cannot start.
void StartProgram(const QString& program, const QStringList& arguments = {});

// The system clipboard: text and pictures.
class TClipboard {
 public:
  QString AsText() const;
  void SetAsText(const QString& text);
  bool HasText() const;
  QImage Picture() const;
  void SetPicture(const QImage& image);
  bool HasPicture() const;
  void Clear();
};

TClipboard& Clipboard();

// Accepts files dropped on a widget from the file manager and hands their
// local paths to a handler (run guarded).
class TDropTarget : public QObject {
  Q_OBJECT

 public:
  TDropTarget(QWidget* target, std::function<void(const QStringList& files)> onDrop);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const QStringList&)> onDrop_;
};

// The local files of a drop (or of a clipboard's file list).
QStringList DroppedFiles(const QMimeData* data);

}  // namespace desktop::ui
