#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"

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
class ServerRoute {
 public:
  using Reachable = std::function<QCoro::Task<bool>(QString domain)>;
  using WhereAmI = std::function<QCoro::Task<std::optional<QvWhere>>(QStringList domains)>;

  // Once at application start; leaves its probes running.
  static void start();

  static bool hasDomains();
  static bool owns(const QString& host);
  static QString domainOf(const QString& host);
  static QString domain();
  static QString host(const QString& sub);
  // The same URL on the current domain; `sub` forces the sub-service.
  static QUrl retarget(const QUrl& uri, const QString& sub = QString());
  // For a failing routed host: whether its requests should now go to
  // another domain. Concurrent checks share one round of probes.
  static QCoro::Task<bool> check(QString host);
  // The region lookup; at most every 120 s unless forced.
  static QCoro::Task<void> locate(bool force = false);
  static bool mainland();
  static std::optional<QvWhere> lastWhere();

  // --- configuration and test seams ---
  // Replaces the built-in domain lists and clears all state.
  static void configure(const QStringList& all, const QStringList& flat);
  // Back to the build's lists, real probes and clock, with cleared state.
  static void reset();
  static void setReachable(Reachable probe);
  static void setWhereAmI(WhereAmI probe);
  // The clock of the probe spacing; the system clock by default (nullptr
  // restores it).
  static void setClock(const Clock* clock);
  // Which domains the region probe asks, and the one checked for
  // reachability when it gets no answer. By default every domain is asked
  // and the first flat domain is the fallback.
  static QStringList regionCandidates();
  static QString fallbackCandidate();
  static int currentIndex();
  static QStringList domains();

  // The real probes (one short-lived client each).
  static QCoro::Task<bool> ask(QString domain);
  static QCoro::Task<std::optional<QvWhere>> askWhereOn(QString domain);
  static QCoro::Task<std::optional<QvWhere>> askWhere(QStringList domains);
};
