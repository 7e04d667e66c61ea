/*
 * Translates between the names a chat can have, a message's addressees, the service's conversation
 * ID and the thread key, and finds or makes the thread behind them. Everything is read through the
 * hub: the signed-in user's ID decides which party is the peer, and the active key of the UI state
 * decides which thread is open. Questions about the screen build on one another, from showing
 * through viewing to watching. The methods that clean up or refresh threads look with find first
 * and call edit only when something has to change.
 */
#include "home/session/home_keys.h"

#include <algorithm>

#include "core/conversation_id.h"
#include "core/im_records.h"
#include "home/session/groups_store.h"
#include "home/session/home_page_state.h"
#include "home/session/people_names.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using l10n::L;

QString HomeKeys::threadKey(const TextMessage& message) const {
  return conversation_id::threadKeyOf(message, hub_.session().userID);
}

// For a direct thread, thread.id is the other user. For the saved thread both arguments are my own
// ID.
QString HomeKeys::conversationOf(const Thread& thread) const {
  if (thread.isGroup) return conversation_id::group(thread.id);
  return conversation_id::direct(hub_.session().userID, thread.id);
}

// Null when the ID yields no key, and also when no thread is stored under the key, so callers
// cannot tell the two apart.
const Thread* HomeKeys::threadForConversation(const QString& conversationID) const {
  const QString found = conversation_id::threadKey(conversationID, hub_.session().userID);
  return found.isEmpty() ? nullptr : hub_.threads().find(found);
}

void HomeKeys::ensureThreadFromConversation(const QString& conversationID) {
  if (conversationID.startsWith(u"sg_")) {
    // The prefix is three characters long, so "sg_42" gives "42". A bare prefix or a group the
    // account has left makes no thread. The ID serves as the title here; no room is looked up.
    const QString group = conversationID.mid(3);
    if (group.isEmpty() || hub_.groups().leftGroups().contains(group)) return;
    hub_.threads().insert(key(group, true), Thread(group, true, group));
    return;
  }
  if (!conversationID.startsWith(u"si_")) return;
  // The ID names both users, so mine is needed to pick out the peer. Only a direct key is
  // accepted, and its two-character prefix is cut off: "u:77" gives "77".
  const QString found = conversation_id::threadKey(conversationID, hub_.session().userID);
  if (!found.startsWith(u"u:")) return;
  const QString peer = found.mid(2);
  if (peer.isEmpty()) return;
  // A conversation with myself is the saved thread, which has its own title and must not be made
  // as a chat with a friend.
  if (peer == hub_.session().userID) {
    ensureSaved();
    return;
  }
  // Keeps a conversation the service still lists from bringing back a peer who was erased or
  // blocked here.
  if (hub_.people().erasedPeers().contains(peer) || hub_.people().blockedPeers().contains(peer)) return;
  Thread& thread = hub_.threads().insert(key(peer, false), Thread(peer, false, friendTitle(peer)));
  // A hidden thread returns to the list, unless dismissedAt is 1 or more: one the user removed
  // keeps its hidden flag.
  if (thread.dismissedAt < 1) thread.hidden = false;
}

Thread HomeKeys::threadForIncoming(const TextMessage& message) const {
  if (!message.groupID.isEmpty()) {
    QString title = message.groupID;
    for (const GroupRoom& g : hub_.groups().rooms()) {
      if (g.groupID == message.groupID) {
        title = g.title();
        break;
      }
    }
    return Thread(message.groupID, true, title);
  }
  // With my ID "1", a message from 1 to 2 and one from 2 to 1 both give peer "2".
  const QString peer = message.sendID == hub_.session().userID ? message.recvID : message.sendID;
  return Thread(peer, false, friendTitle(peer));
}

const Thread* HomeKeys::active() const { return hub_.ui().activeKey ? hub_.threads().find(*hub_.ui().activeKey) : nullptr; }

Thread* HomeKeys::editActive() { return hub_.ui().activeKey ? hub_.threads().edit(*hub_.ui().activeKey) : nullptr; }

// The open thread is searched by message ID, so it wins even when the addressees name another
// thread. The fallback goes by key alone: it does not check that the thread contains the message,
// and it may be null.
const Thread* HomeKeys::holding(const TextMessage& message) const {
  if (const Thread* open = active()) {
    for (const TextMessage& m : open->messages) {
      if (m.id == message.id) return open;
    }
  }
  return hub_.threads().find(threadKey(message));
}

// The group test matters because a group ID could equal my user ID.
bool HomeKeys::isSavedThread(const Thread& thread) const {
  return !thread.isGroup && thread.id == hub_.session().userID;
}

// Being the active thread is not enough: the window also has to judge from the current routes that
// the chat is in view.
bool HomeKeys::showing(const QString& key) const {
  if (key.isEmpty() || !hub_.ui().activeKey || *hub_.ui().activeKey != key) return false;
  return hub_.window().chatInView(hub_.ui().routes);
}

bool HomeKeys::viewing(const Thread& thread) const { return showing(key(thread.id, thread.isGroup)); }

bool HomeKeys::watching(const Thread& thread) const { return hub_.startup().foreground() && viewing(thread); }

// No peer is given in the background, with no thread open, for a group, for my saved thread, for
// someone who is not a friend, or when the chat is out of view.
std::optional<QString> HomeKeys::viewingPeer() const {
  if (!hub_.startup().foreground()) return std::nullopt;
  const Thread* thread = active();
  if (!thread || thread->isGroup || isSavedThread(*thread)) return std::nullopt;
  if (!isFriend(thread->id) || !viewing(*thread)) return std::nullopt;
  return thread->id;
}

void HomeKeys::drop(const QString& clientMsgID) {
  // An empty ID would match every message that has no ID yet and remove them all.
  if (clientMsgID.isEmpty()) return;
  const auto holds = [&](const TextMessage& m) { return m.id == clientMsgID; };
  for (const QString& key : hub_.threads().keys()) {
    const Thread* seen = hub_.threads().find(key);
    // Looks through the read-only thread first, so threads that never held the message are not
    // opened for editing.
    if (!seen->mentions.contains(clientMsgID) && std::none_of(seen->messages.cbegin(), seen->messages.cend(), holds))
      continue;
    Thread& thread = *hub_.threads().edit(key);
    thread.messages.removeIf(holds);
    thread.mentions.removeOne(clientMsgID);
  }
  // Otherwise the composer would go on replying to a message that is no longer there.
  if (hub_.ui().replyTo && hub_.ui().replyTo->id == clientMsgID) hub_.ui().replyTo.reset();
}

const Thread& HomeKeys::ensureSaved() {
  const QString& me = hub_.session().userID;
  const QString savedKey = key(me, false);
  // Looked up on every call, so a stored title that no longer matches the localized text is
  // rewritten below.
  const QString title = L(QStringLiteral("收藏夹"));
  if (!hub_.threads().contains(savedKey)) hub_.threads().insert(savedKey, Thread(me, false, title));
  // The list asks on every build: written only when it differs.
  const Thread& seen = *hub_.threads().find(savedKey);
  // With the right title, a thread with dismissedAt 0 that is hidden goes on to be shown again,
  // while one with dismissedAt 5 that is hidden is returned untouched.
  if (seen.title == title && (seen.dismissedAt >= 1 || !seen.hidden)) return seen;
  Thread& saved = *hub_.threads().edit(savedKey);
  saved.title = title;
  if (saved.dismissedAt < 1) saved.hidden = false;
  return saved;
}

QString HomeKeys::friendTitle(const QString& userID) const { return people_names::friendTitle(hub_, userID); }

bool HomeKeys::isFriend(const QString& userID) const {
  for (const Person& p : hub_.people().friends()) {
    if (p.userID == userID) return true;
  }
  return false;
}

bool HomeKeys::isGone(const QString& userID) const { return people_names::isGone(hub_, userID); }
