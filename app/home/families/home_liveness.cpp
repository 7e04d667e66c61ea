/*
 * Turns typing and presence signals into timestamps and deadlines, and answers what to show by
 * comparing them with the hub's clock. Typing is held per thread key and sender: noteTyping sets a
 * deadline, quietTyping ends it when a message arrives, and a one-second sweep drops what has run
 * out. Presence is held per user: signals and last-seen lookups fill the same maps, from which
 * presenceLine picks. The tick methods schedule nothing themselves; each call compares the clock
 * with the last send to see whether one is due.
 */
#include "home/families/home_liveness.h"
#include "home/session/traffic_store.h"

#include <algorithm>

#include "channels/channel_api.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/push_sync.h"
#include "home/ports/devices.h"
#include "home/session/people_names.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/im_records.h"
#include "core/owner_scope.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/startup_store.h"

using l10n::L;
using namespace std::chrono_literals;

// The lambda captures `this`, so the object must stay where it was built; a copy would still call
// into the first one.
HomeLiveness::HomeLiveness(HomePageState& hub) : hub_(hub) {
  sendSignal = [this](const QString& peer, const QString& group, const QString& presence) {
    hub_.gateway().sendSignal(peer, group, presence);
  };
}

QString HomeLiveness::nameOf(const QString& userID) const { return people_names::nameOf(hub_, userID); }

// ------------------------------------------------------------ typing

void HomeLiveness::noteTyping(const TextMessage& signal) {
  const QString& sender = signal.sendID;
  if (sender.isEmpty() || sender == hub_.session().userID || !hub_.shown()) return;
  const QString name = signal.text.trimmed();
  hub_.people().noteName(sender, name);
  const QString key = hub_.keys().threadKey(signal);
  // The peer has sent a message since this signal left.
  const auto spoke = lastSpoke.value(key);
  // Signals and messages can arrive out of order. After a message sent at 5000, a signal sent at
  // 4800 or 5000 is dropped, while one sent at 5200 counts as new typing. A signal without a send
  // time skips this test.
  if (signal.sendTime > 0 && spoke.contains(sender) && spoke.value(sender) >= signal.sendTime) return;
  const QString shown = name.isEmpty() || name == sender ? nameOf(sender) : name;
  const qint64 now = hub_.timers().nowMs();
  hub_.update([&] {
    Typers& list = typers[key];
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == sender; });
    if (it == list.end()) {
      list.append({sender, shown});
    } else {
      it->second = shown;
    }
    typingUntil[key].insert(sender, now + kTypingMs);
  });
  // One timer serves the threads together: later signals find it running and start no second one,
  // until stopTyping cancels it.
  if (!typingSweep_.active()) typingSweep_ = hub_.timers().repeating(1s, [this] { sweepTyping(); });
}

void HomeLiveness::sweepTyping() {
  if (!hub_.shown()) return;
  const qint64 now = hub_.timers().nowMs();
  QStringList emptied;
  bool changed = false;
  for (auto it = typingUntil.begin(); it != typingUntil.end(); ++it) {
    const qsizetype before = it->size();
    it->removeIf([now](const auto& e) { return e.value() <= now; });
    if (it->size() == before) continue;
    changed = true;
    Typers& list = typers[it.key()];
    const auto& left = *it;
    list.removeIf([&](const auto& e) { return !left.contains(e.first); });
    // Keys are only collected here, since removing them from typingUntil would upset the running
    // iterator.
    if (it->isEmpty()) emptied << it.key();
  }
  for (auto it = typingHushed.begin(); it != typingHushed.end();) {
    const QString key = it.key();
    it->removeIf([&](const auto& e) {
      if (e.value() > now) return false;
      // The typing shows again when it has not run out meanwhile.
      if (typingUntil.value(key).value(e.key()) > now) changed = true;
      return true;
    });
    it = it->isEmpty() ? typingHushed.erase(it) : std::next(it);
  }
  if (emptied.isEmpty() && !changed) return;
  hub_.update([&] {
    for (const QString& key : std::as_const(emptied)) {
      typingUntil.remove(key);
      typers.remove(key);
    }
  });
}

void HomeLiveness::quietTyping(const TextMessage& message) {
  const QString& sender = message.sendID;
  if (sender.isEmpty() || sender == hub_.session().userID) return;
  const QString key = hub_.keys().threadKey(message);
  const qint64 now = hub_.timers().nowMs();
  hub_.update([&] {
    if (auto it = typingUntil.find(key); it != typingUntil.end()) it->remove(sender);
    if (auto it = typers.find(key); it != typers.end()) it->removeIf([&](const auto& e) { return e.first == sender; });
    // The hush hides typing without refusing it. After a message at 0, a newer signal at 500 is
    // stored until 4500 but shows once the hush ends at 2000.
    typingHushed[key].insert(sender, now + kHushMs);
    qint64& spoke = lastSpoke[key][sender];
    // The maximum keeps an older message that arrives late from moving the mark back and letting
    // stale signals through.
    spoke = std::max(spoke, message.sendTime);
  });
}

QStringList HomeLiveness::typingNames(const Thread& thread) const {
  const QString key = thread.key();
  QStringList out;
  const auto list = typers.constFind(key);
  const auto until = typingUntil.constFind(key);
  if (list == typers.cend() || until == typingUntil.cend()) return out;
  const qint64 now = hub_.timers().nowMs();
  const auto hushed = typingHushed.value(key);
  for (const auto& [userID, name] : *list) {
    // Deadlines are tested again because the sweep runs just once a second and may not have
    // removed this entry yet.
    if (until->value(userID) <= now) continue;
    if (hushed.contains(userID) && hushed.value(userID) > now) continue;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) continue;
    out << trimmed;
    if (out.size() == 3) break;
  }
  return out;
}

void HomeLiveness::pulseTyping(const QString& draft) {
  const Thread* thread = hub_.keys().active();
  if (!thread || draft.trimmed().isEmpty() || channel_api::isChannelID(thread->id)) return;
  const qint64 now = hub_.timers().nowMs();
  // One gap is shared by the chats: drafts changing at 0, 1000 and 3000 send at 0 and 3000.
  // kTypingMs is longer than this gap, so steady typing shows without a break.
  if (typingSentAt && now - *typingSentAt < kOwnTypingGapMs) return;
  typingSentAt = now;
  if (thread->isGroup) {
    sendSignal(QString(), thread->id, QString());
  } else {
    sendSignal(thread->id, QString(), QString());
  }
}

// ------------------------------------------------------------ presence

void HomeLiveness::notePresence(const TextMessage& signal) {
  const QString& sender = signal.sendID;
  if (sender.isEmpty() || sender == hub_.session().userID || seenBands.contains(sender) || !hub_.shown()) return;
  const qint64 now = hub_.timers().nowMs();
  if (signal.text == u"here") {
    const bool fresh = !hereAt.contains(sender);
    hub_.update([&] { hereAt.insert(sender, now); });
    // Only a first "here" is answered at once; answering each one would have two open chats
    // replying to each other without end.
    if (fresh && hub_.keys().viewingPeer() == sender) tickPresence(true);
    return;
  }
  hub_.update([&] {
    hereAt.remove(sender);
    lastSeenAt.insert(sender, now);
  });
}

void HomeLiveness::tickPresence(bool force) {
  if (!hub_.shown()) return;
  const qint64 now = hub_.timers().nowMs();
  const std::optional<QString> peer = hub_.keys().viewingPeer();
  TrafficStore& traffic = hub_.traffic();
  // The old peer must hear "left" before the new one becomes the target, since the store remembers
  // a single target.
  if (traffic.hereTarget() && traffic.hereTarget() != peer) {
    sendSignal(*traffic.hereTarget(), QString(), QStringLiteral("left"));
    traffic.setHereTarget(std::nullopt);
  }
  // "here" is repeated after 20000 but lasts 50000, which leaves room for one lost signal before
  // the peer sees this user go.
  if (peer && seenPrivacy != SeenPrivacy::none &&
      (force || traffic.hereTarget() != peer || now - hereSentAt_ >= kHereAgainMs)) {
    sendSignal(*peer, QString(), QStringLiteral("here"));
    traffic.setHereTarget(peer);
    hereSentAt_ = now;
  }
  if (peer && (!seenAskedAt.contains(*peer) || now - seenAskedAt.value(*peer) >= kLookAgainMs)) {
    // Stamped before the lookup, so a slow or failed one is not repeated on the next tick but
    // after kLookAgainMs.
    seenAskedAt.insert(*peer, now);
    refreshSeen(*peer);
  }
  QStringList gone;
  for (auto it = hereAt.cbegin(); it != hereAt.cend(); ++it) {
    if (now - it.value() > kHereLastsMs) gone << it.key();
  }
  if (!gone.isEmpty()) {
    hub_.update([&] {
      for (const QString& userID : std::as_const(gone)) {
        hereAt.remove(userID);
        // With the clock at 160000 and the last "here" at 100000, the peer is put down as last
        // seen at 110000, unless a later time is already stored.
        lastSeenAt.insert(userID, std::max(lastSeenAt.value(userID), now - kHereLastsMs));
      }
    });
  }
  if (hub_.startup().foreground() && now - hub_.standing().deviceTouchedAt() > 600'000)
    hub_.families().devices().touchDevice();
}

QString HomeLiveness::presenceLine(const QString& userID) const {
  const qint64 now = hub_.timers().nowMs();
  // The order decides: a band goes before everything else, then online by signal or by lookup,
  // then the exact time.
  if (const auto band = seenBands.constFind(userID); band != seenBands.cend()) return seen_api::seenBandLine(*band);
  if ((hereAt.contains(userID) && now - hereAt.value(userID) < kHereLastsMs) || onlineUntil.value(userID) > now)
    return L(QStringLiteral("在线"));
  if (lastSeenAt.contains(userID)) return seen_api::seenExactLine(lastSeenAt.value(userID), now);
  return seenKnown.contains(userID) ? L(QStringLiteral("很久没上线")) : L(QStringLiteral("最近上线"));
}

void HomeLiveness::setSeenPrivacy(SeenPrivacy privacy) {
  if (!hub_.shown()) return;
  hub_.update([&] { seenPrivacy = privacy; });
}

QCoro::Task<void> HomeLiveness::refreshSeen(QString userID) {
  const OwnerBound live = hub_guard::whileShown(hub_);
  bool refused = false;
  try {
    SeenApi::Look look = co_await live(hub_.seen().look({userID}));
    const SeenInfo info = look.users.value(userID, SeenInfo{});
    const qint64 now = hub_.timers().nowMs();
    hub_.update([&] {
      seenPrivacy = look.me;
      seenKnown.insert(userID);
      // Without an exact time the band takes over, an empty one becoming "long". The exact records
      // go too, so none of them resurfaces once the band is cleared.
      if (!info.band.isEmpty() || info.at <= 0) {
        seenBands.insert(userID, info.band.isEmpty() ? QStringLiteral("long") : info.band);
        lastSeenAt.remove(userID);
        hereAt.remove(userID);
        onlineUntil.remove(userID);
        return;
      }
      seenBands.remove(userID);
      // A presence signal may have left a later time than the service reports, so the stored time
      // does not move back.
      lastSeenAt.insert(userID, std::max(lastSeenAt.value(userID), static_cast<qint64>(info.at)));
      if (info.online) {
        onlineUntil.insert(userID, now + kOnlineMs);
      } else {
        onlineUntil.remove(userID);
      }
    });
    co_return;
  } catch (const ChatApiException&) {
    // co_await is not allowed inside a catch handler, so the failure is only noted and the second
    // lookup runs after it.
    refused = true;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (!refused || !live) co_return;
  // The profile's rough time, when the service keeps last seen to itself.
  try {
    std::optional<Person> person = co_await live(hub_.social().findUser(userID));
    if (!person) co_return;
    qint64 at = person->lastSeen;
    if (at <= 0) {
      for (const LoginDevice& d : person->devices) at = std::max(at, d.at);
    }
    // Kept as a band although a time is at hand: presenceLine then shows it roughly, and
    // notePresence ignores this user until an exact answer removes the band.
    const QString band = seen_api::seenBandOf(at, hub_.timers().nowMs());
    hub_.update([&] {
      seenKnown.insert(userID);
      seenBands.insert(userID, band);
    });
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
  }
}

QCoro::Task<void> HomeLiveness::loadSeenMine() {
  const OwnerBound live = hub_guard::whileShown(hub_);
  try {
    SeenApi::Look look = co_await live(hub_.seen().look({}));
    seenPrivacy = look.me;
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
  }
}

// ------------------------------------------------------------ own activity

bool HomeLiveness::activeWithin(qint64 ms) const {
  return hub_.startup().foreground() && !hub_.startup().ending() &&
         hub_.timers().nowMs() - hub_.traffic().lastInputAt() <= ms;
}

void HomeLiveness::tickSeen() {
  if (!hub_.shown()) return;
  const bool active = activeWithin(299'999);
  const qint64 now = hub_.timers().nowMs();
  // Sends on a change, and while active again once 120000 has passed; idle is told once. After a
  // touch at 0, a tick at 119000 with the same state does nothing and one at 120000 sends if still
  // active.
  if (active == seenActive_ && !(active && now - seenTouchedAt_ > 119'999)) return;
  seenActive_ = active;
  seenTouchedAt_ = now;
  hub_.seen().touch(active);
}

void HomeLiveness::tickDesk() {
  if (!hub_.shown()) return;
  const bool active = activeWithin(59'999);
  const qint64 now = hub_.timers().nowMs();
  TrafficStore& t = hub_.traffic();
  // The same rule as tickSeen with shorter spans: idle after a minute without input, repeated
  // after 30 seconds while active. The last state told lives in TrafficStore, the time of telling
  // here.
  if (active == t.deskActive() && !(active && now - deskSentAt_ > 29'999)) return;
  t.setDeskActive(active);
  deskSentAt_ = now;
  PushSync::desk(hub_.line(), hub_.session(), active);
}
