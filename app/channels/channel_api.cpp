#include "channels/channel_api.h"

#include <QRegularExpression>

#include "core/endpoints.h"
#include "core/link_read.h"

ChannelInfo ChannelInfo::fromJson(const json_read::Json& map) {
  ChannelInfo out;
  if (!map.is_object()) return out;
  out.channelID = json_read::textOf(map, "channelID");
  out.name = json_read::textOf(map, "name");
  out.role = json_read::textOf(map, "role");
  out.banned = json_read::trueOnly(json_read::field(map, "banned"));
  out.raw = map;
  return out;
}

bool ChannelInfo::joined() const { return role == QLatin1String("owner") || role == QLatin1String("sub"); }

namespace channel_api {

bool isChannelID(const QString& id) {
  // Anchored whole: "$" alone would also take a trailing newline.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("ch-[0-9a-f]{12}")));
  return pattern.match(id).hasMatch();
}

QString qvGroupLinkOf(const QString& code) { return Endpoints::page(QStringLiteral("/")) + QStringLiteral("?group=") + code; }

std::optional<std::pair<QString, QString>> qvInviteLink(const QString& text) {
  static const QRegularExpression codePattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{10,32}")));
  const std::optional<QUrl> url = link_read::parsed(text);
  if (!url || !link_read::isOwnLink(*url)) return std::nullopt;
  const QString join = link_read::queryValue(*url, QStringLiteral("join"));
  if (codePattern.match(join).hasMatch()) return std::pair{join, QStringLiteral("channel")};
  const QString group = link_read::queryValue(*url, QStringLiteral("group"));
  if (codePattern.match(group).hasMatch()) return std::pair{group, QStringLiteral("group")};
  if (isChannelID(link_read::queryValue(*url, QStringLiteral("channel")))) {
    return std::pair{QString(), QStringLiteral("expired")};
  }
  return std::nullopt;
}

}  // namespace channel_api
