#pragma once

#include <chrono>
#include <cstdint>

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/json_read.h"

// Who may see my last-seen time; the names are the wire values.
enum class SeenPrivacy { all, friends, none };

// One user's last-seen state as the service discloses it.
struct SeenInfo {
  std::int64_t at = 0;  // ms; 0 when not disclosed
  bool online = false;
  QString band = QStringLiteral("long");  // "" when `at` is disclosed

  // A missing or damaged entry reads as (0, false, "long").
  static SeenInfo from(const json_read::Json& entry);
  bool operator==(const SeenInfo&) const = default;
};

// The last-seen calls of one signed-in session, through `line`.
class SeenApi {
 public:
  struct Timeouts {
    std::chrono::milliseconds touch{8000};
    std::chrono::milliseconds look{10000};
    std::chrono::milliseconds setting{20000};
  };

  SeenApi(NetLine line, Session session) : SeenApi(line, std::move(session), Timeouts{}) {}
  SeenApi(NetLine line, Session session, Timeouts timeouts)
      : _line(line), _session(std::move(session)), _timeouts(timeouts) {}

  struct Look {
    SeenPrivacy me = SeenPrivacy::all;
    QHash<QString, SeenInfo> users;
  };

  // Reports whether this user is active; never fails.
  QCoro::Task<void> touch(bool active);
  // My privacy and the state of up to 200 users. Raises ChatApiException.
  QCoro::Task<Look> look(QStringList userIDs);
  // The privacy now in force. Raises ChatApiException.
  QCoro::Task<SeenPrivacy> setPrivacy(SeenPrivacy privacy);

  static constexpr int kLookLimit = 200;

 private:
  NetLine _line;
  Session _session;
  Timeouts _timeouts;
};

namespace seen_api {

SeenPrivacy seenPrivacyOf(const QString& text);
QString seenPrivacyName(SeenPrivacy privacy);
// The band of a last-seen time, computed on this device.
QString seenBandOf(std::int64_t at, std::int64_t now);
QString seenBandLine(const QString& band);
// The line of an exact last-seen time, in local time.
QString seenExactLine(std::int64_t at, std::int64_t now);

// Whole days between the local calendar dates of two times.
std::int64_t calendarDaysBetween(std::int64_t at, std::int64_t now);

}  // namespace seen_api
