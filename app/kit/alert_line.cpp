/*
 * Turns a structured message into the single line an alert shows. The checks run from the service
 * kind through media, invitation and channel card to group notice, and the first match wins. When
 * none matches, the empty result leaves the wording to the caller.
 */
#include "kit/alert_line.h"

#include <QRegularExpression>

#include "core/call_signal.h"
#include "core/group_notice.h"
#include "core/json_read.h"
#include "core/text_message.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"

namespace alert_line {

namespace {

using json_read::Json;

}  // namespace

// The ID must be "ch-" plus twelve lowercase hex digits, so "ch-0123456789ab" passes and
// "ch-0123456789AB" gives none. The name isn't checked and may come back empty.
std::optional<std::pair<QString, bool>> channelCardOf(const QString& card) {
  const Json j = json_read::parse(card);
  if (!j.is_object() || json_read::textForm(json_read::field(j, "type")) != QLatin1String("channel")) return std::nullopt;
  static const QRegularExpression channelID(QStringLiteral("^ch-[0-9a-f]{12}$"));
  const Json& id = json_read::field(j, "channelID");
  if (!id.is_string() || !channelID.match(json_read::textForm(id)).hasMatch()) return std::nullopt;
  return std::make_pair(json_read::textForm(json_read::field(j, "name")), json_read::trueOnly(json_read::field(j, "public")));
}

std::optional<QString> alertCardLine(const TextMessage& m, const QString& me, const GroupInviteReader& invites) {
  if (m.serviceKind == QLatin1String("call")) return call_signal::callPreview(m, me);
  if (m.serviceKind == QLatin1String("ttl")) return zk_style::ttlLine(m.text);
  if (m.isMedia()) return m.mediaLabel();
  // Alerts tell of what others sent.
  if (invites.isInvite && invites.preview && invites.isInvite(m)) return invites.preview(m, false);
  // A public card named "News" reads "[公开频道] News"; otherwise the line is worded as a private
  // invitation.
  if (const auto channel = channelCardOf(m.card)) {
    return channel->second ? l10n::L(QStringLiteral("[公开频道] %s"), channel->first)
                           : l10n::L(QStringLiteral("[私有频道邀请] %s"), channel->first);
  }
  if (const auto body = group_notice::groupNoticeBody(m)) return l10n::L(QStringLiteral("[群公告] %s"), *body);
  return std::nullopt;
}

}  // namespace alert_line
