/*
 * Turns the account's description of a thread or person into the matching information page. Each
 * entry point asks the info family for an InfoPagePlan, and made() picks the builder by the plan's
 * kind. The builder moves the plan's callbacks into the page's inputs and adds what the window
 * supplies, such as shared tabs, timers and files. A missing home state or plan gives a null
 * widget, which the caller must expect.
 */
#include "home/pages/home_info_pages.h"

#include <memory>
#include <utility>

#include <QPointer>

#include "channels/channel_info_page.h"
#include "home/families/home_info.h"
#include "channels/announce_info_page.h"
#include "home/pages/home_page.h"
#include "home/ports/thread_info.h"
#include "home/session/home_page_state.h"
#include "moments/moments_hub.h"
#include "moments/moments_profile_row.h"
#include "kit/page_stack.h"
#include "social/info_pages_group.h"
#include "social/info_pages_peer.h"
#include "social/info_pages_saved.h"
#include "social/info_pages_settings.h"
#include "social/qr_card.h"

namespace {

// The period picked is handed on as the page picks it.
QCoro::Task<void> handOn(std::function<void(int)> onPick, int days) {
  // Wraps a plain callback in the task form that the page's input takes. An empty callback is
  // skipped, and the task finishes without suspending.
  if (onPick) onPick(days);
  co_return;
}

// The direct chat's auto-delete page over the stack of `from`.
void pushAutoDelete(QWidget* from, int days, QString note, std::function<void(int)> onPick) {
  PageStack* stack = PageStack::rootOf(from);
  // A widget that lies in no page stack has nowhere to show the page, so the request is dropped.
  if (!stack) return;
  AutoDeletePage::Inputs in;
  in.days = days;
  in.canEdit = true;
  in.onPick = [onPick](int picked) { return handOn(onPick, picked); };
  in.note = std::move(note);
  stack->show(new AutoDeletePage(std::move(in)), {QStringLiteral("autoDelete")});
}

QWidget* tabsOf(HomePage& page, const SharedTabsInputs& inputs) {
  const auto& make = page.pages().sharedTabs;
  HomePageState* hub = page.state();
  // Null when the window has no maker for shared tabs or the home state is gone; the builders hand
  // that null on as the page's tabs.
  return make && hub ? make(inputs, hub->urls(), hub->line().endpoints()) : nullptr;
}

QWidget* groupPage(HomePage& page, HomePageState& hub, InfoPagePlan plan) {
  GroupInfoPage::Inputs in;
  in.room = plan.room;
  in.friends = plan.friends;
  in.myUserID = plan.myUserID;
  in.myName = plan.myName;
  in.muted = plan.muted;
  in.adminMuted = plan.adminMuted;
  in.sharedTabs = tabsOf(page, plan.sharedTabs);
  // `tabsFor` can be called long after this function returns, so it holds the page weakly. It also
  // keeps its own copy of the plan's function, because `plan` ends with this call.
  const QPointer<HomePage> self(&page);
  if (plan.tabsFor) {
    in.tabsFor = [self, tabsFor = plan.tabsFor](const QString& senderID) -> QWidget* {
      return self ? tabsOf(*self, tabsFor(senderID)) : nullptr;
    };
  }
  in.onOpenChat = std::move(plan.onOpenChat);
  in.strangerOpenFor = std::move(plan.strangerOpenFor);
  in.onShare = std::move(plan.onShare);
  in.onChanged = std::move(plan.onChanged);
  in.onOpenMyProfile = std::move(plan.onOpenMyProfile);
  in.onNotice = std::move(plan.onNotice);
  in.onPostNotice = std::move(plan.onPostNotice);
  in.onMuteChanged = std::move(plan.onMute);
  in.onClearHistory = std::move(plan.onClearHistory);
  in.onJumpTo = std::move(plan.onJumpTo);
  in.onInvite = std::move(plan.onInvite);
  // Timers and files are borrowed from the home state, which therefore has to outlive the page.
  in.timers = &hub.timers();
  in.files = &hub.files();
  return new GroupInfoPage(hub.social(), hub.invites(), std::move(in));
}

QWidget* peerPage(HomePage& page, HomePageState& hub, InfoPagePlan plan) {
  PeerPage::Inputs in;
  in.person = plan.person;
  in.isFriend = plan.isFriend;
  in.onChat = std::move(plan.onChat);
  in.canWrite = std::move(plan.canWrite);
  in.blocked = plan.blocked;
  in.myUserID = plan.myUserID;
  in.autoDeleteDays = plan.autoDeleteDays;
  in.onAutoDelete = std::move(plan.onAutoDelete);
  // The test reads `in`, not `plan`, whose callback has just been moved away. Without a callback
  // to receive the chosen period, the page gets no way to open the auto-delete choice.
  if (in.onAutoDelete) in.openAutoDelete = pushAutoDelete;
  in.greeting = plan.greeting;
  in.sharedTabs = tabsOf(page, plan.sharedTabs);
  in.canCall = plan.canCall;
  in.isOpen = plan.isOpen;
  // Null when the account's moments are not a MomentsHub; the row and the menu are both made from
  // the same pointer.
  auto* feed = qobject_cast<MomentsHub*>(&hub.moments());
  in.momentsRow = moments_profile_row::forPeer(feed, plan.person);
  in.momentsMenu = moments_profile_row::menuForPeer(feed, plan.person);
  // The page closes itself with "chat"; its opener reopens the hidden chat.
  auto shown = std::make_shared<QPointer<QWidget>>();
  // The callback has to be in the inputs before the page exists, so it captures a shared slot that
  // is filled right after construction. The slot holds the page weakly, so a call after the page
  // has gone does nothing.
  if (plan.hiddenChat) {
    in.onOpenHiddenChat = [shown](const QString&) {
      if (*shown) PageStack::closePage(*shown, QStringLiteral("chat"));
    };
  }
  auto* made = new PeerPage(hub.social(), std::move(in));
  *shown = made;
  return made;
}

QWidget* channelPage(HomePage& page, InfoPagePlan plan) {
  // A channel page is built around its API, so a plan without one gives no page.
  if (!plan.channelApi) return nullptr;
  ChannelInfoPage::Inputs in;
  in.api = std::move(plan.channelApi);
  in.channel = std::move(plan.channel);
  in.onChanged = std::move(plan.onChannelChanged);
  in.onShare = std::move(plan.onShareChannel);
  in.onOpenSubscriber = std::move(plan.onOpenSubscriber);
  in.upload = std::move(plan.uploadFace);
  // Without a home state `files` keeps its default, and the page is still made.
  if (HomePageState* hub = page.state()) in.files = &hub->files();
  in.showQr = [](QWidget* context, QString kind, QString link, QString title) {
    showChannelQr(context, std::move(kind), std::move(link), std::move(title));
  };
  in.sharedTabs = tabsOf(page, plan.sharedTabs);
  return new ChannelInfoPage(std::move(in));
}

// The plan is taken by value so its parts can be moved out. Each case returns at once, so a plan
// that was moved from is not read again.
QWidget* made(HomePage& page, HomePageState& hub, std::optional<InfoPagePlan> plan) {
  if (!plan) return nullptr;
  switch (plan->kind) {
    case InfoKind::saved:
      return new SavedInfoPage(plan->count, tabsOf(page, plan->sharedTabs));
    case InfoKind::group:
      return groupPage(page, hub, std::move(*plan));
    case InfoKind::peer:
      return peerPage(page, hub, std::move(*plan));
    case InfoKind::announce: {
      AnnounceInfoPage::Inputs in;
      in.count = plan->count;
      in.muted = plan->muted;
      in.onMute = std::move(plan->onMute);
      in.sharedTabs = tabsOf(page, plan->sharedTabs);
      return new AnnounceInfoPage(std::move(in));
    }
    case InfoKind::channel:
      return channelPage(page, std::move(*plan));
  }
  // Reached only by a kind outside the cases above.
  return nullptr;
}

}  // namespace

namespace home_info_pages {

QWidget* infoPageOf(HomePage& page, const QString& key) {
  HomePageState* hub = page.state();
  return hub ? made(page, *hub, hub->families().info().infoPage(key)) : nullptr;
}

QWidget* memberPageOf(HomePage& page, const QString& arg) {
  HomePageState* hub = page.state();
  // Checked before the argument is split, since both the plan and the page need the home state.
  if (!hub) return nullptr;
  const auto [groupID, userID] = thread_info::splitMemberArg(arg);
  return made(page, *hub, hub->families().info().memberPage(groupID, userID));
}

QWidget* subscriberPageOf(HomePage& page, const QString& arg) {
  HomePageState* hub = page.state();
  // The subscriber's plan is asked of HomeInfo itself, so an account whose info family is another
  // type gets no page here.
  auto* info = hub ? dynamic_cast<HomeInfo*>(&hub->families().info()) : nullptr;
  if (!info) return nullptr;
  return made(page, *hub, info->subscriberPage(HomeInfo::subscriberOf(arg)));
}

}  // namespace home_info_pages
