#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "social/group_card.h"
#include "social/group_room.h"

// Moving people into groups and the user into groups: group cards shared
// and opened, friends invited by their own setting, older invitations
// accepted, link codes and scanned invitations followed, and a joined
// group's chat entered. Each operation but `groupCardFor` ends quietly once
// the hub goes.
class GroupInvites {
 public:
  virtual ~GroupInvites() = default;
  // One chat picked, and the group's card sent into it.
  virtual QCoro::Task<void> shareGroup(GroupRoom room) = 0;
  // The card for the chat `targetKey` ("g:" or "u:" + ID): the public code
  // when the group has one, else a ticket that only that chat may use. The
  // service's refusals reach the caller as ChatApiException.
  virtual QCoro::Task<GroupCard> groupCardFor(GroupRoom room, QString targetKey) = 0;
  // Each user as their group-invite setting allows: added, sent a card,
  // or refused.
  virtual QCoro::Task<void> inviteFriendsToGroup(GroupRoom room, QStringList userIDs) = 0;
  // A card tapped in a chat.
  virtual QCoro::Task<void> openGroupCard(TextMessage message) = 0;
  // An invitation of the older kind, taken up from its inviter.
  virtual QCoro::Task<void> acceptGroupInvite(TextMessage message) = 0;
  // "expired:", "join:" + code or "group:" + code; false for any other text.
  virtual QCoro::Task<bool> openInviteScan(QString text) = 0;
  // The public group behind `code` previewed and joined. A card someone
  // else sent names the group and its sender, who may invite a removed
  // member back.
  virtual QCoro::Task<void> openGroupCode(QString code, QString groupID, QString inviter) = 0;
  // A joined group's chat; `fresh` reloads first.
  virtual QCoro::Task<void> enterGroup(QString groupID, bool fresh) = 0;
  // The groups whose older invitation is being taken up.
  virtual const QSet<QString>& joining() const = 0;
};
