#pragma once

#include <QString>

// Where a notification, the in-app banner, a deep link or a link in a chat
// leads.
class Targets {
 public:
  virtual ~Targets() = default;
  // A target once the local state stands (account and announcement
  // targets at any time); one that arrives before waits for it.
  virtual void openTarget(const QString& target) = 0;
};
