#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/owner_scope.h"

// What a call connects with: the room server and the access token for the
// call's room.
struct CallTicket {
  QString url;
  QString token;

  bool operator==(const CallTicket&) const = default;
};

// The call endpoints of the extension API, on behalf of one session and
// through the line each call is handed.
namespace call_api {

// The ticket into `room` for a call with `peerID`. Raises
// ChatApiException: the request's own failure, or "通话服务没有返回凭证"
// when the reply carries no token.
QCoro::Task<CallTicket> token(NetLine line, QString peerID, QString room, Session session);

// Wakes `peerID`'s devices for the call (or, with my own ID and the
// action "elsewhere", quiets my other devices). Never fails.
struct Ring {
  QString action;
  QString callID;
  QString face;  // "" sends none
  QString kind;
  QString name;
  QString peerID;
  QString room;
  bool video = false;
};
QCoro::Task<void> ring(NetLine line, Ring ring, Session session);

// Ties a push token for calls to my user ID; nothing is sent for "". Never
// fails; a registration of `scope`'s owner ends unsent once the owner goes.
QCoro::Task<void> registerVoip(NetLine line, Session session, QString token, ScopeToken scope = {});

// The room server a ticket's address names: an empty, unreadable or
// loopback address (this machine's, which the service can only have meant
// for itself) gives the built-in one; the result moves onto the current
// routing domain when server routing owns its host.
QString roomServer(const Endpoints& endpoints, const QString& url);

}  // namespace call_api
