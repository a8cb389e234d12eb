// Frenwick's window driven as a user would: the memo after each step and
// answer, against a loopback HTTPS server and a scripted responder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>

#include "app/common/ColorButton.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/ScriptedResponder.h"
#include "desktop/ui/Shell.h"
#include "tests/upgrade/HttpsTestServer.h"
#include "upgrade/MainForm.h"
#include "upgrade/PanelFill.h"

namespace frenwick {
namespace {

using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;

// The colours the window's buttons and panel gradient are expected to use.
const QColor kLime(0, 255, 0), kBlue(0, 0, 255);

// Answers from the script and keeps the memo as each box saw it.
class TMemoResponder : public desktop::ui::TScriptedResponder {
 public:
  TMainForm* form = nullptr;
  std::vector<QStringList> memoAtBox;
  // Records the memo before delegating, so each entry shows the text visible when that box came
  // up. It records an empty list while no form is set.
  desktop::ui::TModalResult MessageBox(const desktop::ui::TMessageRequest& request) override {
    memoAtBox.push_back(form ? form->MemoLines() : QStringList());
    return TScriptedResponder::MessageBox(request);
  }
  QStringList Texts() const {
    QStringList texts;
    for (const auto& a : Asked()) texts << a.text;
    return texts;
  }
};

// Records every URL asked for and reports success or failure according to `succeed`. Starting a
// program always fails.
class TRecordingOpener : public desktop::ui::TShellOpener {
 public:
  bool succeed = true;
  QList<QUrl> opened;
  bool OpenUrl(const QUrl& url) override {
    opened << url;
    return succeed;
  }
  bool StartProgram(const QString&, const QStringList&) override { return false; }
};

// The clock behind the blinking label, moved by hand so each blink phase is predictable.
class TFakeClock : public desktop::ui::TClockSource {
 public:
  QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(9, 0));
  QDateTime Now() const override { return now; }
};

class MainFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    server_ = new test::THttpsTestServer;
    QString error;
    ASSERT_TRUE(server_->Start(error)) << error.toStdString();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Makes the responder and opener process-wide, keeping the previous ones to restore in TearDown.
  // Any box without a scripted answer counts as a test failure. The stamped fixture becomes the
  // installed program, so its current version reads 3.30.0.
  void SetUp() override {
    ASSERT_TRUE(install_.isValid());
    previousResponder_ = desktop::ui::SetResponder(&responder_);
    previousOpener_ = desktop::ui::SetShellOpener(&opener_);
    responder_.SetOnUnanswered([](const desktop::ui::TAsked& a) { ADD_FAILURE() << "unanswered: " << a.text.toStdString(); });
    server_->ClearRoutes();
    // The installed program: the stamped fixture.
    QFile::remove(install_.filePath("mavrel"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPGRADE_VERSION_FIXTURE), install_.filePath("mavrel")));
  }
  void TearDown() override {
    // The form is destroyed before the previous responder and opener come back, so nothing it does
    // on teardown reaches them. A leftover override cursor means a wait cursor set for a download
    // was never restored.
    form_.reset();
    desktop::ui::SetShellOpener(previousOpener_);
    desktop::ui::SetResponder(previousResponder_);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }

  // Unreachable settings point at a dead port. In the program list, "bad/name" is expected to be
  // dropped, leaving the default entry first and then Zeta.
  TUpgradeSettings Settings(bool reachable = true) const {
    TUpgradeSettings s;
    s.DownloadBase = reachable ? server_->BaseUrl() + "files/" : QStringLiteral("https://127.0.0.1:%1/").arg(DeadPort());
    s.ReleasePage = QStringLiteral("https://releases.test/notes.html");
    s.CaFile = server_->CertFile();
    s.Programs = QStringLiteral("Zeta, bad/name");
    s.StallTimeoutSeconds = 30;
    return s;
  }
  // The listener closes when s goes out of scope, so nothing listens on the returned port
  // afterwards.
  static quint16 DeadPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
  }

  // Shows the window and waits for its connection check.
  TMainForm& Open(const TUpgradeSettings& settings) {
    // The responder learns the form before show, so boxes raised during the check also record the
    // memo.
    form_ = std::make_unique<TMainForm>(settings, install_.path());
    responder_.form = form_.get();
    QSignalSpy checked(form_.get(), &TMainForm::ConnectionChecked);
    form_->show();
    // EXPECT rather than ASSERT, because this helper returns a reference.
    EXPECT_TRUE(checked.wait(10000));
    return *form_;
  }

  // Builds the same sha256sum-style line as the downloader tests, so the file route below passes
  // verification.
  void ServeGood(const QByteArray& body) {
    server_->SetRoute("/files/SHA256SUMS",
                      {200, QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  mavrel\n"});
    server_->SetRoute("/files/mavrel", {200, body});
  }

  static test::THttpsTestServer* server_;
  QTemporaryDir install_;
  TMemoResponder responder_;
  TRecordingOpener opener_;
  desktop::ui::TResponder* previousResponder_ = nullptr;
  desktop::ui::TShellOpener* previousOpener_ = nullptr;
  std::unique_ptr<TMainForm> form_;
};

test::THttpsTestServer* MainFormTest::server_ = nullptr;

TEST_F(MainFormTest, WindowAtStartAndTheConnectionCheck) {
  struct TCase {
    bool reachable;
    const char* caption;
    QStringList memo;
  };
  const TCase cases[] = {
      {true, " Connected  to  Internet", {"", "Connected  to  Internet", "", "Select Software to UpGrade"}},
      {false, " No  Internet  Connection", {"", "No  Internet  Connection"}},
  };
  for (const TCase& c : cases) {
    // Replacing form_ destroys the previous case's window. Layout and colours are checked before
    // show, so they come from construction alone.
    form_ = std::make_unique<TMainForm>(Settings(c.reachable), install_.path());
    TMainForm& f = *form_;
    EXPECT_EQ(f.windowTitle(), QStringLiteral(" Frenwick"));
    EXPECT_EQ(f.size(), QSize(560, 450));
    EXPECT_EQ(f.Selecta->count(), 2);
    EXPECT_EQ(f.Selecta->itemText(0), QStringLiteral("Mavrel"));
    EXPECT_EQ(f.Selecta->itemText(1), QStringLiteral("Zeta"));
    EXPECT_EQ(f.SelectedName(), QStringLiteral("Mavrel"));
    EXPECT_EQ(f.Selecta->geometry(), QRect(188, 16, 180, f.Selecta->height()));
    EXPECT_EQ(f.CheckBtn->geometry(), QRect(186, 56, 180, 25));
    EXPECT_EQ(f.CancelBtn->geometry(), QRect(186, 216, 180, 25));
    EXPECT_EQ(f.CurVer->geometry().topLeft(), QPoint(26, 120));
    EXPECT_EQ(f.CheckBtn->BackColor(), kBlue);
    EXPECT_EQ(f.CancelBtn->BackColor(), kLime);
    EXPECT_EQ(f.CancelBtn->HoverColor(), kBlue);
    EXPECT_EQ(f.CancelBtn->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.BodyPanel->StartColor(), kLime);
    EXPECT_EQ(f.BodyPanel->EndColor(), kBlue);
    EXPECT_EQ(f.Memo1->palette().color(QPalette::Base), QColor(255, 255, 196));
    EXPECT_EQ(f.Memo1->height(), 136);
    responder_.form = &f;
    QSignalSpy checked(&f, &TMainForm::ConnectionChecked);
    // Showing the window starts the connection check.
    f.show();
    // Until the check answers (up to its time-out) the window says it is checking.
    EXPECT_EQ(f.MemoLines(), (QStringList{"", TMainForm::kChecking}));
    EXPECT_FALSE(f.StatusBar->currentMessage().isEmpty());
    ASSERT_TRUE(checked.wait(10000));
    EXPECT_TRUE(f.StatusBar->currentMessage().isEmpty());
    EXPECT_EQ(f.windowTitle(), QLatin1String(c.caption));
    EXPECT_EQ(f.MemoLines(), c.memo);
    EXPECT_FALSE(f.CheckBtn->isVisible());
    EXPECT_FALSE(f.CurVer->isVisible());
    // Any pick shows the button, the entry shown at start too.
    emit f.Selecta->activated(0);
    EXPECT_TRUE(f.CheckBtn->isVisible());
    EXPECT_EQ(f.MemoLines(), (QStringList{"", "Click  \"Check for UpGrades\" "}));
  }
}

TEST_F(MainFormTest, CheckOpenPageAndDownload) {
  const QByteArray fresh = "the new program, stamped or not";
  ServeGood(fresh);
  TFakeClock clock;
  desktop::ui::TClockSource* previousClock = desktop::ui::SetClockSource(&clock);
  TMainForm& f = Open(Settings());
  emit f.Selecta->activated(0);
  // Answers are taken in queue order. The first Yes opens the release page, the second starts the
  // download, and both boxes run inside the click.
  responder_.AnswerMessage(mrYes);  // check the web
  responder_.AnswerMessage(mrYes);  // download
  QSignalSpy done(&f, &TMainForm::DownloadFinished);
  f.CheckBtn->click();
  EXPECT_EQ(responder_.Texts(), (QStringList{"Check Web for Upgrade ?", "Download the Upgrade ?"}));
  ASSERT_EQ(responder_.memoAtBox.size(), 2u);
  EXPECT_EQ(responder_.memoAtBox[0],
            (QStringList{"mavrel  Current  Version  3.30.0", "", " CLOSE the Web Page ...",
                         "... after noting the Latest Version details of  mavrel"}));
  EXPECT_EQ(responder_.memoAtBox[1], (QStringList{"", "To procede with the Download, click Yes.", ""}));
  ASSERT_EQ(opener_.opened.size(), 1);
  EXPECT_EQ(opener_.opened[0].toString(), QStringLiteral("https://releases.test/notes.html"));
  EXPECT_EQ(f.MemoLines(), (QStringList{"", "Downloading  mavrel", "", "Please Wait"}));
  // A wait cursor stays up for as long as the download runs.
  EXPECT_NE(QApplication::overrideCursor(), nullptr);

  // The version blinks between white and black while the download runs.
  EXPECT_TRUE(f.CurVer->isVisible());
  EXPECT_EQ(f.CurVer->text(), QStringLiteral("Current  Version  3.30.0"));
  auto colour = [&] { return f.CurVer->palette().color(QPalette::WindowText); };
  EXPECT_EQ(colour(), QColor(Qt::white));
  // Each 500 ms step flips the label's colour, giving white, black, white, black from the moment
  // the download starts.
  clock.now = clock.now.addMSecs(500);
  f.CurVer->Update();
  EXPECT_EQ(colour(), QColor(Qt::black));
  clock.now = clock.now.addMSecs(500);
  f.CurVer->Update();
  EXPECT_EQ(colour(), QColor(Qt::white));
  clock.now = clock.now.addMSecs(500);
  f.CurVer->Update();
  EXPECT_EQ(colour(), QColor(Qt::black));

  // The transfer itself completes asynchronously after the click returns.
  ASSERT_TRUE(done.wait(10000));
  EXPECT_TRUE(done.at(0).at(0).toBool());
  EXPECT_EQ(f.MemoLines(), (QStringList{"mavrel  Download was Successful.", "", "Close Frenwick", "",
                                        "Then re-start  mavrel"}));
  EXPECT_EQ(f.CancelBtn->text(), QStringLiteral("OK - Close Frenwick"));
  EXPECT_EQ(f.CancelBtn->BackColor(), kLime);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Success stops the blinking on white.
  EXPECT_EQ(colour(), QColor(Qt::white));
  clock.now = clock.now.addMSecs(500);
  f.CurVer->Update();
  EXPECT_EQ(colour(), QColor(Qt::white));
  QFile installed(install_.filePath("mavrel"));
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  EXPECT_EQ(installed.readAll(), fresh);
  desktop::ui::SetClockSource(previousClock);
}

TEST_F(MainFormTest, AnswersThatSkipOrFail) {
  struct TCase {
    const char* what;
    bool pageOpens;
    std::vector<int> answers;
    QStringList asked;
    int opened;
    QStringList memo;  // after the last box
  };
  const QStringList versionMemo{"mavrel  Current  Version  3.30.0", "", " CLOSE the Web Page ...",
                                "... after noting the Latest Version details of  mavrel"};
  const TCase cases[] = {
      {"no, no", true, {mrNo, mrNo}, {"Check Web for Upgrade ?", "Download the Upgrade ?"}, 0, versionMemo},
      {"page fails, no download", false, {mrYes, mrOk, mrNo},
       {"Check Web for Upgrade ?", "Exception 05: Could Not Open Web Address.", "Download the Upgrade ?"}, 1,
       {"", "To procede with the Download, click Yes.", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    responder_.Clear();
    opener_.opened.clear();
    opener_.succeed = c.pageOpens;
    TMainForm& f = Open(Settings());
    const int fileHits = server_->Hits("/files/mavrel");
    // Picking the second entry first checks that its local file name is the lowercase entry.
    // Picking the first entry again returns to the fixture program.
    emit f.Selecta->activated(1);
    EXPECT_EQ(f.LocalFileName(), QStringLiteral("zeta"));
    // In the second case the opener fails: the first Yes raises the error box, Ok closes it, and
    // No declines the download. An unchanged hit count on the file route proves nothing was
    // fetched.
    for (int a : c.answers) responder_.AnswerMessage(a);
    emit f.Selecta->activated(0);
    f.CheckBtn->click();
    EXPECT_EQ(responder_.Texts(), c.asked);
    EXPECT_EQ(opener_.opened.size(), c.opened);
    EXPECT_EQ(f.MemoLines(), c.memo);
    EXPECT_FALSE(f.Downloading());
    EXPECT_EQ(server_->Hits("/files/mavrel"), fileHits);
  }
}

TEST_F(MainFormTest, FailedDownloadKeepsBlinkingAndCancelAborts) {
  // The manifest does not list the program.
  server_->SetRoute("/files/SHA256SUMS", {200, QByteArray(64, 'a') + "  other\n"});
  TMainForm& f = Open(Settings());
  emit f.Selecta->activated(0);
  // No to the web page and Yes to the download, so the opener is never used.
  responder_.AnswerMessage(mrNo);
  responder_.AnswerMessage(mrYes);
  QSignalSpy done(&f, &TMainForm::DownloadFinished);
  f.CheckBtn->click();
  ASSERT_TRUE(done.wait(10000));
  EXPECT_EQ(f.MemoLines(), (QStringList{"", "mavrel Download Error.", "mavrel is not listed in SHA256SUMS."}));
  // A failed download keeps the label blinking and leaves the installed fixture byte for byte as
  // it was.
  EXPECT_TRUE(f.CurVer->Blinking());
  EXPECT_EQ(f.CancelBtn->text(), QStringLiteral("OK - Close Frenwick"));
  QFile installed(install_.filePath("mavrel"));
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  QFile fixture(QStringLiteral(UPGRADE_VERSION_FIXTURE));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  EXPECT_EQ(installed.readAll(), fixture.readAll());

  // A stalled transfer: the cancel button aborts it, and then closes.
  const QByteArray body(4000, 'x');
  ServeGood(body);
  // Replaces the file route ServeGood just set with one that stalls after 2000 of the 4000 bytes.
  server_->SetRoute("/files/mavrel", {200, body, {}, 0, true});
  QSignalSpy progress(f.StatusBar, &QStatusBar::messageChanged);
  // Called directly, so no boxes are asked. The status bar shows the progress of the half body
  // that arrived.
  f.DownloadUpgrade();
  ASSERT_TRUE(progress.wait(10000));
  EXPECT_EQ(f.StatusBar->currentMessage(), QStringLiteral("2000 of 4000 bytes"));
  EXPECT_TRUE(f.Downloading());
  // While a download runs, the button aborts it, and DownloadFinished must already have been
  // emitted when the click returns. Once idle, the same button closes the window.
  f.CancelBtn->click();
  ASSERT_EQ(done.count(), 2);
  EXPECT_EQ(f.MemoLines(), (QStringList{"", "mavrel Download Error.", "The download was cancelled."}));
  EXPECT_TRUE(f.isVisible());
  f.CancelBtn->click();
  EXPECT_FALSE(f.isVisible());
}

TEST_F(MainFormTest, NotConnectedShowsTheStateOnly) {
  ServeGood("never fetched");
  const int hits = server_->TotalHits();
  TMainForm& f = Open(Settings(false));
  responder_.AnswerMessage(mrOk);
  // Without a connection, only the "Not Connected" box appears. The memo stays as the check left
  // it, and no request reaches the server.
  f.DownloadUpgrade();
  EXPECT_EQ(responder_.Texts(), QStringList{"Not Connected"});
  EXPECT_EQ(f.MemoLines(), (QStringList{"", "No  Internet  Connection"}));
  EXPECT_EQ(server_->TotalHits(), hits);
}

}  // namespace
}  // namespace frenwick
