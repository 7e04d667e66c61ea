#pragma once

#include <QString>

#include "core/text_message.h"

// Server conversation IDs and the client's thread keys. A thread key is
// "g:" + group ID, or "u:" + the other user's ID (the own ID for saved
// messages). User IDs may hold "_", so a direct conversation ID is read
// around the own ID, never by splitting at every "_".
namespace conversation_id {

// "si_" + the smaller + "_" + the larger of the two IDs, by code units.
QString direct(const QString& me, const QString& peer);
QString group(const QString& groupID);

// The other user of a direct conversation ID: the rest after "si_" with
// the own ID taken off its front or its back. "" when the ID is no direct
// one, has fewer than three "_" parts or does not hold the own ID.
QString peerOf(const QString& conversationID, const QString& me);

// The thread key of a conversation ID; "" when it names none.
QString threadKey(const QString& conversationID, const QString& me);

// The thread key of a message: its group, else the other party.
QString threadKeyOf(const TextMessage& message, const QString& me);

}  // namespace conversation_id
