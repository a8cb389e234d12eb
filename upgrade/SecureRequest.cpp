/*
 * Builds network requests that only reach https addresses, and vets each redirect of a reply.
 * PrepareRequest must succeed before the request is sent, and GuardRedirects must be attached to
 * the reply before it runs. Without it, the policy set here leaves redirects unfollowed.
 */
#include "upgrade/SecureRequest.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "upgrade/UpgradeSettings.h"

namespace frenwick {

bool PrepareRequest(QNetworkRequest& request, const QUrl& url, const TUpgradeSettings& settings, QString& error) {
  if (!TUpgradeSettings::IsHttps(url.toString())) {
    error = QStringLiteral("Not an https address: ") + url.toString();
    return false;
  }
  // The request is replaced outright, so nothing from an earlier use carries over.
  request = QNetworkRequest(url);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!settings.CaFile.isEmpty()) {
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(settings.CaFile, QSsl::Pem);
    // A CaFile that yields no certificate fails the request instead of silently using the system
    // store alone.
    if (extra.isEmpty()) {
      error = QStringLiteral("No certificate could be read from ") + settings.CaFile;
      return false;
    }
    ssl.addCaCertificates(extra);
  }
  request.setSslConfiguration(ssl);
  // Under this policy Qt holds each redirect until redirectAllowed is emitted, at most five times
  // per request.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // A cached copy is never served; every body comes from the server.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setRawHeader("Accept-Encoding", "identity");
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Frenwick"));
  return true;
}

void GuardRedirects(QNetworkReply* reply, std::function<void(const QString&)> refuse) {
  // The reply is the connection's context, so the handler goes away with the reply; for a
  // non-https target redirectAllowed is never emitted.
  QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refuse](const QUrl& target) {
    if (TUpgradeSettings::IsHttps(target.toString())) {
      emit reply->redirectAllowed();
      return;
    }
    refuse(QStringLiteral("Refused a redirect to a non-https address: ") + target.toString());
  });
}

}  // namespace frenwick
