/*
 * Tests the shell helpers with TRecordingOpener installed in place of the real opener, so
 * addresses, files and programs are recorded as strings instead of launched. They check which web
 * and mail addresses are let through and how they are rewritten, that files open only inside a
 * given folder, that programs get their arguments as a list, the clipboard's text and pictures,
 * and TDropTarget passing dropped local files to its handler.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QWidget>

#include "desktop/ui/Shell.h"

namespace desktop::ui {
namespace {

// Records what would have been opened.
class TRecordingOpener : public TShellOpener {
 public:
  // The constructor installs this opener and keeps the one it replaced; the destructor puts that
  // one back, so each test leaves the global opener as it found it.
  TRecordingOpener() : previous_(SetShellOpener(this)) {}
  ~TRecordingOpener() override { SetShellOpener(previous_); }
  bool OpenUrl(const QUrl& url) override {
    opened << url.toString();
    return true;
  }
  bool StartProgram(const QString& program, const QStringList& arguments) override {
    // Joining with '|' records each argument's boundary, so one string shows exactly what the
    // program would receive.
    opened << program + QLatin1Char('|') + arguments.join(QLatin1Char('|'));
    return true;
  }
  QStringList opened;

 private:
  TShellOpener* previous_;
};

TEST(Shell, OnlyWebAndMailAddressesOpen) {
  TRecordingOpener opener;
  struct Case {
    const char* address;
    bool web;
    const char* opens;  // null: refused
  } cases[] = {
      {"http://corvane.com", true, "http://corvane.com"},
      {"https://corvane.com/a?b=1", true, "https://corvane.com/a?b=1"},
      {"www.corvane.com", true, "http://www.corvane.com"},
      {"file:///etc/passwd", true, nullptr},
      {"javascript:alert(1)", true, nullptr},
      {"ftp://corvane.com", true, nullptr},
      {"Calc.exe", true, nullptr},
      {"ann@corvane.com", false, "mailto:ann@corvane.com"},
      {"mailto:ann@corvane.com", false, "mailto:ann@corvane.com"},
      {"ann@corvane.com?attach=/etc/passwd", false, nullptr},
      {"ann@corvane.com,bob@x.com", false, nullptr},
      {"not an address", false, nullptr},
  };
  for (const Case& c : cases) {
    opener.opened.clear();
    // web selects OpenWebAddress or OpenMailAddress for the case.
    auto open = [&] { c.web ? OpenWebAddress(c.address) : OpenMailAddress(c.address); };
    if (c.opens == nullptr) {
      EXPECT_THROW(open(), EShellError) << c.address;
      EXPECT_TRUE(opener.opened.isEmpty()) << c.address;
    } else {
      EXPECT_NO_THROW(open()) << c.address;
      EXPECT_EQ(opener.opened, QStringList{c.opens}) << c.address;
    }
  }
}

TEST(Shell, FilesOpenOnlyInsideTheNamedFolder) {
  TRecordingOpener opener;
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("Forms");
  QFile(dir.filePath("Forms/f.txt")).open(QIODevice::WriteOnly);
  QFile(dir.filePath("secret.txt")).open(QIODevice::WriteOnly);
  // The link inside Forms points to a file outside it and is refused, as is a ".." path, a missing
  // file, and the folder itself.
  QFile::link(dir.filePath("secret.txt"), dir.filePath("Forms/link.txt"));
  QString forms = dir.filePath("Forms");
  EXPECT_NO_THROW(OpenFileIn(dir.filePath("Forms/f.txt"), forms));
  EXPECT_THROW(OpenFileIn(dir.filePath("Forms/../secret.txt"), forms), EShellError);
  EXPECT_THROW(OpenFileIn(dir.filePath("Forms/link.txt"), forms), EShellError);
  EXPECT_THROW(OpenFileIn(dir.filePath("Forms/missing.txt"), forms), EShellError);
  EXPECT_THROW(OpenFileIn(forms, forms), EShellError);
  // Only the one good file was opened.
  ASSERT_EQ(opener.opened.size(), 1);
  EXPECT_TRUE(opener.opened[0].endsWith("Forms/f.txt"));
}

TEST(Shell, ProgramsStartWithAnArgumentList) {
  TRecordingOpener opener;
  // The arguments arrive unsplit and unparsed, so the text with a semicolon stays one argument.
  StartProgram("frenwick", {"a b", "; rm -rf /"});
  EXPECT_EQ(opener.opened, QStringList{"frenwick|a b|; rm -rf /"});
  // An empty program name raises.
  EXPECT_THROW(StartProgram(""), EShellError);
}

TEST(Shell, ClipboardHoldsTextAndPictures) {
  Clipboard().SetAsText("copied");
  EXPECT_EQ(Clipboard().AsText(), "copied");
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  Clipboard().SetPicture(image);
  EXPECT_TRUE(Clipboard().HasPicture());
  EXPECT_EQ(Clipboard().Picture().pixelColor(1, 1), QColor(Qt::blue));
  // After Clear, no picture remains.
  Clipboard().Clear();
  EXPECT_FALSE(Clipboard().HasPicture());
}

TEST(Shell, DroppedFilesReachTheHandler) {
  QWidget panel;
  QStringList got;
  new TDropTarget(&panel, [&](const QStringList& files) { got = files; });
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.jpg"), QUrl::fromLocalFile("/tmp/b.jpg"), QUrl("http://x.com/c")});
  panel.show();
  // The drag enter is accepted because the data carries URLs.
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&panel, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&panel, &drop);
  // The handler gets only the two local files; the http URL is left out.
  EXPECT_EQ(got, (QStringList{"/tmp/a.jpg", "/tmp/b.jpg"}));
}

}  // namespace
}  // namespace desktop::ui
