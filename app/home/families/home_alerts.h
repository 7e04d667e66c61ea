#pragma once

#include <vector>

#include <QString>

#include "core/clock.h"
#include "core/text_message.h"
#include "home/ports/alerts.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

namespace home_alerts {

// One line: newlines as spaces, trimmed, at most 42 characters and "…".
QString clipAlert(QString text);

}  // namespace home_alerts

// The alerts family: whether a new message alerts, what the alert says
// and shows, and raising it as the in-app banner, a system notification
// or a sound.
class HomeAlerts : public Alerts {
 public:
  explicit HomeAlerts(HomePageState& hub) : hub_(hub) {}

  // A muted direct chat never alerts; a muted group only for a reply to or
  // a mention of the user.
  bool shouldAlert(const Thread& thread, const TextMessage& message) const;
  QString alertBody(const Thread& thread, const TextMessage& message) const;
  QString alertFace(const Thread& thread, QString senderID) const;
  // The friend's face (even when empty), else the direct thread's.
  QString faceOf(const QString& userID) const override;
  void fireAlert(const QString& body, const QString& threadKey, const QString& title, const QString& faceName,
                 const QString& iconURL, const QString& replyAs, bool pushed) override;
  // The alert of a live message staged into `thread`.
  void raiseAlert(const Thread& thread, const TextMessage& message) override;

 private:
  QString nameOf(const TextMessage& message) const;

  HomePageState& hub_;
  std::vector<TimerHandle> bannerTimers_;
};
