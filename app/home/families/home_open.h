#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/opening.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"
#include "threads/thread.h"

// Opening a thread: every way of reaching a chat ends here. Moves the
// navigation state and the composer over to the thread, reads it, and
// starts what the thread needs next without waiting for it.
class HomeOpen : public Opening {
 public:
  explicit HomeOpen(HomePageState& hub) : hub_(hub) {}

  void openThread(const QString& key, bool keepTab) override;
  // Makes `thread` the open thread; a record not yet in the map is added.
  void openThread(const Thread& thread, bool keepTab = false);
  void openGroup(const GroupRoom& room, bool keepTab) override;
  // Whether `peerID` takes direct messages from non-friends; one lookup
  // per peer at a time, a failed one stores nothing.
  QCoro::Task<void> ensureDmOpen(QString peerID, bool fresh = false) override;
  void openSaved() override;
  void seeShownChat() override;
  // Shows the chat of a peer whose thread stays out of the list.
  void openHiddenPeer(const QString& userID) override;
  // A group or channel opener is about to open `key`.
  void pushNext(const QString& key) override;

  // A direct chat with someone who is not a friend, once friends are known.
  bool isStrangerChat(const Thread& thread) const;

 private:
  HomePageState& hub_;
};

namespace home_open {

// A channel's thread: not a group, and its ID is a channel ID.
bool isChannelThread(const Thread& thread);

}  // namespace home_open
