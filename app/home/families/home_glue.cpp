/*
 * Joins the families and stores of the home screen for calls, moments and the shared media tabs.
 * startCall checks the open chat, asks the user and then places the call; the moment methods
 * choose a name or a page for a person. sharedTabs packs the data and actions of one thread into
 * closures, which look the thread up by key when they run. Two static rules decide who may delete
 * or forward there.
 */
#include "home/families/home_glue.h"

#include "channels/channel_api.h"
#include "core/im_records.h"
#include "home/families/home_open.h"
#include "home/ports/alerts.h"
#include "home/ports/deleting.h"
#include "home/ports/forwarding.h"
#include "home/ports/message_menu.h"
#include "home/ports/opening.h"
#include "home/ports/thread_info.h"
#include "home/session/hub_guard.h"
#include "home/session/people_names.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "core/alive_guard.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"
#include "moments/home_moments.h"

using l10n::L;

namespace {

// The section may ask after the account went; it then finds none.
QCoro::Task<QList<CommonGroup>> commonOf(HomePageState* hub, AliveToken alive, QString peer) {
  QList<CommonGroup> out;
  // Tested before the hub pointer is touched. After the await just the fetched rooms are read, so
  // the hub may be gone by then.
  if (!alive) co_return out;
  auto finding = hub->families().info().commonGroups(std::move(peer));
  const QList<GroupRoom> rooms = co_await std::move(finding);
  for (const GroupRoom& room : rooms) out.append({room.groupID, room.title(), room.faceURL, room.memberCount, room.colorIndex});
  co_return out;
}

}  // namespace

bool HomeGlue::canCall(const Thread& thread) const {
  if (thread.isGroup || hub_.keys().isSavedThread(thread)) return false;
  return hub_.keys().isFriend(thread.id) && !hub_.people().blockedPeers().contains(thread.id) && !hub_.keys().isGone(thread.id);
}

QCoro::Task<void> HomeGlue::startCall(QString kind) {
  HomePageState* hub = &hub_;
  const Thread* open = hub->keys().active();
  if (!open || !canCall(*open)) co_return;
  if (hub->calls().inCall()) {
    hub->toast(hub->calls().away() ? L(QStringLiteral("正在另一台设备通话中，不能再打电话"))
                                   : L(QStringLiteral("您已经在通话中啦！")));
    co_return;
  }
  const OwnerBound live = hub_guard::whileShown(*hub);
  // Face, ID and title are copied before the first await: the open thread may change or vanish
  // while the user is asked.
  const QString face = open->face.isEmpty() ? hub->families().alerts().faceOf(open->id) : open->face;
  const QString peer = open->id;
  const QString title = open->title;
  const bool allowed = co_await live(hub->window().confirmCallMedia(kind == QLatin1String("video")));
  // A call may have come in while the user was asked.
  if (!allowed || hub->calls().inCall()) co_return;
  co_await live(hub->calls().placeCall(std::move(kind), face, peer, title));
  // Read after the call was placed, so it can tell how the attempt went; an empty notice shows
  // nothing.
  const QString notice = hub->calls().notice();
  if (!notice.isEmpty()) hub->toast(notice);
}

void HomeGlue::openMoments() {
  // Beside the chats the feed is a page of its own, leaving the list and
  // the open chat as they are; in one pane it is the list's moments tab.
  const bool twoPanes = hub_.window().twoPanes();
  hub_.update([&] {
    if (twoPanes) {
      hub_.ui().routes.openSide(QStringLiteral("moments"));
      return;
    }
    hub_.ui().routes.closeSide();
    hub_.ui().routes.popChat();
    hub_.ui().routes.setTab(3);
  });
  // Runs for both layouts, after the routes have changed.
  hub_.moments().refreshBadge();
}

QString HomeGlue::momentName(const QString& userID, const QString& name) const {
  if (userID == hub_.session().userID) {
    if (!hub_.profile().myNick().isEmpty()) return hub_.profile().myNick();
    return im_records::shownNickname(name.isEmpty() ? userID : name);
  }
  for (const Person& p : hub_.people().friends()) {
    if (p.userID == userID) return p.title();
  }
  const QString given = name.trimmed();
  if (!given.isEmpty()) return im_records::shownNickname(given);
  const QString known = hub_.people().nameCache().value(userID);
  return im_records::shownNickname(known.isEmpty() ? userID : known);
}

void HomeGlue::momentPerson(QObject* context, const QString& userID) {
  if (userID.isEmpty()) return;
  if (userID == hub_.session().userID) {
    hub_.moments().openUserMoments(userID, QString(), QString());
    return;
  }
  if (hub_.keys().isGone(userID)) {
    hub_.toast(L(QStringLiteral("该账号已注销")));
    return;
  }
  // The callback may be unset; a tap on another person then does nothing.
  if (!openPeer) return;
  for (const Person& p : hub_.people().friends()) {
    if (p.userID == userID) {
      // Returns right after the callback, so the loop does not go on over a list that may have
      // changed.
      openPeer(context, p);
      return;
    }
  }
  Person stranger = Person::defaultFor(userID);
  // No name is passed, so momentName falls to the cached name or, failing that, the ID.
  stranger.nickname = momentName(userID, QString());
  openPeer(context, stranger);
}

void HomeGlue::openSharedMoment(const QString& userID, const QString& name, const QString& face) {
  if (hub_.keys().isGone(userID)) {
    hub_.toast(L(QStringLiteral("该账号已注销")));
    return;
  }
  hub_.moments().openUserMoments(userID, name, face);
}

bool HomeGlue::mayDeleteShared(HomePageState& hub, const Thread& thread, const TextMessage& message) {
  // Channels come first: one that is not marked as a group would otherwise pass the direct chat
  // rule below, which lets everybody delete.
  if (home_open::isChannelThread(thread)) return hub.channelApi().channelRole(thread) == u"owner";
  if (!thread.isGroup) return true;
  return message.sendID == hub.session().userID || hub.families().deleting().canClearGroup(thread);
}

bool HomeGlue::mayForwardShared(HomePageState& hub, const Thread& thread) {
  if (home_open::isChannelThread(thread)) {
    return hub.channelApi().channelRole(thread) == u"owner" || hub.channelApi().channelForwards(thread);
  }
  if (thread.isGroup) return true;
  // A block in either direction stops forwarding from a direct chat.
  return !hub.people().blockedPeers().contains(thread.id) && !hub.people().blockedBy().contains(thread.id);
}

SharedTabsInputs HomeGlue::sharedTabs(const Thread& thread, const QString& senderID) {
  HomePageState* hub = &hub_;
  const QString key = thread.key();
  SharedTabsInputs in;
  in.media = hub->hostMedia();
  // Holds the key, not the thread, which may be gone when the tabs ask; they then get an empty
  // list.
  in.messages = [hub, key] {
    const Thread* t = hub->threads().find(key);
    return t ? t->messages : QList<TextMessage>();
  };
  in.nameOf = [hub](const QString& userID) { return people_names::nameOf(*hub, userID); };
  in.openMedia = [hub](const TextMessage& m) { hub->families().messageMenu().openMedia(m); };
  in.voice = &hub->voice();
  in.jumpTo = [hub](const TextMessage& m) {
    hub->update([&] {
      hub->ui().jumpId = m.id;
      // The count makes a second jump to the same message differ from the first, though jumpId
      // stays the same.
      ++hub->ui().jumpSerial;
    });
  };
  // The group section and the action to open a group are set for a thread with a person; otherwise
  // both stay unset.
  if (people_names::withPerson(*hub, thread, senderID)) {
    const AliveToken alive = hub->aliveToken();
    const QString peer = thread.id;
    in.commonGroups = [hub, alive, peer] { return commonOf(hub, alive, peer); };
    in.openGroup = [hub](const CommonGroup& room) {
      hub->update([&] { hub->ui().routes.setTab(0); });
      // The thread is put in before it is opened, since openThread is given just its key.
      hub->threads().insert(thread_order::key(room.groupID, true), Thread(room.groupID, true, room.title));
      hub->families().opening().openThread(thread_order::key(room.groupID, true), false);
    };
  }
  // Decided once, while the inputs are built, unlike the delete rule: a later change of role or
  // block shows after the next build.
  if (mayForwardShared(*hub, thread)) {
    in.forward = [hub](const TextMessage& m, bool album) { hub->families().forwarding().forward(m, album); };
  }
  in.remove = [hub](TextMessage m) { return hub->families().deleting().deleteMessages({std::move(m)}); };
  // The rule reads the thread as it is when the menu opens.
  in.mayDelete = [hub, key](const TextMessage& m) {
    const Thread* t = hub->threads().find(key);
    return t && mayDeleteShared(*hub, *t, m);
  };
  in.senderFilter = senderID;
  return in;
}
