#pragma once

#include <optional>

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace mute_time {

// The lengths a member may be muted for: label and seconds, the last
// ("永久") drawn as the dangerous one.
QList<QPair<QString, qint64>> muteChoices();

// The mute-length menu titled "禁言时长", anchored at `global`; the chosen
// seconds, or none when dismissed.
QCoro::Task<std::optional<qint64>> pickMuteSeconds(QWidget* context, QRect global);

}  // namespace mute_time
