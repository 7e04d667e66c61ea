/*
 * Pins, unpins and opens pinned messages for the open chat, and answers what is pinned in a
 * thread. The public calls wrap private coroutines that end when the hub goes. These take what
 * they need from the open thread before they wait, since it may change or vanish meanwhile. A
 * group's pins are changed by an edit applied to the fresh server record, then copied into the
 * local one, and a reload follows; a direct chat sends a carrier, and channels are handed to the
 * channel family.
 */
#include "home/families/home_pins.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "home/families/home_actions.h"
#include "home/ports/removals.h"
#include "home/ports/staging.h"
#include "home/ports/history.h"
#include "home/ports/reloading.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

bool holds(const QList<GroupPin>& pins, const QString& id) {
  return std::any_of(pins.cbegin(), pins.cend(), [&](const GroupPin& p) { return p.id == id; });
}

// A group never counts as a channel, whatever its id looks like.
bool isChannel(const Thread& thread) { return !thread.isGroup && channel_api::isChannelID(thread.id); }

// Takes the pins the server now holds into my record of the group, so the
// bar shows them before the reload brings the whole record.
void keepPins(HomePageState& hub, const QString& groupID, const QList<GroupPin>& pins) {
  // A group without a local record is left alone; for a known one, copyWith replaces the pins and
  // keeps the other fields.
  if (const GroupRoom* room = hub.groups().room(groupID)) hub.groups().putRoom(room->copyWith({.pins = pins}));
}

QCoro::Task<void> reloadLists(HomePageState& hub) {
  // Not quiet, so a failed reload shows its toast; the follow-up work of the reload is not waited
  // for.
  auto reload = hub.families().reloading().reload(false, false);
  co_await std::move(reload);
}

}  // namespace

// The message is taken by value and moved into the coroutine, which needs its own copy across the
// awaits.
QCoro::Task<void> HomePins::pinMessage(TextMessage message) {
  return owner_bound::quietly(pinMessageBound(std::move(message)));
}

QCoro::Task<void> HomePins::unpin(GroupPin pin) { return owner_bound::quietly(unpinBound(std::move(pin))); }

QCoro::Task<void> HomePins::openPinned(GroupPin pin) { return owner_bound::quietly(openPinnedBound(std::move(pin))); }

QCoro::Task<void> HomePins::postNotice(QString groupID, QString text) {
  return owner_bound::quietly(postNoticeBound(std::move(groupID), std::move(text)));
}

// A group whose record is not here yet answers with no pins, not with those stored in the thread.
QList<GroupPin> HomePins::pinsOf(const Thread& thread) const {
  if (!thread.isGroup) return thread.pins;
  const GroupRoom* room = home_actions::roomOf(hub_, thread.id);
  return room ? room->pins : QList<GroupPin>();
}

bool HomePins::isPinned(const Thread& thread, const QString& id) const {
  return !id.isEmpty() && holds(pinsOf(thread), id);
}

// The latest pin is the last in the order of pinsInChatOrder, which need not be the order in which
// the pins were stored.
bool HomePins::isLatestPin(const Thread& thread, const QString& id) const {
  if (id.isEmpty()) return false;
  const QList<GroupPin> ordered = social_api::pinsInChatOrder(pinsOf(thread), thread.messages);
  return !ordered.isEmpty() && ordered.last().id == id;
}

// Either side of a direct chat may unpin. In a group it takes the owner or a group listed in
// staffGroups, and the latter also counts while the group's record is missing.
bool HomePins::mayUnpin(const Thread& thread) const {
  if (isChannel(thread)) return false;
  if (!thread.isGroup) return true;
  const GroupRoom* room = home_actions::roomOf(hub_, thread.id);
  return (room && room->ownerUserID == hub_.session().userID) || hub_.groups().staffGroups().contains(thread.id);
}

QList<GroupPin> HomePins::livePins(const Thread& thread, const QList<GroupPin>& pins) const {
  if (pins.isEmpty()) return pins;
  // Maps each pin's id to its loaded message, so one pass over the messages is enough. The
  // pointers lead into thread.messages and hold only for this call.
  QHash<QString, const TextMessage*> byID;
  for (const GroupPin& p : pins) byID.insert(p.id, nullptr);
  for (const TextMessage& m : thread.messages) {
    const auto it = byID.find(m.id);
    // The first message with the id wins; a later duplicate does not replace it.
    if (it != byID.end() && !*it) *it = &m;
  }
  QList<GroupPin> out;
  out.reserve(pins.size());
  for (const GroupPin& p : pins) {
    const TextMessage* m = byID.value(p.id);
    // The stored label stays when the message is not loaded, is media, is blank or already reads
    // the same. Pins keep their order and number either way.
    if (!m || m->isMedia() || m->text.trimmed().isEmpty() || m->text == p.text) {
      out << p;
      continue;
    }
    out << GroupPin{p.id, home_actions::cutLabel(m->text), p.name, p.seq};
  }
  return out;
}

void HomePins::jumpTo(const QString& id) {
  hub_.update([&] {
    hub_.ui().jumpId = id;
    // The serial grows with each jump, so a second jump to the same message is still a change of
    // state.
    ++hub_.ui().jumpSerial;
  });
}

// The checks on local data come first and answer at once with a toast. From the first await on,
// only copies such as groupID and messages are used, not the open thread or room.
QCoro::Task<void> HomePins::pinMessageBound(TextMessage message) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  Thread* open = h->keys().editActive();
  if (!h->shown() || !open || message.id.isEmpty() || isChannel(*open)) co_return;
  const QString label = home_actions::pinLabel(message);
  const QString name = home_actions::publicName(*h, message.sendID, message.senderName);

  if (!open->isGroup) {
    if (holds(open->pins, message.id)) {
      h->toast(L(QStringLiteral("这条已经置顶了")));
      co_return;
    }
    // The toast spells out the limit, so its text has to change together with kMaxPins.
    if (open->pins.size() >= home_actions::kMaxPins) {
      h->toast(L(QStringLiteral("最多同时置顶 20 条")));
      co_return;
    }
    auto sending = sendDirectPin(open->key(), message.id, name, false, label, false, message.seq);
    co_await std::move(sending);
    co_return;
  }

  const QString groupID = open->id;
  const GroupRoom* room = home_actions::roomOf(*h, groupID);
  // Without the record neither duplicates nor the limit can be checked, so nothing is sent.
  if (!room) {
    h->toast(L(QStringLiteral("群信息还在同步")));
    co_return;
  }
  if (holds(room->pins, message.id)) {
    h->toast(L(QStringLiteral("这条已经置顶了")));
    co_return;
  }
  if (room->pins.size() >= home_actions::kMaxPins) {
    h->toast(L(QStringLiteral("最多同时置顶 20 条")));
    co_return;
  }
  // Checked again on the record as the server holds it: another manager
  // may have pinned meanwhile.
  const GroupPin pin{message.id, label, name, message.seq};
  const QList<TextMessage> messages = open->messages;
  const QString already = L(QStringLiteral("这条已经置顶了"));
  const QString full = L(QStringLiteral("最多同时置顶 20 条"));
  // Captures by value, since it runs during the save on a record fetched by then. Its refusals are
  // thrown as ChatApiException, the type the catch below turns into a toast.
  const GroupEdit edit = [pin, messages, already, full](const GroupRoom& fresh) {
    if (holds(fresh.pins, pin.id)) throw ChatApiException(already);
    if (fresh.pins.size() >= home_actions::kMaxPins) throw ChatApiException(full);
    QList<GroupPin> list = fresh.pins;
    list << pin;
    return fresh.copyWith({.pins = social_api::pinsInChatOrder(list, messages)});
  };
  const QString notice =
      l10n::storeL(QStringLiteral("%s 置顶了「%s」"), home_actions::actorName(*h), label);
  // The notice goes out only after the save succeeded, so a refused pin is never announced. If the
  // notice itself is refused, the pin stays saved, and the reload and the success toast are
  // skipped.
  try {
    auto saving = h->social().saveGroupPrefs(groupID, edit);
    const GroupRoom written = co_await live(std::move(saving));
    keepPins(*h, groupID, written.pins);
    auto posting = postNoticeBound(groupID, notice);
    co_await live(std::move(posting));
    auto reload = reloadLists(*h);
    co_await live(std::move(reload));
    h->toast(L(QStringLiteral("已置顶到群里")));
  } catch (const ChatApiException& e) {
    // The hub may have gone during the await, so it is touched only after this check.
    if (live) h->toast(e.message);
  }
}

// Permission is the caller's matter: openPinnedBound asks mayUnpin before it comes here.
QCoro::Task<void> HomePins::unpinBound(GroupPin pin) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  Thread* open = h->keys().editActive();
  if (!h->shown() || !open || pin.id.isEmpty()) co_return;
  // A channel has one pin, the owner's to take away.
  if (isChannel(*open)) {
    auto unpinning = h->channelApi().unpinChannel(open->key());
    co_await std::move(unpinning);
    co_return;
  }
  if (!open->isGroup) {
    // The same carrier as for pinning, with the remove flag set; the seq stays at its default of
    // 0.
    auto sending = sendDirectPin(open->key(), pin.id, pin.name, true, pin.text);
    co_await std::move(sending);
    co_return;
  }
  const QString groupID = open->id;
  if (!home_actions::roomOf(*h, groupID)) co_return;
  const QString id = pin.id;
  // Removes by id from the fresh list, so pins added meanwhile survive, and one already gone
  // leaves the list as it was.
  const GroupEdit edit = [id](const GroupRoom& fresh) {
    QList<GroupPin> list = fresh.pins;
    list.removeIf([&](const GroupPin& p) { return p.id == id; });
    return fresh.copyWith({.pins = list});
  };
  try {
    auto saving = h->social().saveGroupPrefs(groupID, edit);
    const GroupRoom written = co_await live(std::move(saving));
    keepPins(*h, groupID, written.pins);
    auto reload = reloadLists(*h);
    co_await std::move(reload);
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
  }
}

// Tries three things in turn: jump to the message if it is loaded, fetch its surroundings and
// jump, or report the miss and offer to take the pin off.
QCoro::Task<void> HomePins::openPinnedBound(GroupPin pin) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  Thread* open = h->keys().editActive();
  if (!h->shown() || !open || pin.id.isEmpty()) co_return;
  // A channel's pinned post is found by its seq, loaded when missing.
  if (isChannel(*open)) {
    h->channelApi().openChannelPin(open->id, pin.seq);
    co_return;
  }
  // The thread is remembered by key, because the pointer may not outlive the fetch.
  const QString key = open->key();
  const auto loaded = [&pin](const Thread& t) {
    return std::any_of(t.messages.cbegin(), t.messages.cend(), [&](const TextMessage& m) { return m.id == pin.id; });
  };
  if (loaded(*open)) {
    jumpTo(pin.id);
    co_return;
  }
  const QString conversation = h->keys().conversationOf(*open);
  QList<TextMessage> around;
  try {
    auto fetch = h->social().messagesAround(conversation, pin.id, pin.seq);
    around = co_await std::move(fetch);
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
    co_return;
  }
  // The fetch was awaited without the guard, so the hub is checked by hand before it is used
  // again.
  if (!live) co_return;
  // Looked up anew: a reload may have dropped the thread while the fetch was out.
  Thread* thread = h->threads().edit(key);
  if (!thread) co_return;
  // Messages are merged only if the pinned one is among them; otherwise the history stays as it
  // was.
  if (std::any_of(around.cbegin(), around.cend(), [&](const TextMessage& m) { return m.id == pin.id; })) {
    Removals& removals = h->families().removals();
    h->update([&] {
      h->families().history().mergeMessages(*thread, around);
      // What I deleted for myself stays deleted, also when the server
      // still holds it.
      removals.applyHides(*thread);
    });
    h->cache().remember();
    // Asked again after the merge, since applyHides may have taken the message out.
    if (loaded(*thread)) {
      jumpTo(pin.id);
      co_return;
    }
  }
  h->toast(L(QStringLiteral("这条内容不在当前记录里")));
  // A miss may be mine alone (deleted here, or beyond what this device
  // reaches): the pin is everyone's, so it goes only when a user who may
  // take it off says so.
  if (!mayUnpin(*thread)) co_return;
  auto asking = h->window().confirm(L(QStringLiteral("取消置顶")), L(QStringLiteral("这条内容不在当前记录里")),
                                    L(QStringLiteral("取消置顶")));
  const bool yes = co_await live(std::move(asking));
  // unpinBound works on whichever chat is open. If the user changed chats while the question
  // stood, it would act on the wrong one.
  if (!yes || h->ui().activeKey != key) co_return;
  auto removing = unpinBound(pin);
  co_await std::move(removing);
}

QCoro::Task<void> HomePins::sendDirectPin(QString key, QString id, QString name, bool remove, QString text, bool quiet,
                                          qint64 seq) {
  return home_actions::sendDirectPin(&hub_, std::move(key), std::move(id), std::move(name), remove, std::move(text),
                                     quiet, seq);
}

QCoro::Task<void> HomePins::postNoticeBound(QString groupID, QString text) {
  HomePageState* h = &hub_;
  if (!h->shown() || groupID.isEmpty()) co_return;
  // The kind marks the text as a notice line, and the group id addresses it; an empty id has
  // already ended the call above.
  ImGateway::TextOptions options;
  options.serviceKind = QStringLiteral("notice");
  options.groupID = groupID;
  co_await home_actions::sendAndStage(*h, std::move(text), std::move(options));
}
