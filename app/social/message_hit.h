#pragma once

#include <QString>

#include "core/json_read.h"

// One hit of the service's message search: where the message lives and
// enough of it to list and to load its surroundings.
struct MessageHit {
  QString conversationID;
  QString clientMsgID;
  qint64 seq = 0;
  QString sendID;
  qint64 sendTime = 0;  // ms
  QString kind = QStringLiteral("text");  // "text", "image", "video" or "file"
  QString text;

  // Lenient: a missing text is "", a number may come as its text.
  static MessageHit fromJson(const json_read::Json& object);
  // The text a list shows for the hit: its kind's mark before media text.
  QString line() const;
  bool operator==(const MessageHit&) const = default;
};
