/*
 * Builds, in one pass, the data and callbacks the conversation pane works from while a thread is
 * open. inputsFor first sorts the thread into a kind (announcement, channel, saved messages,
 * friend, stranger or group), and that kind decides which fields and callbacks are filled. Data is
 * read from the hub at that moment, while callbacks that need the thread look it up again when
 * they run. The voice helpers share the composer's held draft: text is put aside when recording
 * starts and comes back once the clip is dropped, discarded or sent.
 */
#include "home/families/home_handover.h"
#include "home/session/traffic_store.h"

#include <tuple>

#include <QList>
#include <QPair>
#include <QStringList>

#include "channels/channel_api.h"
#include "channels/channel_pages.h"
#include "conversation/mention_book.h"
#include "conversation/chat_lines.h"
#include "core/alive_guard.h"
#include "core/im_records.h"
#include "home/ports/group_invites.h"
#include "home/ports/history.h"
#include "home/ports/session_start.h"
#include "home/ports/standing_rules.h"
#include "home/ports/liveness.h"
#include "home/ports/strangers.h"
#include "home/ports/unread.h"
#include "home/ports/glue.h"
#include "home/ports/group_notices.h"
#include "home/ports/cards.h"
#include "home/ports/edits.h"
#include "home/ports/forwarding.h"
#include "home/ports/mentions.h"
#include "home/ports/outbox.h"
#include "home/ports/sending.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/families/home_staging.h"
#include "home/ports/deleting.h"
#include "home/ports/escaping.h"
#include "home/ports/list_search.h"
#include "home/ports/message_menu.h"
#include "home/ports/pins.h"
#include "home/ports/reactions.h"
#include "home/ports/removals.h"
#include "home/ports/side_pages.h"
#include "home/ports/thread_info.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/views/row_preview.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "media/voice_playback.h"
#include "kit/moment_card.h"
#include "social/group_card.h"
#include "social/message_hit.h"
#include "stickers/sticker_api.h"
#include "channels/channel_card.h"
#include "channels/channel_records.h"
#include "conversation/conversation_inputs.h"
#include "core/picked_file.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"
#include "moments/home_moments.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace home_handover {

namespace {

// Null for a direct chat, and also for a group whose record is not in the hub's list, so callers
// need a fallback for both. The result points into that list: use it while the inputs are being
// built and do not capture it in a callback.
const GroupRoom* groupOf(const HomePageState& hub, const Thread& thread) {
  if (!thread.isGroup) return nullptr;
  for (const GroupRoom& g : hub.groups().rooms()) {
    if (g.groupID == thread.id) return &g;
  }
  return nullptr;
}

// The group test comes first because a group's ID and a direct peer's ID are separate things; a
// match on the ID alone would not be enough.
bool isAnnounce(const Thread& thread) { return !thread.isGroup && thread.id == im_records::kAnnounceID; }

// The list search's one-thread search and hit load for the pane's own
// search; nothing once the home state went, before or while they ran.
QCoro::Task<QList<MessageHit>> searchThread(HomePageState* hub, AliveToken alive, QString key, QString query) {
  // The token is tested before `hub` is touched, since the pane can call this after the home state
  // is gone and the raw pointer says nothing about that.
  if (!alive) co_return QList<MessageHit>();
  auto searching =
      owner_bound::orElse(hub->families().listSearch().searchIn(std::move(key), std::move(query)), QList<MessageHit>());
  auto hits = co_await std::move(searching);
  co_return hits;
}

QCoro::Task<bool> loadThreadHit(HomePageState* hub, AliveToken alive, QString key, MessageHit hit) {
  if (!alive) co_return false;
  // False is the answer in place of a result that can no longer come, the same one given when the
  // state was gone from the start.
  auto loading = owner_bound::orElse(hub->families().listSearch().loadHit(std::move(key), std::move(hit)), false);
  const bool loaded = co_await std::move(loading);
  co_return loaded;
}

// The open thread again, for callbacks that act on it when they run.
const Thread* openOf(HomePageState* hub) { return hub->keys().active(); }

QString presence(HomePageState& hub, const QString& userID) {
  return hub.families().liveness().presenceLine(userID);
}

// A card that cannot be passed on: not selected, quoted or forwarded.
bool lockedCard(HomePageState* hub, const TextMessage& m) { return hub->families().standingRules().lockedCard(m); }

// Sends the voice draft; a refusal it answers with is shown.
QCoro::Task<void> sendVoice(HomePageState* hub, PickedFile clip) {
  // The send is awaited through `live` because `hub` is used again right after it, to show the
  // refusal. An empty answer means there is nothing to show.
  const OwnerBound live = hub_guard::whileShown(*hub);
  const QString error = co_await live(hub->families().outbox().sendPicked(QStringLiteral("voice"), std::move(clip)));
  if (!error.isEmpty()) hub->toast(error);
}

}  // namespace

// A second call while text is already held does nothing. Without that check the composer, emptied
// by the first call, would overwrite the held text with an empty string. An empty draft is held
// too, because what counts is whether the optional is set, not what it contains.
void holdDraftForVoice(HomePageState& hub) {
  if (hub.ui().composer.heldDraft) return;
  hub.ui().composer.heldDraft = hub.ui().composer.draft.text();
  hub.ui().composer.draft.setText(QString());
}

// Does nothing when no text is held, so the callers below can run it on each way out of a
// recording. The text is copied out before the reset, which would otherwise destroy it, and it
// replaces whatever the composer contains by then.
void restoreHeldDraft(HomePageState& hub) {
  if (!hub.ui().composer.heldDraft) return;
  const QString held = *hub.ui().composer.heldDraft;
  hub.ui().composer.heldDraft.reset();
  hub.ui().composer.draft.setText(held);
}

bool strangerLocked(HomePageState& hub, const Thread& thread) {
  return !hub.families().strangers().strangerMayWrite(thread);
}

// `thread` and `room` are read here and not kept. Callbacks capture `key` or `id` by value, or ask
// for the open thread when they run, so they keep working after the thread list has changed. A new
// callback should do the same and allow for a null lookup.
ConversationInputs inputsFor(HomePageState& hub, const Thread& thread, bool split) {
  HomePageState* h = &hub;
  const QString me = hub.session().userID;
  const QString key = thread.key();
  const QString id = thread.id;
  const bool announce = isAnnounce(thread);
  const bool channel = !thread.isGroup && channel_api::isChannelID(id);
  const bool saved = hub.keys().isSavedThread(thread);
  // Friendship is looked up only for what remains after groups, channels and saved messages are
  // ruled out. An announcement thread is not excluded here; the branches below test `announce`
  // first.
  const bool friendChat = !thread.isGroup && !channel && !saved && hub.keys().isFriend(id);
  const GroupRoom* room = groupOf(hub, thread);
  const std::optional<ChannelInfo> record = channel ? hub.channelApi().channelOf(id) : std::nullopt;

  ConversationInputs in;
  // ---- identity and header
  if (announce) in.title = L(QStringLiteral("官方公告"));
  else if (channel) in.title = record ? record->title() : thread.title;
  else in.title = im_records::shownNickname(thread.title);

  // The order of the branches decides: announcement, channel, saved, group, friend. Whatever falls
  // through to the end is a direct chat with someone who is not a friend.
  if (announce) {
    in.subtitle = L(QStringLiteral("频道"));
  } else if (channel) {
    // A channel not known yet has nothing true to say about itself.
    if (record) {
      in.subtitle = channel_pages::channelKindLabel(record->isPublic) + QStringLiteral(" · ") +
                    channel_pages::channelSubsLine(record->subs);
    }
  } else if (saved) {
    const QList<TextMessage> shown = thread.shown();
    // Counts only ordinary messages, those with an empty serviceKind. With five shown messages of
    // which two are service lines, the subtitle says 3.
    const auto plain = std::count_if(shown.cbegin(), shown.cend(), [](const TextMessage& m) { return m.serviceKind.isEmpty(); });
    in.subtitle = L(QStringLiteral("%s 条消息"), QString::number(plain));
  } else if (thread.isGroup) {
    // A group whose record is not loaded is shown with one member and no muted suffix. The suffix
    // is added for status 3 alone.
    const qint64 members = room ? room->memberCount : 1;
    const QString muted = room && room->status == 3 ? L(QStringLiteral(" · 禁言")) : QString();
    in.subtitle = L(QStringLiteral("%s 位成员%s"), QString::number(members), muted);
  } else if (friendChat) {
    in.subtitle = presence(hub, id);
  } else {
    in.subtitle = L(QStringLiteral("还不是好友"));
  }
  // Online is told by comparing the presence line with the localized word, not by a flag. The two
  // texts must therefore match exactly: if the presence line is reworded or extended, this
  // comparison has to change with it.
  in.peerOnline = friendChat && presence(hub, id) == L(QStringLiteral("在线"));
  in.link = hub.gateway().linkState.value();
  in.catchingUp = hub.startup().catchingUp();
  in.onRetryLink = [h] { h->families().start().retryLink(); };
  in.typers = hub.families().liveness().typingNames(thread);
  in.isGroup = thread.isGroup;
  in.otherUnread = hub.families().unread().otherUnread(thread);
  in.myID = me;
  in.face = thread.face;
  in.isSaved = saved;
  in.readOnly = announce || channel;
  in.channelID = channel ? id : QString();
  in.muted = thread.muted;
  // An announcement thread's mute lives in the thread itself, so the change is made inside update
  // and then written to the cache. The toast is built last because it reads the new value: a
  // thread that was not muted reports that mute is now on.
  if (announce) {
    in.onToggleMute = [h, key] {
      Thread* t = h->threads().edit(key);
      if (!t) return;
      h->update([&] { t->muted = !t->muted; });
      h->cache().remember();
      h->toast(t->muted ? L(QStringLiteral("已开启免打扰")) : L(QStringLiteral("已关闭免打扰")));
    };
  }
  // A subscriber's switch is the service's; the owner's stays on this device.
  if (channel && hub.channelApi().channelRole(thread) == u"sub") {
    in.onToggleMute = [h, key] { h->channelApi().toggleChannelMute(key); };
  }
  in.channelJoined = [h](const QString& channelID) { return h->channelApi().joined(channelID); };
  in.colorIndex = thread.color;

  // ---- pins, notice and auto-delete
  if (thread.isGroup) {
    if (room) in.pins = social_api::pinsInChatOrder(room->pins, thread.messages);
  } else if (!channel) {
    in.pins = social_api::pinsInChatOrder(thread.pins, thread.messages);
  }
  in.pins = hub.families().pins().livePins(thread, in.pins);
  in.onOpenPinned = [h](const GroupPin& pin) { h->families().pins().openPinned(pin); };
  in.onUnpin = [h](const GroupPin& pin) { h->families().pins().unpin(pin); };
  in.pinFlash = hub.traffic().pinEditMark(key);
  if (room) {
    in.groupNotice = room->notification;
    in.noticeImages = room->noticeImages;
  }
  if (room && thread.isGroup && room->hasNotice()) {
    in.onOpenNotice = [h, id] { h->families().groupNotices().openGroupNotice(id); };
  }
  in.autoDeleteDays = hub.families().removals().autoDeleteOf(thread);
  if (!saved && !channel && !announce) in.onOpenAutoDelete = [h, key] { h->families().groupNotices().openAutoDelete(key); };
  // Never in a channel, only for staff in a group, and for either side in a direct chat. For a
  // channel this is a starting value, since fillChannelInputs gets the inputs at the end.
  in.mayUnpin = channel ? false : thread.isGroup ? hub.groups().staffGroups().contains(id) : true;
  in.threadKey = key;

  // ---- messages, search, jumps
  in.searchTick = hub.ui().searchSerial;
  in.jumpTarget = hub.ui().jumpId;
  in.jumpTick = hub.ui().jumpSerial;
  in.messages = thread.messages;
  // Handed over by address, so the pane and the hub work on the same draft and text being typed is
  // not lost when the inputs are built anew. The draft belongs to the hub.
  in.draft = &hub.ui().composer.draft;
  // The composer resolves what is typed against the open thread's book.
  hub.ui().composer.draft.book = hub.families().mentions().mentionBook(&thread);
  // Read from the book assigned just above; taken any earlier it would list the members of the
  // thread that was open before.
  in.mentionPool = hub.ui().composer.draft.book.members();
  // Rows are painted by a pane that may outlive this state by a turn.
  const AliveToken alive = hub.aliveToken();
  // Finds the message's thread by key, not by what is open now. When the home state or the thread
  // is gone, the row still gets its plain text, with no names and no ranges to mark.
  in.mentionView = [h, key, alive](const TextMessage& m) -> std::tuple<QStringList, QList<QPair<int, int>>, QString> {
    if (!alive) return {{}, {}, m.text};
    const Thread* t = h->threads().find(key);
    if (!t) return {{}, {}, m.text};
    return h->families().mentions().mentionView(*t, m, true);
  };
  if (thread.isGroup) {
    in.onLoadMentionPool = [h, id] { h->families().mentions().loadMentionPool(id); };
  }
  in.editBusy = hub.ui().composer.editSaving;
  in.recording = hub.ui().composer.recording;
  in.blockNote = hub.families().standingRules().blockNote(thread).value_or(QString());
  in.mutedUntil = hub.families().standingRules().mutedUntil(thread);
  in.onRepaint = [h] { h->update(); };
  in.strangerLocked = strangerLocked(hub, thread);
  in.strangerNote = L(QStringLiteral("对方只接收好友的消息"));
  // The lock's way out: the friend request, asked from the add-friend page.
  if (in.strangerLocked && !announce) in.onAddFriend = [h, id] { h->families().side().addFriend(id); };
  if (hub.window().hasPage(QStringLiteral("info"))) in.onOpenInfo = [h, key] { h->families().side().openInfo(key); };
  in.onChatMenu = [h](QRectF global) { h->families().info().chatMenu(global.toAlignedRect()); };
  if (thread.isGroup && hub.window().hasPage(QStringLiteral("member"))) {
    in.onOpenMember = [h, id](const QString& userID) { h->families().info().openMember(id, userID); };
  }
  // A block in either direction counts, and so does a peer whose account is marked deleted. Groups
  // skip the test because these sets are keyed by user ID.
  in.blocked = !thread.isGroup && (hub.people().blockedPeers().contains(id) || hub.people().blockedBy().contains(id) ||
                                   hub.standing().peerStandings().value(id).status == u"deleted");
  if (hub.ui().replyTo) {
    in.replyName = hub.keys().friendTitle(hub.ui().replyTo->sendID);
    in.replyLabel = chat_lines::quoteLabel(*hub.ui().replyTo);
  }
  in.smileOpen = hub.ui().composer.smileOpen;
  in.clock = [](qint64 t) { return row_preview::clock(t); };
  // Once the home state is gone, the bare user ID stands in for the name, so a late repaint still
  // has something to draw.
  in.senderLabel = [h, alive](const QString& userID) {
    if (!alive) return userID;
    return h->families().sending().senderLabel(userID);
  };
  // The text is read from the draft at the moment of sending, not when these inputs were built.
  in.onSend = [h] { h->families().sending().send(h->ui().composer.draft.text()); };
  in.pasted = hub.ui().composer.pasted;
  in.onDropPasted = [h] { h->update([h] { h->ui().composer.pasted.reset(); }); };
  in.clipKey = key;
  in.onRetry = [h](const TextMessage& m) { h->families().sending().retrySend(m); };
  // The draft rule: the open thread keeps what is typed, unless an edit runs.
  in.onDraftChanged = [h](const QString& text) {
    // The text is stored under the thread open at the time of the call. While an edit runs the
    // composer contains the edited message's text, which must not become the thread's draft.
    const Thread* t = openOf(h);
    if (!t || h->ui().editing || !h->shown()) return;
    h->threads().setDraft(t->key(), text);
  };
  in.onTyping = [h] {
    h->families().liveness().pulseTyping(h->ui().composer.draft.text());
  };
  // The order matters: an invite is tested before the service kinds, so it gets the full message
  // menu whatever its serviceKind is. Call records and service notices get the shorter path
  // through noticeMenu, and any other service message opens no menu at all.
  in.onMessageMenu = [h, announce](const TextMessage& m, const MessagePeek& peek) {
    if (announce) {
      h->channelApi().announceMenu(m, peek);
    } else if (social_api::isGroupInvite(m)) {
      h->families().messageMenu().messageMenu(m, peek);
    } else if (HomeStaging::callRecord(m) || HomeStaging::serviceNotice(m)) {
      h->families().messageMenu().noticeMenu(m, peek);
    } else if (m.serviceKind.isEmpty()) {
      h->families().messageMenu().messageMenu(m, peek);
    }
  };
  in.onPickTile = [h](const TextMessage& m) { h->families().messageMenu().pickTile(m); };
  in.onOpenMedia = [h](const TextMessage& m) { h->families().messageMenu().openMedia(m); };
  in.onOpenGroupCard = [h](const TextMessage& m) { h->families().groupInvites().openGroupCard(m); };
  // A shared post's tap leads to its author's moments, once that page exists.
  if (hub.moments().opensUserMoments()) {
    in.onOpenMoment = [h](const MomentShare& share) {
      h->families().glue().openSharedMoment(share.userID, share.name, share.face);
    };
  }
  in.momentName = [h](const MomentShare& share) { return h->families().glue().momentName(share.userID, share.name); };
  in.momentBubbles = [h](std::function<QString(const MomentShare&)> nameOf) {
    return h->moments().shareBubbles(std::move(nameOf));
  };
  // The reply rule; where replies are off (a held or frozen group among
  // others) the pane's reply gestures and reaction chips are inert too.
  in.replyOff = hub.families().sending().replyOff(thread);
  // Worked out once here and captured by value, so the reply callback follows the state of this
  // build; a new block takes effect when the inputs are built again.
  const bool noReplies = announce || channel || in.replyOff ||
                         (!thread.isGroup && (hub.people().blockedPeers().contains(id) || hub.people().blockedBy().contains(id)));
  in.onReply = [h, noReplies](const TextMessage& m) {
    if (noReplies || !m.serviceKind.isEmpty() || social_api::isGroupInvite(m) || lockedCard(h, m)) return;
    // A reply and an edit exclude each other, as both use the one composer. Both fields change in
    // the same update, so no repaint sees the two set together.
    h->update([&] {
      h->ui().replyTo = m;
      h->ui().editing.reset();
    });
  };
  // The panel toggle: not while a voice clip waits or records.
  in.onToggleSmile = [h] {
    const Thread* t = openOf(h);
    if ((t && t->voiceClip) || h->ui().composer.recording) return;
    h->update([h] { h->ui().composer.smileOpen = !h->ui().composer.smileOpen; });
  };
  in.onCloseSmile = [h] {
    if (h->ui().composer.smileOpen) h->update([h] { h->ui().composer.smileOpen = false; });
  };
  // A call record calls back only where there is a call engine.
  if (hub.calls().available()) {
    in.onCall = [h](const QString& kind) { h->families().glue().startCall(kind); };
  }
  in.groupKnown = [h](const QString& groupID) {
    return std::any_of(h->groups().rooms().cbegin(), h->groups().rooms().cend(),
                       [&](const GroupRoom& g) { return g.groupID == groupID; });
  };
  // A group whose record is not loaded allows reactions, as a direct chat does.
  in.reactionsAllowed = room ? room->allowReactions : true;
  in.onToggleReaction = [h](const TextMessage& m, const QString& emoji) {
    h->families().reactions().toggleReaction(m, emoji);
  };
  if (thread.isGroup) {
    GroupNotices& notices = hub.families().groupNotices();
    in.mutedMembers = notices.mutedIn(id);
    for (const auto& [userID, label] : notices.rolesOf(id)) in.roles.insert(userID, label);
  }
  if (thread.isGroup) {
    // The members' read positions for the ticks: the group's seen list, and
    // what friends' own records say (as the chat list's ticks read them).
    QSet<QString> listed;
    // The group's own seen list goes first and wins. A friend's record only fills in for someone
    // not listed, so each friend appears once: listed at 40 with a record of 35, the friend stays
    // at 40. A record of 0 means nothing read and adds no entry.
    for (const SeenMember& s : hub.reads().seenBy(id)) {
      in.seen << Seen{s.userID, s.name, s.face, s.readSeq};
      listed.insert(s.userID);
    }
    for (const Person& p : hub.people().friends()) {
      const qint64 read = p.reads.value(id);
      if (read > 0 && !listed.contains(p.userID)) in.seen << Seen{p.userID, p.title(), p.faceURL, read};
    }
  }
  in.faces.insert(me, Face{hub.profile().myNick(), hub.profile().myFace()});
  for (const Person& p : hub.people().friends()) in.faces.insert(p.userID, Face{p.title(), p.faceURL});
  in.onClearReply = [h] { h->update([h] { h->ui().replyTo.reset(); }); };
  in.onAttach = [h](std::function<QRectF()> anchor) { h->families().outbox().attachSheet(std::move(anchor)); };
  // No stickers in channels: neither the shelf nor sending.
  if (!channel) {
    in.stickers = &h->stickerShelf();
    in.onSendSticker = [h](const Sticker& sticker) { h->families().cards().sendSticker(sticker); };
  }
  in.onOpenPack = [h](const QString& packID) { h->window().openStickerPack(packID, QString()); };
  in.onOpenMyStickers = [h] { h->window().openMyStickers(); };
  in.onOpenStickerStore = [h] { h->window().openStickerStore(); };
  // The file rule; the composer opens with every file handed in.
  if (!channel) {
    // Going over the limit brings a toast but cuts nothing: with 12 files the toast names the
    // limit of 9, and all 12 still go to openComposer.
    in.onComposeFiles = [h](const QList<PickedFile>& files) {
      if (files.size() > kFilesAtOnce) h->toast(L(QStringLiteral("一次最多 %s 个"), QString::number(kFilesAtOnce)));
      h->families().outbox().openComposer(files);
    };
  }
  // The flag and the held draft change in one update, so the pane is not repainted as recording
  // with the typed text still in the composer.
  in.onRecordStart = [h] {
    h->update([h] {
      h->ui().composer.recording = true;
      holdDraftForVoice(*h);
    });
  };
  // The recording flag is cleared first, on each way out. Without a file the held text comes back,
  // and then the error decides: "mic_denied" leads to the microphone settings, any other text is
  // shown as a toast, and an empty or absent one ends quietly.
  in.onRecorded = [h](std::optional<PickedFile> file, std::optional<QString> error) {
    h->update([h] { h->ui().composer.recording = false; });
    if (!file) {
      h->update([h] { restoreHeldDraft(*h); });
      const QString text = error.value_or(QString());
      if (text == u"mic_denied") {
        h->window().micSettings(L(QStringLiteral("录语音要用麦克风。请在系统设置里允许 Pavlor 使用麦克风。")));
      } else if (!text.isEmpty()) {
        h->toast(text);
      }
      return;
    }
    Thread* t = h->keys().editActive();
    // A clip of 600 bytes is kept and one of 599 is dropped. A kept clip leaves the typed text
    // held, because the voice draft now takes its place; onDiscardDraft or onSendDraft gives it
    // back. A dropped clip, or no open thread, restores the text at once.
    if (t && file->length() >= kVoiceMinBytes) {
      h->update([&] { t->voiceClip = *file; });
    } else {
      h->update([h] { restoreHeldDraft(*h); });
    }
  };
  in.onLoadNeighbor = [h](qint64 anchorSeq, bool older) { return h->families().history().loadNeighbor(anchorSeq, older); };
  in.onSearchServer = [h, alive = hub.aliveToken(), key](QString query) {
    return searchThread(h, alive, key, std::move(query));
  };
  in.onLoadHit = [h, alive = hub.aliveToken(), key](MessageHit hit) {
    return loadThreadHit(h, alive, key, std::move(hit));
  };
  in.editing = hub.ui().editing.has_value();
  in.editText = hub.ui().editing ? hub.ui().editing->text : QString();
  in.onCancelEdit = [h] { h->families().edits().cancelEdit(); };
  in.hasVoiceDraft = thread.voiceClip.has_value();
  in.voiceSeconds = thread.voiceClip ? int(thread.voiceClip->seconds) : 0;
  in.voice = &hub.voice();
  in.downloads = hub.downloads().center();
  in.links = &hub.links();
  in.micHold = hub.micHold();
  in.media = hub.hostMedia();
  in.videos = hub.inlineVideos();
  in.urls = &hub.urls();
  in.line = hub.line();
  in.onPlayDraft = [h] {
    const Thread* t = openOf(h);
    if (!t || !t->voiceClip) return;
    // A clip that carries no type is played as audio/mp4.
    const QString mime = t->voiceClip->type.isEmpty() ? QStringLiteral("audio/mp4") : t->voiceClip->type;
    h->voice().toggleBytes(t->voiceClip->bytes, mime);
  };
  in.onDiscardDraft = [h] {
    h->voice().clear();
    Thread* t = h->keys().editActive();
    // The held text is restored even when no thread is open any more; otherwise it would stay held
    // and block the next hold.
    h->update([&] {
      if (t) t->voiceClip.reset();
      restoreHeldDraft(*h);
    });
  };
  in.onSendDraft = [h] {
    Thread* t = h->keys().editActive();
    if (!t || !t->voiceClip) return;
    // A copy, because the reset below destroys the clip inside the thread before it is sent.
    const PickedFile clip = *t->voiceClip;
    h->voice().clear();
    h->update([&] {
      t->voiceClip.reset();
      restoreHeldDraft(*h);
    });
    // Started and not awaited: the callback returns at once, and sendVoice reports a refusal by
    // itself.
    sendVoice(h, clip);
  };
  in.selected = hub.ui().selected;
  in.onToggleSelect = [h](const TextMessage& m) {
    if (m.localStatus == u"failed" || lockedCard(h, m)) return;
    h->update([&] {
      // QSet::remove answers whether the ID was there, so this one line is the toggle: a selected
      // message is taken out, any other is put in.
      if (!h->ui().selected.remove(m.id)) h->ui().selected.insert(m.id);
    });
  };
  in.onClearSelection = [h] { h->update([h] { h->ui().selected.clear(); }); };
  in.onDeleteSelected = [h, announce] {
    const Thread* t = openOf(h);
    if (announce || !t) return;
    QList<TextMessage> picked;
    // Walks the thread rather than the selected set, which has no order. The messages come out in
    // chat order, and a selected ID no longer in the thread is skipped.
    for (const TextMessage& m : std::as_const(t->messages)) {
      if (h->ui().selected.contains(m.id)) picked << m;
    }
    h->families().deleting().deleteMessages(picked);
  };
  in.onForwardSelected = [h] {
    const Thread* t = openOf(h);
    if (!t) return;
    QList<TextMessage> picked;
    for (const TextMessage& m : std::as_const(t->messages)) {
      // Stricter than deleting: a service message can be selected and deleted but is left out of a
      // forward. Locked cards are tested again here because the selection may be older than the
      // rule that locks them.
      if (h->ui().selected.contains(m.id) && m.serviceKind.isEmpty() && !lockedCard(h, m)) picked << m;
    }
    h->families().forwarding().forwardMany(picked);
  };
  if (thread.isGroup) {
    in.unreadMentions = hub.families().unread().unreadMentions(thread);
    in.onSeeMention = [h, key](const QString& messageID) {
      Thread* t = h->threads().edit(key);
      if (t) h->families().unread().seeMention(*t, messageID);
    };
  }
  in.dust = &hub.ui().composer.dust;
  in.drops = hub.drops();
  in.reactionBurst = hub.traffic().lastReaction();
  in.reactionBurstAt = hub.traffic().lastReactionAt();
  // Only the single-pane layout has a chat to leave; in the split layout the callback stays empty.
  if (!split) {
    in.onLeave = [h] { h->families().escaping().leaveChat(); };
  }
  in.hooks = &hub.ui().composer.hooks;
  in.onEscape = [h] { return h->families().escaping().escape(); };
  in.onEditLast = [h] { return h->families().edits().editLast(); };
  in.onOpenChannelQuote = [h](const QString& quote) { h->channelApi().openChannelQuote(quote); };
  in.onOpenAnnounce = [h](const QString& quote) { h->channelApi().openAnnounce(false, quote); };
  in.onOpenChannelCard = [h](const ChannelCard& card) { h->channelApi().openChannelCard(card); };
  // Last: a channel's own rules replace a chat's.
  if (channel) hub.channelApi().fillChannelInputs(thread, in);
  return in;
}

}  // namespace home_handover
