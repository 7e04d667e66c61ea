#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/owner_scope.h"
#include "social/group_card.h"

// The link state of a group.
struct GroupLinkMode {
  QString code;         // the public link code, "" when none
  bool history = true;  // new members read what was sent before they joined
  bool isPublic = false;

  bool operator==(const GroupLinkMode&) const = default;
};

// What an invitation ticket opens.
struct InviteTarget {
  std::optional<ChannelInfo> channel;
  std::optional<GroupInvite> group;

  bool operator==(const InviteTarget&) const = default;
};

// The client of the service's invitation paths for one account. Cheap to
// copy; every call copies what it needs before it waits, so a call
// outlives the object, and once `scope` is cancelled it ends with
// ScopeCancelled. Failures are ChatApiException with code 0 and a text to
// show.
class InviteApi {
 public:
  InviteApi(NetLine line, Session session, ScopeToken scope = {});

  // A ticket to the group or channel `id` (`kind` "group" or "channel")
  // that works only for the people of the chat `to` ("g:" + group ID or
  // "u:" + user ID) it will be sent into.
  QCoro::Task<QString> ticket(QString id, QString kind, QString to);
  QCoro::Task<InviteTarget> ticketInfo(QString ticket);
  QCoro::Task<InviteTarget> ticketAccept(QString ticket);
  QCoro::Task<GroupLinkMode> groupLink(QString groupID);
  // A new link code; the old one stops working.
  QCoro::Task<GroupLinkMode> groupReset(QString groupID);
  QCoro::Task<GroupLinkMode> groupMode(QString groupID, bool isPublic);
  // What the service now holds.
  QCoro::Task<bool> groupHistory(QString groupID, bool history);
  QCoro::Task<GroupInvite> groupPublicInfo(QString code);
  // The joined group's ID; "" when the service names none.
  QCoro::Task<QString> groupPublicJoin(QString code);

  const Session& session() const { return _session; }
  NetLine line() const { return _line; }

 private:
  NetLine _line;
  Session _session;
  ScopeToken _scope;
};

namespace invite_api {

GroupLinkMode modeFrom(const json_read::Json& map);
InviteTarget targetFrom(const json_read::Json& map);

}  // namespace invite_api
