/*
 * Picks which of the configured domains requests go to and rewrites URLs to match. start()
 * restores the stored region and route, then locate() asks where the device is and may reorder the
 * list; check() probes the domains and moves off one that stopped answering. These paths share the
 * ordered list, the current index and the region flag. Since any of them can change while another
 * waits, coroutines that use members after a wait first test a token taken before it, and look
 * positions up again.
 */
#include "core/server_route.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QFuture>
#include <QPromise>
#include <QUrlQuery>

#include <qcoro/qcorofuture.h>

#include "core/endpoint_host_io.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/net_client_io.h"

namespace {

const QString kRouteKey = QStringLiteral("pavlor.route");
const QString kRegionKey = QStringLiteral("pavlor.region");
// Both spacings are counted from the start of a round, so a round that fails uses up its interval
// too.
constexpr std::int64_t kProbeSpacingMs = 20000;
constexpr std::int64_t kLocateSpacingMs = 120000;

// Finds the service from the path, for flat hosts that carry no service label. The match ends at a
// slash: "/rtc/x" gives "rtc", but "/rtcx" gives "api".
QString subOfPath(const QString& path) {
  if (path == QLatin1String("/rtc") || path.startsWith(QLatin1String("/rtc/"))) return QStringLiteral("rtc");
  if (path == QLatin1String("/openim") || path.startsWith(QLatin1String("/openim/"))) return QStringLiteral("media");
  return QStringLiteral("api");
}

void storeRoute(const QString& domain) { LocalStore::setString(kRouteKey, domain); }

}  // namespace

// Without a numeric "cn" there is no result, and askWhere then counts the reply as no answer. Both
// 1 and 1.0 mean true and other numbers false; a missing "ip" only leaves that field empty.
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

ServerRoute::Setup ServerRoute::Setup::built() {
  Setup setup;
  setup.all = endpoint_host_io::routeDomains();
  setup.flat = endpoint_host_io::flatRouteDomains();
  return setup;
}

ServerRoute::ServerRoute(Setup setup, TimerSource& timers) : setup_(std::move(setup)), timers_(timers) {
  // The default calls capture this, so the route must stay at the same address for as long as they
  // can be called.
  if (!setup_.reachable) setup_.reachable = [this](QString d) { return ask(std::move(d)); };
  if (!setup_.whereAmI) setup_.whereAmI = [this](QStringList d) { return askWhere(std::move(d)); };
  domains_ = setup_.all;
}

// A flat domain serves under its bare name: for "api", an ordinary domain D gives api.D, while a
// flat F stays F.
QString ServerRoute::hostOn(const QString& domain, const QString& sub) const {
  return setup_.flat.contains(domain) ? domain : sub + QLatin1Char('.') + domain;
}

// Outside the mainland the flat domains go last, with the order inside both groups kept: A, F, B
// with F flat becomes A, B, F.
QStringList ServerRoute::orderFor(bool mainland) const {
  if (mainland) return setup_.all;
  QStringList out;
  for (const QString& d : setup_.all) {
    if (!setup_.flat.contains(d)) out << d;
  }
  for (const QString& d : setup_.all) {
    if (setup_.flat.contains(d)) out << d;
  }
  return out;
}

QUrl ServerRoute::withTime(const QString& host, const QString& path) const {
  QUrl url(QStringLiteral("https://") + host + path);
  QUrlQuery query;
  // The changing time gives requests made at different milliseconds different URLs, so a cache
  // keyed by URL cannot serve an earlier answer.
  query.addQueryItem(QStringLiteral("t"), QString::number(timers_.nowMs()));
  url.setQuery(query);
  return url;
}

// The probe is copied into this frame: it may still run when the route,
// and the probe it holds, are gone.
QCoro::Task<bool> ServerRoute::reachableSafe(QString domain) {
  const Reachable probe = setup_.reachable;
  try {
    co_return co_await probe(std::move(domain));
  } catch (...) {
    co_return false;
  }
}

// Asks every domain at once and waits for all answers.
QCoro::Task<std::vector<bool>> ServerRoute::reachableAll(QStringList domains) {
  std::vector<QCoro::Task<bool>> asks;
  asks.reserve(static_cast<std::size_t>(domains.size()));
  // A task starts running when it is created, so awaiting them in order below takes about as long
  // as the slowest probe, not the sum. It also keeps answers[i] matched to domains[i].
  for (const QString& d : domains) asks.push_back(reachableSafe(d));
  std::vector<bool> out;
  for (auto& a : asks) out.push_back(co_await a);
  co_return out;
}

// Callers set the list and index first, because a listener called from here may read domain()
// straight away.
void ServerRoute::movedTo(const QString& domain) {
  storeRoute(domain);
  if (setup_.moved) setup_.moved();
}

QCoro::Task<void> ServerRoute::probe() {
  const AliveToken alive = alive_.token();
  if (probedAt_ && timers_.monotonicMs() - *probedAt_ < kProbeSpacingMs) co_return;
  probedAt_ = timers_.monotonicMs();
  // Copied because locateNow() may replace the list during the wait, and the answers are matched
  // to this order.
  const QStringList domains = domains_;
  const QString current = domain();
  const std::vector<bool> answers = co_await reachableAll(domains);
  if (!alive) co_return;
  for (int i = 0; i < domains.size(); ++i) {
    // A current domain that still answers is kept, even if an earlier one answers as well. If none
    // answers, nothing changes.
    if (domains[i] == current && answers[static_cast<std::size_t>(i)]) co_return;
  }
  for (int i = 0; i < domains.size(); ++i) {
    if (!answers[static_cast<std::size_t>(i)]) continue;
    // The position in the copy may be out of date after a reorder, so the index is taken from the
    // list as it stands now.
    const int index = static_cast<int>(domains_.indexOf(domains[i]));
    if (index < 0) co_return;
    current_ = index;
    movedTo(domains[i]);
    co_return;
  }
}

QCoro::Task<void> ServerRoute::locateNow() {
  const AliveToken alive = alive_.token();
  locatedAt_ = timers_.monotonicMs();
  const WhereAmI whereAmI = setup_.whereAmI;
  const std::optional<QvWhere> where = co_await whereAmI(regionCandidates());
  if (!alive) co_return;
  bool mainland = false;
  // When no domain could tell the region, a device already set to mainland stays so. Otherwise the
  // first flat domain is probed, and reaching it switches to the mainland order; failing that, the
  // region stays as it was.
  if (!where) {
    const QString fallback = fallbackCandidate();
    if (mainland_ || fallback.isEmpty()) co_return;
    const bool reachable = co_await reachableSafe(fallback);
    if (!alive || !reachable) co_return;
    mainland = true;
  } else {
    lastWhere_ = where;
    mainland = where->cn;
  }
  // A failed preference write does not hold the region change back.
  LocalStore::setString(kRegionKey, mainland ? QStringLiteral("cn") : QStringLiteral("other"));
  // An unchanged region must leave the index alone, or each locate would undo a move made by
  // probe().
  if (mainland == mainland_) co_return;
  mainland_ = mainland;
  domains_ = orderFor(mainland);
  current_ = 0;
  // The new order has not been probed yet, so the next check() may do so without waiting out the
  // spacing.
  probedAt_.reset();
  if (!domains_.isEmpty()) movedTo(domains_.first());
}

// Looks for a better domain for the next start: the first of the n earlier ones that answers is
// stored, while the current index stays put. With n = 2, domain 0 silent and domain 1 answering,
// domain 1 is stored.
QCoro::Task<void> ServerRoute::preferEarlier(int n) {
  const AliveToken alive = alive_.token();
  const QStringList earlier = domains_.mid(0, n);
  const QString nth = domains_.value(n);
  const std::vector<bool> answers = co_await reachableAll(earlier);
  if (!alive) co_return;
  for (int i = 0; i < earlier.size(); ++i) {
    if (!answers[static_cast<std::size_t>(i)]) continue;
    // If a move stored another route during the wait, that newer choice is left in place.
    if (LocalStore::getString(kRouteKey).value_or(QString()) == nth) storeRoute(earlier[i]);
    co_return;
  }
}

void ServerRoute::start() {
  if (setup_.all.isEmpty()) return;
  const std::optional<QString> region = LocalStore::getString(kRegionKey);
  // With no region stored yet, the mainland order is used until locate() learns otherwise.
  mainland_ = !region || *region == QLatin1String("cn");
  domains_ = orderFor(mainland_);
  const QString route = LocalStore::getString(kRouteKey).value_or(QString());
  // indexOf gives -1 for a route that is empty or no longer listed, which becomes 0, the first
  // domain.
  current_ = std::max<int>(0, static_cast<int>(domains_.indexOf(route)));
  if (current_ > 0) preferEarlier(current_);
  locate();
}

bool ServerRoute::hasDomains() const { return !setup_.all.isEmpty(); }

QString ServerRoute::domainOf(const QString& rawHost) const {
  const QString host = rawHost.toLower();
  if (setup_.flat.contains(host)) return domains_.contains(host) ? host : QString();
  const qsizetype dot = host.indexOf(QLatin1Char('.'));
  if (dot <= 0) return {};
  const QString label = host.left(dot);
  if (label != QLatin1String("api") && label != QLatin1String("media") && label != QLatin1String("rtc")) return {};
  const QString rest = host.mid(dot + 1);
  if (domains_.contains(rest) && !setup_.flat.contains(rest)) return rest;
  return {};
}

bool ServerRoute::owns(const QString& host) const { return hasDomains() && !domainOf(host).isEmpty(); }

QString ServerRoute::domain() const {
  if (domains_.isEmpty()) return {};
  return domains_.value(std::clamp<int>(current_, 0, static_cast<int>(domains_.size()) - 1));
}

QString ServerRoute::host(const QString& sub) const { return hostOn(domain(), sub); }

QUrl ServerRoute::retarget(const QUrl& uri, const QString& sub) const {
  if (!owns(uri.host())) return uri;
  QString part = sub;
  // With no service named, the present one is kept, read from the path on a flat host and from the
  // label elsewhere. So F with path "/rtc/x" becomes rtc.D when the route is on D.
  if (part.isEmpty()) {
    const QString host = uri.host().toLower();
    part = setup_.flat.contains(host) ? subOfPath(uri.path()) : host.left(host.indexOf(QLatin1Char('.')));
  }
  const QString target = hostOn(domain(), part);
  if (target == uri.host().toLower()) return uri;
  QUrl out = uri;
  out.setHost(target);
  return out;
}

// Answers whether the route is now on another domain than this host, so that a retargeted request
// would go elsewhere. If the route had already moved, that is true without a probe; if the probe
// was skipped by its spacing, the domains are equal and it is false.
QCoro::Task<bool> ServerRoute::check(QString host) {
  if (!owns(host)) co_return false;
  const QString hostDomain = domainOf(host);
  if (hostDomain != domain()) co_return true;
  const AliveToken alive = alive_.token();
  // Concurrent checks join the round in flight.
  co_await probing_.run([this] { return probe(); });
  // A route that went moves nothing anywhere.
  if (!alive) co_return false;
  co_return domain() != hostDomain;
}

QCoro::Task<void> ServerRoute::locate(bool force) {
  if (setup_.all.isEmpty()) co_return;
  // The spacing does not turn callers away while a round is running, so they can wait for its
  // result.
  if (!force && locatedAt_ && timers_.monotonicMs() - *locatedAt_ < kLocateSpacingMs && !locating_.running()) co_return;
  co_await locating_.run([this] { return locateNow(); });
}

bool ServerRoute::mainland() const { return hasDomains() && mainland_; }
std::optional<QvWhere> ServerRoute::lastWhere() const { return lastWhere_; }

QStringList ServerRoute::regionCandidates() const { return setup_.all; }

QString ServerRoute::fallbackCandidate() const { return setup_.flat.value(0); }

int ServerRoute::currentIndex() const { return current_; }
QStringList ServerRoute::domains() const { return domains_; }

QCoro::Task<bool> ServerRoute::ask(QString domain) {
  net_client::HttpRequest request;
  request.url = withTime(hostOn(domain, QStringLiteral("api")), QStringLiteral("/qv-version.json"));
  TimerSource& timers = timers_;
  try {
    const auto response = co_await net_client_io::sendOnce(std::move(request), std::chrono::seconds(5), timers);
    // The body is not read: a reply counts as reachable unless its status is a gateway failure.
    co_return !net_client::isGatewayFailure(response.status);
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<std::optional<QvWhere>> ServerRoute::askWhereOn(QString domain) {
  net_client::HttpRequest request;
  request.url = withTime(hostOn(domain, QStringLiteral("api")), QStringLiteral("/qv-where"));
  TimerSource& timers = timers_;
  try {
    const auto response = co_await net_client_io::sendOnce(std::move(request), std::chrono::seconds(6), timers);
    if (response.status != 200) co_return std::nullopt;
    co_return QvWhere::parse(response.body);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QvWhere>> ServerRoute::askWhere(QStringList domains) {
  // With no domains no callback would ever run, and the await at the end would never finish.
  if (domains.isEmpty()) co_return std::nullopt;
  struct Race {
    QPromise<std::optional<QvWhere>> promise;
    qsizetype left = 0;
    bool done = false;
  };
  // Shared with the callbacks, since slower replies still arrive after the first answer has ended
  // this coroutine.
  auto race = std::make_shared<Race>();
  race->left = domains.size();
  race->promise.start();
  QFuture<std::optional<QvWhere>> first = race->promise.future();
  for (const QString& d : domains) {
    askWhereOn(d).then([race](std::optional<QvWhere> where) {
      if (race->done) return;
      // A real answer wins at once, while an empty one only counts down. With three domains, two
      // empty replies take `left` from 3 to 1 and a third empty one to 0, which ends the race with
      // no result. `done` keeps late replies from finishing the promise twice.
      if (where || --race->left == 0) {
        race->done = true;
        race->promise.addResult(where);
        race->promise.finish();
      }
    });
  }
  co_return co_await first;
}
