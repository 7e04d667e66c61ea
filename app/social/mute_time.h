#pragma once

#include <optional>

#include <QList>
#include <QPair>
#include <QString>

// How long a member's mute has left, in words. Every time is in ms since
// the epoch; `now` defaults to the current time.
namespace mute_time {

// Whole days, hours and minutes, or "mm:ss" in the last hour; "" once the
// mute has ended or when it is forever.
QString muteLeft(qint64 until, std::optional<qint64> now = std::nullopt);
// The composer's note while I am muted.
QString mutedNote(qint64 until, std::optional<qint64> now = std::nullopt);
// A member row's status: "" once the mute has ended.
QString muteStatus(qint64 until, std::optional<qint64> now = std::nullopt);
// More than 366 days left: the longest choice of the mute menu (30 years)
// is forever.
bool muteIsForever(qint64 until, std::optional<qint64> now = std::nullopt);
// When a view counting the mute down next needs to change, in ms from `now`:
// every 30 s while more than an hour is left (landing on the hour mark),
// then just past each whole second; none without a mute, once it has ended
// and for a mute that is forever.
std::optional<qint64> nextTick(qint64 until, qint64 now);

// The lengths a member may be muted for: label (untranslated) and seconds,
// the last ("永久") drawn as the dangerous one.
QList<QPair<QString, qint64>> muteChoices();

}  // namespace mute_time
