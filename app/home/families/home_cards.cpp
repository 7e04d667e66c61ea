/*
 * Sends invitation cards made from pasted links, and stickers, into a thread. The two take
 * opposite routes. An invitation is looked up and sent first and filed in the thread only once the
 * gateway returns the message, so until then the typed text is held in pastedTexts_ and handed
 * back to the draft if the send fails. A sticker is put into the thread at once as a pending
 * message, saved, and then dispatched. pastedInvite has to run before sendPastedInvite, or there
 * is no text to give back.
 */
#include "home/families/home_cards.h"

#include <algorithm>
#include <exception>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "channels/channel_card.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "home/ports/standing_rules.h"
#include "conversation/chat_lines.h"
#include "home/ports/forwarding.h"
#include "home/ports/outbox.h"
#include "home/ports/sending.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "social/invite_api.h"
#include "channels/channel_records.h"
#include "core/text_message.h"
#include "stickers/sticker_api.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "stickers/sticker_shelf.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace {

// Kept as the raw text; L is applied when it is toasted, not here at program start.
const QString kDmOff = QStringLiteral("对方只接收好友的消息");

bool isChannel(const Thread& thread) { return !thread.isGroup && channel_api::isChannelID(thread.id); }

// Refuses in two cases only: the announcements thread, and a non-friend recorded as closed to
// direct messages. Until the friend list is loaded a friend can't be told from a stranger, so
// writing is allowed, as it is for a person with no record.
bool strangerMayWrite(HomePageState& hub, const Thread& thread) {
  if (thread.isGroup || thread.id == hub.session().userID || isChannel(thread)) return true;
  if (announce::isAnnounceID(thread.id)) return false;
  if (!hub.people().friendsLoaded() || hub.keys().isFriend(thread.id)) return true;
  return hub.people().dmOpen().value(thread.id, true);
}

// The sort is stable: messages with the same time keep their order, so one just appended stays
// behind the others of its millisecond.
void sortByTime(Thread& thread) {
  std::stable_sort(thread.messages.begin(), thread.messages.end(),
                   [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
}

// Code "abc" of kind "group" gives "group:abc", so a group and a channel with the same code keep
// separate texts.
QString pastedKey(const QString& code, const QString& kind) { return kind + u':' + code; }

}  // namespace

QString HomeCards::nextMicros() {
  // Strictly rising, even for two calls in one millisecond or a clock set back: at 5000 ms the
  // first call gives 5000000 and the second 5000001. The message IDs built here rely on that to
  // differ.
  lastMicros_ = std::max(hub_.timers().nowMs() * 1000, lastMicros_ + 1);
  return QString::number(lastMicros_);
}

bool HomeCards::canPaste(const Thread& thread) const {
  (void)thread;
  return false;
}

// ---------------------------------------------------------------- invitations

std::optional<std::pair<QString, QString>> HomeCards::pastedInvite(const QString& text) {
  std::optional<std::pair<QString, QString>> invite = channel_api::pastedInvite(hub_.line().endpoints(), text);
  // The whole typed text is remembered, not just the link, so that a failed send can restore all
  // of it.
  if (invite) pastedTexts_.insert(pastedKey(invite->first, invite->second), text);
  return invite;
}

void HomeCards::giveBack(const QString& key, const QString& text) {
  HomePageState& h = hub_;
  Thread* thread = h.threads().edit(key);
  if (!thread || text.isEmpty()) return;
  h.update([&] {
    // The composer is filled only if this thread is open, no message is being edited and nothing
    // was typed since. Otherwise the text goes to the stored draft, so it never overwrites other
    // input.
    if (h.ui().activeKey == key && !h.ui().editing && h.ui().composer.draft.text().isEmpty()) {
      h.ui().composer.draft.setText(text);
      thread->draft = text;
    } else if (thread->draft.isEmpty()) {
      thread->draft = text;
    } else {
      // Whatever was typed since stays; the invitation comes first.
      thread->draft = text + u'\n' + thread->draft;
    }
  });
  h.cache().remember();
}

// Expects a message the gateway has already sent. acceptForward gets a copy of the thread, so
// changes it makes to the stored one can't alter its own argument.
void HomeCards::file(const QString& key, const TextMessage& sent) {
  HomePageState& h = hub_;
  Thread* thread = h.threads().edit(key);
  if (!thread) return;
  // Filed as a forwarded copy is.
  const Thread target = *thread;
  h.families().forwarding().acceptForward(target, sent);
}

QCoro::Task<bool> HomeCards::sendPastedInvite(QString key, QString code, QString kind) {
  return owner_bound::quietly(sendPastedInviteBound(std::move(key), std::move(code), std::move(kind)));
}

// False means no card came of it: thread or kind unknown, the lookup refused by the service, or
// nothing to join by. True covers a sent card, a gateway refusal already toasted, and a home that
// went meanwhile. Other failures are rethrown after the text is given back.
QCoro::Task<bool> HomeCards::sendPastedInviteBound(QString key, QString code, QString kind) {
  HomePageState& h = hub_;
  // take removes the entry, so a text is used for one attempt. If none was remembered, `typed` is
  // empty and giveBack does nothing.
  const QString typed = pastedTexts_.take(pastedKey(code, kind));
  const Thread* thread = h.threads().find(key);
  if (!thread || (kind != u"group" && kind != u"channel")) co_return false;
  // The group flag and ID are copied now, because the thread pointer may not outlast the awaits
  // below.
  const bool group = thread->isGroup;
  const QString target = thread->id;
  // Used as a flag here and tested by hand after the awaits, so that the coroutine can still
  // answer true when the home went.
  const OwnerBound live = hub_guard::whileShown(h);

  std::optional<Outgoing> out;
  try {
    // The check above left "group" and "channel" as the only kinds, so anything but a channel is a
    // group.
    QCoro::Task<std::optional<Outgoing>> looking = kind == u"channel" ? channelCardOf(code) : groupCardOf(code);
    out = co_await std::move(looking);
  } catch (const ChatApiException&) {
    co_return false;
  } catch (...) {
    // Left with the home state: nothing is told and nothing given back.
    if (!live) co_return true;
    giveBack(key, typed);
    throw;
  }
  if (!live) co_return true;
  if (!out) co_return false;

  // The card builders leave the addressee open. Both fields are set here, one of them to empty, so
  // the card goes to the group or to the peer.
  out->options.groupID = group ? target : QString();
  out->options.recvUserID = group ? QString() : target;
  std::optional<TextMessage> sent;
  std::optional<QString> refusal;
  try {
    QCoro::Task<TextMessage> sending = h.gateway().sendText(out->text, out->options);
    sent = co_await std::move(sending);
  } catch (const GatewayException& e) {
    // The handler only notes the refusal; it is acted on after the check of `live`, since giving
    // back and toasting both touch the hub.
    refusal = e.message;
  } catch (...) {
    // Left with the home state: nothing is told and nothing given back.
    if (!live) co_return true;
    giveBack(key, typed);
    throw;
  }
  if (!live) co_return true;
  if (refusal) {
    // The send cleared the composer first and made no echo: without this
    // the typed link would be gone.
    giveBack(key, typed);
    h.toast(h.families().standingRules().blockedText(*refusal));
    co_return true;
  }
  // No pending copy was shown before, so this is where the card first appears in the thread.
  file(key, *sent);
  h.cache().remember();
  co_return true;
}

// Always yields a card when the lookup succeeds; a failed one leaves as an exception. The whole
// card travels in the message text, marked by its service kind.
QCoro::Task<std::optional<HomeCards::Outgoing>> HomeCards::groupCardOf(QString code) {
  QCoro::Task<GroupInvite> looking = hub_.invites().groupPublicInfo(code);
  const GroupInvite preview = co_await std::move(looking);
  GroupCard card;
  card.groupID = preview.groupID;
  card.face = preview.face;
  card.name = preview.title();
  card.members = preview.members;
  card.isPublic = true;
  card.code = code;
  card.ticket = QString();
  Outgoing out;
  out.text = card.toText();
  out.options.serviceKind = QStringLiteral("group_invite");
  co_return out;
}

// Yields nothing when no channel has the code. Unlike a group's, the card travels in the options,
// and the text is only the fallback.
QCoro::Task<std::optional<HomeCards::Outgoing>> HomeCards::channelCardOf(QString code) {
  const Endpoints endpoints = hub_.line().endpoints();
  QCoro::Task<std::optional<ChannelInfo>> looking = hub_.channelApi().channelByCode(code);
  const std::optional<ChannelInfo> channel = co_await std::move(looking);
  if (!channel) co_return std::nullopt;
  // A card nobody could join by would only hide the link that was typed.
  const ChannelCard card = ChannelCard::of(*channel);
  if (card.legacy()) co_return std::nullopt;
  Outgoing out;
  out.text = card.fallback(endpoints);
  out.options.card = card.toCard();
  co_return out;
}

// ---------------------------------------------------------------- pasted media

QCoro::Task<void> HomeCards::sendPasted(QString key, TextMessage pasted, QString caption) {
  HomePageState& h = hub_;
  Thread* thread = h.threads().edit(key);
  if (!thread || !canPaste(*thread)) co_return;
  if (const std::optional<QString> note = h.families().standingRules().blockNote(*thread)) {
    h.toast(*note);
    co_return;
  }
  if (!isChannel(*thread) && !strangerMayWrite(h, *thread)) {
    h.toast(L(kDmOff));
    co_return;
  }
  TextMessage m;
  m.id = QStringLiteral("m") + nextMicros() + QStringLiteral("p");
  m.sendID = h.session().userID;
  m.recvID = thread->isGroup ? QString() : thread->id;
  m.groupID = thread->isGroup ? thread->id : QString();
  m.text = caption;
  m.sendTime = h.timers().nowMs();
  if (h.ui().replyTo) {
    m.quoteName = h.ui().replyTo->senderName.isEmpty() ? h.ui().replyTo->sendID : h.ui().replyTo->senderName;
    m.quoteText = chat_lines::quoteLabel(*h.ui().replyTo);
    m.quoteMsgID = h.ui().replyTo->id;
  }
  m.mediaKind = pasted.mediaKind;
  m.mediaURL = pasted.mediaURL;
  m.mediaName = pasted.mediaName;
  m.mediaSize = pasted.mediaSize;
  m.mediaSeconds = pasted.mediaSeconds;
  m.mediaWidth = pasted.mediaWidth;
  m.mediaHeight = pasted.mediaHeight;
  m.senderName = h.profile().myNick();
  m.localStatus = QStringLiteral("pending");
  h.update([&] {
    thread->messages.append(m);
    sortByTime(*thread);
    thread->draft.clear();
    h.families().sending().clearComposer();
    h.ui().replyTo.reset();
    h.ui().composer.pasted.reset();
    h.ui().composer.smileOpen = false;
  });
  h.cache().remember();
  const QString type = m.mediaKind == u"video" ? QStringLiteral("video/mp4") : QStringLiteral("image/jpeg");
  h.families().outbox().dispatchMedia(key, m, QByteArray(), m.mediaKind, m.mediaName, m.mediaSize, type, QString(),
                                      m.mediaURL);
}

// ---------------------------------------------------------------- stickers

QCoro::Task<void> HomeCards::sendSticker(Sticker sticker) {
  HomePageState& h = hub_;
  Thread* thread = h.keys().editActive();
  if (!h.shown() || !thread) co_return;
  // Comes before the other checks, so a thread with a block note shows that note as the reason.
  if (const std::optional<QString> note = h.families().standingRules().blockNote(*thread)) {
    h.toast(*note);
    co_return;
  }
  // A channel takes no sticker from here, and this return says nothing to the user.
  if (isChannel(*thread)) co_return;
  if (!strangerMayWrite(h, *thread)) {
    h.toast(L(kDmOff));
    co_return;
  }
  // Taken while the pointer is fresh: the dispatch at the end finds the thread by key.
  const QString key = thread->key();
  TextMessage m;
  m.id = QStringLiteral("m") + nextMicros() + QStringLiteral("s");
  m.sendID = h.session().userID;
  m.recvID = thread->isGroup ? QString() : thread->id;
  m.groupID = thread->isGroup ? thread->id : QString();
  m.text = sticker.fallback();
  m.card = sticker.toCard();
  m.sendTime = h.timers().nowMs();
  // The quote is copied into the message before the update below clears replyTo. A quoted message
  // without a sender name is shown under its sender's ID.
  if (h.ui().replyTo) {
    m.quoteName = h.ui().replyTo->senderName.isEmpty() ? h.ui().replyTo->sendID : h.ui().replyTo->senderName;
    m.quoteText = chat_lines::quoteLabel(*h.ui().replyTo);
    m.quoteMsgID = h.ui().replyTo->id;
  }
  m.senderName = h.profile().myNick();
  m.localStatus = QStringLiteral("pending");
  h.update([&] {
    h.ui().replyTo.reset();
    // A copy goes into the thread and `m` itself to the dispatch, so both carry the same ID.
    thread->messages.append(m);
    sortByTime(*thread);
  });
  h.stickerShelf().used(sticker);
  // Saved before the dispatch, so the pending sticker is in the cache while the send is still
  // running.
  h.cache().remember();
  QCoro::Task<void> sending = h.families().sending().dispatchText(key, std::move(m));
  // Needs no guard, as nothing of the hub is touched after this await.
  co_await std::move(sending);
}
