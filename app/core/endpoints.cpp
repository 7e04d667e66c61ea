#include "core/endpoints.h"

#include <optional>

#include <QHostAddress>

#include "core/endpoint_host_io.h"
#include "core/local_store.h"
#include "core/server_route.h"

namespace {

std::optional<Endpoints::Config>& override() {
  static std::optional<Endpoints::Config> config;
  return config;
}

QString& livekitOverride() {
  static QString url;
  return url;
}

QUrl parsed(const QString& text) { return QUrl(text, QUrl::TolerantMode); }

int defaultPort(const QString& scheme) {
  const QString s = scheme.toLower();
  if (s == QLatin1String("https") || s == QLatin1String("wss")) return 443;
  if (s == QLatin1String("http") || s == QLatin1String("ws")) return 80;
  return -1;
}

bool isLocal(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
         host == QLatin1String("10.0.2.2");
}

QString direct(int port, const QString& path) {
  return QStringLiteral("http://") + Endpoints::host() + QLatin1Char(':') + QString::number(port) + path;
}

}  // namespace

Endpoints::Config Endpoints::config() {
  if (override()) return *override();
  return {endpoint_host_io::defaultApiRoot(), endpoint_host_io::defaultApiHost(), endpoint_host_io::defaultSite()};
}

void Endpoints::configure(const Config& config) { override() = config; }

void Endpoints::resetConfig() {
  override().reset();
  livekitOverride().clear();
}

QString Endpoints::apiRoot() {
  QString root = config().apiRoot.trimmed();
  if (root.endsWith(QLatin1Char('/'))) root.chop(1);
  return root;
}

QString Endpoints::host() { return config().host; }
QString Endpoints::site() { return config().site; }
bool Endpoints::viaApi() { return !apiRoot().isEmpty(); }

QUrl Endpoints::im(const QString& path) {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/api") + path : direct(10002, path));
}

QUrl Endpoints::chat(const QString& path) {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/chat") + path : direct(10008, path));
}

QUrl Endpoints::call(const QString& path) {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/svc") + path : direct(10018, path));
}

QUrl Endpoints::moments(const QString& path) {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/moments") + path
                         : QStringLiteral("http://") + host() + QStringLiteral("/moments") + path);
}

QString Endpoints::webSocket() {
  if (!viaApi()) return QStringLiteral("ws://") + host() + QStringLiteral(":10001");
  QString root = apiRoot();
  if (root.startsWith(QLatin1String("http"))) root = QStringLiteral("ws") + root.mid(4);
  return root + QStringLiteral("/ws");
}

QString Endpoints::objectOrigin() {
  if (ServerRoute::hasDomains()) return QStringLiteral("https://") + ServerRoute::host(QStringLiteral("media"));
  if (viaApi()) return apiRoot();
  return QStringLiteral("http://") + host() + QStringLiteral(":10005");
}

QUrl Endpoints::versionUri() {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/qv-version.json")
                         : QStringLiteral("http://") + host() + QStringLiteral("/qv-version.json"));
}

QString Endpoints::livekit() {
  if (!livekitOverride().isEmpty()) return livekitOverride();
  const QString built = endpoint_host_io::livekitAddress();
  if (!built.isEmpty()) return built;
  const QString h = host();
  const bool loopback = isLoopbackHost(h);
  // An IPv6 literal needs its brackets before the port.
  const QString authority = h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('[')) ? u'[' + h + u']' : h;
  return (loopback ? QStringLiteral("ws://") : QStringLiteral("wss://")) + authority + QStringLiteral(":7880");
}

void Endpoints::setLivekit(const QString& url) { livekitOverride() = url.trimmed(); }

bool Endpoints::isLoopbackHost(const QString& host) {
  QString h = host.trimmed().toLower();
  if (h.endsWith(QLatin1Char('.'))) h.chop(1);
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  if (h == QLatin1String("localhost")) return true;
  const QHostAddress address(h);
  return !address.isNull() && address.isLoopback();
}

QString Endpoints::page(const QString& path) { return QStringLiteral("https://") + site() + path; }

QString Endpoints::objectUrl(const QString& key) {
  QString k = key;
  while (k.startsWith(QLatin1Char('/'))) k.remove(0, 1);
  if (!k.startsWith(QLatin1String("openim/"))) k.prepend(QStringLiteral("openim/"));
  return objectOrigin() + QStringLiteral("/openim/") + k;
}

QString Endpoints::media(const QString& url) {
  QUrl uri = parsed(url);
  if (!uri.isValid() || uri.host().isEmpty()) return url;

  const QString oldPath = uri.path(QUrl::FullyEncoded);
  QString path = oldPath;
  if (path.startsWith(QLatin1String("/openim/")) && !path.startsWith(QLatin1String("/openim/openim/"))) {
    path.prepend(QStringLiteral("/openim"));
  }
  const QString host = uri.host();

  if (ServerRoute::owns(host)) {
    uri.setPath(path, QUrl::TolerantMode);
    return ServerRoute::retarget(uri).toString(QUrl::FullyEncoded);
  }

  const int port = uri.port(defaultPort(uri.scheme()));
  const bool servicePort = port == 10002 || port == 10005 || port == 10008;
  if (host != Endpoints::host() && !isLocal(host) && !servicePort) {
    if (path == oldPath) return url;
    uri.setPath(path, QUrl::TolerantMode);
    return uri.toString(QUrl::FullyEncoded);
  }

  if (!viaApi()) {
    uri.setHost(Endpoints::host());
    uri.setPath(path, QUrl::TolerantMode);
    return uri.toString(QUrl::FullyEncoded);
  }
  QString out = apiRoot() + path;
  if (uri.hasQuery()) out += QLatin1Char('?') + uri.query(QUrl::FullyEncoded);
  return out;
}

QString Endpoints::callServer(const QString& url) {
  const QUrl uri = parsed(url);
  if (uri.isValid() && ServerRoute::owns(uri.host())) {
    return ServerRoute::retarget(uri, QStringLiteral("rtc")).toString(QUrl::FullyEncoded);
  }
  return url;
}

void Endpoints::saveForNative() {
  // Native code reads this on its own; a failed write only leaves the old
  // value, which the next route change or start-up rewrites.
  LocalStore::setString(QStringLiteral("pavlor.svc"), call(QString()).toString(QUrl::FullyEncoded));
}
