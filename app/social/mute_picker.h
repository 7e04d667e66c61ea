#pragma once

#include <optional>

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "social/mute_time.h"

namespace mute_time {

// The mute-length menu titled "禁言时长", anchored at `global`; the chosen
// seconds, or none when dismissed.
QCoro::Task<std::optional<qint64>> pickMuteSeconds(QWidget* context, QRect global);

}  // namespace mute_time
