#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QSet>
#include <QString>

#include "core/json_read.h"
#include "core/text_message.h"

// One pinned message of a group.
struct GroupPin {
  QString id;  // client message ID; never empty
  QString text;
  QString name;
  qint64 seq = 0;  // 0 when unknown

  bool operator==(const GroupPin&) const = default;
};

// One picture of a group's notice; the URL always begins with "http://" or
// "https://".
struct NoticeImage {
  QString url;
  qint64 w = 0;
  qint64 h = 0;

  static constexpr int kMax = 9;
  // The first kMax usable pictures of a JSON list.
  static QList<NoticeImage> listFrom(const json_read::Json& value);
  json_read::Json toJson() const;

  bool operator==(const NoticeImage&) const = default;
};

struct GroupRoom;

// What a copy of a room changes; what is left out keeps the room's value.
struct GroupRoomChange {
  std::optional<QString> name;
  std::optional<QString> introduction;
  std::optional<QString> notification;
  std::optional<qint64> notificationAt;
  std::optional<QString> notificationBy;
  std::optional<QList<NoticeImage>> noticeImages;
  std::optional<qint64> status;
  std::optional<QString> faceURL;
  std::optional<qint64> colorIndex;
  std::optional<QString> memberPrivacy;
  std::optional<QString> invitePolicy;
  std::optional<QList<GroupPin>> pins;
  std::optional<bool> allowReactions;
  std::optional<qint64> autoDeleteDays;
  std::optional<bool> allowEdits;
  std::optional<QString> kickPolicy;
  std::optional<QString> mutePolicy;
  std::optional<QString> clearPolicy;
  std::optional<bool> isPublic;
  std::optional<qint64> seenTop;
  std::optional<qint64> seenCap;
};

// A group as this client holds it: the server's fields and the group's
// extension document (its "ex").
struct GroupRoom {
  QString groupID;
  QString name;
  qint64 memberCount = 0;
  QString ownerUserID;
  QString introduction;
  QString notification;
  qint64 notificationAt = 0;  // ms
  QString notificationBy;
  QList<NoticeImage> noticeImages;
  // Extension keys this client does not know, written back unchanged.
  json_read::Json extra = json_read::Json::object();
  qint64 status = 0;  // 3: the whole group is muted
  QString faceURL;
  qint64 colorIndex = -1;
  QString memberPrivacy = QStringLiteral("open");
  QString invitePolicy = QStringLiteral("admin");
  QList<GroupPin> pins;
  bool allowReactions = true;
  qint64 autoDeleteDays = 0;
  bool allowEdits = true;
  QString kickPolicy = QStringLiteral("owner");
  QString mutePolicy = QStringLiteral("admin");
  QString clearPolicy = QStringLiteral("owner");
  bool isPublic = false;
  qint64 seenTop = 10;
  qint64 seenCap = 100;

  QString title() const;
  bool hidesOtherMembers() const;
  bool showsStaffOnly() const;
  bool membersCanAddFriend() const;
  bool showsReaders() const;
  bool hasNotice() const;
  // Whether an ordinary member may see this member's ID and profile;
  // `memberIsStaff` for role level 60 or more.
  bool showsIdOf(const QString& userID, bool memberIsStaff) const;

  // groupID, memberCount, ownerUserID and extra are always kept.
  GroupRoom copyWith(const GroupRoomChange& change) const;

  bool operator==(const GroupRoom&) const = default;
};

// One member of a group as the member list gives it.
struct GroupMember {
  QString userID;
  QString customID;  // "" when none
  QString nickname;
  qint64 roleLevel = 20;  // 100 and above owner, 60 to 99 admin
  qint64 muteEndTime = 0;  // seconds or ms as the server sent it
  QString faceURL;

  QString publicID() const;
  QString title() const;
  bool isStaff() const { return roleLevel >= 60; }
  // The mute's end in ms, 0 when none.
  qint64 muteEndMs() const;
  bool isMuted(qint64 nowMs) const { return nowMs < muteEndMs(); }
  // The member row's mute status; "" when not muted.
  QString muteLabel(std::optional<qint64> nowMs = std::nullopt) const;
  QString roleLabel() const;

  bool operator==(const GroupMember&) const = default;
};

namespace social_api {

// A member of the list reply, its custom ID not yet known.
GroupMember memberFrom(const json_read::Json& map);

// The settings an extension document holds, and the whole document.
struct GroupExtra {
  qint64 colorIndex = -1;
  QString memberPrivacy = QStringLiteral("open");
  QString invitePolicy = QStringLiteral("admin");
  QList<GroupPin> pins;
  bool allowReactions = true;
  qint64 autoDeleteDays = 0;
  bool allowEdits = true;
  QString kickPolicy = QStringLiteral("owner");
  QString mutePolicy = QStringLiteral("admin");
  QString clearPolicy = QStringLiteral("owner");
  json_read::Json raw = json_read::Json::object();
};

// The role labels of a group's staff, in the member cache's order: "群主"
// from level 100, "管理员" from 60; the room's owner is "群主" whatever its
// member record says, listed last when the record is missing or lower.
QList<std::pair<QString, QString>> rolesOf(const QList<GroupMember>& members, const QString& ownerUserID);
// The members muted at `nowMs`.
QSet<QString> mutedIn(const QList<GroupMember>& members, qint64 nowMs);

// One group of the server's group-information object.
GroupRoom groupFrom(const json_read::Json& map);
// Never fails: text that is no JSON object reads as all defaults.
GroupExtra groupExtra(const QString& text);
// Compact; unknown keys first in their stored order, then the known keys.
QString encodeGroupExtra(const GroupRoom& room);
// The notice's set time: seconds only from 1 to 10^11 - 1.
qint64 asMillis(const json_read::Json& value);
// 1, 7, 15 or 30; else 0.
qint64 autoDeleteDays(const json_read::Json& value);
// The pins of a raw extension map, older single-pin keys included.
QList<GroupPin> pinsFrom(const json_read::Json& map);
// Display order: by sequence, then by send time, the unknown last.
QList<GroupPin> pinsInChatOrder(const QList<GroupPin>& pins, const QList<TextMessage>& messages = {});

}  // namespace social_api
