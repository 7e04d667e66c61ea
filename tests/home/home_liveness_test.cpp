/*
 * Drives the typing, presence and activity logic of a real home page state, with the clock, the
 * network and the window replaced by the fixture's own. Incoming signals are fed in by hand, and
 * outgoing ones are caught by a hook that appends them to a list. Requests stay held until a test
 * answers them, and time moves only by advancing the clock, which also runs the periodic ticks.
 * Checks therefore read the recorded signals, the held requests or the liveness object's own maps.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "home/session/traffic_store.h"
#include "home/families/home_liveness.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using json_read::Json;
using l10n::L;
using namespace std::chrono_literals;

// One outgoing signal as the hook receives it. Either peer or group is filled, and an empty
// presence means a typing signal. The defaulted equality lets a test compare whole lists, order
// included.
struct Sent {
  QString peer;
  QString group;
  QString presence;
  bool operator==(const Sent&) const = default;
};

// Builds a signal, or a plain message when kind is empty. The id comes from the time alone, so two
// made at the same instant share it.
TextMessage signal(const QString& kind, const QString& from, const QString& text, qint64 time,
                   const QString& group = QString()) {
  TextMessage m;
  m.id = QStringLiteral("s") + QString::number(time);
  m.sendID = from;
  // A direct signal is addressed to A, the signed-in account; one for a group leaves the receiver
  // empty.
  m.recvID = group.isEmpty() ? QStringLiteral("A") : QString();
  m.groupID = group;
  m.serviceKind = kind;
  m.text = text;
  m.sendTime = time;
  return m;
}

class LivenessTest : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("A")), QString(), false,
                                          environment());
    // A cast to a reference throws if the family is another type, so a wrong setup fails here and
    // not on a null pointer later.
    live = &dynamic_cast<HomeLiveness&>(hub->families().liveness());
    live->sendSignal = [this](const QString& peer, const QString& group, const QString& presence) {
      sent.append({peer, group, presence});
    };
    hub->people().setFriends({Person::defaultFor(QStringLiteral("B"))});
    // The tests keep these addresses across later inserts, so they rely on the store not moving
    // its threads.
    direct = &hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
    group = &hub->threads().insert(QStringLiteral("g:G"), Thread(QStringLiteral("G"), true, QStringLiteral("team")));
    // The own privacy, asked once at creation.
    ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting("/seen") != nullptr; }));
    // Left unanswered, this request would be the one that later waits for "/seen" find, in place
    // of the test's own lookup.
    HeldClient::answer(http.waiting("/seen"), R"({"errCode":0,"errMsg":"","data":{"me":"all","users":{}}})");
    test_support::drainEvents();
  }
  void TearDown() override {
    // The state goes first because it was built on the fixture's environment. The raw pointers
    // below dangle from here on.
    hub.reset();
    HomeTest::TearDown();
  }

  // With a split window an active chat is on view without a pushed route. Nothing is sent by this
  // alone; a pulse or a tick has to follow.
  void open(const QString& key) {
    hub->ui().activeKey = key;
    fakeWindow->split = true;
  }
  qint64 now() const { return clock.nowMs(); }
  // Counts answered requests as well as waiting ones. Matching the end of the path keeps
  // "/seen/touch" out of the count for "/seen".
  int heldAt(const QString& path) const {
    int n = 0;
    for (const HeldClient::Call& c : http.held) n += c.request.url.path().endsWith(path) ? 1 : 0;
    return n;
  }

  std::unique_ptr<HomePageState> hub;
  HomeLiveness* live = nullptr;
  Thread* direct = nullptr;
  Thread* group = nullptr;
  QList<Sent> sent;
};

// ------------------------------------------------------------ typing

TEST_F(LivenessTest, APeerTypesUntilTheSignalRunsOutOrTheirMessageArrives) {
  // The name arrives padded and is trimmed before it is shown and cached. The signal still counts
  // at 3.5 s and has run out by 4.5 s.
  live->noteTyping(signal("typing", "B", " Bee ", now()));
  EXPECT_EQ(live->typingNames(*direct), QStringList{"Bee"});
  EXPECT_EQ(hub->people().nameCache().value("B"), "Bee");
  clock.advance(3500ms);
  EXPECT_EQ(live->typingNames(*direct), QStringList{"Bee"});
  clock.advance(1000ms);
  EXPECT_TRUE(live->typingNames(*direct).isEmpty());
  EXPECT_FALSE(live->typers.contains("u:B")) << "the sweep let the entry go";

  // Renewed, then ended by B's message at once and for 2 s.
  const qint64 spoke = now();
  live->noteTyping(signal("typing", "B", "Bee", spoke - 10));
  ASSERT_EQ(live->typingNames(*direct).size(), 1);
  TextMessage message = signal(QString(), "B", "hi", spoke);
  live->quietTyping(message);
  EXPECT_TRUE(live->typingNames(*direct).isEmpty());
  // A late signal from before the message changes nothing.
  live->noteTyping(signal("typing", "B", "Bee", spoke - 5));
  EXPECT_TRUE(live->typingNames(*direct).isEmpty());
  EXPECT_FALSE(live->typingUntil.value("u:B").contains("B"));
  // A newer one counts, but stays hushed until the 2 s are over.
  clock.advance(500ms);
  // Sent 500 ms after the message, this signal is stored but hidden. At 500 + 1600 = 2100 ms the
  // hush is over and the signal, 1.6 s old, is still running.
  live->noteTyping(signal("typing", "B", "Bee", now()));
  EXPECT_TRUE(live->typingNames(*direct).isEmpty());
  clock.advance(1600ms);
  EXPECT_EQ(live->typingNames(*direct), QStringList{"Bee"});

  // My own signals are no typers.
  live->noteTyping(signal("typing", "A", "me", now(), "G"));
  EXPECT_TRUE(live->typingNames(*group).isEmpty());
}

TEST_F(LivenessTest, AGroupShowsThreeTypersInTheirOrder) {
  for (const char* who : {"C", "D", "E", "F"}) live->noteTyping(signal("typing", who, who, now(), "G"));
  EXPECT_EQ(live->typingNames(*group), (QStringList{"C", "D", "E"}));
  EXPECT_TRUE(live->typingNames(*direct).isEmpty());
}

TEST_F(LivenessTest, OwnTypingGoesOutAtMostOnceInThreeSeconds) {
  open("u:B");
  live->pulseTyping("h");
  live->pulseTyping("hi");
  clock.advance(2999ms);
  live->pulseTyping("hi!");
  EXPECT_EQ(sent.size(), 1);
  // Exactly 3000 ms after the first signal, the next may go out. The blank draft sends nothing and
  // doesn't use up the turn, so "hi!!" goes out at the same instant.
  clock.advance(1ms);
  live->pulseTyping("   ");
  EXPECT_EQ(sent.size(), 1) << "never for a blank draft";
  live->pulseTyping("hi!!");
  open("g:G");
  clock.advance(3s);
  live->pulseTyping("x");
  EXPECT_EQ(sent, (QList<Sent>{{"B", "", ""}, {"B", "", ""}, {"", "G", ""}}));

  const QString channel = QStringLiteral("ch-0123456789ab");
  // The thread is made like a direct one, not as a group, so the channel has to be told by its id.
  hub->threads().insert("u:" + channel, Thread(channel, false, "news"));
  open("u:" + channel);
  clock.advance(3s);
  live->pulseTyping("x");
  EXPECT_EQ(sent.size(), 3) << "never in a channel";
}

// ------------------------------------------------------------ presence

TEST_F(LivenessTest, HereIsRenewedWhileViewingAndLeftFollowsTheChatClosing) {
  open("u:B");
  live->tickPresence(false);
  clock.advance(10s);  // the ticker runs twice
  EXPECT_EQ(sent, (QList<Sent>{{"B", "", "here"}}));
  clock.advance(10s);
  EXPECT_EQ(sent.size(), 2) << "again after 20 s";
  EXPECT_EQ(heldAt("/seen"), 2) << "the own privacy, then the peer once, not again within 60 s";

  hub->ui().activeKey.reset();
  // Closing the chat sends nothing by itself; the next tick notices it and sends "left" once.
  clock.advance(5s);
  EXPECT_EQ(sent.last(), (Sent{"B", "", "left"}));
  const int count = sent.size();
  clock.advance(30s);
  EXPECT_EQ(sent.size(), count);
}

TEST_F(LivenessTest, PrivacyNoneSendsLeftButNeverHere) {
  open("u:B");
  live->tickPresence(true);
  ASSERT_EQ(sent.size(), 1);
  // B has already been told "here", so "left" is still owed when the chat closes. After that no
  // "here" goes out, and so no second "left" either.
  live->seenPrivacy = SeenPrivacy::none;
  live->tickPresence(true);
  clock.advance(30s);
  EXPECT_EQ(sent.size(), 1);
  hub->ui().activeKey.reset();
  live->tickPresence(false);
  EXPECT_EQ(sent, (QList<Sent>{{"B", "", "here"}, {"B", "", "left"}}));
  open("u:B");
  live->tickPresence(true);
  clock.advance(30s);
  EXPECT_EQ(sent.size(), 2);
}

TEST_F(LivenessTest, PresenceLinesFollowSignalsAndLookups) {
  EXPECT_EQ(live->presenceLine("C"), L("最近上线"));
  live->notePresence(signal("presence", "C", "here", now()));
  EXPECT_EQ(live->presenceLine("C"), L("在线"));
  const qint64 heard = now();
  clock.advance(55s);  // silence: the ticker drops the entry
  EXPECT_FALSE(live->hereAt.contains("C"));
  const qint64 seen = live->lastSeenAt.value("C");
  EXPECT_GE(seen, heard);
  // The time kept is about that of the last signal, not of the drop some 50 s later.
  EXPECT_LE(seen, heard + 5000);
  EXPECT_EQ(live->presenceLine("C"), seen_api::seenExactLine(seen, now()));

  // A lookup that knows no time.
  live->refreshSeen("D");
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting("/seen") != nullptr; }));
  HeldClient::answer(http.waiting("/seen"), R"({"errCode":0,"errMsg":"","data":{"me":"all","users":{}}})");
  ASSERT_TRUE(test_support::spinUntil([&] { return live->seenKnown.contains("D"); }));
  // Asked but without a time reads differently from never asked, as C was at the start.
  EXPECT_EQ(live->presenceLine("D"), L("很久没上线"));
  // A peer shown by band ignores "here".
  live->notePresence(signal("presence", "D", "here", now()));
  EXPECT_FALSE(live->hereAt.contains("D"));

  // An online answer.
  live->refreshSeen("E");
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting("/seen") != nullptr; }));
  HeldClient::answer(http.waiting("/seen"), QByteArray(R"({"errCode":0,"errMsg":"","data":{"me":"friends","users":{"E":{"at":)") +
                                                QByteArray::number(now() - 1000) + R"(,"online":true}}}})");
  ASSERT_TRUE(test_support::spinUntil([&] { return live->seenKnown.contains("E"); }));
  EXPECT_EQ(live->presenceLine("E"), L("在线"));
  // A lookup's answer also carries the account's own privacy, which replaces the "all" from the
  // setup.
  EXPECT_EQ(live->seenPrivacy, SeenPrivacy::friends);
}

TEST_F(LivenessTest, ALookupLeftMidAwaitTouchesNothing) {
  live->refreshSeen("D");
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting("/seen") != nullptr; }));
  HeldClient::Call* look = http.waiting("/seen");
  countShown(*hub);
  hub.reset();
  // Taken after the state is gone, so that its teardown belongs to the baseline and only effects
  // of the late answer would show.
  const Trace gone = trace();
  // The answer would change both the privacy and D's presence if it were still applied.
  HeldClient::answer(look, R"({"errCode":0,"errMsg":"","data":{"me":"none","users":{"D":{"at":1,"online":true}}}})");
  test_support::drainEvents();
  EXPECT_EQ(shown, 0);
  expectUntouched(gone, trace());
}

TEST_F(LivenessTest, ActiveFlagsTurnFalseAfterTheirQuietSpells) {
  hub->traffic().noteInput(now());
  live->tickSeen();
  live->tickDesk();
  EXPECT_TRUE(live->seenActive());
  EXPECT_TRUE(hub->traffic().deskActive());
  clock.advance(55s);
  EXPECT_TRUE(hub->traffic().deskActive());
  clock.advance(10s);
  EXPECT_FALSE(hub->traffic().deskActive());
  EXPECT_TRUE(live->seenActive());
  clock.advance(230s);  // 295 s
  EXPECT_TRUE(live->seenActive());
  clock.advance(10s);
  EXPECT_FALSE(live->seenActive());
  test_support::drainEvents();
  // Touched when active, again after 120 s, and once inactive.
  EXPECT_EQ(heldAt("/seen/touch"), 4);
  // The desktop: active, again every 30 s while active, then inactive.
  EXPECT_EQ(heldAt("/push/desk"), 3);
}

}  // namespace
