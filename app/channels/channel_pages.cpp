#include "channels/channel_pages.h"

#include "channels/channel_records.h"
#include "kit/l10n.h"

namespace channel_pages {

QString channelKindLabel(bool isPublic) {
  return l10n::L(isPublic ? QStringLiteral("公开频道") : QStringLiteral("私有频道"));
}

QString channelSubsLine(qint64 subs) {
  if (subs < 1) return l10n::L(QStringLiteral("还没有订阅者"));
  return l10n::L(QStringLiteral("%s 位订阅者"), QString::number(subs));
}

QString channelSubtitle(const ChannelInfo& channel) {
  return channelKindLabel(channel.isPublic) + QStringLiteral(" · ") + channelSubsLine(channel.subs);
}

QString channelViewsLabel(qint64 views) {
  if (views < 1000) return QString::number(views);
  const bool millions = views >= 1'000'000;
  const double value = double(views) / (millions ? 1'000'000.0 : 1000.0);
  QString text = QString::number(value, 'f', value < 100 ? 1 : 0);
  // 999,999 is 999.999K, shown "1000K": rounding never moves it up a unit.
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text + (millions ? QStringLiteral("M") : QStringLiteral("K"));
}

}  // namespace channel_pages
