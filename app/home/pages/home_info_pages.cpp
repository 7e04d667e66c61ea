#include "home/pages/home_info_pages.h"

#include <memory>
#include <utility>

#include <QPointer>

#include "home/pages/home_page.h"
#include "home/ports/thread_info.h"
#include "home/session/home_page_state.h"
#include "kit/page_stack.h"
#include "social/info_pages_group.h"
#include "social/info_pages_peer.h"
#include "social/info_pages_saved.h"
#include "social/info_pages_settings.h"

namespace {

// The period picked is handed on as the page picks it.
QCoro::Task<void> handOn(std::function<void(int)> onPick, int days) {
  if (onPick) onPick(days);
  co_return;
}

// The direct chat's auto-delete page over the stack of `from`.
void pushAutoDelete(QWidget* from, int days, QString note, std::function<void(int)> onPick) {
  PageStack* stack = PageStack::rootOf(from);
  if (!stack) return;
  AutoDeletePage::Inputs in;
  in.days = days;
  in.canEdit = true;
  in.onPick = [onPick](int picked) { return handOn(onPick, picked); };
  in.note = std::move(note);
  stack->show(new AutoDeletePage(std::move(in)), {QStringLiteral("autoDelete")});
}

QWidget* tabsOf(const HomePage& page, const SharedTabsInputs& inputs) {
  const auto& make = page.pages().sharedTabs;
  return make ? make(inputs) : nullptr;
}

QWidget* groupPage(HomePage& page, HomePageState& hub, InfoPageSpec spec) {
  GroupInfoPage::Inputs in;
  in.room = spec.room;
  in.friends = spec.friends;
  in.myUserID = spec.myUserID;
  in.myName = spec.myName;
  in.muted = spec.muted;
  in.adminMuted = spec.adminMuted;
  in.sharedTabs = tabsOf(page, spec.sharedTabs);
  const QPointer<HomePage> self(&page);
  if (spec.tabsFor) {
    in.tabsFor = [self, tabsFor = spec.tabsFor](const QString& senderID) -> QWidget* {
      return self ? tabsOf(*self, tabsFor(senderID)) : nullptr;
    };
  }
  in.onOpenChat = std::move(spec.onOpenChat);
  in.strangerOpenFor = std::move(spec.strangerOpenFor);
  in.onShare = std::move(spec.onShare);
  in.onChanged = std::move(spec.onChanged);
  in.onOpenMyProfile = std::move(spec.onOpenMyProfile);
  in.onNotice = std::move(spec.onNotice);
  in.onPostNotice = std::move(spec.onPostNotice);
  in.onMuteChanged = std::move(spec.onMute);
  in.onClearHistory = std::move(spec.onClearHistory);
  in.onJumpTo = std::move(spec.onJumpTo);
  in.onInvite = std::move(spec.onInvite);
  in.timers = &hub.timers();
  return new GroupInfoPage(hub.social(), hub.invites(), std::move(in));
}

QWidget* peerPage(HomePage& page, HomePageState& hub, InfoPageSpec spec) {
  PeerPage::Inputs in;
  in.person = spec.person;
  in.isFriend = spec.isFriend;
  in.onChat = std::move(spec.onChat);
  in.canWrite = std::move(spec.canWrite);
  in.blocked = spec.blocked;
  in.myUserID = spec.myUserID;
  in.autoDeleteDays = spec.autoDeleteDays;
  in.onAutoDelete = std::move(spec.onAutoDelete);
  if (in.onAutoDelete) in.openAutoDelete = pushAutoDelete;
  in.greeting = spec.greeting;
  in.sharedTabs = tabsOf(page, spec.sharedTabs);
  in.canCall = spec.canCall;
  in.isOpen = spec.isOpen;
  // The page closes itself with "chat"; its opener reopens the hidden chat.
  auto shown = std::make_shared<QPointer<QWidget>>();
  if (spec.hiddenChat) {
    in.onOpenHiddenChat = [shown](const QString&) {
      if (*shown) PageStack::closePage(*shown, QStringLiteral("chat"));
    };
  }
  auto* made = new PeerPage(hub.social(), std::move(in));
  *shown = made;
  return made;
}

QWidget* made(HomePage& page, HomePageState& hub, std::optional<InfoPageSpec> spec) {
  if (!spec) return nullptr;
  switch (spec->kind) {
    case InfoKind::saved:
      return new SavedInfoPage(spec->count, tabsOf(page, spec->sharedTabs));
    case InfoKind::group:
      return groupPage(page, hub, std::move(*spec));
    case InfoKind::peer:
      return peerPage(page, hub, std::move(*spec));
    case InfoKind::channel:
    case InfoKind::announce:
      break;
  }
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
  if (!hub) return nullptr;
  const auto [groupID, userID] = thread_info::splitMemberArg(arg);
  return made(page, *hub, hub->families().info().memberPage(groupID, userID));
}

}  // namespace home_info_pages
