#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/seen_api.h"
#include "core/text_message.h"
#include "home/ports/liveness.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// Who is typing where, whether the peer of the open chat is here, when
// peers were last seen, and what this device tells the service about its
// own activity. Every time here is the hub's clock.
class HomeLiveness : public Liveness {
 public:
  explicit HomeLiveness(HomePageState& hub);

  // ---- typing
  void noteTyping(const TextMessage& signal) override;
  // A message from a peer ends their typing and hides it for a while.
  void quietTyping(const TextMessage& message) override;
  // Up to 3 names of the peers typing in `thread` now.
  QStringList typingNames(const Thread& thread) const override;
  // The composer of the open chat changed to `draft`.
  void pulseTyping(const QString& draft) override;

  // ---- presence and last seen
  void notePresence(const TextMessage& signal) override;
  void tickPresence(bool force) override;
  QString presenceLine(const QString& userID) const override;
  QCoro::Task<void> refreshSeen(QString userID);
  QCoro::Task<void> loadSeenMine() override;
  void setSeenPrivacy(SeenPrivacy privacy) override;
  void tickSeen() override;
  void tickDesk() override;
  void stopTyping() override { typingSweep_.cancel(); }
  // The last activity told to the last-seen service.
  bool seenActive() const { return seenActive_; }

  // How a signal leaves; the gateway's when not replaced.
  std::function<void(const QString& peer, const QString& group, const QString& presence)> sendSignal;

  // An ordered map of user ID to shown name.
  using Typers = QList<std::pair<QString, QString>>;
  QHash<QString, Typers> typers;
  QHash<QString, QHash<QString, qint64>> typingUntil;
  QHash<QString, QHash<QString, qint64>> typingHushed;
  QHash<QString, QHash<QString, qint64>> lastSpoke;
  std::optional<qint64> typingSentAt;
  QHash<QString, qint64> hereAt;
  QHash<QString, qint64> lastSeenAt;
  QHash<QString, qint64> onlineUntil;
  QHash<QString, QString> seenBands;
  QSet<QString> seenKnown;
  QHash<QString, qint64> seenAskedAt;
  SeenPrivacy seenPrivacy = SeenPrivacy::all;

  static constexpr qint64 kTypingMs = 4000;
  static constexpr qint64 kHushMs = 2000;
  static constexpr qint64 kOwnTypingGapMs = 3000;
  static constexpr qint64 kHereAgainMs = 20000;
  static constexpr qint64 kHereLastsMs = 50000;
  static constexpr qint64 kLookAgainMs = 60000;
  static constexpr qint64 kOnlineMs = 75000;

 private:
  TimerHandle typingSweep_;
  void sweepTyping();
  bool activeWithin(qint64 ms) const;
  QString nameOf(const QString& userID) const;

  HomePageState& hub_;
  bool seenActive_ = false;
  qint64 seenTouchedAt_ = 0;
  qint64 deskSentAt_ = 0;
  qint64 hereSentAt_ = 0;  // when the peer in `traffic().hereTarget()` was last told
};
