#pragma once

#include <QString>

#include "core/im_records.h"

// What the own account's pages show of the profile and the devices signed
// in to it.
namespace account_rules {

// The longest bio kept, in user-perceived characters.
constexpr int kBioGraphemes = 100;
// A device idle for longer than this is offered for clean-up.
constexpr qint64 kStaleMs = 2'592'000'000;

// User-perceived characters in `text`.
int graphemeCount(const QString& text);

// The trimmed bio, cut after `kBioGraphemes` graphemes.
QString bioText(const QString& bio);

// Idle for more than 30 days; a time of 0 or below is never stale, nor a
// time after now.
bool isStale(const LoginDevice& device, qint64 nowMs);

// When a device was last signed in, in local time: "最近登录" when
// unknown, "今天 HH:mm" today, else the date (with the year only when it
// is not this year) and the time.
QString seenLabel(qint64 ms, qint64 nowMs);

enum class DeviceIcon { iphone, android, computer };
DeviceIcon deviceIcon(qint64 platform);

// A device tile's second line: its state, system, code and, where an old
// entry still holds them, country and address.
QString deviceLine(const LoginDevice& device, bool current, qint64 nowMs);

// The body of a device's choices, one fact a line.
QString deviceDetail(const LoginDevice& device, bool current, qint64 nowMs);

}  // namespace account_rules
