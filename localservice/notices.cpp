/*
 * Turns a notice into protobuf-style record bytes and pushes them to users. A table keyed by
 * content type supplies the flags and push texts, from which the options map and the push info are
 * derived. tell() ties it together: it works out the options, encodes the record with fresh IDs,
 * wraps it in a frame for the notice conversation and emits that frame once per recipient. The
 * functions keep no state of their own.
 */
#include "notices.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace localservice::notices {

namespace {

using records::writeBytes;
using records::writeInt;

// What the server's notification settings say of a kind.
struct Kind {
  int contentType = 0;
  bool sendMsg = false;     // also filed as a chat message
  bool offlinePush = false;
  bool reliable = false;    // stored in the notice conversation
  const char* push = "";    // offline push title, text and ex alike
  // Tested before push, which is read only when title is null.
  const char* title = nullptr;  // when the three differ: "<push> title" …
};

constexpr Kind kKinds[] = {
    {1201, true, true, false, "Someone applies to add your friend application"},
    {1202, false, true, false, "Someone rejected your friend application"},
    {1203, false, true, false, "Somebody applies to add you as a friend"},
    {1204, false, false, false, "We have become friends"},
    {1205, false, false, false, "deleted a friend"},
    {1206, false, false, false, "Your friend's profile has been changed"},
    {1207, false, false, false, "blocked a user"},
    {1208, false, false, false, "Remove a blocked user"},
    {1209, false, false, false, "friend info updated"},
    {1303, false, false, false, "userInfo updated"},
    {1501, true, false, false, "", "create group"},
    {1509, true, false, false, "", "memberInvited"},
    {1510, true, false, false, "", "memberEnter"},
    {2101, false, false, true, ""},
    {2200, false, false, true, ""},
};

Kind kindOf(int contentType) {
  for (const Kind& k : kKinds) {
    if (k.contentType == contentType) return k;
  }
  // An unlisted type is no error: it gets the default flags, all false, and no push text.
  return Kind{contentType};
}

// Type 1501 yields "create group title", "create group desc" and "create group ext"; 1201 repeats
// one sentence in fields 1 to 3; 2101 has neither text and yields empty bytes.
QByteArray offlinePushInfo(const Kind& kind) {
  QByteArray out;
  if (kind.title) {
    const QString base = QString::fromLatin1(kind.title);
    writeBytes(out, 1, (base + QStringLiteral(" title")).toUtf8());
    writeBytes(out, 2, (base + QStringLiteral(" desc")).toUtf8());
    writeBytes(out, 3, (base + QStringLiteral(" ext")).toUtf8());
  } else if (*kind.push) {
    for (int number : {1, 2, 3}) writeBytes(out, number, QByteArray(kind.push));
  }
  return out;
}

}  // namespace

records::Options noticeOptions(int contentType, bool toSelf) {
  const Kind kind = kindOf(contentType);
  // A read mark told to its own reader only is not kept.
  const bool history = kind.reliable && !(toSelf && contentType == 2200);
  // For 1201 offlinePush is false here although the table says true, because the chat copy carries
  // it; 1202 has no chat copy and keeps it true.
  return {{QStringLiteral("isNotNotification"), false},
          {QStringLiteral("isSendMsg"), kind.sendMsg},
          {QStringLiteral("history"), history},
          {QStringLiteral("persistent"), history},
          {QStringLiteral("offlinePush"), kind.offlinePush && !kind.sendMsg},
          {QStringLiteral("unreadCount"), false},
          {QStringLiteral("conversationUpdate"), false},
          {QStringLiteral("senderSync"), true},
          {QStringLiteral("notPrivate"), false},
          {QStringLiteral("senderConversationUpdate"), false},
          {QStringLiteral("reactionFromCache"), false}};
}

records::Options chatCopyOptions(int contentType) {
  return {{QStringLiteral("offlinePush"), kindOf(contentType).offlinePush}, {QStringLiteral("unreadCount"), true}};
}

QByteArray noticeRecord(const Notice& n, const QString& clientMsgID, const QString& serverMsgID, std::int64_t now,
                        std::int64_t seq, const records::Options& options) {
  QByteArray out;
  writeBytes(out, 1, n.sendID.toUtf8());
  writeBytes(out, 2, n.recvID.toUtf8());
  // In a group recvID holds the group, so it goes into field 3 as well as field 2.
  if (n.sessionType == 3) writeBytes(out, 3, n.recvID.toUtf8());
  writeBytes(out, 4, clientMsgID.toUtf8());
  writeBytes(out, 5, serverMsgID.toUtf8());
  writeInt(out, 9, n.sessionType);
  writeInt(out, 10, 200);
  writeInt(out, 11, n.contentType);
  // The tips are dumped to a string first and then dumped again inside the wrapper, so a reader
  // has to parse JSON twice.
  writeBytes(out, 12, QByteArray::fromStdString(Json{{"detail", n.tips.dump()}}.dump()));
  if (seq > 0) writeInt(out, 14, seq);
  writeInt(out, 15, now);
  writeInt(out, 16, now);
  records::writeOptions(out, options);
  writeBytes(out, 20, offlinePushInfo(kindOf(n.contentType)));
  return out;
}

QString noticeConversationID(const Notice& n) {
  if (n.sessionType == 3) return QStringLiteral("n_") + n.recvID;
  // Comparing the UTF-8 bytes gives both directions one ID: u1 to u2 and u2 to u1 both become
  // "n_u1_u2".
  const bool ordered = n.sendID.toUtf8() < n.recvID.toUtf8();
  return QStringLiteral("n_") + (ordered ? n.sendID : n.recvID) + QLatin1Char('_') + (ordered ? n.recvID : n.sendID);
}

void tell(ServiceState& state, const Notice& notice, const QStringList& recipients) {
  // Encoded once, so all recipients get the same message IDs and time. With seq 0 the record has
  // no field 14.
  const QByteArray record = noticeRecord(notice, freshID(), freshID(), state.nowMs(), 0,
                                         noticeOptions(notice.contentType, notice.sendID == notice.recvID));
  const QByteArray frame = records::pushFrame(noticeConversationID(notice), record);
  for (const QString& user : recipients) emit state.pushFrame(user, frame);
}

QString freshID() {
  // The randomness comes from the 64-bit number; MD5 only spreads it over 16 bytes, which print as
  // 32 hex digits.
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::number(QRandomGenerator::global()->generate64()), QCryptographicHash::Md5)
          .toHex());
}

}  // namespace localservice::notices
