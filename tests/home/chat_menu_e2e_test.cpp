// Clearing histories from a chat's header menu against the local service
// with three accounts: both sides of a direct chat after the dust has
// played, a group's copy with its notice line, the saved messages alone,
// a wipe when the peer blocked me, and the home going mid-clear.
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <memory>

#include <QFuture>
#include <QPromise>

#include "group_fixture.h"
#include "home/families/home_info.h"
#include "home/ports/group_notices.h"
#include "home/ports/staging.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace group_test;
using l10n::L;

// Drives the clearing of chat histories through a real home on the group fixture, with a fake
// window that answers every confirmation with yes. Most tests build a home for one account, open
// or fill a thread, start a clear through `info()` or `clearing()`, then compare what the home
// still holds with the recorded requests, the toasts and the dialog titles in `asked`. `hub` is
// the home under test, so the two accessors work only between `home()` and `hub.reset()`.
class ChatMenuE2E : public GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
    // Both dialogs put their title into the same list, so `asked` shows what was asked but not
    // which kind of dialog asked it. A test that cares has to look at the fake window's own call
    // count as well.
    fakeWindow->onConfirmTwice = [this](QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return true;
    };
    fakeWindow->onConfirm = [this](QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return true;
    };
  }
  void TearDown() override {
    // Dust handlers capture locals of the test body, which are gone by now, so they are detached
    // before the rest of the teardown can run events. The check is needed because a test may have
    // reset `hub` itself.
    if (hub) hub->ui().composer.dust.detach(this);
    l10n::qvApplyLang(std::nullopt);
    GroupE2E::TearDown();
  }
  // The cast is to a reference, so an info family of another type throws `std::bad_cast` instead
  // of yielding null.
  HomeInfo& info() { return dynamic_cast<HomeInfo&>(hub->families().info()); }
  HistoryClearing& clearing() { return *hub->families().historyClearing(); }

  // `from` writes `text` to `to`; the writer's home (when given) holds it as sent.
  void writes(const Session& from, const Session& to, HomePageState* home, const QString& text) {
    // Without a home the text leaves through the account's bare gateway, and no thread of the
    // sender records it.
    ImGateway& gateway = home ? home->gateway() : online(from);
    ImGateway::TextOptions options;
    options.recvUserID = to.userID;
    auto sent = track(gateway.sendText(text, options));
    // A failed assertion here returns from this helper alone; the calling test runs on, so it
    // needs its own check that the message arrived.
    ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
    ASSERT_TRUE(sent->value);
    if (home) {
      const TextMessage m = *sent->value;
      home->update([&] { home->families().staging().stage(m, false); });
    }
  }
  // Service messages are left out: two texts and a notice count as 2. A missing thread also counts
  // as 0, the same as an emptied one.
  int shownIn(HomePageState& h, const QString& key) {
    const Thread* t = h.threads().find(key);
    if (!t) return 0;
    int n = 0;
    for (const TextMessage& m : t->messages) n += m.serviceKind.isEmpty() ? 1 : 0;
    return n;
  }

  Session amy, bob, cat;
  QStringList asked;
};

TEST_F(ChatMenuE2E, ClearingAChatWaitsForTheDustThenClearsBothSidesAndTheServerForMeOnly) {
  befriend(amy, bob);
  other = started(bob);
  home(amy);
  const QString key = QStringLiteral("u:") + bob.userID;
  const QString theirs = QStringLiteral("u:") + amy.userID;
  // The two homes file the same chat under different keys, each under the other person's id, so
  // Bob's copy is looked up by `theirs` and Amy's by `key`.
  other->threads().insert(theirs, Thread(amy.userID, false, QStringLiteral("amy")));
  open(*hub, bob.userID, false);
  writes(bob, amy, other.get(), QStringLiteral("one"));
  writes(bob, amy, other.get(), QStringLiteral("two"));
  ASSERT_TRUE(drive([&] { return shownIn(*hub, key) == 2; }));
  // The wipe reaches what was sent before it, not in the same millisecond.
  clock.advance(std::chrono::seconds(1));

  QPromise<void> dustEnds;
  dustEnds.start();
  QStringList dusted;
  int heldWhileDusting = -1;
  // Notes how many messages the thread still holds when the dust starts, then stays suspended
  // until the test finishes `dustEnds`. That freezes the clear at a point where its order of steps
  // can be checked.
  hub->ui().composer.dust.attach(this, [&](QStringList ids) -> QCoro::Task<> {
    dusted = ids;
    heldWhileDusting = shownIn(*hub, key);
    auto ends = dustEnds.future();
    co_await ends;
  });
  fakeWindow->onMenu = [](QList<HomeMenuEntry>, QRect) -> QCoro::Task<QString> { co_return QStringLiteral("clear"); };
  run(info().chatMenu(QRect()));
  ASSERT_TRUE(drive([&] { return !dusted.isEmpty(); }, 0ms));
  EXPECT_EQ(dusted.size(), 2);
  EXPECT_EQ(heldWhileDusting, 2);
  // Gives a clear that does not wait for the dust the chance to show itself; without this turn the
  // next two checks could pass merely because nothing had run yet.
  test_support::drainEvents();
  EXPECT_EQ(shownIn(*hub, key), 2) << "the rows go before their messages";
  EXPECT_EQ(http.count(QStringLiteral("/clear_conversation_msg")), 0);

  dustEnds.finish();
  // Only my own clear counts here: the peer's home clears its server copy
  // when the wipe reaches it, which on a busy machine may come first.
  ASSERT_TRUE(drive([&] {
    return http.withToken(amy.token, QStringLiteral("/clear_conversation_msg")).size() == 1 && shownIn(*hub, key) == 0;
  }));
  EXPECT_EQ(asked, QStringList{L(QStringLiteral("删除聊天记录"))});
  // The wipe clears the peer's copy; the server clears mine alone.
  ASSERT_TRUE(drive([&] { return shownIn(*other, theirs) == 0; }));
  // Counted again once Bob's copy is empty, so a second request on Amy's behalf, sent while the
  // wipe travelled, would be caught.
  EXPECT_EQ(http.withToken(amy.token, QStringLiteral("/clear_conversation_msg")).size(), 1);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
  fakeWindow->onMenu = {};
}

TEST_F(ChatMenuE2E, ClearingAGroupPostsMyNameUntranslatedOrTheOwnerWordInMyLanguage) {
  const GroupRoom room = makeGroup(amy, {bob.userID}, QStringLiteral("Team"));
  home(amy);
  const QString key = QStringLiteral("g:") + room.groupID;
  open(*hub, room.groupID, true);
  const QString conversation = QStringLiteral("sg_") + room.groupID;

  // The blanks around the nickname are deliberate: the notice must carry the trimmed "Amy".
  hub->profile().setMyNick(QStringLiteral("  Amy "));
  run(info().historyChoices(key));
  EXPECT_EQ(asked, QStringList{L(QStringLiteral("全部清理"))});
  ASSERT_TRUE(drive([&] { return newestStored(conversation).second == u"notice"; }));
  EXPECT_EQ(newestStored(conversation).first, QStringLiteral("Amy 清空了聊天记录"));

  l10n::qvApplyLang(l10n::QvLang::en);
  hub->profile().setMyNick(QString());
  run(clearing().eraseHistory(key));
  // Waits for the text to change, not for the kind: the first clear already left a "notice" as the
  // newest message, so a wait on the kind would end at once.
  ASSERT_TRUE(drive([&] { return newestStored(conversation).first != u"Amy 清空了聊天记录"; }));
  EXPECT_EQ(newestStored(conversation), (std::pair{QStringLiteral("Owner 清空了聊天记录"), QStringLiteral("notice")}));
  EXPECT_EQ(http.count(QStringLiteral("/clear_conversation_msg")), 2);
}

TEST_F(ChatMenuE2E, AMemberWhereOnlyTheOwnerClearsHasNoEntryAndIsToldSo) {
  const GroupRoom room = makeGroup(amy, {bob.userID}, QStringLiteral("Team"));
  home(bob);
  const QString key = QStringLiteral("g:") + room.groupID;
  Thread& thread = open(*hub, room.groupID, true);
  for (const HomeMenuEntry& e : info().chatMenuEntries(thread)) EXPECT_NE(e.word, QStringLiteral("clear"));
  // Calls the choices directly, past the menu that offers no such entry, to show that the
  // permission is checked here too: a toast, no question and no request.
  run(info().historyChoices(key));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("只有群主和有权限的管理员可以清理"))});
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(http.count(QStringLiteral("/clear_conversation_msg")), 0);
}

TEST_F(ChatMenuE2E, SavedMessagesAreClearedWithoutAWipeOrANotice) {
  home(amy);
  const QString key = QStringLiteral("u:") + amy.userID;
  open(*hub, amy.userID, false).messages = {mine(amy, QStringLiteral("s1"), clock.nowMs())};
  // The thread's message is placed in the home only and never sent. An unchanged highest sequence
  // number in the chat with oneself therefore shows that the clear sent neither a wipe nor a
  // notice into it.
  const qsizetype sentBefore = service.state().messages().maxSeq(QStringLiteral("si_") + amy.userID + u'_' + amy.userID);
  run(info().historyChoices(key));
  EXPECT_EQ(asked, QStringList{L(QStringLiteral("是否清空聊天记录"))});
  EXPECT_EQ(fakeWindow->count(QStringLiteral("confirmTwice")), 0);
  EXPECT_TRUE(hub->threads().find(key)->messages.isEmpty());
  EXPECT_EQ(http.count(QStringLiteral("/clear_conversation_msg")), 1);
  EXPECT_EQ(service.state().messages().maxSeq(QStringLiteral("si_") + amy.userID + u'_' + amy.userID), sentBefore);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

TEST_F(ChatMenuE2E, WipingAPeerWhoBlockedMeSaysNothingAndStillClearsAndHides) {
  befriend(amy, bob);
  // The block is in place before Amy's home starts, so the wipe meets it from the outset.
  runTask(SocialApi(netLine, bob).block(amy.userID));
  home(amy);
  const QString key = QStringLiteral("u:") + bob.userID;
  open(*hub, bob.userID, false).messages = {mine(amy, QStringLiteral("m1"), clock.nowMs())};
  run(info().afterInfo(key, QStringLiteral("wipe")));
  // The thread must still be in the store afterwards: it is emptied, hidden and closed, not
  // removed.
  const Thread* t = hub->threads().find(key);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->messages.isEmpty());
  EXPECT_TRUE(t->hidden);
  EXPECT_FALSE(hub->ui().isOpen(key));
  EXPECT_EQ(http.withToken(amy.token, QStringLiteral("/clear_conversation_msg")).size(), 1);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
  EXPECT_TRUE(hub->people().sealedPeers().contains(bob.userID));
}

// The home goes while a clear waits: for the dust, then for the server.
TEST_F(ChatMenuE2E, TheHomeGoingMidClearLeavesEverythingAsItWas) {
  befriend(amy, bob);
  home(amy);
  const QString key = QStringLiteral("u:") + bob.userID;
  open(*hub, bob.userID, false).messages = {mine(amy, QStringLiteral("m1"), clock.nowMs())};
  QPromise<void> dustEnds;
  dustEnds.start();
  bool dusting = false;
  hub->ui().composer.dust.attach(this, [&](QStringList) -> QCoro::Task<> {
    dusting = true;
    auto ends = dustEnds.future();
    co_await ends;
  });
  // Tracked and not run to its end, because the clear has to be left hanging while the home is
  // destroyed.
  auto erasing = track(clearing().eraseHistory(key));
  ASSERT_TRUE(drive([&] { return dusting; }, 0ms));
  // The home goes first and the dust ends after it, so the coroutine resumes with no home left. It
  // must still finish, and without sending the server clear.
  hub.reset();
  dustEnds.finish();
  ASSERT_TRUE(drive([&] { return erasing->done; }, 0ms));
  test_support::drainEvents();
  EXPECT_EQ(http.count(QStringLiteral("/clear_conversation_msg")), 0);

  home(amy);
  open(*hub, amy.userID, false).messages = {mine(amy, QStringLiteral("s1"), clock.nowMs())};
  // Holds the answer to the clear, so this time the home goes after the request has left. The
  // first half sent none, which is why a count of 1 below means this request.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/clear_conversation_msg"); };
  auto held = track(clearing().eraseHistory(QStringLiteral("u:") + amy.userID));
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/clear_conversation_msg")) == 1; }, 0ms));
  hub.reset();
  http.hold = {};
  // Lifting the hold does not release a request already held; it has to be passed by hand.
  http.pass(http.last(QStringLiteral("/clear_conversation_msg")));
  ASSERT_TRUE(drive([&] { return held->done; }, 0ms));
  test_support::drainEvents();
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

// Four groups' lists load at once, answered here last first; one group the
// service does not know is left out and stays uncached.
TEST_F(ChatMenuE2E, GroupsInCommonKeepTheListsOrderAndSkipAGroupThatFails) {
  const GroupRoom one = makeGroup(amy, {bob.userID}, QStringLiteral("One"));
  const GroupRoom two = makeGroup(amy, {cat.userID}, QStringLiteral("Two"));
  const GroupRoom three = makeGroup(amy, {bob.userID, cat.userID}, QStringLiteral("Three"));
  home(amy);
  GroupRoom gone;
  gone.groupID = QStringLiteral("nowhere");
  // Bob is in `three` and `one` but not in `two`, and the unknown group sits between them, so the
  // result has to skip entries and still keep this order.
  const QList<GroupRoom> rooms{three, gone, one, two};
  hub->groups().setRooms(rooms);
  const QString path = QStringLiteral("/group/get_group_member_list");
  // Setting up may already have fetched member lists, so later counts are taken relative to this
  // one.
  const int before = http.count(path);
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/group/get_group_member_list"); };
  auto found = track(info().commonGroups(bob.userID));
  // All four requests must be out before one is answered; loading one after another would stop at
  // `before + 1`.
  ASSERT_TRUE(drive([&] { return http.count(path) == before + 4; }, 0ms));
  http.hold = {};
  // Answers run from the newest request to the oldest, so a result collected by arrival would not
  // match the order of the list.
  for (int i = static_cast<int>(http.sent.size()) - 1; i >= 0; --i)
    if (http.sent[i].path().endsWith(path) && http.sent[i].pending()) http.pass(i);
  ASSERT_TRUE(drive([&] { return found->done; }, 0ms));
  ASSERT_TRUE(found->value);
  QStringList ids;
  for (const GroupRoom& r : *found->value) ids << r.groupID;
  EXPECT_EQ(ids, (QStringList{three.groupID, one.groupID}));
  EXPECT_FALSE(hub->groups().members().contains(gone.groupID));

  // Asked again, only the group that failed is asked for.
  auto again = track(info().commonGroups(bob.userID));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  // Four requests from the first call plus one for the failed group; the other three lists come
  // from the cache.
  EXPECT_EQ(http.count(path), before + 5);
  ASSERT_TRUE(again->value);
  EXPECT_EQ(again->value->size(), 2);
}

}  // namespace
