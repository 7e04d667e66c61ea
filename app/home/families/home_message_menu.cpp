/*
 * Decides what the menu of one message holds and runs the entry that is picked. A peek enters
 * through `messageMenu`, which asks `build` for the entries and a `Facts` snapshot, shows them
 * through the window, and hands the picked word to `act`. `act` passes most words on to other
 * families or to the media helper. The words joining `build` and `act` are plain strings, so both
 * must spell them alike. Service lines take the shorter `noticeMenu`. These coroutines hold an
 * `OwnerBound` and must test it, or await through it, before using the hub again.
 */
#include "home/families/home_message_menu.h"

#include <utility>

#include "channels/channel_card.h"
#include "core/alive_guard.h"
#include "core/json_read.h"
#include "core/platform_bridge_io.h"
#include "core/read_times.h"
#include "home/ports/edits.h"
#include "home/ports/forwarding.h"
#include "home/ports/sending.h"
#include "home/families/home_actions.h"
#include "home/ports/rosters.h"
#include "home/ports/standing_rules.h"
#include "home/ports/reads.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/families/home_open.h"
#include "home/ports/deleting.h"
#include "home/ports/moderation.h"
#include "home/ports/pins.h"
#include "home/ports/reactions.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "stickers/sticker_api.h"
#include "stickers/sticker_shelf.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "home/session/reads_store.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

// `word` is the key that `act` compares and is never translated; `label` is the text shown,
// already localized by the caller. Renaming a word here means renaming its branch in `act` too.
HomeMenuEntry entry(const char* word, const QString& label, const char* icon, bool danger = false) {
  return HomeMenuEntry{QString::fromLatin1(word), label, QString::fromLatin1(icon), danger, false};
}

// The type a card names, "" for none.
QString cardType(const TextMessage& m) {
  if (m.card.isEmpty()) return QString();
  const json_read::Json card = json_read::parse(m.card);
  // JSON that is no object, such as a bare array, counts as having no type.
  return card.is_object() ? json_read::textOf(card, "type") : QString();
}

}  // namespace

// Built once, on the first call, and shared by reference afterwards.
const QStringList& HomeMessageMenu::reactionSet() {
  static const QStringList set = [] {
    QStringList out;
    // Signs beyond the 16-bit range take two units, so each item is a string and not a single
    // char16_t. U+FE0F after signs such as U+2764 asks for the colour form, and belongs to the
    // reaction's text.
    for (const char16_t* e : {u"\U0001F44D", u"\u2764\uFE0F", u"\U0001F602", u"\U0001F62E", u"\U0001F622", u"\U0001F64F", u"\U0001F525", u"\U0001F389", u"\U0001F44F", u"\U0001F60D", u"\U0001F970", u"\U0001F60A", u"\U0001F62D", u"\U0001F621", u"\U0001F914", u"\U0001F440", u"\U0001F4AF", u"\u2728", u"\U0001F91D", u"\U0001F4AA", u"\U0001F60E", u"\U0001F917", u"\U0001F605", u"\U0001F923", u"\U0001F618", u"\U0001F97A", u"\U0001F631", u"\U0001F634", u"\U0001F92E", u"\U0001F494", u"\U0001F601", u"\U0001F609", u"\U0001F61C", u"\U0001F929", u"\U0001F60F", u"\U0001F60C", u"\U0001F614", u"\U0001F624", u"\U0001F92F", u"\U0001F644", u"\U0001F44B", u"\u270C\uFE0F", u"\U0001F44C", u"\U0001FAF6", u"\U0001FAE1", u"\U0001F339", u"\u2B50", u"\u2600\uFE0F", u"\U0001F319", u"\U0001F382", u"\U0001F37B", u"\U0001F340", u"\u2705", u"\u274C", u"\U0001F4A1", u"\U0001F4CC", u"\U0001F3B6", u"\U0001F381"}) out << QString::fromUtf16(e);
    return out;
  }();
  return set;
}

// A failed message skips the channel menu even in a channel thread, because `build` has its own
// retry and delete menu for it. The coroutine overload is started without being awaited and takes
// the message by value, so the caller's row may go meanwhile.
void HomeMessageMenu::messageMenu(const TextMessage& message, const MessagePeek& peek) {
  HomePageState* h = &hub_;
  const Thread* open = h->keys().active();
  if (open && message.localStatus != u"failed" && home_open::isChannelThread(*open)) {
    h->channelApi().channelMenu(message, peek);
    return;
  }
  if (auto at = h->window().messageMenuAt(peek)) messageMenu(message, std::move(at));
}

void HomeMessageMenu::noticeMenu(const TextMessage& message, const MessagePeek& peek) {
  if (auto at = hub_.window().messageMenuAt(peek)) noticeMenu(message, std::move(at));
}

TextMessage HomeMessageMenu::tileOf(const TextMessage& message) const {
  if (message.mediaAlbumID.isEmpty()) return message;
  // The pressed tile outlives the menu it was pressed for, since nothing in this class resets it.
  // Comparing album ids keeps a stale press out: a tile of album "a1" is ignored for a message of
  // album "a2".
  if (pressedTile_ && pressedTile_->mediaAlbumID == message.mediaAlbumID) return *pressedTile_;
  return message;
}

// An empty result means there is nothing to copy, and `build` then leaves out the copy entry.
// `act` calls this again on picking, so the entry and the copied text follow one rule.
QString HomeMessageMenu::copyTextOf(const Endpoints& endpoints, const TextMessage& message) {
  if (social_api::isGroupInvite(message)) {
    const std::optional<GroupCard> card = GroupCard::from(message.text);
    // An invite whose card can't be read or is no longer open gives no text.
    return card && card->open() ? card->copyText(endpoints) : QString();
  }
  const QString type = cardType(message);
  // A channel card is copied only where its link lets anyone in: a public
  // card with its code. A private ticket belongs to the chat it was sent to.
  if (type == u"channel" && message.serviceKind.isEmpty() && !message.isMedia()) {
    const std::optional<ChannelCard> card = ChannelCard::from(message.card);
    return card && card->isPublic && !card->code.isEmpty() ? card->fallback(endpoints) : QString();
  }
  if (type == u"sticker") return QString();
  return message.text;
}

// `action` is localized in here, so callers pass it raw, while `title` and `text` must arrive
// localized. An empty action becomes the plain confirm word.
QCoro::Task<bool> HomeMessageMenu::confirm(QString title, QString text, QString action, bool danger) {
  HomeWindow& window = hub_.window();
  if (action.isEmpty()) action = QStringLiteral("确定");
  const bool yes = danger ? co_await window.confirm(std::move(title), std::move(text), L(action))
                          : co_await window.confirmPlain(std::move(title), std::move(text), L(action));
  co_return yes;
}

// Works as a chain of gates, the narrowest menus first: a failed message, a channel thread, a shut
// peer or locked card, a sender who is gone, then the full menu. Each gate returns early, so
// moving one changes which entries the later cases can show.
QCoro::Task<std::optional<HomeMessageMenu::Built>> HomeMessageMenu::build(TextMessage message) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* open = h->keys().active();
  if (!h->shown() || !open) co_return std::nullopt;
  Built out;
  Facts& facts = out.facts;
  // What is needed of `open` is copied before the first await. The thread list may change while
  // waiting, so later steps find the thread again by `facts.key` and never touch `open`.
  facts.key = open->key();
  facts.threadID = open->id;
  facts.group = open->isGroup;
  const QString id = open->id;
  const QString me = h->session().userID;
  const bool mine = message.sendID == me;
  QList<HomeMenuEntry>& entries = out.content.entries;
  const HomeMenuEntry del = entry("delete", L(QStringLiteral("删除")), "delete", true);

  // Comes before the channel test, so that a failed post in a channel still gets its retry and
  // delete.
  if (message.localStatus == u"failed") {
    entries << entry("retry", L(QStringLiteral("重新发送")), "retry") << del;
    co_return out;
  }
  if (home_open::isChannelThread(*open)) co_return std::nullopt;
  const TextMessage tile = tileOf(message);
  // Applies to direct chats alone: blocked by either side, or the peer is gone. In a group a gone
  // sender is handled further down, once the roles are loaded.
  const bool peerShut = !open->isGroup && (h->people().blockedPeers().contains(id) || h->people().blockedBy().contains(id) ||
                                           h->keys().isGone(id));
  const bool locked = h->families().standingRules().lockedCard(message);
  if (peerShut || locked) {
    entries << del;
    co_return out;
  }
  if (facts.group) {
    // The roles are awaited before the room, `staffGroups` and the member list are read below,
    // because the pin, kick and mute entries all depend on them.
    auto roster = h->families().rosters().loadPinRole(id, false);
    co_await std::move(roster);
    if (!live) co_return std::nullopt;
  }
  // Copied, not pointed to: `act` uses the room after the menu has been open for any length of
  // time.
  if (const GroupRoom* room = facts.group ? home_actions::roomOf(*h, id) : nullptr) facts.room = *room;
  const bool managed = facts.group && ((facts.room && facts.room->ownerUserID == me) || h->groups().staffGroups().contains(id));
  const bool mayPin = !facts.group || managed;
  bool pinned = false;
  if (!facts.group || managed) {
    if (const Thread* t = h->threads().find(facts.key)) pinned = h->families().pins().isPinned(*t, message.id);
  }
  // A group whose room is not at hand counts as allowing reactions.
  const bool reactionsOpen = !facts.group || !facts.room || facts.room->allowReactions;
  const bool readersShown = facts.group && mine && message.seq >= 1 && (!facts.room || facts.room->showsReaders());
  if (readersShown) {
    // The read times load beside the seen list.
    auto times = h->readTimes().times(id, message.seq);
    auto seen = h->families().reads().loadSeen(id);
    co_await std::move(seen);
    const QHash<QString, std::int64_t> read = co_await std::move(times);
    // One test serves both awaits above, as nothing between them touches the hub.
    if (!live) co_return std::nullopt;
    QList<ReaderMember> members;
    // The seen list tells who has read how far; `orderReaders` joins it with the read times for
    // this message's seq.
    for (const SeenMember& s : h->reads().seenBy(id)) members << ReaderMember{s.face, s.name, s.readSeq, s.userID};
    facts.readers = read_times::orderReaders(members, message.seq, read);
  }
  facts.seenTop = facts.room ? static_cast<int>(facts.room->seenTop) : 10;
  if (facts.group && !mine) {
    // A sender missing from the cached members leaves `facts.member` empty. `known` is then false,
    // and neither kick nor mute is offered.
    for (const GroupMember& m : h->groups().members().value(id)) {
      if (m.userID == message.sendID) facts.member = m;
    }
  }
  Moderation& moderation = h->families().moderation();
  const bool known = facts.room && facts.member;
  // The last argument picks the rule: true asks about removing, false about muting. The group may
  // allow one and not the other.
  const bool mayRemove = known && moderation.canDrop(*facts.room, *facts.member, true);
  const bool mayMute = known && moderation.canDrop(*facts.room, *facts.member, false);
  const HomeMenuEntry kick = entry("kick", L(QStringLiteral("踢出群聊")), "kick", true);

  // Nothing but removal, where allowed, and delete make sense for a sender who is gone.
  if (facts.group && h->keys().isGone(message.sendID)) {
    if (mayRemove) entries << kick;
    entries << del;
    co_return out;
  }

  // Looked up afresh after the awaits. If the thread has left the list, replies count as on.
  const Thread* now = h->threads().find(facts.key);
  const bool repliesOff = now && h->families().sending().replyOff(*now);
  const bool invitation = social_api::isGroupInvite(message);
  const QString copy = copyTextOf(h->line().endpoints(), message);
  if (reactionsOpen && !repliesOff && !invitation) out.content.reactions = reactionSet();
  if (!repliesOff && !invitation) entries << entry("reply", L(QStringLiteral("回复")), "reply");
  entries << entry("forward", L(QStringLiteral("转发")), "forward");
  if (const std::optional<Sticker> sticker = Sticker::fromCard(message.card)) {
    if (h->stickerShelf().isFav(*sticker)) entries << entry("fav", L(QStringLiteral("取消收藏")), "starFilled");
    else entries << entry("fav", L(QStringLiteral("收藏表情")), "star");
    if (!sticker->pack.isEmpty()) entries << entry("openPack", L(QStringLiteral("查看表情包")), "pack");
  }
  if (!copy.trimmed().isEmpty()) entries << entry("copy", L(QStringLiteral("复制")), "copy");
  // Saving is about the whole album: one saveable item among three is enough for the entry, and
  // `act` then hands all the siblings to `saveAlbum`. Copying media below concerns the pressed
  // tile alone.
  const QList<TextMessage> siblings = media_.albumSiblings(message);
  bool anySaveable = false;
  for (const TextMessage& m : siblings) anySaveable = anySaveable || HomeMedia::saveable(m);
  if (anySaveable) entries << entry("save", HomeMedia::saveAlbumLabel(siblings), "save");
  if (!tile.mediaURL.isEmpty() && platform_bridge_io::bridgeCanCopyMedia(tile.mediaKind)) {
    entries << entry("copyMedia",
                     tile.mediaKind == u"video" ? L(QStringLiteral("复制视频")) : L(QStringLiteral("复制图片")),
                     "copy");
  }
  if (h->families().edits().canCorrect(message))
    entries << entry("edit", L(QStringLiteral("修改")), "edit");
  if (readersShown) {
    out.content.readers = facts.readers;
    // Names the entry the readers follow, so this has to run at exactly this point. With an edit
    // entry just added it is "edit"; with nothing after forward it is "forward". Placed after the
    // pin entries it would name one of those instead.
    out.content.readersAfter = entries.isEmpty() ? QString() : entries.last().word;
  }
  if (mayPin && !invitation) {
    if (pinned) entries << entry("unpin", L(QStringLiteral("取消置顶")), "unpin");
    else if (facts.group) entries << entry("pin", L(QStringLiteral("在群里置顶")), "pin");
    else entries << entry("pin", L(QStringLiteral("置顶")), "pin");
  }
  if (message.seq >= 1 && !invitation) entries << entry("select", L(QStringLiteral("选择")), "select");
  if (mayRemove) entries << kick;
  if (mayMute) {
    // Both labels share the word "mute". `toggleMute` compares the mute's end with the clock again
    // when picked, so a mute that ran out while the menu was open leads to the duration picker.
    if (facts.member->isMuted(h->timers().nowMs())) entries << entry("mute", L(QStringLiteral("解除禁言")), "unmute");
    else entries << entry("mute", L(QStringLiteral("独立禁言")), "mute");
  }
  if (facts.group && !mine && message.seq >= 1) entries << entry("report", L(QStringLiteral("举报")), "report");
  // The divider is set on a copy, since the short menus above use `del` without one.
  HomeMenuEntry last = del;
  last.dividerBefore = true;
  entries << last;
  co_return out;
}

QCoro::Task<void> HomeMessageMenu::messageMenu(TextMessage message, Shower show) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* open = h->keys().active();
  if (!h->shown() || !open) co_return;
  // Awaiting through `live` ends this coroutine by `OwnerGone` when the hub goes, so no test
  // follows. `build` gets its own copy of the message, because `act` needs it later.
  std::optional<Built> built = co_await live(build(message));
  if (!built || !show) co_return;
  const MenuPick pick = co_await live(show(built->content));
  // An empty word means the menu was closed without a pick.
  if (pick.word.isEmpty()) co_return;
  co_await act(pick.word, pick.global, std::move(message), std::move(built->facts));
}

QCoro::Task<void> HomeMessageMenu::act(QString word, QRect global, TextMessage message, Facts facts) {
  HomePageState* h = &hub_;
  if (word.startsWith(u"react:")) {
    // "react:" is six characters long, so `mid(6)` leaves the reaction itself: "react:👍" gives
    // "👍".
    h->families().reactions().toggleReaction(message, word.mid(6));
  } else if (word == u"readers") {
    h->window().showReaders(facts.readers, facts.seenTop);
  } else if (word == u"retry") {
    h->families().sending().retrySend(message);
  } else if (word == u"reply") {
    // Replying and editing exclude each other, so both change within one update.
    h->update([&] {
      h->ui().replyTo = message;
      h->ui().editing.reset();
    });
  } else if (word == u"forward") {
    // The whole album goes.
    h->families().forwarding().forward(message, true);
  } else if (word == u"fav") {
    co_await toggleFav(std::move(message));
  } else if (word == u"openPack") {
    if (const std::optional<Sticker> sticker = Sticker::fromCard(message.card))
      h->window().openStickerPack(sticker->pack, QString());
  } else if (word == u"copy") {
    h->window().copyText(copyTextOf(h->line().endpoints(), message));
    h->toast(L(QStringLiteral("已复制")));
  } else if (word == u"save") {
    co_await media_.saveAlbum(media_.albumSiblings(message));
  } else if (word == u"copyMedia") {
    co_await media_.copyMedia(tileOf(message));
  } else if (word == u"edit") {
    h->families().edits().beginEdit(message);
  } else if (word == u"unpin") {
    // The pins are read at the time of the pick, from the room for a group and from the thread for
    // a direct chat. Working on a copy keeps the loop sound if `unpin` changes the list it came
    // from. A message no longer pinned matches nothing and nothing happens.
    QList<GroupPin> pins;
    if (facts.group) {
      if (const GroupRoom* room = home_actions::roomOf(*h, facts.threadID)) pins = room->pins;
    } else if (const Thread* t = h->threads().find(facts.key)) {
      pins = t->pins;
    }
    for (const GroupPin& p : pins) {
      if (p.id == message.id) {
        h->families().pins().unpin(p);
        break;
      }
    }
  } else if (word == u"pin") {
    h->families().pins().pinMessage(message);
  } else if (word == u"select") {
    // Starts a new selection holding this message alone, replacing any earlier one.
    h->update([&] { h->ui().selected = {message.id}; });
  } else if (word == u"kick") {
    if (facts.room && facts.member) h->families().moderation().kickMember(*facts.room, *facts.member);
  } else if (word == u"mute") {
    // `global` is the rectangle that came with the pick; the duration picker is placed by it.
    if (facts.room && facts.member) h->families().moderation().toggleMute(*facts.room, *facts.member, global);
  } else if (word == u"report") {
    if (facts.room) h->families().moderation().reportMessage(facts.room->groupID, message);
  } else if (word == u"delete") {
    h->families().deleting().deleteMessages({message});
  }
}

QCoro::Task<void> HomeMessageMenu::toggleFav(TextMessage message) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const std::optional<Sticker> sticker = Sticker::fromCard(message.card);
  if (!sticker) co_return;
  QString said;
  try {
    const bool on = co_await live(h->stickerShelf().toggleFav(*sticker));
    said = on ? L(QStringLiteral("已收藏")) : L(QStringLiteral("已取消收藏"));
  } catch (const OwnerGone&) {
    // Has to stand before the catch-all, which would otherwise turn the hub's going into a network
    // error text.
    throw;
  } catch (const ChatApiException& e) {
    said = e.message;
  } catch (...) {
    said = L(QStringLiteral("网络异常，请检查"));
  }
  // The shelf goes with the account, failing what it still asked: nothing
  // is said for a removed one.
  if (!live) co_return;
  h->toast(said);
}

QCoro::Task<void> HomeMessageMenu::noticeMenu(TextMessage message, Shower show) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* open = h->keys().active();
  if (!h->shown() || !open || !show) co_return;
  // The key is kept as text because `open` may not outlast the two awaits below.
  const QString key = open->key();
  const bool group = open->isGroup;
  // In a group, someone who may not clear it gets no menu at all, since delete is its one entry.
  if (group && !h->families().deleting().canClearGroup(*open)) co_return;
  MessageMenuContent content;
  content.entries << entry("delete", L(QStringLiteral("删除")), "delete", true);
  const MenuPick pick = co_await live(show(content));
  if (pick.word != u"delete") co_return;
  // A direct chat deletes at once. A group asks again, because the notice disappears for everyone
  // there.
  if (!group) {
    h->families().deleting().deleteMessages({message});
    co_return;
  }
  const bool yes = co_await live(confirm(L(QStringLiteral("删除这条提示？")), L(QStringLiteral("群里的人都会看不到这条提示。")),
                                    QStringLiteral("删除"), true));
  if (!yes) co_return;
  h->families().deleting().deleteNotice(key, message);
}
