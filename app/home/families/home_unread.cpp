#include "home/families/home_unread.h"

#include "core/offline_push_io.h"
#include "core/shadow_inbox.h"
#include "home/ports/mentions.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/zk_style.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

void HomeUnread::syncUnread(Thread& thread) {
  if (hub_.keys().watching(thread)) {
    for (const TextMessage& m : std::as_const(thread.messages)) thread.readSeq = std::max(thread.readSeq, m.seq);
    thread.unread = 0;
    thread.greetAlert = false;
    return;
  }
  thread.unread = countUnread(thread);
  if (thread.greetAlert) thread.unread = std::max(thread.unread, 1);
}

int HomeUnread::countUnread(const Thread& thread) const {
  return thread_order::countUnread(thread, hub_.session().userID);
}

bool HomeUnread::mentionsMe(const TextMessage& message) const {
  const QString& me = hub_.session().userID;
  if (message.isService()) return false;
  if (message.mentions.contains(me)) return true;
  if (message.mentions.contains(QStringLiteral("AtAllTag"))) {
    // Only a sender known to be allowed alerts everyone; one whose member
    // record is not at hand is not.
    return message.sendID != me && hub_.families().mentions().maySummonAll(message.groupID, message.sendID);
  }
  const QString nick = hub_.profile().myNick().trimmed();
  if (!message.mentions.isEmpty() || nick.isEmpty()) return false;
  return !zk_style::mentionRanges(message.text, {nick}).isEmpty();
}

bool HomeUnread::repliesToMe(const TextMessage& message) const {
  if (message.quoteMsgID.isEmpty() && message.quoteName.isEmpty() && message.quoteText.isEmpty()) return false;
  const QString& me = hub_.session().userID;
  if (!message.quoteMsgID.isEmpty()) {
    if (const Thread* thread = hub_.threads().find(hub_.keys().threadKey(message))) {
      for (const TextMessage& m : thread->messages) {
        if (m.id == message.quoteMsgID) return m.sendID == me;
      }
    }
  }
  const QString nick = hub_.profile().myNick().trimmed();
  return (!nick.isEmpty() && message.quoteName == nick) || message.quoteName == me;
}

QStringList HomeUnread::unreadMentions(const Thread& thread) const {
  QStringList out;
  for (auto it = thread.mentions.crbegin(); it != thread.mentions.crend(); ++it) {
    const QString& id = *it;
    if (std::any_of(thread.messages.cbegin(), thread.messages.cend(), [&](const TextMessage& m) { return m.id == id; }))
      out.append(id);
  }
  return out;
}

void HomeUnread::seeMention(Thread& thread, const QString& messageID) {
  if (!thread.mentions.contains(messageID)) return;
  hub_.update([&] { thread.mentions.removeAll(messageID); });
  hub_.cache().remember();
}

int HomeUnread::otherUnread(const Thread& thread) const {
  const QString key = thread.key();
  int sum = 0;
  for (const auto& entry : hub_.threads()) {
    const Thread& t = *entry.thread;
    if (entry.key != key && !t.hidden && !t.muted) sum += t.unread;
  }
  return sum;
}

void HomeUnread::syncBadge() {
  if (!hub_.shown()) return;
  int total = hub_.inboxes().total();
  for (const auto& entry : hub_.threads()) {
    const Thread& t = *entry.thread;
    if (!t.hidden && !t.muted) total += t.unread;
  }
  if (total == lastBadge_) return;
  lastBadge_ = total;
  offline_push_io::setPushBadge(hub_.hostMedia(), total);
}

void HomeUnread::queueBadge() {
  if (badgeQueued_ || !hub_.shown()) return;
  badgeQueued_ = true;
  // After the frame being painted: queued behind it on the event loop.
  // Not through the hub's frame jobs, which would ask for another repaint.
  QPointer<HomePageState> hub(&hub_);
  QMetaObject::invokeMethod(
      &hub_,
      [hub, this] {
        if (!hub) return;
        badgeQueued_ = false;
        syncBadge();
      },
      Qt::QueuedConnection);
}

std::optional<std::pair<QString, QString>> HomeUnread::groupMark(const Thread& thread) const {
  if (!thread.isGroup) return std::nullopt;
  const QList<TextMessage> shown = thread.shown();
  for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
    if (!it->serviceKind.isEmpty()) continue;
    const QString& me = hub_.session().userID;
    const QString& sender = it->sendID;
    QString label;
    QString face;
    if (sender == me) {
      label = hub_.profile().myNick().trimmed().isEmpty() ? me : hub_.profile().myNick();
      face = hub_.profile().myFace();
    } else {
      for (const Person& p : hub_.people().friends()) {
        if (p.userID == sender) face = p.faceURL;
      }
      label = hub_.keys().isFriend(sender) ? hub_.keys().friendTitle(sender) : it->senderName;
      if (label.trimmed().isEmpty()) label = hub_.people().nameCache().value(sender, sender);
    }
    return std::make_pair(label, face);
  }
  return std::nullopt;
}
