#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/text_message.h"
#include "home/ports/events.h"
#include "home/session/home_page_state.h"

// The incoming-events family: what the home state does with each message,
// revoke, link change, kick and notification the session hears.
class HomeEvents : public Events {
 public:
  explicit HomeEvents(HomePageState& hub) : hub_(hub) {}

  void onMessages(const QList<TextMessage>& messages) override;
  void onRevoked(const QStringList& clientMsgIDs) override;
  // The first link up is start-up's own; each later one catches up.
  void onLink(bool up) override;
  void openFromAlert(const QString& target) override;
  // A push arrived for `threadKey`.
  void arrival(const QString& threadKey);

 private:
  void onMessage(const TextMessage& message);
  void revoke(const QString& clientMsgID);

  HomePageState& hub_;
  bool linkUpSeen_ = false;
};
