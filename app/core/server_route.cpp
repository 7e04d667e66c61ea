#include "core/server_route.h"

#include <chrono>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QUrlQuery>

#include <qcoro/qcorofuture.h>

#include "core/endpoint_host_io.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/net_client_io.h"
#include "core/shared_task.h"

namespace {

const QString kRouteKey = QStringLiteral("pavlor.route");
const QString kRegionKey = QStringLiteral("pavlor.region");
constexpr std::int64_t kProbeSpacingMs = 20000;
constexpr std::int64_t kLocateSpacingMs = 120000;

struct State {
  QStringList all = endpoint_host_io::routeDomains();
  QStringList flat = endpoint_host_io::flatRouteDomains();
  QStringList domains = all;
  int current = 0;
  bool mainland = false;
  std::optional<QvWhere> lastWhere;
  SharedTask<void> probing;
  SharedTask<void> locating;
  std::optional<std::int64_t> probedAt;
  std::optional<std::int64_t> locatedAt;
  ServerRoute::Reachable reachable = [](QString d) { return ServerRoute::ask(std::move(d)); };
  ServerRoute::WhereAmI whereAmI = [](QStringList d) { return ServerRoute::askWhere(std::move(d)); };
  const Clock* clock = &systemClock();
  std::int64_t now() const { return clock->monotonicMs(); }
  // Bumped by every reset, so probes of an older configuration that finish
  // late change nothing.
  int epoch = 0;
};

State& st() {
  static State state;
  return state;
}

QString hostOn(const QString& domain, const QString& sub) {
  return st().flat.contains(domain) ? domain : sub + QLatin1Char('.') + domain;
}

QString subOfPath(const QString& path) {
  if (path == QLatin1String("/rtc") || path.startsWith(QLatin1String("/rtc/"))) return QStringLiteral("rtc");
  if (path == QLatin1String("/openim") || path.startsWith(QLatin1String("/openim/"))) return QStringLiteral("media");
  return QStringLiteral("api");
}

QStringList orderFor(bool mainland) {
  const State& s = st();
  if (mainland) return s.all;
  QStringList out;
  for (const QString& d : s.all) {
    if (!s.flat.contains(d)) out << d;
  }
  for (const QString& d : s.all) {
    if (s.flat.contains(d)) out << d;
  }
  return out;
}

std::int64_t wallMs() { return QDateTime::currentMSecsSinceEpoch(); }

QUrl withTime(const QString& host, const QString& path) {
  QUrl url(QStringLiteral("https://") + host + path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("t"), QString::number(wallMs()));
  url.setQuery(query);
  return url;
}

QCoro::Task<bool> reachableSafe(QString domain) {
  try {
    co_return co_await st().reachable(std::move(domain));
  } catch (...) {
    co_return false;
  }
}

// Asks every domain at once and waits for all answers.
QCoro::Task<std::vector<bool>> reachableAll(QStringList domains) {
  std::vector<QCoro::Task<bool>> asks;
  asks.reserve(static_cast<std::size_t>(domains.size()));
  for (const QString& d : domains) asks.push_back(reachableSafe(d));
  std::vector<bool> out;
  for (auto& a : asks) out.push_back(co_await a);
  co_return out;
}

void storeRoute(const QString& domain) { LocalStore::setString(kRouteKey, domain); }

QCoro::Task<void> probe() {
  State& s = st();
  const int epoch = s.epoch;
  if (s.probedAt && s.now() - *s.probedAt < kProbeSpacingMs) co_return;
  s.probedAt = s.now();
  const QStringList domains = s.domains;
  const QString current = ServerRoute::domain();
  const std::vector<bool> answers = co_await reachableAll(domains);
  if (st().epoch != epoch) co_return;
  for (int i = 0; i < domains.size(); ++i) {
    if (domains[i] == current && answers[static_cast<std::size_t>(i)]) co_return;
  }
  for (int i = 0; i < domains.size(); ++i) {
    if (!answers[static_cast<std::size_t>(i)]) continue;
    const int index = st().domains.indexOf(domains[i]);
    if (index < 0) co_return;
    st().current = index;
    storeRoute(domains[i]);
    Endpoints::saveForNative();
    co_return;
  }
}

QCoro::Task<void> locateNow() {
  State& s = st();
  const int epoch = s.epoch;
  s.locatedAt = s.now();
  const std::optional<QvWhere> where = co_await s.whereAmI(ServerRoute::regionCandidates());
  if (st().epoch != epoch) co_return;
  bool mainland = false;
  if (!where) {
    const QString fallback = ServerRoute::fallbackCandidate();
    if (st().mainland || fallback.isEmpty()) co_return;
    const bool reachable = co_await reachableSafe(fallback);
    if (st().epoch != epoch || !reachable) co_return;
    mainland = true;
  } else {
    st().lastWhere = where;
    mainland = where->cn;
  }
  // A failed preference write does not hold the region change back.
  LocalStore::setString(kRegionKey, mainland ? QStringLiteral("cn") : QStringLiteral("other"));
  if (mainland == st().mainland) co_return;
  st().mainland = mainland;
  st().domains = orderFor(mainland);
  st().current = 0;
  st().probedAt.reset();
  if (!st().domains.isEmpty()) storeRoute(st().domains.first());
  Endpoints::saveForNative();
}

QCoro::Task<void> preferEarlier(int n) {
  const int epoch = st().epoch;
  const QStringList earlier = st().domains.mid(0, n);
  const QString nth = st().domains.value(n);
  const std::vector<bool> answers = co_await reachableAll(earlier);
  if (st().epoch != epoch) co_return;
  for (int i = 0; i < earlier.size(); ++i) {
    if (!answers[static_cast<std::size_t>(i)]) continue;
    if (LocalStore::getString(kRouteKey).value_or(QString()) == nth) storeRoute(earlier[i]);
    co_return;
  }
}

}  // namespace

std::optional<QvWhere> QvWhere::parse(const QByteArray& text) {
  const json_read::Json json = json_read::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  if (!json.is_object()) return std::nullopt;
  const json_read::Json& cn = json_read::field(json, "cn");
  if (!cn.is_number()) return std::nullopt;
  QvWhere where;
  where.cn = cn.is_number_float() ? cn.get<double>() == 1.0 : cn.get<std::int64_t>() == 1;
  const json_read::Json& ip = json_read::field(json, "ip");
  where.ip = ip.is_string() ? json_read::textForm(ip) : QString();
  return where;
}

void ServerRoute::start() {
  State& s = st();
  if (s.all.isEmpty()) return;
  const std::optional<QString> region = LocalStore::getString(kRegionKey);
  s.mainland = !region || *region == QLatin1String("cn");
  s.domains = orderFor(s.mainland);
  const QString route = LocalStore::getString(kRouteKey).value_or(QString());
  s.current = std::max<int>(0, static_cast<int>(s.domains.indexOf(route)));
  if (s.current > 0) preferEarlier(s.current);
  locate();
}

bool ServerRoute::hasDomains() { return !st().all.isEmpty(); }

QString ServerRoute::domainOf(const QString& rawHost) {
  const State& s = st();
  const QString host = rawHost.toLower();
  if (s.flat.contains(host)) return s.domains.contains(host) ? host : QString();
  const qsizetype dot = host.indexOf(QLatin1Char('.'));
  if (dot <= 0) return {};
  const QString label = host.left(dot);
  if (label != QLatin1String("api") && label != QLatin1String("media") && label != QLatin1String("rtc")) return {};
  const QString rest = host.mid(dot + 1);
  if (s.domains.contains(rest) && !s.flat.contains(rest)) return rest;
  return {};
}

bool ServerRoute::owns(const QString& host) { return hasDomains() && !domainOf(host).isEmpty(); }

QString ServerRoute::domain() {
  const State& s = st();
  if (s.domains.isEmpty()) return {};
  return s.domains.value(std::clamp<int>(s.current, 0, static_cast<int>(s.domains.size()) - 1));
}

QString ServerRoute::host(const QString& sub) { return hostOn(domain(), sub); }

QUrl ServerRoute::retarget(const QUrl& uri, const QString& sub) {
  if (!owns(uri.host())) return uri;
  QString part = sub;
  if (part.isEmpty()) {
    const QString host = uri.host().toLower();
    part = st().flat.contains(host) ? subOfPath(uri.path()) : host.left(host.indexOf(QLatin1Char('.')));
  }
  const QString target = hostOn(domain(), part);
  if (target == uri.host().toLower()) return uri;
  QUrl out = uri;
  out.setHost(target);
  return out;
}

QCoro::Task<bool> ServerRoute::check(QString host) {
  if (!owns(host)) co_return false;
  const QString hostDomain = domainOf(host);
  if (hostDomain != domain()) co_return true;
  // Concurrent checks join the round in flight.
  co_await st().probing.run(probe);
  co_return domain() != hostDomain;
}

QCoro::Task<void> ServerRoute::locate(bool force) {
  State& s = st();
  if (s.all.isEmpty()) co_return;
  if (!force && s.locatedAt && s.now() - *s.locatedAt < kLocateSpacingMs && !s.locating.running()) co_return;
  co_await s.locating.run(locateNow);
}

bool ServerRoute::mainland() { return hasDomains() && st().mainland; }
std::optional<QvWhere> ServerRoute::lastWhere() { return st().lastWhere; }

void ServerRoute::configure(const QStringList& all, const QStringList& flat) {
  State& s = st();
  const int epoch = s.epoch + 1;
  auto reachable = s.reachable;
  auto whereAmI = s.whereAmI;
  const Clock* clock = s.clock;
  s = State();
  s.all = all;
  s.flat = flat;
  s.domains = all;
  s.reachable = std::move(reachable);
  s.whereAmI = std::move(whereAmI);
  s.clock = clock;
  s.epoch = epoch;
}

void ServerRoute::reset() {
  const int epoch = st().epoch + 1;
  st() = State();
  st().epoch = epoch;
}

void ServerRoute::setReachable(Reachable probe) { st().reachable = std::move(probe); }
void ServerRoute::setWhereAmI(WhereAmI probe) { st().whereAmI = std::move(probe); }
void ServerRoute::setClock(const Clock* clock) { st().clock = clock ? clock : &systemClock(); }

QStringList ServerRoute::regionCandidates() { return st().all; }

QString ServerRoute::fallbackCandidate() { return st().flat.value(0); }

int ServerRoute::currentIndex() { return st().current; }
QStringList ServerRoute::domains() { return st().domains; }

QCoro::Task<bool> ServerRoute::ask(QString domain) {
  net_client::HttpRequest request;
  request.url = withTime(hostOn(domain, QStringLiteral("api")), QStringLiteral("/qv-version.json"));
  try {
    const auto response = co_await net_client_io::sendOnce(std::move(request), std::chrono::seconds(5), systemClock());
    co_return !net_client::isGatewayFailure(response.status);
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<std::optional<QvWhere>> ServerRoute::askWhereOn(QString domain) {
  net_client::HttpRequest request;
  request.url = withTime(hostOn(domain, QStringLiteral("api")), QStringLiteral("/qv-where"));
  try {
    const auto response = co_await net_client_io::sendOnce(std::move(request), std::chrono::seconds(6), systemClock());
    if (response.status != 200) co_return std::nullopt;
    co_return QvWhere::parse(response.body);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QvWhere>> ServerRoute::askWhere(QStringList domains) {
  if (domains.isEmpty()) co_return std::nullopt;
  struct Race {
    QPromise<std::optional<QvWhere>> promise;
    qsizetype left = 0;
    bool done = false;
  };
  auto race = std::make_shared<Race>();
  race->left = domains.size();
  race->promise.start();
  QFuture<std::optional<QvWhere>> first = race->promise.future();
  for (const QString& d : domains) {
    askWhereOn(d).then([race](std::optional<QvWhere> where) {
      if (race->done) return;
      if (where || --race->left == 0) {
        race->done = true;
        race->promise.addResult(where);
        race->promise.finish();
      }
    });
  }
  co_return co_await first;
}
