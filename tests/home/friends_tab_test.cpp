// The friends tab and the pages it reaches: its entries, rows, spinner and
// hints; the side pages beside the list and the pushes of one pane, with
// what their results do; the create-group page against the local service,
// and the pages or the window going while an answer is on its way.
// Screenshots of the tab and both pages in light and dark appearance.
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QWheelEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "kit/zk_app_bar.h"
#include "social/social_pages_groups.h"

#include "home/ports/side_pages.h"
#include "home/ports/escaping.h"
#include "home/session/people_store.h"
#include "home_window_fixture.h"
#include "gates/gate_parts.h"
#include "home/families/add_friend_flow.h"
#include "home/pages/add_friend_page.h"
#include "home/views/chat_list.h"
#include "home/families/create_group_flow.h"
#include "home/pages/create_group_page.h"
#include "home/views/friend_list.h"
#include "threads/thread.h"
#include "home/views/home_layout.h"
#include "home/views/home_layout_views.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_text_field.h"
#include "picture_probes.h"
#include "social/social_api.h"
#include "social/social_pages_applies.h"
#include "core/account_standing.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "kit/app_theme.h"
#include "social/group_room.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using home_fixture::HomeWindowE2E;
using social_test::ok;

Person person(const QString& id, const QString& nick, const QString& custom = {}) {
  Person p = Person::defaultFor(id);
  p.nickname = nick;
  p.customID = custom;
  return p;
}

// Counts a call and ends without waiting for anything, so the refresh that awaits it finishes as
// soon as events are handled.
QCoro::Task<void> countUp(int* n) {
  ++*n;
  co_return;
}

class FriendsTab : public HomeWindowE2E {
 protected:
  // `me` and friends with `names`, in the order they became friends.
  QList<Session> befriend(const Session& me, const QStringList& names) {
    QList<Session> out;
    for (const QString& name : names) {
      const Session other = account(name);
      // The others ask and `me` accepts, one after the other, so the service's friend list has the
      // same order as `names`.
      runTask(SocialApi(netLine, other).addFriend(me.userID, QString()));
      const QList<FriendRequest> asks = runTask(SocialApi(netLine, me).incomingRequests());
      for (const FriendRequest& r : asks) {
        if (r.fromUserID == other.userID) runTask(SocialApi(netLine, me).respondToRequest(r, true));
      }
      out << other;
    }
    return out;
  }
  FriendList* tab() { return find<FriendList>(); }
  void showFriends() {
    // Changed inside an update so the views are brought in line with the new route. The friends
    // tab has index 1.
    hub().update([&] { hub().ui().routes.setTab(1); });
    test_support::drainEvents();
  }
};

TEST(FriendListView, EntriesRowsSpinnerAndHintsFollowTheInputs) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  // Resets the language from a destructor, so it also happens when a failed ASSERT leaves the test
  // early.
  struct Restore {
    ~Restore() { l10n::qvApplyLang(std::nullopt); }
  } restore;
  FriendList list;
  list.resize(360, 640);
  FriendList::Inputs in;
  in.loading = true;
  in.query = QStringLiteral("zz");
  list.setInputs(in);
  EXPECT_TRUE(list.spinnerShown()) << "whatever the search text";
  EXPECT_TRUE(list.rows().isEmpty());

  in.loading = false;
  in.requests = 3;
  in.groups = 0;
  in.channelCount = 2;
  // An entry without a handler is left out, so each of the five gets an empty one to make it
  // appear.
  for (auto* slot : {&in.onAnnounce, &in.onSaved, &in.onApplies, &in.onGroups, &in.onChannels}) *slot = [] {};
  list.setInputs(in);
  // There are no friends at all, yet the text is the one for a search without a hit, because the
  // query is still set from above.
  EXPECT_EQ(list.emptyText(), QStringLiteral("没有找到"));
  // These tiles are read again after later calls of `setInputs`, so this also relies on the list
  // updating its tiles in place instead of making new ones.
  const QList<EntryTile*> e = list.entries();
  ASSERT_EQ(e.size(), 5);
  const QStringList titles{"官方公告", "收藏夹", "新的朋友", "群聊", "频道"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e[i]->inputs().title, titles[i]);
  EXPECT_TRUE(e[0]->inputs().starred && e[1]->inputs().starred);
  EXPECT_EQ(e[0]->trailing(), QString()) << "starred entries never count";
  EXPECT_EQ(e[2]->trailing(), QStringLiteral("3"));
  EXPECT_TRUE(e[2]->chevronShown());
  EXPECT_EQ(e[3]->trailing(), QStringLiteral("0"));
  EXPECT_EQ(e[4]->trailing(), QStringLiteral("2"));

  // A query of nothing but spaces counts as no search, so the hint about adding friends returns in
  // place of the one for no hits.
  in.query = QStringLiteral("  ");
  in.sidePage = QStringLiteral("applies");
  in.requests = 1234;
  list.setInputs(in);
  EXPECT_EQ(list.emptyText(), QStringLiteral("还没有好友。点右上角加号，用对方的用户 ID 添加。"));
  // The entry whose page shows beside the list is marked as current and loses its chevron. The
  // count stays, now for 1234 requests.
  EXPECT_TRUE(e[2]->inputs().current);
  EXPECT_FALSE(e[2]->chevronShown());
  EXPECT_EQ(e[2]->trailing(), QStringLiteral("1234")) << "no upper cap";
  EXPECT_FALSE(e[3]->inputs().current);

  // The first friend's custom ID has spaces around it, which the row must trim. The second has
  // none, so the row falls back to the user ID.
  in.friends = {person("1001", "bob", " bob2024 "), person("1002", "")};
  list.setInputs(in);
  const QList<FriendRow*> rows = list.rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->line(), QStringLiteral("用户 ID bob2024"));
  EXPECT_EQ(rows[1]->line(), QStringLiteral("用户 ID 1002"));
  EXPECT_EQ(list.emptyText(), QString());

  // Up and Down walk entries and rows; Enter opens the friend.
  QStringList opened;
  in.onOpenFriend = [&](const Person& p) { opened << p.userID; };
  list.setInputs(in);
  // Moving the focus by key needs a window that is shown and active.
  list.show();
  list.activateWindow();
  e[4]->setFocus();
  // From the last entry Down goes on to the first friend, so entries and rows form one chain for
  // the keyboard; the way back up is checked below.
  QTest::keyClick(e[4], Qt::Key_Down);
  ASSERT_EQ(list.focusWidget(), list.rows().value(0));
  QTest::keyClick(list.rows()[0], Qt::Key_Down);
  ASSERT_EQ(list.focusWidget(), list.rows().value(1));
  QTest::keyClick(list.rows()[1], Qt::Key_Return);
  EXPECT_EQ(opened, QStringList{"1002"});
  QTest::keyClick(list.rows()[1], Qt::Key_Up);
  QTest::keyClick(list.rows()[0], Qt::Key_Up);
  EXPECT_EQ(list.focusWidget(), e[4]);

  // Pulled past the top, the list refreshes once per pull.
  int refreshes = 0;
  in.onRefresh = [&refreshes] { return countUp(&refreshes); };
  list.setInputs(in);
  QWidget* viewport = list.scrollArea()->viewport();
  const auto pull = [&](int angle) {
    // A plain mouse wheel event without a scroll phase; an angle of 120 is one notch, and a
    // positive one turns upwards.
    QWheelEvent wheel(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
  };
  pull(-120);
  pull(120);
  // One notch down and one back up are ordinary scrolling and must not refresh. The next notch up
  // goes past the top and does.
  EXPECT_EQ(refreshes, 0);
  pull(120);
  test_support::drainEvents();
  EXPECT_EQ(refreshes, 1);
  // The task has ended by now, so the list must have left its refreshing state; otherwise it would
  // go on showing a refresh that is over.
  EXPECT_FALSE(list.refreshing());
}

TEST(FriendListView, AnEntryShowsOnlyWithItsHandlerAndTakesNoRoomWithout) {
  FriendList list;
  list.resize(360, 640);
  FriendList::Inputs in;
  in.loading = false;
  using Slot = std::function<void()> FriendList::Inputs::*;
  // In the order of `entries()`, so index i names both the handler and its tile.
  const Slot handlers[] = {&FriendList::Inputs::onAnnounce, &FriendList::Inputs::onSaved, &FriendList::Inputs::onApplies,
                        &FriendList::Inputs::onGroups, &FriendList::Inputs::onChannels};
  list.show();
  list.setInputs(in);
  test_support::drainEvents();
  // All five tiles exist whatever the handlers are; what changes is whether they can be seen.
  // Indexes into `entries()` therefore stay valid.
  for (EntryTile* tile : list.entries()) EXPECT_FALSE(tile->isVisible()) << tile->inputs().title.toStdString();
  EXPECT_EQ(list.entries()[0]->parentWidget()->height(), 0) << "no entries, no card";

  // One handler at a time: only its entry shows, at the card's top, and a
  // click on it reaches that handler alone.
  for (int i = 0; i < 5; ++i) {
    QList<int> taps(5, 0);
    // Starts from the inputs without handlers each time, so the handler of the round before is
    // gone again.
    FriendList::Inputs one = in;
    one.*handlers[i] = [&taps, i] { ++taps[i]; };
    list.setInputs(one);
    test_support::drainEvents();
    const QList<EntryTile*> e = list.entries();
    for (int j = 0; j < 5; ++j) EXPECT_EQ(e[j]->isVisible(), j == i) << i << " " << j;
    const auto* card = static_cast<ZkGroup*>(e[i]->parentWidget());
    // The tile must sit at the card's upper edge even for i = 4, so the four hidden ones before it
    // leave no gap.
    EXPECT_EQ(e[i]->geometry().top(), qRound(card->cardRect().top())) << i;
    // The card's real height must be the one it works out for its width, which would differ if
    // hidden tiles were still counted in either.
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
    QTest::mouseClick(e[i], Qt::LeftButton);
    // The expected counts hold a single 1. For i = 2 they are 0, 0, 1, 0, 0, so a click that also
    // reached a neighbour would show.
    EXPECT_EQ(taps, [i] {
      QList<int> want(5, 0);
      want[i] = 1;
      return want;
    }()) << i;
  }

  // Up and Down step over the entries left out.
  in.onSaved = [] {};
  in.onChannels = [] {};
  in.friends = {person("1001", "bob")};
  list.setInputs(in);
  list.activateWindow();
  test_support::drainEvents();
  // Only entries 1 and 4 have handlers, so Down from 1 must land on 4, passing the hidden 2 and 3,
  // and then on the first friend.
  list.entries()[1]->setFocus();
  QTest::keyClick(list.entries()[1], Qt::Key_Down);
  EXPECT_EQ(list.focusWidget(), list.entries()[4]);
  QTest::keyClick(list.entries()[4], Qt::Key_Down);
  EXPECT_EQ(list.focusWidget(), list.rows().value(0));
}

TEST_F(FriendsTab, OnlyEntriesWithAPageShowAndTheSavedOneOpensTheSavedChat) {
  const Session a = account(QStringLiteral("amy"));
  open(a);
  // The cast to a reference throws if the home was given some other channel client, so the test
  // stops here instead of changing the wrong object.
  auto& channels = dynamic_cast<home_fixture::FakeChannels&>(hub().channelApi());
  channels.present = false;
  showFriends();
  ASSERT_TRUE(tab());
  // Gives the visible titles from top to bottom, so one comparison checks both which entries show
  // and their order.
  const auto shown = [&] {
    QStringList titles;
    for (EntryTile* tile : tab()->entries()) {
      if (tile->isVisible()) titles << tile->inputs().title;
    }
    return titles;
  };
  // Without a channel client neither the channels nor the announcements
  // are offered.
  EXPECT_EQ(shown(), (QStringList{QStringLiteral("收藏夹"), QStringLiteral("新的朋友"), QStringLiteral("群聊")}));
  // Index 1 is the saved entry even now, with the one above it hidden, because `entries()` holds
  // the hidden tiles too.
  QTest::mouseClick(tab()->entries()[1], Qt::LeftButton);
  test_support::drainEvents();
  // The saved chat is the direct chat with one's own account, so its key is built from Amy's own
  // user ID.
  EXPECT_EQ(hub().ui().activeKey, std::optional<QString>(QStringLiteral("u:") + a.userID));

  int announcements = 0;
  channels.onOpenAnnounce = [&] { ++announcements; };
  channels.present = true;
  // Changing the fake tells nobody, so an update is asked for by hand to make the tab read it
  // again.
  hub().update();
  test_support::drainEvents();
  EXPECT_EQ(shown(), (QStringList{QStringLiteral("官方公告"), QStringLiteral("收藏夹"), QStringLiteral("新的朋友"),
                              QStringLiteral("群聊"), QStringLiteral("频道")}));
  QTest::mouseClick(tab()->entries()[0], Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(announcements, 1);
}

TEST_F(FriendsTab, RequestsShowRedUntilTheirPageShowsBesideAndRowsOpenChats) {
  const Session a = account(QStringLiteral("amy"));
  const QList<Session> friends = befriend(a, {QStringLiteral("bob"), QStringLiteral("cat")});
  // Set before the home opens, so the first load of the friend list already brings it.
  runTask(SocialApi(netLine, friends[0]).setCustomID(QStringLiteral("bob2024")));
  for (const char* name : {"dan", "eve", "fay"}) runTask(SocialApi(netLine, account(QString::fromLatin1(name))).addFriend(a.userID, {}));
  open(a);
  showFriends();
  ASSERT_TRUE(tab());
  // The requests arrive on their own after the start, so the count is awaited before the badge is
  // read.
  ASSERT_TRUE(drive([&] { return hub().people().incomingRequests().size() == 3; }, 0ms));
  test_support::drainEvents();
  EntryTile* asks = tab()->entries()[2];
  EXPECT_EQ(asks->trailing(), QStringLiteral("3"));
  EXPECT_FALSE(asks->inputs().current);
  const QList<FriendRow*> rows = tab()->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->person().userID, friends[0].userID);
  EXPECT_EQ(rows[0]->line(), QStringLiteral("用户 ID bob2024"));

  ASSERT_TRUE(asks->isVisible()) << "its page is made";
  QTest::mouseClick(asks, Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("applies")));
  EXPECT_TRUE(window->findChild<FriendAppliesPage*>());
  // `asks` is the tile found before the click, so it must have been updated in place while the
  // page opened beside it.
  EXPECT_TRUE(asks->inputs().current);
  EXPECT_FALSE(asks->chevronShown());

  // The search narrows the rows and the count; a row opens its chat.
  QTest::keyClicks(tab()->searchField(), QStringLiteral("CA"));
  // Typed in capitals, while the friend is called cat: the search ignores case and leaves one row
  // of two.
  test_support::drainEvents();
  ASSERT_EQ(tab()->rows().size(), 1);
  QTest::mouseClick(tab()->rows()[0], Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().activeKey, std::optional<QString>(QStringLiteral("u:") + friends[1].userID));
}

TEST_F(FriendsTab, AGroupPickedBesideOpensOnTheFriendsTabAndEscapeClosesOnlyTheSidePage) {
  const Session a = account(QStringLiteral("amy"));
  const GroupRoom team = runTask(SocialApi(netLine, a).createGroup({}, QStringLiteral("team")));
  open(a);
  hub().families().side().openGroups();
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("groups")));
  EXPECT_EQ(hub().ui().routes.returnTo(), std::optional<QString>(QStringLiteral("groups")));
  // Closing with a room as the result opens its chat but leaves the groups page beside it, so that
  // another group can be picked.
  hub().families().side().closeSideWith(team);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().activeKey, std::optional<QString>(QStringLiteral("g:") + team.groupID));
  EXPECT_EQ(hub().ui().routes.tab(), 1);
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("groups")));
  EXPECT_EQ(hub().ui().routes.returnTo(), std::optional<QString>(QStringLiteral("groups")));

  // Escape: the side page goes, the chat and the rest stay.
  hub().families().side().addFriend(QStringLiteral("42"));
  test_support::drainEvents();
  ASSERT_TRUE(find<AddFriendPage>());
  EXPECT_EQ(find<AddFriendPage>()->idField()->text(), QStringLiteral("42"));
  // One Escape takes away just the uppermost thing, the side page. The chat opened above must
  // still be the active one.
  ASSERT_TRUE(hub().families().escaping().escape());
  test_support::drainEvents();
  EXPECT_FALSE(hub().ui().routes.sidePage());
  EXPECT_EQ(hub().ui().activeKey, std::optional<QString>(QStringLiteral("g:") + team.groupID));
  EXPECT_EQ(hub().ui().routes.tab(), 1);
  EXPECT_TRUE(toasts.isEmpty());

  // The information page of a thread deleted meanwhile is empty, and its
  // close calls nothing after.
  const QString key = QStringLiteral("g:") + team.groupID;
  hub().families().side().openInfo(key);
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("info")));
  // Both changes go in one update, so the views do not see a chat that is active but no longer in
  // the store.
  hub().update([&] {
    hub().ui().activeKey.reset();
    hub().threads().drop(key);
  });
  // Built directly, without the layout, to see what the page is for a key that no longer leads to
  // a thread. The test owns the widget.
  std::unique_ptr<QWidget> info(home_side_pages::pageOf(*page, QStringLiteral("info"), key));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->children().isEmpty());
  // This result asks for the chat the page belonged to. That thread is gone, so the page must
  // close without making any chat active.
  hub().families().side().closeSideWith(QStringLiteral("chat"));
  test_support::drainEvents();
  EXPECT_FALSE(hub().ui().routes.sidePage());
  EXPECT_FALSE(hub().ui().activeKey);

  // The information of a deleted account's chat is refused with a toast.
  const Thread gone(QStringLiteral("9000001"), false, QStringLiteral("gone"));
  // The thread itself exists here, so it is the peer's standing and not a missing thread that
  // makes the information page refuse.
  hub().update([&] {
    hub().threads().insert(gone.key(), gone);
    hub().standing().setPeerStanding(gone.id, AccountStanding{QStringLiteral("deleted")});
  });
  hub().families().side().openInfo(gone.key());
  EXPECT_FALSE(hub().ui().routes.sidePage());
  EXPECT_TRUE(toasts.contains(QStringLiteral("该账号已注销")));
}

TEST_F(FriendsTab, TheGroupListBesideFollowsTheJoinedGroupsAndATapOpensTheChat) {
  const Session a = account(QStringLiteral("amy"));
  const GroupRoom team = runTask(SocialApi(netLine, a).createGroup({}, QStringLiteral("team")));
  open(a);
  ASSERT_TRUE(hub().window().twoPanes());
  hub().families().side().openGroups();
  test_support::drainEvents();
  auto* list = find<GroupListPage>();
  ASSERT_TRUE(list);
  // The page loads its groups by itself, so the list may be empty for a moment after it opens.
  ASSERT_TRUE(test_support::spinUntil([&] { return !list->listed().isEmpty(); }));
  EXPECT_EQ(list->listed().first().groupID, team.groupID);
  // Beside the list there is nothing to go back to, so the page has no back button; in one pane it
  // has one.
  EXPECT_FALSE(list->hasBack());

  GroupRoom other = team;
  other.groupID = QStringLiteral("g-other");
  other.name = QStringLiteral("another");
  // The new rooms are put into the home's store and not into the page, so the page has to follow
  // the store while it is open.
  hub().groups().setRooms({team, other});
  ASSERT_TRUE(test_support::spinUntil([&] { return list->listed().size() == 2; }));

  list->pick(team);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().activeKey, std::optional<QString>(QStringLiteral("g:") + team.groupID));
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("groups")));
}

TEST_F(FriendsTab, TheOnePaneGroupsLayerPicksAGroupAndGoesBack) {
  const Session a = account(QStringLiteral("amy"));
  const GroupRoom team = runTask(SocialApi(netLine, a).createGroup({}, QStringLiteral("team")));
  // A window 480 wide has room for one pane, where the groups come as a layer over the list and
  // not as a side page.
  open(a, QSize(480, 700));
  ASSERT_FALSE(hub().window().twoPanes());
  hub().families().side().openGroups();
  test_support::drainEvents();
  EXPECT_TRUE(hub().ui().routes.groupsLayer());
  auto* list = find<GroupListPage>();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->hasBack());
  ASSERT_TRUE(test_support::spinUntil([&] { return !list->listed().isEmpty(); }));
  list->pick(team);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().activeKey, std::optional<QString>(QStringLiteral("g:") + team.groupID));

  // Closes the chat that the pick opened, so the layer can be opened a second time from the list.
  hub().update([&] { hub().ui().activeKey.reset(); });
  hub().families().side().openGroups();
  test_support::drainEvents();
  ASSERT_TRUE(hub().ui().routes.groupsLayer());
  // Looked up again, because the page of the first visit need not have outlived the pick.
  list = find<GroupListPage>();
  ASSERT_TRUE(list);
  auto* bar = list->findChild<ZkAppBar*>(QStringLiteral("bar"));
  ASSERT_TRUE(bar && bar->backButton());
  QTest::mouseClick(bar->backButton(), Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_FALSE(hub().ui().routes.groupsLayer());
}

TEST_F(FriendsTab, ThePlusMenuIsGoneBeforeTheAddFriendPageTakesTheKeys) {
  const Session a = account(QStringLiteral("amy"));
  // Both layouts are tried, since the page for adding a friend is shown in a different place in
  // each.
  for (const QSize size : {QSize(1000, 700), QSize(480, 700)}) {
    SCOPED_TRACE(size.width());
    open(a, size);
    window->activateWindow();
    // QApplication reports a focused widget only for an active window, so the checks of the focus
    // below have to wait for this.
    ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::activeWindow() == window.get(); }));
    // The keyboard was in the chat list's search field when the menu opened.
    ChatList* list = window->findChild<ChatList*>();
    ASSERT_TRUE(list);
    ZkTextField* search = list->searchField();
    // Gives the search field the focus before the menu opens. A closing menu may hand the focus
    // back to where it was, which would take it from the new page.
    search->setFocus();
    list->header()->openMenu();
    ZkMenuAction* add = nullptr;
    // The menu's rows are searched again on each try, and a row counts only once it is visible, so
    // the click does not go to one still being opened.
    ASSERT_TRUE(test_support::spinUntil([&] {
      for (ZkMenuAction* row : window->findChildren<ZkMenuAction*>()) {
        if (row->text() == QStringLiteral("添加好友") && row->isVisible()) add = row;
      }
      return add != nullptr;
    }));
    QTest::mouseClick(add, Qt::LeftButton);
    // Waits for both at once: no menu route left and the page in place. The focus is settled only
    // after the two have happened.
    ASSERT_TRUE(test_support::spinUntil([&] { return !window->findChild<ZkRoute*>() && find<AddFriendPage>(); }));
    test_support::drainEvents();
    AddFriendPage* page = find<AddFriendPage>();
    ASSERT_TRUE(page->idField()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), page->idField());
    // Sent to whatever holds the focus and not to the field by name, so digits that went astray
    // would turn up in the search field checked below.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("42"));
    EXPECT_EQ(page->idField()->text(), QStringLiteral("42"));
    EXPECT_EQ(search->text(), QString());
    // Removes this round's home from the window and finishes its deletion, so the next size does
    // not find the old page or menu.
    stack->replaceAll(new QWidget, {QStringLiteral("/other")});
    flushDeletes();
  }
}

TEST_F(FriendsTab, OnePaneShowsAddFriendOverTheListAndTheWindowMayGoWhileItShows) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  open(a, QSize(480, 700));
  ASSERT_FALSE(hub().window().twoPanes());
  hub().families().side().addFriend(b.userID);
  test_support::drainEvents();
  // The page is deleted when it closes, so it is held by a pointer that then becomes null instead
  // of dangling.
  QPointer<AddFriendPage> shown = find<AddFriendPage>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(stack->top(), page) << "on the home's right stack, not over the window";
  EXPECT_EQ(hub().ui().routes.sidePage(), QStringLiteral("addFriend"));
  // The ID was filled in on opening and its lookup is on its way. The button can be used once a
  // person has been found and the flow is idle.
  ASSERT_TRUE(drive([&] { return shown->flow().person() && !shown->flow().busy(); }, 0ms));
  const qsizetype mark = service.requestLog().size();
  QTest::mouseClick(shown->requestButton(), Qt::LeftButton);
  // A request that went through closes the page by itself. The friend list is then fetched again,
  // which is looked for from `mark` on.
  ASSERT_TRUE(drive([&] { return !hub().ui().routes.sidePage(); }, 0ms));
  EXPECT_TRUE(toasts.contains(QStringLiteral("已发送申请，对方同意后会出现在好友里")));
  ASSERT_TRUE(drive([&] { return !since(mark, QStringLiteral("/api/friend/get_friend_list")).isEmpty(); }, 0ms));

  // Opened again, then the account's page goes while it shows.
  hub().families().side().createGroup();
  test_support::drainEvents();
  ASSERT_TRUE(find<CreateGroupPage>());
  const int toastsBefore = int(toasts.size());
  // The whole home is replaced while the page still waits for a result. Nothing may be shown for
  // it afterwards, so the number of toasts has to stay the same.
  stack->replaceAll(new QWidget, {QStringLiteral("/signedOut")});
  flushDeletes();
  EXPECT_FALSE(find<CreateGroupPage>());
  EXPECT_EQ(int(toasts.size()), toastsBefore);
}

TEST_F(FriendsTab, CreatesWithFriendsInTickOrderAndKeepsTheFormOnARefusal) {
  const Session a = account(QStringLiteral("amy"));
  const QList<Session> f = befriend(a, {QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cal")});
  open(a);
  ASSERT_EQ(hub().people().friends().size(), 3);
  hub().families().side().createGroup();
  test_support::drainEvents();
  CreateGroupPage* made = find<CreateGroupPage>();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->focusWidget(), made->nameField());
  const QList<TickRow*> rows = made->rows();
  ASSERT_EQ(rows.size(), 3);
  // By keyboard: cal, ann, ben.
  for (int i : {2, 0, 1}) {
    // The rows stand in the order of `f`, so 2, 0, 1 ticks cal, ann, ben. The flow must remember
    // this order and not the one on the screen.
    rows[i]->setFocus();
    QTest::keyClick(rows[i], Qt::Key_Space);
  }
  EXPECT_TRUE(rows[0]->ticked() && rows[1]->ticked() && rows[2]->ticked());

  qsizetype mark = service.requestLog().size();
  // A name of spaces counts as empty. The page has to say so itself, without sending anything, as
  // the request log below confirms.
  made->nameField()->setText(QStringLiteral("   "));
  QTest::mouseClick(made->createButton(), Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(made->errorShown(), QStringLiteral("请填写群名称"));
  EXPECT_TRUE(since(mark, QStringLiteral("/api/group/create_group")).isEmpty());

  // Refused once: the name and the ticks stay, the button comes back.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    // Other requests pass through to the local service, so the rest of the home goes on working
    // while the creation is refused.
    if (!r.url.path().endsWith(QLatin1String("/group/create_group"))) return std::nullopt;
    return net_client::HttpResponse{200, QByteArray(R"({"errCode":1004,"errMsg":"RecordNotFoundError"})")};
  };
  made->nameField()->setText(QStringLiteral("trip"));
  QTest::mouseClick(made->createButton(), Qt::LeftButton);
  ASSERT_TRUE(drive([&] { return !made->flow().creating(); }, 0ms));
  test_support::drainEvents();
  EXPECT_FALSE(made->errorShown().isEmpty());
  EXPECT_EQ(made->nameField()->text(), QStringLiteral("trip"));
  // After the refusal the members are still in the order they were ticked, so the second try needs
  // no new choice.
  EXPECT_EQ(made->flow().chosenInOrder(), (QStringList{f[2].userID, f[0].userID, f[1].userID}));
  EXPECT_TRUE(made->createButton()->isEnabled());
  // Without an answer set, the next creation reaches the local service and really makes the group.
  http.answer = nullptr;

  mark = service.requestLog().size();
  // Return in the name field does the same as a click on the button, which was used for the tries
  // above.
  QTest::keyClick(made->nameField(), Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return !hub().ui().routes.sidePage() && hub().ui().activeKey; }, 0ms));
  const auto sent = since(mark, QStringLiteral("/api/group/create_group"));
  ASSERT_EQ(sent.size(), 1);
  // Falls back to an empty array if the field is missing, so the comparison below fails plainly
  // instead of throwing.
  const auto members = sent[0].json().value("memberUserIDs", social_test::Json::array());
  EXPECT_EQ(members, (social_test::Json{f[2].userID.toStdString(), f[0].userID.toStdString(), f[1].userID.toStdString()}));
  EXPECT_TRUE(hub().ui().activeKey->startsWith(QStringLiteral("g:")));
  EXPECT_EQ(hub().threads().find(*hub().ui().activeKey)->title, QStringLiteral("trip"));
}

TEST_F(FriendsTab, TheNamesComeInFriendListOrderAndAPageLeftMidCreateTouchesNothing) {
  const Session a = account(QStringLiteral("amy"));
  const QList<Session> f = befriend(a, {QStringLiteral("ann"), QStringLiteral("ben")});
  const QList<Person> friends = runTask(SocialApi(netLine, a).friends());
  {
    CreateGroupFlow flow(SocialApi(netLine, a), friends);
    // Ticked in reverse, ben before ann. The names in the result must still follow the friend
    // list, unlike the member IDs, which are sent in the order of the ticks.
    flow.toggle(f[1].userID);
    flow.toggle(f[0].userID);
    std::optional<CreatedGroup> result;
    QObject::connect(&flow, &CreateGroupFlow::created, [&](const CreatedGroup& r) { result = r; });
    flow.create(QStringLiteral("pair"));
    ASSERT_TRUE(drive([&] { return result.has_value(); }, 0ms));
    EXPECT_EQ(result->memberNames, (QStringList{"ann", "ben"}));
    EXPECT_EQ(result->group.name, QStringLiteral("pair"));
  }
  {
    // With no friends to choose from, a group can still be made; it has no member names to show.
    CreateGroupFlow flow(SocialApi(netLine, a), {});
    std::optional<CreatedGroup> result;
    QObject::connect(&flow, &CreateGroupFlow::created, [&](const CreatedGroup& r) { result = r; });
    flow.create(QStringLiteral("alone"));
    ASSERT_TRUE(drive([&] { return result.has_value(); }, 0ms));
    EXPECT_TRUE(result->memberNames.isEmpty());
  }
  // Keeps the creation unanswered, so the page can be taken away while its request is under way.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("/group/create_group")); };
  auto* made = new CreateGroupPage(SocialApi(netLine, a), friends);
  stack->replaceAll(made, {QStringLiteral("/create")});
  window->show();
  made->nameField()->setText(QStringLiteral("late"));
  QTest::mouseClick(made->createButton(), Qt::LeftButton);
  // `last` gives the position of the request or -1 if there is none, so this waits until the page
  // has really sent it.
  ASSERT_TRUE(drive([&] { return http.last(QStringLiteral("/group/create_group")) >= 0; }, 0ms));
  const int held = http.last(QStringLiteral("/group/create_group"));
  // Disabled while the request is out, so a second click cannot make a second group.
  EXPECT_FALSE(made->createButton()->isEnabled());
  stack->replaceAll(new QWidget, {QStringLiteral("/other")});
  flushDeletes();
  // Leaving the page may already have ended the request, so it is answered only if it still waits.
  // The answer then meets a page that no longer exists and must do nothing.
  if (http.sent[held].pending()) http.reply(held, ok({{"groupInfo", {{"groupID", "g1"}, {"groupName", "late"}}}}));
  test_support::drainEvents();
  EXPECT_FALSE(find<CreateGroupPage>());
}

TEST_F(FriendsTab, Screenshots) {
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("shots"));
  QDir().mkpath(dir);
  const Session a = account(QStringLiteral("amy"));
  const QList<Session> f = befriend(a, {QStringLiteral("Ann Lee"), QStringLiteral("ben"), QStringLiteral("张三丰")});
  runTask(SocialApi(netLine, f[0]).setCustomID(QStringLiteral("annlee")));
  runTask(SocialApi(netLine, account(QStringLiteral("dan"))).addFriend(a.userID, {}));
  runTask(SocialApi(netLine, a).createGroup({}, QStringLiteral("team")));
  open(a);
  showFriends();
  // All the data has to be in place first, or the pictures would show an empty list or a spinner.
  ASSERT_TRUE(drive([&] { return hub().people().incomingRequests().size() == 1 && tab() && tab()->rows().size() == 3; }, 0ms));
  // Each picture is saved, in the appearance asked, with its text drawn.
  const auto expectDrawn = [&](const QImage& shot, bool dark, const QString& name) {
    // The picture is saved before it is judged, so it can be looked at when one of the checks
    // fails.
    EXPECT_TRUE(shot.save(dir + name));
    // The colour that covers most of the window decides whether it looks dark, so text and
    // pictures hardly matter.
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, window->rect())), dark) << name.toStdString();
    // Counts pixels near the text colour, white on dark and black on light. More than 300 of them
    // means that text was drawn and not just a background.
    EXPECT_GT(picture_probes::countNear(shot, window->rect(), dark ? QColor(Qt::white) : QColor(Qt::black), 90), 300)
        << name.toStdString();
  };
  for (bool dark : {false, true}) {
    // Setting the mode and rebuilding the themes are two steps, each followed by handling events,
    // so the widgets have taken on the new look before the first picture.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    test_support::drainEvents();
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // The detail pane's slide runs on real time; the pictures wait for it.
    const auto settled = [&] {
      test_support::drainEvents();
      EXPECT_TRUE(test_support::spinUntil([&] { return !page->layout()->rightPane()->animating(); }));
      test_support::drainEvents();
    };
    settled();
    expectDrawn(window->grab().toImage(), dark, QStringLiteral("/friends_tab_%1.png").arg(look));
    hub().families().side().addFriend(f[0].userID);
    test_support::drainEvents();
    AddFriendPage* add = find<AddFriendPage>();
    ASSERT_TRUE(add);
    ASSERT_TRUE(drive([&] { return add->flow().person() && !add->flow().busy(); }, 0ms));
    settled();
    expectDrawn(window->grab().toImage(), dark, QStringLiteral("/add_friend_%1.png").arg(look));
    hub().families().side().createGroup();
    test_support::drainEvents();
    CreateGroupPage* made = find<CreateGroupPage>();
    ASSERT_TRUE(made);
    made->nameField()->setText(QStringLiteral("周末徒步"));
    // Ticks the third friend and then the first, directly in the flow, so the page has a filled-in
    // form to show.
    made->flow().toggle(f[2].userID);
    made->flow().toggle(f[0].userID);
    settled();
    expectDrawn(window->grab().toImage(), dark, QStringLiteral("/create_group_%1.png").arg(look));
    // An empty result only closes the side page, so the second round starts from the plain tab
    // again.
    hub().families().side().closeSideWith({});
    test_support::drainEvents();
  }
  // The mode is shared by the whole program, so it is put back to light for the tests that follow.
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
}

}  // namespace
