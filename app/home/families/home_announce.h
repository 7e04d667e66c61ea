#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/announce.h"
#include "home/session/home_window.h"
#include "core/text_message.h"

class HomePageState;
struct MessagePeek;

// The official announcements thread of the home: reloaded from the public
// list, counted and alerted when something new came, opened (optionally
// at one announcement) and its message menu. A load that fell back leaves
// what the thread shows alone: only an empty thread takes the welcome,
// and the welcome is never news.
class HomeAnnounce {
 public:
  static constexpr qint64 kReadFloor = 1'000'000'000'000;

  explicit HomeAnnounce(HomePageState& hub) : hub_(hub) {}
  HomeAnnounce(const HomeAnnounce&) = delete;
  HomeAnnounce& operator=(const HomeAnnounce&) = delete;

  // Each ends quietly once the home went.
  QCoro::Task<void> refreshAnnounce(bool reveal = false);
  QCoro::Task<void> openAnnounce(bool fromFriends = false, QString jump = QString());
  void announceMenu(const TextMessage& message, const MessagePeek& peek);

  // Applies one load to the thread in one update; the message to alert
  // for, if any.
  std::optional<TextMessage> apply(const AnnounceLoad& load, bool reveal);

 private:
  QCoro::Task<void> refreshBound(bool reveal);
  QCoro::Task<void> openBound(bool fromFriends, QString jump);
  QCoro::Task<void> menuBound(TextMessage message, std::function<QCoro::Task<MenuPick>(MessageMenuContent)> show);

  HomePageState& hub_;
};
