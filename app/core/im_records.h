#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "core/text_message.h"

// What the IM REST API answers about people, reads, history and friend
// requests. The social subsystem asks for them (SocialApi) and reads the
// profile document out of each user record; the layers below it read them
// too.

// One signed-in device of an account, as its profile document lists it.
struct LoginDevice {
  QString id;
  QString name;
  qint64 platform = 0;
  qint64 at = 0;  // ms, last active
  QString ip;
  QString country;
  QString os;
  QString code;
  QString ver;
  qint64 first = 0;  // ms, first sign-in; 0 when unknown
  QString alias;

  // The trimmed code, else the code derived from the ID.
  QString shortCode() const;
  // The trimmed alias, else the trimmed name, else "设备".
  QString title() const;

  bool operator==(const LoginDevice&) const = default;
};

// A user: the IM record with the profile document read out of its "ex".
struct Person {
  QString userID;
  QString customID;
  QString nickname;  // as the server gives it
  QString remark;    // mine for this user, when a friend
  QString bio;
  bool findable = true;
  QString addPolicy = QStringLiteral("verify");  // "open", "verify", "closed"
  QString groupInvite = QStringLiteral("open");  // "open", "ask", "closed"
  QString faceURL;
  QStringList dropped;
  QStringList wiped;
  QMap<QString, qint64> reads;  // group ID -> highest read sequence
  QList<LoginDevice> devices;
  QStringList blocked;
  qint64 lastSeen = 0;  // ms, 0 when unknown

  // Where a record is missing: open settings, nothing known.
  static Person defaultFor(const QString& userID);
  Person withCustom(const QString& custom) const;
  QString publicID() const;
  // The remark with the nickname in parentheses when both differ, else the
  // remark, else the nickname, else the public ID.
  QString title() const;

  bool operator==(const Person&) const = default;
};

// The highest sequence the account has read in a conversation.
struct ReadCursor {
  qint64 hasReadSeq = 0;
  qint64 maxSeq = 0;
};

// The recent history of every conversation of an account.
struct ChatHistory {
  QList<TextMessage> messages;  // oldest first
  QStringList revoked;          // client message IDs
  QStringList conversationIDs;
};

// A friend request, in either direction.
struct FriendRequest {
  QString fromUserID;
  QString fromNickname;
  QString toUserID;
  QString toNickname;
  QString fromFaceURL;
  QString toFaceURL;
  QString reqMsg;
  qint64 handleResult = 0;  // 0 pending, 1 accepted, -1 refused
  qint64 createTime = 0;
  QString fromCustomID;
  QString toCustomID;
  QString ex;

  bool operator==(const FriendRequest&) const = default;
  QString fromPublicID() const;
  QString toPublicID() const;
  QString message() const { return reqMsg; }
  // Sent together with a first chat message.
  bool fromChat() const;
  // The trimmed sender nickname, else the sender's public ID.
  QString title() const;
};

// The rules the records' getters follow; the social subsystem's free
// routines of the same meaning (qv_id, device_label, stranger, social_api)
// are these.
namespace im_records {

// The trimmed custom ID when there is one, else the user ID as given.
QString publicId(const QString& customID, const QString& userID);
// The trimmed nickname; the server's name of a deleted account in the
// interface language.
QString shownNickname(const QString& nickname);
// Four letters or digits from a device ID: the last four of its ASCII
// letters and digits in upper case, padded on the left with "0".
QString deviceCodeOf(const QString& id);
// The extension text of a friend request sent with a first chat message.
bool isDmRequestEx(const QString& ex);

// The fixed user ID of the official announcement account.
inline const QString kAnnounceID = QStringLiteral("pavlor-official");

}  // namespace im_records
