/*
 * Puts the rest of a mute into words and says when those words next change. muteLeft() makes the
 * duration, and the note and status wrap it. nextTick() must follow its rounding, or a countdown
 * would show stale words.
 */
#include "social/mute_time.h"

#include <algorithm>

#include <QDateTime>

#include "kit/l10n.h"

namespace mute_time {

namespace {

constexpr qint64 kForeverMs = 31'622'400'000;  // 366 days

qint64 nowOr(std::optional<qint64> now) { return now ? *now : QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

QList<QPair<QString, qint64>> muteChoices() {
  return {{QStringLiteral("10 分钟"), 600},   {QStringLiteral("1 小时"), 3600},     {QStringLiteral("4 小时"), 14400},
          {QStringLiteral("24 小时"), 86400}, {QStringLiteral("1 周"), 604800}, {QStringLiteral("永久"), 946'080'000}};
}

// Exactly 366 days still counts down; only more is forever.
bool muteIsForever(qint64 until, std::optional<qint64> now) { return until - nowOr(now) > kForeverMs; }

std::optional<qint64> nextTick(qint64 until, qint64 now) {
  if (until <= 0 || until <= now || muteIsForever(until, now)) return std::nullopt;
  const qint64 left = until - now;
  // With 3610000 left the wait is 10000, ending on the hour mark. The extra second in the test
  // keeps the wait from being 0 there.
  if (left > 3'601'000) return std::min<qint64>(left - 3'600'000, 30'000);
  // With 90500 left the wait is 520, leaving 89980, and the text goes from 01:31 to 01:30.
  return left % 1000 + 20;
}

QString muteLeft(qint64 until, std::optional<qint64> now) {
  const qint64 at = nowOr(now);
  const qint64 left = until - at;
  if (left <= 0 || muteIsForever(until, at)) return {};
  // Rounded up, so a running mute never shows 00:00. 90061 s gives 1 day and 1 hour; the smaller
  // units are dropped.
  const qint64 s = (left + 999) / 1000;
  const qint64 days = s / 86400;
  const qint64 hours = (s / 3600) % 24;
  const qint64 minutes = (s / 60) % 60;
  const qint64 seconds = s % 60;
  if (days > 0) {
    if (hours == 0) return l10n::L(QStringLiteral("%s 天"), QString::number(days));
    return l10n::L(QStringLiteral("%s 天 %s 小时"), QString::number(days), QString::number(hours));
  }
  if (hours > 0) {
    if (minutes == 0) return l10n::L(QStringLiteral("%s 小时"), QString::number(hours));
    return l10n::L(QStringLiteral("%s 小时 %s 分"), QString::number(hours), QString::number(minutes));
  }
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString mutedNote(qint64 until, std::optional<qint64> now) {
  const QString left = muteLeft(until, now);
  if (left.isEmpty()) return l10n::L(QStringLiteral("你已被禁言"));
  return l10n::L(QStringLiteral("你已被禁言，还剩 %s"), left);
}

QString muteStatus(qint64 until, std::optional<qint64> now) {
  const qint64 at = nowOr(now);
  // Tested first, so an empty muteLeft() below can only mean forever.
  if (at >= until) return {};
  const QString left = muteLeft(until, at);
  if (left.isEmpty()) return l10n::L(QStringLiteral("禁言中"));
  return l10n::L(QStringLiteral("禁言中 · 还剩 %s"), left);
}

}  // namespace mute_time
