#pragma once

#include <optional>
#include <utility>

#include <QString>

#include "channels/channel_card.h"
#include "channels/channel_records.h"

// Channel identifiers, quotes of posts and links.
namespace channel_api {

// A channel's ID: "ch-" and twelve lower-case hex digits.
bool isChannelID(const QString& id);

// An invitation code as links carry it: 10 to 32 letters, digits, "_" or "-".
bool isInviteCode(const QString& code);

// "chp:" + channel ID + ":" + seq: a post quoted in a chat.
QString channelQuoteID(const QString& channelID, qint64 seq);
// The channel and seq of a quote ID: exactly three parts, the middle a
// channel ID; a seq that is no integer reads 0.
std::optional<std::pair<QString, qint64>> channelQuoteOf(const QString& text);

// The web links of a public channel ("?join=") and of a public group
// ("?group="): the service's web site root, then the query.
QString qvChannelLinkOf(const Endpoints& endpoints, const QString& code);
QString qvGroupLinkOf(const Endpoints& endpoints, const QString& code);

// An invitation link on the service's hosts or of the app's schemes:
// (code, "channel") for "?join=", (code, "group") for "?group=", and
// ("", "expired") for the old "?channel=" form holding a channel ID.
std::optional<std::pair<QString, QString>> qvInviteLink(const Endpoints& endpoints, const QString& text);

// A pasted invitation: after empty lines are dropped, one or two lines,
// the first of two a card label (beginning "[公开频道] " or "[公开群] " in any
// language), the last an invitation link that has not expired; its code
// and kind.
std::optional<std::pair<QString, QString>> pastedInvite(const Endpoints& endpoints, const QString& text);

}  // namespace channel_api
