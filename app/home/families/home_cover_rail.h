#pragma once

#include <QList>
#include <QString>

#include "home/ports/rail_source.h"
#include "home/session/home_page_state.h"

// What the cover rail beside the window asks of the home: going back one
// step, the two badges, the recent chats and where its buttons lead.
class HomeCoverRail : public RailSource {
 public:
  explicit HomeCoverRail(HomePageState& hub) : hub_(hub) {}

  bool railCanGoBack() const override;
  void railBack() override;
  int railMomentsUnread() const override;
  int railChatsUnread() const override;
  QList<QvRailChat> railRecents() const override;
  void railAllChats() override;
  void railOpenChat(const QString& key) override;
  void railMoments() override;

  static constexpr int kRecents = 6;

 private:
  void toRoot();
  HomePageState& hub_;
};
