#include "tests/upgrade/HttpsTestServer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>

namespace frenwick::test {

bool THttpsTestServer::Start(QString& error) {
  if (!dir_.isValid()) {
    error = QStringLiteral("no temporary folder");
    return false;
  }
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 dir_.filePath("key.pem"), "-out", CertFile(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1"});
  // Needs the openssl tool on the PATH. Its merged output becomes the error text when it fails or
  // takes longer than 30 s.
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
    error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
    return false;
  }
  QFile certFile(CertFile()), keyFile(dir_.filePath("key.pem"));
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read the certificate");
    return false;
  }
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
  ssl.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
  ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_.setSslConfiguration(ssl);
  connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (server_.hasPendingConnections()) {
      auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
      if (!socket) continue;
      // Parenting to the server means a socket still open when the server is destroyed goes with
      // it.
      socket->setParent(this);
      connect(socket, &QSslSocket::readyRead, this, [this, socket] { Serve(socket); });
      connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    error = server_.errorString();
    return false;
  }
  return true;
}

void THttpsTestServer::Stop() {
  server_.close();
  for (const QPointer<QSslSocket>& s : held_) {
    if (s) s->abort();
  }
  held_.clear();
}

QString THttpsTestServer::BaseUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(Port()); }

int THttpsTestServer::TotalHits() const {
  int n = 0;
  for (int h : hits_) n += h;
  return n;
}

void THttpsTestServer::Serve(QSslSocket* socket) {
  // A dynamic property buffers the request across readyRead calls, since headers may arrive in
  // pieces. Nothing is answered until the blank line that ends them.
  QByteArray request = socket->property("request").toByteArray() + socket->readAll();
  socket->setProperty("request", request);
  if (!request.contains("\r\n\r\n")) return;
  // Drops the readyRead connection, so each socket gets exactly one answer and any further data is
  // ignored.
  socket->disconnect(this);
  const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
  // The path is the second word of the request line. A malformed line gives an empty path, which
  // falls through to the default 404 answer.
  const QByteArray path = first.size() > 1 ? first[1] : QByteArray();
  hits_[path] += 1;
  const TRoute route = routes_.value(path, TRoute(404, "not here"));
  QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + (route.status == 200 ? " OK" : " Answer") + "\r\n";
  // The claimed length includes extraLength. For example, a 3000-byte body with extraLength 100
  // claims 3100, so the client sees the connection close early.
  head += "Content-Length: " + QByteArray::number(route.body.size() + route.extraLength) + "\r\n";
  if (!route.location.isEmpty()) head += "Location: " + route.location + "\r\n";
  head += "Connection: close\r\n\r\n";
  // A stalled answer sends half the body (2000 of 4000 bytes, say) and leaves the socket open,
  // with no disconnect.
  if (route.stall) {
    socket->write(head + route.body.left(route.body.size() / 2));
    held_ << socket;
    return;
  }
  socket->write(head + route.body);
  socket->disconnectFromHost();
}

}  // namespace frenwick::test
