#pragma once

#include <optional>

#include <QString>

#include "core/text_message.h"
#include "threads/thread.h"

class HomePageState;

// The thread keys and lookups of the home state: which thread a message or
// a server conversation ID belongs to, the threads made on demand, whether
// a thread is on screen, and the removal of a revoked message. Inside the
// home state threads are named by key; conversation IDs appear only at the
// service boundary.
class HomeKeys {
 public:
  explicit HomeKeys(HomePageState& hub) : hub_(hub) {}

  static QString key(const QString& id, bool isGroup) { return thread_order::key(id, isGroup); }
  // The group's key, else the other party's: the receiver of my own
  // message, the sender of anyone else's.
  QString threadKey(const TextMessage& message) const;
  // "sg_" + group ID, or "si_" + the two user IDs in code-unit order.
  QString conversationOf(const Thread& thread) const;
  const Thread* threadForConversation(const QString& conversationID) const;
  // Makes the thread of a conversation when the account may have it.
  void ensureThreadFromConversation(const QString& conversationID);
  // A new thread, not yet in the map, for a message of an unknown chat.
  Thread threadForIncoming(const TextMessage& message) const;
  // The open thread, when the key names one.
  const Thread* active() const;
  // The same, to change in place.
  Thread* editActive();
  // The thread that holds `message`: the open one when it does, else the
  // one its addressees name. A page of another chat (its shared media)
  // hands over messages of a thread that need not be open.
  const Thread* holding(const TextMessage& message) const;
  bool isSavedThread(const Thread& thread) const;

  // Whether the thread of `key` is on screen now.
  bool showing(const QString& key) const;
  bool viewing(const Thread& thread) const;
  // On screen with the application in the foreground: what arrives counts as read.
  bool watching(const Thread& thread) const;
  // The friend in the open direct chat while it is watched: the target of
  // presence signals.
  std::optional<QString> viewingPeer() const;

  // Removes a revoked message from every thread, and one of each thread's
  // mention entries for it; clears the reply target when it is that
  // message. Neither repaints nor saves.
  void drop(const QString& clientMsgID);

  // Makes sure the saved-messages thread exists and is named, and lists
  // it unless the user removed it.
  const Thread& ensureSaved();
  // The title of a direct thread with `userID`.
  QString friendTitle(const QString& userID) const;
  bool isFriend(const QString& userID) const;
  // A peer whose account was deleted: by its standing, or by the marker
  // name the service gives deleted accounts. Never me, never "".
  bool isGone(const QString& userID) const;

 private:
  HomePageState& hub_;
};
