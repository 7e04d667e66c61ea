/*
 * Takes the composer's text to the service and sees each message through to an outcome. A send
 * first hands edits, pasted media, channel posts and pasted invites to their own families, then
 * cuts the remaining text into pieces. Each piece joins its thread as a pending echo and is
 * dispatched before the next one is made. Dispatch passes the readiness gate, calls the gateway,
 * and finds the echo again by thread key and message ID to put the acknowledgement in its place or
 * mark it failed. Keys and IDs are carried across awaits instead of pointers, since threads and
 * messages can change meanwhile.
 */
#include "home/families/home_send.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "conversation/chat_lines.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "home/ports/history.h"
#include "home/ports/reloading.h"
#include "home/ports/standing_rules.h"
#include "home/ports/strangers.h"
#include "home/session/people_names.h"
#include "home/session/home_cache.h"
#include "home/ports/cards.h"
#include "home/ports/edits.h"
#include "home/ports/mentions.h"
#include "home/ports/outbox.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace home_send {
namespace {

// isSpace() is false for U+FEFF, a format character, so without the second test a text of just
// that mark would count as something to send.
bool sendableBlank(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

QString trimEnd(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  return text.left(end);
}

QString trimStart(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && sendableBlank(text.at(start))) ++start;
  return text.mid(start);
}

}  // namespace

// The second loop stops at `start`, so a text of blanks ends with both equal and gives an empty
// string. A negative length would make mid() return the whole rest.
QString trimSendable(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && sendableBlank(text.at(start))) ++start;
  while (end > start && sendableBlank(text.at(end - 1))) --end;
  return text.mid(start, end - start);
}

QStringList splitLongText(const QString& text) {
  // A text of exactly 4096 units still goes out whole, its blanks untouched.
  if (text.size() <= kPieceUnits) return {text};
  QStringList pieces;
  QString rest = text;
  while (rest.size() > kPieceUnits) {
    // The search begins at index 4096, the unit just past a full piece, so a newline there still
    // allows a piece of 4096. A missing newline gives -1, which is below the floor too. With a
    // newline at 1000 and a space at 3000, 1000 is under 2048, so the cut falls at 3000.
    qsizetype cut = rest.lastIndexOf(QLatin1Char('\n'), kPieceUnits);
    if (cut < kCutFloor) cut = rest.lastIndexOf(QLatin1Char(' '), kPieceUnits);
    // No break leaves half a piece, so the cut is made at full length. The cut is thus at least
    // 2048, which shortens `rest` on every round and ends the loop.
    if (cut < kCutFloor) cut = kPieceUnits;
    const QString piece = trimEnd(rest.left(cut));
    if (!piece.isEmpty()) pieces << piece;
    // The newline or space cut at is still the head of the rest; it goes here with the blanks
    // after it, so the next piece starts with text.
    rest = trimStart(rest.mid(cut));
  }
  if (!rest.isEmpty()) pieces << rest;
  if (pieces.isEmpty()) pieces << text;
  return pieces;
}

// Each piece is tested on its own, so a name that occurs in two pieces is carried by both, and a
// piece without names carries no mentions.
Mentions mentionsInChunk(const QString& piece, const Mentions& mentions) {
  Mentions out;
  for (const auto& [userID, name] : mentions) {
    // "@name" contains the bare name, so one test covers both forms.
    if (piece.contains(name)) out.insert(userID, name);
  }
  return out;
}

}  // namespace home_send

namespace {

// Matched against failure texts in failed(), not just shown: a changed wording changes which
// refusals count as a block.
const QString kBlockedByPeer = QStringLiteral("你已经被对方拉黑");
const QString kDmOff = QStringLiteral("对方只接收好友的消息");
const QString kSendFailed = QStringLiteral("发送失败");
// Dispatch compares the gateway's timeout message with this before it looks for the message in the
// history.
const QString kTimedOut = QStringLiteral("发送超时");

// Source form or the current language's.
bool says(const QString& text, const QString& source) { return text == source || text == L(source); }

// What a send through the gateway ended with.
struct Sent {
  std::optional<TextMessage> record;
  std::optional<GatewayException> refusal;  // the gateway's; else `record` or another failure
};

// Turns exceptions into values: dispatch has to await again after a refusal, and C++ allows no
// co_await inside a catch handler. A failure of another type leaves both fields empty.
QCoro::Task<Sent> sendOnce(ImGateway& gateway, QString text, ImGateway::TextOptions options) {
  Sent out;
  try {
    out.record = co_await gateway.sendText(std::move(text), std::move(options));
  } catch (const GatewayException& e) {
    out.refusal = e;
  } catch (...) {
  }
  co_return out;
}

}  // namespace

QCoro::Task<void> HomeSend::send(QString text) { return owner_bound::quietly(sendBound(std::move(text))); }

QCoro::Task<void> HomeSend::dispatchText(QString key, TextMessage message) {
  return owner_bound::quietly(dispatchTextBound(std::move(key), std::move(message)));
}

QCoro::Task<void> HomeSend::retrySend(TextMessage message) { return owner_bound::quietly(retrySendBound(std::move(message))); }

QCoro::Task<std::optional<QString>> HomeSend::readyToWrite(QString key, TextMessage message, bool force) {
  return owner_bound::quietly(readyToWriteBound(std::move(key), std::move(message), force));
}

// clearDraft and sendBound call this inside an update of their own, so the update here runs nested
// in theirs.
void HomeSend::clearComposer() {
  HomePageState* h = &hub_;
  h->update([h] {
    h->ui().composer.draft.setText(QString());
    h->ui().composer.smileOpen = false;
  });
}

bool HomeSend::isChannel(const Thread& thread) const {
  return !thread.isGroup && channel_api::isChannelID(thread.id);
}

bool HomeSend::isStrangerChat(const Thread& thread) const {
  return hub_.families().strangers().isStrangerChat(thread);
}

bool HomeSend::strangerMayWrite(const Thread& thread) const {
  return hub_.families().strangers().strangerMayWrite(thread);
}

QString HomeSend::publicName(const QString& userID, const QString& carried) const {
  return people_names::publicName(hub_, userID, carried);
}

// The clock has milliseconds only, so calls within one millisecond count up from the last value:
// at 1000 ms the first gives m1000000, the next m1000001. A clock set back counts up the same way.
QString HomeSend::nextMicros() {
  lastMicros_ = std::max(hub_.timers().nowMs() * 1000, lastMicros_ + 1);
  return QStringLiteral("m") + QString::number(lastMicros_);
}

// Names are tried from the most personal to the most general. A friend with remark "Bo" and
// nickname "Robert" reads "Bo（Robert）"; when the two are equal, just one is printed.
QString HomeSend::senderLabel(const QString& userID) const {
  const HomePageState& h = hub_;
  if (userID == h.session().userID) {
    const QString nick = h.profile().myNick().trimmed();
    return nick.isEmpty() ? L(QStringLiteral("我")) : nick;
  }
  for (const Person& p : h.people().friends()) {
    if (p.userID != userID) continue;
    const QString remark = p.remark.trimmed();
    const QString nick = p.nickname.trimmed();
    if (!remark.isEmpty() && !nick.isEmpty() && remark != nick) return remark + QStringLiteral("（") + nick + QStringLiteral("）");
    if (!remark.isEmpty()) return remark;
    if (!nick.isEmpty()) return nick;
    // The friend was found but has neither name; the cache and then the title from the keys
    // decide.
    break;
  }
  const QString cached = h.people().nameCache().value(userID).trimmed();
  // A cached value equal to the ID is no name, so it is passed over.
  if (!cached.isEmpty() && cached != userID) return cached;
  return hub_.keys().friendTitle(userID);
}

int HomeSend::outgoingChecks(const Thread& thread) const {
  const HomePageState& h = hub_;
  // Stays 0 for a direct chat. For a group it becomes the highest position one reader has reached,
  // so a single member is enough to move it.
  qint64 seen = 0;
  if (thread.isGroup) {
    // What the group's seen list says, and what friends' records say.
    for (const SeenMember& s : h.reads().seenBy(thread.id)) seen = std::max(seen, s.readSeq);
    for (const Person& p : h.people().friends()) seen = std::max(seen, p.reads.value(thread.id));
  }
  return chat_lines::outgoingChecks(thread, seen, h.session().userID);
}

// A deleted peer closes a direct chat at once, unless the chat is with myself. Other direct chats
// stay open here; groups and channels depend on whether a block note exists.
bool HomeSend::replyOff(const Thread& thread) const {
  if (!thread.isGroup) {
    const bool gone = hub_.standing().peerStandings().value(thread.id).status == u"deleted";
    if (gone && thread.id != hub_.session().userID) return true;
    if (!isChannel(thread)) return false;
  }
  return hub_.families().standingRules().blockNote(thread).has_value();
}

void HomeSend::clearDraft(Thread& thread) {
  if (!hub_.shown()) return;
  hub_.update([&] {
    thread.draft.clear();
    clearComposer();
  });
}

// False means the thread or the message is no longer there; a retry stops on that. The search is
// by ID because a pointer would not survive the appends and sorts done between awaits.
bool HomeSend::replaceByID(const QString& key, const QString& id, const std::function<void(TextMessage&)>& change) {
  Thread* thread = hub_.threads().edit(key);
  if (!thread) return false;
  for (TextMessage& m : thread->messages) {
    if (m.id != id) continue;
    hub_.update([&] { change(m); });
    return true;
  }
  return false;
}

// Each special case ends the call before plain sending starts. The refusals come before the draft
// is cleared, so a blocked or refused text stays in the composer.
QCoro::Task<void> HomeSend::sendBound(QString text) {
  HomePageState& h = hub_;
  if (!h.shown()) co_return;
  // An edit commits through the editing family; a pasted picture goes out
  // with the media. Neither is sent as text.
  if (h.ui().editing) {
    auto commit = h.families().edits().commitEdit(std::move(text));
    co_await std::move(commit);
    co_return;
  }
  Thread* open = h.keys().editActive();
  if (!open) co_return;
  const QString key = open->key();
  const OwnerBound live = hub_guard::whileShown(h);
  text = home_send::trimSendable(text);
  // Pasted media take the text as their caption, even an empty one.
  if (h.ui().composer.pasted) {
    QCoro::Task<void> sending = h.families().cards().sendPasted(key, *h.ui().composer.pasted, text);
    co_await std::move(sending);
    co_return;
  }
  // Tested after the pasted media, which may go out without a caption.
  if (text.isEmpty()) co_return;
  if (const std::optional<QString> note = h.families().standingRules().blockNote(*open)) {
    h.toast(*note);
    co_return;
  }
  // Channel posts are the channel family's; never sent as chat text.
  if (isChannel(*open)) {
    QCoro::Task<void> posting = h.channelApi().postToChannel(key, text);
    co_await std::move(posting);
    co_return;
  }
  if (!strangerMayWrite(*open)) {
    h.toast(L(kDmOff));
    co_return;
  }
  // In a reply or a stranger chat an invite goes out as ordinary text.
  if (!h.ui().replyTo && !isStrangerChat(*open)) {
    if (const std::optional<std::pair<QString, QString>> invite = h.families().cards().pastedInvite(text)) {
      // Cleared before the await, so the text leaves the composer at once. If the invite is not
      // dealt with, `text` still holds it and is sent below as a normal message.
      clearDraft(*open);
      QCoro::Task<bool> sending = h.families().cards().sendPastedInvite(key, invite->first, invite->second);
      const bool dealtWith = co_await live(std::move(sending));
      if (dealtWith) co_return;
      // The await may have outlived the thread `open` pointed to, so it is looked up again.
      open = h.threads().edit(key);
      if (!open) co_return;
    }
  }

  Mentions mentions;
  // Resolved on the whole text before the cut, because resolving can change the text and with it
  // the length.
  if (open->isGroup) {
    auto [found, resolved] = h.families().mentions().resolveMentions(*open, text);
    mentions = std::move(found);
    text = std::move(resolved);
  }
  const QStringList pieces = home_send::splitLongText(text);
  // Copied now, as the update below resets the reply.
  const std::optional<TextMessage> quoted = h.ui().replyTo;
  const QString me = h.session().userID;
  const QString peer = open->isGroup ? QString() : open->id;
  const QString group = open->isGroup ? open->id : QString();
  h.update([&] {
    open->draft.clear();
    // Another chat may have been opened during the invite's await; its composer and reply are then
    // left alone.
    if (h.ui().activeKey == key) {
      clearComposer();
      h.ui().replyTo.reset();
    }
  });

  for (qsizetype i = 0; i < pieces.size(); ++i) {
    // Checked for every piece, since the dispatch of the one before awaited. Once the hub or the
    // thread is gone the remaining pieces are dropped; a piece that merely failed does not stop
    // the next.
    if (!live) co_return;
    Thread* thread = h.threads().edit(key);
    if (!thread) co_return;
    TextMessage m;
    m.id = nextMicros() + QString::number(i);
    m.sendID = me;
    m.recvID = peer;
    m.text = pieces.at(i);
    // The index keeps pieces made within one millisecond in order: three at 1000 get 1000, 1001
    // and 1002.
    m.sendTime = h.timers().nowMs() + i;
    m.groupID = group;
    // Only the first piece carries the quote.
    if (i == 0 && quoted) {
      m.quoteName = publicName(quoted->sendID, quoted->senderName);
      m.quoteText = chat_lines::quoteLabel(*quoted);
      m.quoteMsgID = quoted->id;
    }
    m.senderName = h.profile().myNick();
    m.localStatus = QStringLiteral("pending");
    m.mentions = home_send::mentionsInChunk(m.text, mentions);
    h.update([&] {
      thread->messages.append(m);
      // Stable, so messages with equal times keep the order they were appended in.
      std::stable_sort(thread->messages.begin(), thread->messages.end(),
                       [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
    });
    h.cache().remember();
    // Awaited in turn, so a piece is not sent until the one before has its outcome.
    co_await dispatchTextBound(key, std::move(m));
  }
}

QCoro::Task<void> HomeSend::dispatchTextBound(QString key, TextMessage message) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  const Thread* thread = h.threads().find(key);
  if (!thread) co_return;
  // A channel's text is posted by the channel family, retries included.
  if (isChannel(*thread)) {
    auto posting = h.channelApi().dispatchChannelText(key, std::move(message));
    co_await std::move(posting);
    co_return;
  }
  // Copied out of the thread, whose pointer is not used again after the awaits below.
  const bool group = thread->isGroup;
  const QString target = thread->id;
  const QString id = message.id;

  ImGateway::TextOptions options;
  options.groupID = group ? target : QString();
  options.recvUserID = group ? QString() : target;
  options.quoteName = message.quoteName;
  options.quoteText = message.quoteText;
  options.quoteMsgID = message.quoteMsgID;
  // The echo's own ID goes along, so a stored message can be matched to its echo after a timeout,
  // and a retry repeats the same ID.
  options.clientMsgID = id;
  options.mentions = message.mentions;
  options.card = message.card;

  Sent sent;
  // A value is the reason not to write. It is wrapped as a refusal so that it takes the same
  // failure path as the gateway's own.
  const std::optional<QString> ready = co_await held(readyToWriteBound(key, message, false));
  if (ready) {
    sent.refusal = GatewayException(*ready);
  } else {
    sent = co_await held(sendOnce(h.gateway(), message.text, options));
    // The service may see no friendship where the local list does. The check is then forced, past
    // the local stranger test, and the text is sent once more, not in a loop.
    if (sent.refusal && !group && stranger::isDmNotFriend(sent.refusal->message)) {
      const std::optional<QString> again = co_await held(readyToWriteBound(key, message, true));
      if (!again) {
        Sent second = co_await held(sendOnce(h.gateway(), message.text, options));
        // If the second attempt fails too, the first refusal stays and is the one reported.
        if (second.record) sent = std::move(second);
      }
    }
  }

  if (sent.record) {
    TextMessage acked = *sent.record;
    acked.seq = 0;
    acked.localStatus.clear();
    acked.senderName.clear();
    replaceByID(key, id, [&](TextMessage& m) { m = acked; });
    h.cache().remember();
    // Started but not awaited, so the next piece does not wait for the history.
    h.families().history().pullHistory(true);
    co_return;
  }

  // A timeout does not tell whether the service took the message. The history is pulled and
  // searched for this ID with a seq above 0; if found, the echo is cleared instead of marked
  // failed, which would invite a needless retry. A failed pull just leaves the search to what is
  // already loaded.
  if (sent.refusal && sent.refusal->kind == GatewayException::Kind::timeout && says(sent.refusal->message, kTimedOut)) {
    try {
      QCoro::Task<void> pull = h.families().history().pullHistory(true);
      co_await std::move(pull);
    } catch (...) {
    }
    if (!held) co_return;
    bool stored = false;
    if (Thread* t = h.threads().edit(key)) {
      for (const TextMessage& m : std::as_const(t->messages)) stored |= m.id == id && m.seq > 0;
    }
    if (stored) {
      replaceByID(key, id, [](TextMessage& m) { m.localStatus.clear(); });
      h.cache().remember();
      co_return;
    }
  }

  // Stands when the send ended in an exception other than the gateway's, which brings no text.
  QString failure = L(kSendFailed);
  bool restricted = false;
  if (sent.refusal) {
    failure = h.families().standingRules().blockedText(sent.refusal->message);
    restricted = sent.refusal->kind == GatewayException::Kind::restricted;
  }
  failed(key, id, failure, restricted);
}

// Marks the echo failed, then shows at most one toast, the first case that fits. A plain failure
// in a group or a friend's chat shows none.
void HomeSend::failed(const QString& key, const QString& id, const QString& failure, bool restricted) {
  HomePageState& h = hub_;
  const Thread* thread = h.threads().find(key);
  if (!thread) return;
  const QString target = thread->id;
  const bool direct = !thread->isGroup;
  const bool stranger = isStrangerChat(*thread);
  const bool blocked = says(failure, kBlockedByPeer);
  if (blocked && direct) h.people().markBlockedBy(target);
  replaceByID(key, id, [](TextMessage& m) { m.localStatus = QStringLiteral("failed"); });
  h.cache().remember();

  if (blocked) {
    h.toast(L(QStringLiteral("您已被加入黑名单，不能发送消息")));
  } else if (restricted) {
    h.toast(failure);
    h.families().standingRules().checkStandingOf(false);
  } else if (stranger::isDmOff(failure)) {
    // Only in a direct chat is `target` a person; in a group it is the group's ID.
    if (direct) h.people().setDmOpen(target, false);
    h.toast(failure);
  } else if (stranger && !failure.isEmpty() && !says(failure, kSendFailed)) {
    h.toast(failure);
  }
}

// Empty also means there is nothing to ask: groups, channels, myself, and, unless forced, a peer
// who is no stranger.
QCoro::Task<std::optional<QString>> HomeSend::readyToWriteBound(QString key, TextMessage message, bool force) {
  HomePageState& h = hub_;
  const Thread* thread = h.threads().find(key);
  if (!thread || thread->isGroup || isChannel(*thread)) co_return std::nullopt;
  const QString peer = thread->id;
  if (peer == h.session().userID) co_return std::nullopt;
  if (!force && !isStrangerChat(*thread)) co_return std::nullopt;

  const OwnerBound held = hub_guard::whileAlive(h);
  std::shared_ptr<SharedTask<std::optional<QString>>>& slot = readyChecks_[peer];
  if (!slot || !slot->running()) slot = std::make_shared<SharedTask<std::optional<QString>>>();
  // `slot` refers into the hash, where another peer's insert during the await could move it; this
  // copy also keeps the check alive.
  const std::shared_ptr<SharedTask<std::optional<QString>>> check = slot;
  QCoro::Task<std::optional<QString>> waiting =
      check->run([this, peer, message, force]() { return hub_.families().strangers().askOrAnswer(peer, message, force); });
  std::optional<QString> answer;
  try {
    answer = co_await std::move(waiting);
  } catch (...) {
    // An exception becomes a reason not to write, so callers have just one kind of refusal to
    // handle.
    answer = L(kSendFailed);
  }
  if (!held) co_return std::nullopt;
  // A later call may have put a new check in the slot once this one ended; removing that would let
  // a second check for the peer start beside it.
  if (readyChecks_.value(peer) == check) readyChecks_.remove(peer);
  co_return answer;
}

QCoro::Task<void> HomeSend::retrySendBound(TextMessage message) {
  HomePageState& h = hub_;
  if (!h.keys().active() || message.localStatus != u"failed") co_return;
  // Taken before the question is asked, so opening another chat meanwhile does not redirect the
  // retry.
  const QString key = h.keys().active()->key();
  const bool media = !message.mediaKind.isEmpty();
  // Sending again is harmless: a plain question, Enter answers "发送".
  const OwnerBound held = hub_guard::whileAlive(h);
  QCoro::Task<bool> asking = h.window().confirmPlain(
      L(QStringLiteral("重新发送")), L(QStringLiteral("这条消息没有发出去。要再发送一次吗？")), L(QStringLiteral("发送")));
  const bool yes = co_await held(std::move(asking));
  if (!yes) co_return;
  // The message may have been removed while the question stood open; then nothing is sent.
  if (!replaceByID(key, message.id, [](TextMessage& m) { m.localStatus = QStringLiteral("pending"); })) co_return;
  if (media) {
    QCoro::Task<void> again = h.families().outbox().retryMedia(key, message);
    co_await std::move(again);
    co_return;
  }
  co_await dispatchTextBound(key, std::move(message));
}
