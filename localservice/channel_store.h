#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "router.h"
#include "service_state.h"

namespace localservice {

struct ChannelPostRecord {
  qint64 seq = 0;
  QString id;  // the poster's client message ID
  qint64 at = 0;
  QString kind = QStringLiteral("text");
  QString text;
  qint64 edited = 0;
  Json media;  // null for a text post
  Json album;
  QMap<QString, QString> reacts;  // user ID to emoji
  QSet<QString> viewers;
  bool gone = false;  // deleted; kept so syncs can say so
  qint64 ver = 0;     // the channel's version at the post's last change
};

struct ChannelSubRecord {
  qint64 joinedAt = 0;
  bool muted = false;
  qint64 read = 0;
};

struct ChannelRecord {
  QString id;
  QString owner;
  QString name;
  QString about;
  QString face;
  bool isPublic = false;
  bool forward = true;
  bool react = true;
  QString invite;  // public channels only
  qint64 createdAt = 0;
  qint64 ver = 1;
  qint64 pin = 0;
  bool banned = false;
  bool dismissed = false;
  QMap<QString, ChannelSubRecord> subs;  // subscribers, the owner not among them
  QMap<QString, qint64> removed;         // user ID to the time of removal
  // Members at the dismissal who have not synced since.
  QSet<QString> untold;
  QList<ChannelPostRecord> posts;  // ascending seq

  bool isMember(const QString& userID) const { return userID == owner || subs.contains(userID); }
  qint64 lastSeq() const { return posts.isEmpty() ? 0 : posts.last().seq; }
  ChannelPostRecord* post(qint64 seq);
  // Every change raises the version; the changed post keeps it.
  void touch(ChannelPostRecord* changed = nullptr);
};

// The channels of the stand-in service and the rules the routes and the
// channel tickets share.
class ChannelStore : public QObject {
 public:
  static ChannelStore& of(ServiceState& state);

  // Test hook: the service's administrators bar the channel from posting.
  void ban(const QString& channelID);

  ChannelRecord& create(const QString& owner, const QString& name, const QString& about, bool isPublic, qint64 now);
  // The channel, not dismissed; RecordNotFoundError otherwise.
  ChannelRecord& open(const QString& channelID);
  ChannelRecord* byInvite(const QString& invite);
  QString freshInvite() const;
  // The channel as `userID` sees it.
  Json infoFor(const ChannelRecord& channel, const QString& userID) const;
  static Json postJson(const ChannelPostRecord& post, const QString& userID);
  // Adds a subscriber; a removed person comes in only when `letIn` says
  // their removal is answered (a ticket made after it).
  void subscribe(ChannelRecord& channel, const QString& userID, qint64 now, bool letIn = false);

  QHash<QString, ChannelRecord> channels;

 private:
  using QObject::QObject;
};

void installChannelRoutes(Router& router, ServiceState& state);

}  // namespace localservice
