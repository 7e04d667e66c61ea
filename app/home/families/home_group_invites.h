#pragma once

#include <functional>

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/ports/group_invites.h"
#include "threads/thread.h"
#include "core/text_message.h"
#include "social/group_room.h"

class HomePageState;

// The group family's way in: cards shared and opened, friends invited as
// their setting allows, older invitations accepted, link codes and scans
// followed, and a joined group entered.
class HomeGroupInvites : public GroupInvites {
 public:
  explicit HomeGroupInvites(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> shareGroup(GroupRoom room) override;
  // Ends with OwnerGone when the hub went.
  QCoro::Task<GroupCard> groupCardFor(GroupRoom room, QString targetKey) override;
  QCoro::Task<void> inviteFriendsToGroup(GroupRoom room, QStringList userIDs) override;
  QCoro::Task<void> openGroupCard(TextMessage message) override;
  QCoro::Task<void> acceptGroupInvite(TextMessage message) override;
  QCoro::Task<bool> openInviteScan(QString text) override;
  QCoro::Task<void> openGroupCode(QString code, QString groupID, QString inviter) override;
  QCoro::Task<void> enterGroup(QString groupID, bool fresh) override;
  const QSet<QString>& joining() const override { return joining_; }

 private:
  // The operations themselves: each ends at the first await after the hub
  // went, and so does one that awaits another.
  QCoro::Task<void> shareBound(GroupRoom room);
  QCoro::Task<void> inviteBound(GroupRoom room, QStringList userIDs);
  QCoro::Task<void> openCardBound(TextMessage message);
  QCoro::Task<void> acceptBound(TextMessage message);
  QCoro::Task<bool> scanBound(QString text);
  QCoro::Task<void> codeBound(QString code, QString groupID, QString inviter);
  QCoro::Task<void> enterBound(QString groupID, bool fresh);
  // Shows the join sheet for a preview; true once joined.
  QCoro::Task<bool> askToJoin(GroupInvite preview, QString kindLabel, std::function<QCoro::Task<void>()> join);
  // A card's text sent into the group or direct chat `id`.
  QCoro::Task<TextMessage> sendCard(GroupCard card, QString id, bool isGroup);
  // The card made for `target`, then sent there.
  QCoro::Task<TextMessage> sendCardTo(GroupRoom room, Thread target);

  HomePageState& hub_;
  QSet<QString> joining_;
};
