// TConnectionCheck: whether the download server can be reached. It asks
// for the manifest over https (certificate verified) and counts any HTTP
// answer within the time limit as connected; no answer, a refused
// certificate or a non-https address count as not connected.
#pragma once

#include <QObject>
#include <QPointer>

#include "upgrade/UpgradeSettings.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace frenwick {

class TConnectionCheck : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTimeoutMs = 5000;

  explicit TConnectionCheck(TUpgradeSettings settings, QObject* parent = nullptr);
  ~TConnectionCheck() override;

  // Starts the check; Finished follows once, from the event loop, also
  // when the check fails at once. A check already running is dropped.
  void Start();
  bool Running() const { return running_; }

 signals:
  void Finished(bool connected);

 private:
  void Done(bool connected);

  TUpgradeSettings settings_;
  QNetworkAccessManager* manager_;
  QPointer<QNetworkReply> reply_;
  QTimer* timer_;
  bool running_ = false;
};

}  // namespace frenwick
