// How the upgrade program talks to the download server: https only,
// certificates always verified against the system's store plus the
// settings' CaFile, redirects followed only to https addresses, and bodies
// taken as sent (no transparent decompression), so what is counted and
// hashed is exactly what the server delivered.
#pragma once

#include <QNetworkRequest>
#include <QString>
#include <functional>

class QNetworkReply;

namespace frenwick {

struct TUpgradeSettings;

// Sets up `request` for `url`. False with `error` set when the address is
// not https or CaFile holds no readable certificate.
bool PrepareRequest(QNetworkRequest& request, const QUrl& url, const TUpgradeSettings& settings, QString& error);

// Lets `reply` follow a redirect only to an https address; any other
// redirect calls `refuse` with the reason (the caller then aborts).
void GuardRedirects(QNetworkReply* reply, std::function<void(const QString& reason)> refuse);

}  // namespace frenwick
