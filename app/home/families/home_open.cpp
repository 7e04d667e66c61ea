/*
 * Switches the window to a conversation and brings the state around it into line. The ways in
 * mostly end in `openThread`, which saves the old draft, resets the composer, marks the thread
 * read in one update, then starts the loads its kind needs without waiting for them.
 * `openHiddenPeer` goes its own way to keep the thread hidden. `ensureDmOpen` learns whether a
 * stranger's direct chat is open, and `seeShownChat` clears the unread count of a chat already on
 * screen.
 */
#include "home/families/home_open.h"

#include "channels/channel_api.h"
#include "core/endpoint_host_io.h"
#include "core/platform_bridge_io.h"
#include "home/ports/liveness.h"
#include "home/ports/rosters.h"
#include "home/ports/strangers.h"
#include "home/ports/unread.h"
#include "home/ports/history.h"
#include "home/ports/reads.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home/views/home_order.h"
#include "home/families/home_staging.h"
#include "home/session/hub_guard.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "media/voice_playback.h"
#include "social/group_card.h"
#include "social/stranger.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/reads_store.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace home_open {

// The group test comes first, so a group never counts as a channel, whatever its id looks like.
bool isChannelThread(const Thread& thread) { return !thread.isGroup && channel_api::isChannelID(thread.id); }

}  // namespace home_open

void HomeOpen::openThread(const QString& key, bool keepTab) {
  // A key with no thread opens nothing.
  if (const Thread* t = hub_.threads().find(key)) openThread(*t, keepTab);
}

void HomeOpen::openThread(const Thread& given, bool keepTab) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  // 1. A group the service holds locked opens nothing.
  if (given.isGroup && hub.standing().groupHolds().value(given.id) == u"locked") {
    const QString title = L(QStringLiteral("系统错误"));
    const QString text = L(QStringLiteral("系统错误，请联系客服：%s"), endpoint_host_io::supportAddress());
    hub.window().notice(title, text);
    return;
  }
  const QString key = given.key();
  // 2, 3. A change of thread: the leaving thread keeps what was typed.
  if (!hub.ui().activeKey || *hub.ui().activeKey != key) {
    if (Thread* leaving = hub.keys().editActive()) {
      // While a message is being edited the composer's text is not stored as the draft. Otherwise
      // a held draft wins over the composer: with "hi" held and "x" in the box, "hi" is saved.
      if (!hub.ui().editing) leaving->draft = hub.ui().composer.heldDraft.value_or(hub.ui().composer.draft.text());
      if (HomeOrder(hub).isChannelPreview(*leaving)) hub.channelApi().dropPreview(leaving->id);
    }
    hub.ui().composer.heldDraft.reset();
    hub.ui().composer.pasted.reset();
    hub.voice().clear();
    hub.ui().dropMessageHolds();
    hub.ui().activeKey = key;
    const Thread* known = hub.threads().find(key);
    // The stored thread's draft is preferred, as `given` may be an older copy. This must follow
    // the saving above, which reads the same text field.
    hub.ui().composer.draft.setText(known ? known->draft : given.draft);
  }
  // 4. One repaint.
  Thread* thread = nullptr;
  hub.update([&] {
    hub.ui().composer.smileOpen = false;
    if (hub.ui().routes.returnTo() != u"groups") hub.ui().routes.closeSide();
    hub.ui().activeKey = key;
    thread = &hub.threads().insert(key, given);
    // Raises the read mark to the highest seq held and never lowers it: a mark of 5 with seqs 3, 7
    // and 6 becomes 7. With no messages it stays.
    for (const TextMessage& m : std::as_const(thread->messages)) thread->readSeq = std::max(thread->readSeq, m.seq);
    thread->unread = 0;
    thread->greetAlert = false;
    thread->hidden = false;
    thread->dismissedAt = 0;
    hub.ui().routes.pushChat();
    // A group moves to tab 0 unless the caller keeps the tab or the way back leads to the groups
    // page.
    if (thread->isGroup && !keepTab && hub.ui().routes.returnTo() != u"groups") hub.ui().routes.setTab(0);
    hub.reads().dropBannerOf(key);
  });
  if (!thread) return;
  // 5. Read on the server, the notifications and the badge, unawaited.
  hub.families().reads().markSeen(*thread);
  platform_bridge_io::bridgeClearAlerts(hub.hostMedia(), key);
  hub.families().unread().syncBadge();
  // 7-9. What the kind of thread needs next.
  if (thread->isGroup) {
    hub.families().rosters().loadPinRole(thread->id, false);
    hub.families().reads().loadSeen(thread->id);
  } else if (home_open::isChannelThread(*thread)) {
    hub.channelApi().refreshViews(thread->id, true);
  } else if (isStrangerChat(*thread)) {
    // Whether this peer's chat is open matters for strangers alone here; a known answer is not
    // asked for again.
    ensureDmOpen(thread->id);
    hub.families().history().readOutgoing();
  }
  // 10.
  hub.families().liveness().tickPresence(true);
  hub.cache().remember();
}

void HomeOpen::openGroup(const GroupRoom& room, bool keepTab) {
  const QString key = thread_order::key(room.groupID, true);
  Thread& thread = hub_.threads().insert(key, Thread(room.groupID, true, room.title()));
  // Written after the insert, so the room's current title holds whichever thread the insert
  // returned.
  thread.title = room.title();
  openThread(thread, keepTab);
  hub_.families().history().fillGroupPast(room.groupID);
}

QCoro::Task<void> HomeOpen::ensureDmOpen(QString peerID, bool fresh) {
  HomePageState* hub = &hub_;
  if (peerID.isEmpty()) co_return;
  // `fresh` skips the remembered answer, but not the guard below against a second lookup of the
  // same peer.
  if (!fresh && hub->people().dmOpen().contains(peerID)) co_return;
  // From here on, each path on which the hub is still alive must call `endDmLookup`, or this peer
  // could not be looked up again.
  if (!hub->people().startDmLookup(peerID)) co_return;
  const OwnerBound held = hub_guard::whileAlive(*hub);
  DmApi api(hub->line(), hub->session(), hub->scope());
  DmApi::Look look;
  try {
    look = co_await api.look(QStringList{peerID});
  } catch (const ChatApiException&) {
    // A refusal by the service stores no answer, so a later call may ask again.
    if (held) hub->people().endDmLookup(peerID);
    co_return;
  } catch (...) {
    // The owner went (its requests end with it): nothing is left to touch.
    if (!held) co_return;
    hub->people().endDmLookup(peerID);
    throw;
  }
  if (!held) co_return;
  hub->people().endDmLookup(peerID);
  // A peer the answer leaves out counts as open.
  const bool open = look.open.value(peerID, true);
  hub->people().setDmOpen(peerID, open);
}

void HomeOpen::openSaved() {
  const Thread& saved = hub_.keys().ensureSaved();
  // Set before `openThread`, which reads the return target to decide whether the side page closes.
  hub_.update([&] { hub_.ui().routes.setReturnTo(QStringLiteral("friends")); });
  openThread(saved, true);
}

void HomeOpen::seeShownChat() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  Thread* open = hub.keys().editActive();
  // Nothing is marked read unless there is something unread and the user is really watching the
  // thread.
  if (!open || open->unread <= 0 || !hub.keys().watching(*open)) return;
  hub.families().reads().markSeen(*open);
  hub.update([&] {
    hub.families().unread().syncUnread(*open);
  });
  platform_bridge_io::bridgeClearAlerts(hub.hostMedia(), open->key());
  hub.families().unread().syncBadge();
}

void HomeOpen::openHiddenPeer(const QString& userID) {
  HomePageState& hub = hub_;
  const QString key = thread_order::key(userID, false);
  Thread* thread = hub.threads().edit(key);
  // Service lines don't count as a conversation, apart from call records and group invites. A
  // thread with nothing else gets the toast and is not opened.
  const auto countable = [](const TextMessage& m) {
    return m.serviceKind.isEmpty() || HomeStaging::callRecord(m) || social_api::isGroupInvite(m);
  };
  if (!thread || std::none_of(thread->messages.cbegin(), thread->messages.cend(), countable)) {
    hub.toast(L(QStringLiteral("没有会话记录")));
    return;
  }
  hub.update([&] {
    hub.ui().routes.setTab(0);
    hub.ui().routes.closeSide();
    hub.ui().routes.closeSection();
    hub.ui().activeKey = key;
    hub.ui().routes.pushChat();
    // `openThread` would clear this flag; here the chat is shown and yet stays hidden.
    thread->hidden = true;
  });
}

void HomeOpen::pushNext(const QString& key) {
  HomePageState& hub = hub_;
  // Compares against the chat still open, so it has to be called before `openThread` stores the
  // new key. With two panes side by side there is no page to switch.
  if (!hub.ui().routes.chatShown() || (hub.ui().activeKey && *hub.ui().activeKey == key)) return;
  if (!hub.window().twoPanes()) hub.update([&] { hub.ui().routes.switchChat(); });
}

bool HomeOpen::isStrangerChat(const Thread& thread) const {
  return hub_.families().strangers().isStrangerChat(thread);
}
