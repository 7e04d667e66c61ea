// New-message alerts: the banner and its sound in the foreground, the
// desktop's notifications in the background, muted chats, the passcode,
// and the launch link the home state asks the host for.
#include <gtest/gtest.h>

#include "fake_lock.h"
#include "fake_host.h"
#include "home/families/home_alerts.h"
#include "home/ports/events.h"
#include "home/session/profile_store.h"
#include "account_fakes.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using home_fixture::text;
using l10n::L;

// The tests share one flow: start() builds a HomePageState on the fakes, fromBob() makes a
// message, arrive() feeds it in, and the checks read the host's recorded calls and the state's
// banner. hub is null until start() has run, so a test calls that first.
class Alerts : public home_fixture::HomeTest {
 protected:
  // The state was given the host's events and media, so it is destroyed while the fixture is still
  // whole, ahead of the base class's own teardown.
  void TearDown() override {
    hub.reset();
    HomeTest::TearDown();
  }

  // `withStartup`: the start-up family too, which opens what was asked
  // for while the local state was being restored.
  void start(bool withStartup = false, FamilyFakes fakes = {}) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    env.host = &host.events();
    env.media = host.media();
    if (withStartup) env.fakes.start = {};
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    // The group below goes in after booting has ended, so the tests begin from a settled state.
    ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
    Thread& group = hub->threads().insert(QStringLiteral("g:G"), Thread(QStringLiteral("G"), true, QStringLiteral("Gang")));
    group.title = QStringLiteral("Gang");
  }

  // A message from Bob, in the group when `inGroup`.
  TextMessage fromBob(const QString& id, const QString& body = QStringLiteral("hello"), bool inGroup = false,
                      qint64 seq = 0) {
    // sent_ makes the number climb with each message, 1001 then 1002, so a later one never ties
    // with an earlier one. A group message has an empty receiver and carries groupID instead.
    TextMessage m = text(id, QStringLiteral("bob"), inGroup ? QString() : QStringLiteral("me"), 1000 + ++sent_, seq, body);
    m.senderName = QStringLiteral("Bob");
    if (inGroup) m.groupID = QStringLiteral("G");
    return m;
  }

  // Draining the event queue lets work that was posted rather than run at once finish before the
  // caller checks the result.
  void arrive(const TextMessage& m) {
    hub->families().events().onMessages({m});
    test_support::drainEvents();
  }

  // Declared ahead of hub because members are destroyed in reverse order: the host outlives the
  // state even if TearDown did not reset it.
  FakeHost host;
  std::unique_ptr<HomePageState> hub;
  int sent_ = 0;
};

// The limit counts the text without the ellipsis: 42 characters pass untouched, while 43 become 42
// plus "…". Line breaks inside turn into spaces, those at the ends are trimmed, and a text of
// nothing else comes out empty.
TEST(AlertClip, OneLineOfAtMostFortyTwoCharacters) {
  const QString fortyTwo(42, QLatin1Char('x'));
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("  two\nlines \n"), QStringLiteral("two lines")},
      {fortyTwo, fortyTwo},
      {fortyTwo + QStringLiteral("y"), fortyTwo + QStringLiteral("…")},
      {QStringLiteral("\n\n"), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(home_alerts::clipAlert(c.in), c.out) << c.in.toStdString();
}

// On the fake clock m1 arrives at 0 s and m2 at 3 s. The second replaces the body but does not
// extend the time, so the banner is gone at 5 s, when m2 is just 2 s old.
TEST_F(Alerts, AForegroundBannerGoesFiveSecondsAfterTheFirstAlertOfItsThreadAndEachPings) {
  start();
  arrive(fromBob(QStringLiteral("m1")));
  ASSERT_TRUE(hub->reads().banner());
  EXPECT_EQ(hub->reads().banner()->threadKey, QStringLiteral("u:bob"));
  EXPECT_EQ(hub->reads().banner()->title, QStringLiteral("Bob"));
  EXPECT_EQ(hub->reads().banner()->body, QStringLiteral("hello"));
  ASSERT_EQ(host.named("ping").size(), 1);
  EXPECT_EQ(host.named("ping")[0].text("sound"), hub->profile().messageSound());
  EXPECT_TRUE(host.named("notify").isEmpty());

  clock.advance(3s);
  arrive(fromBob(QStringLiteral("m2"), QStringLiteral("again")));
  EXPECT_EQ(hub->reads().banner()->body, QStringLiteral("again"));
  clock.advance(2s);
  test_support::drainEvents();
  EXPECT_FALSE(hub->reads().banner()) << "the first alert's timer ends a banner of the same thread and title";
  EXPECT_EQ(host.named("ping").size(), 2);

  // A banner timer still running when the state goes fires into nothing.
  arrive(fromBob(QStringLiteral("m3")));
  hub.reset();
  // Six seconds is past the banner's five, so m3's timer falls due with the state already
  // destroyed.
  clock.advance(6s);
  test_support::drainEvents();
}

TEST_F(Alerts, AChatOnScreenGetsNoBannerNoSoundAndIsMarkedRead) {
  start();
  // The chat counts as on screen because its key, "u:" plus the sender's id, is the active one
  // when the message arrives.
  hub->ui().activeKey = QStringLiteral("u:bob");
  hub->threads().insert(QStringLiteral("u:bob"), Thread(QStringLiteral("bob"), false, QStringLiteral("Bob")));
  arrive(fromBob(QStringLiteral("m1"), QStringLiteral("hello"), false, 7));
  EXPECT_FALSE(hub->reads().banner());
  EXPECT_TRUE(host.named("ping").isEmpty());
  EXPECT_TRUE(host.named("notify").isEmpty());
  ASSERT_NE(http.waiting(QStringLiteral("/msg/mark_conversation_as_read")), nullptr);
}

TEST_F(Alerts, InTheBackgroundTheDesktopNotifiesAsTheSwitchesAndThePasscodeSay) {
  // Fifty characters, so the clip takes effect. The sender's prefix is outside the limit: the
  // expected body is "Bob：", 42 characters and the ellipsis.
  const QString longText = QStringLiteral("0123456789").repeated(5);
  const QString clipped = QStringLiteral("Bob：") + longText.left(42) + QStringLiteral("…");
  // The two switches act separately. With sound off the notification still goes out, with "none"
  // as its sound; with notifications off a bare ping remains, using "default" and not the chosen
  // sound. A passcode swaps the body for a general line and drops replyAs, yet the title and the
  // sender's name stay.
  const struct {
    const char* name;
    bool passcode;
    bool soundOn;
    bool notifyOn;
    const char* method;  // "" for nothing
    QString body;
    const char* sound;
    bool replyAs;
  } cases[] = {
      {"plain", false, true, true, "notify", clipped, "msg_ceres", true},
      {"passcode", true, true, true, "notify", L(QStringLiteral("有新消息")), "msg_ceres", false},
      {"sound off", false, false, true, "notify", clipped, "none", true},
      {"notifications off", false, true, false, "ping", QString(), "default", false},
      {"both off", false, false, false, "", QString(), "", false},
  };
  start();
  hub->startup().setForeground(false);
  hub->profile().setAlertSound(QStringLiteral("msg_ceres"));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lock.passcode = c.passcode;
    hub->profile().setAlerts(c.soundOn);
    hub->profile().setBanners(c.notifyOn);
    // Calls from the row before would otherwise be counted in this one.
    host.calls.clear();
    arrive(fromBob(QStringLiteral("g%1").arg(++n), longText, true));
    // Joining both lists lets one size check prove that a row gave a notification or a ping, never
    // both.
    QList<FakeHost::Call> alerts = host.named("notify") + host.named("ping");
    if (*c.method == '\0') {
      EXPECT_TRUE(alerts.isEmpty());
      continue;
    }
    ASSERT_EQ(alerts.size(), 1);
    const FakeHost::Call& call = alerts[0];
    EXPECT_EQ(call.method, c.method);
    EXPECT_EQ(call.text("sound"), QString::fromLatin1(c.sound));
    if (call.method != "notify") continue;
    EXPECT_EQ(call.text("title"), QStringLiteral("Gang"));
    EXPECT_EQ(call.text("body"), c.body);
    EXPECT_EQ(call.text("thread"), QStringLiteral("g:G"));
    EXPECT_EQ(call.text("faceName"), QStringLiteral("Bob"));
    EXPECT_EQ(call.has("replyAs"), c.replyAs);
    if (c.replyAs) EXPECT_EQ(call.text("replyAs"), QStringLiteral("me"));
  }
  EXPECT_FALSE(hub->reads().banner()) << "no banner in the background";
}

TEST_F(Alerts, AMutedGroupAlertsOnlyForARepliesOrMentionsAndAMutedDirectChatNever) {
  start();
  Thread& group = *hub->threads().edit(QStringLiteral("g:G"));
  group.muted = true;
  TextMessage mine = text(QStringLiteral("mine"), QStringLiteral("me"), QString(), 10);
  mine.groupID = QStringLiteral("G");
  // The reply below quotes this message by its id, "mine". Having it in the thread, sent by "me",
  // is what makes that a reply to the user.
  group.messages << mine;
  Thread& direct = hub->threads().insert(QStringLiteral("u:bob"), Thread(QStringLiteral("bob"), false, QStringLiteral("Bob")));
  direct.muted = true;

  TextMessage plain = fromBob(QStringLiteral("p"), QStringLiteral("hi all"), true);
  TextMessage mention = fromBob(QStringLiteral("at"), QStringLiteral("@Me look"), true);
  mention.mentions.insert(QStringLiteral("me"), QStringLiteral("Me"));
  TextMessage reply = fromBob(QStringLiteral("re"), QStringLiteral("yes"), true);
  reply.quoteMsgID = QStringLiteral("mine");
  reply.quoteText = QStringLiteral("hello");
  // The same mention that gets through in the muted group, sent here to the muted direct chat,
  // where it must stay silent.
  TextMessage directMention = fromBob(QStringLiteral("dm"), QStringLiteral("@Me look"));
  directMention.mentions.insert(QStringLiteral("me"), QStringLiteral("Me"));

  const struct {
    TextMessage message;
    bool alerts;
  } cases[] = {{plain, false}, {mention, true}, {reply, true}, {directMention, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.id.toStdString());
    host.calls.clear();
    arrive(c.message);
    // The state is in the foreground here, so the ping is the sign of an alert.
    EXPECT_EQ(host.named("ping").size(), c.alerts ? 1 : 0);
  }
}

TEST_F(Alerts, ALaunchLinkReachesTheOpenerOnceAndTheHostIsAskedOnce) {
  // Set before start(), since the state asks the host for a kept link while it starts up.
  host.kept = QStringLiteral("link:pavlor://u/42");
  QStringList opened;
  FamilyFakes fakes;
  fakes.targets = home_fixture::standIn<home_fixture::FakeTargets>(
      [&](home_fixture::FakeTargets& t) { t.whenOpenTarget = [&](const QString& target) { opened << target; }; });
  start(true, std::move(fakes));
  ASSERT_TRUE(test_support::spinUntil([&] { return !opened.isEmpty(); }));
  // One more drain gives a second delivery the chance to show before the list is compared.
  test_support::drainEvents();
  EXPECT_EQ(opened, QStringList{QStringLiteral("link:pavlor://u/42")});
  EXPECT_EQ(host.named("takeAlert").size(), 1);

  // A link opened while the state is running comes through the host's events, so the takeAlert
  // count stays at one.
  host.open(QStringLiteral("u:7"));
  ASSERT_TRUE(test_support::spinUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened.last(), QStringLiteral("u:7"));
  EXPECT_EQ(host.named("takeAlert").size(), 1);
}

}  // namespace
