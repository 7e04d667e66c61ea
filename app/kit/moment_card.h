#pragma once

#include <optional>

#include <QString>

#include "core/text_message.h"

// A post forwarded into a chat: the card a message carries, a snapshot of
// the author and the post taken when it was shared. Receivers read it with
// the same keys whatever client wrote it. The chats, their previews and the
// feed all read it, so it lives below them.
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

// The one-line label of a share in the interface language.
QString momentShareLine(const MomentShare& share);
// The label when the message carries a moment card, else none.
std::optional<QString> momentShareLine(const TextMessage& message);
