// The friend actions of the home screen and the chat menu against the
// local service with two accounts: deleting a friend from the chat in its
// order of steps, either question cancelled, blocking and unblocking with
// the service's refusals, what a scanner hands back, and the one-pane
// blacklist leading back to a hidden chat.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "group_fixture.h"
#include "home/ports/friend_actions.h"
#include "home/ports/friend_sync.h"
#include "home/ports/thread_info.h"
#include "home/session/people_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace group_test;
using json_read::Json;
using l10n::L;

class FriendActionsE2E : public GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    // The title is noted before the comparison, so the count includes the question being asked.
    // With `answers` at 1 the first question compares 1 <= 1 and gets yes, the second 2 <= 1 and
    // gets no. The titles come by value because a coroutine may still need its arguments after the
    // caller's temporaries are gone.
    fakeWindow->onConfirm = [this](QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return asked.size() <= answers;
    };
    // Both kinds of question feed the same list and the same count, so a test sees their order
    // whichever kind the action picks. This is a copy: a handler set on `onConfirm` later does not
    // reach the plain one.
    fakeWindow->onConfirmPlain = fakeWindow->onConfirm;
  }
  void TearDown() override {
    // Takes back the language set in SetUp, which would otherwise stay in force for whatever test
    // runs next in this process.
    l10n::qvApplyLang(std::nullopt);
    GroupE2E::TearDown();
  }
  FriendActions& actions() { return hub->families().friendActions(); }
  // Amy's home with Bob as a friend and their chat open.
  void friends() {
    // The friendship is made on the service before Amy's home starts, so the home has Bob to load
    // as a friend.
    befriend(amy, bob);
    home(amy);
    // One message is put in by hand, so that a test finding the chat empty afterwards has seen
    // something removed.
    open(*hub, bob.userID, false).messages = {mine(amy, QStringLiteral("m1"), clock.nowMs())};
  }
  QString key() const { return QStringLiteral("u:") + bob.userID; }
  // Where each of `paths` was first sent, in `http.sent`.
  QList<int> firstSent(const QStringList& paths) const {
    // Paths match by their ending, whatever prefix the service address adds. A path that was not
    // sent yields -1, and the result keeps the order of `paths`, so callers can compare positions
    // by index.
    QList<int> out;
    for (const QString& p : paths) {
      int at = -1;
      for (int i = 0; i < http.sent.size() && at < 0; ++i)
        if (http.sent[i].path().endsWith(p)) at = i;
      out << at;
    }
    return out;
  }

  Session amy, bob;
  QStringList asked;
  int answers = 2;  // how many questions are answered yes
};

// Answers both questions with yes, then reads the order of the steps from the request log and
// their effect from three places: the service's profile, the newest stored message and Amy's own
// stores.
TEST_F(FriendActionsE2E, DeletingAFriendMarksTheEndWipesClearsThenUnfriendsInThatOrder) {
  friends();
  run(actions().deleteFriendFromChat(key()));
  EXPECT_EQ(asked, (QStringList{L(QStringLiteral("删除好友")), L(QStringLiteral("再次确认"))}));
  const QList<int> at = firstSent({QStringLiteral("/user/update_user_info"), QStringLiteral("/msg/clear_conversation_msg"),
                                   QStringLiteral("/friend/delete_friend")});
  // This has to come before the comparisons: a missing first step would be -1, which is less than
  // any real position and would pass as the earliest.
  ASSERT_FALSE(at.contains(-1)) << "a step was never taken";
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  // The mark the peer's client reads, written before anything else.
  const Person me = runTask(SocialApi(netLine, amy).myself());
  // `me` was just read from the service, so these two show that the marks were stored there and
  // are not merely held in Amy's home.
  EXPECT_TRUE(me.dropped.contains(bob.userID));
  EXPECT_TRUE(me.wiped.contains(bob.userID));
  // The wipe went to Bob.
  const QString low = std::min(amy.userID, bob.userID), high = std::max(amy.userID, bob.userID);
  // The conversation's name joins the two user IDs with the lower one first. They compare as text,
  // so "100" would come before "20".
  EXPECT_EQ(newestStored(QStringLiteral("si_") + low + u'_' + high).second, QStringLiteral("wipe"));
  const Thread* t = hub->threads().find(key());
  ASSERT_TRUE(t);
  // The thread stays in the store, hidden and emptied, instead of being dropped, which is why
  // `find` must still give it.
  EXPECT_TRUE(t->hidden);
  EXPECT_TRUE(t->messages.isEmpty());
  EXPECT_TRUE(hub->people().sealedPeers().contains(bob.userID));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已删除好友，聊天记录已清除"))});
}

TEST_F(FriendActionsE2E, CancellingEitherQuestionCallsNothing) {
  // With 0 the first question is refused and no second one follows, so one title is noted. With 1
  // the second is refused and two are noted. Hence `yes + 1` below.
  for (const int yes : {0, 1}) {
    SCOPED_TRACE(yes);
    hub.reset();
    asked.clear();
    answers = yes;
    friends();
    // Taken once the home is up, so the requests of its own start are not counted against the
    // cancelled actions.
    const qsizetype before = http.sent.size();
    run(actions().deleteFriendFromChat(key()));
    EXPECT_EQ(asked.size(), yes + 1);
    // The answers depend on how many titles are noted. With `yes` at 1 and two titles left over,
    // the first question of the block would compare 3 <= 1 and be refused too early.
    asked.clear();
    run(actions().blockFromChat(key()));
    EXPECT_EQ(asked.size(), yes + 1);
    EXPECT_EQ(http.sent.size(), before);
    EXPECT_FALSE(hub->threads().find(key())->hidden);
  }
}

TEST_F(FriendActionsE2E, BlockingHidesTheChatAndCountsTheListUnblockingBringsItBack) {
  friends();
  run(actions().blockFromChat(key()));
  EXPECT_EQ(asked, (QStringList{L(QStringLiteral("拉入黑名单")), L(QStringLiteral("再次确认"))}));
  EXPECT_EQ(fakeWindow->count(QStringLiteral("confirm")), 0) << "neither question is a danger one";
  EXPECT_TRUE(hub->threads().find(key())->hidden);
  EXPECT_TRUE(hub->people().blockedPeers().contains(bob.userID));
  // The count is expected to agree with the set above, after the one fetch of the blacklist that
  // is checked below.
  EXPECT_EQ(hub->people().blockedCount(), 1);
  EXPECT_TRUE(std::none_of(hub->people().friends().cbegin(), hub->people().friends().cend(),
                           [&](const Person& p) { return p.userID == bob.userID; }));
  EXPECT_EQ(http.count(QStringLiteral("/friend/get_black_list")), 1);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已拉入黑名单"))});

  toasts.clear();
  // Counted from here because starting the home and blocking may have reloaded already; the
  // unblocking is to add exactly one.
  const int reloadsBefore = reloads;
  run(actions().unblockFromChat(key()));
  EXPECT_FALSE(hub->threads().find(key())->hidden);
  EXPECT_FALSE(hub->people().blockedPeers().contains(bob.userID));
  EXPECT_EQ(reloads, reloadsBefore + 1);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已解除黑名单"))});
}

TEST_F(FriendActionsE2E, TheServicesRefusalsOfABlockEachEndTheirWay) {
  // `said` is the service's wording, `toasts` what the user then reads, and `blocked` whether the
  // peer ends up blocked and the chat hidden. Being told that the peer is already on the blacklist
  // counts as blocked, since that is the state the user asked for.
  struct Case {
    QString said;
    QStringList toasts;
    bool blocked;
  };
  const Case cases[] = {
      {L(QStringLiteral("已经在黑名单里")), {L(QStringLiteral("对方已被你拉黑"))}, true},
      {L(QStringLiteral("你已经被对方拉黑")), {L(QStringLiteral("拉黑没有成功"))}, false},
      // Any other refusal is shown as the client words a failed request.
      {QStringLiteral("something else"), {L(QStringLiteral("操作没有完成"))}, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.toStdString());
    hub.reset();
    asked.clear();
    toasts.clear();
    // A peer of its own each time: what one case blocked stays blocked.
    bob = account(QStringLiteral("bob%1").arg(++round));
    friends();
    const QString said = c.said;
    // Set after `friends()`, so the set-up talks to the real local service. An empty optional lets
    // a request through; only the block itself gets the made-up refusal.
    http.answer = [said](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
      if (!r.url.path().endsWith(u"/friend/add_black")) return std::nullopt;
      // The refusal travels in the body of a reply with status 200, so the client has to judge by
      // `errCode` and the text, not by the HTTP status.
      const Json body{{"errCode", 1004}, {"errMsg", said.toStdString()}, {"errDlt", said.toStdString()}};
      return net_client::HttpResponse{200, QByteArray::fromStdString(body.dump())};
    };
    run(actions().blockFromChat(key()));
    http.answer = {};
    EXPECT_EQ(toasts, c.toasts);
    EXPECT_EQ(hub->people().blockedPeers().contains(bob.userID), c.blocked);
    EXPECT_EQ(hub->threads().find(key())->hidden, c.blocked);
  }
}

TEST_F(FriendActionsE2E, AScannedInvitationTakesTheGroupPathAnythingElseAddsAFriend) {
  home(amy);
  fakeWindow->split = false;
  QStringList added;
  // The first reading has the group prefix and is expected to open no side page. The second is a
  // bare user ID and must open the page for adding a friend with that ID filled in.
  for (const QString& read : {QStringLiteral("group:abcdefghijkl"), bob.userID}) {
    // `read` is captured by value, since the loop variable ends with its round. The body checks
    // that the scanner is handed a usable resolver before it gives its reading back.
    FriendActions::Scanner scanner = [read](FriendActions::ResolveCard resolve) -> QCoro::Task<std::optional<QString>> {
      EXPECT_TRUE(resolve);
      co_return read;
    };
    run(actions().scanFriend(std::move(scanner)));
    // A round without a side page adds nothing, so the single entry expected below also proves
    // that the group reading did not end on this page.
    if (const std::optional<QString> side = hub->ui().routes.sidePage())
      added << *side + u':' + hub->ui().routes.sideInitialId();
  }
  EXPECT_EQ(added, QStringList{QStringLiteral("addFriend:") + bob.userID});
  fakeWindow->split = true;
}

TEST_F(FriendActionsE2E, TheOnePaneBlacklistReloadsThenReopensTheHiddenChat) {
  befriend(amy, bob);
  home(amy);
  Thread& t = open(*hub, bob.userID, false);
  t.messages = {mine(amy, QStringLiteral("m1"), clock.nowMs())};
  t.hidden = true;
  // No chat may be open beforehand, or the final check would pass without the blacklist having led
  // anywhere.
  hub->ui().activeKey.reset();
  fakeWindow->split = false;
  int reloadsWhenAsked = -1;
  fakeWindow->onPushSettings = [&](QString section) -> QCoro::Task<std::optional<QString>> {
    EXPECT_EQ(section, QStringLiteral("blacklist"));
    // Noted while the page is still up, so the one further reload expected below must come after
    // the page has handed back its result.
    reloadsWhenAsked = reloads;
    co_return QStringLiteral("chat:") + bob.userID;
  };
  run(actions().openBlacklist());
  EXPECT_EQ(reloads, reloadsWhenAsked + 1);
  EXPECT_TRUE(hub->ui().isOpen(key()));
  // The handler refers to a local of this test, so it is taken off the window before that local
  // goes.
  fakeWindow->onPushSettings = {};
  fakeWindow->split = true;
}

// What the deletion leaves for the peer: their client buries me at its next
// check of friendship breaks, and what they write later never shows here.
TEST_F(FriendActionsE2E, ThePeerBuriesMeAndTheirLaterMessagesAreDroppedHere) {
  befriend(amy, bob);
  other = started(bob);
  // Bob's home loads while the friendship still stands, so the break found later is a change for
  // it and not its starting state.
  run(other->families().reloading().reload(true, false));
  home(amy);
  open(*hub, bob.userID, false).messages = {mine(amy, QStringLiteral("m1"), clock.nowMs())};
  run(actions().deleteFriendFromChat(key()));
  run(other->families().friendSync().applyFriendBreaks());
  EXPECT_TRUE(other->people().erasedPeers().contains(amy.userID));
  EXPECT_TRUE(hub->people().erasedPeers().contains(bob.userID));

  ImGateway& theirs = online(bob);
  ImGateway::TextOptions options;
  options.recvUserID = amy.userID;
  auto sent = track(theirs.sendText(QStringLiteral("still there?"), options));
  ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
  // The check below is for something absent, so the message first gets time to arrive; without the
  // wait it would pass simply by being early.
  pass(std::chrono::seconds(2));
  const Thread* t = hub->threads().find(key());
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::none_of(t->messages.cbegin(), t->messages.cend(),
                           [&](const TextMessage& m) { return m.sendID == bob.userID; }));
}

}  // namespace
