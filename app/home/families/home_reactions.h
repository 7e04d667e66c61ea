#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/reactions.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// Reactions: one emoji per sender and message, sent as "react" carriers
// that every client replays in thread order.
class HomeReactions : public Reactions {
 public:
  explicit HomeReactions(HomePageState& hub) : hub_(hub) {}

  // Sends a carrier with `emoji` for the message; the replay adds it, or
  // takes it away when it was already mine. Ends quietly when the hub goes.
  QCoro::Task<void> toggleReaction(TextMessage message, QString emoji) override;
  // Whether the group lets members react; true outside groups and for a
  // group not (yet) in my list.
  bool reactionsOpen(const QString& groupID) const;
  // My reaction on the message by my carriers in the thread's order, ""
  // for none.
  static QString myReaction(const Thread& thread, const QString& me, const QString& messageID);

 private:
  // The same as a coroutine of the family: it ends by `OwnerGone` when
  // the hub goes.
  QCoro::Task<void> toggleReactionBound(TextMessage message, QString emoji);

  HomePageState& hub_;
};
