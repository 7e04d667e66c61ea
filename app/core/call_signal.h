#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/text_message.h"

// One call signal: the JSON text of a message of service kind "call". Both
// devices of a call write these; the chat shows the terminal ones as call
// records.
struct CallSignal {
  qint64 v = 1;
  QString action;
  QString callID;
  QString room;
  QString kind = QStringLiteral("voice");
  QString from;
  QString to;
  QString caller;  // "" when the signal names none
  qint64 seconds = 0;

  // Lenient: values are read through their text form; none for text that
  // is no object or lacks action, callID, from or to. Never throws.
  static std::optional<CallSignal> decode(const QString& text);
  // Only messages of service kind "call": the signal their reading holds
  // (message_reading), else decoded from the text.
  static std::optional<CallSignal> tryParse(const TextMessage& message);

  QString encode() const;
  bool isTerminal() const;
  bool isVideo() const { return kind == QLatin1String("video"); }
  QString initiator() const;
  bool outgoingFor(const QString& userID) const { return initiator() == userID; }
  QString kindLabel() const;
  // The chat line of a call record.
  QString line() const;
  QString preview() const;
  QString listPreview(const QString& userID) const;
  CallSignal copyWith(const QString& action, const QString& caller, const QString& from, const QString& to) const;

  bool operator==(const CallSignal&) const = default;
};

namespace call_signal {

bool isCallSignal(const TextMessage& message);
// Ringing and set-up steps: never a chat row. A call message that does not
// decode is not hidden.
bool isHiddenCall(const TextMessage& message);
// Both sides may close one call; of its terminal records only the best one
// is a row.
bool isRedundantCall(const TextMessage& message, const QList<TextMessage>& messages);
// For thread lists and alerts; `userID` "" gives the preview without the
// direction.
QString callPreview(const TextMessage& message, const QString& userID);
QString callRoomName(const QString& userA, const QString& userB, qint64 ms);
CallSignal callReply(const CallSignal& signal, const QString& action, const QString& me);

}  // namespace call_signal

namespace CallSessionClock {
// Minutes unpadded, a colon, two-digit seconds: 65 -> "1:05".
QString format(qint64 seconds);
}  // namespace CallSessionClock
