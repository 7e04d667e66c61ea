#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/json_read.h"

// One reader of a message.
struct SeenReader {
  QString userID;
  QString name;
  QString faceURL;
  std::int64_t readAt = 0;  // ms; 0 when only the read sequence shows it

  bool operator==(const SeenReader&) const = default;
};

// A group member as the reader list needs them.
struct ReaderMember {
  QString faceURL;
  QString name;
  std::int64_t seq = 0;  // the member's read sequence in the group
  QString userID;
};

// When this user read each group, reported to the service with a short
// debounce per group, and the read times of a group's members.
class ReadTimes {
 public:
  struct Timeouts {
    std::chrono::milliseconds debounce{2000};
    std::chrono::milliseconds mark{8000};
    std::chrono::milliseconds list{4000};
  };

  // The debounce runs on the line's timers.
  ReadTimes(NetLine line, Session session);
  ReadTimes(NetLine line, Session session, Timeouts timeouts);
  ~ReadTimes();
  ReadTimes(const ReadTimes&) = delete;
  ReadTimes& operator=(const ReadTimes&) = delete;

  void mark(const QString& groupID, std::int64_t seq);
  QCoro::Task<QHash<QString, std::int64_t>> times(QString groupID, std::int64_t seq);
  // Cancels every pending mark; nothing more is sent.
  void dispose();

 private:
  QCoro::Task<void> send(QString groupID);

  NetLine _line;
  Session _session;
  TimerSource& _timers;
  Timeouts _timeouts;
  QHash<QString, std::int64_t> _marked;
  QHash<QString, std::int64_t> _pending;
  std::map<QString, TimerHandle> _timerHandles;
  AliveGuard _alive;
};

namespace read_times {

QList<SeenReader> orderReaders(const QList<ReaderMember>& members, std::int64_t seq,
                               const QHash<QString, std::int64_t>& times);
// The read time in local time: the clock today, "yesterday" and the clock,
// the date this year, else the full date.
QString readAtLabel(std::int64_t ms, std::int64_t now);
// One of 0, 10, 50, 100, -1, else 100.
int seenCapOf(const json_read::Json& value);
// One of 0, 10, 30, 50, else 10.
int seenTopOf(const json_read::Json& value);

}  // namespace read_times
