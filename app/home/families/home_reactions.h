#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_page_state.h"
#include "home/session/home_thread.h"

// Reactions: one emoji per sender and message, sent as "react" carriers
// that every client replays in thread order.
class HomeReactions : public HomeFamily {
 public:
  explicit HomeReactions(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // Sends a carrier with `emoji` for the message; the replay adds it, or
  // takes it away when it was already mine.
  QCoro::Task<void> toggleReaction(TextMessage message, QString emoji);
  // Whether the group lets members react; true outside groups and for a
  // group not (yet) in my list.
  bool reactionsOpen(const QString& groupID) const;
  // My reaction on the message by my carriers in the thread's order, ""
  // for none.
  static QString myReaction(const Thread& thread, const QString& me, const QString& messageID);

 private:
  HomePageState& hub_;
};
