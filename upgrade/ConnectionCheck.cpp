/*
 * Reports through Finished whether the manifest request gets any HTTP answer within kTimeoutMs.
 * Start sends the request and arms a single-shot timer; the timer, a refused redirect, the arrival
 * of headers and the reply's end all lead into Done, where running_ lets only the first of them
 * act, tearing the reply down before the signal.
 */
#include "upgrade/ConnectionCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "upgrade/SecureRequest.h"

namespace frenwick {

TConnectionCheck::TConnectionCheck(TUpgradeSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), manager_(new QNetworkAccessManager(this)), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { Done(false); });
}

TConnectionCheck::~TConnectionCheck() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
  }
}

void TConnectionCheck::Start() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  running_ = true;
  QNetworkRequest request;
  QString error;
  if (!PrepareRequest(request, settings_.ManifestUrl(), settings_, error)) {
    // Deferred to the event loop so that Finished comes after Start has returned.
    QTimer::singleShot(0, this, [this] { Done(false); });
    return;
  }
  reply_ = manager_->get(request);
  QNetworkReply* reply = reply_;
  GuardRedirects(reply, [this](const QString&) { Done(false); });
  // Only the answer's arrival matters; the body is not read.
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) Done(true);
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    Done(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
         reply->error() != QNetworkReply::SslHandshakeFailedError);
  });
  timer_->start(kTimeoutMs);
}

void TConnectionCheck::Done(bool connected) {
  if (!running_) return;
  running_ = false;
  timer_->stop();
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    // Deletion is deferred since Done may be running inside a handler of this very reply.
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
  emit Finished(connected);
}

}  // namespace frenwick
