#include "kit/alert_line.h"

#include <QRegularExpression>

#include "core/group_notice.h"
#include "core/json_read.h"
#include "core/text_message.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"

namespace alert_line {

namespace {

using json_read::Json;

std::function<QString(const TextMessage&, const QString&)>& callPreview() {
  static std::function<QString(const TextMessage&, const QString&)> preview;
  return preview;
}

// A group card's object: the text itself, or an outer object without a
// group ID carrying the card as text in "content".
Json groupCardObject(const QString& text) {
  Json j = json_read::parse(text);
  if (!j.is_object()) return Json();
  const Json& id = json_read::field(j, "groupID");
  if (id.is_null()) {
    const Json& content = json_read::field(j, "content");
    if (content.is_string()) j = json_read::parse(content.get<std::string>());
  }
  return j.is_object() ? j : Json();
}

}  // namespace

void setCallPreview(std::function<QString(const TextMessage&, const QString&)> preview) {
  callPreview() = std::move(preview);
}

bool isGroupInvite(const TextMessage& m) {
  if (m.serviceKind == QLatin1String("group_join")) return false;
  if (m.serviceKind == QLatin1String("group_invite")) return true;
  const Json card = groupCardObject(m.text);
  return !json_read::textForm(json_read::field(card, "groupID")).isEmpty();
}

QString groupInvitePreview(const TextMessage& m, bool addressedToOthers) {
  const Json card = groupCardObject(m.text);
  QString name = json_read::textForm(json_read::field(card, "name")).trimmed();
  if (name.isEmpty()) name = l10n::L(QStringLiteral("群聊"));
  if (json_read::trueOnly(json_read::field(card, "public"))) return l10n::L(QStringLiteral("[公开群] %s"), name);
  return addressedToOthers ? l10n::L(QStringLiteral("进群邀请：%s"), name) : l10n::L(QStringLiteral("邀请你加入 %s"), name);
}

std::optional<std::pair<QString, bool>> channelCardOf(const QString& card) {
  const Json j = json_read::parse(card);
  if (!j.is_object() || json_read::textForm(json_read::field(j, "type")) != QLatin1String("channel")) return std::nullopt;
  static const QRegularExpression channelID(QStringLiteral("^ch-[0-9a-f]{12}$"));
  const Json& id = json_read::field(j, "channelID");
  if (!id.is_string() || !channelID.match(json_read::textForm(id)).hasMatch()) return std::nullopt;
  return std::make_pair(json_read::textForm(json_read::field(j, "name")), json_read::trueOnly(json_read::field(j, "public")));
}

std::optional<QString> alertCardLine(const TextMessage& m, const QString& me) {
  if (m.serviceKind == QLatin1String("call")) return callPreview() ? callPreview()(m, me) : m.text;
  if (m.serviceKind == QLatin1String("ttl")) return zk_style::ttlLine(m.text);
  if (m.isMedia()) return m.mediaLabel();
  if (isGroupInvite(m)) return groupInvitePreview(m, false);
  if (const auto channel = channelCardOf(m.card)) {
    return channel->second ? l10n::L(QStringLiteral("[公开频道] %s"), channel->first)
                           : l10n::L(QStringLiteral("[私有频道邀请] %s"), channel->first);
  }
  if (const auto body = group_notice::groupNoticeBody(m)) return l10n::L(QStringLiteral("[群公告] %s"), *body);
  return std::nullopt;
}

}  // namespace alert_line
