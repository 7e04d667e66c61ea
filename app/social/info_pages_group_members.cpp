/*
 * Opens the group's member list and carries out what is picked on one of its rows. openMembers
 * builds a MemberBrowser whose callbacks lead back here: a tap goes through tapMember to
 * openPerson, while a row's menu goes through showMember to runMemberAction. The coroutines pass
 * their waits through the OwnerBound from liveWith, which ties them to both this page and the page
 * the row lies in. After a successful action the group page is loaded again before the row's own
 * callback runs.
 */
#include <algorithm>
#include <memory>

#include <QDateTime>

#include "core/chat_api.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "social/info_pages_group.h"
#include "social/info_pages_members.h"
#include "social/info_pages_peer.h"
#include "social/mute_picker.h"

using group_members::Action;
using l10n::L;
using l10n::storeL;

namespace {

// A coroutine of its own, so the request keeps what it needs by value.
QCoro::Task<QList<GroupMember>> loadSorted(SocialApi api, QString groupID) {
  QList<GroupMember> list = co_await api.members(std::move(groupID));
  co_return info_pages_group::sorted(std::move(list));
}

}  // namespace

// Builds the condition under which a coroutine may go on. Whether a page was given is noted now,
// because a QPointer whose page is destroyed later looks just like one that was never set. With no
// page given, only closed_ counts. A MemberBrowser must still be shown, since it can be alive but
// no longer on screen, and any other widget only has to exist.
OwnerBound GroupInfoPage::liveWith(QPointer<QWidget> from) const {
  const bool bound = !from.isNull();
  return OwnerBound(alive_.token(), [this, from, bound] {
    if (closed_) return false;
    if (!bound) return true;
    if (const auto* browser = qobject_cast<const MemberBrowser*>(from.data())) return browser->shown();
    return !from.isNull();
  });
}

namespace {

// Where a question or menu over a row opens: the page the row lies in,
// which is the one shown.
QWidget* over(QWidget* page, const QPointer<QWidget>& from) { return from ? from.data() : page; }

}  // namespace

// Built afresh on each call from the current group, viewer and friends, so callers must not expect
// an earlier result to follow a change. The cost grows with the friends list, and the member list
// asks for it once per row text.
group_members::Standing GroupInfoPage::standing() const {
  const info_pages_group::Viewer v = viewer();
  group_members::Standing s;
  s.group = group_;
  s.myUserID = in_.myUserID;
  s.owner = info_pages_group::isOwner(v);
  s.admin = info_pages_group::isAdmin(v);
  s.adminMuted = in_.adminMuted;
  for (const Person& f : in_.friends) s.friendIDs.insert(f.userID);
  return s;
}

void GroupInfoPage::openMembers() {
  if (closed_) return;
  PageStack* stack = PageStack::of(this);
  if (!stack) return;
  const QPointer<GroupInfoPage> self(this);
  // Serves as the fallback for row texts once this page is gone, and fixes the two visibility
  // flags below for as long as this list is open.
  const group_members::Standing seen = standing();
  // The callbacks need the browser, which can only be built after them. They share this slot,
  // filled right after construction, and the QPointer inside it does not keep the browser alive.
  auto holder = std::make_shared<QPointer<QWidget>>();
  MemberBrowser::Inputs in;
  SocialApi api = social_.scopedTo(scope_.token());
  const QString groupID = group_.groupID;
  // Captures the API handle and the ID by value, so loading does not touch this page.
  in.load = [api, groupID] { return loadSorted(api, groupID); };
  // The rows read the page's standing as it is then, so a role changed
  // from the menu shows at the next repaint.
  in.textOf = [self, seen](const GroupMember& m, qint64 now) {
    return group_members::rowText(self ? self->standing() : seen, m, now);
  };
  in.onTap = [self](const GroupMember& m) {
    if (self) self->tapMember(m);
  };
  in.onMenu = [self, holder](const GroupMember& m, QRect anchor, MemberDone onDone) {
    if (self) self->showMember(m, anchor, std::move(onDone), *holder);
  };
  in.hidden = !seen.admin && group_.memberPrivacy == u"hidden";
  in.staffOnly = !seen.admin && group_.showsStaffOnly();
  auto* browser = new MemberBrowser(std::move(in), in_.timers ? *in_.timers : systemClock());
  *holder = browser;
  stack->show(browser, {QStringLiteral("members")});
}

void GroupInfoPage::tapMember(const GroupMember& member) {
  if (closed_) return;
  // The viewer's own row skips the check, as it leads to their own profile whatever the group
  // forbids.
  if (member.userID != in_.myUserID && !group_members::canView(standing(), member)) {
    // The member list may be covering this page, so the message goes on the top page of the stack,
    // or on this one if there is no stack.
    zk_style::showCenterToast(PageStack::of(this) ? PageStack::of(this)->top() : this,
                              L(QStringLiteral("群主已设置禁止访问非好友成员资料")));
    return;
  }
  openPerson(member);
}

void GroupInfoPage::openPerson(const GroupMember& member) {
  if (closed_) return;
  if (member.userID == in_.myUserID) {
    if (in_.onOpenMyProfile) in_.onOpenMyProfile();
    return;
  }
  PageStack* stack = PageStack::of(this);
  if (!stack) return;
  // A friend's full Person record is used when there is one. For a stranger only the ID and
  // nickname are filled in, from the member row.
  const auto known = std::find_if(in_.friends.begin(), in_.friends.end(),
                                  [&member](const Person& f) { return f.userID == member.userID; });
  PeerPage::Inputs in;
  in.isFriend = known != in_.friends.end();
  if (in.isFriend) {
    in.person = *known;
  } else {
    in.person.userID = member.userID;
    in.person.nickname = member.nickname;
  }
  in.blocked = false;
  in.myUserID = in_.myUserID;
  in.autoDeleteDays = 0;
  // Sent as it stands: the receiver reads it in their own language.
  in.greeting = storeL(QStringLiteral("来自群 %s"), group_.title());
  if (in_.tabsFor) in.sharedTabs = in_.tabsFor(member.userID);
  const auto open = in_.onOpenChat;
  // Taken before `in` is moved into the new page. The chat callback holds copies only, so it works
  // without this page.
  const QString title = in.person.title();
  in.onChat = [open, userID = member.userID, title, face = member.faceURL] {
    if (open) open(userID, title, face);
  };
  if (in_.strangerOpenFor) {
    in.canWrite = [ask = in_.strangerOpenFor, userID = member.userID] { return ask(userID); };
  }
  in.canCall = false;
  in.isOpen = false;
  stack->show(new PeerPage(social_, std::move(in)), {QStringLiteral("peer")});
}

// The member and anchor come by value because they are still needed after the first wait, when the
// row that supplied them may be gone.
QCoro::Task<void> GroupInfoPage::showMember(GroupMember member, QRect anchor, MemberDone onDone,
                                            QPointer<QWidget> from) {
  const OwnerBound live = liveWith(from);
  if (!live) co_return;
  const QList<group_members::MenuEntry> entries =
      group_members::menuEntries(standing(), member, QDateTime::currentMSecsSinceEpoch());
  if (entries.isEmpty()) co_return;
  QList<QWidget*> items;
  for (const group_members::MenuEntry& e : entries) {
    zk_icons::Icon icon = zk_icons::Icon::person;
    if (e.action == Action::role) icon = zk_icons::Icon::shield;
    if (e.action == Action::kick) icon = zk_icons::Icon::close;
    if (e.action == Action::mute || e.action == Action::unmute) icon = zk_icons::Icon::speakerOff;
    // The action travels through the menu as an int and is cast back to Action once picked.
    items << ZkMenuAction::closing(icon, e.text, int(e.action), e.danger);
  }
  auto asking = zk_style::showAnchoredMenu<int>(over(this, from), QRectF(anchor), items);
  const std::optional<int> picked = co_await live(std::move(asking));
  if (!picked) co_return;
  const auto action = Action(*picked);
  if (action == Action::view) {
    openPerson(member);
    co_return;
  }
  if (action == Action::mute) {
    auto lengths = mute_time::pickMuteSeconds(over(this, from), anchor);
    // The page may close while the length is being chosen, so this wait is guarded as well. No
    // value means nothing was chosen, and no request is sent.
    const std::optional<qint64> seconds = co_await live(std::move(lengths));
    if (!seconds) co_return;
    co_await runMemberAction(std::move(member), action, std::move(onDone), *seconds, from);
    co_return;
  }
  // Mute has been dealt with above, and the remaining actions ignore the seconds, so the value
  // passed here has no effect on them.
  co_await runMemberAction(std::move(member), action, std::move(onDone), group_members::kForeverSeconds, from);
}

QCoro::Task<void> GroupInfoPage::runMemberAction(GroupMember member, Action action, MemberDone onDone, qint64 seconds,
                                                 QPointer<QWidget> from) {
  const OwnerBound live = liveWith(from);
  if (!live) co_return;
  SocialApi api = social_.scopedTo(scope_.token());
  const QString groupID = group_.groupID;
  QString done;
  try {
    switch (action) {
      case Action::role: {
        // The flag is the opposite of the present state: a member at level 20 sends true, one at
        // 60 sends false. The toast below is worded from the same copy, which still holds the
        // level from before the change.
        auto setting = api.setMemberRole(groupID, member.userID, member.roleLevel < 60);
        co_await live(std::move(setting));
        done = group_members::roleToast(member);
        break;
      }
      case Action::mute: {
        auto muting = api.muteMember(groupID, member.userID, seconds);
        co_await live(std::move(muting));
        done = group_members::muteToast(seconds);
        break;
      }
      case Action::unmute: {
        auto unmuting = api.unmuteMember(groupID, member.userID);
        co_await live(std::move(unmuting));
        done = L(QStringLiteral("已解除禁言"));
        break;
      }
      case Action::kick: {
        auto asking = zk_style::confirmTwice(over(this, from), L(QStringLiteral("「%s」会离开这个群。"), member.title()),
                                   L(QStringLiteral("踢出群聊")), L(QStringLiteral("踢出")));
        const bool sure = co_await live(std::move(asking));
        // Declining ends the whole action, with no toast, reload or callback.
        if (!sure) co_return;
        auto kicking = api.kickMember(groupID, member.userID);
        co_await live(std::move(kicking));
        done = L(QStringLiteral("已踢出群聊"));
        break;
      }
      case Action::view:
        co_return;
    }
  } catch (const ChatApiException& e) {
    // A failed request ends here, so neither the reload nor onDone runs. The message needs the
    // liveness check because the page may have closed during the request.
    if (live) zk_style::showCenterToast(over(this, from), e.message);
    co_return;
  }
  zk_style::showCenterToast(over(this, from), done);
  // The page's own load completes before onDone, since the list's rows take their wording from
  // this page's standing.
  auto reloading = load();
  co_await live(std::move(reloading));
  if (onDone) {
    auto after = onDone();
    co_await live(std::move(after));
  }
}
