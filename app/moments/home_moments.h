#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "core/platform_bridge_media.h"
#include "kit/foreign_bubbles.h"
#include "core/text_message.h"

class FilePicker;
class UrlOpener;
struct MomentShare;

// The moments feed's hub of the account.
class HomeMoments : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual QCoro::Task<void> refreshBadge() = 0;
  // The badge's unread (inbox) count.
  virtual int badgeUnread() const { return 0; }
  // The badge's count of friends' posts not seen yet: the tab's dot.
  virtual int badgePosts() const { return 0; }
  // Shows a person's moments: user ID, name, face URL.
  virtual void openUserMoments(const QString& userID, const QString& name, const QString& face) = 0;
  // The same from that person's profile page: a tap on the person there
  // goes back to the profile.
  virtual void openUserMomentsFromProfile(const QString& userID, const QString& name, const QString& face) {
    openUserMoments(userID, name, face);
  }
  // Whether `openUserMoments` shows a page; until it does, nothing offers
  // to open a person's moments.
  virtual bool opensUserMoments() const { return false; }
  // The painter a chat pane shows shared posts with, naming posters as
  // `nameOf` does; none where the feed draws no bubbles.
  virtual std::unique_ptr<ForeignBubbles> shareBubbles(std::function<QString(const MomentShare&)> nameOf) {
    (void)nameOf;
    return nullptr;
  }

 signals:
  void badgeChanged();
};

// What the feed asks of the home state.
struct MomentsCallbacks {
  // Another person's name as the feed shows it: a friend's title first,
  // else the trimmed nickname, a known name or the ID.
  std::function<QString(const QString& userID, const QString& nickname)> nameOf;
  std::function<QList<Person>()> friends;
  // Own face URL and name (the user ID when the nickname is "").
  std::function<std::pair<QString, QString>()> me;
  // Forwards messages to chats the user picks.
  std::function<void(const QList<TextMessage>& messages)> forwardMany;
  // Opens a person from the feed; `context` is the page asking.
  std::function<void(QObject* context, const QString& userID)> openPerson;
  // Where posts' pictures and videos are picked and where links open; both
  // outlive the feed. None picks nothing and opens nothing.
  FilePicker* files = nullptr;
  const UrlOpener* urls = nullptr;
  // The host's media channel, for the uploads' and the composer's media work.
  platform_bridge_io::HostMedia media;
};
