// TDownloader: fetches a program's new executable and installs it beside
// the upgrade program, or leaves the installed one exactly as it was.
//
// The file is written to a temporary file in the install folder while it
// arrives, hashed on the way, and installed only when the server answered
// 200 with a body that is neither empty nor over the cap, arrived whole
// (as long as its Content-Length), and has the SHA-256 that
// <DownloadBase>/SHA256SUMS lists for its name. Installing syncs the file
// to disk, gives it the old file's mode, keeps the old file as <name>.bak
// and renames the new one over it in one step. Every failure removes the
// temporary file. Nothing is ever written to the current folder.
//
// All work is asynchronous on the caller's event loop: a transfer that sees
// no byte for StallTimeoutSeconds gives up, Progress reports the bytes so
// far, and Cancel aborts.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "upgrade/UpgradeSettings.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace frenwick {

class TDownloader : public QObject {
  Q_OBJECT

 public:
  // The manifest is small; anything larger is not one.
  static constexpr qint64 kMaxManifestBytes = 1 << 20;

  TDownloader(TUpgradeSettings settings, QString installFolder, QObject* parent = nullptr);
  // A transfer still running is aborted and its temporary file removed.
  ~TDownloader() override;

  // Fetches and installs `fileName` (a program's lower-case executable
  // name). Finished follows exactly once, from the event loop, also when
  // the download cannot even start. Ignored while a download runs.
  void Start(const QString& fileName);
  // Aborts a running download; Finished then reports the cancellation.
  void Cancel();
  bool Running() const { return running_; }

  // The installed file's path for a name.
  QString TargetPath(const QString& fileName) const;

 signals:
  void Progress(qint64 received, qint64 total);
  // `reason` says why a download failed (empty on success).
  void Finished(bool ok, const QString& reason);

 private:
  enum class TStage { Manifest, File };

  bool OpenTemporary(QString& error);
  void FetchManifest();
  void FetchFile();
  QNetworkReply* Get(const QUrl& url);
  // Checks a reply's status as soon as its headers are in.
  bool CheckHeaders(QNetworkReply* reply, qint64 cap);
  void OnReadyRead();
  void OnFinished();
  bool ManifestHash(const QByteArray& manifest, QByteArray& hash, QString& error) const;
  bool Install(QString& error);
  void Fail(const QString& reason);
  void Succeed();
  // Drops the reply and the temporary file; emits nothing.
  void Cleanup();

  TUpgradeSettings settings_;
  QString folder_;
  QString name_;
  QNetworkAccessManager* manager_;
  QTimer* stallTimer_;
  QPointer<QNetworkReply> reply_;
  TStage stage_ = TStage::Manifest;
  bool running_ = false;
  QByteArray manifest_;
  QByteArray expectedHash_;
  QCryptographicHash hash_{QCryptographicHash::Sha256};
  qint64 received_ = 0;
  int fd_ = -1;
  QString tempPath_;
};

}  // namespace frenwick
