#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "core/text_message.h"

struct Thread;

// Where a chat with someone who is no friend stands.
enum class StrangerState { asked, waiting, refused, fresh };

// What the bar above a stranger chat shows and does.
struct StrangerBar {
  StrangerState state = StrangerState::fresh;
  QString name;
  bool busy = false;
  std::function<void()> accept;
  std::function<void()> refuse;
};

// Chats with non-friends: whether a thread is one and where it stands,
// answering a peer's request, and the first messages both ways (a first
// message of mine asks for friendship, one of theirs lets them in).
class Strangers {
 public:
  virtual ~Strangers() = default;

  // ---- what a chat is
  virtual bool isStrangerChat(const Thread& thread) const = 0;
  // The shown stranger chats.
  virtual QList<const Thread*> strangerThreads() const = 0;
  virtual std::optional<StrangerState> strangerState(const Thread& thread) const = 0;
  virtual bool strangerMayWrite(const Thread& thread) const = 0;
  virtual std::optional<StrangerBar> strangerBar(const Thread& thread) = 0;

  // ---- answering
  virtual QCoro::Task<void> acceptStranger(QString userID) = 0;
  virtual QCoro::Task<void> refuseStranger(QString userID) = 0;
  virtual QCoro::Task<std::optional<FriendRequest>> findAsk(QString userID) = 0;
  // True when the answer reached the service. `quiet`: no toasts.
  virtual QCoro::Task<bool> respond(FriendRequest request, bool accept, bool block, bool quiet) = 0;
  // Hides the peer's chat and drops what the composer held for it; inside a change.
  virtual void leaveBlockedChat(const QString& userID) = 0;

  // ---- first messages
  virtual void openStranger(const QString& userID, const QString& face, const QString& name, bool lead) = 0;
  virtual void openFriend(const Person& person) = 0;
  // None: the message may go; else why it may not.
  virtual QCoro::Task<std::optional<QString>> askOrAnswer(QString peer, TextMessage message, bool force) = 0;
  virtual void welcomeStranger(const QString& userID) = 0;
  virtual void releaseHeldHellos() = 0;
  virtual void forgetWelcomed() = 0;
};
