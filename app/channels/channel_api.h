#pragma once

#include <optional>
#include <utility>

#include <QString>

#include "core/json_read.h"

// A broadcast channel as the service describes it. Only what invitations
// read so far; the rest of the service's object is kept in `raw`.
struct ChannelInfo {
  QString channelID;
  QString name;
  QString role;  // "owner", "sub" or ""
  bool banned = false;  // closed by the service's administrators
  json_read::Json raw = json_read::Json::object();

  static ChannelInfo fromJson(const json_read::Json& map);
  bool joined() const;

  bool operator==(const ChannelInfo&) const = default;
};

// The channel service client.
namespace channel_api {

// A channel's ID: "ch-" and twelve lower-case hex digits.
bool isChannelID(const QString& id);

// The web link of a public group: the service's web site root, then
// "?group=" and the code.
QString qvGroupLinkOf(const QString& code);

// An invitation link on the service's hosts or of the app's schemes:
// (code, "channel") for "?join=", (code, "group") for "?group=", and
// ("", "expired") for the old "?channel=" form holding a channel ID.
std::optional<std::pair<QString, QString>> qvInviteLink(const QString& text);

// A pasted invitation: one or two non-empty lines, the first of two a
// card label ("[公开频道] %s", "[公开群] %s" in any language), the last an
// invitation link that has not expired; its code and kind.
std::optional<std::pair<QString, QString>> pastedInvite(const QString& text);

}  // namespace channel_api
