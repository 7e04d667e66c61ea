#pragma once

#include <QList>
#include <QString>

#include "home/session/home_page_state.h"

// What the cover rail beside the window asks of the home: going back one
// step, the two badges, the recent chats and where its buttons lead.
class HomeCoverRail : public HomeFamily {
 public:
  explicit HomeCoverRail(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // The chat covers the list, or the groups layer is open.
  bool railCanGoBack() const;
  void railBack();
  int railMomentsUnread() const;
  // Unread messages of the threads neither hidden nor muted, but the chat
  // that covers the list.
  int railChatsUnread() const;
  // At most six, newest activity first.
  QList<QvRailChat> railRecents() const;
  void railAllChats();
  void railOpenChat(const QString& key);
  void railMoments();

  static constexpr int kRecents = 6;

 private:
  void toRoot();
  HomePageState& hub_;
};
