#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/shared_task.h"
#include "core/text_message.h"
#include "home/ports/sending.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

namespace home_send {

inline constexpr qsizetype kPieceUnits = 4096;
inline constexpr qsizetype kCutFloor = 2048;

// Unicode white space and U+FEFF, which QString::trimmed keeps, off both
// ends: a text of only these sends nothing.
QString trimSendable(const QString& text);
// A text cut into pieces the service takes: at most 4096 UTF-16 units
// each, cut at the last newline, else the last blank, when that leaves at
// least half a piece.
QStringList splitLongText(const QString& text);
// The mentions whose names occur in `piece`, in the map's order.
Mentions mentionsInChunk(const QString& piece, const Mentions& mentions);

}  // namespace home_send

// The sending family: the composer's text cut into pieces, each echoed
// as "pending", dispatched one after another and replaced by its
// acknowledgement or marked failed for a retry; the readiness gate before
// writing to a non-friend.
class HomeSend : public Sending {
 public:
  explicit HomeSend(HomePageState& hub) : hub_(hub) {}

  // Sends `text` (the composer's) to the open thread. The port's
  // coroutines end quietly when the hub goes.
  QCoro::Task<void> send(QString text) override;
  // Sends one echoed message of the thread of `key`; records the outcome
  // there, never throws.
  QCoro::Task<void> dispatchText(QString key, TextMessage message) override;
  // None: writing may go on; else why not. One check per peer at a time.
  QCoro::Task<std::optional<QString>> readyToWrite(QString key, TextMessage message, bool force) override;
  // Asks first; then the same message again, under the same client ID.
  QCoro::Task<void> retrySend(TextMessage message) override;

  // The delivery mark of the thread's newest message for the chat list:
  // -1 pending, -2 failed, else the conversation's ticks.
  int outgoingChecks(const Thread& thread) const override;

  void clearDraft(Thread& thread);
  // The composer's text lives with the home state and the pane reads it
  // from there, so emptying it here empties the view on the next build.
  void clearComposer() override;
  bool replyOff(const Thread& thread) const override;
  QString senderLabel(const QString& userID) const override;

 private:
  // The coroutines themselves: each ends at the first await after the hub
  // went, and so do their own callers here.
  QCoro::Task<void> sendBound(QString text);
  QCoro::Task<void> dispatchTextBound(QString key, TextMessage message);
  QCoro::Task<std::optional<QString>> readyToWriteBound(QString key, TextMessage message, bool force);
  QCoro::Task<void> retrySendBound(TextMessage message);
  bool isStrangerChat(const Thread& thread) const;
  bool strangerMayWrite(const Thread& thread) const;
  bool isChannel(const Thread& thread) const;
  QString publicName(const QString& userID, const QString& carried) const;
  // "m" + microseconds, never the same twice in one account's run.
  QString nextMicros();
  // Replaces the record with `id` in the thread of `key` in one repaint.
  bool replaceByID(const QString& key, const QString& id, const std::function<void(TextMessage&)>& change);
  void failed(const QString& key, const QString& id, const QString& failure, bool restricted);

  HomePageState& hub_;
  qint64 lastMicros_ = 0;
  QHash<QString, std::shared_ptr<SharedTask<std::optional<QString>>>> readyChecks_;
};
