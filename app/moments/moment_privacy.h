#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/im_records.h"
#include "moments/moment_records.h"

namespace moment_privacy {

// The ranges friends may be shown, in the order they are offered.
QStringList rangeChoices();
// The range the settings hold, "all" for none or one not offered.
QString currentRange(const std::optional<MomentPrefs>& prefs);

// The block or mute list of `prefs` for `kind`, as it is listed: entries
// without a user ID left out, each person once.
QList<MomentPerson> listOf(const MomentPrefs& prefs, const QString& kind);

// The whole list to send after the picker answered `picked`: the picker
// offers only friends, so the listed people who are no friends (a
// stranger blocked from a profile) are kept; a friend taken out in the
// picker goes.
QStringList afterPick(const QStringList& picked, const QList<MomentPerson>& listed, const QList<Person>& friends);

}  // namespace moment_privacy
