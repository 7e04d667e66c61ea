#pragma once

#include <QString>

struct TextMessage;
struct Thread;

// The new-message alert: the in-app banner, a system notification or a
// sound.
class Alerts {
 public:
  virtual ~Alerts() = default;
  // The alert of a live message staged into `thread`, when it alerts.
  virtual void raiseAlert(const Thread& thread, const TextMessage& message) = 0;
  // Raises an alert as given. `pushed` marks a background account's; it
  // is raised the same way.
  virtual void fireAlert(const QString& body, const QString& threadKey, const QString& title,
                         const QString& faceName, const QString& iconURL, const QString& replyAs, bool pushed) = 0;
  // The friend's face (even when empty), else the direct thread's.
  virtual QString faceOf(const QString& userID) const = 0;
};
