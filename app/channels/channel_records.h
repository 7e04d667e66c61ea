#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/text_message.h"

// The channel service's records, read leniently: a missing or mistyped
// field reads as its default, never as a failure. Three rules recur: text
// (any value's text form, "" when absent), integer (an integer as it is,
// another number truncated, else its text parsed, else 0) and the two
// flags (only true is true; everything but false is true).

// One channel as the service describes it to this user.
struct ChannelInfo {
  QString id;
  QString name;
  QString about;
  QString face;
  bool isPublic = false;
  bool forward = true;  // subscribers may forward, copy and save posts
  bool react = true;    // subscribers may react
  qint64 subs = 0;
  qint64 seq = 0;
  qint64 ver = 0;  // echoed back by the sync
  qint64 pin = 0;  // seq of the pinned post
  QString pinText;
  QString pinKind;
  qint64 at = 0;
  QString role;  // "owner", "sub", anything else: not joined
  bool muted = false;
  qint64 read = 0;
  qint64 unread = 0;
  QString invite;  // a public channel's invite code
  qint64 joinedAt = 0;
  bool banned = false;  // closed by the service's administrators

  static ChannelInfo fromJson(const json_read::Json& map);
  // Every key in the table's order; "invite" only when set, "joinedAt"
  // only above 0, "banned" only when true.
  json_read::Json toJson() const;

  bool mine() const;
  bool joined() const;
  // The trimmed name, or the word for a channel when it is blank.
  QString title() const;
  // The public web link, "" for a private channel or one without a code.
  QString link(const Endpoints& endpoints) const;

  struct Changes {
    std::optional<bool> muted;
    std::optional<qint64> read;
    std::optional<qint64> subs;
    std::optional<qint64> unread;
  };
  ChannelInfo copyWith(const Changes& changes) const;

  // Equal when their stored forms are equal.
  bool operator==(const ChannelInfo& other) const;
};

// One post of a channel.
struct ChannelPost {
  qint64 seq = 0;
  QString id;  // "p" + seq when the service sent none
  bool gone = false;
  qint64 at = 0;
  QString kind = QStringLiteral("text");
  QString text;
  qint64 edited = 0;
  QMap<QString, qint64> reacts;  // emoji to a count of 1 or more
  QString my;                    // the user's own reaction
  QString url;
  QString name;
  qint64 size = 0;
  qint64 secs = 0;
  qint64 w = 0;
  qint64 h = 0;
  QString albumID;
  qint64 albumIndex = 0;
  qint64 albumCount = 0;
  qint64 views = 0;

  static ChannelPost fromJson(const json_read::Json& map);
  // The post as a chat message from `senderID`: the channel for its
  // subscribers, the user in a channel of their own.
  TextMessage toMessage(const QString& senderID) const;

  bool operator==(const ChannelPost&) const = default;
};

// The sync's reply.
struct ChannelSync {
  QList<ChannelInfo> channels;
  // Whether the reply carried a "channels" list at all: without one it
  // says nothing about membership.
  bool listed = false;
  QHash<QString, QList<ChannelPost>> posts;
  QSet<QString> resets;  // channels whose history the posts replace
  QStringList gone;      // channels that no longer exist

  static ChannelSync fromJson(const json_read::Json& map);
};

// A page of posts.
struct ChannelPage {
  QList<ChannelPost> posts;

  static ChannelPage fromJson(const json_read::Json& map);
};

// One person of a subscriber list or of the removed people.
struct ChannelSubscriber {
  QString userID;
  QString nickname;
  QString face;
  qint64 at = 0;

  static ChannelSubscriber fromJson(const json_read::Json& map);
  bool operator==(const ChannelSubscriber&) const = default;
};

namespace channel_records {

// The integer rule.
qint64 integer(const json_read::Json& value);
// The posts of a list; elements that are not objects are skipped, a value
// that is not a list reads as none.
QList<ChannelPost> postsOf(const json_read::Json& list);
QList<ChannelSubscriber> peopleOf(const json_read::Json& list);

}  // namespace channel_records
