#pragma once

#include <chrono>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/families/home_carriers.h"
#include "home/ports/staging.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

namespace home_page {

// How long a server notice waits before the friend sync it asks for:
// 8 s after the previous sync, but never less than 600 ms.
std::chrono::milliseconds socialNoticeWait(qint64 elapsedMs);

}  // namespace home_page

// The staging family: the one road by which a message enters the thread
// map, the replay of a thread's carriers, the classifying predicates, and
// the scheduling of the syncs server notices ask for.
class HomeStaging : public Staging {
 public:
  explicit HomeStaging(HomePageState& hub) : hub_(hub) {}

  // True when a new message was appended and not silenced. The thread
  // keeps the message's reading (message_reading) with it.
  bool stage(const TextMessage& message, bool live) override;
  void replayThread(Thread& thread) override;
  void onNoticed(int contentType) override { onServerNotice(contentType); }
  bool isLatestPin(const Thread& thread, const QString& messageID) const;
  static bool isFriendHello(const TextMessage& message);
  static bool callRecord(const TextMessage& message);
  static bool serviceNotice(const TextMessage& message);
  void onServerNotice(int contentType);

  // The messages of erased peers who wrote again, held back by peer until
  // a friend sync has run, and since when each peer's are held.
  const QHash<QString, QList<TextMessage>>& heldHellos() const { return heldHellos_; }
  const QHash<QString, qint64>& heldSince() const { return heldSince_; }
  QHash<QString, qint64> heldPeers() const override { return heldSince_; }
  QList<TextMessage> releaseHeld(const QString& peer) override;
  void stopNoticeWaits() override {
    cursorWait_.cancel();
    noticeWait_.cancel();
  }
  // A thread box's size: a flood from one peer keeps only its newest.
  static constexpr qsizetype kHeldPerPeer = 80;

 private:
  TimerHandle cursorWait_;
  TimerHandle noticeWait_;
  // What the carrier at `at`, new in `thread`, changes: what a replay of
  // the whole thread would, for that one carrier.
  void applyCarrier(Thread& thread, qsizetype at);
  void applyEdit(Thread& thread, qsizetype at);
  void replayPins(Thread& thread);
  // Trims the thread to its window once it is well over it.
  void keepWindow(Thread& thread);
  QSet<QString> keptThroughTrims(const Thread& thread) const;
  void noticeFired();
  QCoro::Task<void> syncAfterNotice();

  HomePageState& hub_;
  QHash<QString, QList<TextMessage>> heldHellos_;
  QHash<QString, qint64> heldSince_;
};
