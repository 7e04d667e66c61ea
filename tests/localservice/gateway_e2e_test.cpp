// The gateway end to end: the client against the local service started
// in-process on loopback, with real websockets. The client's timers run on
// a fake clock the tests drive, so back-off, heartbeats and time-outs take
// no real time; the sockets run on the real event loop.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include "core/endpoints.h"
#include "core/im_gateway.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "test_support.h"

using namespace std::chrono_literals;
using json_read::Json;
using test_support::spinUntil;

namespace {

// Runs ImGateway clients against a LocalService in the same process and checks both what the
// clients hear and what the service's state holds. Sends are started through track, whose Ended
// record fills in when the task ends, so a test can have many in flight and poll their done flags.
// Pushed messages reach an Inbox through signals. There are two ways to wait: spinUntil is enough
// for answers that need only the sockets, while drive also moves the fake clock, without which a
// redial or a heartbeat would not come due.
template <typename T>
struct Ended {
  // Set last, after value or failure, so a test that sees it true can read the other members.
  bool done = false;
  std::optional<T> value;
  QString failure;  // a GatewayException's text
  // Any exception other than a GatewayException. The soak test requires this to stay false for
  // every send.
  bool otherError = false;
};

// Catches everything, since nobody awaits the returned task and an escaping exception would be
// lost. The shared pointer is taken by value, so the coroutine keeps the record alive even if the
// test has already dropped it.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Ended<T>> out) {
  try {
    out->value.emplace(co_await task);
  } catch (const GatewayException& e) {
    out->failure = e.message;
  } catch (...) {
    out->otherError = true;
  }
  out->done = true;
}

// A QCoro task starts running at once and goes on after its Task object is dropped, so the result
// of collect can be ignored. The send is therefore already under way when track returns.
template <typename T>
std::shared_ptr<Ended<T>> track(QCoro::Task<T> task) {
  auto out = std::make_shared<Ended<T>>();
  collect(std::move(task), out);
  return out;
}

// Gives connect() a result, because Ended holds a std::optional<T> and T cannot be void. If the
// dial fails, the exception passes through here and value stays empty.
QCoro::Task<bool> connected(ImGateway& gateway) {
  co_await gateway.connect();
  co_return true;
}

// For dials whose outcome is judged by alive() and not by the task.
QCoro::Task<void> ignore(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

// What one account's gateway heard.
struct Inbox {
  QList<TextMessage> messages;
  int kicks = 0;
  // In the order of arrival, so that comparing two lists also compares their order.
  QStringList ids() const {
    QStringList out;
    for (const TextMessage& m : messages) out << m.id;
    return out;
  }
};

class GatewayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The group test compares a refusal with its Chinese text, so the language is fixed here and
    // released again in TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Port 0 lets the system choose a free port. The endpoints are built afterwards because
    // baseUrl() has to carry the port that was chosen.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    // The clients go first, while the clock and the service they use still exist. Moving the clock
    // an hour then lets timers that are still waiting on it fall due, and the second drain runs
    // whatever that woke.
    gateways.clear();
    test_support::drainEvents();
    clock.advance(std::chrono::hours(1));
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // Creates the account and its token directly in the service's state, with no sign-in request. It
  // creates an account each time, so a second session of the same person is made by reusing or
  // copying the Session.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }

  ImGateway& gatewayFor(const Session& session, Inbox& inbox) {
    ImGateway::Environment env;
    env.timers = &clock;
    // Each gateway is allocated on its own, so the reference returned here stays valid when the
    // vector grows for the next one.
    gateways.push_back(std::make_unique<ImGateway>(session, endpoints, env));
    ImGateway& g = *gateways.back();
    // The gateway is also the context object, so the connection ends with it. The inbox is only
    // referred to and stays with the test.
    QObject::connect(&g, &ImGateway::messages, &g, [&inbox](const TextMessage& m) { inbox.messages << m; });
    QObject::connect(&g, &ImGateway::kicked, &g, [&inbox] { ++inbox.kicks; });
    return g;
  }

  // Waits until the link is up. A failure is recorded with EXPECT because ASSERT cannot be used in
  // a function that returns a value; the test then goes on with a gateway that is not alive.
  ImGateway& online(const Session& session, Inbox& inbox) {
    ImGateway& g = gatewayFor(session, inbox);
    ignore(g.connect());
    EXPECT_TRUE(spinUntil([&g] { return g.alive(); }));
    return g;
  }

  // Runs the event loop and moves the fake clock `step` per turn until
  // `done` holds; false after `realMs` of real time.
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = 20ms, int realMs = 20000) {
    // The limit is in real time, so a condition that never comes true ends the wait however far
    // the fake clock has moved.
    QDeadlineTimer deadline(realMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      // Each turn gives the sockets about 2 ms of real time and then moves the clock by step, so
      // fake time runs ahead of real time. Ten fake seconds take 500 turns at 20 ms but only 100
      // at 100 ms. Too large a step would let a client's time-out pass before a real answer could
      // arrive.
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
      clock.advance(step);
    }
    return true;
  }

  static ImGateway::TextOptions to(const QString& userID) {
    ImGateway::TextOptions o;
    o.recvUserID = userID;
    return o;
  }

  // Declared first and so destroyed last, after the clock and the gateways that depend on it.
  localservice::LocalService service;
  FakeClock clock;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // Declared after the clock the gateways point to, so they are destroyed before it even if
  // TearDown has not emptied the list.
  std::vector<std::unique_ptr<ImGateway>> gateways;
};

TEST_F(GatewayE2E, TextMediaAndTypingReachThePeerInOrder) {
  const Session a = account(QStringLiteral("ann"));
  const Session b = account(QStringLiteral("bob"));
  Inbox inboxA, inboxB;
  ImGateway& ga = online(a, inboxA);
  online(b, inboxB);
  ga.selfName = QStringLiteral("Ann");

  QList<std::shared_ptr<Ended<TextMessage>>> sends;
  // The five sends start without waiting for one another, so the order checked below is the one
  // kept by the client and the service with several messages in flight.
  for (int i = 0; i < 5; ++i) sends << track(ga.sendText(QStringLiteral("text %1").arg(i), to(b.userID)));
  ImGateway::MediaOptions media;
  media.recvUserID = b.userID;
  media.kind = QStringLiteral("image");
  media.url = QStringLiteral("http://127.0.0.1/openim/openim/a.png");
  media.width = 640;
  media.height = 480;
  media.size = 1234;
  media.caption = QStringLiteral("a picture");
  sends << track(ga.sendMedia(media));
  ASSERT_TRUE(spinUntil([&] { return sends.last()->done; }));
  // Sent only after the picture is acknowledged, so it must arrive last: 5 texts, 1 picture and 1
  // typing signal make the 7 awaited below.
  ga.sendSignal(b.userID);
  ASSERT_TRUE(spinUntil([&] { return inboxB.messages.size() == 7; }));

  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(sends[i]->value) << sends[i]->failure.toStdString();
    const TextMessage& got = inboxB.messages[i];
    EXPECT_EQ(got.id, sends[i]->value->id);
    EXPECT_EQ(got.text, QStringLiteral("text %1").arg(i));
    EXPECT_EQ(got.sendID, a.userID);
    EXPECT_EQ(got.recvID, b.userID);
    EXPECT_EQ(got.senderName, QStringLiteral("Ann"));
    // The peer sees the same time that the sender got back with the acknowledgement.
    EXPECT_EQ(got.sendTime, sends[i]->value->sendTime);
  }
  const TextMessage& picture = inboxB.messages[5];
  EXPECT_EQ(picture.mediaKind, QStringLiteral("image"));
  EXPECT_EQ(picture.mediaURL, media.url);
  EXPECT_EQ(picture.mediaWidth, 640);
  // The caption travels as the message's text.
  EXPECT_EQ(picture.text, QStringLiteral("a picture"));
  EXPECT_EQ(inboxB.messages[6].serviceKind, QStringLiteral("typing"));
  // A typing signal carries the typist's name as its text, taken from selfName.
  EXPECT_EQ(inboxB.messages[6].text, QStringLiteral("Ann"));

  // The sender's own session hears its stored messages, not its typing.
  ASSERT_TRUE(spinUntil([&] { return inboxA.messages.size() == 6; }));
  // mid(0, 6) leaves out the typing signal, the seventh message in B's inbox.
  EXPECT_EQ(inboxA.ids(), inboxB.ids().mid(0, 6));
  // Stored with gap-free sequence numbers; typing is not stored.
  const QString conversation = localservice::singleConversationID(a.userID, b.userID);
  // Had typing been stored, the highest number would be 7.
  EXPECT_EQ(service.state().messages().maxSeq(conversation), 6);
  EXPECT_EQ(service.state().messages().range(conversation, 1, 6).last().clientMsgID, sends[5]->value->id);
}

TEST_F(GatewayE2E, GroupMessagesFanOutToMembersOnly) {
  const Session a = account(QStringLiteral("ann"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  // The group is made directly in the service's state with A and B as members; C has an account
  // and a link but stays outside.
  service.state().groups().create(QStringLiteral("g1"), a.userID, {a.userID, b.userID}, 0);
  Inbox inboxA, inboxB, inboxC;
  ImGateway& ga = online(a, inboxA);
  online(b, inboxB);
  ImGateway& gc = online(c, inboxC);
  // A second session of B on the same token (a reconnecting device) hears it too.
  Inbox inboxB2;
  online(b, inboxB2);

  ImGateway::TextOptions options;
  options.groupID = QStringLiteral("g1");
  auto sent = track(ga.sendText(QStringLiteral("hello group"), options));
  ASSERT_TRUE(spinUntil([&] { return inboxB.messages.size() == 1 && inboxB2.messages.size() == 1; }));
  ASSERT_TRUE(sent->value);
  EXPECT_EQ(inboxB.messages[0].groupID, QStringLiteral("g1"));
  // A group message names its group and leaves the single receiver empty.
  EXPECT_EQ(inboxB.messages[0].recvID, QString());
  ASSERT_TRUE(spinUntil([&] { return inboxA.messages.size() == 1; }));

  auto outsider = track(gc.sendText(QStringLiteral("let me in"), options));
  ASSERT_TRUE(spinUntil([&] { return outsider->done; }));
  EXPECT_EQ(outsider->failure, QStringLiteral("还不在这个群里"));
  // Gives a wrongly delivered copy the time to arrive; without it the two checks below could pass
  // only because they came too early.
  test_support::drainEvents();
  EXPECT_TRUE(inboxC.messages.isEmpty());
  EXPECT_EQ(inboxB.messages.size(), 1);
}

TEST_F(GatewayE2E, DroppedConnectionShowsConnectingAndResumes) {
  const Session a = account(QStringLiteral("ann"));
  const Session b = account(QStringLiteral("bob"));
  Inbox inboxA, inboxB;
  ImGateway& ga = online(a, inboxA);
  online(b, inboxB);
  QList<LinkState> states;
  // All states are collected in a list, since connecting may come and go between two looks at the
  // current value.
  ga.linkState.subscribe(&ga, [&states](LinkState s) { states << s; });

  service.gateway().dropConnections(a.userID);
  // The redial waits on the client's back-off timer, so the clock has to be driven here; spinning
  // the event loop alone would not bring it about.
  ASSERT_TRUE(drive([&] { return states.contains(LinkState::connecting); }));
  ASSERT_TRUE(drive([&] { return ga.alive(); }));
  // Waited for separately, because alive() may already hold when the state change has not yet been
  // heard.
  ASSERT_TRUE(spinUntil([&] { return states.last() == LinkState::online; }));
  auto sent = track(ga.sendText(QStringLiteral("after the drop"), to(b.userID)));
  ASSERT_TRUE(drive([&] { return sent->done; }));
  EXPECT_TRUE(sent->value);
  ASSERT_TRUE(spinUntil([&] { return !inboxB.messages.isEmpty(); }));
  EXPECT_EQ(inboxB.messages.last().text, QStringLiteral("after the drop"));
}

TEST_F(GatewayE2E, OneUserCutOrHeldLeavesTheOthersLinked) {
  const Session a = account(QStringLiteral("ann"));
  const Session b = account(QStringLiteral("bob"));
  Inbox inboxA, inboxB;
  ImGateway& ga = online(a, inboxA);
  ImGateway& gb = online(b, inboxB);

  service.gateway().cutUser(a.userID, true);
  ASSERT_TRUE(drive([&] { return !ga.alive(); }, 100ms));
  // The acknowledgement must not depend on the receiver: B's send succeeds although A has no link.
  auto sent = track(gb.sendText(QStringLiteral("while cut"), to(a.userID)));
  ASSERT_TRUE(drive([&] { return sent->done; }));
  EXPECT_TRUE(sent->value);
  (void)drive([] { return false; }, 100ms, 50);  // redials are refused
  EXPECT_FALSE(ga.alive());
  EXPECT_TRUE(gb.alive());
  EXPECT_TRUE(inboxA.messages.isEmpty());
  service.gateway().cutUser(a.userID, false);
  // Asks for a dial now instead of leaving it to a back-off that has grown during the cut.
  ga.wake();
  ASSERT_TRUE(drive([&] { return ga.alive(); }, 100ms));

  // Held: the pushes wait and then arrive in order.
  service.gateway().holdUser(a.userID, true);
  auto one = track(gb.sendText(QStringLiteral("one"), to(a.userID)));
  // B's send is acknowledged while A's pushes are held. Waiting for it before sending the second
  // fixes the order that is checked after the release.
  ASSERT_TRUE(drive([&] { return one->done; }));
  auto two = track(gb.sendText(QStringLiteral("two"), to(a.userID)));
  ASSERT_TRUE(drive([&] { return two->done; }));
  test_support::drainEvents();
  EXPECT_TRUE(inboxA.messages.isEmpty());
  service.gateway().holdUser(a.userID, false);
  // Exactly 2: the message sent during the cut is not pushed later, as a live push only reaches
  // links that exist at the time.
  ASSERT_TRUE(spinUntil([&] { return inboxA.messages.size() == 2; }));
  EXPECT_EQ(inboxA.messages[0].text, QStringLiteral("one"));
  EXPECT_EQ(inboxA.messages[1].text, QStringLiteral("two"));
}

TEST_F(GatewayE2E, SilentServerIsDetectedByTheHeartbeat) {
  const Session a = account(QStringLiteral("ann"));
  Inbox inbox;
  ImGateway& ga = online(a, inbox);
  // Measured on the fake clock, the one the heartbeat runs on. It moves in steps of 100 ms, so the
  // loss may be noticed up to a step late.
  const qint64 start = clock.monotonicMs();
  service.gateway().setMuted(true);
  // The test does not drop the connection, so the client has to conclude from the silence that the
  // link is lost.
  ASSERT_TRUE(drive([&] { return !ga.alive(); }, 100ms));
  const qint64 lostAfter = clock.monotonicMs() - start;
  EXPECT_GE(lostAfter, 10000);
  EXPECT_LE(lostAfter, 20200);
  service.gateway().setMuted(false);
  ASSERT_TRUE(drive([&] { return ga.alive(); }, 100ms));
  EXPECT_EQ(ga.linkState.value(), LinkState::online);
}

TEST_F(GatewayE2E, RestartingServiceShowsFailedThenRecoversOnWake) {
  const Session a = account(QStringLiteral("ann"));
  Inbox inbox;
  ImGateway& ga = online(a, inbox);
  service.gateway().setDown(true);
  ASSERT_TRUE(drive([&] { return ga.linkState.value() == LinkState::failed; }, 50ms));
  EXPECT_FALSE(ga.alive());
  service.gateway().setDown(false);
  ga.wake();
  // No wait here: wake() has to change the state before it returns. The dial itself then needs
  // only the sockets, which is why spinUntil is enough on the next line.
  EXPECT_EQ(ga.linkState.value(), LinkState::connecting);
  ASSERT_TRUE(spinUntil([&] { return ga.alive(); }));
  test_support::drainEvents();
  EXPECT_EQ(ga.linkState.value(), LinkState::online);
}

TEST_F(GatewayE2E, RefusedTokenFailsTheDialWithoutAnUpgrade) {
  Session a = account(QStringLiteral("ann"));
  a.token = QStringLiteral("not-a-token");
  Inbox inbox;
  // Not online(), which expects the link to come up. The dial is tracked so that its failure can
  // be seen.
  ImGateway& ga = gatewayFor(a, inbox);
  auto connecting = track(connected(ga));
  ASSERT_TRUE(spinUntil([&] { return connecting->done; }));
  // The empty value shows that connect() ended by throwing.
  EXPECT_FALSE(connecting->value);
  EXPECT_FALSE(ga.alive());
  EXPECT_EQ(service.gateway().connectionCount(), 0);
  // The first refusal does not settle the state; the client redials on the fake clock before it
  // reports failed.
  ASSERT_TRUE(drive([&] { return ga.linkState.value() == LinkState::failed; }, 50ms));
}

TEST_F(GatewayE2E, SigningInAgainKicksTheOlderSession) {
  const Session first = account(QStringLiteral("ann"));
  Inbox inboxOld, inboxNew;
  ImGateway& old = online(first, inboxOld);
  Session second = first;
  // Same account and same platform number but a new token. That is what kicks the older session;
  // in the group test two sessions on one token live side by side.
  second.token = service.state().issueToken(first.userID, 5, localservice::TokenInfo::Kind::Im);
  ImGateway& now = online(second, inboxNew);
  ASSERT_TRUE(spinUntil([&] { return inboxOld.kicks == 1; }));
  ASSERT_TRUE(spinUntil([&] { return !old.alive(); }));
  EXPECT_TRUE(now.alive());
  EXPECT_EQ(inboxNew.kicks, 0);
  // The old token is dead: its redials are refused until it gives up.
  ASSERT_TRUE(drive([&] { return old.linkState.value() == LinkState::failed; }, 50ms));
  EXPECT_EQ(service.gateway().connectionCount(first.userID), 1);
  // The refusal comes from the token itself and not just from the closed link: the service's state
  // rejects it when asked directly.
  EXPECT_THROW(service.state().checkToken(first.token.toUtf8(), localservice::TokenInfo::Kind::Im),
               localservice::ApiError);
}

TEST_F(GatewayE2E, MalformedServerFramesAreOnlyTraffic) {
  const Session a = account(QStringLiteral("ann"));
  const Session b = account(QStringLiteral("bob"));
  Inbox inboxA;
  ImGateway& ga = online(a, inboxA);
  auto& gateway = service.gateway();
  // These go to the client as given, without the envelope a reply or push would have. Each spoils
  // a different layer: the JSON, the base64, the protobuf, the text encoding, the size and the
  // type of a field.
  gateway.sendRaw(a.userID, "{not json");
  gateway.sendRaw(a.userID, R"({"reqIdentifier":2001,"data":"@@@"})");
  gateway.sendRaw(a.userID, R"({"reqIdentifier":2001,"data":"CgUKAw=="})");  // truncated protobuf
  gateway.sendRaw(a.userID, QByteArray("\xff\xfe", 2));
  // 2 << 20 is 2,097,152 bytes, large but still within what the client accepts; the next test goes
  // over that limit.
  gateway.sendRaw(a.userID, QByteArray(2 << 20, 'x'));
  gateway.sendRaw(a.userID, R"({"reqIdentifier":"2001","data":""})", true);
  auto sent = track(ga.sendText(QStringLiteral("still here"), to(b.userID)));
  ASSERT_TRUE(spinUntil([&] { return sent->done; }));
  EXPECT_TRUE(sent->value);
  EXPECT_TRUE(ga.alive());
  // The client's own copy of the message just sent may or may not have arrived by now, so 0 and 1
  // are both right. Anything more would be a bad frame taken for a message.
  EXPECT_TRUE(inboxA.messages.size() <= 1);
  EXPECT_EQ(gateway.connectionCount(a.userID), 1);
}

TEST_F(GatewayE2E, OversizedServerMessageBreaksTheLinkWhichResumes) {
  const Session a = account(QStringLiteral("ann"));
  Inbox inbox;
  ImGateway& ga = online(a, inbox);
  // 9 << 20 is 9,437,184 bytes, more than the client takes in one message, so the link itself
  // breaks.
  service.gateway().sendRaw(a.userID, QByteArray(9 << 20, 'x'));
  ASSERT_TRUE(spinUntil([&] { return !ga.alive(); }));
  ASSERT_TRUE(drive([&] { return ga.alive(); }));
}

// 2,000 messages from A to B while connections of both drop at random:
// every send ends (acknowledged or reported failed), the service holds
// each message once, every acknowledged message is held, and B hears each
// message at most once and in order; what B missed while offline is in
// the history it would pull.
TEST_F(GatewayE2E, SoakWithRandomDrops) {
  const Session a = account(QStringLiteral("ann"));
  const Session b = account(QStringLiteral("bob"));
  Inbox inboxA, inboxB;
  ImGateway& ga = online(a, inboxA);
  online(b, inboxB);

  constexpr int kCount = 2000;
  QList<std::shared_ptr<Ended<TextMessage>>> sends;
  QStringList ids;
  // All 2,000 sends start before the event loop runs again, so the drops always meet a long queue.
  // The IDs are given here so that a message's place in ids is its place in the sending order.
  for (int i = 0; i < kCount; ++i) {
    ImGateway::TextOptions options = to(b.userID);
    options.clientMsgID = QStringLiteral("soak-%1").arg(i);
    ids << options.clientMsgID;
    sends << track(ga.sendText(QStringLiteral("n%1").arg(i), options));
  }
  // The fixed seed repeats the same choices on every run. Where the drops hit still varies, since
  // that depends on how far the real sockets have got.
  std::mt19937 random(20261217);
  int drops = 0;
  int nextDropAt = 50;
  auto finished = [&] {
    int done = 0;
    for (const auto& s : sends) done += s->done ? 1 : 0;
    return done;
  };
  ASSERT_TRUE(drive(
      [&] {
        const int done = finished();
        // Drops are tied to progress and not to time: the first comes once 50 sends have ended,
        // each later one 50 to 149 after the last. Even at the widest spacing that is about 14
        // drops in 2,000 sends, hence the check for more than 10.
        if (done >= nextDropAt && done < kCount) {
          // One drop in three hits the receiver, the others the sender.
          service.gateway().dropConnections(random() % 3 == 0 ? b.userID : a.userID);
          ++drops;
          nextDropAt = done + 50 + static_cast<int>(random() % 100);
        }
        return done == kCount;
      },
      10ms, 150000));
  // A drop may have come shortly before the last send ended, so the link is given time to return.
  ASSERT_TRUE(drive([&] { return ga.alive(); }));

  QSet<QString> acked;
  int failed = 0;
  for (const auto& s : sends) {
    EXPECT_FALSE(s->otherError);
    if (s->value) {
      acked.insert(s->value->id);
    } else {
      ++failed;
      EXPECT_FALSE(s->failure.isEmpty());
    }
  }
  EXPECT_GT(drops, 10);
  // The acknowledged IDs are a set, so the sum reaches 2,000 only if no two sends came back with
  // the same ID.
  EXPECT_EQ(acked.size() + failed, kCount);

  const QString conversation = localservice::singleConversationID(a.userID, b.userID);
  // The range asks for up to 4,000, twice what was sent, so copies stored under later numbers
  // would be seen too.
  const auto held = service.state().messages().range(conversation, 1, kCount * 2);
  QStringList stored;
  for (const auto& m : held) stored << m.clientMsgID;
  EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()).size(), stored.size()) << "a message was stored twice";
  // The opposite is not required: a send reported as failed may still be held if only its
  // acknowledgement was lost.
  for (const QString& id : acked) EXPECT_TRUE(stored.contains(id)) << id.toStdString() << " acknowledged, not held";
  // Held in the order they were sent.
  int last = -1;
  for (const QString& id : stored) {
    const int at = static_cast<int>(ids.indexOf(id));
    // An ID that was never sent fails here as well, since indexOf gives -1, which is not greater
    // than the starting value.
    EXPECT_GT(at, last);
    last = at;
  }
  test_support::drainEvents();
  const QStringList heard = inboxB.ids();
  EXPECT_EQ(QSet<QString>(heard.begin(), heard.end()).size(), heard.size()) << "B heard a message twice";
  int previous = -1;
  for (const QString& id : heard) {
    const int at = static_cast<int>(stored.indexOf(id));
    // Gaps are allowed, because B misses what is sent while its link is down. Going backwards, or
    // hearing something the service does not hold, is not.
    EXPECT_GT(at, previous) << id.toStdString();
    previous = at;
  }
  std::cout << "soak: " << acked.size() << " acknowledged, " << failed << " failed, " << drops << " drops, "
            << heard.size() << " pushed to B, " << stored.size() << " held\n";
}

}  // namespace
