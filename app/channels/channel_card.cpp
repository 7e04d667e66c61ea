/*
 * Turns a channel into the JSON text a chat message carries, and reads such text back. A sender
 * builds a card with `of` and writes it with toCard; a receiver hands the text to `from`, which
 * refuses anything that is not a channel card with a valid ID. The public flag decides whether a
 * card travels with a code or a ticket, and link, fallback and legacy follow the same split.
 */
#include "channels/channel_card.h"

#include "channels/channel_api.h"
#include "kit/l10n.h"

using json_read::Json;

namespace {

// UTF-16 units of an about text a card keeps before its ellipsis.
constexpr qsizetype kAboutUnits = 120;

// A text of 300 units becomes 120 plus the ellipsis, 121 in all. Cutting that result again gives
// the same text, so a card read back keeps the about text `of` made.
QString cutAbout(const QString& about) {
  return about.size() > kAboutUnits ? about.left(kAboutUnits) + QStringLiteral("…") : about;
}

}  // namespace

std::optional<ChannelCard> ChannelCard::from(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const Json json = json_read::parse(text);
  if (!json.is_object() || json_read::textOf(json, "type") != u"channel") return std::nullopt;
  ChannelCard card;
  card.channelID = json_read::textOf(json, "channelID");
  if (!channel_api::isChannelID(card.channelID)) return std::nullopt;
  card.name = json_read::textOf(json, "name");
  card.face = json_read::textOf(json, "face");
  card.subs = channel_records::integer(json_read::field(json, "subs"));
  card.isPublic = json_read::trueOnly(json_read::field(json, "public"));
  card.code = json_read::textOf(json, "code");
  card.ticket = json_read::textOf(json, "ticket");
  // A peer's card holds what the peer wrote: no longer than ours would.
  card.about = cutAbout(json_read::textOf(json, "about"));
  return card;
}

ChannelCard ChannelCard::of(const ChannelInfo& channel, const QString& ticket) {
  ChannelCard card;
  card.channelID = channel.id;
  card.name = channel.title();
  card.face = channel.face;
  card.subs = channel.subs;
  card.isPublic = channel.isPublic;
  if (channel.isPublic) {
    card.code = channel.invite;
  } else {
    card.ticket = ticket;
  }
  card.about = cutAbout(channel.about);
  return card;
}

QString ChannelCard::toCard() const {
  using json_read::utf8;
  Json out = Json::object();
  out["type"] = "channel";
  out["channelID"] = utf8(channelID);
  out["name"] = utf8(name);
  out["face"] = utf8(face);
  out["subs"] = subs;
  out["public"] = isPublic;
  // An empty code, ticket or about text leaves its key out; `from` then gives an empty string for
  // it, and legacy reports the missing code or ticket.
  if (isPublic && !code.isEmpty()) out["code"] = utf8(code);
  if (!isPublic && !ticket.isEmpty()) out["ticket"] = utf8(ticket);
  if (!about.isEmpty()) out["about"] = utf8(about);
  return json_read::dumpQ(out);
}

QString ChannelCard::fallback(const Endpoints& endpoints) const {
  if (isPublic) return l10n::storeL(QStringLiteral("[公开频道] %s"), name) + u'\n' + link(endpoints);
  return l10n::storeL(QStringLiteral("[私有频道邀请] %s，请升级 Pavlor 后查看"), name);
}

QString ChannelCard::link(const Endpoints& endpoints) const {
  return isPublic && !code.isEmpty() ? channel_api::qvChannelLinkOf(endpoints, code) : QString();
}

bool ChannelCard::legacy() const { return isPublic ? code.isEmpty() : ticket.isEmpty(); }
