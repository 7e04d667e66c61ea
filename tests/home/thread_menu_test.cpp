// The chat rows' menu and swipe actions over a home state with fakes: the
// entries by thread kind, pin, mute and hide with their limit and toasts,
// what built-in threads refuse, and quitting or dismissing a group with
// its confirmations, the service's refusal, a second deletion while the
// first waits, and the state going mid-request.
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <memory>

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>

#include "core/local_store.h"
#include "home/families/home_thread_menu.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using home_fixture::HomeTest;
using l10n::L;

// The fixture for the chat row tests. SetUp builds no home state: a test calls open() itself,
// usually after placing its answers in fakeWindow, and may open again for another round. Between
// hub.reset() and the next open() neither add() nor act() may be called, since both go through
// hub.
class ThreadMenu : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The language settles before any home state hears of it.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Whatever the language switch queued is delivered here and cannot run in the middle of a
    // test's own steps.
    test_support::drainEvents();
  }
  void TearDown() override {
    // The state goes before the language override is lifted and before the base fixture is torn
    // down, as it was built from the environment that fixture supplies. Tests that already reset
    // it pass here harmlessly.
    hub.reset();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }
  // Builds a state for the user "me" and puts a new spy on it, so toasts recorded from an earlier
  // state are dropped. The returned reference ends with the next open() or hub.reset().
  HomePageState& open() {
    HomeEnvironment env = environment();
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    toasts = std::make_unique<QSignalSpy>(hub.get(), &HomePageState::toastRequested);
    return *hub;
  }
  // Inserts a thread under the key for its kind, "u:bob" for a person and "g:g1" for a group, and
  // returns the stored thread itself. Tests set flags through that reference and read the outcome
  // of an action from it, even after adding further threads, so the store must not move its
  // entries.
  Thread& add(const QString& id, bool group = false) {
    return hub->threads().insert(HomeKeys::key(id, group), Thread(id, group, id));
  }
  QStringList toastTexts() const {
    QStringList out;
    for (const QList<QVariant>& args : *toasts) out << args.value(0).toString();
    return out;
  }
  // Runs a menu word directly, without showing the menu, then drains events so that the flow gets
  // as far as it can: to its end, or to the first dialog or request that holds it.
  void act(const QString& key, const QString& word) {
    hub->families().threadMenu().threadAction(key, word);
    test_support::drainEvents();
  }

  std::unique_ptr<HomePageState> hub;
  std::unique_ptr<QSignalSpy> toasts;
};

// Walks the limit from both sides. Ten visible pins, p0 to p9, refuse an eleventh; once p0 is
// unpinned nine visible ones remain and the same thread may be pinned.
TEST_F(ThreadMenu, PinLimitCountsVisiblePinnedThreadsAndMuteToasts) {
  open();
  for (int i = 0; i < 10; ++i) add(QStringLiteral("p%1").arg(i)).pinned = true;
  // The hidden thread is what tells the two ways of counting apart. After p0 is unpinned there are
  // nine visible pins and this one: counted in, it would make ten and the later pin would be
  // refused.
  Thread& hiddenPinned = add(QStringLiteral("h"));
  hiddenPinned.pinned = true;
  hiddenPinned.hidden = true;
  Thread& eleventh = add(QStringLiteral("x"));
  act(eleventh.key(), QStringLiteral("pin"));
  EXPECT_FALSE(eleventh.pinned);
  EXPECT_EQ(toastTexts(), QStringList{L(QStringLiteral("最多只能置顶10条"))});
  // Unpinning is never refused; then there is room.
  act(QStringLiteral("u:p0"), QStringLiteral("pin"));
  EXPECT_FALSE(hub->threads().find(QStringLiteral("u:p0"))->pinned);
  act(eleventh.key(), QStringLiteral("pin"));
  EXPECT_TRUE(eleventh.pinned);

  // Drops the refusal toast, so the comparison below sees the two mute toasts alone, in order.
  toasts->clear();
  act(eleventh.key(), QStringLiteral("mute"));
  act(eleventh.key(), QStringLiteral("mute"));
  EXPECT_FALSE(eleventh.muted);
  EXPECT_EQ(toastTexts(), (QStringList{L(QStringLiteral("已开启免打扰")), L(QStringLiteral("已关闭免打扰"))}));
}

TEST_F(ThreadMenu, HidingTheOpenChatClosesItAndBuiltInThreadsOnlyMuteAndHide) {
  open();
  Thread& chat = add(QStringLiteral("bob"));
  // The chat counts as open in two places, the active key and the route stack, and hiding it has
  // to undo both.
  hub->ui().activeKey = chat.key();
  hub->ui().routes.pushChat();
  // Moves the clock away from the time at which the thread was added, so dismissedAt can match
  // only if it is taken when the chat is hidden.
  clock.advance(std::chrono::milliseconds(5000));
  act(chat.key(), QStringLiteral("hide"));
  EXPECT_TRUE(chat.hidden);
  EXPECT_EQ(chat.dismissedAt, clock.nowMs());
  EXPECT_FALSE(hub->ui().activeKey);
  EXPECT_FALSE(hub->ui().routes.chatShown());

  const Thread& saved = hub->keys().ensureSaved();
  // A second menu object over the same state, used to read entries without opening a menu. The
  // actions still go through the state's own menu.
  HomeThreadMenu probe(*hub);
  QStringList words;
  for (const HomeMenuEntry& e : probe.menuEntries(saved)) words << e.word;
  EXPECT_EQ(words, (QStringList{QStringLiteral("mute"), QStringLiteral("hide")}));
  // One counter serves both dialogs, so zero at the end shows that neither the confirmation nor
  // the choice was opened. Both fakes would agree to go on, so a deletion that slipped through
  // would not be stopped by them.
  int confirms = 0;
  fakeWindow->onConfirm = [&](QString, QString, QString) -> QCoro::Task<bool> {
    ++confirms;
    co_return true;
  };
  fakeWindow->onChoose = [&](QString, QString, QList<HomeMenuEntry>) -> QCoro::Task<QString> {
    ++confirms;
    co_return QStringLiteral("chat");
  };
  // Neither word is in the entries listed above. Sending them directly shows that the action
  // itself refuses them and does not rely on the menu leaving them out.
  act(saved.key(), QStringLiteral("pin"));
  act(saved.key(), QStringLiteral("delete"));
  EXPECT_FALSE(saved.pinned);
  EXPECT_EQ(confirms, 0);
  EXPECT_TRUE(hub->threads().find(saved.key()));
  act(saved.key(), QStringLiteral("mute"));
  EXPECT_TRUE(saved.muted);

  // A group reads pin, mute, remove, then the red delete after a divider.
  Thread& group = add(QStringLiteral("g1"), true);
  // Pinned beforehand, so that the first entry has to carry the unpin label.
  group.pinned = true;
  const QList<HomeMenuEntry> entries = probe.menuEntries(group);
  // An assertion and not an expectation, because the lines below index up to entry 3.
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0].label, L(QStringLiteral("取消置顶")));
  EXPECT_TRUE(entries[3].danger);
  EXPECT_TRUE(entries[3].dividerBefore);
}

TEST_F(ThreadMenu, ChannelDeleteEntryByRole) {
  open();
  // The cast to a reference throws if the environment supplied another kind of channel service, so
  // the test cannot go on with a role that nothing reads.
  auto& channels = dynamic_cast<home_fixture::FakeChannels&>(hub->channelApi());
  channels.role = QStringLiteral("owner");
  HomeThreadMenu probe(*hub);
  Thread& channel = add(QStringLiteral("ch-0123456789ab"));
  // Makes sure the id is taken for a channel first; otherwise the labels below would be those of
  // an ordinary chat.
  ASSERT_TRUE(probe.isChannel(channel));
  EXPECT_EQ(probe.menuEntries(channel).last().label, L(QStringLiteral("删除频道")));
  // The role changes while the thread and the menu object stay the same, so the entries must be
  // worked out from the current role at each call.
  channels.role = QStringLiteral("member");
  EXPECT_EQ(probe.menuEntries(channel).last().label, L(QStringLiteral("退订频道")));
  EXPECT_EQ(probe.menuEntries(channel).last().icon, QStringLiteral("logout"));
}

// ---------------------------------------------------------------- direct chats

TEST_F(ThreadMenu, DirectDeleteOffersFriendRemovalOnlyForFriendsAndAFailedClearShowsNoSuccess) {
  // Choosing "delete" in the menu leads on to the deletion flow, so this test covers the whole
  // path from the menu through the choice to the confirmation.
  fakeWindow->onMenu = [](QList<HomeMenuEntry>, QRect) -> QCoro::Task<QString> { co_return QStringLiteral("delete"); };
  QList<QStringList> offered;
  QString pick;
  // Records the words offered and answers with pick as it stands at that moment. An empty pick
  // means the dialog was dismissed.
  fakeWindow->onChoose = [&](QString, QString, QList<HomeMenuEntry> choices) -> QCoro::Task<QString> {
    QStringList words;
    for (const HomeMenuEntry& c : choices) words << c.word;
    offered << words;
    co_return pick;
  };
  QStringList confirmed;
  fakeWindow->onConfirm = [&](QString, QString, QString action) -> QCoro::Task<bool> {
    confirmed << action;
    co_return true;
  };
  open();
  Person bob = Person::defaultFor(QStringLiteral("bob"));
  // Only bob is a friend, and the list is marked as loaded. Carol is therefore known not to be one
  // and is offered "chat" alone.
  hub->people().setFriends({bob});
  hub->people().markFriendsLoaded();
  Thread& withBob = add(QStringLiteral("bob"));
  // A single message gives the check at the end something to count: it must still be there once
  // the service has refused to clear the conversation.
  withBob.messages = {home_fixture::text(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("me"), 1000)};
  add(QStringLiteral("carol"));

  // Dismissing the choice ends it.
  hub->families().threadMenu().threadMenu(QStringLiteral("u:carol"), QRect());
  test_support::drainEvents();
  EXPECT_EQ(offered, QList<QStringList>{QStringList{QStringLiteral("chat")}});
  EXPECT_TRUE(confirmed.isEmpty());

  pick = QStringLiteral("friend");
  hub->families().threadMenu().threadMenu(withBob.key(), QRect());
  test_support::drainEvents();
  EXPECT_EQ(offered.last(), (QStringList{QStringLiteral("chat"), QStringLiteral("friend")}));
  EXPECT_EQ(confirmed, QStringList{L(QStringLiteral("删除好友"))});
  // The peer's wipe notice goes unacknowledged; the clear still follows.
  ASSERT_TRUE(test_support::spinUntil([&] {
    // The wait for the acknowledgement runs on the fake clock, so each poll moves it on by a
    // second until the flow gives up waiting and sends the clear.
    clock.advance(std::chrono::milliseconds(1000));
    return http.waiting(QStringLiteral("/msg/clear_conversation_msg")) != nullptr;
  }));
  // Emptied before the refusal is delivered, so that the toast waited for next is one that came
  // after it.
  toasts->clear();
  HeldClient::answer(http.waiting(QStringLiteral("/msg/clear_conversation_msg")),
                     R"({"errCode":500,"errMsg":"ServerInternalError","errDlt":""})");
  ASSERT_TRUE(test_support::spinUntil([&] { return !toasts->isEmpty(); }));
  test_support::drainEvents();
  EXPECT_FALSE(toastTexts().contains(L(QStringLiteral("已删除好友，聊天记录已清除"))));
  // The refused clear ends the sequence before the unfriending, so bob stays a friend and the
  // message stays in the thread.
  EXPECT_FALSE(http.waiting(QStringLiteral("/friend/delete_friend")));
  EXPECT_TRUE(hub->keys().isFriend(QStringLiteral("bob")));
  EXPECT_EQ(withBob.messages.size(), 1);
}

TEST_F(ThreadMenu, ASecondDirectDeleteWhileTheFirstAsksIsIgnored) {
  // Started but not finished, the promise keeps the first dialog open for as long as the test
  // needs.
  QPromise<void> gate;
  gate.start();
  int asked = 0;
  fakeWindow->onChoose = [&](QString, QString, QList<HomeMenuEntry>) -> QCoro::Task<QString> {
    ++asked;
    auto future = gate.future();
    co_await future;
    co_return QString();
  };
  open();
  add(QStringLiteral("carol"));
  act(QStringLiteral("u:carol"), QStringLiteral("delete"));
  act(QStringLiteral("u:carol"), QStringLiteral("delete"));
  EXPECT_EQ(asked, 1);
  // Lets the dialog return an empty word, which is a dismissal. The gate stays finished, so the
  // third request below gets its answer without waiting.
  gate.finish();
  test_support::drainEvents();
  // Dismissed, it may be asked again.
  act(QStringLiteral("u:carol"), QStringLiteral("delete"));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(hub->threads().find(QStringLiteral("u:carol")));
}

TEST_F(ThreadMenu, TheStateGoingWhileADialogAsksEndsTheFlow) {
  // The name does double duty: it labels the failure trace and selects the dialog that waits. With
  // viaMenu the round starts at the menu, otherwise directly at the deletion.
  struct Case {
    const char* name;
    QString key;
    bool viaMenu;
  };
  const QList<Case> cases{
      {"the menu", QStringLiteral("u:bob"), true},
      {"the choice", QStringLiteral("u:bob"), true},
      {"the confirmation", QStringLiteral("u:bob"), false},
      {"a group's confirmations", QStringLiteral("g:g1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round has its own gate. It is shared because the fakes copy the helper that captures
    // it, and a QPromise can be moved but not copied.
    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    const QString name = QString::fromLatin1(c.name);
    int waiting = 0;
    // The dialog named by the case waits on the gate; the others answer.
    auto held = [gate, name, &waiting](QString which) -> QCoro::Task<void> {
      if (which != name) co_return;
      ++waiting;
      auto future = gate->future();
      co_await future;
    };
    fakeWindow->onMenu = [held](QList<HomeMenuEntry>, QRect) -> QCoro::Task<QString> {
      QCoro::Task<void> wait = held(QStringLiteral("the menu"));
      co_await std::move(wait);
      co_return QStringLiteral("delete");
    };
    fakeWindow->onChoose = [held](QString, QString, QList<HomeMenuEntry>) -> QCoro::Task<QString> {
      QCoro::Task<void> wait = held(QStringLiteral("the choice"));
      co_await std::move(wait);
      co_return QStringLiteral("friend");
    };
    fakeWindow->onConfirm = [held](QString, QString, QString) -> QCoro::Task<bool> {
      QCoro::Task<void> wait = held(QStringLiteral("the confirmation"));
      co_await std::move(wait);
      co_return true;
    };
    fakeWindow->onConfirmTwice = [held](QString, QString, QString) -> QCoro::Task<bool> {
      QCoro::Task<void> wait = held(QStringLiteral("a group's confirmations"));
      co_await std::move(wait);
      co_return true;
    };
    open();
    hub->people().setFriends({Person::defaultFor(QStringLiteral("bob"))});
    hub->people().markFriendsLoaded();
    add(QStringLiteral("bob"));
    add(QStringLiteral("g1"), true);
    // The client is shared by all rounds and may already hold calls, so requests are counted from
    // here and not from zero.
    const qsizetype before = http.held.size();
    if (c.viaMenu)
      hub->families().threadMenu().threadMenu(c.key, QRect());
    else
      hub->families().threadMenu().threadAction(c.key, QStringLiteral("delete"));
    test_support::drainEvents();
    // Proves the flow really stopped at the named dialog. For "the choice" that means the menu has
    // already answered "delete"; without this check a flow that never started would pass too.
    ASSERT_EQ(waiting, 1);
    // The state goes while the dialog is still open, and only then does the dialog answer. The
    // resumed flow has to notice that and end.
    hub.reset();
    gate->finish();
    test_support::drainEvents();
    // Gives any timed wait the flow might have begun time to run out, since a request sent after
    // such a wait would otherwise be missed.
    clock.advance(std::chrono::seconds(30));
    test_support::drainEvents();
    EXPECT_EQ(http.held.size(), before) << "no request once the state went";
  }
}

TEST_F(ThreadMenu, AFriendsDeletionLeftAtAnyRequestTouchesNothingMore) {
  const QString clear = QStringLiteral("/msg/clear_conversation_msg"), read = QStringLiteral("/user/get_users_info"),
                write = QStringLiteral("/user/update_user_info"), unfriend = QStringLiteral("/friend/delete_friend");
  const QByteArray ok = R"({"errCode":0,"errMsg":"","data":{}})";
  const QByteArray mine = R"({"errCode":0,"errMsg":"","data":{"usersInfo":[{"userID":"me","nickname":"me","ex":""}]}})";
  // Each row stops the deletion one request later than the row before. In "at the profile write"
  // the clear and the read are answered, the state goes while the write waits, and the unfriending
  // must not follow.
  struct Case {
    const char* name;
    QStringList answered;  // in order, before the state goes
    QString leftAt;
    QString notAfter;  // never asked once the state went
  };
  const QList<Case> cases{
      {"at the wipe's clear", {}, clear, read},
      {"at the profile read", {clear}, read, write},
      {"at the profile write", {clear, read}, write, unfriend},
      {"at the profile's read-back", {clear, read, write}, read, unfriend},
      {"at the unfriending", {clear, read, write, read}, unfriend, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeWindow->onConfirm = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    open();
    hub->people().setFriends({Person::defaultFor(QStringLiteral("bob"))});
    hub->people().markFriendsLoaded();
    add(QStringLiteral("bob")).messages = {
        home_fixture::text(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("me"), 1000)};
    const qsizetype before = http.held.size();
    hub->families().threadMenu().threadAction(QStringLiteral("u:bob"), QStringLiteral("delete"));
    // The peer's wipe notice goes unacknowledged; the clear follows.
    ASSERT_TRUE(test_support::spinUntil([&] {
      clock.advance(std::chrono::milliseconds(1000));
      return http.waiting(clear) != nullptr;
    }));
    // The own record as the last write of this round left it.
    const auto mineNow = [&] {
      for (qsizetype i = http.held.size() - 1; i >= before; --i) {
        if (!http.held[i].request.url.path().endsWith(write)) continue;
        const json_read::Json info = json_read::parse(http.held[i].request.body.toStdString())["userInfo"];
        return QByteArray::fromStdString(
            json_read::Json{{"errCode", 0}, {"errMsg", ""}, {"data", {{"usersInfo", json_read::Json::array({info})}}}}
                .dump());
      }
      return mine;
    };
    // Answers the requests one by one, waiting for each to appear, because the next is sent only
    // after the reply to the one before. In the last row the read comes twice: first with the
    // fixed record, then with the written one.
    for (const QString& path : c.answered) {
      ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(path) != nullptr; }));
      HeldClient::answer(http.waiting(path), path == read ? mineNow() : ok);
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(c.leftAt) != nullptr; }));
    // Taken before the state goes and answered afterwards, so the call has to belong to the client
    // and not to the state.
    HeldClient::Call* held = http.waiting(c.leftAt);
    hub.reset();
    HeldClient::answer(held, c.leftAt == read ? mineNow() : ok);
    test_support::drainEvents();
    if (!c.notAfter.isEmpty()) {
      // Looks through every call of the round, answered or not, so a forbidden request is found
      // whatever has become of it.
      for (qsizetype i = before; i < http.held.size(); ++i)
        EXPECT_FALSE(http.held[i].request.url.path().endsWith(c.notAfter));
    }
    // Holds in each row, even where just the unfriending was left: a deletion that was cut short
    // must not record the peer as erased. The local record is not reset between rounds, so an
    // entry left by an earlier one would show here as well.
    EXPECT_FALSE(LocalStore::readErasedPeers(QStringLiteral("me")).contains(QStringLiteral("bob")));
  }
}

// ---------------------------------------------------------------- groups

class GroupLeave : public ThreadMenu {
 protected:
  // Sets the double confirmation to wait on answer and opens a state with one group. The owner's
  // id decides the path: "me" matches the session and leads to dismissing, "boss" leads to
  // quitting.
  void openWith(bool owner) {
    fakeWindow->onConfirmTwice = [this](QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      auto future = answer.future();
      co_await future;
      // Read only after the wait, so a test may still change the outcome while the dialog is open.
      co_return confirmed;
    };
    open();
    GroupRoom room;
    room.groupID = QStringLiteral("g1");
    room.ownerUserID = owner ? QStringLiteral("me") : QStringLiteral("boss");
    hub->groups().setRooms({room});
    add(QStringLiteral("g1"), true);
  }
  // Once finished, it lets later dialogs through without a wait. A test that has to hold a second
  // dialog must swap in a fresh promise.
  QPromise<void> answer;
  bool confirmed = true;
  QStringList asked;
};

TEST_F(GroupLeave, AMemberQuitsAfterConfirmingAndASecondDeleteWhileWaitingIsIgnored) {
  openWith(false);
  answer.start();
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  // The first deletion is still waiting for its confirmation. The single title in asked shows that
  // this one opened no dialog of its own.
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  EXPECT_EQ(asked, QStringList{L(QStringLiteral("退出群组"))});
  answer.finish();
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/quit_group")); }));
  EXPECT_FALSE(http.waiting(QStringLiteral("/group/dismiss_group")));
  EXPECT_TRUE(hub->threads().find(QStringLiteral("g:g1"))) << "nothing changes before the service agreed";
  HeldClient::answer(http.waiting(QStringLiteral("/group/quit_group")), R"({"errCode":0,"data":{}})");
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/msg/clear_conversation_msg")); }));
  // The thread is gone and the group is listed as left while the clear still waits for its reply,
  // so neither depends on the clear succeeding.
  EXPECT_FALSE(hub->threads().find(QStringLiteral("g:g1")));
  EXPECT_TRUE(hub->groups().leftGroups().contains(QStringLiteral("g1")));
  // The request must name the group's conversation, whose id is formed from the group id: "g1"
  // gives "sg_g1".
  EXPECT_TRUE(http.waiting(QStringLiteral("/msg/clear_conversation_msg"))->request.body.contains("sg_g1"));
}

TEST_F(GroupLeave, LeftWhileTheGroupsCopyClearsTouchesNothingMore) {
  openWith(false);
  answer.start();
  // Finished in advance, so the confirmation agrees at once and the test can go straight to the
  // requests.
  answer.finish();
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/quit_group")); }));
  HeldClient::answer(http.waiting(QStringLiteral("/group/quit_group")), R"({"errCode":0,"data":{}})");
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/msg/clear_conversation_msg")); }));
  HeldClient::Call* held = http.waiting(QStringLiteral("/msg/clear_conversation_msg"));
  // Taken with the clear already sent, so any further request would raise the count.
  const qsizetype before = http.held.size();
  hub.reset();
  HeldClient::answer(held, R"({"errCode":0,"data":{}})");
  test_support::drainEvents();
  EXPECT_EQ(http.held.size(), before) << "nothing more is asked once the state went";
  // The departure was already in the local store when the state went, so it outlasts the state
  // although the clear was never seen through.
  EXPECT_TRUE(LocalStore::readLeftGroups(QStringLiteral("me")).contains(QStringLiteral("g1")));
}

TEST_F(GroupLeave, TheOwnersRefusedDismissToastsAndKeepsTheThread) {
  openWith(true);
  answer.start();
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  EXPECT_EQ(asked, QStringList{L(QStringLiteral("解散群组"))});
  answer.finish();
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/dismiss_group")); }));
  // A non-zero errCode is the service's refusal. The toast is the sign that it has been handled,
  // so the checks on the thread and the left groups come after it.
  HeldClient::answer(http.waiting(QStringLiteral("/group/dismiss_group")),
                     R"({"errCode":1204,"errMsg":"group dismissed","errDlt":""})");
  ASSERT_TRUE(test_support::spinUntil([&] { return !toasts->isEmpty(); }));
  EXPECT_TRUE(hub->threads().find(QStringLiteral("g:g1")));
  EXPECT_FALSE(hub->groups().leftGroups().contains(QStringLiteral("g1")));
  // Refused once, it may be asked again.
  QPromise<void> again;
  // The first promise is already finished and cannot hold another dialog, so a fresh one takes its
  // place before the second attempt.
  answer.swap(again);
  answer.start();
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  // A second title shows that the refusal also ended the block on repeated deletions; had it
  // stayed, the count would still be one.
  EXPECT_EQ(asked.size(), 2);
  answer.finish();
}

TEST_F(GroupLeave, DeclinedOrLeftMidRequestTouchesNothing) {
  openWith(false);
  // With the gate finished and confirmed false, the dialog says no at once, and neither a request
  // nor a change to the thread may follow.
  confirmed = false;
  answer.start();
  answer.finish();
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  test_support::drainEvents();
  EXPECT_FALSE(http.waiting(QStringLiteral("/group/quit_group")));
  EXPECT_TRUE(hub->threads().find(QStringLiteral("g:g1")));

  // The gate is still finished, so changing the answer is enough for the same group to go through
  // on the second attempt.
  confirmed = true;
  act(QStringLiteral("g:g1"), QStringLiteral("delete"));
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/quit_group")); }));
  HeldClient::Call* held = http.waiting(QStringLiteral("/group/quit_group"));
  ASSERT_TRUE(held);
  hub.reset();
  HeldClient::answer(held, R"({"errCode":0,"data":{}})");
  test_support::drainEvents();
  // The service did agree to the quit, but the reply found the state gone, so the clear that
  // normally follows is not sent.
  EXPECT_FALSE(http.waiting(QStringLiteral("/msg/clear_conversation_msg")));
}

}  // namespace
