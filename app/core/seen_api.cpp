/*
 * Sends the last-seen calls of one session and turns the replies into typed values and display
 * lines. Each call builds a JSON body and passes it to the service helper with its own timeout;
 * the reply goes through SeenInfo::from and seenPrivacyOf, which replace unusable values with
 * defaults. The free functions keep no state and work on millisecond times given by the caller,
 * read in the device's time zone where a date or clock is needed.
 */
#include "core/seen_api.h"

#include <QDateTime>

#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace {

// These names must stay in step with seenBandOf and seenBandLine. The empty string is not among
// them, so from() turns it into "long".
bool knownBand(const QString& band) {
  return band == QLatin1String("recent") || band == QLatin1String("week") || band == QLatin1String("month") ||
         band == QLatin1String("long");
}

QString clockOf(const QDateTime& time) { return time.toString(QStringLiteral("HH:mm")); }

}  // namespace

SeenInfo SeenInfo::from(const Json& entry) {
  if (!entry.is_object()) return SeenInfo();
  const Json& bandValue = json_read::field(entry, "band");
  const QString band = bandValue.is_null() ? QString() : json_read::textForm(bandValue);
  const Json& atValue = json_read::field(entry, "at");
  std::int64_t at = 0;
  if (atValue.is_number()) {
    at = json_read::intOrTruncated(atValue);
  } else if (!json_read::parseInteger(json_read::textFormUtf8(atValue), at)) {
    at = 0;
  }
  // A non-empty band outranks a time: "week" with a valid `at` still gives (0, false, "week"), and
  // the online flag is dropped too. An unknown band, or no band with `at` below 1, gives "long".
  if (!band.isEmpty() || at < 1) return SeenInfo{0, false, knownBand(band) ? band : QStringLiteral("long")};
  return SeenInfo{at, json_read::trueOnly(json_read::field(entry, "online")), QString()};
}

QCoro::Task<void> SeenApi::touch(bool active) {
  Json body = Json::object();
  body["active"] = active;
  try {
    co_await channel_api::qvService(_line, _session, QStringLiteral("/seen/touch"), std::move(body),
                                    _timeouts.touch);
  } catch (...) {
  }
}

QCoro::Task<SeenApi::Look> SeenApi::look(QStringList userIDs) {
  Json ids = Json::array();
  // With 250 ids only the first 200 are sent, so a caller with more has to split the list.
  for (const QString& id : userIDs.mid(0, kLookLimit)) ids.push_back(json_read::utf8(id));
  Json body = Json::object();
  body["userIDs"] = std::move(ids);
  const Json data =
      co_await channel_api::qvService(_line, _session, QStringLiteral("/seen"), std::move(body), _timeouts.look);
  Look result;
  result.me = seen_api::seenPrivacyOf(json_read::textForm(json_read::field(data, "me")));
  const Json& users = json_read::field(data, "users");
  if (users.is_object()) {
    for (auto it = users.begin(); it != users.end(); ++it) {
      // A damaged entry is still inserted, as "long", so finding a user here does not mean that a
      // time was disclosed.
      result.users.insert(QString::fromStdString(it.key()), SeenInfo::from(it.value()));
    }
  }
  co_return result;
}

QCoro::Task<SeenPrivacy> SeenApi::setPrivacy(SeenPrivacy privacy) {
  Json body = Json::object();
  body["seen"] = json_read::utf8(seen_api::seenPrivacyName(privacy));
  const Json data =
      co_await channel_api::qvService(_line, _session, QStringLiteral("/seen/setting"), std::move(body),
                                      _timeouts.setting);
  // Returns what the service reports, which may differ from the value asked for.
  co_return seen_api::seenPrivacyOf(json_read::textForm(json_read::field(data, "seen")));
}

namespace seen_api {

SeenPrivacy seenPrivacyOf(const QString& text) {
  if (text == QLatin1String("friends")) return SeenPrivacy::friends;
  if (text == QLatin1String("none")) return SeenPrivacy::none;
  return SeenPrivacy::all;
}

QString seenPrivacyName(SeenPrivacy privacy) {
  switch (privacy) {
    case SeenPrivacy::friends:
      return QStringLiteral("friends");
    case SeenPrivacy::none:
      return QStringLiteral("none");
    case SeenPrivacy::all:
      break;
  }
  return QStringLiteral("all");
}

// Limits are inclusive: up to 3 days is "recent", 7 "week", 30 "month". An age of 4 days,
// 345,600,000 ms, gives "week". A time ahead of `now` has a negative age and reads as "recent".
QString seenBandOf(std::int64_t at, std::int64_t now) {
  if (at <= 0) return QStringLiteral("long");
  const std::int64_t age = now - at;
  if (age <= 259'200'000) return QStringLiteral("recent");
  if (age <= 604'800'000) return QStringLiteral("week");
  if (age <= 2'592'000'000) return QStringLiteral("month");
  return QStringLiteral("long");
}

QString seenBandLine(const QString& band) {
  if (band == QLatin1String("recent")) return L(QStringLiteral("最近上线"));
  if (band == QLatin1String("week")) return L(QStringLiteral("一周内上线"));
  if (band == QLatin1String("month")) return L(QStringLiteral("一个月内上线"));
  return L(QStringLiteral("很久没上线"));
}

// From 23:50 to 00:10 the next day counts as 1, though only 20 minutes passed; the result is
// negative when `at` falls on a later date than `now`.
std::int64_t calendarDaysBetween(std::int64_t at, std::int64_t now) {
  // Counted on the calendar: a day that a clock change shortens to 23 hours
  // is still a whole day.
  return QDateTime::fromMSecsSinceEpoch(at).date().daysTo(QDateTime::fromMSecsSinceEpoch(now).date());
}

QString seenExactLine(std::int64_t at, std::int64_t now) {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(at);
  const QString clock = clockOf(time);
  const std::int64_t days = calendarDaysBetween(at, now);
  if (days < 1) return L(QStringLiteral("最后上线 %s"), clock);
  if (days == 1) return L(QStringLiteral("最后上线 昨天 %s"), clock);
  const QDate date = time.date();
  // The year decides, not the distance: 30 December seen on 2 January is 3 days back but takes the
  // form with the year and no clock.
  if (date.year() == QDateTime::fromMSecsSinceEpoch(now).date().year()) {
    return L(QStringLiteral("最后上线 %s月%s日 %s"), date.month(), date.day(), clock);
  }
  return L(QStringLiteral("最后上线 %s年%s月%s日"), date.year(), date.month(), date.day());
}

}  // namespace seen_api
