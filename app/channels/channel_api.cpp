#include "channels/channel_api.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/endpoints.h"
#include "core/link_read.h"
#include "kit/l10n.h"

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

namespace {

bool isCardLabel(const QString& line) {
  for (const QString& source : {QStringLiteral("[公开频道] %s"), QStringLiteral("[公开群] %s")}) {
    for (const QString& form : l10n::languageForms(source)) {
      const qsizetype at = form.indexOf(QStringLiteral("%s"));
      if (at < 0) continue;
      const QString head = form.left(at);
      const QString tail = form.mid(at + 2);
      if (line.size() >= head.size() + tail.size() && line.startsWith(head) && line.endsWith(tail)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::pair<QString, QString>> pastedInvite(const QString& text) {
  const QStringList lines = text.trimmed().split(u'\n');
  if (lines.size() > 2) return std::nullopt;
  for (const QString& line : lines) {
    if (line.trimmed().isEmpty()) return std::nullopt;
  }
  if (lines.size() == 2 && !isCardLabel(lines.first().trimmed())) return std::nullopt;
  const std::optional<std::pair<QString, QString>> link = qvInviteLink(lines.last().trimmed());
  if (!link || link->second == u"expired") return std::nullopt;
  return link;
}

}  // namespace channel_api
