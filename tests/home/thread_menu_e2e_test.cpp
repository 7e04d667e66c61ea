// Deleting threads from A's home page against the local service, offscreen:
// a friend's chat swiped open and deleted with the friend, what the menu's
// delete offers, a failed unfriending, and quitting, dismissing and a
// refused dismissal of groups, with B's client watching its side. The
// swipe's springs and the dialogs' animations run on stepped time; the
// fake clock stands still while real requests are awaited.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "core/local_store.h"
#include "core/message_payload.h"
#include "gateway_store.h"
#include "home/ports/sending.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/views/chat_list.h"
#include "home/views/chat_swipe.h"
#include "home/ports/thread_menu.h"
#include "home/pages/home_page.h"
#include "home/views/home_pane.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "pb_fields.h"
#include "social/social_api.h"
#include "stepped_driver.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using l10n::L;
using social_test::track;

// One driver serves the whole process. Animations move only when a test steps it, independently of
// the fake clock that drives polls and waits.
SteppedDriver& driver() { return SteppedDriver::instance(); }

// A is a real home page in a window and B a bare home state, both talking to the same local
// service. Tests act on A through menus, dialogs and mouse events, then check four places: A's
// page, the requests logged, what the service stored, and B's state.
class ThreadDeleteE2E : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    // Asked for first, so that the driver exists before anything in the fixture can start an
    // animation.
    driver();
    HomeServiceTest::SetUp();
    // The service stamps its messages with the real time; the clients'
    // wipe times follow it.
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
    // Fixes the scale, since the tests drag by a set number of pixels and compare the distance
    // with a threshold.
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    // The window takes the stack and the page with it. Both clients go before the base class tears
    // down the service they talk to, and settling in between runs what their end left queued.
    window.reset();
    other.reset();
    settle();
    HomeServiceTest::TearDown();
  }

  // Animations start on the next turn, then run on stepped time.
  static void settle() {
    test_support::drainEvents();
    // The first drain lets queued animations start, the step carries them to their end, and the
    // second drain delivers what their ending queued.
    driver().step(3000);
    test_support::drainEvents();
  }

  // A's home page with every family of the session.
  void openPage(const Session& a) {
    HomeEnvironment env = environment();
    page = new HomePage(a, QString(), false, {}, std::move(env), HomePages{});
    // The connection has no context object, but the sender is the page's own state, so it ends
    // together with the page and the toasts collected so far stay readable.
    QObject::connect(page->state(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    // Without a second argument drive moves the fake clock while it waits, which the start of
    // polling may need. Waits given 0ms keep the clock still, so no poll falls due and whatever
    // they wait for must come without one.
    ASSERT_TRUE(drive([&] { return hubA().families().start().polling() && hubA().gateway().alive(); }));
  }
  // B's client: a home state with every family, no window.
  void startOther(const Session& b) {
    // B gets its own lock slot, its own set of joined groups and its own rail, because both
    // clients run in one process. The clock is shared, so moving it moves both.
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlotB, joinedB, callsLeft, downloads, railB);
    other = std::make_unique<HomePageState>(b, QString(), false, std::move(env));
    ASSERT_TRUE(drive([&] { return other->families().start().polling() && other->gateway().alive(); }));
  }

  HomePageState& hubA() { return *page->state(); }
  ChatListView* view() { return page->findChild<Pane*>()->chatList()->view(); }
  // Gives -1 for a thread that is not in the list. The result goes straight into rowRect in
  // several tests, so they first wait until the row is there.
  int rowOf(const QString& key) {
    const auto& rows = view()->inputs().rows;
    for (int i = 0; i < rows.size(); ++i)
      if (rows[i].key == key) return i;
    return -1;
  }

  // Goes through the real request: B asks, A reads the one open request and accepts it. The tests
  // do this before A's page opens, so the page loads with the friendship in place.
  void befriend(const Session& a, const Session& b) {
    runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
    const QList<FriendRequest> asks = runTask(SocialApi(netLine, a).incomingRequests());
    ASSERT_EQ(asks.size(), 1);
    runTask(SocialApi(netLine, a).respondToRequest(asks[0], true));
  }

  // B writes to A from B's client; both hold the message afterwards.
  void otherWrites(const Session& a, const QString& text) {
    const QString key = QStringLiteral("u:") + a.userID;
    // B's client may not have the chat yet, and the message needs a thread to go to.
    if (!other->threads().find(key)) other->threads().insert(key, Thread(a.userID, false, QStringLiteral("amy")));
    // send takes only the text, so the chat it goes to is the open one. The key is cleared
    // afterwards, which leaves B with no chat open for the rest of the test.
    other->ui().activeKey = key;
    auto sent = track(other->families().sending().send(text));
    ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
    other->ui().activeKey.reset();
  }

  void mouse(QEvent::Type type, QPointF at) {
    // Qt describes the two differently: the button that caused the event is none for a move, while
    // the buttons held are none only at the release.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, view()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    // The time is the test's own, not the machine's, so the speed of a drag is the same on a slow
    // and on a fast run.
    e.setTimestamp(stamp);
    QApplication::sendEvent(view(), &e);
  }
  // Drags row `key` leftwards by `by` px over a second, held still 200 ms
  // before the release: a slow release.
  void slowSwipe(const QString& key, double by) {
    const QRect r = view()->rowRect(rowOf(key));
    // Starts 20 px inside the right edge, so a long drag to the left still begins on the row. With
    // by = 100 the loop below makes ten moves of 10 px, one every 100 ms.
    const QPointF from(r.right() - 20, r.center().y());
    stamp += 1000;
    mouse(QEvent::MouseButtonPress, from);
    for (int i = 1; i <= 10; ++i) {
      stamp += 100;
      mouse(QEvent::MouseMove, from - QPointF(by * i / 10, 0));
    }
    stamp += 200;
    mouse(QEvent::MouseButtonRelease, from - QPointF(by, 0));
  }
  void clickList(QPointF at) {
    // A second after the last gesture, so the click is not taken together with it. Press and
    // release lie at the same point, so it is no drag either.
    stamp += 1000;
    mouse(QEvent::MouseButtonPress, at);
    stamp += 80;
    mouse(QEvent::MouseButtonRelease, at);
  }

  // The visible button of an open dialog or menu reading `label`.
  QAbstractButton* button(const QString& label) {
    for (auto* b : window->findChildren<QAbstractButton*>())
      if (b->text() == label && b->isVisible()) return b;
    return nullptr;
  }
  // Keeps to buttons that sit in an overlay route, which leaves out the page's own visible
  // buttons.
  QStringList buttonTexts() {
    QStringList out;
    for (auto* b : window->findChildren<QAbstractButton*>())
      if (b->isVisible() && ZkRoute::of(b)) out << b->text();
    return out;
  }
  // Waits, the clock still, for a dialog's button, its opening run on
  // stepped time.
  bool shows(const QString& label) {
    // Each attempt steps the animations by 50 ms, so a dialog opens while requests are awaited and
    // the fake clock, with its polls, stands still.
    return drive(
        [&] {
          driver().step(50);
          return button(label) != nullptr;
        },
        0ms);
  }
  // Then presses it.
  bool press(const QString& label) {
    if (!shows(label)) return false;
    // Lets the dialog finish opening, so the button is at its final place when it is clicked. It
    // is looked up again afterwards, because the pointer found before may no longer be valid.
    settle();
    QAbstractButton* b = button(label);
    if (!b) return false;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    // Settling after the click lets the dialog close. When two dialogs in a row have a button with
    // the same text, the next press then finds the new one.
    settle();
    return true;
  }
  void dismissDialogs() {
    for (ZkRoute* r : window->findChildren<ZkRoute*>())
      if (!r->popped()) r->pop();
    settle();
  }

  // Counts over the whole log of the service, which both clients write to. Where B also sends such
  // requests, a test has to tell them apart by token.
  int logged(const QString& path) const { return requestsSince(0, path); }
  QList<localservice::Request> requests(const QString& path) const {
    QList<localservice::Request> out;
    for (const auto& r : service.requestLog())
      if (r.path == path) out << r;
    return out;
  }
  // The service kinds of what the conversation holds.
  QStringList storedKinds(const QString& conversationID) {
    // Reads the stored messages from 1 up to the highest number, and for each record that can be
    // parsed takes field 12 as the content. The result holds its "service" value, or an empty
    // string for a message without one, so a wipe shows up as "wipe".
    QStringList out;
    auto& store = service.state().messages();
    for (const auto& m : store.range(conversationID, 1, store.maxSeq(conversationID))) {
      const auto fields = localservice::pb::parseFields(m.record);
      if (!fields) continue;
      for (const auto& f : *fields) {
        if (f.number != 12) continue;
        const json_read::Json content = message_payload::parseContent(std::string_view(f.bytes.constData(), f.bytes.size()));
        out << QString::fromStdString(content.value("service", std::string()));
      }
    }
    return out;
  }

  std::unique_ptr<QWidget> window;
  // The stack is a child of the window, and the page is shown in the stack. Both pointers are
  // invalid as soon as window is reset, and hubA and view with them.
  PageStack* stack = nullptr;
  HomePage* page = nullptr;
  std::unique_ptr<HomePageState> other;
  std::function<void()> lockSlotB;
  std::set<QString> joinedB;
  home_fixture::FakeRail railB;
  // Time of the synthetic mouse events in milliseconds. It only grows, so a later gesture never
  // lies before an earlier one.
  quint64 stamp = 0;
};

TEST_F(ThreadDeleteE2E, ASwipedFriendsChatGoesWithTheFriendOnBothSides) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // Cat never becomes a friend and serves as the contrast: deleting her chat must leave
  // friendships and the lists of erased peers alone.
  const Session c = account(QStringLiteral("cat"));
  befriend(a, b);
  startOther(b);
  openPage(a);
  // Gives A a row to swipe and B a message to lose. That both have it is checked before anything
  // is deleted.
  otherWrites(a, QStringLiteral("hello amy"));
  const QString key = QStringLiteral("u:") + b.userID;
  ASSERT_TRUE(drive([&] { return rowOf(key) >= 0 && hubA().keys().isFriend(b.userID); }, 0ms));
  const QString otherKey = QStringLiteral("u:") + a.userID;
  ASSERT_EQ(other->threads().find(otherKey)->messages.size(), 1);
  // The wipe is stamped with A's clock, which has moved on since.
  pass(2s);

  // The menu's delete on a friend's chat offers both; dismissed, nothing goes.
  hubA().families().threadMenu().threadMenu(key, QRect(view()->mapToGlobal(view()->rowRect(rowOf(key)).center()), QSize(1, 1)));
  // The menu's delete entry opens a second dialog, which for a friend offers to delete the friend
  // or only the chat.
  ASSERT_TRUE(press(L(QStringLiteral("删除"))));
  ASSERT_TRUE(shows(L(QStringLiteral("删除好友"))));
  EXPECT_TRUE(button(L(QStringLiteral("删除对话"))));
  dismissDialogs();
  // With someone who is no friend, only the chat.
  hubA().update([&] { hubA().threads().insert(QStringLiteral("u:") + c.userID, Thread(c.userID, false, QStringLiteral("cat"))); });
  hubA().families().threadMenu().threadMenu(QStringLiteral("u:") + c.userID, QRect(view()->mapToGlobal(QPoint(50, 50)), QSize(1, 1)));
  ASSERT_TRUE(press(L(QStringLiteral("删除"))));
  ASSERT_TRUE(shows(L(QStringLiteral("删除对话"))));
  EXPECT_FALSE(button(L(QStringLiteral("删除好友"))));
  // So far dialogs were only opened and dismissed, and none of that may have reached the service.
  EXPECT_EQ(logged(QStringLiteral("/api/msg/clear_conversation_msg")), 0);
  // Chosen and confirmed, only the chat goes.
  const qsizetype mark = service.requestLog().size();
  ASSERT_TRUE(press(L(QStringLiteral("删除对话"))));
  // The same label twice: the first press makes the choice, the second confirms it.
  ASSERT_TRUE(press(L(QStringLiteral("删除对话"))));
  ASSERT_TRUE(drive([&] { return toasts.contains(L(QStringLiteral("已删除对话，聊天记录已清除"))); }, 0ms));
  const QString catChat = localservice::singleConversationID(a.userID, c.userID);
  EXPECT_TRUE(storedKinds(catChat).contains(QStringLiteral("wipe")));
  EXPECT_EQ(logged(QStringLiteral("/api/msg/clear_conversation_msg")), 1);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/delete_friend")), 0);
  // A peer who is no friend needs no entry in A's own account record, so that record is not
  // written.
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/user/update_user_info")), 0);
  EXPECT_FALSE(hubA().people().erasedPeers().contains(c.userID));

  // Swiped open slowly past 95.76 px, the red button, one confirmation.
  slowSwipe(key, 100);
  settle();
  ASSERT_DOUBLE_EQ(view()->swipe().offset(key), view()->swipe().maxOffset(key));
  const QRect r = view()->rowRect(rowOf(key));
  const double open = view()->swipe().maxOffset(key);
  // QRect::right() is one less than the true edge, hence the 1. A row from 0 with a width of 300
  // has right() 299, so its edge is 300; taking off the open width gives the left end of the
  // uncovered strip, and 20 px more lands on the button.
  clickList(QPointF(r.right() + 1 - open + 20, r.center().y()));
  settle();
  EXPECT_FALSE(button(L(QStringLiteral("删除对话")))) << "a swipe on a friend's chat skips the choice";
  ASSERT_TRUE(press(L(QStringLiteral("删除好友"))));
  const QString done = L(QStringLiteral("已删除好友，聊天记录已清除"));
  ASSERT_TRUE(drive([&] { return toasts.contains(done); }, 0ms)) << toasts.join(u'|').toStdString();

  const QString chat = localservice::singleConversationID(a.userID, b.userID);
  EXPECT_TRUE(storedKinds(chat).contains(QStringLiteral("wipe")));
  // B's client clears its own copy once the wipe reached it; A's is one.
  QList<localservice::Request> clears;
  // B clears the same conversation on its own account under the same path, so the requests are
  // narrowed to A's token and to this chat.
  for (const auto& r : requests(QStringLiteral("/api/msg/clear_conversation_msg")))
    if (r.header("token") == a.token.toUtf8() && r.json()["conversationIDs"][0] == chat.toStdString()) clears << r;
  ASSERT_EQ(clears.size(), 1);
  EXPECT_EQ(QString::fromStdString(clears[0].json()["conversationIDs"][0].get<std::string>()), chat);
  ASSERT_EQ(logged(QStringLiteral("/api/friend/delete_friend")), 1);
  // Asks the service anew instead of the page: A's own record must name the peer both as dropped
  // and as wiped.
  const Person mine = runTask(SocialApi(netLine, a).myself());
  EXPECT_TRUE(mine.dropped.contains(b.userID));
  EXPECT_TRUE(mine.wiped.contains(b.userID));
  EXPECT_FALSE(localservice::InboxState::of(service.state()).isFriend(a.userID, b.userID));

  // The row list is rebuilt on a later turn of the event loop, so it is read only after a drain.
  test_support::drainEvents();
  EXPECT_EQ(rowOf(key), -1) << "the row goes";
  EXPECT_FALSE(hubA().keys().isFriend(b.userID));
  EXPECT_TRUE(hubA().people().erasedPeers().contains(b.userID));
  // B's client empties the chat.
  ASSERT_TRUE(drive([&] { return other->threads().find(otherKey)->messages.isEmpty(); }, 0ms));
  // A's next polls keep the row gone.
  pass(30s);
  EXPECT_EQ(rowOf(key), -1);
  EXPECT_FALSE(hubA().keys().isFriend(b.userID));
}

TEST_F(ThreadDeleteE2E, AFailedUnfriendingAfterTheWipeToastsAndShowsNoSuccess) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  openPage(a);
  const QString key = QStringLiteral("u:") + b.userID;
  ASSERT_TRUE(drive([&] { return hubA().keys().isFriend(b.userID); }, 0ms));
  // There was no message between the two, so the chat is put into A's list by hand to have
  // something to delete.
  hubA().update([&] { hubA().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob"))); });
  // The service no longer knows the friendship: its unfriending is refused.
  localservice::InboxState::of(service.state()).friends[a.userID].removeIf(
      [&](const auto& f) { return f.friendUserID == b.userID; });
  // The page loaded its friends before the service lost the entry, so it still offers to delete
  // the friend. The wipe then succeeds and the unfriending after it fails.
  hubA().families().threadMenu().threadAction(key, QStringLiteral("delete"));
  ASSERT_TRUE(press(L(QStringLiteral("删除好友"))));
  // Waits for the request as well as the toast, so that a toast for some earlier failure would not
  // be enough.
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty() && logged(QStringLiteral("/api/friend/delete_friend")) == 1; }, 0ms));
  test_support::drainEvents();
  EXPECT_EQ(logged(QStringLiteral("/api/msg/clear_conversation_msg")), 1) << "the wipe went before";
  EXPECT_FALSE(toasts.contains(L(QStringLiteral("已删除好友，聊天记录已清除"))));
  EXPECT_FALSE(toasts.contains(L(QStringLiteral("已删除对话，聊天记录已清除"))));
  EXPECT_TRUE(toasts.contains(L(QStringLiteral("没有找到这条记录")))) << toasts.join(u'|').toStdString();
  // The chat was wiped; the peer is neither sealed nor unfriended here.
  ASSERT_TRUE(hubA().threads().find(key));
  EXPECT_FALSE(hubA().people().erasedPeers().contains(b.userID));
  // Checks the store on disk besides the page's own set, since an entry left there would outlast
  // the session.
  EXPECT_FALSE(LocalStore::readErasedPeers(a.userID).contains(b.userID));
  EXPECT_TRUE(hubA().keys().isFriend(b.userID));
}

TEST_F(ThreadDeleteE2E, ThePageGoingWhileTheUnfriendingWaitsTouchesNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  openPage(a);
  const QString key = QStringLiteral("u:") + b.userID;
  ASSERT_TRUE(drive([&] { return hubA().keys().isFriend(b.userID); }, 0ms));
  hubA().update([&] { hubA().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob"))); });
  // Holds this one request without an answer, so the page can be destroyed between the wipe and
  // the end of the unfriending. Other requests go through.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/friend/delete_friend"); };
  hubA().families().threadMenu().threadAction(key, QStringLiteral("delete"));
  ASSERT_TRUE(press(L(QStringLiteral("删除好友"))));
  ASSERT_TRUE(drive([&] { return http.last(QStringLiteral("/friend/delete_friend")) >= 0; }, 0ms));
  window.reset();
  test_support::drainEvents();
  // The answer is a success, the case in which a page still alive would have gone on to mark the
  // peer as erased.
  http.reply(http.last(QStringLiteral("/friend/delete_friend")), social_test::ok());
  settle();
  // Only the local store can be asked here: the page and its state went with the window, so hubA()
  // may not be called any more.
  EXPECT_FALSE(LocalStore::readErasedPeers(a.userID).contains(b.userID));
}

// ---------------------------------------------------------------- groups

TEST_F(ThreadDeleteE2E, AMemberQuitsAfterTwoConfirmations) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // B creates the group, so A is an ordinary member and the delete action means quitting, not
  // dismissing.
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  const QString key = QStringLiteral("g:") + room.groupID;
  openPage(a);
  ASSERT_TRUE(drive([&] { return hubA().threads().contains(key) && !hubA().groups().rooms().isEmpty(); }, 0ms));
  hubA().families().threadMenu().threadAction(key, QStringLiteral("delete"));
  ASSERT_TRUE(press(L(QStringLiteral("退出"))));
  EXPECT_EQ(logged(QStringLiteral("/api/group/quit_group")), 0) << "a second confirmation first";
  ASSERT_TRUE(press(L(QStringLiteral("退出"))));
  // The clearing of the history is awaited and the other counts are read once, so the quitting
  // must have been sent by the time the clearing is logged.
  ASSERT_TRUE(drive([&] { return logged(QStringLiteral("/api/msg/clear_conversation_msg")) == 1; }, 0ms));
  EXPECT_EQ(logged(QStringLiteral("/api/group/quit_group")), 1);
  EXPECT_EQ(logged(QStringLiteral("/api/group/dismiss_group")), 0);
  EXPECT_FALSE(hubA().threads().contains(key));
  EXPECT_FALSE(service.state().groups().isMember(room.groupID, a.userID));
  const auto clear = requests(QStringLiteral("/api/msg/clear_conversation_msg")).first().json();
  // The service names a group's conversation by the group ID with "sg_" in front, while the home's
  // thread key uses "g:".
  EXPECT_EQ(clear["conversationIDs"][0].get<std::string>(), "sg_" + room.groupID.toStdString());
  // The next polls keep it gone.
  pass(30s);
  EXPECT_FALSE(hubA().threads().contains(key));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

TEST_F(ThreadDeleteE2E, TheOwnerDismissesAndTheMembersLoseTheThreadAtTheirNextPoll) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // Here A creates the group and is its owner, which turns the same delete action into a
  // dismissal.
  const GroupRoom room = runTask(SocialApi(netLine, a).createGroup({b.userID}, QStringLiteral("Gang")));
  const QString key = QStringLiteral("g:") + room.groupID;
  startOther(b);
  openPage(a);
  ASSERT_TRUE(drive([&] { return hubA().threads().contains(key) && !hubA().groups().rooms().isEmpty(); }, 0ms));
  // No 0ms here: the clock has to move for B to hear of the group by polling.
  ASSERT_TRUE(drive([&] { return other->threads().contains(key); }));
  hubA().families().threadMenu().threadAction(key, QStringLiteral("delete"));
  ASSERT_TRUE(press(L(QStringLiteral("解散"))));
  ASSERT_TRUE(press(L(QStringLiteral("解散"))));
  // The clock stands still, so A's thread goes because of the dismissal itself and not because a
  // poll no longer finds the group.
  ASSERT_TRUE(drive([&] { return !hubA().threads().contains(key); }, 0ms));
  EXPECT_EQ(logged(QStringLiteral("/api/group/dismiss_group")), 1);
  EXPECT_EQ(logged(QStringLiteral("/api/group/quit_group")), 0);
  EXPECT_TRUE(service.state().groups().find(room.groupID)->dismissed());
  EXPECT_TRUE(other->threads().contains(key)) << "B learns of it by polling";
  ASSERT_TRUE(drive([&] { return !other->threads().contains(key); }));
}

TEST_F(ThreadDeleteE2E, DismissingAGroupDismissedAlreadyToastsAndKeepsTheThread) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, a).createGroup({b.userID}, QStringLiteral("Gang")));
  const QString key = QStringLiteral("g:") + room.groupID;
  openPage(a);
  ASSERT_TRUE(drive([&] { return hubA().threads().contains(key) && !hubA().groups().rooms().isEmpty(); }, 0ms));
  // Dismissed elsewhere; the clock stands still, so no poll learns of it.
  service.state().groups().find(room.groupID)->status = 2;
  // The page still takes the group for a living one and offers to dismiss it, and the service then
  // refuses.
  hubA().families().threadMenu().threadAction(key, QStringLiteral("delete"));
  ASSERT_TRUE(press(L(QStringLiteral("解散"))));
  ASSERT_TRUE(press(L(QStringLiteral("解散"))));
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }, 0ms));
  test_support::drainEvents();
  EXPECT_TRUE(hubA().threads().contains(key));
  // After the refusal the group must not be noted as left, and no history may be cleared; both
  // belong to a dismissal that went through.
  EXPECT_FALSE(hubA().groups().leftGroups().contains(room.groupID));
  EXPECT_EQ(logged(QStringLiteral("/api/msg/clear_conversation_msg")), 0);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("这个群已经解散"))});
}

// ---------------------------------------------------------------- pictures

TEST_F(ThreadDeleteE2E, PicturesOfTheMenuInBothAppearances) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  befriend(a, b);
  openPage(a);
  const QString key = QStringLiteral("u:") + b.userID;
  const QString group = QStringLiteral("g:") + room.groupID;
  ASSERT_TRUE(drive([&] { return rowOf(group) >= 0 && hubA().keys().isFriend(b.userID); }, 0ms));
  hubA().update([&] {
    Thread& t = hubA().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob")));
    // A pinned thread gets "unpin" as its first entry, which is the label the loop below waits
    // for.
    t.pinned = true;
  });
  ASSERT_TRUE(drive([&] { return rowOf(key) >= 0; }, 0ms));
  // The directory comes in as a string literal from a macro set by the build, and it is created if
  // it does not exist.
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  for (const auto mode : {QvThemeMode::light, QvThemeMode::dark}) {
    app_theme::appThemeMode().set(mode);
    // Setting the mode alone is not enough: the themes are built from it and must be rebuilt
    // before the page is drawn for the picture.
    app_theme::rebuildThemes();
    settle();
    const QString name = mode == QvThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Read again in each pass, after the theme has changed and the layout has settled.
    const QRect row = view()->rowRect(rowOf(key));
    hubA().families().threadMenu().threadMenu(key, QRect(view()->mapToGlobal(QPoint(row.center().x(), row.bottom())), QSize(1, 1)));
    ASSERT_TRUE(shows(L(QStringLiteral("取消置顶"))));
    settle();
    EXPECT_EQ(buttonTexts(), (QStringList{L(QStringLiteral("取消置顶")), L(QStringLiteral("免打扰")),
                                          L(QStringLiteral("从列表移除")), L(QStringLiteral("删除"))}));
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/thread_menu_") + name + QStringLiteral(".png")));
    dismissDialogs();
    // 120 px is well past the distance at which a row stays open. The group's row is used here,
    // the friend's row for the menu.
    slowSwipe(group, 120);
    settle();
    ASSERT_TRUE(view()->swipe().isOpen(group));
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/thread_swipe_") + name + QStringLiteral(".png")));
    // Shuts the row again, so that the next pass starts from a closed one and its menu picture
    // shows no open swipe.
    view()->swipe().shutOpenRow();
    settle();
  }
  // The mode belongs to the application and not to the fixture, so it is put back for the tests
  // that follow.
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

}  // namespace
