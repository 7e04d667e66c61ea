#pragma once

// The message record (MsgData) in the two forms the server speaks: the
// protobuf bytes of the gateway and the JSON of the REST API, and the
// push frame that carries one record.
#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "router.h"

namespace localservice::records {

void writeBytes(QByteArray& out, int number, const QByteArray& bytes);
void writeInt(QByteArray& out, int number, std::int64_t value);

// An options map entry by entry, in the order given; the server writes
// every key with its value, false ones included.
using Options = QList<QPair<QString, bool>>;
void writeOptions(QByteArray& out, const Options& options);

// The record as the REST API writes it: every field present, the content
// in Base64, nil lists and messages as null.
Json msgDataJson(const QByteArray& record, std::int64_t seq);
// The JSON record back in protobuf, zero values left out as proto3 does.
QByteArray msgDataProto(const Json& record);
// A pull reply ({"msgs": {conversation: {"Msgs", "isEnd", "endSeq"}},
// "notificationMsgs": …}) as PullMessageBySeqsResp.
QByteArray pullReplyProto(const Json& reply);

// A gateway push (2001) of PushMessages holding one record: in the notice
// field for "n_" conversations, else in the message field.
QByteArray pushFrame(const QString& conversationID, const QByteArray& record, const std::string& operationID = {});

}  // namespace localservice::records
