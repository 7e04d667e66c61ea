// Friendships opened by two accounts against the local service, on the
// fake clock: the greeting and the notice each written once, greeting
// first, on both sides and across restarts; the requester's alert; a link
// down while accepting; a wiped chat; and a home that goes mid-await.
#include <gtest/gtest.h>

#include "gateway.h"
#include "gateway_store.h"
#include "home/families/friendship_rules.h"
#include "home/families/home_alerts.h"
#include "home/ports/friends.h"
#include "home/ports/removals.h"
#include "home/session/home_cache.h"
#include "home/session/home_page_state.h"
#include "home_service_fixture.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/json_read.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using json_read::Json;
using social_test::track;

// The alerts family with what it raises recorded instead of shown.
class RecordedAlerts : public HomeAlerts {
 public:
  // `raised_` is a reference into the test, so the list handed in must outlive the home that owns
  // this family.
  RecordedAlerts(HomePageState& hub, QStringList& raised) : HomeAlerts(hub), raised_(raised) {}
  // Each alert becomes one entry, the thread key, a space and the body, so a test can match it
  // whole. The remaining arguments are dropped.
  void fireAlert(const QString& body, const QString& threadKey, const QString&, const QString&, const QString&,
                 const QString&, bool) override {
    raised_ << threadKey + QLatin1Char(' ') + body;
  }

 private:
  QStringList& raised_;
};

// Fixture for two accounts, each with its own home. The requests are made and answered straight on
// the service, and a test then calls `openOn` for each side it wants opened, so it controls the
// order in which the two sides act.
class Friendship : public home_fixture::HomeServiceTest {
 protected:
  // The base teardown has no knowledge of `other`, so it is released here first, while the
  // fixture's service and the alert lists it writes to still exist.
  void TearDown() override {
    other.reset();
    HomeServiceTest::TearDown();
  }

  // A home with its whole session start, its alerts recorded in `raised`.
  std::unique_ptr<HomePageState> home(const Session& s, QStringList& raised) {
    HomeEnvironment env = environment();
    // The factory keeps `raised` by reference and may run after this line, so the caller's list
    // has to stay in scope until the home is reset.
    env.fakes.alerts = [&raised](HomePageState& h) { return std::make_unique<RecordedAlerts>(h, raised); };
    auto made = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    QObject::connect(made.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    // Returns only once polling has begun, or the wait gave up. It is an EXPECT because the ASSERT
    // macros need a function that returns void; on failure the home is still handed back.
    EXPECT_TRUE(drive([&] { return made->families().start().polling(); }));
    return made;
  }

  // A asked B; B's answer given on the service. The request as each side reads it.
  struct Asked {
    FriendRequest incoming;  // B's copy
    FriendRequest outgoing;  // A's copy, accepted
  };
  // Both the request and the acceptance go through SocialApi, with no home involved. Accepting
  // therefore opens nothing by itself; the returned copies are what the tests feed to `openOn`.
  Asked askAndAccept(const Session& a, const Session& b, const QString& greeting, bool fromChat = false) {
    runTask(SocialApi(netLine, a).addFriend(b.userID, greeting, fromChat));
    const QList<FriendRequest> asks = runTask(SocialApi(netLine, b).incomingRequests());
    EXPECT_EQ(asks.size(), 1);
    // `value(0)` yields a default request when the list is empty, so a failed size check above
    // does not turn into an out-of-range read.
    runTask(SocialApi(netLine, b).respondToRequest(asks.value(0), true));
    FriendRequest mine;
    for (const FriendRequest& r : runTask(SocialApi(netLine, a).outgoingRequests())) {
      // If no outgoing request names B, `mine` stays default and the checks below report it.
      if (r.toUserID == b.userID) mine = r;
    }
    EXPECT_EQ(mine.handleResult, 1);
    // The two copies have to agree on the creation time, since each side works out its item IDs
    // from its own copy.
    EXPECT_EQ(mine.createTime, asks.value(0).createTime);
    return {asks.value(0), mine};
  }

  // Every save asked so far written to the store.
  bool saved() {
    // The order matters: pending events may still ask for saves, those have to drain next, and
    // only then does the flush cover them all. False means a wait ran out or the flush itself
    // reported failure.
    test_support::drainEvents();
    if (!test_support::spinUntil([this] { return boxes->drained().isFinished(); })) return false;
    QFuture<bool> done = LocalStore::flushThreads();
    return test_support::spinUntil([&] { return done.isFinished(); }) && done.result();
  }

  // Runs one side's opening to its end and expects no error. An ASSERT that fails here leaves only
  // this helper, not the calling test, which goes on to its own checks.
  void openOn(HomePageState& h, const FriendRequest& r,
              std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    auto opened = track(h.families().friends().openFriendship(r));
    ASSERT_TRUE(drive([&] { return opened->done; }, step));
    ASSERT_FALSE(opened->error);
  }

  // The friendship items of the thread with `peer`, in list order.
  static QStringList items(const HomePageState& h, const QString& peer) {
    // Picks items by ID prefix, so other messages in the thread don't disturb the comparison. A
    // missing thread and one without such items both give an empty list.
    QStringList out;
    const Thread* t = h.threads().find(thread_order::key(peer, false));
    if (!t) return out;
    for (const TextMessage& m : t->messages) {
      if (m.id.startsWith(u"greet-") || m.id.startsWith(u"friend-")) out << m.id;
    }
    return out;
  }
  // The pointer leads into the thread's own message list, so read it before anything can change
  // that list, and look it up again after driving the home.
  static const TextMessage* find(const HomePageState& h, const QString& peer, const QString& id) {
    const Thread* t = h.threads().find(thread_order::key(peer, false));
    if (!t) return nullptr;
    for (const TextMessage& m : t->messages) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  // Both items arrived from the service: each carries a sequence number.
  static bool arrived(const HomePageState& h, const QString& peer, const QStringList& ids) {
    // A copy made locally and not yet numbered has `seq` 0, so presence alone is not enough: an
    // item that is missing or below 1 fails the whole check.
    for (const QString& id : ids) {
      const TextMessage* m = find(h, peer, id);
      if (!m || m->seq < 1) return false;
    }
    return true;
  }
  // How many of the conversation's stored messages have IDs starting so.
  int onService(const Session& a, const Session& b, const QString& prefix) {
    // Counts in the service's own state, from sequence 1 to the highest, so it shows what was
    // really sent, whichever side sent it and whatever the homes display.
    const QString conversation = localservice::singleConversationID(a.userID, b.userID);
    int n = 0;
    const auto& messages = service.state().messages();
    for (const auto& m : messages.range(conversation, 1, messages.maxSeq(conversation))) {
      n += m.clientMsgID.startsWith(prefix) ? 1 : 0;
    }
    return n;
  }
  // Keeps the full JSON of each message rather than its ID, so comparing two results also catches
  // a changed time, read mark or sequence number.
  static Json stored(const HomePageState& h, const QString& peer) {
    Json out = Json::array();
    const Thread* t = h.threads().find(thread_order::key(peer, false));
    if (t) {
      for (const TextMessage& m : t->messages) out.push_back(m.toJson());
    }
    return out;
  }
  // Matches the phrase for "has accepted your friend request", which tells the acceptance alert
  // apart from those raised for messages.
  static int accepts(const QStringList& raised) {
    int n = 0;
    for (const QString& r : raised) n += r.contains(u"通过了您的好友申请") ? 1 : 0;
    return n;
  }

  // `hub` is B's home, `other` A's.
  std::unique_ptr<HomePageState> other;
  // Declared after `other`, these lists are destroyed before it; the reset in TearDown is what
  // keeps a live home from outlasting them.
  QStringList raisedA, raisedB;
};

TEST_F(Friendship, BothSidesHoldTheGreetingThenTheNoticeOnceAndKeepThemAcrossRestarts) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // The spaces around the greeting are deliberate: both sides must show it as "hi" further down.
  const Asked asked = askAndAccept(a, b, QStringLiteral(" hi "));
  const QString greetID = friendship_rules::greetId(asked.incoming);
  const QString noticeID = friendship_rules::noticeId(asked.incoming);
  // Both copies must give the same greeting ID, or the item one side plants and the one the other
  // side holds would count as two messages.
  ASSERT_EQ(friendship_rules::greetId(asked.outgoing), greetID);

  hub = home(b, raisedB);
  other = home(a, raisedA);
  openOn(*hub, asked.incoming);
  openOn(*other, asked.outgoing);
  const QStringList both{greetID, noticeID};
  ASSERT_TRUE(drive([&] { return arrived(*hub, a.userID, both) && arrived(*other, b.userID, both); }));
  // Time goes on after both items have arrived, so that a late duplicate, alert or toast has a
  // chance to show up before the counts are taken.
  pass(std::chrono::seconds(20));

  for (const HomePageState* h : {hub.get(), other.get()}) {
    const QString peer = h == hub.get() ? a.userID : b.userID;
    EXPECT_EQ(items(*h, peer), both) << "greeting first, each once";
    EXPECT_EQ(find(*h, peer, greetID)->text, QStringLiteral("hi"));
    // The sender is A in both homes, although it was B's side that put the greeting on the
    // service.
    EXPECT_EQ(find(*h, peer, greetID)->sendID, a.userID);
    EXPECT_EQ(find(*h, peer, noticeID)->text, QStringLiteral("你们现在已经是好友了"));
    EXPECT_EQ(find(*h, peer, noticeID)->serviceKind, QStringLiteral("notice"));
  }
  EXPECT_EQ(onService(a, b, QStringLiteral("greet-")), 1) << "B planted the greeting A sent: one message";
  EXPECT_EQ(onService(a, b, QStringLiteral("friend-")), 1) << "only the accepting side sends the notice";
  EXPECT_EQ(accepts(raisedA), 1);
  EXPECT_EQ(accepts(raisedB), 0);
  EXPECT_EQ(raisedB.count(thread_order::key(a.userID, false) + QStringLiteral(" hi")), 1) << raisedB.join(u'|').toStdString();
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();

  // Both homes again from the same store: the same threads, and opening
  // again adds and sends nothing.
  const Json keptB = stored(*hub, a.userID);
  const Json keptA = stored(*other, b.userID);
  hub.reset();
  other.reset();
  ASSERT_TRUE(saved());
  hub = home(b, raisedB);
  other = home(a, raisedA);
  pass(std::chrono::seconds(20));
  EXPECT_EQ(stored(*hub, a.userID), keptB);
  EXPECT_EQ(stored(*other, b.userID), keptA);
  openOn(*hub, asked.incoming);
  openOn(*other, asked.outgoing);
  pass(std::chrono::seconds(20));
  EXPECT_EQ(items(*hub, a.userID), both);
  EXPECT_EQ(items(*other, b.userID), both);
  EXPECT_EQ(onService(a, b, QStringLiteral("greet-")), 1);
  EXPECT_EQ(onService(a, b, QStringLiteral("friend-")), 1);
  // `raisedA` is not cleared between the two runs, so this is one alert from the first home plus
  // one from the second.
  EXPECT_EQ(accepts(raisedA), 2) << "a new home may alert once more";
}

TEST_F(Friendship, AChatRequestOpensWithTheNoticeAlone) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // The request carries a greeting as well, so its absence below comes from the chat origin and
  // not from an empty text.
  const Asked asked = askAndAccept(a, b, QStringLiteral("hi"), true);
  ASSERT_TRUE(asked.incoming.fromChat());
  const QString noticeID = friendship_rules::noticeId(asked.incoming);
  hub = home(b, raisedB);
  other = home(a, raisedA);
  openOn(*hub, asked.incoming);
  openOn(*other, asked.outgoing);
  // Only A's side is waited for, since its notice has to travel through the service; B's thread is
  // checked after the pause.
  ASSERT_TRUE(drive([&] { return arrived(*other, b.userID, {noticeID}); }));
  pass(std::chrono::seconds(20));
  EXPECT_EQ(items(*hub, a.userID), QStringList{noticeID});
  EXPECT_EQ(items(*other, b.userID), QStringList{noticeID});
  EXPECT_EQ(onService(a, b, QStringLiteral("greet-")), 0);
}

TEST_F(Friendship, TheAcceptAlertComesOnceAndNeverIntoAWatchedOrMutedChat) {
  struct Case {
    const char* name;
    bool muted;
    bool watched;
    int alerts;
  };
  for (const Case& c : {Case{"plain", false, false, 1}, Case{"muted", true, false, 0}, Case{"watched", false, true, 0}}) {
    // Each case gets its own pair of accounts, so no friendship or thread carries over from the
    // one before.
    const Session a = account(QStringLiteral("amy-") + QLatin1String(c.name));
    const Session b = account(QStringLiteral("bob-") + QLatin1String(c.name));
    const Asked asked = askAndAccept(a, b, QStringLiteral("hi"));
    QStringList raised;
    other = home(a, raised);
    const QString key = thread_order::key(b.userID, false);
    // The thread is put in place before the opening, so the muted flag or the active key already
    // holds when the alert is decided.
    Thread& thread = other->threads().insert(key, Thread(b.userID, false, b.userID));
    thread.muted = c.muted;
    if (c.watched) other->ui().activeKey = key;
    openOn(*other, asked.outgoing);
    // The second opening is the point of the plain case: two calls, still one alert.
    openOn(*other, asked.outgoing);
    EXPECT_EQ(accepts(raised), c.alerts) << c.name;
    // Released before `raised` goes out of scope, because the home's alerts write into that list.
    other.reset();
  }
}

TEST_F(Friendship, ANoticeKeptWhileTheLinkIsDownIsOneMessageOnEachSide) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Asked asked = askAndAccept(a, b, QStringLiteral("hi"));
  const QString greetID = friendship_rules::greetId(asked.incoming);
  const QString noticeID = friendship_rules::noticeId(asked.incoming);
  hub = home(b, raisedB);
  other = home(a, raisedA);
  service.gateway().cutUser(b.userID, true);
  // The cut is not seen at once; opening earlier could still take the path of a live link.
  ASSERT_TRUE(drive([&] { return !hub->gateway().alive(); }));
  // The opening has to finish without error even though the notice cannot go out.
  openOn(*hub, asked.incoming);
  const TextMessage* kept = find(*hub, a.userID, noticeID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sendID, b.userID);
  EXPECT_EQ(kept->recvID, a.userID);
  // Zero and unread mark a notice that exists only in B's home; the service holds none, as the
  // count below confirms.
  EXPECT_EQ(kept->seq, 0);
  EXPECT_FALSE(kept->isRead);
  EXPECT_EQ(kept->serviceKind, QStringLiteral("notice"));
  EXPECT_EQ(onService(a, b, QStringLiteral("friend-")), 0);

  // A opens while B's notice is still unsent, so A's thread later has to take in the late arrival
  // without doubling an item.
  openOn(*other, asked.outgoing);
  service.gateway().cutUser(b.userID, false);
  ASSERT_TRUE(drive([&] { return hub->gateway().alive(); }));
  ASSERT_TRUE(drive([&] { return arrived(*hub, a.userID, {greetID}); }));
  pass(std::chrono::seconds(30));
  EXPECT_EQ(items(*hub, a.userID), (QStringList{greetID, noticeID}));
  EXPECT_EQ(items(*other, b.userID), (QStringList{greetID, noticeID}));
}

TEST_F(Friendship, AGreetingPlantedIntoAWipedChatLandsAfterTheWipeAndStays) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Asked asked = askAndAccept(a, b, QStringLiteral("hi"));
  const QString greetID = friendship_rules::greetId(asked.incoming);
  const QString noticeID = friendship_rules::noticeId(asked.incoming);
  hub = home(b, raisedB);
  // The wipe lies 300 ms in the past. With the clock at 10000 it stands at 9700, and the greeting
  // is expected at 9701, the first moment after it.
  const qint64 wipedAt = clock.nowMs() - 300;
  Thread& thread = hub->threads().insert(thread_order::key(a.userID, false), Thread(a.userID, false, a.userID));
  thread.wipeAt = wipedAt;
  // A zero step is passed here in place of the usual 20 ms.
  openOn(*hub, asked.incoming, {});
  // Looked up afresh, since the reference from the insert above should not be relied on once the
  // opening has worked on the threads.
  Thread* t = hub->threads().edit(thread_order::key(a.userID, false));
  ASSERT_TRUE(t);
  ASSERT_TRUE(find(*hub, a.userID, greetID));
  EXPECT_EQ(find(*hub, a.userID, greetID)->sendTime, wipedAt + 1);
  EXPECT_GE(t->unread, 1) << "a planted greeting counts as unread";
  // Applying the wipe again is the real test: a greeting dated at or before `wipeAt` would be at
  // risk here, and both items must remain.
  hub->families().removals().applyDirectWipe(*t);
  EXPECT_EQ(items(*hub, a.userID), (QStringList{greetID, noticeID}));
  EXPECT_GT(find(*hub, a.userID, noticeID)->sendTime, wipedAt + 1);
}

// What the requests of a friendship's opening are held on: my own profile
// read (the break clearing) or the peer's (the lookup).
bool profileReadOf(const net_client::HttpRequest& r, const QString& userID) {
  // Matches only a read that asks for exactly this one user. A batch that merely includes the ID
  // is let through, as is a body whose `userIDs` is not an array.
  if (!r.url.path().endsWith(u"/user/get_users_info")) return false;
  const Json body = json_read::parse(r.body.toStdString());
  const Json& ids = json_read::field(body, "userIDs");
  return ids.is_array() && ids.size() == 1 && ids[0] == userID.toStdString();
}

// Destroys B's home at three points of one opening: two while a profile read is held, the third
// while the notice waits on a cut link. The opening must still finish, and the store shows what it
// left behind.
TEST_F(Friendship, AHomeThatGoesMidOpeningStagesSavesAndToastsNothing) {
  enum class Held { clearing, lookup, notice };
  for (Held held : {Held::clearing, Held::lookup, Held::notice}) {
    const QString tag = QString::number(int(held));
    const Session a = account(QStringLiteral("amy") + tag);
    const Session b = account(QStringLiteral("bob") + tag);
    const Asked asked = askAndAccept(a, b, QStringLiteral("hi"));
    hub = home(b, raisedB);
    const QString me = b.userID;
    const QString peer = a.userID;
    QList<int> heldAt;
    // Set only after the home has started, so its start-up reads are not caught. It captures this
    // round's locals by reference and is cleared before the round ends.
    http.hold = [&](const net_client::HttpRequest& r) {
      const bool holds = (held == Held::clearing && profileReadOf(r, me)) || (held == Held::lookup && profileReadOf(r, peer));
      // Notes the request's place in `http.sent`, where it is the latest entry: with five sent,
      // the index is 4. The same index releases it later.
      if (holds) heldAt << int(http.sent.size()) - 1;
      return holds;
    };
    // A link that is cut holds the notice's send until it times out.
    if (held == Held::notice) service.gateway().cutUser(me, true);
    auto opened = track(hub->families().friends().openFriendship(asked.incoming));
    if (held == Held::notice) {
      // The greeting's appearance shows that the opening has got past planting it and is now at
      // the notice.
      ASSERT_TRUE(drive([&] { return find(*hub, peer, friendship_rules::greetId(asked.incoming)) != nullptr; }, {}));
    } else {
      ASSERT_TRUE(drive([&] { return !heldAt.isEmpty(); }, {}));
    }
    ASSERT_FALSE(opened->done) << tag.toStdString();
    // The home goes while its opening is still waiting; the held answers are released only
    // afterwards, so they come back to a home that no longer exists.
    hub.reset();
    for (int i : heldAt) http.pass(i);
    service.gateway().cutUser(me, false);
    ASSERT_TRUE(drive([&] { return opened->done; }));
    // Without this the next home's own profile reads would be held too.
    http.hold = {};
    ASSERT_TRUE(saved());

    // What the store kept: nothing of this friendship but the greeting
    // planted before the notice went out.
    hub = home(b, raisedB);
    const QStringList expected =
        held == Held::notice ? QStringList{friendship_rules::greetId(asked.incoming)} : QStringList{};
    EXPECT_EQ(items(*hub, peer), expected) << tag.toStdString();
    // `toasts` gathers over all three rounds, so a toast from an earlier one would show up here as
    // well.
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
    hub.reset();
  }
}

}  // namespace
