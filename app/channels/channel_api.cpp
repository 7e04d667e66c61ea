/*
 * Recognises and builds the text forms that point at channels and groups: channel IDs, quote IDs
 * of posts, and invitation links. qvInviteLink() reads a single link, and pastedInvite() builds on
 * it for a whole pasted text. Text that does not match gives nullopt, not an error.
 */
#include "channels/channel_api.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/endpoints.h"
#include "core/link_read.h"
#include "kit/l10n.h"

namespace channel_api {

bool isChannelID(const QString& id) {
  // Anchored whole: "$" alone would also take a trailing newline.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("ch-[0-9a-f]{12}")));
  return pattern.match(id).hasMatch();
}

QString channelQuoteID(const QString& channelID, qint64 seq) {
  return QStringLiteral("chp:") + channelID + u':' + QString::number(seq);
}

std::optional<std::pair<QString, qint64>> channelQuoteOf(const QString& text) {
  if (!text.startsWith(QLatin1String("chp:"))) return std::nullopt;
  // "chp:ch-0123456789ab:42" gives the channel and 42. A channel ID holds no colon, so one colon
  // more makes four parts and is refused.
  const QStringList parts = text.split(u':');
  if (parts.size() != 3 || !isChannelID(parts[1])) return std::nullopt;
  std::int64_t seq = 0;
  if (!json_read::parseInteger(parts[2].toStdString(), seq)) seq = 0;
  return std::pair{parts[1], qint64(seq)};
}

// The code goes in unescaped; the characters isInviteCode() allows need no escaping in a query.
QString qvChannelLinkOf(const Endpoints& endpoints, const QString& code) {
  return endpoints.page(QStringLiteral("/")) + QStringLiteral("?join=") + code;
}

QString qvGroupLinkOf(const Endpoints& endpoints, const QString& code) {
  return endpoints.page(QStringLiteral("/")) + QStringLiteral("?group=") + code;
}

bool isInviteCode(const QString& code) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{10,32}")));
  return pattern.match(code).hasMatch();
}

std::optional<std::pair<QString, QString>> qvInviteLink(const Endpoints& endpoints, const QString& text) {
  const std::optional<QUrl> url = link_read::parsed(text);
  if (!url || !link_read::isOwnLink(*url, endpoints)) return std::nullopt;
  const QString join = link_read::queryValue(*url, QStringLiteral("join"));
  // A malformed code does not end the search: "join" is tried first, then "group", then the old
  // "channel" form. The last has no code to give, so callers must check the kind before using the
  // code.
  if (isInviteCode(join)) return std::pair{join, QStringLiteral("channel")};
  const QString group = link_read::queryValue(*url, QStringLiteral("group"));
  if (isInviteCode(group)) return std::pair{group, QStringLiteral("group")};
  if (isChannelID(link_read::queryValue(*url, QStringLiteral("channel")))) {
    return std::pair{QString(), QStringLiteral("expired")};
  }
  return std::nullopt;
}

namespace {

// Only the label's part before "%s" counts: the name after it is anyone's.
bool isCardLabel(const QString& line) {
  for (const QString& source : {QStringLiteral("[公开频道] %s"), QStringLiteral("[公开群] %s")}) {
    for (const QString& form : l10n::languageForms(source)) {
      const qsizetype at = form.indexOf(QStringLiteral("%s"));
      // A form that starts with "%s" would leave an empty prefix, which every line begins with;
      // one without "%s" has no name to cut off.
      if (at <= 0) continue;
      if (line.startsWith(form.left(at))) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::pair<QString, QString>> pastedInvite(const Endpoints& endpoints, const QString& text) {
  QStringList lines;
  for (const QString& line : text.trimmed().split(u'\n')) {
    // Trimming each line also removes the "\r" of Windows line ends.
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines.append(trimmed);
  }
  if (lines.isEmpty() || lines.size() > 2) return std::nullopt;
  // Two lines pass only as a card label with its link, so a link under someone's own words is not
  // taken for an invitation.
  if (lines.size() == 2 && !isCardLabel(lines.first())) return std::nullopt;
  // With a single line, last() is that line, so a bare link needs no label.
  const std::optional<std::pair<QString, QString>> link = qvInviteLink(endpoints, lines.last());
  if (!link || link->second == u"expired") return std::nullopt;
  return link;
}

}  // namespace channel_api
