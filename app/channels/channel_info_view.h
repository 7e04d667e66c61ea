#pragma once

#include <QString>

#include "channels/channel_records.h"

// What the information page closes with after an action of its own;
// going back closes it with nothing.
enum class ChannelPageResult { left, dismissed, joined };

// What a channel's information page shows to the one looking at it: the
// owner administers, a subscriber mutes or leaves, anyone else may join a
// public channel. Free of the page that draws it.
namespace channel_info_view {

enum class Role { owner, subscriber, visitor };

struct View {
  Role role = Role::visitor;
  bool joinAction = false;
  bool bannedNotice = false;
  bool linkRow = false;
  // "分享频道" or "邀请好友加入"; "" for no share row.
  QString shareLabel;
  bool shareNote = false;  // the private card's subtitle
  bool muteRow = false;
  bool ownerRows = false;  // profile, face, kind, reset, the switches, subscribers
  bool deleteRow = false;
  bool leaveRow = false;
  bool sharedMedia = false;
};

Role roleOf(const ChannelInfo& channel);
// `canShare`: the page was given a way to share.
View viewOf(const ChannelInfo& channel, bool canShare);

// The channel a thread without a known record stands for: private,
// forwarding and reactions allowed, nothing counted yet.
ChannelInfo placeholder(const QString& channelID, const QString& title);

}  // namespace channel_info_view
