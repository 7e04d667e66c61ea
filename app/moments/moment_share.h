#pragma once

#include <optional>

#include <QString>

#include "core/text_message.h"
#include "kit/moment_card.h"
#include "moments/moment_records.h"

class MomentsHub;

// The message a post travels as: the label in the source language, since
// the receiver shows it in its own, and the card.
TextMessage momentShareMessage(const MomentsHub& hub, const Moment& moment);
// The same, with the signed-in user and own (face, name) given apart.
TextMessage momentShareMessage(const QString& userID, const std::pair<QString, QString>& me, const Moment& moment);

namespace moment_share {
// Whitespace runs to one space, trimmed, and more than 120 characters cut
// to 120 and "…".
QString flatText(const QString& text);
}  // namespace moment_share
