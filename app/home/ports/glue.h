#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Where the home screen meets the call engine and the moments pages.
class Glue {
 public:
  virtual ~Glue() = default;
  // Shows the moments tab.
  virtual void openMoments() = 0;
  // Calls the peer of the open thread ("voice" or "video").
  virtual QCoro::Task<void> startCall(QString kind) = 0;
  // The name a moment's author is shown under.
  virtual QString momentName(const QString& userID, const QString& name) const = 0;
  // The author's moments of a moment card in a chat.
  virtual void openSharedMoment(const QString& userID, const QString& name, const QString& face) = 0;
};
