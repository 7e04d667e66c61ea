/*
 * Opens the home's side pages by changing the routes inside hub_.update, and turns the result a
 * page closes with into follow-up work. closeSideWith notes which page is open, closes it, then
 * either opens the picked group or channel itself or passes the result to afterResult. The openers
 * that change routes first check that the hub is shown. Chats, strangers, info results and reloads
 * are handed on to the families reached through hub_.
 */
#include "home/families/home_side.h"

#include <optional>
#include <utility>

#include "channels/channel_records.h"
#include "home/families/create_group_flow.h"
#include "home/ports/group_life.h"
#include "home/ports/reloading.h"
#include "home/ports/opening.h"
#include "home/ports/strangers.h"
#include "home/ports/thread_info.h"
#include "home/session/home_keys.h"
#include "threads/thread.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "home/session/home_routes.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using l10n::L;

void HomeSide::addFriend(const QString& initialID) {
  if (!hub_.shown()) return;
  hub_.update([&] { hub_.ui().routes.openSide(QStringLiteral("addFriend"), initialID); });
}

void HomeSide::createGroup() {
  if (!hub_.shown()) return;
  hub_.update([&] { hub_.ui().routes.openSide(QStringLiteral("createGroup")); });
}

void HomeSide::openApplies() {
  if (!hub_.shown()) return;
  hub_.update([&] { hub_.ui().routes.openSide(QStringLiteral("applies")); });
}

void HomeSide::openGroups() {
  if (!hub_.shown()) return;
  openGroupsPlace(false);
}

void HomeSide::openChannels() {
  if (!hub_.shown()) return;
  openGroupsPlace(true);
}

// Two panes list them beside the list, where leaving a chat opened from
// them comes back to; one pane slides them over the friends tab.
void HomeSide::openGroupsPlace(bool channels) {
  hub_.update([&] {
    HomeRoutes& routes = hub_.ui().routes;
    if (hub_.window().twoPanes()) {
      // The return place is "groups" for both lists, so the flag goes to listChannels as well as
      // into the page name.
      routes.listChannels(channels);
      routes.openSide(channels ? QStringLiteral("channels") : QStringLiteral("groups"));
      routes.setReturnTo(QStringLiteral("groups"));
    } else {
      routes.openGroupsLayer(channels);
      routes.setTab(1);
    }
  });
}

void HomeSide::openDownloads() {
  if (!hub_.shown()) return;
  hub_.update([&] { hub_.ui().routes.openSide(QStringLiteral("downloads")); });
}

void HomeSide::openInfo(const QString& key) {
  // A hub no longer shown gives a null thread here, so the one check below covers both that case
  // and an unknown key.
  const Thread* thread = hub_.shown() ? hub_.families().info().threadOf(key) : nullptr;
  if (!thread) return;
  // Channels and the announcements open only where the window makes their pages.
  const std::optional<InfoPagePlan> plan = hub_.families().info().infoPage(key);
  if (!plan) return;
  if (plan->kind == InfoKind::channel && !hub_.window().hasPage(QStringLiteral("info.channel"))) return;
  if (plan->kind == InfoKind::announce && !hub_.window().hasPage(QStringLiteral("info.announce"))) return;
  // A reveal before this page was opened closed none of it.
  hub_.ui().revealed = false;
  // Group threads skip this test: isGone is asked about an account, and a group thread's id names
  // no account.
  if (!thread->isGroup && hub_.keys().isGone(thread->id)) {
    hub_.toast(L(QStringLiteral("该账号已注销")));
    return;
  }
  hub_.update([&] { hub_.ui().routes.openSide(QStringLiteral("info"), key); });
}

void HomeSide::closeSide() { closeSideWith({}); }

void HomeSide::closeSideWith(const std::any& result) {
  HomePageState& hub = hub_;
  if (!hub.shown() || !hub.ui().routes.sidePage()) return;
  // Page and key are copied before the update, because closeSide changes the routes they are read
  // from.
  const QString page = *hub.ui().routes.sidePage();
  const QString key = hub.ui().routes.sideThreadKey();
  hub.update([&] { hub.ui().routes.closeSide(); });
  if (page == u"groups") {
    // The pointer form of any_cast gives null for an empty or different result. A plain closeSide
    // passes an empty one, so the list just closes and no chat opens.
    if (const auto* room = std::any_cast<GroupRoom>(&result)) {
      const GroupRoom picked = *room;
      // The close above took the list away; a pick puts it back beside the friends tab, and sets
      // the return place, before the chat opens.
      hub.update([&] {
        HomeRoutes& routes = hub.ui().routes;
        routes.setReturnTo(QStringLiteral("groups"));
        routes.setTab(1);
        routes.openSide(QStringLiteral("groups"));
      });
      openGroup(picked);
    }
    return;
  }
  if (page == u"channels") {
    if (const auto* channel = std::any_cast<ChannelInfo>(&result)) {
      const ChannelInfo picked = *channel;
      // As for a picked group, with the same return place "groups"; just the page reopened and the
      // opener of the chat differ.
      hub.update([&] {
        HomeRoutes& routes = hub.ui().routes;
        routes.setReturnTo(QStringLiteral("groups"));
        routes.setTab(1);
        routes.openSide(QStringLiteral("channels"));
      });
      hub.channelApi().openListedChannel(picked);
    }
    return;
  }
  afterResult(page, key, result);
}

// Pages without a branch here, such as "downloads", need nothing after closing. `arg` is the side
// thread key and is read by the info branch alone.
void HomeSide::afterResult(const QString& page, const QString& arg, const std::any& result) {
  HomePageState& hub = hub_;
  if (page == u"createGroup") {
    if (const auto* made = std::any_cast<CreatedGroup>(&result)) {
      const CreatedGroup record = *made;
      finishCreated(record.group, record.memberNames);
    }
  } else if (page == u"addFriend") {
    // A result that is empty or false means no request went out, so there is no toast and no
    // reload.
    if (const bool* sent = std::any_cast<bool>(&result); sent && *sent) {
      hub.toast(L(QStringLiteral("已发送申请，对方同意后会出现在好友里")));
      reload();
    }
  } else if (page == u"applies") {
    // Reloads whatever the page closed with, even after a plain close.
    reload();
  } else if (page == u"info") {
    hub.families().info().afterInfo(arg, result);
  }
}

// Does what a group picked in closeSideWith does, but leaves the side page alone: the pick came
// from the layer.
void HomeSide::pickGroupInLayer(const GroupRoom& room) {
  if (!hub_.shown()) return;
  hub_.update([&] {
    hub_.ui().routes.setReturnTo(QStringLiteral("groups"));
    hub_.ui().routes.setTab(1);
  });
  openGroup(room);
}

void HomeSide::openGroup(const GroupRoom& room) { hub_.families().opening().openGroup(room, true); }

void HomeSide::finishCreated(const GroupRoom& group, const QStringList& memberNames) {
  if (!hub_.shown()) return;
  hub_.families().groupLife().finishCreated(group, memberNames);
}

// The task is not awaited. QCoro tasks start at once, so the reload runs on while the caller
// continues, and its end is not reported here.
void HomeSide::reload() {
  hub_.families().reloading().reload(true, false);
}

void HomeSide::openStranger(const QString& userID, const QString& face, const QString& title) {
  hub_.families().strangers().openStranger(userID, face, title, false);
}

void HomeSide::openFriend(const Person& person) { hub_.families().strangers().openFriend(person); }

// `person` is taken by value because the coroutine goes on after the menu's await, when a
// reference from the caller could be dangling.
QCoro::Task<void> HomeSide::friendMenu(Person person, QRect global) {
  return owner_bound::quietly(friendMenuBound(std::move(person), global));
}

QCoro::Task<void> HomeSide::friendMenuBound(Person person, QRect global) {
  HomePageState* hub = &hub_;
  const OwnerBound live = hub_guard::whileShown(*hub);
  QList<HomeMenuEntry> entries{{QStringLiteral("chat"), L(QStringLiteral("发消息")), QStringLiteral("chat")},
                               {QStringLiteral("info"), L(QStringLiteral("查看资料")), QStringLiteral("person")}};
  // The answer is matched against the first field of the entries above; another word, such as an
  // empty one, does nothing.
  const QString word = co_await live(hub->window().menu(entries, global));
  if (word == u"chat") {
    openFriend(person);
  } else if (word == u"info") {
    // A friend without a chat gets none in the list for looking.
    const QString key = thread_order::key(person.userID, false);
    if (hub->threads().find(key)) {
      openInfo(key);
    } else {
      // Built for the info page alone and not inserted into threads(); it carries the id, title
      // and face.
      Thread fresh(person.userID, false, person.title());
      fresh.face = person.faceURL;
      hub->families().info().openInfoOf(fresh);
    }
  }
}
