#include "qv_net_watch.h"

#include <QNetworkInformation>

#include "host_log.h"
#include "qv_native.h"

QVNetWatch& QVNetWatch::shared() {
  static QVNetWatch* instance = new QVNetWatch();  // never destroyed: it outlives every window
  return *instance;
}

void QVNetWatch::start() {
  if (started_) return;
  started_ = true;
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
    qCDebug(lcHost) << "no network information backend; the network counts as reachable";
    return;
  }
  QNetworkInformation* info = QNetworkInformation::instance();
  // The backend signals on the thread that loaded it, the UI thread, so the
  // readings need no hop before they touch the state or the channel.
  connect(info, &QNetworkInformation::reachabilityChanged, this, &QVNetWatch::readSystem);
  connect(info, &QNetworkInformation::transportMediumChanged, this, &QVNetWatch::readSystem);
  readSystem();
}

void QVNetWatch::readSystem() {
  const QNetworkInformation* info = QNetworkInformation::instance();
  if (info == nullptr) return;
  using R = QNetworkInformation::Reachability;
  const R reach = info->reachability();
  // An unknown state is no reading at all: it must not flip the application offline.
  if (reach == R::Unknown) return;
  const bool satisfied = reach == R::Online || reach == R::Site;
  QString kinds;
  if (satisfied) {
    switch (info->transportMedium()) {
      case QNetworkInformation::TransportMedium::WiFi: kinds = QStringLiteral("wifi"); break;
      case QNetworkInformation::TransportMedium::Cellular: kinds = QStringLiteral("cellular"); break;
      case QNetworkInformation::TransportMedium::Ethernet: kinds = QStringLiteral("wiredEthernet"); break;
      default: kinds = QStringLiteral("other"); break;
    }
  }
  observe(satisfied, kinds);
}

void QVNetWatch::observe(bool satisfied, const QString& kinds) {
  const QString signature = QString::fromLatin1(satisfied ? "true|" : "false|") + kinds;
  reachable_ = satisfied;
  if (signature == last_) return;
  const bool first = last_.isEmpty();
  last_ = signature;
  if (first) return;
  qCDebug(lcHost) << "network changed; usable:" << satisfied;
  if (auto* channel = QVNative::media()) channel->invokeMethod("netChanged", satisfied);
}

void QVNetWatch::resetForTest() {
  last_.clear();
  reachable_ = true;
}
