#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <optional>

#include "threads/thread.h"

// The one-line texts of the chat list: a row's preview, its time of day,
// and the day-and-time the media viewer shows. Pure reads.
namespace row_preview {

// What the preview needs from the account besides the thread. Readers of
// subsystems not built yet stay empty; their messages then preview by the
// later rules.
struct Context {
  QString me;
  // The sender's shown name; the message's sender name when empty.
  std::function<QString(const QString& userID)> nameOf;
  std::function<bool(const QString& threadID)> isChannelThread;
  // The account's role in the channel ("owner", "subscriber", ...); none
  // while the channel records are not loaded or hold no such channel.
  std::function<std::optional<QString>(const QString& channelID)> channelRole;
  std::function<std::optional<QString>(const TextMessage&)> stickerLabel;
  std::function<std::optional<QString>(const TextMessage&)> momentShareLine;
  // The chat's notice text of a service message; its text when empty.
  std::function<QString(const TextMessage&)> serviceNotice;
  // A message's text with its marked mentions under the labels I know
  // them by; the names as written when empty.
  std::function<QString(const Thread&, const TextMessage&)> mentionText;
};

// The row's second line.
QString rowPreview(const Thread& thread, const Context& context);

// Seconds below 10^12, else milliseconds; "" below 1.
qint64 toMs(qint64 t);
// Local hours and minutes, "HH:mm"; "" below 1.
QString clock(qint64 t);
// "今天", "昨天" or the date (with the year only outside `today`'s year).
QString dayLabel(qint64 t, const QDate& today);
// The day label, a space and the clock; "" below 1.
QString when(qint64 t, const QDate& today = QDate::currentDate());

}  // namespace row_preview
