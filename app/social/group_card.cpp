/*
 * Turns the JSON text of a shared group or an invitation into values, writes it back, and words
 * the preview of such a message. Reading starts in cardObject, which parses the text and unwraps
 * at most one "content" level; GroupCard::from uses its strict form, groupInvitePayload its
 * lenient one through serviceMap. Both refuse a result without a group ID, so later code need not
 * check for one. isGroupInvite and groupInvitePreview rest on that payload and go to the alert
 * line as a pair.
 */
#include "social/group_card.h"

#include "channels/channel_api.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace {

using json_read::textOf;

// The card object of a text: the object itself, or the object in the
// "content" text of an outer object that names no group.
std::optional<Json> cardObject(const QString& text, bool keepOuterOnNonObject) {
  const Json outer = json_read::parse(text);
  // Text that fails to parse also ends here, because a discarded value is no object.
  if (!outer.is_object()) return std::nullopt;
  const Json& groupID = json_read::field(outer, "groupID");
  const Json& content = json_read::field(outer, "content");
  // A groupID that is present but empty is not null, so such an object is not unwrapped and the
  // callers' empty check turns it away.
  if (groupID.is_null() && content.is_string()) {
    const Json inner = json_read::parse(content.get_ref<const std::string&>());
    if (inner.is_object()) return inner;
    if (inner.is_discarded()) return std::nullopt;
    // Content such as "12" parses, but to a number. The strict reader then finds no card, while
    // the lenient one goes on with the outer object.
    if (keepOuterOnNonObject) return outer;
    return std::nullopt;
  }
  return outer;
}

}  // namespace

std::optional<GroupCard> GroupCard::from(const QString& text) {
  const std::optional<Json> card = cardObject(text, false);
  if (!card) return std::nullopt;
  GroupCard out;
  out.groupID = textOf(*card, "groupID");
  if (out.groupID.isEmpty()) return std::nullopt;
  out.name = textOf(*card, "name");
  out.face = textOf(*card, "face");
  out.code = textOf(*card, "code");
  out.ticket = textOf(*card, "ticket");
  out.members = json_read::intOrTruncated(json_read::field(*card, "members"));
  out.isPublic = json_read::trueOnly(json_read::field(*card, "public"));
  return out;
}

QString GroupCard::toText() const {
  Json out = Json::object();
  out["groupID"] = json_read::utf8(groupID);
  out["name"] = json_read::utf8(name);
  out["face"] = json_read::utf8(face);
  out["members"] = members;
  out["public"] = isPublic;
  // from() takes code and ticket as they come, so a public card that was read with a ticket loses
  // the ticket when written back.
  if (isPublic && !code.isEmpty()) out["code"] = json_read::utf8(code);
  if (!isPublic && !ticket.isEmpty()) out["ticket"] = json_read::utf8(ticket);
  return json_read::dumpQ(out);
}

QString GroupCard::link(const Endpoints& endpoints) const {
  return open() ? channel_api::qvGroupLinkOf(endpoints, code) : QString();
}

QString GroupCard::copyText(const Endpoints& endpoints) const {
  if (!open()) return {};
  QString title = name.trimmed();
  if (title.isEmpty()) title = L(QStringLiteral("群聊"));
  return l10n::storeL(QStringLiteral("[公开群] %s"), title) + QLatin1Char('\n') + link(endpoints);
}

GroupInvite GroupInvite::fromJson(const Json& map) {
  GroupInvite out;
  out.groupID = textOf(map, "groupID");
  out.name = textOf(map, "name");
  out.face = textOf(map, "face");
  out.intro = textOf(map, "intro");
  out.members = json_read::intOrTruncated(json_read::field(map, "members"));
  out.joined = json_read::trueOnly(json_read::field(map, "joined"));
  return out;
}

QString GroupInvite::title() const {
  const QString t = name.trimmed();
  return t.isEmpty() ? L(QStringLiteral("群聊")) : t;
}

namespace social_api {

std::optional<Json> serviceMap(const QString& text) { return cardObject(text, true); }

std::optional<GroupInvitePayload> groupInvitePayload(const QString& text) {
  const std::optional<Json> map = serviceMap(text);
  if (!map) return std::nullopt;
  GroupInvitePayload out;
  out.groupID = textOf(*map, "groupID");
  if (out.groupID.isEmpty()) return std::nullopt;
  out.name = textOf(*map, "name");
  out.face = textOf(*map, "face");
  out.members = json_read::intOrParsed(json_read::field(*map, "members"));
  // A public flag without a code counts as private here, whereas GroupCard keeps the flag and
  // leaves that test to open().
  out.isPublic = json_read::trueOnly(json_read::field(*map, "public")) && !textOf(*map, "code").isEmpty();
  return out;
}

bool isGroupInvite(const TextMessage& message) {
  // The service kind decides before the text does: a join notice is refused even if its text names
  // a group, and the text is parsed only for the remaining kinds.
  if (message.serviceKind == QLatin1String("group_join")) return false;
  if (message.serviceKind == QLatin1String("group_invite")) return true;
  return groupInvitePayload(message.text).has_value();
}

QString groupInvitePreview(const TextMessage& message, bool mine) {
  const std::optional<GroupInvitePayload> payload = groupInvitePayload(message.text);
  QString name = payload ? payload->name : QString();
  if (name.isEmpty()) name = L(QStringLiteral("群聊"));
  // The public wording comes before the test of `mine`, so sender and receiver read the same line
  // for a public group.
  if (payload && payload->isPublic) return L(QStringLiteral("[公开群] %s"), name);
  if (mine) return L(QStringLiteral("进群邀请：%s"), name);
  return L(QStringLiteral("邀请你加入 %s"), name);
}

alert_line::GroupInviteReader alertInviteReader() { return {isGroupInvite, groupInvitePreview}; }

}  // namespace social_api
