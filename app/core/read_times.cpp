/*
 * Reports how far the user has read in each group, and fetches, orders and labels the read times
 * of others. mark() keeps the highest waiting sequence in _pending, a timer per group hands it to
 * send(), and it enters _marked once the service has accepted it. times() uses none of that state.
 * Service errors are swallowed, so callers see an empty result or nothing at all.
 */
#include "core/read_times.h"

#include <algorithm>

#include <QDateTime>

#include "core/seen_api.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

ReadTimes::ReadTimes(NetLine line, Session session) : ReadTimes(line, std::move(session), Timeouts{}) {}

ReadTimes::ReadTimes(NetLine line, Session session, Timeouts timeouts)
    : _line(line), _session(std::move(session)), _timers(line.timers()), _timeouts(timeouts) {}

ReadTimes::~ReadTimes() { dispose(); }

void ReadTimes::mark(const QString& groupID, std::int64_t seq) {
  if (groupID.isEmpty() || seq <= 0) return;
  // Sequences only move forward: with 7 waiting, a mark of 5 is dropped and a mark of 9 replaces
  // it.
  if (_marked.value(groupID, 0) >= seq || _pending.value(groupID, 0) >= seq) return;
  _pending.insert(groupID, seq);
  auto running = _timerHandles.find(groupID);
  // A running timer is not restarted, so steady reading cannot postpone the report. With the
  // default debounce, marks at 0 ms and 1500 ms leave together at 2000 ms, carrying the later
  // sequence.
  if (running != _timerHandles.end() && running->second.active()) return;
  _timerHandles[groupID] = _timers.singleShot(_timeouts.debounce, [this, groupID] { send(groupID); });
}

QCoro::Task<void> ReadTimes::send(QString groupID) {
  _timerHandles.erase(groupID);
  // Taking the value out lets a mark that arrives during the request start a timer of its own.
  const std::int64_t seq = _pending.take(groupID);
  if (seq <= _marked.value(groupID, 0)) co_return;
  // The object may be gone when the request ends, so the token and the copies are taken before the
  // wait.
  const AliveToken alive = _alive.token();
  const NetLine line = _line;
  const Session session = _session;
  const std::chrono::milliseconds limit = _timeouts.mark;
  Json body = Json::object();
  body["groupID"] = json_read::utf8(groupID);
  body["seq"] = seq;
  try {
    co_await channel_api::qvService(line, session, QStringLiteral("/reads/mark"), std::move(body), limit);
  } catch (const ChatApiException&) {
    // _marked stays as it was, so the same sequence can be marked again; nothing retries by
    // itself.
    co_return;
  }
  if (!alive) co_return;
  // Two requests for one group can overlap. If 9 is accepted before 7, the late answer must not
  // lower the mark.
  if (_marked.value(groupID, 0) < seq) _marked.insert(groupID, seq);
}

void ReadTimes::dispose() {
  _timerHandles.clear();
  _pending.clear();
}

// Failure, a malformed answer and no readers all give an empty hash.
QCoro::Task<QHash<QString, std::int64_t>> ReadTimes::times(QString groupID, std::int64_t seq) {
  QHash<QString, std::int64_t> out;
  if (groupID.isEmpty() || seq < 1) co_return out;
  Json body = Json::object();
  body["groupID"] = json_read::utf8(groupID);
  body["seq"] = seq;
  Json data;
  try {
    data = co_await channel_api::qvService(_line, _session, QStringLiteral("/reads/list"), std::move(body),
                                           _timeouts.list);
  } catch (const ChatApiException&) {
    co_return out;
  }
  const Json& times = json_read::field(data, "times");
  if (!times.is_object()) co_return out;
  for (auto it = times.begin(); it != times.end(); ++it) {
    if (!it.value().is_number() || !(it.value().get<double>() > 0)) continue;
    out.insert(QString::fromStdString(it.key()), json_read::intOrTruncated(it.value()));
  }
  co_return out;
}

namespace read_times {

// A member counts as a reader with a read time or with a read sequence that has reached seq. For
// seq 8, a member at 5 without a time is left out, one at 5 with a time is listed, and one at 9
// without a time is listed with readAt 0.
QList<SeenReader> orderReaders(const QList<ReaderMember>& members, std::int64_t seq,
                               const QHash<QString, std::int64_t>& times) {
  QList<SeenReader> timed;
  QList<SeenReader> untimed;
  for (const ReaderMember& member : members) {
    const std::int64_t at = times.value(member.userID, 0);
    if (at <= 0 && member.seq < seq) continue;
    if (at >= 1) {
      timed << SeenReader{member.userID, member.name, member.faceURL, at};
    } else {
      untimed << SeenReader{member.userID, member.name, member.faceURL, 0};
    }
  }
  // Earliest reader first; equal times keep the member order, and the untimed readers follow in
  // theirs.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const SeenReader& a, const SeenReader& b) { return a.readAt < b.readAt; });
  return timed + untimed;
}

QString readAtLabel(std::int64_t ms, std::int64_t now) {
  if (ms < 1) return QString();
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
  const QString clock = time.toString(QStringLiteral("HH:mm"));
  const std::int64_t days = seen_api::calendarDaysBetween(ms, now);
  if (days < 1) return clock;
  if (days == 1) return L(QStringLiteral("昨天 %s"), clock);
  const QDate date = time.date();
  // The year decides, not the distance: 30 December seen on 2 January gets the full date and no
  // clock.
  if (date.year() == QDateTime::fromMSecsSinceEpoch(now).date().year()) {
    return L(QStringLiteral("%s月%s日 %s"), date.month(), date.day(), clock);
  }
  return L(QStringLiteral("%s年%s月%s日"), date.year(), date.month(), date.day());
}

namespace {

// Accepts a JSON integer or a value whose text form parses as one.
std::optional<std::int64_t> integerOf(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  std::int64_t parsed = 0;
  if (json_read::parseInteger(json_read::textFormUtf8(value), parsed)) return parsed;
  return std::nullopt;
}

}  // namespace

int seenCapOf(const Json& value) {
  const std::optional<std::int64_t> n = integerOf(value);
  // The list is checked before the cast, so narrowing to int loses nothing. A value of 20 falls
  // back to 100, while 0 is kept as a choice of its own.
  if (n && (*n == 0 || *n == 10 || *n == 50 || *n == 100 || *n == -1)) return static_cast<int>(*n);
  return 100;
}

int seenTopOf(const Json& value) {
  const std::optional<std::int64_t> n = integerOf(value);
  if (n && (*n == 0 || *n == 10 || *n == 30 || *n == 50)) return static_cast<int>(*n);
  return 10;
}

}  // namespace read_times
