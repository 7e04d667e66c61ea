#include "home/families/home_events.h"
#include "home/session/traffic_store.h"

#include <QPointer>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/call_signal.h"
#include "core/message_reading.h"
#include "home/ports/alerts.h"
#include "home/ports/liveness.h"
#include "home/ports/removals.h"
#include "home/ports/staging.h"
#include "home/ports/reloading.h"
#include "home/ports/session_start.h"
#include "home/ports/reads.h"
#include "home/ports/targets.h"
#include "home/ports/friends.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/people_names.h"
#include "home/families/home_staging.h"
#include "home/families/home_targets.h"
#include "home/families/home_unread.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

void HomeEvents::onMessages(const QList<TextMessage>& messages) {
  for (const TextMessage& m : messages) onMessage(m);
}

void HomeEvents::onRevoked(const QStringList& clientMsgIDs) {
  for (const QString& id : clientMsgIDs) revoke(id);
}

void HomeEvents::onMessage(const TextMessage& incoming) {
  HomePageState& h = hub_;
  if (!h.shown()) return;
  const QString& me = h.session().userID;
  using message_reading::Kind;
  // Read where it entered (the wire); what came another way is read here,
  // once, and staging keeps the reading with the record.
  std::optional<TextMessage> readHere;
  const TextMessage& message =
      message_reading::isRead(incoming) ? incoming : readHere.emplace(message_reading::classified(incoming));
  const message_reading::Reading& reading = message_reading::held(message);

  // 1-3. Signals go to their families; a call signal is staged all the same.
  if (reading.kind == Kind::Typing) {
    h.families().liveness().noteTyping(message);
    return;
  }
  if (reading.kind == Kind::Presence) {
    h.families().liveness().notePresence(message);
    return;
  }
  h.families().liveness().quietTyping(message);
  if (reading.call()) {
    if (const std::optional<CallSignal> signal = CallSignal::tryParse(message)) {
      // The other user of the call, whichever device of mine is involved.
      const QString other = signal->from == me ? signal->to : signal->from;
      h.calls().callSignal(message, h.families().alerts().faceOf(other), people_names::nameOf(h, other));
    }
  }

  // 4.
  bool changed = false;
  h.update([&] { changed = h.families().staging().stage(message, true); });

  // 5, 6.
  if (message.groupID.isEmpty() && message.sendID != me && reading.friendHello) h.families().friends().syncFriends();
  if (message.sendID != me && reading.kind == Kind::Hide) h.families().removals().ackHide(message);

  // 7. Work staging asked for runs even when the message was a duplicate.
  if (h.traffic().wipesWaiting()) h.families().removals().flushWipes();
  if (h.traffic().takeReload()) {
    h.families().reloading().reload(false, true);
  }
  if (!h.shown()) return;

  // 8.
  if (!changed) return;
  h.cache().remember();
  Thread* thread = h.threads().edit(h.keys().threadKey(message));

  // 9. Read on arrival: no alert.
  if (thread && h.keys().watching(*thread)) {
    h.families().reads().markSeen(*thread);
    return;
  }

  // 10, 11.
  if (!thread || message.sendID == me || h.people().blockedPeers().contains(thread->id)) return;
  if (!h.profile().soundOn() && !h.profile().notifyOn()) return;
  if (reading.friendHello || reading.kind == Kind::Call) return;
  h.families().alerts().raiseAlert(*thread, message);
}

void HomeEvents::revoke(const QString& clientMsgID) {
  if (!hub_.shown()) return;
  hub_.update([&] { hub_.keys().drop(clientMsgID); });
  hub_.cache().remember();
}

void HomeEvents::onLink(bool up) {
  HomePageState& h = hub_;
  if (!up || !h.shown()) return;
  SessionStart& start = h.families().start();
  const bool show = start.linkBackUp();
  // Start-up runs its own catch-up after the first link.
  if (linkUpSeen_) start.catchUp(show);
  linkUpSeen_ = true;
}

void HomeEvents::openFromAlert(const QString& target) {
  // Before the local state stands, start-up opens it in place of the
  // page's own key (the last one wins); noted now, so a start-up ending
  // before the deferred call runs cannot open the own key first. Account
  // and announcement targets need no local state and go at once.
  if (!hub_.startup().booted() && home_targets::waitsForRestore(target)) {
    hub_.ui().pendingOpen = target;
    return;
  }
  QPointer<HomePageState> hub(&hub_);
  QMetaObject::invokeMethod(
      &hub_,
      [hub, target] {
        if (!hub || !hub->shown()) return;
        if (!hub->startup().booted() && home_targets::waitsForRestore(target)) {
          // Start-up opens it once the local state stands.
          hub->ui().pendingOpen = target;
          return;
        }
        hub->families().targets().openTarget(target);
      },
      Qt::QueuedConnection);
}

void HomeEvents::arrival(const QString& threadKey) {
  if (!hub_.shown()) return;
  if (!threadKey.startsWith(u"u:")) return;
  const QString id = threadKey.mid(2);
  if (announce::isAnnounceID(id)) {
    hub_.channelApi().refreshAnnounce();
  } else if (channel_api::isChannelID(id)) {
    hub_.channelApi().syncChannels();
  }
}
