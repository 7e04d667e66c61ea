#pragma once

#include <optional>

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include "channels/channel_records.h"

// A post's reactions as last heard: the counts and the user's own emoji.
struct ChannelReactMark {
  QMap<QString, qint64> counts;
  QString mine;

  bool operator==(const ChannelReactMark&) const = default;
};

// One account's channels: the joined ones and the previewed ones, the
// versions last applied, the per-post marks, and the counter of local
// changes to the joined set. Plain state; the channel family changes it
// and asks for saves.
class ChannelBook {
 public:
  // Only channels whose role is "owner" or "sub", by ID.
  QMap<QString, ChannelInfo> joined;
  // Public channels looked at without joining; never stored.
  QHash<QString, ChannelInfo> previews;
  // The `ver` of each channel as last applied; memory only, so every start
  // asks afresh.
  QHash<QString, qint64> versions;
  // Channel ID to post ID to marks.
  QHash<QString, QHash<QString, ChannelReactMark>> reactions;
  QHash<QString, QSet<QString>> edited;
  QHash<QString, QHash<QString, qint64>> views;
  // Raised by every local change of the joined set (adopting, leaving,
  // deleting a channel): a sync answered across one is out of date.
  int changes = 0;
  // Raised by every change of the marks through the book's own steps and
  // by whoever writes the mark maps directly: what is drawn from the
  // marks is built again only when it moved.
  int marksRevision = 0;

  bool isJoined(const QString& channelID) const;
  bool anyJoined() const { return !joined.isEmpty(); }
  bool banned(const QString& channelID) const;
  // The joined record, else the previewed one.
  std::optional<ChannelInfo> channelOf(const QString& channelID) const;
  // The versions of joined channels whose version is known.
  QMap<QString, qint64> knownVersions() const;

  // Records a post's reaction, edit and view marks.
  void markPost(const QString& channelID, const ChannelPost& post);
  // Drops a post's marks.
  void unmarkPost(const QString& channelID, const QString& postID);
  // Drops every mark of a channel.
  void unmarkChannel(const QString& channelID);
  // Removes the channel from every map.
  void forget(const QString& channelID);

  // The stored form: {"channels": [joined records], "marks": {channel:
  // {post: {"r", "m", "e", "v"}}}}.
  json_read::Json stored() const;
  // Reads a stored form into an empty book: the joined channels and their
  // marks; anything of the wrong shape is skipped.
  void restore(const json_read::Json& stored);
};
