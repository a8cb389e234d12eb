// A loopback HTTPS server for the upgrade program's tests: a self-signed
// certificate made with openssl at start, one canned answer per path, and
// answers that misbehave on purpose (short bodies, stalls, redirects).
// It runs on the test's own event loop.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

namespace frenwick::test {

struct TRoute {
  TRoute(int status_ = 200, QByteArray body_ = {}, QByteArray location_ = {}, qint64 extraLength_ = 0,
         bool stall_ = false)
      : status(status_), body(std::move(body_)), location(std::move(location_)), extraLength(extraLength_),
        stall(stall_) {}
  int status = 200;
  QByteArray body;
  QByteArray location;        // a Location header when set
  qint64 extraLength = 0;     // Content-Length claims this many bytes more than sent
  bool stall = false;         // send the headers and half the body, then nothing
};

class THttpsTestServer : public QObject {
  Q_OBJECT

 public:
  // Makes the certificate and listens on an ephemeral loopback port; false
  // with `error` when either fails.
  bool Start(QString& error);
  void Stop();
  bool Listening() const { return server_.isListening(); }

  quint16 Port() const { return server_.serverPort(); }
  // "https://127.0.0.1:<port>/"
  QString BaseUrl() const;
  // The certificate to trust (PEM).
  QString CertFile() const { return dir_.filePath(QStringLiteral("cert.pem")); }

  void SetRoute(const QByteArray& path, const TRoute& route) { routes_[path] = route; }
  void ClearRoutes() { routes_.clear(); }
  // Requests seen, by path.
  int Hits(const QByteArray& path) const { return hits_.value(path); }
  int TotalHits() const;

 private:
  void Serve(QSslSocket* socket);

  QTemporaryDir dir_;
  QSslServer server_;
  QMap<QByteArray, TRoute> routes_;
  QMap<QByteArray, int> hits_;
  QList<QPointer<QSslSocket>> held_;
};

}  // namespace frenwick::test
