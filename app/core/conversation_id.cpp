/*
 * Builds conversation IDs and derives thread keys from IDs or messages, purely by string work.
 * threadKey tests for the group prefix first and leaves everything else to peerOf, whose empty
 * answer becomes an empty key.
 */
#include "core/conversation_id.h"

namespace conversation_id {

QString direct(const QString& me, const QString& peer) {
  const bool inOrder = me <= peer;
  return QStringLiteral("si_") + (inOrder ? me : peer) + QLatin1Char('_') + (inOrder ? peer : me);
}

QString group(const QString& groupID) { return QStringLiteral("sg_") + groupID; }

QString peerOf(const QString& conversationID, const QString& me) {
  if (!conversationID.startsWith(QLatin1String("si_")) || me.isEmpty()) return QString();
  const QString rest = conversationID.mid(3);
  if (!rest.contains(QLatin1Char('_'))) return QString();
  const QString front = me + QLatin1Char('_');
  // With the own ID "a_b", "si_a_b_c" is cut to "a_b_c" and gives "c". "si_a_a" read by "a" gives
  // "a", so a conversation with oneself still has a peer.
  if (rest.startsWith(front)) return rest.mid(front.size());
  const QString back = QLatin1Char('_') + me;
  if (rest.endsWith(back)) return rest.left(rest.size() - back.size());
  return QString();
}

QString threadKey(const QString& conversationID, const QString& me) {
  if (conversationID.startsWith(QLatin1String("sg_"))) {
    const QString id = conversationID.mid(3);
    return id.isEmpty() ? QString() : QStringLiteral("g:") + id;
  }
  const QString peer = peerOf(conversationID, me);
  return peer.isEmpty() ? QString() : QStringLiteral("u:") + peer;
}

QString threadKeyOf(const TextMessage& message, const QString& me) {
  if (!message.groupID.isEmpty()) return QStringLiteral("g:") + message.groupID;
  return QStringLiteral("u:") + (message.sendID == me ? message.recvID : message.sendID);
}

}  // namespace conversation_id
