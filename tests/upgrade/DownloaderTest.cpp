// Downloads against a loopback HTTPS server: what gets installed, and that
// every failure leaves the installed program byte for byte as it was, no
// temporary file behind and nothing in the current folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>

#include "tests/upgrade/HttpsTestServer.h"
#include "upgrade/ConnectionCheck.h"
#include "upgrade/Downloader.h"

namespace frenwick {
namespace {

using test::TRoute;

// Byte i is seed + 7*i, wrapped to a char. So Bytes(3000, 'a') and Bytes(3000, 'b') differ at
// every index and hash differently, which the wrong-hash case needs.
QByteArray Bytes(int size, char seed) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>(seed + i * 7);
  return b;
}

// Builds one manifest line in sha256sum form: lowercase hex digest, two spaces, the name and a
// newline. Lines can be joined to make a manifest with several entries.
QByteArray Sum(const QByteArray& data, const QByteArray& name) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() + "  " + name + "\n";
}

// Returns the text "<missing>" when the file cannot be opened. A vanished file then never compares
// equal to expected contents, even empty ones.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class DownloadTest : public ::testing::Test {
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

  // Points at the shared server's /files path and trusts its self-signed certificate. The
  // one-second stall timeout lets the stalling route fail quickly.
  TUpgradeSettings Settings() const {
    TUpgradeSettings s;
    s.DownloadBase = server_->BaseUrl() + QStringLiteral("files");
    s.CaFile = server_->CertFile();
    s.StallTimeoutSeconds = 1;
    return s;
  }

  static test::THttpsTestServer* server_;
};

test::THttpsTestServer* DownloadTest::server_ = nullptr;

// Runs `body` with the effective user of nobody when the tests run as root,
// who would otherwise write into a read-only folder anyway.
void AsUnprivileged(const std::function<void()>& body) {
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  body();
  // A failed ASSERT inside body only returns from body, so root is still restored here. If
  // dropping to nobody fails, body never runs.
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
}

TEST_F(DownloadTest, InstallsOnlyAVerifiedCompleteFile) {
  const QByteArray oldBytes = "the installed program";
  const QByteArray good = Bytes(3000, 'a');
  const QByteArray kilobyte = Bytes(1024, 'k');
  // A decoy entry comes before the real one, so the downloader must find its line by name rather
  // than take the first.
  const QByteArray goodSums = Sum(Bytes(10, 'z'), "frenwick") + Sum(good, "mavrel");
  struct TCase {
    const char* what;
    QByteArray sums;
    TRoute file;
    std::function<void(TUpgradeSettings&)> tweak;
    bool readOnly;
    const char* reason;  // null: success
    QByteArray installed;
  };
  // These are absolute redirect targets. The http one names the very file route, so following it
  // would succeed unless the scheme itself is refused. The https one names /files/other, which
  // always serves the good bytes.
  const QByteArray httpTarget = QStringLiteral("http://127.0.0.1:%1/files/mavrel").arg(server_->Port()).toLatin1();
  const QByteArray httpsTarget = QStringLiteral("https://127.0.0.1:%1/files/other").arg(server_->Port()).toLatin1();
  // Each row holds: the manifest text, the file route, an optional settings change, whether the
  // install folder is read-only, a substring the failure reason must contain (null for success),
  // and the bytes that should end up installed. In the short-body row, extraLength 100 makes the
  // server claim 3100 bytes but send 3000. In the stall row, half the body arrives and then
  // nothing, which outlasts the one-second timeout.
  const std::vector<TCase> cases = {
      {"good file", goodSums, {200, good}, {}, false, nullptr, good},
      {"exactly 1024 bytes", Sum(kilobyte, "mavrel"), {200, kilobyte}, {}, false, nullptr, kilobyte},
      {"redirect to https", goodSums, {302, "", httpsTarget}, {}, false, nullptr, good},
      {"wrong hash", Sum(Bytes(3000, 'b'), "mavrel"), {200, good}, {}, false, "does not match", {}},
      {"name missing from the manifest", Sum(good, "mavrel.old") + Sum(good, "Mavrel"), {200, good}, {}, false,
       "not listed", {}},
      {"404", goodSums, {404, "gone"}, {}, false, "404", {}},
      {"500", goodSums, {500, "broken"}, {}, false, "500", {}},
      {"manifest 404", {}, {200, good}, {}, false, "404", {}},
      {"body shorter than its Content-Length", goodSums, {200, good, {}, 100}, {}, false, "ended after 3000 of 3100", {}},
      {"stall past the timeout", goodSums, {200, good, {}, 0, true}, {}, false, "No data arrived", {}},
      {"redirect to http", goodSums, {302, "", httpTarget}, {}, false, "non-https", {}},
      {"body over the cap", goodSums, {200, good}, [](TUpgradeSettings& s) { s.MaxDownloadBytes = 2999; }, false,
       "larger than the limit of 2999", {}},
      {"empty body", Sum({}, "mavrel"), {200, {}}, {}, false, "empty", {}},
      {"untrusted certificate", goodSums, {200, good}, [](TUpgradeSettings& s) { s.CaFile.clear(); }, false, "SSL", {}},
      {"http base", goodSums, {200, good},
       [](TUpgradeSettings& s) { s.DownloadBase.replace(QStringLiteral("https:"), QStringLiteral("http:")); }, false,
       "not an https address", {}},
      {"read-only install folder", goodSums, {200, good}, {}, true, "Cannot write in the install folder", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    server_->ClearRoutes();
    // A null sums (the `{}` rows) leaves the manifest unrouted, so the server answers its default
    // 404. Sum({}, ...) is not null, so the empty-body row still gets a manifest.
    if (!c.sums.isNull()) server_->SetRoute("/files/SHA256SUMS", {200, c.sums});
    server_->SetRoute("/files/mavrel", c.file);
    server_->SetRoute("/files/other", {200, good});
    // Recorded so that settings refused up front can be shown never to reach the server.
    const int hitsBefore = server_->TotalHits();

    // Each case gets a fresh root with separate install and working folders. A stray file written
    // by relative path then shows up in cwd, and one case cannot leave anything for the next.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir("install") && QDir(root.path()).mkdir("cwd"));
    const QString install = root.filePath("install"), cwd = root.filePath("cwd");
    const QString target = install + "/mavrel";
    {
      QFile old(target);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(oldBytes);
    }
    // The 0750 mode is checked at the end: a successful install must carry it over, and a failure
    // must leave it untouched.
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0750), 0);
    // Lets the unprivileged user of the read-only case still reach the install folder inside root.
    chmod(QFile::encodeName(root.path()).constData(), 0755);
    if (c.readOnly) {
      // Without write permission on the folder, no temporary file or backup can be made beside the
      // program. Root ignores this, hence AsUnprivileged below.
      ASSERT_EQ(chmod(QFile::encodeName(install).constData(), 0555), 0);
    }
    const QString previousCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));

    TUpgradeSettings settings = Settings();
    if (c.tweak) c.tweak(settings);
    bool ok = false;
    QString reason;
    // The downloader is built and destroyed inside the lambda, so its destructor has run before
    // any file is inspected. Finished must be emitted exactly once, carrying (ok, reason). The 15
    // s wait is well above the one-second stall timeout.
    auto run = [&] {
      TDownloader downloader(settings, install);
      QSignalSpy spy(&downloader, &TDownloader::Finished);
      downloader.Start(QStringLiteral("mavrel"));
      ASSERT_TRUE(spy.wait(15000));
      ASSERT_EQ(spy.count(), 1);
      ok = spy.at(0).at(0).toBool();
      reason = spy.at(0).at(1).toString();
    };
    if (c.readOnly) AsUnprivileged(run);
    else run();
    // Restored before any expectation is checked. A failing case then cannot leave the folder
    // unwritable or the process in a folder QTemporaryDir is about to remove.
    QDir::setCurrent(previousCwd);
    chmod(QFile::encodeName(install).constData(), 0755);

    EXPECT_TRUE(QDir(cwd).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    const QStringList left = QDir(install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // On success only the new program and a .bak holding the old bytes remain, so no temporary
    // file was left. On failure the folder holds the untouched program alone.
    if (!c.reason) {
      EXPECT_TRUE(ok) << reason.toStdString();
      EXPECT_EQ(ReadAll(target), c.installed);
      EXPECT_EQ(ReadAll(target + ".bak"), oldBytes);
      EXPECT_EQ(left, (QStringList{"mavrel", "mavrel.bak"}));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
      EXPECT_FALSE(reason.isEmpty());
      EXPECT_EQ(ReadAll(target), oldBytes);
      EXPECT_EQ(left, QStringList{"mavrel"});
    }
    // A read-only folder and an http base must both be refused before any request is made. The
    // check uses the settings as tweaked, not the defaults.
    if (c.readOnly || settings.DownloadBase.startsWith("http:")) {
      EXPECT_EQ(server_->TotalHits(), hitsBefore);
    }
  }
}

TEST_F(DownloadTest, CancelAbortsAndCleansUp) {
  server_->ClearRoutes();
  const QByteArray good = Bytes(3000, 'c');
  server_->SetRoute("/files/SHA256SUMS", {200, Sum(good, "mavrel")});
  // The stalling route sends headers and 1500 of the 3000 bytes, then holds the socket open. The
  // 30 s stall timeout leaves Cancel as the only way to end it.
  server_->SetRoute("/files/mavrel", {200, good, {}, 0, true});
  QTemporaryDir install;
  TUpgradeSettings settings = Settings();
  settings.StallTimeoutSeconds = 30;
  TDownloader downloader(settings, install.path());
  QSignalSpy progress(&downloader, &TDownloader::Progress);
  QSignalSpy finished(&downloader, &TDownloader::Finished);
  downloader.Start(QStringLiteral("mavrel"));
  ASSERT_TRUE(progress.wait(10000));
  EXPECT_EQ(progress.last().at(0).toLongLong(), 1500);
  EXPECT_EQ(progress.last().at(1).toLongLong(), 3000);
  // Finished is counted right after Cancel with no wait, so Cancel must emit it synchronously. The
  // folder was empty before, so an empty folder afterwards means no temporary file survived.
  downloader.Cancel();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_EQ(finished.at(0).at(1).toString(), QStringLiteral("The download was cancelled."));
  EXPECT_FALSE(downloader.Running());
  EXPECT_TRUE(QDir(install.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(DownloadTest, ConnectionCheck) {
  server_->ClearRoutes();
  // Binds an ephemeral port and closes it again, giving an address nothing listens on.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 deadPort = closed.serverPort();
  closed.close();
  struct TCase {
    const char* what;
    std::function<void(TUpgradeSettings&)> tweak;
    bool connected;
  };
  const TCase cases[] = {
      // Any answer of the server counts, a 404 for the manifest too.
      {"server answers", {}, true},
      {"server down",
       [&](TUpgradeSettings& s) { s.DownloadBase = QStringLiteral("https://127.0.0.1:%1/").arg(deadPort); }, false},
      {"untrusted certificate", [](TUpgradeSettings& s) { s.CaFile.clear(); }, false},
      {"http address", [](TUpgradeSettings& s) { s.DownloadBase.replace("https:", "http:"); }, false},
  };
  // Routes are cleared, so a true result for the first case comes from a 404 answer. Only a
  // completed TLS exchange with a trusted certificate over https counts as connected.
  for (const TCase& c : cases) {
    TUpgradeSettings settings = Settings();
    if (c.tweak) c.tweak(settings);
    TConnectionCheck check(settings);
    QSignalSpy spy(&check, &TConnectionCheck::Finished);
    check.Start();
    ASSERT_TRUE(spy.wait(10000)) << c.what;
    EXPECT_EQ(spy.at(0).at(0).toBool(), c.connected) << c.what;
  }
}

}  // namespace
}  // namespace frenwick
