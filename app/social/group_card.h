#pragma once

#include <optional>

#include <QString>

#include "core/json_read.h"
#include "core/text_message.h"
#include "kit/alert_line.h"

class Endpoints;

// A shareable group card: the JSON text of a message of service kind
// "group_invite".
struct GroupCard {
  QString groupID;  // never empty
  QString name;
  QString face;
  qint64 members = 0;
  bool isPublic = false;
  QString code;    // a public card's link code
  QString ticket;  // a private card's invitation ticket

  // None for text that is no card; also reads a card wrapped as the JSON
  // text of an outer object's "content".
  static std::optional<GroupCard> from(const QString& text);
  // Keys in a fixed order; "code" only on a public card, "ticket" only on
  // a private one, each only when not empty.
  QString toText() const;
  bool open() const { return isPublic && !code.isEmpty(); }
  // An open card's web link on the site of `endpoints`; "" for any other.
  QString link(const Endpoints& endpoints) const;
  // What copying an open card puts on the clipboard: its title, stored
  // untranslated around the title, then the link; "" for any other.
  QString copyText(const Endpoints& endpoints) const;

  bool operator==(const GroupCard&) const = default;
};

// The preview of a group behind a public code or a ticket.
struct GroupInvite {
  QString groupID;
  QString name;
  QString face;
  QString intro;
  qint64 members = 0;
  bool joined = false;

  static GroupInvite fromJson(const json_read::Json& map);
  QString title() const;

  bool operator==(const GroupInvite&) const = default;
};

// What a message text says about a group invitation.
struct GroupInvitePayload {
  QString face;
  QString groupID;  // never empty
  qint64 members = 0;
  QString name;
  bool isPublic = false;  // only with a non-empty code

  bool operator==(const GroupInvitePayload&) const = default;
};

namespace social_api {

// The object a service text carries, unwrapping a "content" text when the
// outer object names no group; none for text that is no object.
std::optional<json_read::Json> serviceMap(const QString& text);
std::optional<GroupInvitePayload> groupInvitePayload(const QString& text);
bool isGroupInvite(const TextMessage& message);
// The one-line preview of an invitation in thread rows and alerts.
QString groupInvitePreview(const TextMessage& message, bool mine);

// These readers as the kit's alert line takes them.
alert_line::GroupInviteReader alertInviteReader();

}  // namespace social_api
