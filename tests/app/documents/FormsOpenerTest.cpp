// The Forms file opener: only plain names of allowed, non-program files in
// the Forms folder reach the shell; everything else gets a message naming it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <filesystem>

#include "app/documents/FormsOpener.h"
#include "desktop/ui/ScriptedResponder.h"
#include "desktop/ui/Shell.h"

namespace mavrel::documents {
namespace {

// Tests the Forms file opener on a temporary Forms folder. The recording opener stands in for the
// shell: it stores each URL's local file path and launches nothing. SetUp creates the folder and
// sample files and installs the recorder; TearDown puts the previous opener back and deletes the
// folder. One test sends a table of code and type pairs through Open. Each pair must either hand
// exactly one file to the shell with no message, or hand none and show one message containing the
// expected text. The other test reads the allowed types from a settings file.
class TRecordingOpener : public desktop::ui::TShellOpener {
 public:
  bool OpenUrl(const QUrl& url) override {
    opened.push_back(url.toLocalFile());
    return true;
  }
  bool StartProgram(const QString&, const QStringList&) override { return false; }
  QStringList opened;
};

class FormsOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created folder's name from here
    // on.
    char pattern[] = "/tmp/mavrel-forms-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = QString(pattern);
    forms_ = root_ + "/Forms";
    QDir().mkpath(forms_);
    // F04 has an upper-case extension to check that lookup ignores case. F05.txt then gets execute
    // bits, so its type passes but it is refused as a program.
    for (const char* name : {"F01.pdf", "F02.exe", "F03.desktop", "F04.PDF", "F05.txt"}) Touch(name);
    ::chmod((forms_ + "/F05.txt").toLocal8Bit().constData(), 0755);
    // The previous opener is kept so TearDown can restore it; otherwise later code would call this
    // fixture's destroyed recorder.
    previous_ = desktop::ui::SetShellOpener(&opener_);
  }
  void TearDown() override {
    desktop::ui::SetShellOpener(previous_);
    std::filesystem::remove_all(root_.toStdString());
  }
  void Touch(const QString& name) {
    QFile f(forms_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }

  QString root_, forms_;
  TRecordingOpener opener_;
  desktop::ui::TShellOpener* previous_ = nullptr;
};

TEST_F(FormsOpenerTest, OpensOnlyPlainNamesOfAllowedFiles) {
  desktop::ui::TScriptedResponder responder;
  desktop::ui::TResponderScope scope(responder);
  const TFormsOpener opener(forms_, TFormsOpener::DefaultTypes());
  struct TCase {
    const char *code, *tipe;
    const char* opened;   // file handed to the shell, or null
    const char* message;  // part of the message otherwise
  };
  const TCase cases[] = {
      {"F01", "pdf", "F01.pdf", nullptr},
      {"f04", "pdf", "F04.PDF", nullptr},  // found whatever its case
      {"..\\x", "pdf", nullptr, "\"..\\x.pdf\": it is not a plain file name."},
      {"a/b", "pdf", nullptr, "\"a/b.pdf\": it is not a plain file name."},
      {"F02", "exe", nullptr, "files of type \"exe\" are not opened"},
      {"F03", "desktop", nullptr, "files of type \"desktop\" are not opened"},
      {"F05", "txt", nullptr, "\"F05.txt\": it is marked as a program."},
      {"F09", "pdf", nullptr, "\"F09.pdf\": there is no such file in the Forms folder."},
      {"", "pdf", nullptr, "no code or no type"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.code) + "." + c.tipe);
    opener_.opened.clear();
    responder.Clear();
    // A refused pair shows one message, so one Ok answer is queued for it. Accepted pairs queue
    // nothing and must ask nothing.
    if (c.opened == nullptr) responder.AnswerMessage(desktop::ui::mrOk);
    const bool ok = opener.Open(c.code, c.tipe);
    EXPECT_EQ(ok, c.opened != nullptr);
    if (c.opened != nullptr) {
      ASSERT_EQ(opener_.opened.size(), 1);
      // Only the file name is compared, and it is the name as stored on disk: code "f04" must
      // reach "F04.PDF".
      EXPECT_EQ(QFileInfo(opener_.opened[0]).fileName().toStdString(), c.opened);
      EXPECT_TRUE(responder.Asked().empty());
    } else {
      EXPECT_TRUE(opener_.opened.isEmpty());
      ASSERT_EQ(responder.Asked().size(), 1u);
      EXPECT_TRUE(responder.Asked()[0].text.contains(c.message)) << responder.Asked()[0].text.toStdString();
    }
  }
}

TEST_F(FormsOpenerTest, TypesComeFromTheSettingsFile) {
  const QString ini = root_ + "/mavrel.INI";
  // The file does not exist yet, so the defaults come back.
  EXPECT_EQ(TFormsOpener::TypesFromSettings(ini), TFormsOpener::DefaultTypes());
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // CRLF line ends and a space after the comma; the expected list shows the entries trimmed.
  f.write("[Detail]\r\nFormsTypes=pdf, dwg\r\n");
  f.close();
  EXPECT_EQ(TFormsOpener::TypesFromSettings(ini), (QStringList{"pdf", "dwg"}));
}

}  // namespace
}  // namespace mavrel::documents
