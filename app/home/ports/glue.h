#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "media/shared_media.h"

class QObject;
struct Thread;

// Where the home screen meets the call engine, the moments pages and the
// shared-media section of the information pages.
class Glue {
 public:
  virtual ~Glue() = default;
  // Shows the moments tab.
  virtual void openMoments() = 0;
  // Whether calls are offered in the thread: a direct chat with a friend
  // neither blocked nor gone.
  virtual bool canCall(const Thread& thread) const = 0;
  // Calls the peer of the open thread ("voice" or "video").
  virtual QCoro::Task<void> startCall(QString kind) = 0;
  // The name a moment's author is shown under.
  virtual QString momentName(const QString& userID, const QString& name) const = 0;
  // A person the feed shows, opened from `context`: one's own moments, a
  // toast for a deleted account, else their profile.
  virtual void momentPerson(QObject* context, const QString& userID) = 0;
  // The author's moments of a moment card in a chat.
  virtual void openSharedMoment(const QString& userID, const QString& name, const QString& face) = 0;
  // What a thread's shared-media section is fed with, limited to one
  // sender's messages when `senderID` is given.
  virtual SharedTabsInputs sharedTabs(const Thread& thread, const QString& senderID) = 0;
};
