#pragma once

// Notices (notification records) as the real server writes them: the
// content {"detail": tips JSON}, the server's IDs and times, the options
// map and offline push text of the notice's kind, sent by msg_from 200.
#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "msg_records.h"
#include "service_state.h"

namespace localservice::notices {

struct Notice {
  QString sendID;
  QString recvID;  // the user told, or the group
  int sessionType = 1;  // 1 between users, 3 in a group
  int contentType = 0;
  Json tips;
};

// The options of the notice record in its "n_" conversation. Kinds the
// server also files as chat messages (group created, invited, entered…)
// keep their unread count and push for that copy, so both are off here.
records::Options noticeOptions(int contentType, bool toSelf);
// The options of the chat copy of such a kind.
records::Options chatCopyOptions(int contentType);

// The MsgData of a notice; seq 0 when it is not stored.
QByteArray noticeRecord(const Notice& notice, const QString& clientMsgID, const QString& serverMsgID,
                        std::int64_t now, std::int64_t seq, const records::Options& options);

// "n_" and the two users in byte order, or "n_" and the group.
QString noticeConversationID(const Notice& notice);

// Pushes the notice, unstored, in its notice conversation to each of
// `recipients`.
void tell(ServiceState& state, const Notice& notice, const QStringList& recipients);

// A fresh 32-hex-digit ID of the kind the server makes.
QString freshID();

}  // namespace localservice::notices
