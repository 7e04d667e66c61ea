// First messages between two accounts that are no friends, against the
// local service on the fake clock: the request a first message sends and
// the reply that accepts it, the refusal with a block, a peer who takes no
// requests, the first messages held while a chat was erased, one answer
// per peer, and a home that goes while it waits for the service.
#include <gtest/gtest.h>

#include "gateway.h"
#include "gateway_store.h"
#include "home/families/friendship_rules.h"
#include "home/ports/friend_sync.h"
#include "home/ports/opening.h"
#include "home/ports/reloading.h"
#include "home/ports/sending.h"
#include "home/ports/staging.h"
#include "home/ports/strangers.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home_service_fixture.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// The refusal dialog answered by the test: whether to block, or dismissed.
class RefusingWindow : public home_fixture::FakeHomeWindow {
 public:
  // Read each time the dialog is asked, so a test can change the answer between two refusals.
  std::optional<bool> block;
  int asked = 0;
  // Answers without suspending, so no dialog event has to be driven; the counter shows whether the
  // question was put at all.
  QCoro::Task<std::optional<bool>> askRefuseRequest(QString) override {
    ++asked;
    co_return block;
  }
};

class StrangerE2E : public home_fixture::HomeServiceTest {
 protected:
  // The service stamps requests on the test's clock, as the client does.
  void SetUp() override {
    HomeServiceTest::SetUp();
    service.state().setClock([this] { return clock.nowMs(); });
  }
  void TearDown() override {
    // The second home belongs to this fixture, so it is released here, before the base takes down
    // what both homes run on.
    other.reset();
    HomeServiceTest::TearDown();
  }
  // Makes a signed-in home and returns once it polls and knows its friends. Without a window of
  // its own it keeps the environment's.
  std::unique_ptr<HomePageState> home(const Session& s, std::shared_ptr<HomeWindow> window = {}) {
    HomeEnvironment env = environment();
    if (window) env.window = std::move(window);
    auto made = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    // Both homes write to this one list, so tests that care about a stretch of time remember its
    // length first and look only at what follows.
    QObject::connect(made.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    // Until friends are loaded no chat has a stranger state, so returning earlier would make later
    // checks depend on timing. EXPECT is used because a fatal assertion cannot stand in a function
    // that returns a value.
    EXPECT_TRUE(drive([&] { return made->families().start().polling() && made->people().friendsLoaded(); }));
    return made;
  }
  // Null while the home has no chat with this peer; the helpers below check for that, and tests
  // that dereference it directly must have created the chat first.
  static Thread* chat(HomePageState& h, const QString& peer) { return h.threads().edit(thread_order::key(peer, false)); }
  // Empty both when there is no chat and when the chat is not one with a stranger, so waiting for
  // a definite state covers the arrival of the chat as well.
  static std::optional<StrangerState> state(HomePageState& h, const QString& peer) {
    const Thread* t = chat(h, peer);
    return t ? h.families().strangers().strangerState(*t) : std::nullopt;
  }
  // Matched by text because the tests do not know the ids given on sending. A message that could
  // not be sent may remain in the chat marked failed, and that does not count as shown.
  static bool shows(HomePageState& h, const QString& peer, const QString& text) {
    const Thread* t = chat(h, peer);
    return t && std::any_of(t->messages.cbegin(), t->messages.cend(), [&](const TextMessage& m) {
             return m.text == text && m.localStatus != u"failed";
           });
  }
  // Counts the notices about the friendship, recognised by their id prefix, so that a doubled one
  // is noticed.
  static int notices(HomePageState& h, const QString& peer) {
    const Thread* t = chat(h, peer);
    if (!t) return 0;
    return int(std::count_if(t->messages.cbegin(), t->messages.cend(),
                             [](const TextMessage& m) { return m.id.startsWith(u"friend-"); }));
  }
  // Names no peer: the text goes to the chat that is open, so a test has to open one first. The
  // assertion ends only this helper, not the calling test.
  void send(HomePageState& h, const QString& text) {
    auto sent = track(h.families().sending().send(text));
    ASSERT_TRUE(drive([&] { return sent->done; }));
  }
  // What the service holds of the conversation between the two.
  int onService(const Session& a, const Session& b, const QString& text) {
    // The conversation is looked up from both user ids, so one count covers messages in both
    // directions.
    const QString conversation = localservice::singleConversationID(a.userID, b.userID);
    const auto& messages = service.state().messages();
    int n = 0;
    for (const auto& m : messages.range(conversation, 1, messages.maxSeq(conversation))) {
      // A substring search in the stored record: a text contained in another message would be
      // counted there too, so the tests use texts that do not overlap.
      n += m.record.contains(text.toUtf8()) ? 1 : 0;
    }
    return n;
  }
  int countSince(qsizetype mark, const QString& path) const { return requestsSince(mark, path); }

  std::unique_ptr<HomePageState> other;
};

TEST_F(StrangerE2E, AFirstMessageAsksAndAReplyAccepts) {
  const Session a = account(QStringLiteral("amy")), b = account(QStringLiteral("bob"));
  other = home(a);
  hub = home(b);
  // Taken after both homes have started, which keeps their own startup requests out of the counts.
  const qsizetype mark = service.requestLog().size();

  // Opening the chat makes it the target of the following sends; it does not ask for anything yet.
  other->families().strangers().openStranger(b.userID, QString(), QStringLiteral("Bob"), false);
  send(*other, QStringLiteral("hello"));
  ASSERT_EQ(countSince(mark, QStringLiteral("/api/friend/add_friend")), 1);
  // The count above proved there is one such request; this finds it again to check its body, where
  // the first message serves as the greeting and the extra field carries the dm marker.
  for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
    const auto& r = service.requestLog()[i];
    if (r.path != u"/api/friend/add_friend") continue;
    const json_read::Json body = json_read::parse(r.body.toStdString());
    EXPECT_EQ(json_read::textOf(body, "reqMsg"), QStringLiteral("hello"));
    EXPECT_EQ(json_read::textOf(body, "ex"), QStringLiteral(R"({"dm":1})"));
  }
  EXPECT_TRUE(shows(*other, b.userID, QStringLiteral("hello")));
  EXPECT_EQ(state(*other, b.userID), StrangerState::waiting);
  ASSERT_EQ(other->people().outgoingRequests().size(), 1);
  EXPECT_EQ(other->people().outgoingRequests().front().ex, QStringLiteral(R"({"dm":1})"));
  // While the request is waiting, a further message goes out without a second one: the count stays
  // at 1 and the text still reaches the service.
  send(*other, QStringLiteral("again"));
  EXPECT_EQ(countSince(mark, QStringLiteral("/api/friend/add_friend")), 1);
  EXPECT_EQ(onService(a, b, QStringLiteral("again")), 1);

  // B's side: the first message lets A in and the bar asks.
  ASSERT_TRUE(drive([&] { return shows(*hub, a.userID, QStringLiteral("hello")); }));
  EXPECT_EQ(state(*hub, a.userID), StrangerState::asked);
  // The reply goes to the open chat, so B has to open A's before sending.
  hub->families().opening().openThread(thread_order::key(a.userID, false), false);
  const qsizetype toastsBefore = toasts.size();
  // Replying to an asked chat accepts the request as part of sending. The friendship then arrives
  // with one notice and without a toast, unlike a click on accept.
  send(*hub, QStringLiteral("hi back"));
  EXPECT_EQ(countSince(mark, QStringLiteral("/api/friend/add_friend_response")), 1);
  EXPECT_EQ(onService(a, b, QStringLiteral("hi back")), 1);
  ASSERT_TRUE(drive([&] { return hub->keys().isFriend(a.userID) && notices(*hub, a.userID) == 1; }));
  EXPECT_EQ(toasts.mid(toastsBefore), QStringList());

  // A's side at its next sync.
  auto synced = track(other->families().friendSync().syncFriends());
  ASSERT_TRUE(drive([&] { return synced->done && notices(*other, b.userID) == 1; }));
  // Time for further polls on both sides. The friendship is learned by more than one route, and
  // the notice must not be written again by a later one.
  pass(5s);
  EXPECT_EQ(notices(*other, b.userID), 1);
  EXPECT_EQ(notices(*hub, a.userID), 1);
}

TEST_F(StrangerE2E, AfterARefusalTheNextMessageAsksAgain) {
  const Session a = account(QStringLiteral("amy")), b = account(QStringLiteral("bob"));
  hub = home(a);
  hub->families().strangers().openStranger(b.userID, QString(), QString(), false);
  send(*hub, QStringLiteral("hello"));
  pass(10s);
  // B has no home in this test; its answers are made directly through the API under B's session.
  const QList<FriendRequest> asks = runTask(SocialApi(netLine, b).incomingRequests());
  ASSERT_EQ(asks.size(), 1);
  runTask(SocialApi(netLine, b).respondToRequest(asks.front(), false));
  // A reload already under way (the poll's) when the refusal was written
  // answers for this one without reading it; the next one reads it.
  for (int i = 0; i < 3 && state(*hub, b.userID) != StrangerState::refused; ++i) {
    auto reloaded = track(hub->families().reloading().reload(true, true));
    ASSERT_TRUE(drive([&] { return reloaded->done; }));
  }
  EXPECT_EQ(state(*hub, b.userID), StrangerState::refused);
  const qsizetype mark = service.requestLog().size();
  send(*hub, QStringLiteral("please"));
  // A refused request no longer holds the next message back from asking, in contrast to a waiting
  // one. The new request puts the chat back to waiting.
  EXPECT_EQ(countSince(mark, QStringLiteral("/api/friend/add_friend")), 1);
  EXPECT_EQ(state(*hub, b.userID), StrangerState::waiting);
}

TEST_F(StrangerE2E, RefusingWithTheBoxTickedClearsTheChatAndBlocks) {
  const Session a = account(QStringLiteral("amy")), b = account(QStringLiteral("bob"));
  auto window = std::make_shared<RefusingWindow>();
  window->block = true;
  other = home(a);
  hub = home(b, window);
  other->families().strangers().openStranger(b.userID, QString(), QString(), false);
  send(*other, QStringLiteral("hello"));
  // B learns of the request by polling, and a refusal needs that request in hand.
  ASSERT_TRUE(drive([&] { return state(*hub, a.userID) == StrangerState::asked; }));

  const qsizetype mark = service.requestLog().size();
  auto refused = track(hub->families().strangers().refuseStranger(a.userID));
  ASSERT_TRUE(drive([&] { return refused->done; }));
  EXPECT_EQ(window->asked, 1);
  EXPECT_EQ(countSince(mark, QStringLiteral("/api/friend/add_friend_response")), 1);
  EXPECT_EQ(countSince(mark, QStringLiteral("/api/friend/add_black")), 1);
  const Thread* t = chat(*hub, a.userID);
  ASSERT_TRUE(t);
  // The chat is hidden and emptied, and a wipe time is kept on it, so the clearing is recorded
  // beyond the loss of the messages themselves.
  EXPECT_TRUE(t->hidden);
  EXPECT_TRUE(t->messages.isEmpty());
  EXPECT_GE(t->wipeAt, 1);
  EXPECT_TRUE(hub->people().blockedPeers().contains(a.userID));
  EXPECT_TRUE(toasts.contains(QStringLiteral("已拒绝并拉黑")));

  // Dismissing the dialog answers nothing.
  window->block.reset();
  const qsizetype after = service.requestLog().size();
  auto dismissed = track(hub->families().strangers().refuseStranger(a.userID));
  ASSERT_TRUE(drive([&] { return dismissed->done; }));
  EXPECT_EQ(countSince(after, QStringLiteral("/api/friend/add_friend_response")), 0);
}

TEST_F(StrangerE2E, APeerWhoTakesNoRequestsClosesTheComposer) {
  const Session a = account(QStringLiteral("amy")), c = account(QStringLiteral("cat"));
  ProfileUpdate closed;
  closed.addPolicy = QStringLiteral("closed");
  // The policy is stored at the service before A's home exists, so A finds out only when its
  // request is turned down.
  runTask(SocialApi(netLine, c).updateProfile(QString(), QStringLiteral("cat"), closed));
  hub = home(a);
  hub->families().strangers().openStranger(c.userID, QString(), QString(), false);
  // The request goes first and its refusal stops the message: a toast explains it, the text is not
  // shown as sent, and the service holds nothing in the conversation.
  send(*hub, QStringLiteral("hello"));
  EXPECT_TRUE(toasts.contains(QStringLiteral("对方只接收好友的消息"))) << toasts.join('|').toStdString();
  EXPECT_FALSE(shows(*hub, c.userID, QStringLiteral("hello")));
  EXPECT_EQ(onService(a, c, QStringLiteral("hello")), 0);
  // The default of true makes this fail unless a false was really recorded for the peer. That
  // record is what closes the composer on the next line.
  EXPECT_FALSE(hub->people().dmOpen().value(c.userID, true));
  EXPECT_FALSE(hub->families().strangers().strangerMayWrite(*chat(*hub, c.userID)));
}

TEST_F(StrangerE2E, AnErasedChatsFirstMessageWaitsAMinuteForItsRequest) {
  for (const bool requestComes : {true, false}) {
    SCOPED_TRACE(requestComes ? "the request comes" : "no request");
    // Each round has its own pair of accounts, because the service keeps the requests and messages
    // of the round before.
    const Session a = account(requestComes ? QStringLiteral("amy") : QStringLiteral("ann"));
    const Session b = account(requestComes ? QStringLiteral("bob") : QStringLiteral("ben"));
    hub = home(b);
    hub->people().erase(a.userID);
    // A bare connection sends the text without any request, which a home would have sent along
    // with it. This gives B the message alone, as if the request were late.
    ImGateway& aLink = online(a);
    ImGateway::TextOptions to;
    to.recvUserID = b.userID;
    runTask(aLink.sendText(QStringLiteral("psst"), to));
    ASSERT_TRUE(drive([&] { return hub->families().staging().heldPeers().contains(a.userID); }));
    EXPECT_FALSE(shows(*hub, a.userID, QStringLiteral("psst")));

    if (requestComes) {
      // Twenty seconds keep the message within a minute of the request, so it is released when the
      // request comes in.
      pass(20s);
      runTask(SocialApi(netLine, a).addFriend(b.userID, QStringLiteral("psst"), true));
      ASSERT_TRUE(drive([&] { return shows(*hub, a.userID, QStringLiteral("psst")); }));
      EXPECT_FALSE(hub->families().staging().heldPeers().contains(a.userID));
      EXPECT_EQ(state(*hub, a.userID), StrangerState::asked);
      EXPECT_FALSE(hub->people().erasedPeers().contains(a.userID));
    } else {
      // One second past the minute. The reload gives the home an occasion to look at its held
      // messages, and with no request among them the text is dropped and not shown.
      pass(61s);
      auto reloaded = track(hub->families().reloading().reload(true, true));
      ASSERT_TRUE(drive([&] { return reloaded->done; }));
      EXPECT_FALSE(hub->families().staging().heldPeers().contains(a.userID));
      EXPECT_FALSE(shows(*hub, a.userID, QStringLiteral("psst")));
    }
    hub.reset();
    // Lets deferred deletions and queued work of the old home finish before the next round builds
    // another.
    test_support::drainEvents();
  }
}

// My profile still lists the peer as dropped: unless the welcome clears
// it, the accepted friendship would read as ended again on their side.
TEST_F(StrangerE2E, AWelcomedPeerWhoseFriendshipEndedHasItsBreakClearedBeforeAccepting) {
  const Session a = account(QStringLiteral("amy")), b = account(QStringLiteral("bob"));
  // Written to B's profile before B's home is made, so the home loads A as an erased peer at its
  // start.
  runTask(SocialApi(netLine, b).noteFriendRemoved(a.userID));
  hub = home(b);
  ASSERT_TRUE(hub->people().erasedPeers().contains(a.userID));
  // The request must be known to B before the messages arrive; otherwise they would be held for it
  // instead of welcoming A.
  runTask(SocialApi(netLine, a).addFriend(b.userID, QStringLiteral("hi"), true));
  auto reloaded = track(hub->families().reloading().reload(true, true));
  ASSERT_TRUE(drive([&] { return reloaded->done; }));
  ImGateway& aLink = online(a);
  ImGateway::TextOptions to;
  to.recvUserID = b.userID;
  runTask(aLink.sendText(QStringLiteral("one"), to));
  runTask(aLink.sendText(QStringLiteral("two"), to));
  ASSERT_TRUE(drive([&] { return shows(*hub, a.userID, QStringLiteral("two")); }));
  EXPECT_FALSE(hub->people().erasedPeers().contains(a.userID));
  // The erased mark goes locally at once, but the profile is written through the service, so this
  // waits for that write to land before accepting.
  ASSERT_TRUE(drive([&] { return !runTask(SocialApi(netLine, b).myself()).dropped.contains(a.userID); }));
  auto accepted = track(hub->families().strangers().acceptStranger(a.userID));
  ASSERT_TRUE(drive([&] { return accepted->done && hub->keys().isFriend(a.userID); }));
  // Read again after accepting, because the acceptance must not put the break back.
  EXPECT_FALSE(runTask(SocialApi(netLine, b).myself()).dropped.contains(a.userID));
}

TEST_F(StrangerE2E, TwoClicksOnAcceptGiveOneAnswer) {
  const Session a = account(QStringLiteral("amy")), b = account(QStringLiteral("bob"));
  runTask(SocialApi(netLine, a).addFriend(b.userID, QStringLiteral("hi"), true));
  hub = home(b);
  // The request came without a message, so no chat was made for it; one is added by hand to have
  // something whose state and bar can be read.
  hub->threads().insert(thread_order::key(a.userID, false), Thread(a.userID, false, QString()));
  ASSERT_TRUE(drive([&] { return state(*hub, a.userID) == StrangerState::asked; }));
  const qsizetype mark = service.requestLog().size();
  std::optional<StrangerBar> bar = hub->families().strangers().strangerBar(*chat(*hub, a.userID));
  ASSERT_TRUE(bar);
  // The first click leaves its answer under way, and a bar read afresh is busy. The second click
  // goes through the old copy of the bar, taken while it was not busy, so the guard has to sit
  // behind the callback and not just in the disabled button.
  bar->accept();
  EXPECT_TRUE(hub->families().strangers().strangerBar(*chat(*hub, a.userID))->busy);
  bar->accept();
  ASSERT_TRUE(drive([&] { return hub->keys().isFriend(a.userID); }));
  // Time for a second answer to show up in the log, if one had been sent.
  pass(2s);
  EXPECT_EQ(countSince(mark, QStringLiteral("/api/friend/add_friend_response")), 1);
  EXPECT_TRUE(toasts.contains(QStringLiteral("已同意")));
}

// The home goes while its answer or its request is out: nothing is shown,
// stored or asked once the service answers.
TEST_F(StrangerE2E, AHomeGoneWhileWaitingTouchesNothing) {
  enum class Wait { respond, askOrAnswer };
  for (Wait wait : {Wait::respond, Wait::askOrAnswer}) {
    const bool responding = wait == Wait::respond;
    SCOPED_TRACE(responding ? "respond" : "askOrAnswer");
    const Session a = account(responding ? QStringLiteral("amy") : QStringLiteral("ann"));
    const Session b = account(responding ? QStringLiteral("bob") : QStringLiteral("ben"));
    if (responding) runTask(SocialApi(netLine, a).addFriend(b.userID, QStringLiteral("hi"), true));
    hub = home(b);
    // A copy of the request, not a reference into the home. It is present only in the round that
    // responds, as only there did A ask.
    std::optional<FriendRequest> theirs = hub->people().askedBy(a.userID);
    ASSERT_EQ(theirs.has_value(), responding);

    // Compared by its ending, so the path for asking does not match the longer one for responding.
    const QString path = responding ? QStringLiteral("/friend/add_friend_response") : QStringLiteral("/friend/add_friend");
    http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
    const qsizetype mark = http.sent.size();
    std::shared_ptr<social_test::Ended<bool>> answered;
    std::shared_ptr<social_test::Ended<std::optional<QString>>> asked;
    if (responding) {
      answered = track(hub->families().strangers().respond(*theirs, true, false, false));
    } else {
      asked = track(hub->families().strangers().askOrAnswer(a.userID, home_fixture::text(QStringLiteral("m1"), b.userID,
                                                                                           a.userID, clock.nowMs()),
                                                          false));
    }
    // Index of the request that is being held, or -1. The search starts at the mark, so requests
    // from before this step are not taken for it.
    const auto heldOne = [&] {
      for (qsizetype i = mark; i < http.sent.size(); ++i) {
        if (http.sent[i].pending() && http.sent[i].path().endsWith(path)) return int(i);
      }
      return -1;
    };
    ASSERT_TRUE(drive([&] { return heldOne() >= 0; }, 0ms));
    const int held = heldOne();
    const qsizetype toastsBefore = toasts.size();
    // The home is destroyed while its coroutine is suspended on the held request, which is the
    // situation under test.
    hub.reset();
    // Counted after the home is gone, so a request sent by its own shutdown is not blamed on the
    // coroutine.
    const qsizetype sentBefore = http.sent.size();
    // Holding ends before the answer is let through, so a stray follow-up request would run its
    // course and not be stopped by the filter.
    http.hold = {};
    http.pass(held);
    // The coroutine must still run to its end after the home is gone; hanging forever would fail
    // here. Draining events afterwards gives late work its chance to show before the counts are
    // compared.
    ASSERT_TRUE(drive([&] { return responding ? answered->done : asked->done; }, 100ms));
    test_support::drainEvents();
    EXPECT_EQ(toasts.size(), toastsBefore);
    EXPECT_EQ(http.sent.size(), sentBefore) << "a request went out for a home gone";
  }
}

}  // namespace
