#pragma once

#include <QList>
#include <QString>

// An entry of the cover rail's recent-chats menu. `icon` names what is
// drawn instead of the avatar ("campaign", "folder"), empty for none;
// `open` marks the chat that covers the list.
struct QvRailChat {
  QString key;
  QString title;
  QString face;
  int unread = 0;
  QString icon;
  bool open = false;
  bool operator==(const QvRailChat&) const = default;
};

// What the cover rail beside the window asks of the home: going back one
// step, the two badges, the recent chats and where its buttons lead.
class RailSource {
 public:
  virtual ~RailSource() = default;
  // The chat covers the list, or the groups layer is open.
  virtual bool railCanGoBack() const = 0;
  virtual void railBack() = 0;
  virtual int railMomentsUnread() const = 0;
  // Unread messages of the threads neither hidden nor muted, but the chat
  // that covers the list.
  virtual int railChatsUnread() const = 0;
  // At most six, newest activity first.
  virtual QList<QvRailChat> railRecents() const = 0;
  virtual void railAllChats() = 0;
  virtual void railOpenChat(const QString& key) = 0;
  virtual void railMoments() = 0;
};
