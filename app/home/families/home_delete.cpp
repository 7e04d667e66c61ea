/*
 * Deletes messages by recalling them or by deleting them for this account, and asks other clients
 * to hide the rest with a single "hide" note. A selection is narrowed to what the user may delete,
 * confirmed, possibly widened to whole senders, and marked as being deleted before the service is
 * called; a notice line takes a shorter path without a question. Two guards steer the waits: one
 * holds while the home is shown, the other while it is alive, so a run under way can go on after
 * the home leaves the screen.
 */
#include "home/families/home_delete.h"

#include <optional>
#include <utility>

#include <QStringList>

#include "core/call_signal.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/json_read.h"
#include "core/owner_scope.h"
#include "home/families/home_actions.h"
#include "home/ports/staging.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/families/home_open.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace {

// The service calls below address a message by its seq, so one without a seq cannot be recalled or
// deleted there.
bool hasSeq(const TextMessage& m) { return m.seq >= 1; }
bool failed(const TextMessage& m) { return m.localStatus == u"failed"; }

// Takes the run's IDs out of the deleting set when the run ends, however
// it ends; nothing when the home state (and with it the set) went.
class DeletingMark {
 public:
  DeletingMark(QSet<QString>& set, QStringList ids, AliveToken alive)
      : set_(set), ids_(std::move(ids)), alive_(std::move(alive)) {
    for (const QString& id : ids_) set_.insert(id);
  }
  ~DeletingMark() {
    if (!alive_) return;
    for (const QString& id : ids_) set_.remove(id);
  }
  DeletingMark(const DeletingMark&) = delete;
  DeletingMark& operator=(const DeletingMark&) = delete;

 private:
  QSet<QString>& set_;
  QStringList ids_;
  AliveToken alive_;
};

// Builds a JSON object with two parallel arrays: IDs a and b with seqs 7 and 9 give ids [a, b] and
// seqs [7, 9]. The callers add to both lists together, so equal positions mean the same message.
QString hideNoteText(const QStringList& ids, const QList<qint64>& seqs) {
  json_read::Json note = json_read::Json::object();
  note["ids"] = json_read::Json::array();
  for (const QString& id : ids) note["ids"].push_back(json_read::utf8(id));
  note["seqs"] = json_read::Json::array();
  for (qint64 seq : seqs) note["seqs"].push_back(seq);
  return json_read::dumpQ(note);
}

}  // namespace

// Reads the current state at each call, which is why callers ask again after a wait. An unknown
// room gives false. The owner passes whatever the policy; anyone else needs both the "admin"
// policy and the group among the staff groups.
bool HomeDelete::canClearGroup(const Thread& thread) const {
  if (!thread.isGroup) return false;
  const GroupRoom* room = home_actions::roomOf(hub_, thread.id);
  if (!room) return false;
  const QString& me = hub_.session().userID;
  if (room->ownerUserID == me) return true;
  return room->clearPolicy == u"admin" && hub_.groups().staffGroups().contains(thread.id);
}

// A service message that is no call signal does not count, nor does a call signal whose action is
// not in the list, as the call goes on after it.
bool HomeDelete::countsForSender(const TextMessage& message) {
  if (message.serviceKind.isEmpty()) return true;
  const std::optional<CallSignal> signal = CallSignal::tryParse(message);
  if (!signal) return false;
  static const QStringList terminal{QStringLiteral("reject"), QStringLiteral("cancel"), QStringLiteral("hangup"),
                                    QStringLiteral("busy"),   QStringLiteral("timeout"), QStringLiteral("drop")};
  return terminal.contains(signal->action);
}

QCoro::Task<void> HomeDelete::deleteMessages(QList<TextMessage> messages) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const OwnerBound held = hub_guard::whileAlive(*h);
  if (!h->shown() || messages.isEmpty()) co_return;
  // The messages' own thread: a deletion from another chat's page must not
  // reach the open chat's messages of the same seqs.
  const Thread* open = h->keys().holding(messages.first());
  if (!open) co_return;
  const QString key = open->key();
  messages.removeIf([&](const TextMessage& m) { return h->keys().holding(m) != open; });
  // Channel posts leave here: the channel API gets the whole list, and neither the question nor
  // the deleting set below is used.
  if (home_open::isChannelThread(*open)) {
    auto posts = h->channelApi().deleteChannelPosts(key, messages);
    co_await std::move(posts);
    co_return;
  }
  const QString me = h->session().userID;
  const bool group = open->isGroup;
  const bool saved = h->keys().isSavedThread(*open);
  const bool otherSide = !group && !saved;
  const bool mayClear = group && canClearGroup(*open);

  // Without the right to clear, others' messages are dropped from the list. Of five selected with
  // two of mine, two go on to the question; the toast appears when none is left.
  if (group && !mayClear) {
    messages.removeIf([&](const TextMessage& m) { return m.sendID != me; });
    if (messages.isEmpty()) {
      h->toast(L(QStringLiteral("只能删除自己的消息")));
      co_return;
    }
  }
  std::optional<QString> firstLabel;
  if (otherSide) firstLabel = L(QStringLiteral("同时删除对方的消息"));
  else if (mayClear) firstLabel = L(QStringLiteral("为所有人删除"));
  // A set, so three messages from one person count as one sender, which picks the singular wording
  // below.
  QSet<QString> senders;
  for (const TextMessage& m : std::as_const(messages)) {
    if (countsForSender(m)) senders.insert(m.sendID);
  }
  std::optional<QString> secondLabel;
  if (mayClear && !senders.isEmpty()) {
    secondLabel = senders.size() == 1 ? L(QStringLiteral("同时删除此人在本群的全部消息"))
                                      : L(QStringLiteral("同时删除这些人在本群的全部消息"));
  }
  const QString question =
      messages.size() == 1 ? L(QStringLiteral("是否删除这条消息？")) : L(QStringLiteral("是否删除所选消息？"));
  const std::optional<DeleteChoice> choice = co_await live(h->window().askDelete(firstLabel, question, secondLabel));
  if (!choice) co_return;
  const bool forEveryone = firstLabel.has_value() && choice->first;

  // The dialog may have been open for long, so the thread is looked up again before its messages
  // are read.
  open = h->threads().find(key);
  if (!open) co_return;
  // Widening reaches the messages held in the local thread, not the whole history on the service.
  if (secondLabel && choice->second) {
    QList<TextMessage> widened;
    for (const TextMessage& m : std::as_const(open->messages)) {
      if (senders.contains(m.sendID) && countsForSender(m)) widened << m;
    }
    messages = widened;
  }
  // Messages that another run is already deleting are left to it. That avoids a second request,
  // and keeps the mark below from taking the other run's IDs out of the set when this run ends
  // first.
  messages.removeIf([&](const TextMessage& m) { return deleting_.contains(m.id); });
  if (messages.isEmpty()) co_return;
  QStringList ids;
  for (const TextMessage& m : std::as_const(messages)) ids << m.id;
  const DeletingMark mark(deleting_, ids, h->aliveToken());
  // What the run needs of the thread, copied before it waits.
  const QString conversation = h->keys().conversationOf(*open);
  // A bare copy with the ID and the kind is enough to address the hide note later, when the
  // original thread may be gone.
  const Thread addressee(open->id, open->isGroup, QString());

  QStringList dusted;
  for (const TextMessage& m : std::as_const(messages)) {
    // Messages that are still syncing stay in the chat, so they get no animation.
    if (hasSeq(m) || failed(m)) dusted << m.id;
  }
  const bool inOpenChat = h->ui().activeKey == key;
  if (inOpenChat) {
    auto dust = h->ui().composer.dust.play(dusted);
    co_await std::move(dust);
  }
  // Leaving the home up to this point cancels the deletion. From here on the loop checks only that
  // the home is alive, so leaving does not stop it halfway.
  if (!live) co_return;

  QStringList hideIds;
  QList<qint64> hideSeqs;
  std::optional<QString> firstError;
  for (const TextMessage& m : std::as_const(messages)) {
    // A failed message without a seq has nothing on the service to delete, so its row is removed
    // without a request.
    if (!hasSeq(m) && failed(m)) {
      if (h->shown()) {
        h->update([&] {
          if (Thread* t = h->threads().edit(key)) t->messages.removeIf([&](const TextMessage& x) { return x.id == m.id; });
        });
      }
      continue;
    }
    if (!hasSeq(m)) {
      if (h->shown()) h->toast(L(QStringLiteral("有消息还在同步，稍后再删")));
      continue;
    }
    const bool mine = m.sendID == me;
    const bool recall = mine && (forEveryone || (group && !mayClear));
    try {
      if (recall) {
        auto revoking = h->social().revokeMine(conversation, m.seq);
        co_await std::move(revoking);
      } else {
        auto deleting = h->social().deleteForMe(conversation, {m.seq});
        co_await std::move(deleting);
        // Only what is gone on my side is asked of the others.
        if (forEveryone && !mine) {
          hideIds << m.id;
          hideSeqs << m.seq;
        }
      }
      // The home may have gone during the request, so the guard is checked before anything of it
      // is touched.
      if (!held) co_return;
      // Rows go one by one as their requests succeed, so a message whose request failed keeps its
      // row.
      if (h->shown()) h->update([&] { h->keys().drop(m.id); });
    } catch (const ChatApiException& e) {
      if (!held) co_return;
      // One failure does not stop the others. The first error is kept for a toast at the end.
      if (!firstError) firstError = e.message;
    } catch (const ScopeCancelled&) {
      co_return;
    }
  }

  if (!hideIds.isEmpty()) {
    // A group's note goes out only while I may still clear it: the other
    // clients check the same right and would ignore it otherwise.
    const Thread* now = h->threads().find(key);
    // A direct chat needs no right for this. For a group the thread is looked up anew, and if it
    // has gone no note is sent.
    const bool mayHide = !group || (now && canClearGroup(*now));
    if (mayHide) {
      auto sending = home_actions::sendCarrier(h->gateway(), hideNoteText(hideIds, hideSeqs),
                                               home_actions::carrierFor(addressee, QStringLiteral("hide")));
      const home_actions::Sent sent = co_await held(std::move(sending));
      if (sent.refusal) {
        if (h->shown()) h->toast(home_actions::blockedText(*h, sent.refusal->message));
        co_return;
      }
      if (sent.record && h->shown()) {
        Staging& staging = h->families().staging();
        h->update([&] { staging.stage(*sent.record, false); });
      }
    }
  }
  if (!h->shown()) co_return;
  // The selection is the open chat's.
  if (inOpenChat) h->update([h] { h->ui().selected.clear(); });
  h->cache().remember();
  if (firstError) h->toast(*firstError);
}

// Recalls my own notice; another's is deleted for me and then hidden elsewhere by a note. A notice
// without a seq causes no request and just loses its local row.
QCoro::Task<void> HomeDelete::deleteNotice(QString key, TextMessage message) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const OwnerBound held = hub_guard::whileAlive(*h);
  const Thread* thread = h->threads().find(key);
  if (!h->shown() || !thread) co_return;
  const QString conversation = h->keys().conversationOf(*thread);
  const Thread addressee(thread->id, thread->isGroup, QString());
  const bool mine = message.sendID == h->session().userID;
  const bool seq = hasSeq(message);
  try {
    if (seq && mine) {
      auto revoking = h->social().revokeMine(conversation, message.seq);
      co_await std::move(revoking);
    } else if (seq) {
      auto deleting = h->social().deleteForMe(conversation, {message.seq});
      co_await std::move(deleting);
    }
    if (!held) co_return;
    if (h->shown()) h->update([&] { h->keys().drop(message.id); });
    const Thread* now = h->threads().find(key);
    // The group right is checked after the wait: if it was lost meanwhile, the notice is gone for
    // me but no hide note follows.
    if (seq && !mine && (!addressee.isGroup || (now && canClearGroup(*now)))) {
      auto sending = home_actions::sendCarrier(h->gateway(), hideNoteText({message.id}, {message.seq}),
                                               home_actions::carrierFor(addressee, QStringLiteral("hide")));
      const home_actions::Sent sent = co_await held(std::move(sending));
      if (sent.refusal) {
        if (h->shown()) h->toast(home_actions::blockedText(*h, sent.refusal->message));
        co_return;
      }
      if (sent.record && h->shown()) {
        Staging& staging = h->families().staging();
        h->update([&] { staging.stage(*sent.record, false); });
      }
    }
    h->cache().remember();
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
  } catch (const ScopeCancelled&) {
  }
}
