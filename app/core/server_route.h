#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/shared_task.h"

// The answer of the region probe.
struct QvWhere {
  bool cn = false;  // the service saw the caller in mainland China
  QString ip;

  // None unless the text is a JSON object whose "cn" is a number.
  static std::optional<QvWhere> parse(const QByteArray& text);
};

// Reaches the service through one of several interchangeable domains: the
// region decides their order, one of them is current, a failing current
// domain gives way to the first reachable one, and URLs on any of them are
// rewritten onto the current one. The domain list is a build setting and
// empty by default; then every operation is inert.
//
// A domain serves "api", "media" and "rtc" on the hosts "api." + domain and
// so on, or, for a flat domain, all three on the domain itself.
//
// The application makes one and hands it to whoever routes; its probes
// run on after a call returns and end quietly once the route is gone.
class ServerRoute {
 public:
  using Reachable = std::function<QCoro::Task<bool>(QString domain)>;
  using WhereAmI = std::function<QCoro::Task<std::optional<QvWhere>>(QStringList domains)>;

  struct Setup {
    // The routing domains in their built-in order, and those of them that
    // serve every sub-service on the domain itself. No domains: inert.
    QStringList all;
    QStringList flat;
    // The probes; the real ones (one short-lived client each) when empty.
    Reachable reachable;
    WhereAmI whereAmI;
    // Runs whenever the current domain changes, after the choice is stored.
    std::function<void()> moved;

    // The build's lists (endpoint_host_io) with the real probes.
    static Setup built();
  };

  // The probe spacing, the probes' time-outs and their "t" query run on
  // `timers`, which outlives the route.
  ServerRoute(Setup setup, TimerSource& timers);
  ServerRoute(const ServerRoute&) = delete;
  ServerRoute& operator=(const ServerRoute&) = delete;

  // Once at application start; leaves its probes running.
  void start();

  bool hasDomains() const;
  bool owns(const QString& host) const;
  QString domainOf(const QString& host) const;
  QString domain() const;
  QString host(const QString& sub) const;
  // The same URL on the current domain; `sub` forces the sub-service.
  QUrl retarget(const QUrl& uri, const QString& sub = QString()) const;
  // For a failing routed host: whether its requests should now go to
  // another domain. Concurrent checks share one round of probes.
  QCoro::Task<bool> check(QString host);
  // The region lookup; at most every 120 s unless forced.
  QCoro::Task<void> locate(bool force = false);
  bool mainland() const;
  std::optional<QvWhere> lastWhere() const;

  // Which domains the region probe asks, and the one checked for
  // reachability when it gets no answer: every domain is asked and the
  // first flat domain is the fallback.
  QStringList regionCandidates() const;
  QString fallbackCandidate() const;
  int currentIndex() const;
  QStringList domains() const;

 private:
  QString hostOn(const QString& domain, const QString& sub) const;
  QStringList orderFor(bool mainland) const;
  QUrl withTime(const QString& host, const QString& path) const;
  QCoro::Task<bool> reachableSafe(QString domain);
  QCoro::Task<std::vector<bool>> reachableAll(QStringList domains);
  QCoro::Task<void> probe();
  QCoro::Task<void> locateNow();
  QCoro::Task<void> preferEarlier(int n);
  void movedTo(const QString& domain);

  QCoro::Task<bool> ask(QString domain);
  QCoro::Task<std::optional<QvWhere>> askWhereOn(QString domain);
  QCoro::Task<std::optional<QvWhere>> askWhere(QStringList domains);

  Setup setup_;
  TimerSource& timers_;
  QStringList domains_;
  int current_ = 0;
  bool mainland_ = false;
  std::optional<QvWhere> lastWhere_;
  SharedTask<void> probing_;
  SharedTask<void> locating_;
  std::optional<std::int64_t> probedAt_;
  std::optional<std::int64_t> locatedAt_;
  // Last member: probes that end after the route went touch nothing.
  AliveGuard alive_;
};
