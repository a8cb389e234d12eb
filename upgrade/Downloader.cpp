/*
 * Downloads the manifest, then the named file, then installs it, as a chain of event-loop
 * callbacks. Start checks the name and opens the temporary file. Get sends each request and wires
 * readyRead, finished and the stall timer to it. OnReadyRead and OnFinished act according to
 * stage_, which FetchManifest and FetchFile set. Every end goes through Fail or Succeed, both of
 * which call Cleanup before emitting, and Fail does nothing once running_ is false, so only the
 * first outcome of a run is reported.
 */
#include "upgrade/Downloader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include "upgrade/SecureRequest.h"

namespace frenwick {

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(strerror(err)); }

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and a zero
// or failed write stops with false.
bool WriteAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Copies `from` to `to` through a synced temporary file renamed into place,
// for file systems that refuse hard links.
bool CopyFile(const QByteArray& from, const QByteArray& to, QString& error) {
  int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = ErrnoText(errno);
    return false;
  }
  // The copy is synced and renamed into place, so the backup name only ever shows a complete file.
  QByteArray tmp = to + ".tmp";
  int out = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    ok = n > 0 && WriteAll(out, buffer, n);
  }
  if (ok) ok = ::fsync(out) == 0;
  if (!ok) error = ErrnoText(errno);
  if (out >= 0) ::close(out);
  ::close(in);
  if (ok && ::rename(tmp.constData(), to.constData()) != 0) {
    error = ErrnoText(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp.constData());
  return ok;
}

}  // namespace

TDownloader::TDownloader(TUpgradeSettings settings, QString installFolder, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      folder_(std::move(installFolder)),
      manager_(new QNetworkAccessManager(this)),
      stallTimer_(new QTimer(this)) {
  stallTimer_->setSingleShot(true);
  // Single-shot; Get arms it with the full interval and each downloadProgress restarts it with
  // that same interval, so it fires only after StallTimeoutSeconds without progress.
  connect(stallTimer_, &QTimer::timeout, this, [this] {
    Fail(QStringLiteral("No data arrived for %1 seconds.").arg(settings_.StallTimeoutSeconds));
  });
}

TDownloader::~TDownloader() { Cleanup(); }

QString TDownloader::TargetPath(const QString& fileName) const { return QDir(folder_).filePath(fileName); }

void TDownloader::Start(const QString& fileName) {
  if (running_) return;
  running_ = true;
  name_ = fileName;
  manifest_.clear();
  expectedHash_.clear();
  hash_.reset();
  received_ = 0;
  QString error;
  // Only lower-case letters, digits, '_' and '-' pass, so the name holds no slash or dot and every
  // path built from it stays inside the install folder; "a/b" or "x.exe" is refused.
  static const QRegularExpression valid(QStringLiteral("^[a-z0-9_-]+$"));
  if (!valid.match(fileName).hasMatch()) error = QStringLiteral("Not a program name: ") + fileName;
  else if (!TUpgradeSettings::IsHttps(settings_.DownloadBase))
    error = QStringLiteral("The download address is not an https address: ") + settings_.DownloadBase;
  else
    OpenTemporary(error);
  if (!error.isEmpty()) {
    // Deferred, like every early refusal, so Finished never fires inside Start.
    QTimer::singleShot(0, this, [this, error] { Fail(error); });
    return;
  }
  FetchManifest();
}

void TDownloader::Cancel() {
  if (running_) Fail(QStringLiteral("The download was cancelled."));
}

bool TDownloader::OpenTemporary(QString& error) {
  // The hidden temporary file sits in the install folder itself, on the same file system as the
  // target, so Install's final rename can replace the target in one step.
  QByteArray pattern = QFile::encodeName(QDir(folder_).filePath(QStringLiteral(".") + name_ + QStringLiteral(".download-XXXXXX")));
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = QStringLiteral("Cannot write in the install folder %1: %2").arg(folder_, ErrnoText(errno));
    return false;
  }
  tempPath_ = QFile::decodeName(pattern);
  return true;
}

QNetworkReply* TDownloader::Get(const QUrl& url) {
  QNetworkRequest request;
  QString error;
  if (!PrepareRequest(request, url, settings_, error)) {
    QTimer::singleShot(0, this, [this, error] { Fail(error); });
    return nullptr;
  }
  QNetworkReply* reply = manager_->get(request);
  // Bounds how much of the body waits in memory between readyRead calls.
  reply->setReadBufferSize(64 * 1024);
  reply_ = reply;
  GuardRedirects(reply, [this](const QString& reason) { Fail(reason); });
  connect(reply, &QNetworkReply::readyRead, this, &TDownloader::OnReadyRead);
  connect(reply, &QNetworkReply::finished, this, &TDownloader::OnFinished);
  connect(reply, &QNetworkReply::downloadProgress, this, [this] { stallTimer_->start(); });
  stallTimer_->start(settings_.StallTimeoutSeconds * 1000);
  return reply;
}

void TDownloader::FetchManifest() {
  stage_ = TStage::Manifest;
  Get(settings_.ManifestUrl());
}

void TDownloader::FetchFile() {
  stage_ = TStage::File;
  Get(settings_.FileUrl(name_));
}

bool TDownloader::CheckHeaders(QNetworkReply* reply, qint64 cap) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Returning true while no status is known lets the body wait until the headers are in; this runs
  // on each readyRead and again at the finish.
  if (!status.isValid()) return true;  // not in yet
  const QString what = stage_ == TStage::Manifest ? QStringLiteral("SHA256SUMS") : name_;
  if (status.toInt() != 200) {
    Fail(QStringLiteral("The server answered %1 %2 for %3.")
             .arg(status.toInt())
             .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), what));
    return false;
  }
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  // A declared length over the cap fails before any body byte is read; for the manifest the cap is
  // kMaxManifestBytes.
  if (length.isValid() && length.toLongLong() > cap) {
    Fail(QStringLiteral("%1 is larger than the limit of %2 bytes.").arg(what).arg(cap));
    return false;
  }
  return true;
}

void TDownloader::OnReadyRead() {
  QNetworkReply* reply = reply_;
  if (!reply || !running_) return;
  const qint64 cap = stage_ == TStage::Manifest ? kMaxManifestBytes : settings_.MaxDownloadBytes;
  if (!CheckHeaders(reply, cap)) return;
  const QByteArray chunk = reply->readAll();
  received_ += stage_ == TStage::File ? chunk.size() : 0;
  // The cap is checked before the chunk is stored, so neither the buffer nor the temporary file
  // holds more than cap bytes; with a cap of 100, 60 stored bytes plus a 50-byte chunk fail.
  if ((stage_ == TStage::Manifest ? manifest_.size() + chunk.size() : received_) > cap) {
    Fail(QStringLiteral("%1 is larger than the limit of %2 bytes.")
             .arg(stage_ == TStage::Manifest ? QStringLiteral("SHA256SUMS") : name_)
             .arg(cap));
    return;
  }
  if (stage_ == TStage::Manifest) {
    manifest_ += chunk;
    return;
  }
  hash_.addData(chunk);
  if (!WriteAll(fd_, chunk.constData(), chunk.size())) {
    Fail(QStringLiteral("Cannot write %1: %2").arg(tempPath_, ErrnoText(errno)));
    return;
  }
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  emit Progress(received_, length.isValid() ? length.toLongLong() : -1);
}

void TDownloader::OnFinished() {
  QNetworkReply* reply = reply_;
  if (!reply || !running_) return;
  OnReadyRead();  // whatever is still buffered
  if (!running_) return;
  // A body cut short says so, whether or not the connection reported it.
  const qint64 got = stage_ == TStage::Manifest ? manifest_.size() : received_;
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  // Checked before the reply's own error so a truncated body gets this message; a Content-Length
  // of 1000 with 600 bytes received reads "after 600 of 1000 bytes".
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && length.isValid() &&
      length.toLongLong() != got) {
    Fail(QStringLiteral("The transfer ended after %1 of %2 bytes.").arg(got).arg(length.toLongLong()));
    return;
  }
  if (reply->error() != QNetworkReply::NoError) {
    Fail(reply->errorString());
    return;
  }
  const qint64 cap = stage_ == TStage::Manifest ? kMaxManifestBytes : settings_.MaxDownloadBytes;
  if (!CheckHeaders(reply, cap)) return;
  reply_ = nullptr;
  reply->disconnect(this);
  reply->deleteLater();
  stallTimer_->stop();
  if (stage_ == TStage::Manifest) {
    QString error;
    if (!ManifestHash(manifest_, expectedHash_, error)) {
      Fail(error);
      return;
    }
    FetchFile();
    return;
  }
  if (received_ == 0) {
    Fail(QStringLiteral("The server sent an empty file."));
    return;
  }
  // Both sides are lower-case hex: ManifestHash lowers the listed digits and toHex writes lower
  // case.
  if (hash_.result().toHex() != expectedHash_) {
    Fail(QStringLiteral("The file's SHA-256 does not match SHA256SUMS."));
    return;
  }
  QString error;
  if (!Install(error)) {
    Fail(error);
    return;
  }
  Succeed();
}

// The first line whose name equals name_ exactly wins; 64 hex digits, two blanks and "prog", or
// one blank and "*prog", match the name "prog", and the lazy name group leaves out a trailing "\r"
// from CRLF files.
bool TDownloader::ManifestHash(const QByteArray& manifest, QByteArray& hash, QString& error) const {
  // Lines of sha256sum: 64 hex digits, a blank, a blank or "*", the name.
  static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64}) [ *](.+?)\\r?$"));
  for (const QByteArray& raw : manifest.split('\n')) {
    QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
    if (m.hasMatch() && m.captured(2) == name_) {
      hash = m.captured(1).toLower().toLatin1();
      return true;
    }
  }
  error = name_ + QStringLiteral(" is not listed in SHA256SUMS.");
  return false;
}

bool TDownloader::Install(QString& error) {
  const QByteArray target = QFile::encodeName(TargetPath(name_));
  const QByteArray backup = target + ".bak";
  struct stat old {};
  const bool hadOld = ::stat(target.constData(), &old) == 0;
  const mode_t mode = hadOld ? (old.st_mode & 07777) : 0755;
  // The data and the mode reach the disk before the file takes the target's name.
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
    error = QStringLiteral("Cannot write %1: %2").arg(tempPath_, ErrnoText(errno));
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  if (hadOld) {
    // A leftover .bak is removed first because link refuses an existing name; finding none there
    // is fine.
    if (::unlink(backup.constData()) != 0 && errno != ENOENT) {
      error = QStringLiteral("Cannot replace %1: %2").arg(QFile::decodeName(backup), ErrnoText(errno));
      return false;
    }
    // The hard link keeps the old file under .bak without copying, and the rename below leaves it
    // alone; where links are refused a copy is made instead.
    if (::link(target.constData(), backup.constData()) != 0 && !CopyFile(target, backup, error)) {
      error = QStringLiteral("Cannot keep %1: %2").arg(QFile::decodeName(backup), error);
      return false;
    }
  }
  const QByteArray temp = QFile::encodeName(tempPath_);
  if (::rename(temp.constData(), target.constData()) != 0) {
    error = QStringLiteral("Cannot install %1: %2").arg(QFile::decodeName(target), ErrnoText(errno));
    return false;
  }
  // Cleared so Cleanup does not unlink the file now installed under the target name.
  tempPath_.clear();
  // The rename itself reaches the disk with the folder.
  int dir = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Cleanup runs before the signal, so running_ is already false and a receiver may call Start
// again.
void TDownloader::Fail(const QString& reason) {
  if (!running_) return;
  Cleanup();
  emit Finished(false, reason);
}

void TDownloader::Succeed() {
  Cleanup();
  emit Finished(true, QString());
}

void TDownloader::Cleanup() {
  running_ = false;
  stallTimer_->stop();
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    // An unfinished reply is aborted; deletion is deferred because this may run inside one of that
    // reply's own signal handlers.
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.isEmpty()) {
    ::unlink(QFile::encodeName(tempPath_).constData());
    tempPath_.clear();
  }
}

}  // namespace frenwick
