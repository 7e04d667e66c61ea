/*
 * Turns profile text and signed-in device records into the strings the account pages show. Both
 * device texts get their times from `seenLabel`, and the caller passes in the current time, so
 * devices formatted with one `nowMs` are judged against the same moment. Optional facts that are
 * empty are dropped before the rest are joined.
 */
#include "social/account_rules.h"

#include <QDateTime>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "kit/l10n.h"
#include "social/device_label.h"

using l10n::L;

namespace account_rules {

// The finder starts at position 0 and returns -1 past the end, so each step closes one grapheme: a
// letter with a combining accent counts once, and empty text gives 0.
int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

QString bioText(const QString& bio) {
  const QString text = bio.trimmed();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() >= 0) {
    // The cut falls on a grapheme boundary, so it never splits a surrogate pair or a combined
    // character.
    if (++count == kBioGraphemes) return text.left(finder.position());
  }
  return text;
}

bool isStale(const LoginDevice& device, qint64 nowMs) { return device.at > 0 && nowMs - device.at > kStaleMs; }

QString seenLabel(qint64 ms, qint64 nowMs) {
  if (ms < 1) return L(QStringLiteral("最近登录"));
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
  const QString time = at.toString(QStringLiteral("HH:mm"));
  if (at.date() == now.date()) return L(QStringLiteral("今天 %s"), time);
  return l10n::qvDate(at.date(), at.date().year() != now.date().year()) + QLatin1Char(' ') + time;
}

// A platform value not listed here, 0 included, falls through to the computer icon.
DeviceIcon deviceIcon(qint64 platform) {
  if (platform == 1 || platform == 9) return DeviceIcon::iphone;
  if (platform == 2 || platform == 8) return DeviceIcon::android;
  return DeviceIcon::computer;
}

QString deviceLine(const LoginDevice& device, bool current, qint64 nowMs) {
  QStringList parts;
  // Being current wins over being stale, so the device in hand is never marked as possibly
  // expired, however old its recorded time.
  if (current) {
    parts << L(QStringLiteral("这台"));
  } else if (isStale(device, nowMs)) {
    parts << L(QStringLiteral("可能已失效"));
  } else {
    parts << seenLabel(device.at, nowMs);
  }
  if (!device.os.isEmpty()) parts << device.os;
  parts << L(QStringLiteral("编号 %s"), device.shortCode());
  if (!device.country.isEmpty()) parts << device_label::countryLabel(device.country);
  if (!device.ip.isEmpty()) parts << device.ip;
  return parts.join(QStringLiteral(" · "));
}

QString deviceDetail(const LoginDevice& device, bool current, qint64 nowMs) {
  QStringList place;
  if (!device.country.isEmpty()) place << device_label::countryLabel(device.country);
  if (!device.ip.isEmpty()) place << device.ip;
  // The order here is the order shown. A fact that doesn't apply leaves an empty string, which the
  // loop below removes, so no blank lines appear.
  const QStringList lines{
      current ? L(QStringLiteral("当前这台设备")) : QString(),
      !device.name.isEmpty() && device.name != device.title() ? L(QStringLiteral("型号 %s"), device.name) : QString(),
      device.os,
      L(QStringLiteral("编号 %s"), device.shortCode()),
      device.ver.isEmpty() ? QString() : L(QStringLiteral("应用 %s"), device.ver),
      place.join(QStringLiteral(" · ")),
      device.first > 0 ? L(QStringLiteral("首次记录 %s"), seenLabel(device.first, nowMs)) : QString(),
      current ? L(QStringLiteral("当前会话")) : seenLabel(device.at, nowMs),
  };
  QStringList kept;
  for (const QString& line : lines) {
    if (!line.trimmed().isEmpty()) kept << line;
  }
  return kept.join(QLatin1Char('\n'));
}

}  // namespace account_rules
