/*
 * Turns a channel record into the flags and labels of its information page. The role text is first
 * reduced to a Role, from which viewOf derives the rows together with the channel's visibility and
 * invite.
 */
#include "channels/channel_info_view.h"

#include "kit/l10n.h"

namespace channel_info_view {

Role roleOf(const ChannelInfo& channel) {
  // Any text but "owner" and "sub", an empty one included, ends as visitor, so an unknown role
  // never shows the owner's rows.
  if (channel.role == u"owner") return Role::owner;
  if (channel.role == u"sub") return Role::subscriber;
  return Role::visitor;
}

View viewOf(const ChannelInfo& channel, bool canShare) {
  View v;
  v.role = roleOf(channel);
  const bool owner = v.role == Role::owner;
  const bool sub = v.role == Role::subscriber;
  v.joinAction = v.role == Role::visitor && channel.isPublic;
  v.bannedNotice = owner && channel.banned;
  v.linkRow = channel.isPublic && !channel.invite.isEmpty();
  if (canShare) {
    // A public channel is shared by its link, so without an invite even its owner gets no share
    // row.
    if (channel.isPublic && v.linkRow) {
      v.shareLabel = l10n::L(QStringLiteral("分享频道"));
    } else if (!channel.isPublic && owner) {
      v.shareLabel = l10n::L(QStringLiteral("邀请好友加入"));
      v.shareNote = true;
    }
  }
  v.muteRow = sub;
  v.ownerRows = owner;
  v.deleteRow = owner;
  v.leaveRow = sub;
  v.sharedMedia = owner || sub;
  return v;
}

ChannelInfo placeholder(const QString& channelID, const QString& title) {
  ChannelInfo c;
  c.id = channelID;
  c.name = title;
  c.isPublic = false;
  c.forward = true;
  c.react = true;
  return c;
}

}  // namespace channel_info_view
