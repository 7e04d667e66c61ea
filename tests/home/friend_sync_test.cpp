// The friend sync and the ends of friendships: one pass at a time, the
// first run on an account, acceptances noticed once the service lists the
// acceptor, answering requests by my add policy, the history repair the
// service refuses, my requests merged with the listed ones on the fake
// clock, friends who dropped me buried, and sealing.
#include <gtest/gtest.h>

#include "core/shared_task.h"
#include "gateway.h"
#include "home/families/friendship_rules.h"
#include "home/families/home_friend_sync.h"
#include "home/ports/friend_sync.h"
#include "home/ports/reloading.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// Fields not set here keep their defaults, so two requests built from the same four values compare
// equal in the tables below. A result of 0 means not yet answered.
FriendRequest ask(const QString& from, const QString& to, qint64 result, qint64 createTime) {
  FriendRequest r;
  r.fromUserID = from;
  r.toUserID = to;
  r.handleResult = result;
  r.createTime = createTime;
  return r;
}

// ---------------------------------------------------------------- one pass at a time

// Each pass waits until the test lets it end; the third one fails.
class GatedSync : public HomeFriendSync {
 public:
  // The counter belongs to the test and is held by reference, so it can be read without going
  // through the home that owns this object.
  GatedSync(HomePageState& hub, int& passes) : HomeFriendSync(hub), passes_(passes) {}
  void open() {
    // Ends the pass that waits now. Before the first pass there is no gate and the call does
    // nothing.
    if (gate_) gate_->succeed();
  }

 protected:
  QCoro::Task<void> syncFriendsOnce() override {
    // Raised before the wait, so the counter tells how many passes have begun, not how many have
    // ended.
    ++passes_;
    // A fresh gate for each pass: opening one lets that pass end and leaves the next one waiting
    // again.
    gate_ = std::make_shared<async_detail::Outcome<void>>();
    co_await async_detail::awaitOutcome<void, false>(gate_);
    // Thrown after the wait, so the third pass fails while it is running, when its caller is
    // already waiting for it.
    if (passes_ == 3) throw std::runtime_error("pass failed");
  }

 private:
  int& passes_;
  std::shared_ptr<async_detail::Outcome<void>> gate_;
};

class SyncFlight : public home_fixture::HomeTest {};

TEST_F(SyncFlight, CallsDuringAPassMakeOneMoreAndAFailureReachesTheCaller) {
  int passes = 0;
  // A plain pointer to an object the home owns. It is filled when the home makes its families and
  // may be used only while `hub` lives.
  GatedSync* sync = nullptr;
  FamilyFakes fakes;
  fakes.friendSync = [&](HomePageState& h) {
    auto made = std::make_unique<GatedSync>(h, passes);
    sync = made.get();
    return made;
  };
  std::unique_ptr<HomePageState> hub = make(QStringLiteral("me"), std::move(fakes));
  FriendSync& port = hub->families().friendSync();

  auto first = track(port.syncFriends());
  std::vector<std::shared_ptr<social_test::Ended<void>>> during;
  // These three return at once although the first pass is still held: they leave a wish for
  // another pass instead of waiting for one or starting their own.
  for (int i = 0; i < 3; ++i) during.push_back(track(port.syncFriends()));
  social_test::settle();
  for (const auto& d : during) EXPECT_TRUE(d->done);
  EXPECT_EQ(passes, 1);
  sync->open();
  social_test::settle();
  // Ending the first pass starts a second for the three calls together, so the count goes from 1
  // to 2 and not to 4. The first caller goes on waiting until that one has ended too.
  EXPECT_EQ(passes, 2);
  EXPECT_FALSE(first->done);
  sync->open();
  social_test::settle();
  ASSERT_TRUE(first->done);
  EXPECT_FALSE(first->error);
  // Nothing was called during the second pass, so no third follows it.
  EXPECT_EQ(passes, 2);

  // This starts pass 3, the one that throws once its gate opens. The error must come out of this
  // caller's task.
  auto failing = track(port.syncFriends());
  sync->open();
  social_test::settle();
  ASSERT_TRUE(failing->done);
  EXPECT_TRUE(failing->error);
  // The running flag went with the failure.
  auto next = track(port.syncFriends());
  // Had the flag stayed set, the call would have been taken for one made during a pass, and the
  // count would still be 3.
  EXPECT_EQ(passes, 4);
  sync->open();
  social_test::settle();
  EXPECT_TRUE(next->done);
  hub.reset();
}

// ---------------------------------------------------------------- my requests merged

class MergedAsks : public home_fixture::HomeTest {};

// The listed requests form the base. A held one that is unanswered and under a minute old is added
// if unlisted, or takes the listed one's place if it is clearly newer. The times are chosen to
// either side of each limit, not on it.
TEST_F(MergedAsks, LocalRequestsSurviveAMinuteAndReplaceOnlyWhenClearlyNewer) {
  std::unique_ptr<HomePageState> hub = make(QStringLiteral("me"));
  // The fake clock stands still during the loop, so an age of 59 seconds in the table is still 59
  // seconds when the merge reads the time.
  const qint64 now = clock.nowMs();
  const QString me = QStringLiteral("me");
  struct Case {
    const char* name;
    QList<FriendRequest> listed;
    QList<FriendRequest> held;
    QList<FriendRequest> merged;
  };
  // Ten seconds old. A held request from 6 seconds ago is therefore 4 seconds newer, which is too
  // little, and one from 4 seconds ago is 6 seconds newer and wins.
  const FriendRequest listedB = ask(me, QStringLiteral("b"), 0, now - 10'000);
  const std::vector<Case> cases{
      {"59 s old, unlisted: kept", {}, {ask(me, "x", 0, now - 59'000)}, {ask(me, "x", 0, now - 59'000)}},
      {"61 s old, unlisted: dropped", {}, {ask(me, "x", 0, now - 61'000)}, {}},
      {"answered here, unlisted: dropped", {}, {ask(me, "x", -1, now - 1'000)}, {}},
      {"4 s newer than the listed: the listed stays", {listedB}, {ask(me, "b", 0, now - 6'000)}, {listedB}},
      {"6 s newer: the local one replaces it in place",
       {ask(me, "a", 1, now - 30'000), listedB, ask(me, "c", 1, now - 30'000)},
       {ask(me, "b", 0, now - 4'000)},
       {ask(me, "a", 1, now - 30'000), ask(me, "b", 0, now - 4'000), ask(me, "c", 1, now - 30'000)}},
      {"two listed for one user: the later in the first's place",
       {ask(me, "b", 0, now - 20'000), ask(me, "a", 1, 0), ask(me, "b", -1, now - 15'000)},
       {},
       {ask(me, "b", -1, now - 15'000), ask(me, "a", 1, 0)}},
      {"unlisted ones follow in their order",
       {ask(me, "a", 1, 0)},
       {ask(me, "z", 0, now - 1'000), ask(me, "y", 0, now - 2'000)},
       {ask(me, "a", 1, 0), ask(me, "z", 0, now - 1'000), ask(me, "y", 0, now - 2'000)}},
  };
  for (const Case& c : cases) {
    // Puts the case's own requests in place of those of the case before, so the cases do not build
    // on each other.
    hub->people().setOutgoingRequests(c.held);
    // Lists compare element by element, so this checks the order as well: a replacement keeps its
    // place, and additions follow in the order they were held.
    EXPECT_EQ(hub->families().friendSync().mergedAsks(c.listed), c.merged) << c.name;
  }
  hub.reset();
}

TEST(SameIDs, TheListHoldsExactlyTheSet) {
  struct Case {
    QStringList list;
    QSet<QString> set;
    bool same;
  };
  // Duplicates decide the hard cases. Comparing lengths and looking up each element would accept
  // a, a against the set a, b; comparing as sets alone would accept a, a against the set a. Both
  // must be refused.
  const std::vector<Case> cases{
      {{}, {}, true},
      {{"a", "b"}, {"b", "a"}, true},
      {{"a"}, {"a", "b"}, false},
      // The same length and every element in the set, yet b is missing.
      {{"a", "a"}, {"a", "b"}, false},
      {{"a", "c"}, {"a", "b"}, false},
      {{"a", "a"}, {"a"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(friend_sync::sameIDs(c.list, c.set), c.same) << c.list.join(',').toStdString();
}

// ---------------------------------------------------------------- against the service

class FriendSyncE2E : public home_fixture::HomeServiceTest {
 protected:
  // The service stamps requests on the test's clock, as the client does.
  void SetUp() override {
    HomeServiceTest::SetUp();
    // The merge compares creation times with the client's clock. On two different clocks a request
    // made just now could look older than a minute and be dropped. The base set-up must run first,
    // since it prepares the service.
    service.state().setClock([this] { return clock.nowMs(); });
  }
  void start(const Session& s) {
    create(s, environment());
    // Waits until the start has reached its polling, then lets three more seconds pass for the
    // work the start sets off, so a test does not begin in the middle of it.
    ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
    pass(3s);
  }
  // The cast holds because `start` makes the home without fakes for its families, so the port is
  // the real HomeFriendSync.
  bool idle() { return !static_cast<HomeFriendSync&>(hub->families().friendSync()).syncing(); }
  // One pass of the test's own, after any a notice or the start began.
  void sync() {
    // A call made during a pass returns at once without having synced. Waiting for idle first
    // makes the call below run a pass of its own.
    ASSERT_TRUE(drive([&] { return idle(); }));
    auto done = track(hub->families().friendSync().syncFriends());
    // Waits for idle as well as for the task, so that no pass asked for meanwhile is still running
    // when the caller looks at the results.
    ASSERT_TRUE(drive([&] { return done->done && idle(); }));
    ASSERT_FALSE(done->error);
  }
  // A asked B and B accepted, both on the service; A's copy.
  FriendRequest befriend(const Session& a, const Session& b) {
    runTask(SocialApi(netLine, a).addFriend(b.userID, QStringLiteral("hi")));
    const QList<FriendRequest> asks = runTask(SocialApi(netLine, b).incomingRequests());
    for (const FriendRequest& r : asks) {
      // Other accounts may have asked B too, so only A's request is accepted.
      if (r.fromUserID == a.userID) runTask(SocialApi(netLine, b).respondToRequest(r, true));
    }
    // Read again from A's side after the answer, because the tests derive the notice's ID from the
    // request as A gets it.
    for (const FriendRequest& r : runTask(SocialApi(netLine, a).outgoingRequests())) {
      if (r.toUserID == b.userID) return r;
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and an empty request goes back.
    ADD_FAILURE() << "no request";
    return {};
  }
  // Edits the service's records directly and in one direction: the other account still lists the
  // owner, and the accepted request stays. No call of the client leaves the two sides apart like
  // this.
  void unlist(const QString& owner, const QString& other) {
    localservice::InboxState::of(service.state()).friends[owner].removeIf(
        [&](const localservice::FriendRecord& f) { return f.friendUserID == other; });
  }
  void list(const QString& owner, const QString& other) {
    localservice::InboxState::of(service.state()).friends[owner].append({other, QString(), clock.nowMs()});
  }
  bool friendsOnService(const QString& owner, const QString& other) {
    return localservice::InboxState::of(service.state()).isFriend(owner, other);
  }
  // Counts by the prefix of the message ID, so ordinary messages in the same chat do not matter. A
  // chat that does not exist counts as 0.
  int notices(const QString& peer) const {
    const Thread* t = hub->threads().find(thread_order::key(peer, false));
    int n = 0;
    if (t) {
      for (const TextMessage& m : t->messages) n += m.id.startsWith(u"friend-") ? 1 : 0;
    }
    return n;
  }
};

TEST_F(FriendSyncE2E, TheFirstRunRecordsWhatWasAcceptedBeforeWithoutNotices) {
  const Session a = account(QStringLiteral("a")), b = account(QStringLiteral("b")), c = account(QStringLiteral("c"));
  // Both acceptances happen before the account's first start here, so they are old news that must
  // be recorded but not announced.
  const FriendRequest toB = befriend(a, b), toC = befriend(a, c);
  start(a);
  const QStringList kept = LocalStore::readFriendNotices(a.userID);
  // A marker kept in the same stored list as the notice IDs. The list is read from the local
  // store, not from the home, so this checks what a later start would find.
  EXPECT_TRUE(kept.contains(QStringLiteral("#accept-v2")));
  EXPECT_TRUE(kept.contains(friendship_rules::noticeId(toB)));
  EXPECT_TRUE(kept.contains(friendship_rules::noticeId(toC)));
  EXPECT_EQ(notices(b.userID), 0);
  EXPECT_EQ(notices(c.userID), 0);
  for (const QString& key : hub->threads().keys()) {
    for (const TextMessage& m : hub->threads().find(key)->messages) EXPECT_FALSE(m.id.startsWith(u"greet-")) << m.id.toStdString();
  }
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(FriendSyncE2E, AnAcceptanceIsNoticedOnceTheServiceListsTheAcceptorAndNeverAgain) {
  const Session a = account(QStringLiteral("a")), b = account(QStringLiteral("b"));
  start(a);
  const FriendRequest toB = befriend(a, b);
  // Leaves an accepted request whose acceptor is not on A's friend list, the state in which the
  // notice has to wait.
  unlist(a.userID, b.userID);
  sync();
  EXPECT_EQ(notices(b.userID), 0);
  // The key must not be recorded yet. Once it is there the pass takes the notice as given, and the
  // one expected below would never come.
  EXPECT_FALSE(hub->people().friendNotices().contains(friendship_rules::noticeId(toB)));

  list(a.userID, b.userID);
  sync();
  EXPECT_EQ(notices(b.userID), 1);
  EXPECT_TRUE(LocalStore::readFriendNotices(a.userID).contains(friendship_rules::noticeId(toB)));

  // The key stands for the notice: an emptied chat gets no second one.
  hub->threads().setMessages(thread_order::key(b.userID, false), {});
  sync();
  // Zero here means that nothing was added again: the stored key decides, not whether the chat
  // still holds the message.
  EXPECT_EQ(notices(b.userID), 0);
}

TEST_F(FriendSyncE2E, RequestsAreAnsweredOnlyWhenMyProfileTakesEveryone) {
  enum class Who { plain, blocked, blockedMe, onMyList };
  struct Case {
    const char* policy;
    Who who;
    bool accepted;
  };
  std::vector<Case> cases;
  for (const char* policy : {"verify", "closed", "open"}) {
    for (Who who : {Who::plain, Who::blocked, Who::blockedMe, Who::onMyList}) {
      // Three policies with four kinds of sender make twelve cases, and just one expects an
      // answer: the open policy with a plain sender.
      cases.push_back({policy, who, QByteArray(policy) == "open" && who == Who::plain});
    }
  }
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    // New accounts for each case, since a block or a friendship left on the service by one case
    // would decide the next.
    const Session me = account(QStringLiteral("me%1").arg(n)), sender = account(QStringLiteral("s%1").arg(n));
    ProfileUpdate mine;
    mine.addPolicy = QString::fromLatin1(c.policy);
    runTask(SocialApi(netLine, me).updateProfile(QString(), QStringLiteral("me"), mine));
    if (c.who == Who::blocked) runTask(SocialApi(netLine, me).block(sender.userID));
    // The sender's own profile names me as blocked, which is how my client can learn of it;
    // nothing changes on my side.
    if (c.who == Who::blockedMe) {
      ProfileUpdate theirs;
      theirs.blockedUserIDs = QStringList{me.userID};
      runTask(SocialApi(netLine, sender).updateProfile(QString(), QStringLiteral("s"), theirs));
    }
    start(me);
    if (c.who == Who::blockedMe) {
      // A peer of a direct chat: the reload reads their profile.
      hub->threads().insert(thread_order::key(sender.userID, false), Thread(sender.userID, false, QString()));
      auto reloaded = track(hub->families().reloading().reload(true, true));
      ASSERT_TRUE(drive([&] { return reloaded->done; }));
      // Checked before going on, because without this knowledge the case would be the plain one
      // and its expectation would be wrong.
      ASSERT_TRUE(hub->people().blockedBy().contains(sender.userID));
    }
    if (c.who == Who::onMyList) {
      // After the reload, which writes the blacklist over that list.
      mine.blockedUserIDs = QStringList{sender.userID};
      // `mine` still carries the add policy from above, so the second update sends the same policy
      // again along with the list.
      runTask(SocialApi(netLine, me).updateProfile(QString(), QStringLiteral("me"), mine));
    }
    // Whether the service takes the request is not judged here: it may refuse a blocked sender,
    // and that must not fail the test.
    social_test::refusalOf(SocialApi(netLine, sender).addFriend(me.userID, QStringLiteral("hi")));
    sync();
    // Asked of the service's own records, so a friendship that only the client believes in does
    // not count.
    EXPECT_EQ(friendsOnService(me.userID, sender.userID), c.accepted) << c.policy << " " << int(c.who);
    // The home goes before the next case makes one for another account, and the events it left
    // behind are handled first.
    hub.reset();
    test_support::drainEvents();
  }
}

TEST_F(FriendSyncE2E, TheRefusedRepairSkipsOnlyThatPeerAndSparesThoseWhoDroppedMe) {
  const Session a = account(QStringLiteral("a")), b = account(QStringLiteral("b")), c = account(QStringLiteral("c")),
                d = account(QStringLiteral("d"));
  befriend(a, b);
  befriend(a, c);
  befriend(a, d);
  start(a);
  // Taken off A's list only. All three still list A, so each looks like a friendship whose one
  // half is missing.
  for (const Session* s : {&b, &c, &d}) unlist(a.userID, s->userID);
  // C's profile now says that the friendship was ended on purpose, which tells it apart from the
  // damage done to B's and D's.
  runTask(SocialApi(netLine, c).noteFriendRemoved(a.userID));
  // The reload brings the shortened list and C's mark into the home, on which the next pass
  // decides.
  auto reloaded = track(hub->families().reloading().reload(true, true));
  ASSERT_TRUE(drive([&] { return reloaded->done; }));
  // Marked after the reload, so only what the pass itself sends is looked at.
  const qsizetype mark = service.requestLog().size();
  sync();
  // B's and D's, each refused with 1002, and the pass went on; none for C.
  QSet<QString> repaired;
  for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
    const localservice::Request& r = service.requestLog()[i];
    if (r.path != u"/api/friend/import_friend") continue;
    for (const QString& id : {b.userID, c.userID, d.userID}) {
      // The body is searched as raw text for the ID, so the check does not depend on how the
      // request lays out its fields.
      if (r.body.contains(id.toUtf8())) repaired.insert(id);
    }
  }
  // Finding D as well as B shows that the first refusal did not end the pass, whichever of them
  // came first.
  EXPECT_EQ(repaired, (QSet<QString>{b.userID, d.userID}));
}

TEST_F(FriendSyncE2E, AFriendWhoDroppedMeIsBuriedUnlessAFriendshipIsPending) {
  enum class Pending { none, theirRequest, myStrangerChat };
  for (Pending pending : {Pending::theirRequest, Pending::myStrangerChat, Pending::none}) {
    const Session a = account(QStringLiteral("a%1").arg(int(pending))), b = account(QStringLiteral("b%1").arg(int(pending)));
    befriend(a, b);
    start(a);
    ImGateway& bLink = online(b);
    ImGateway::TextOptions to;
    to.recvUserID = a.userID;
    runTask(bLink.sendText(QStringLiteral("before"), to));
    const QString key = thread_order::key(b.userID, false);
    // The message has to arrive first: an empty chat would meet the later check for a cleared one
    // without any burial.
    ASSERT_TRUE(drive([&] { return hub->threads().find(key) && !hub->threads().find(key)->messages.isEmpty(); }));
    runTask(SocialApi(netLine, b).noteFriendRemoved(a.userID));
    // A request from B still unanswered speaks for a new friendship, so the old break must not be
    // carried out. It is put into the home only; the service knows nothing of it.
    if (pending == Pending::theirRequest)
      hub->people().takeIncomingRequests({ask(b.userID, a.userID, 0, clock.nowMs())});
    if (pending == Pending::myStrangerChat) hub->people().addStranger(b.userID);

    const qsizetype mark = service.requestLog().size();
    auto done = track(hub->families().friendSync().applyFriendBreaks());
    ASSERT_TRUE(drive([&] { return done->done; }));
    // Everything below turns on this one value: the two requests, the hidden and emptied chat, the
    // friend key and the record of erased peers either all change or all stay.
    const bool buried = pending == Pending::none;
    EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/delete_friend")), buried ? 1 : 0) << int(pending);
    EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/msg/clear_conversation_msg")), buried ? 1 : 0);
    const Thread* t = hub->threads().find(key);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->hidden, buried);
    EXPECT_EQ(t->messages.isEmpty(), buried);
    EXPECT_EQ(hub->keys().isFriend(b.userID), !buried);
    if (buried) {
      EXPECT_TRUE(LocalStore::readErasedPeers(a.userID).contains(b.userID));
      // A message written after the burial must not fill the chat again. The wait after it gives
      // it time to arrive, so its absence means something.
      runTask(bLink.sendText(QStringLiteral("after"), to));
      pass(2s);
      EXPECT_TRUE(hub->threads().find(key)->messages.isEmpty());
    }
    hub.reset();
    test_support::drainEvents();
  }
}

TEST_F(FriendSyncE2E, SealingMyOwnIdOrNoneChangesNothing) {
  const Session a = account(QStringLiteral("a")), b = account(QStringLiteral("b"));
  befriend(a, b);
  start(a);
  // Copies taken before the calls, so the comparison is with the state as it was and not with a
  // view of the same lists.
  const QList<Person> friends = hub->people().friends();
  const QSet<QString> erased = hub->people().erasedPeers();
  for (const QString& id : {QString(), a.userID}) {
    hub->update([&] { hub->families().friendSync().sealPeer(id); });
    EXPECT_EQ(hub->people().friends(), friends);
    EXPECT_EQ(hub->people().erasedPeers(), erased);
    EXPECT_TRUE(hub->people().sealedPeers().isEmpty());
  }
  // B is made a stranger first, so that sealing has an entry to remove there; otherwise the check
  // of the strangers would prove nothing.
  hub->people().addStranger(b.userID);
  hub->update([&] { hub->families().friendSync().sealPeer(b.userID); });
  EXPECT_TRUE(hub->people().sealedPeers().contains(b.userID));
  EXPECT_TRUE(hub->people().erasedPeers().contains(b.userID));
  EXPECT_FALSE(hub->people().strangers().contains(b.userID));
  // Sealing also takes B out of the friend keys, although the friendship was made on the service
  // and loaded at the start.
  EXPECT_FALSE(hub->keys().isFriend(b.userID));
}

}  // namespace
