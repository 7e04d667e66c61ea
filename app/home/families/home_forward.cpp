/*
 * Forwards existing messages into the chats the user picks. A request is checked, widened to its
 * albums, capped by the picker and then sent by forwardTo, chat by chat and in message order. The
 * free functions do the counting and build each send; the coroutines of HomeForward do the
 * waiting, the toasts and the changes to the stores. Each acknowledged copy is filed into its live
 * thread before the next one is sent. The hub may go during a wait, so forwardBound, forwardMany,
 * forwardPace and forwardTo hold a guard on it, while pickForwardTargets and sendForwarded touch
 * nothing of it after their awaits.
 */
#include "home/families/home_forward.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <QSet>
#include <QStringList>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "conversation/chat_lines.h"
#include "core/alive_guard.h"
#include "home/families/home_actions.h"
#include "home/ports/standing_rules.h"
#include "home/ports/opening.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home/views/home_order.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "channels/channel_records.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace home_forward {

// Both conditions count: a message of another kind travels as a single item even when it carries
// an album ID.
bool albumMedia(const TextMessage& m) {
  return !m.mediaAlbumID.isEmpty() && (m.mediaKind == u"image" || m.mediaKind == u"video");
}

// Collects the picked IDs and their albums first, then walks `all` once and takes whatever matches
// either. With `all` = p1, p2, x, p3, where the three p are uploaded photos of one album, picking
// p3 and x gives p1, p2, x, p3.
QList<TextMessage> withAlbumSiblings(const QList<TextMessage>& all, const QList<TextMessage>& picked) {
  QSet<QString> albums;
  QSet<QString> pickedIDs;
  for (const TextMessage& m : picked) {
    pickedIDs.insert(m.id);
    if (albumMedia(m)) albums.insert(m.mediaAlbumID);
  }
  // Without an album the picked list goes back untouched, in the caller's order and not in that of
  // `all`.
  if (albums.isEmpty()) return picked;
  QList<TextMessage> out;
  QSet<QString> kept;
  for (const TextMessage& m : all) {
    // A sibling still uploading has nothing to point a copy at.
    const bool sibling = albumMedia(m) && albums.contains(m.mediaAlbumID) && !m.mediaURL.isEmpty();
    // The upload condition applies to added siblings only; a message the user picked is kept even
    // without a media URL.
    if (pickedIDs.contains(m.id) || sibling) {
      out.append(m);
      kept.insert(m.id);
    }
  }
  // Picked messages that `all` lacks must not get lost. When `all` is empty, as withAlbums passes
  // it if no thread holds the first message, the whole result comes from this loop.
  for (const TextMessage& m : picked) {
    if (!kept.contains(m.id)) out.append(m);
  }
  return out;
}

// Up to 10 messages may go to 100 chats; above that, messages times chats stays within 1000. 11
// messages give 90 chats and 30 give 33. At 1001 the division yields 0 and the clamp lifts it to
// 1. The early return also keeps n = 0 away from the division.
int forwardChatLimit(int n) {
  if (n <= 10) return 100;
  return std::clamp(1000 / n, 1, 100);
}

// Counts the members that travel, not those of the source album: two photos out of an album of
// five get count 2 and the indexes 0 and 1, in the order of `messages`.
QHash<QString, AlbumPlace> forwardAlbumPlaces(const QList<TextMessage>& messages) {
  QList<QString> order;
  QHash<QString, QList<QString>> groups;
  for (const TextMessage& m : messages) {
    if (!albumMedia(m)) continue;
    if (!groups.contains(m.mediaAlbumID)) order.append(m.mediaAlbumID);
    groups[m.mediaAlbumID].append(m.id);
  }
  QHash<QString, AlbumPlace> places;
  for (const QString& album : std::as_const(order)) {
    const QList<QString>& ids = groups[album];
    // A lone member gets no place, and forwardTo then sends it without album fields.
    if (ids.size() < 2) continue;
    for (int i = 0; i < ids.size(); ++i) places.insert(ids[i], AlbumPlace{album, int(ids.size()), i});
  }
  return places;
}

// Each target costs one paced step per started block of ten messages. 25 messages make 3 blocks,
// so 6 targets need 18 steps and are not large, while 7 need 21 and are. The 64-bit arithmetic
// keeps the product from overflowing.
bool largeRun(int messages, int targets) {
  const qint64 blocks = (qint64(messages) + 9) / 10;
  return blocks * targets > kPaceWindowSteps;
}

// Two sliding windows share one list: at most 18 steps within 10 seconds and 55 within a minute.
// After 18 steps at time 0, a call at 9999 is refused and one at 10000 passes. A refused call
// still drops the old stamps but adds none. `now` has to come from a clock that does not run
// backwards, or the ages are wrong.
bool paceStep(QList<qint64>& stamps, qint64 now) {
  stamps.removeIf([now](qint64 t) { return now - t >= kPaceMinuteMs; });
  const auto recent = std::count_if(stamps.cbegin(), stamps.cend(), [now](qint64 t) { return now - t < kPaceWindowMs; });
  if (recent >= kPaceWindowSteps || stamps.size() >= kPaceMinuteSteps) return false;
  stamps.append(now);
  return true;
}

// Fills the text options first in every case; a media send then takes the target, quote and
// forward ID over from them. The order of the branches matters: an invite leaves before any quote
// is set, and a card leaves with the card but no quote.
ForwardForm forwardedForm(const Thread& target, const TextMessage& m, const std::optional<AlbumFields>& album,
                          const std::optional<ChannelInfo>& channel, const QString& forwardId,
                          const QString& senderName) {
  ForwardForm form;
  form.text = m.text;
  ImGateway::TextOptions& t = form.textOptions;
  // One of the two stays empty: a group send names groupID, a direct send recvUserID.
  t.groupID = target.isGroup ? target.id : QString();
  t.recvUserID = target.isGroup ? QString() : target.id;
  t.forwardId = forwardId;
  if (social_api::isGroupInvite(m)) {
    t.serviceKind = QStringLiteral("group_invite");
    return form;
  }
  // Only a post with a positive sequence number can be quoted with a way back to it, since the
  // quote ID is built from channel and sequence. A channel post at 0 gets the ordinary quote with
  // the sender's name, and one with a card takes the card branch.
  if (channel && m.seq > 0 && m.card.isEmpty()) {
    t.quoteName = L(QStringLiteral("转发自 %s"), channel->title());
    t.quoteText = L(QStringLiteral("查看频道"));
    t.quoteMsgID = channel_api::channelQuoteID(channel->id, m.seq);
  } else if (!m.card.isEmpty()) {
    t.card = m.card;
    return form;
  } else {
    // An announcement is known by its sender ID or by the `ann:` prefix of its message ID. It
    // passes its own ID on as the quote target; an ordinary message quotes just the sender's name,
    // with no text or ID behind it.
    const bool announcement = announce::isAnnounceID(m.sendID) || m.id.startsWith(u"ann:");
    t.quoteName = L(QStringLiteral("转发自 %s"), announcement ? L(QStringLiteral("官方公告")) : senderName);
    t.quoteText = announcement ? L(QStringLiteral("查看详情")) : QString();
    t.quoteMsgID = announcement ? m.id : QString();
  }
  if (!m.isMedia()) return form;
  form.media = true;
  ImGateway::MediaOptions& o = form.mediaOptions;
  o.kind = m.mediaKind;
  o.url = m.mediaURL;
  o.name = m.mediaName;
  o.size = m.mediaSize;
  o.seconds = m.mediaSeconds;
  o.width = m.mediaWidth;
  o.height = m.mediaHeight;
  // sendForwarded passes nothing but mediaOptions for a media form, so the text has to travel as
  // the caption, and the quote and target fields are repeated below for the same reason.
  o.caption = m.text;
  o.albumId = album ? album->id : QString();
  o.albumIndex = album ? album->index : 0;
  o.albumCount = album ? album->count : 0;
  o.quoteName = t.quoteName;
  o.quoteText = t.quoteText;
  o.quoteMsgID = t.quoteMsgID;
  o.groupID = t.groupID;
  o.recvUserID = t.recvUserID;
  o.forwardId = forwardId;
  return form;
}

}  // namespace home_forward

using namespace home_forward;

HomeForward::HomeForward(HomePageState& hub, Sender send) : hub_(hub), send_(std::move(send)) {}

// Takes the clock in microseconds, or the last value plus one when the clock has not moved past
// it. Two calls in millisecond 5 give 5000 and 5001, and a clock set back still yields rising
// values.
qint64 HomeForward::nextMicros() {
  lastMicros_ = std::max(hub_.timers().nowMs() * 1000, lastMicros_ + 1);
  return lastMicros_;
}

// True means that the user has already been told, so the caller just stops. Messages without a
// channel source pass, as do those of a channel that is the user's own or allows forwarding.
bool HomeForward::channelRefuses(const TextMessage& message) {
  const std::optional<ChannelInfo> channel = hub_.channelApi().channelSource(message);
  if (!channel || channel->mine() || channel->forward) return false;
  hub_.toast(L(QStringLiteral("博主不允许转发这个频道的内容")));
  return true;
}

// Siblings are looked up only in the thread that holds the first message, so a selection should
// come from one chat.
QList<TextMessage> HomeForward::withAlbums(const QList<TextMessage>& messages) const {
  const Thread* from = messages.isEmpty() ? nullptr : hub_.keys().holding(messages.first());
  return withAlbumSiblings(from ? from->messages : QList<TextMessage>{}, messages);
}

// Empty up to 10 messages, where the cap is still the full 100. 20 messages give a note that names
// 50 chats.
QString HomeForward::forwardLimitNote(int n) const {
  const int cap = forwardChatLimit(n);
  if (cap >= 100) return {};
  return L(QStringLiteral("这次有 %s 条消息，最多发给 %s 个聊天"), n, cap);
}

QCoro::Task<void> HomeForward::forward(TextMessage message, bool album) {
  return owner_bound::quietly(forwardBound(std::move(message), album));
}

QCoro::Task<void> HomeForward::forwardBound(TextMessage message, bool album) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  // Both refusals come before the picker opens, so nobody chooses chats for a message that cannot
  // go.
  if (h.families().standingRules().lockedCard(message)) {
    h.toast(L(QStringLiteral("私有邀请卡片不能转发")));
    co_return;
  }
  if (channelRefuses(message)) co_return;
  const QList<TextMessage> set = album ? withAlbums({message}) : QList<TextMessage>{message};
  QString subject;
  if (set.size() == 1) {
    subject = chat_lines::quoteLabel(message);
  } else {
    subject = L(QStringLiteral("[合集] %s 个"), set.size());
  }
  // The limit goes by the widened set and not by the one message asked for: a photo that brings
  // its album of 12 may go to 83 chats.
  const int n = int(set.size());
  const int cap = forwardChatLimit(n);
  const QString note = forwardLimitNote(n);
  const QList<Thread> targets = co_await held(pickForwardTargets(note, subject, QString(), cap));
  if (targets.isEmpty()) co_return;
  co_await forwardTo(targets, set, true);
}

QCoro::Task<void> HomeForward::forwardMany(QList<TextMessage> messages) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  if (messages.isEmpty()) co_return;
  // The check stops at the first message with a channel source, and that channel's answer stands
  // for the whole selection.
  for (const TextMessage& m : std::as_const(messages)) {
    if (h.channelApi().channelSource(m)) {
      if (channelRefuses(m)) co_return;
      break;
    }
  }
  // A lone message takes the path of forward with its album, which adds the check for locked cards
  // and a subject made from the message.
  if (messages.size() == 1) {
    co_await held(forwardBound(messages.first(), true));
    // Cleared even when the picker was closed.
    h.update([&h] { h.ui().selected.clear(); });
    co_return;
  }
  const QList<TextMessage> set = withAlbums(messages);
  const int n = int(set.size());
  const QString subject = L(QStringLiteral("%s 条消息"), n);
  const QList<Thread> targets = co_await held(pickForwardTargets(forwardLimitNote(n), subject, QString(), forwardChatLimit(n)));
  if (targets.isEmpty()) co_return;
  // With clearReply off, a reply in progress survives the forward of a selection.
  co_await forwardTo(targets, set, false);
}

// Asks paceStep again every 400 ms until a step is granted. The stamps come by value, so the
// caller must store the returned list or the step just taken is forgotten.
QCoro::Task<QList<qint64>> HomeForward::forwardPace(QList<qint64> stamps) {
  const OwnerBound held = hub_guard::whileAlive(hub_);
  TimerSource& timers = hub_.timers();
  // The guard is tested again after each sleep because the timers are reached through the hub.
  while (held) {
    if (paceStep(stamps, timers.monotonicMs())) break;
    co_await timers.sleep(std::chrono::milliseconds(kPaceRecheckMs));
  }
  co_return stamps;
}

// Sends one copy at a time, all messages to one target before the next target starts. A failed
// copy ends its target only: copies already sent there stay, and the target counts as failed.
QCoro::Task<void> HomeForward::forwardTo(QList<Thread> targets, QList<TextMessage> messages, bool clearReply) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  const int n = int(messages.size());
  const int total = int(targets.size());
  const bool large = largeRun(n, total);
  if (large) h.toast(L(QStringLiteral("正在转发，请稍候")));
  // All copies of this run, in every target, share this ID.
  const QString forwardId = QStringLiteral("f") + QString::number(nextMicros());
  QList<qint64> stamps;
  const QHash<QString, AlbumPlace> places = forwardAlbumPlaces(messages);
  int done = 0;
  int failed = 0;
  std::optional<QString> error;

  for (int j = 0; j < total; ++j) {
    const Thread target = targets.at(j);
    // Maps a source album to its new ID within one target. Starting empty for each target gives
    // every chat its own album ID, while members in the same chat share one.
    QHash<QString, QString> renumbered;
    bool whole = true;
    for (int i = 0; i < n; ++i) {
      const TextMessage message = messages.at(i);
      std::optional<AlbumFields> album;
      if (const auto place = places.constFind(message.id); place != places.cend()) {
        QString id = renumbered.value(place->album);
        if (id.isEmpty()) {
          // The suffix is the number of albums already renumbered for this target. If nextMicros
          // gives 5000 and then 5001, two albums become a50000 and a50011.
          id = QStringLiteral("a") + QString::number(nextMicros()) + QString::number(renumbered.size());
          renumbered.insert(place->album, id);
        }
        album = AlbumFields{id, place->index, place->count};
      }
      // One step covers up to ten messages, the same blocks largeRun counts: 25 messages wait at i
      // = 0, 10 and 20. The stamps live outside both loops, so the limits hold across targets.
      if (large && i % 10 == 0) {
        QList<qint64> paced = co_await held(forwardPace(stamps));
        stamps = std::move(paced);
        // Appears at every 18th target and counts the targets already dealt with, failed ones
        // included.
        if (i == 0 && j > 0 && j % kPaceWindowSteps == 0) h.toast(L(QStringLiteral("正在转发 %s/%s"), j, total));
      }
      std::optional<ChannelInfo> channel = h.channelApi().channelSource(message);
      std::optional<TextMessage> copy;
      // A gateway error turns into a missing copy instead of ending the run, and the first error
      // text is kept for the summary.
      try {
        TextMessage sent = co_await sendForwarded(target, message, album, channel, forwardId);
        copy = std::move(sent);
      } catch (const GatewayException& e) {
        // blockedText is given the hub, so the guard has to be tested inside the handler as well.
        if (!held) co_return;
        if (!error) error = home_actions::blockedText(h, e.message);
      }
      if (!held) co_return;
      if (!copy) {
        whole = false;
        break;
      }
      acceptForward(target, *copy);
    }
    if (whole) ++done;
    else ++failed;
  }

  if (!held) co_return;
  // If no target received everything, the selection and the reply are left alone here.
  if (done > 0) {
    h.update([&h, clearReply] {
      if (clearReply) h.ui().replyTo.reset();
      h.ui().selected.clear();
    });
    h.cache().remember();
  }
  const QString reason = error.value_or(L(QStringLiteral("发送失败")));
  // Only a single picked chat is opened. With several picked, the user stays put even when just
  // one of them succeeded.
  if (total == 1 && done == 1) {
    revealForwarded(targets.first());
    h.toast(L(QStringLiteral("已转发到 %s"), targets.first().title));
  } else if (done > 0 && failed > 0) {
    h.toast(L(QStringLiteral("已转发 %s 个，%s 个没发出去：%s"), done, failed, reason));
  } else if (done > 0) {
    h.toast(L(QStringLiteral("已转发到 %s 个聊天"), done));
  } else {
    h.toast(reason);
  }
}

// Parameters are taken by value because the coroutine needs them across its awaits. Errors pass
// through to forwardTo, which decides what a failure means.
QCoro::Task<TextMessage> HomeForward::sendForwarded(Thread target, TextMessage message,
                                                    std::optional<AlbumFields> album,
                                                    std::optional<ChannelInfo> channel, QString forwardId) {
  const QString sender = home_actions::publicName(hub_, message.sendID, message.senderName);
  ForwardForm form = forwardedForm(target, message, album, channel, forwardId, sender);
  if (send_) {
    TextMessage sent = co_await send_(std::move(form));
    co_return sent;
  }
  ImGateway& gateway = hub_.gateway();
  if (form.media) {
    TextMessage sent = co_await gateway.sendMedia(std::move(form.mediaOptions));
    co_return sent;
  }
  TextMessage sent = co_await gateway.sendText(std::move(form.text), std::move(form.textOptions));
  co_return sent;
}

// Finds the target's thread or creates it, so a friend without a chat has a place for the copy.
// Title, face and color are then overwritten from the picked entry in both cases.
Thread& HomeForward::liveThread(const Thread& target) {
  const QString key = HomeKeys::key(target.id, target.isGroup);
  Thread* live = hub_.threads().edit(key);
  if (!live) live = &hub_.threads().insert(key, Thread(target.id, target.isGroup, target.title));
  live->title = target.title;
  live->face = target.face;
  live->color = target.color;
  return *live;
}

Thread* HomeForward::acceptForward(const Thread& target, const TextMessage& copy) {
  Thread* live = nullptr;
  // The lambda writes to a local by reference, so this relies on update running it before
  // returning.
  hub_.update([&] { live = fileCopy(target, copy); });
  return live;
}

Thread* HomeForward::fileCopy(const Thread& target, const TextMessage& copy) {
  Thread& live = liveThread(target);
  live.hidden = false;
  live.sortTime = copy.sendTime;
  // A copy whose ID is already in the thread is not added twice, though the thread is still
  // unhidden and its sort time set.
  const bool known = std::any_of(live.messages.cbegin(), live.messages.cend(),
                                 [&](const TextMessage& m) { return m.id == copy.id; });
  if (!known) {
    live.messages.append(copy);
    thread_order::sortMessages(live.messages);
  }
  return &live;
}

void HomeForward::revealForwarded(const Thread& target) {
  HomePageState& h = hub_;
  // An information page this closes has nothing left to do afterwards.
  h.ui().revealed = true;
  // This call closes such pages, so the flag has to be set before it.
  h.window().toRoot();
  const QString key = liveThread(target).key();
  h.families().opening().openThread(key, false);
}

QList<Thread> HomeForward::forwardTargets() const {
  const HomePageState& h = hub_;
  QList<Thread> out;
  // A friend or group without a thread counts as 0, which puts it behind those with activity.
  const auto activityOf = [&h](const QString& key) -> qint64 {
    const Thread* live = h.threads().find(key);
    return live ? HomeOrder::activity(*live) : 0;
  };
  for (const Person& p : h.people().friends()) {
    Thread t(p.userID, false, p.title());
    t.face = p.faceURL;
    t.sortTime = activityOf(HomeKeys::key(p.userID, false));
    out.append(std::move(t));
  }
  for (const GroupRoom& g : h.groups().rooms()) {
    // A group name made of blanks falls back to the group ID.
    const QString name = g.name.trimmed();
    Thread t(g.groupID, true, name.isEmpty() ? g.groupID : name);
    t.face = g.faceURL;
    t.color = int(g.colorIndex);
    t.sortTime = activityOf(HomeKeys::key(g.groupID, true));
    out.append(std::move(t));
  }
  // Stable, so that equal times, such as the zeros of targets without a thread, keep friends ahead
  // of groups and each in store order.
  std::stable_sort(out.begin(), out.end(), [](const Thread& a, const Thread& b) { return a.sortTime > b.sortTime; });
  return out;
}

QCoro::Task<QList<Thread>> HomeForward::pickForwardTargets(QString note, QString subject, QString action, int max,
                                                           std::optional<QList<Thread>> targets, QString title) {
  HomePageState& h = hub_;
  ForwardPick pick;
  // No list means the usual friends and groups. A list that is given but empty is not replaced and
  // ends at the toast below.
  pick.targets = targets ? *targets : forwardTargets();
  if (pick.targets.isEmpty()) {
    h.toast(L(QStringLiteral("还没有可以转发的好友或群")));
    co_return {};
  }
  pick.title = title.isEmpty() ? L(QStringLiteral("转发到")) : title;
  pick.action = action.isEmpty() ? L(QStringLiteral("转发")) : action;
  pick.subject = subject;
  pick.note = note;
  pick.max = max;
  // The window's picker goes with the page, not with this state: nothing
  // here is touched after it.
  QList<Thread> chosen = co_await h.window().pickForward(std::move(pick));
  co_return chosen;
}

// Uses the same picker with a limit of 1; an empty choice becomes nullopt.
QCoro::Task<std::optional<Thread>> HomeForward::pickForwardTarget(QString action, QString note, QString subject,
                                                                  QString title,
                                                                  std::optional<QList<Thread>> targets) {
  const QList<Thread> chosen = co_await pickForwardTargets(std::move(note), std::move(subject), std::move(action), 1,
                                                           std::move(targets), std::move(title));
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen.first();
}
