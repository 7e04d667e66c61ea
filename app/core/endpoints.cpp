/*
 * Builds service URLs in one of two layouts: path prefixes under a single API root, or the host's
 * own addresses when that root is empty. viaApi makes the choice from the configuration on each
 * call, so there is no cached result to refresh. Stored media URLs go the other way: media takes
 * them apart, repairs the path and puts them back together on the routing domain, the host or the
 * API root. Where a route is given, it is consulted before that choice of layout for object
 * origins and for media URLs on hosts it owns.
 */
#include "core/endpoints.h"

#include <QHostAddress>

#include "core/endpoint_host_io.h"
#include "core/local_store.h"
#include "core/server_route.h"

namespace {

// Tolerant parsing corrects small encoding mistakes, such as a lone percent sign, instead of
// rejecting the text.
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

}  // namespace

Endpoints::Config Endpoints::Config::built() {
  return {endpoint_host_io::defaultApiRoot(), endpoint_host_io::defaultApiHost(), endpoint_host_io::defaultSite(),
          endpoint_host_io::livekitAddress()};
}

Endpoints::Endpoints(Config config, const ServerRoute* route)
    : config_(std::move(config)), route_(route) {}

QString Endpoints::direct(int port, const QString& path) const {
  return QStringLiteral("http://") + host() + QLatin1Char(':') + QString::number(port) + path;
}

QString Endpoints::apiRoot() const {
  QString root = config_.apiRoot.trimmed();
  if (root.endsWith(QLatin1Char('/'))) root.chop(1);
  return root;
}

QString Endpoints::host() const { return config_.host; }
QString Endpoints::site() const { return config_.site; }
bool Endpoints::viaApi() const { return !apiRoot().isEmpty(); }

QUrl Endpoints::im(const QString& path) const {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/api") + path : direct(10002, path));
}

QUrl Endpoints::chat(const QString& path) const {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/chat") + path : direct(10008, path));
}

QUrl Endpoints::call(const QString& path) const {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/svc") + path : direct(10018, path));
}

QUrl Endpoints::moments(const QString& path) const {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/moments") + path
                         : QStringLiteral("http://") + host() + QStringLiteral("/moments") + path);
}

QString Endpoints::webSocket() const {
  if (!viaApi()) return QStringLiteral("ws://") + host() + QStringLiteral(":10001");
  QString root = apiRoot();
  // Replacing just the first four letters keeps a following "s": "http" becomes "ws" and "https"
  // becomes "wss".
  if (root.startsWith(QLatin1String("http"))) root = QStringLiteral("ws") + root.mid(4);
  return root + QStringLiteral("/ws");
}

QString Endpoints::objectOrigin() const {
  if (route_ && route_->hasDomains()) return QStringLiteral("https://") + route_->host(QStringLiteral("media"));
  if (viaApi()) return apiRoot();
  return QStringLiteral("http://") + host() + QStringLiteral(":10005");
}

QUrl Endpoints::versionUri() const {
  return parsed(viaApi() ? apiRoot() + QStringLiteral("/qv-version.json")
                         : QStringLiteral("http://") + host() + QStringLiteral("/qv-version.json"));
}

QString Endpoints::livekit() const {
  const QString named = config_.livekit.trimmed();
  if (!named.isEmpty()) return named;
  const QString h = host();
  const bool loopback = isLoopbackHost(h);
  // An IPv6 literal needs its brackets before the port.
  const QString authority = h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('[')) ? u'[' + h + u']' : h;
  return (loopback ? QStringLiteral("ws://") : QStringLiteral("wss://")) + authority + QStringLiteral(":7880");
}

bool Endpoints::isLoopbackHost(const QString& host) {
  QString h = host.trimmed().toLower();
  if (h.endsWith(QLatin1Char('.'))) h.chop(1);
  // "[::1]" becomes "::1", the form QHostAddress parses. A name that is no address literal leaves
  // the address null; it is not looked up.
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  if (h == QLatin1String("localhost")) return true;
  const QHostAddress address(h);
  return !address.isNull() && address.isLoopback();
}

QString Endpoints::page(const QString& path) const { return QStringLiteral("https://") + site() + path; }

QString Endpoints::objectUrl(const QString& key) const {
  QString k = key;
  while (k.startsWith(QLatin1Char('/'))) k.remove(0, 1);
  // "/a.png" and "openim/a.png" both become "openim/a.png" here, so both end as
  // "/openim/openim/a.png".
  if (!k.startsWith(QLatin1String("openim/"))) k.prepend(QStringLiteral("openim/"));
  return objectOrigin() + QStringLiteral("/openim/") + k;
}

QString Endpoints::media(const QString& url) const {
  QUrl uri = parsed(url);
  // Endpoints that name no service have nowhere to move a URL to.
  if (!uri.isValid() || uri.host().isEmpty() || (!viaApi() && host().isEmpty())) return url;

  const QString oldPath = uri.path(QUrl::FullyEncoded);
  QString path = oldPath;
  // Only a single prefix is doubled: "/openim/a.png" becomes "/openim/openim/a.png". A path
  // already doubled is left alone, so a second pass adds nothing.
  if (path.startsWith(QLatin1String("/openim/")) && !path.startsWith(QLatin1String("/openim/openim/"))) {
    path.prepend(QStringLiteral("/openim"));
  }
  const QString host = uri.host();

  // Comes before the host and port tests, because a routing domain need not equal the configured
  // host and would otherwise be returned as foreign.
  if (route_ && route_->owns(host)) {
    uri.setPath(path, QUrl::TolerantMode);
    return route_->retarget(uri).toString(QUrl::FullyEncoded);
  }

  // A URL without a port takes its scheme's default, or -1 for an unknown scheme. A foreign host
  // still counts as the service when its port is one of the three below.
  const int port = uri.port(defaultPort(uri.scheme()));
  const bool servicePort = port == 10002 || port == 10005 || port == 10008;
  if (host != this->host() && !isLocal(host) && !servicePort) {
    // Returning the argument itself avoids the re-encoding that a trip through QUrl could cause;
    // only a repaired path needs the rebuild.
    if (path == oldPath) return url;
    uri.setPath(path, QUrl::TolerantMode);
    return uri.toString(QUrl::FullyEncoded);
  }

  if (!viaApi()) {
    // Scheme, port and query stay as stored, so a URL on port 10005 keeps that port on the new
    // host.
    uri.setHost(this->host());
    uri.setPath(path, QUrl::TolerantMode);
    return uri.toString(QUrl::FullyEncoded);
  }
  // Scheme, host and port come from the API root, and a fragment is dropped. The path
  // "/openim/a.png" with query "w=1" gives the root followed by "/openim/openim/a.png?w=1".
  QString out = apiRoot() + path;
  if (uri.hasQuery()) out += QLatin1Char('?') + uri.query(QUrl::FullyEncoded);
  return out;
}

QString Endpoints::callServer(const QString& url) const {
  const QUrl uri = parsed(url);
  // Only a host the route owns is moved; a server elsewhere, or text that does not parse, comes
  // back as given.
  if (uri.isValid() && route_ && route_->owns(uri.host())) {
    return route_->retarget(uri, QStringLiteral("rtc")).toString(QUrl::FullyEncoded);
  }
  return url;
}

// The empty path makes call return the bare base: the API root plus "/svc", or the host with port
// 10018.
void Endpoints::saveForNative() const {
  // Native code reads this on its own; a failed write only leaves the old
  // value, which the next route change or start-up rewrites.
  LocalStore::setString(QStringLiteral("pavlor.svc"), call(QString()).toString(QUrl::FullyEncoded));
}
