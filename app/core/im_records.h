#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/text_message.h"

// What the IM REST API answers about people, reads, history and friend
// requests. The social subsystem asks for them (SocialApi); the layers
// below it read them too.

// A user as the IM API describes them.
struct Person {
  QString userID;
  QString nickname;
  QString faceURL;
  QString ex;
  QString customID;
  QString remark;

  // The remark with the nickname in parentheses when both differ, else the
  // remark, else the nickname, else the public ID.
  QString title() const;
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

// A friend request as the account received it.
struct FriendRequest {
  QString fromUserID;
  QString fromNickname;
  QString fromFaceURL;
  QString fromCustomID;
  QString toUserID;
  QString reqMsg;
  QString ex;
  qint64 createTime = 0;
  qint64 handleResult = 0;

  // The trimmed sender nickname, else the sender's public ID.
  QString title() const;
};
