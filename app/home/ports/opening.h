#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

struct GroupRoom;

// Opening a thread: every way of reaching a chat ends here, and the open
// chat is read when it gains messages on screen.
class Opening {
 public:
  virtual ~Opening() = default;
  // Opens the thread of `key`; nothing when the map has no such thread.
  // `keepTab` keeps the friends tab a group would otherwise leave.
  virtual void openThread(const QString& key, bool keepTab) = 0;
  // Reads the open thread when it gained unread messages while shown.
  virtual void seeShownChat() = 0;
  // The group's thread, made when missing, opened and its past filled.
  virtual void openGroup(const GroupRoom& room, bool keepTab) = 0;
  // The saved-messages thread, made when missing, opened from the friends tab.
  virtual void openSaved() = 0;
  // The chat of a peer whose thread stays out of the list (someone blocked).
  virtual void openHiddenPeer(const QString& userID) = 0;
  // Whether `peerID` takes my direct messages, looked up unless known
  // (always when `fresh`); one lookup per peer at a time.
  virtual QCoro::Task<void> ensureDmOpen(QString peerID, bool fresh) {
    (void)peerID;
    (void)fresh;
    co_return;
  }
  // A group or channel opener is about to open `key`: one pane slides the
  // next chat in.
  virtual void pushNext(const QString& key) = 0;
};
