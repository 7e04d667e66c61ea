/*
 * Lets the user correct messages they sent: it decides which ones qualify, loads the text into the
 * composer, sends the change and then updates a pin that quotes it. beginEdit, called directly or
 * through editLast, puts the message in ui().editing, and commitEdit takes it from there, so the
 * two must run in that order. The commit checks the rules again, stages the sent record locally
 * and clears the composer. Channel posts go to channelApi for both the rule and the commit.
 * Threads are looked up again by key after a wait.
 */
#include "home/families/home_edit.h"
#include "home/session/traffic_store.h"

#include <utility>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/json_read.h"
#include "home/families/home_actions.h"
#include "home/ports/mentions.h"
#include "home/ports/pins.h"
#include "home/ports/staging.h"
#include "home/ports/sending.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace home_edit {

QString editCarrier(const QString& target, const QString& text) {
  json_read::Json carrier = json_read::Json::object();
  carrier["target"] = json_read::utf8(target);
  carrier["text"] = json_read::utf8(text);
  return json_read::dumpQ(carrier);
}

}  // namespace home_edit

namespace {

bool isChannel(const Thread& thread) { return !thread.isGroup && channel_api::isChannelID(thread.id); }

}  // namespace

bool HomeEdit::isPinned(const Thread& thread, const QString& id) const {
  return hub_.families().pins().isPinned(thread, id);
}

// A group's pins are read from its room, a direct chat's from the thread. A group without a known
// room has no pins here, so the answer is false.
bool HomeEdit::isLatestPin(const Thread& thread, const QString& id) const {
  if (id.isEmpty()) return false;
  QList<GroupPin> pins = thread.pins;
  if (thread.isGroup) {
    const GroupRoom* room = home_actions::roomOf(hub_, thread.id);
    pins = room ? room->pins : QList<GroupPin>();
  }
  const QList<GroupPin> ordered = social_api::pinsInChatOrder(pins, thread.messages);
  return !ordered.isEmpty() && ordered.last().id == id;
}

bool HomeEdit::canCorrect(const TextMessage& message) const {
  const Thread* open = hub_.keys().active();
  // A channel post follows the channel's own rule, which is the channel
  // family's.
  if (open && isChannel(*open)) return hub_.channelApi().canEditChannelPost(*open, message);
  if (message.sendID != hub_.session().userID || message.isService() || message.mediaKind == u"voice" ||
      !message.card.isEmpty())
    return false;
  // Media may have an empty caption; a plain message without text has nothing to correct.
  if (!message.isMedia() && message.text.trimmed().isEmpty()) return false;
  qint64 sent = message.sendTime;
  // Times below 10^12 are taken as seconds: 1'700'000'000 becomes 1'700'000'000'000 ms.
  if (sent > 0 && sent < 1'000'000'000'000) sent *= 1000;
  // A pinned message has no time limit. For others an age of exactly 300'000 ms still passes,
  // 300'001 does not, and an unknown time is refused.
  if (!(open && isPinned(*open, message.id))) {
    if (sent <= 0 || hub_.timers().nowMs() - sent > home_edit::kWindowMs) return false;
  }
  // The group's switch is checked last and holds for pinned messages too.
  if (open && open->isGroup) {
    const GroupRoom* room = home_actions::roomOf(hub_, open->id);
    if (room && !room->allowEdits) return false;
  }
  return true;
}

// Gives the text with mentions in their displayed form; commitEditBound runs resolveMentions on
// group text before comparing and sending it. Only groups look up a member's label, other chats
// hand back an empty one.
QString HomeEdit::composerText(const Thread& thread, const TextMessage& message) const {
  if (message.mentions.isEmpty()) return message.text;
  QList<QPair<QString, QString>> entries;
  for (const auto& [id, name] : message.mentions) entries.append({id, name});
  Mentioning& mentions = hub_.families().mentions();
  const bool group = thread.isGroup;
  return zk_style::mentionDisplay(message.text, entries, [&mentions, group](const QString& userID) {
           return group ? mentions.mentionLabel(userID, QString()) : QString();
         }).text;
}

void HomeEdit::beginEdit(const TextMessage& message) {
  if (!hub_.shown()) return;
  if (!canCorrect(message)) {
    hub_.toast(L(QStringLiteral("这条消息已经不能修改")));
    return;
  }
  Thread* open = hub_.keys().editActive();
  const QString text = open ? composerText(*open, message) : message.text;
  // Editing takes over the whole composer: a reply being written and a recorded voice clip are
  // dropped, and the draft is replaced by the message's text.
  hub_.update([&] {
    hub_.ui().editing = message;
    hub_.ui().replyTo.reset();
    if (open) open->voiceClip.reset();
    hub_.ui().composer.draft.setText(text);
  });
}

bool HomeEdit::editLast() {
  const Thread* open = hub_.keys().active();
  if (!open || hub_.ui().editing || (!open->isGroup && announce::isAnnounceID(open->id))) return false;
  const QString& me = hub_.session().userID;
  for (auto it = open->messages.crbegin(); it != open->messages.crend(); ++it) {
    if (it->isService() || it->sendID != me) continue;
    // Only the newest own message that is not a service message is considered. If it can't be
    // corrected the search ends, rather than opening an older one the user did not mean.
    if (!canCorrect(*it)) return false;
    beginEdit(*it);
    return true;
  }
  return false;
}

void HomeEdit::cancelEdit() {
  Thread* open = hub_.keys().editActive();
  hub_.update([&] {
    hub_.ui().editing.reset();
    if (open) open->draft.clear();
    hub_.families().sending().clearComposer();
  });
}

QCoro::Task<void> HomeEdit::commitEdit(QString text) { return owner_bound::quietly(commitEditBound(std::move(text))); }

QCoro::Task<void> HomeEdit::commitEditBound(QString text) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown() || !h->ui().editing) co_return;
  // Copied, because ui().editing can be reset while the send is awaited.
  const TextMessage message = *h->ui().editing;
  Thread* open = h->keys().editActive();
  // A channel post's edit is the channel family's.
  if (open && isChannel(*open)) {
    auto editing = h->channelApi().commitChannelEdit(open->key(), message);
    co_await std::move(editing);
    co_return;
  }
  text = text.trimmed();
  // Mentions are resolved before the comparison with message.text below; otherwise an untouched
  // mention would look like a change.
  if (open && open->isGroup) text = h->families().mentions().resolveMentions(*open, text).second;
  // Checked again because time passes while typing: an edit opened at 4:50 and sent at 5:10 is
  // refused, unless the message is pinned.
  if (!open || !canCorrect(message)) {
    h->toast(L(QStringLiteral("已超过 5 分钟，不能修改")));
    cancelEdit();
    co_return;
  }
  // The edit stays open so the user can go on typing. Media passes, since removing its caption is
  // a valid edit.
  if (text.isEmpty() && !message.isMedia()) {
    h->toast(L(QStringLiteral("消息不能是空的")));
    co_return;
  }
  if (text == message.text) {
    cancelEdit();
    co_return;
  }
  // The key outlives the wait, the pointer `open` may not; after the send the thread is found by
  // key.
  const QString key = open->key();
  ImGateway::TextOptions options = home_actions::carrierFor(*open, QStringLiteral("edit"));
  h->update([h] { h->ui().composer.editSaving = true; });
  auto sending = home_actions::sendCarrier(h->gateway(), home_edit::editCarrier(message.id, text), std::move(options));
  // The busy flag goes down on every way out, the thrown ones too.
  struct Lower {
    HomePageState* hub;
    const OwnerBound& live;
    ~Lower() {
      // Tested because this destructor also runs when the hub has gone, and the pointer must not
      // be used then.
      if (live) hub->update([h = hub] { h->ui().composer.editSaving = false; });
    }
  } lower{h, live};
  const home_actions::Sent sent = co_await live(std::move(sending));
  // `editing` and the composer are left alone, so the text is still there for another try.
  if (sent.refusal) {
    h->toast(home_actions::blockedText(*h, sent.refusal->message));
    co_return;
  }
  Staging& staging = h->families().staging();
  h->update([&] {
    if (sent.record) staging.stage(*sent.record, false);
    h->ui().editing.reset();
    if (Thread* t = h->threads().edit(key)) t->draft.clear();
    // The user may have opened another chat during the send; its composer must not be emptied.
    if (h->ui().activeKey == key) h->families().sending().clearComposer();
  });
  h->cache().remember();
  Thread* thread = h->threads().edit(key);
  if (thread && isPinned(*thread, message.id)) {
    // Runs on its own; the edit has ended.
    afterPinnedEdit(key, message, text, isLatestPin(*thread, message.id));
  }
}

// Takes its arguments by value because the caller does not wait for it, so references could dangle
// after the first wait.
QCoro::Task<void> HomeEdit::afterPinnedEdit(QString key, TextMessage message, QString newText, bool latest) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* thread = h->threads().find(key);
  if (!h->shown() || !thread) co_return;
  const QString label = home_actions::editedPinLabel(message, newText);
  const QString notice =
      l10n::storeL(QStringLiteral("%s 修改了置顶消息「%s」"), home_actions::actorName(*h), label);
  if (latest) {
    h->update([&] {
      h->traffic().notePinEdit(key, message.id);
    });
  }
  const QString id = message.id;

  if (thread->isGroup) {
    const QString groupID = thread->id;
    const GroupRoom* room = home_actions::roomOf(*h, groupID);
    // Only the owner or staff of the group save the changed label.
    const bool manage =
        room && (room->ownerUserID == h->session().userID || h->groups().staffGroups().contains(groupID));
    if (manage) {
      // Only this pin's label changes, on the record as the server holds it.
      const GroupEdit edit = [id, label](const GroupRoom& fresh) {
        // Starts from the room passed in rather than the local copy, so pins changed by others in
        // the meantime are kept.
        QList<GroupPin> pins = fresh.pins;
        for (GroupPin& p : pins) {
          if (p.id == id) p.text = label;
        }
        return fresh.copyWith({.pins = pins});
      };
      try {
        auto saving = h->social().saveGroupPrefs(groupID, edit);
        // Only the pins are taken from the answer and put on the room as it stands now, so other
        // local changes made during the save survive.
        const GroupRoom written = co_await live(std::move(saving));
        if (const GroupRoom* room = h->groups().room(groupID))
          h->groups().putRoom(room->copyWith({.pins = written.pins}));
      } catch (const ChatApiException&) {
      }
      // A failed save was swallowed above and the notice may still follow, but not once the hub
      // has gone.
      if (!live) co_return;
    }
    if (latest) {
      auto posting = h->families().pins().postNotice(groupID, notice);
      co_await std::move(posting);
    }
    co_return;
  }

  // In a direct chat the label changes by sending the pin again. Name and seq come from the
  // existing pin; an empty name falls back to the sender's public name, a seq of 0 to the
  // message's own.
  QString name;
  qint64 seq = 0;
  for (const GroupPin& p : thread->pins) {
    if (p.id != id) continue;
    name = p.name;
    seq = p.seq;
    break;
  }
  if (name.isEmpty()) name = home_actions::publicName(*h, message.sendID, message.senderName);
  if (seq == 0) seq = message.seq;
  // Copied before the wait below, after which `thread` may no longer be valid.
  const QString peer = thread->id;
  auto repin = home_actions::sendDirectPin(h, key, id, name, false, label, true, seq);
  co_await live(std::move(repin));
  if (!latest) co_return;
  ImGateway::TextOptions options;
  options.serviceKind = QStringLiteral("notice");
  options.recvUserID = peer;
  auto telling = home_actions::sendCarrier(h->gateway(), notice, std::move(options));
  const home_actions::Sent told = co_await live(std::move(telling));
  if (!told.record) co_return;
  Staging& staging = h->families().staging();
  h->update([&] { staging.stage(*told.record, false); });
  h->cache().remember();
}
