/*
 * Decides whether and how a new message is announced. raiseAlert filters through shouldAlert,
 * gathers name, clipped body and face, and hands them to fireAlert, which picks the outlet. In the
 * foreground that is an in-app banner and a sound, or nothing when the thread is already showing;
 * in the background it is a system notification, or a bare sound when notifications are off. The
 * mute rule lives in raiseAlert's path, so a direct caller of fireAlert must apply its own.
 */
#include "home/families/home_alerts.h"

#include <tuple>

#include <QList>
#include <QPair>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/platform_bridge_io.h"
#include "home/ports/mentions.h"
#include "home/session/home_keys.h"
#include "home/ports/unread.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/alert_line.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "social/group_card.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "threads/thread.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using l10n::L;
using namespace std::chrono_literals;

namespace home_alerts {

QString clipAlert(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text = text.trimmed();
  // A text of 42 units stays whole; one of 43 becomes its first 42 and the ellipsis, 43 units in
  // all.
  if (text.size() > 42) text = text.left(42) + QStringLiteral("…");
  return text;
}

}  // namespace home_alerts

bool HomeAlerts::shouldAlert(const Thread& thread, const TextMessage& message) const {
  if (!thread.muted) return true;
  if (!thread.isGroup) return false;
  const Unread& unread = hub_.families().unread();
  return unread.repliesToMe(message) || unread.mentionsMe(message);
}

// The special line for cards wins when there is one. An empty line counts as none, and the body
// then comes from the third part of the mention view.
QString HomeAlerts::alertBody(const Thread& thread, const TextMessage& message) const {
  if (const std::optional<QString> line =
          alert_line::alertCardLine(message, hub_.session().userID, social_api::alertInviteReader());
      line && !line->isEmpty())
    return *line;
  return std::get<2>(hub_.families().mentions().mentionView(thread, message, false));
}

// An empty sender stands for the thread itself. A friend whose face is empty is skipped by the
// loop, gets an empty answer from faceOf as well, and so ends with the thread's face.
QString HomeAlerts::alertFace(const Thread& thread, QString senderID) const {
  if (senderID.isEmpty()) senderID = thread.id;
  if (senderID == hub_.session().userID) return hub_.profile().myFace();
  for (const Person& p : hub_.people().friends()) {
    if (p.userID == senderID && !p.faceURL.isEmpty()) return p.faceURL;
  }
  const QString face = faceOf(senderID);
  return face.isEmpty() ? thread.face : face;
}

QString HomeAlerts::faceOf(const QString& userID) const {
  for (const Person& p : hub_.people().friends()) {
    if (p.userID == userID) return p.faceURL;
  }
  if (const Thread* t = hub_.threads().find(HomeKeys::key(userID, false))) return t->face;
  return QString();
}

void HomeAlerts::fireAlert(const QString& body, const QString& threadKey, const QString& title,
                           const QString& faceName, const QString& iconURL, const QString& replyAs, bool) {
  HomePageState& h = hub_;
  const ProfileStore& p = h.profile();
  if (h.startup().foreground()) {
    // With the thread already on screen there is no sound either, as this returns before the ping
    // below.
    if (h.keys().showing(threadKey)) return;
    // While the home isn't shown the banner is left out, but the sound still plays.
    if (h.shown()) {
      h.reads().showBanner(AlertBanner{body, faceName, iconURL, threadKey, title});
      // Handles of finished timers are swept out before a new one is added, so the list doesn't
      // grow with each banner.
      std::erase_if(bannerTimers_, [](const TimerHandle& t) { return !t.active(); });
      // A newer banner of another thread or title outlives this one's timer.
      bannerTimers_.push_back(h.timers().singleShot(5s, [&h, threadKey, title] {
        // Five seconds later the home may be hidden or the banner already dropped, so both are
        // checked before its fields are read.
        if (!h.shown() || !h.reads().banner()) return;
        if (h.reads().banner()->threadKey != threadKey || h.reads().banner()->title != title) return;
        h.reads().dropBanner();
      }));
    }
    if (p.soundOn()) platform_bridge_io::bridgePing(h.hostMedia(), p.messageSound());
    return;
  }
  if (p.notifyOn()) {
    // With a passcode the desktop shows neither what was written nor a reply field.
    const bool locked = h.lock().passcodeSet();
    // With the sound off the notification still goes out, carrying "none" as its sound.
    const QString sound = p.soundOn() ? p.messageSound() : QStringLiteral("none");
    platform_bridge_io::bridgeNotify(h.hostMedia(), title, locked ? L(QStringLiteral("有新消息")) : body, faceName, iconURL,
                                     locked ? QString() : replyAs, sound, threadKey);
    return;
  }
  // Reached in the background with notifications off: the ping uses "default" here, not the chosen
  // message sound.
  if (p.soundOn()) platform_bridge_io::bridgePing(h.hostMedia(), QStringLiteral("default"));
}

// Tries the friend's title, then the name written in the message, then the name cache. friendTitle
// serves again as the last resort for a sender who is no friend.
QString HomeAlerts::nameOf(const TextMessage& message) const {
  const QString& sender = message.sendID;
  if (hub_.keys().isFriend(sender)) return hub_.keys().friendTitle(sender);
  const QString written = message.senderName.trimmed();
  if (!written.isEmpty()) return written;
  return hub_.people().nameCache().value(sender, hub_.keys().friendTitle(sender));
}

void HomeAlerts::raiseAlert(const Thread& thread, const TextMessage& message) {
  HomePageState& h = hub_;
  if (!h.shown() || !shouldAlert(thread, message)) return;
  const QString name = nameOf(message);
  const QString clipped = home_alerts::clipAlert(alertBody(thread, message));
  const bool announcer = !thread.isGroup && announce::isAnnounceID(thread.id);
  const bool channel = !thread.isGroup && channel_api::isChannelID(thread.id);
  // In a group, "hello" from Ann is titled with the group and reads "Ann：hello"; in a direct chat
  // the title is Ann and the body "hello". The name is added after clipping, so it doesn't use up
  // the 42 units. Announcements and channels pass an empty replyAs, where other threads pass the
  // user's ID.
  fireAlert(thread.isGroup ? name + QStringLiteral("：") + clipped : clipped, thread.key(),
            thread.isGroup ? thread.title : name, announcer ? QString() : name, alertFace(thread, message.sendID),
            announcer || channel ? QString() : h.session().userID, false);
}
