/*
 * Turns message data into the short texts and tick counts that a chat shows around its bubbles and
 * in its thread row. The functions keep no state: callers pass the message, the reader's id and
 * the thread's messages. outgoingChecks picks the newest message that counts and hands it to
 * deliveryChecks, which falls back on the peer's later messages when no read mark settles the
 * matter.
 */
#include "conversation/chat_lines.h"

#include <QDateTime>

#include "core/call_signal.h"
#include "conversation/conversation_inputs.h"
#include "core/clock.h"
#include "threads/thread.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/moment_card.h"

using l10n::L;

namespace chat_lines {

namespace {

// Separates seconds from milliseconds by size: 1'700'000'000 lies below it and is multiplied to
// 1'700'000'000'000, while a value already that large is left alone.
constexpr qint64 kSecondsBelow = 1'000'000'000'000;

QDate localDate(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).date(); }

bool isFriendNotice(const TextMessage& m) {
  return m.id.startsWith(QLatin1String("friend-")) || home_page::friendHelloText(m.text);
}

// A later message of the peer proves the earlier ones read.
bool peerAnsweredAfter(const TextMessage& mine, const QString& me, const QList<TextMessage>& messages,
                       bool countsCalls) {
  for (const TextMessage& m : messages) {
    // The message being judged passes the seq test itself, so it is the sender check that keeps it
    // from proving itself read.
    if (m.seq < mine.seq || m.sendID == me) continue;
    if (!m.isService()) return true;
    if (countsCalls && (m.serviceKind == QLatin1String("call") || isFriendNotice(m))) return true;
  }
  return false;
}

}  // namespace

bool sameDay(qint64 a, qint64 b) {
  if (a > 0 && a < kSecondsBelow) a *= 1000;
  if (b > 0 && b < kSecondsBelow) b *= 1000;
  return localDate(a) == localDate(b);
}

// `nowMs` is not rescaled as `time` is, so it must already be in milliseconds.
QString dayLabel(qint64 time, qint64 nowMs) {
  if (time < 1) return QString();
  if (time < kSecondsBelow) time *= 1000;
  const QDate day = localDate(time);
  const QDate today = localDate(nowMs);
  if (day == today) return L(QStringLiteral("今天"));
  // The calendar's previous date: 24 hours back misses it on the days a
  // clock change makes 23 or 25 hours long.
  if (day == today.addDays(-1)) return L(QStringLiteral("昨天"));
  return l10n::qvDate(day, day.year() != today.year());
}

QString dayLabel(qint64 time) { return dayLabel(time, systemClock().nowMs()); }

QString serviceNoticeLabel(const TextMessage& m) {
  if (m.serviceKind == QLatin1String("ttl")) return zk_style::ttlLine(m.text);
  if (isFriendNotice(m)) return L(QStringLiteral("你们现在已经是好友了"));
  return l10n::relocalizeService(m.text);
}

QString quoteLabel(const TextMessage& m) {
  // A shared post's text is the label in the sender's language.
  if (const auto line = momentShareLine(m)) return *line;
  if (!m.isMedia()) return m.text;
  QString tag;
  if (m.mediaKind == QLatin1String("image")) {
    tag = L(QStringLiteral("[图片]"));
  } else if (m.mediaKind == QLatin1String("video")) {
    tag = L(QStringLiteral("[视频]"));
  } else if (m.mediaKind == QLatin1String("voice")) {
    tag = L(QStringLiteral("[语音]"));
  } else {
    tag = L(QStringLiteral("[文件]"));
  }
  // A caption of blanks counts as none: an image with "  " gives the bare tag, one with " hi "
  // gives the tag, a space and "hi".
  const QString caption = m.text.trimmed();
  return caption.isEmpty() ? tag : tag + QLatin1Char(' ') + caption;
}

int deliveryChecks(const TextMessage& m, qint64 seenSeq, const QString& me, const QList<TextMessage>& messages) {
  std::optional<CallSignal> call;
  if (m.serviceKind == QLatin1String("call")) {
    call = CallSignal::tryParse(m);
    // A call that has not ended is dropped here and then leaves through the service branch below
    // with 0.
    if (call && !call->isTerminal()) call.reset();
  }
  if (!call) {
    if (m.isService() || m.sendID != me) return 0;
    if (m.isRead) return 2;
    // This must precede the seenSeq test: with seq 0 and seenSeq 0, `seenSeq >= m.seq` would hold
    // and show an unnumbered message as read.
    if (m.seq < 1) return 1;
    if (seenSeq >= m.seq) return 2;
    return peerAnsweredAfter(m, me, messages, false) ? 2 : 1;
  }
  if (!call->outgoingFor(me)) return 0;
  const QString& action = call->action;
  if (action == QLatin1String("reject")) return 2;
  // A call that lasted at least a second had both sides on the line, so it counts as read without
  // any read mark.
  if ((action == QLatin1String("hangup") || action == QLatin1String("drop")) && call->seconds >= 1) return 2;
  if (m.isRead) return 2;
  if (m.seq >= 1 && seenSeq >= m.seq) return 2;
  return peerAnsweredAfter(m, me, messages, true) ? 2 : 1;
}

int outgoingChecks(const Thread& thread, qint64 seenSeq, const QString& me) {
  const QList<TextMessage> shown = thread.shown();
  // Walks from the newest message back and stops at the first that counts. If that one is the
  // peer's text, deliveryChecks gives 0, even when an older message of mine is still pending.
  for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
    const TextMessage& m = *it;
    if (m.serviceKind == QLatin1String("call")) {
      const std::optional<CallSignal> call = CallSignal::tryParse(m);
      if (!call || !call->isTerminal()) continue;
    } else if (!m.serviceKind.isEmpty()) {
      continue;
    }
    if (m.sendID == me && m.localStatus == QLatin1String("pending")) return -1;
    if (m.sendID == me && m.localStatus == QLatin1String("failed")) return -2;
    return deliveryChecks(m, thread.isGroup ? seenSeq : 0, me, thread.isGroup ? QList<TextMessage>() : thread.messages);
  }
  return 0;
}

// Gives 0 for an empty list, which is below any valid seq and so marks nothing read.
qint64 maxSeenSeq(const QList<Seen>& seen) {
  qint64 best = 0;
  for (const Seen& s : seen) best = std::max(best, s.readSeq);
  return best;
}

QString linkLabel(LinkState state) {
  return state == LinkState::failed ? L(QStringLiteral("网络连接异常")) : QString();
}

}  // namespace chat_lines
