/*
 * Derives the IDs of a friend request's greeting and notice, and shifts send times so that the
 * greeting sorts above the notice. Two limits shape each shift: a greeting goes one millisecond
 * before the earliest notice, yet stays above the thread's wipe time. Where both cannot hold, the
 * notices themselves move later. keepGreetingFirst() treats one known greeting, pinGreetings()
 * those found by their ID prefix.
 */
#include "home/families/friendship_rules.h"

#include <algorithm>
#include <optional>

#include "core/message_reading.h"
#include "kit/l10n.h"
#include "threads/thread.h"
#include "core/im_records.h"
#include "core/text_message.h"

namespace friendship_rules {
namespace {

// User 7 asking user 9 at 1000 gives "greet-7-9-1000". The prefixes also serve as marks:
// isFriendNotice() and pinGreetings() recognise messages by them, so they must change together.
QString derived(const char* prefix, const FriendRequest& r) {
  return QLatin1String(prefix) + r.fromUserID + QLatin1Char('-') + r.toUserID + QLatin1Char('-') +
         QString::number(r.createTime);
}

// The earliest send time among the thread's friendship notices.
std::optional<qint64> firstNotice(const Thread& thread) {
  std::optional<qint64> first;
  for (const TextMessage& m : thread.messages) {
    if (isFriendNotice(m) && (!first || m.sendTime < *first)) first = m.sendTime;
  }
  return first;
}

// Puts every friendship notice sent before `floor` at `floor`.
void liftNotices(Thread& thread, qint64 floor) {
  for (TextMessage& m : thread.messages) {
    if (isFriendNotice(m) && m.sendTime < floor) m = m.copyWith({.sendTime = floor});
  }
}

}  // namespace

QString noticeId(const FriendRequest& request) { return derived("friend-", request); }

QString greetId(const FriendRequest& request) { return derived("greet-", request); }

QString greetText(const FriendRequest& request) {
  const QString text = request.reqMsg.trimmed();
  return text.isEmpty() ? l10n::L(QStringLiteral("申请添加您为好友")) : text;
}

bool isFriendNotice(const TextMessage& message) {
  return message.id.startsWith(u"friend-") || message_reading::isFriendHelloText(message.text);
}

bool keepGreetingFirst(Thread& thread, const QString& greetingID) {
  const auto greeting = std::find_if(thread.messages.begin(), thread.messages.end(),
                                     [&](const TextMessage& m) { return m.id == greetingID; });
  if (greeting == thread.messages.end()) return false;
  const qint64 floor = thread.wipeAt + 1;
  // The first millisecond that lies above the wipe time; a greeting sent earlier is raised to it
  // even when the thread has no notice.
  const qint64 sent = greeting->sendTime;
  const qint64 earliest = std::max(sent, floor);
  const qint64 notice = firstNotice(thread).value_or(0);
  // Kept as an index because the messages may be rewritten by liftNotices() before the greeting is
  // replaced.
  const qsizetype at = greeting - thread.messages.begin();
  qint64 moved = earliest;
  if (notice >= 1 && earliest >= notice) {
    // With no wipe near and both sent at 5000, the greeting goes to 4999. With a wipe at 1000 and
    // a notice at 1001, 1000 is not allowed, so the notices go to 1002 and the greeting to 1001.
    if (notice - 1 < floor) {
      // No room between the wipe and the notice: the notices make room.
      liftNotices(thread, floor + 1);
      moved = floor;
    } else {
      moved = notice - 1;
    }
  }
  if (moved != sent) thread.messages[at] = thread.messages[at].copyWith({.sendTime = moved});
  thread_order::sortMessages(thread.messages);
  return true;
}

bool pinGreetings(Thread& thread) {
  if (thread.isGroup) return false;
  std::optional<qint64> notice = firstNotice(thread);
  if (!notice || *notice <= 0) return false;
  qint64 first = *notice;
  const qint64 floor = thread.wipeAt + 1;
  bool moved = false;
  for (qsizetype i = 0; i < thread.messages.size(); ++i) {
    const TextMessage& m = thread.messages[i];
    if (!m.id.startsWith(u"greet-") || m.sendTime < first) continue;
    qint64 to = first - 1;
    if (first - 1 < floor) {
      liftNotices(thread, floor + 1);
      to = floor;
      // Set here because lifting the notices calls for a new sort even if the greeting already
      // stands at the floor and keeps its time.
      moved = true;
    }
    if (to != thread.messages[i].sendTime) {
      thread.messages[i] = thread.messages[i].copyWith({.sendTime = to});
      moved = true;
    }
    // Keeps `first` at the earliest notice: unchanged after a plain move, floor + 1 after a lift.
    // Later greetings are then measured against the lifted notices.
    first = to + 1;
  }
  if (moved) thread_order::sortMessages(thread.messages);
  return moved;
}

}  // namespace friendship_rules
