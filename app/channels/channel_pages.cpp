#include "channels/channel_pages.h"

#include "kit/l10n.h"

namespace channel_pages {

QString channelKindLabel(bool isPublic) {
  return l10n::L(isPublic ? QStringLiteral("公开频道") : QStringLiteral("私有频道"));
}

QString channelSubsLine(qint64 subs) {
  if (subs < 1) return l10n::L(QStringLiteral("还没有订阅者"));
  return l10n::L(QStringLiteral("%s 位订阅者"), QString::number(subs));
}

}  // namespace channel_pages
