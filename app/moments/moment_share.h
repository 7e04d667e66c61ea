#pragma once

#include <optional>

#include <QString>

#include "core/text_message.h"
#include "moments/moment_records.h"

class MomentsHub;

// A post forwarded into a chat: the card a message carries, a snapshot of
// the author and the post taken when it was shared. Receivers read it with
// the same keys whatever client wrote it.
struct MomentShare {
  QString postID;
  QString userID;
  QString name;
  QString face;
  QString text;
  QString thumb;
  QString media = QStringLiteral("text");  // "video", "image", "link" or "text"
  qint64 count = 0;                         // pictures

  // Compact JSON with every key in a fixed order, "count" an integer.
  QString toCard() const;
  // None for anything but a moment card with an author; never throws.
  static std::optional<MomentShare> from(const QString& card);
  bool operator==(const MomentShare&) const = default;
};

// The message a post travels as: the label in the source language, since
// the receiver shows it in its own, and the card.
TextMessage momentShareMessage(const MomentsHub& hub, const Moment& moment);
// The same, with the signed-in user and own (face, name) given apart.
TextMessage momentShareMessage(const QString& userID, const std::pair<QString, QString>& me, const Moment& moment);

// The one-line label of a share in the interface language.
QString momentShareLine(const MomentShare& share);
// The label when the message carries a moment card, else none.
std::optional<QString> momentShareLine(const TextMessage& message);

namespace moment_share {
// Whitespace runs to one space, trimmed, and more than 120 characters cut
// to 120 and "…".
QString flatText(const QString& text);
}  // namespace moment_share
