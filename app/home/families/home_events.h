#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/text_message.h"
#include "home/session/home_page_state.h"

// The incoming-events family: what the home state does with each message,
// revoke, link change, kick and notification the session hears.
class HomeEvents : public HomeFamily {
 public:
  explicit HomeEvents(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  void onMessage(const TextMessage& message);
  void onRevoked(const QString& clientMsgID);
  void onLink(bool up);
  // Opens after the current task: never inside the native channel's call.
  void openFromAlert(const QString& target);
  // A push arrived for `threadKey`.
  void arrival(const QString& threadKey);

 private:
  HomePageState& hub_;
};
