#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct LoginDevice;
struct TextMessage;
struct Thread;

// The own account's standing and the standings of the people and groups it
// deals with, the forced sign-outs and the composer's reasons not to send.
class StandingRules {
 public:
  virtual ~StandingRules() = default;
  // The own standing and the peers' and groups'.
  virtual void checkStanding() = 0;
  // Peers and group holds too when `peers`. Every failed query changes
  // nothing.
  virtual QCoro::Task<void> checkStandingOf(bool peers) = 0;
  // The server dropped the session.
  virtual void onKicked() = 0;
  // Ends the session on this device when its entry is gone from `devices`
  // (the list a write or the reload last returned) and a fresh read agrees.
  virtual QCoro::Task<void> kicked(QList<LoginDevice> devices) = 0;
  // Why the composer of the thread may not send; none when it may.
  virtual std::optional<QString> blockNote(const Thread& thread) const = 0;
  // Until when (ms) I am muted in the group thread, 0 for none.
  virtual qint64 mutedUntil(const Thread& thread) const = 0;
  // The service's "blocked by peer" refusal in the user's words; any other
  // text unchanged.
  virtual QString blockedText(const QString& error) const = 0;
  // A card that may not be passed on.
  virtual bool lockedCard(const TextMessage& message) const = 0;
};
