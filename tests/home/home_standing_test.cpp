/*
 * These tests run the account, device and blocking rules of a home page state against held HTTP
 * clients, a fake window and a clock that moves only when told. A test builds the state, writes
 * facts into its stores through setters, then asks a family object built on that same state for
 * its verdict and compares it with text or counters. Asynchronous calls are started with a tracker
 * and the test spins the event loop until they are done, so replies can be placed at an exact
 * point of a wait. The later tests destroy the state in the middle of such a wait, which makes the
 * order of capturing the request, dropping the state and answering essential.
 */
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "../social/social_support.h"
#include "channels/announce.h"
#include "core/account_standing.h"
#include "gates/account_guard.h"
#include "home/families/home_accounts.h"
#include "home/families/home_device.h"
#include "home/families/home_events.h"
#include "home/families/home_standing.h"
#include "home/ports/standing_rules.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "account_fakes.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "social/mute_time.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/saved_accounts.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "social/group_room.h"
#include "threads/thread.h"

namespace {

using namespace std::chrono_literals;
using home_fixture::HomeTest;

// The accounts family; once `noted` is set, a switch to another account is
// only noted there ("email|key").
class AccountsNotingSwitches : public HomeAccounts {
 public:
  using HomeAccounts::HomeAccounts;
  // While this is null the real switch runs, so one object can serve both kinds of check within a
  // single test. The list belongs to the test.
  QStringList* noted = nullptr;
  QCoro::Task<void> switchAccount(SavedAccount account, QString openKey) override {
    if (!noted) return HomeAccounts::switchAccount(std::move(account), std::move(openKey));
    *noted << account.email + "|" + openKey;
    // This function is not a coroutine itself, so the note is taken at the call, before anyone
    // awaits. The lambda captures nothing because its closure dies at the end of this statement,
    // while the task it made lives on.
    return []() -> QCoro::Task<void> { co_return; }();
  }
};
using l10n::L;

// Channels of which "ch-00000000000b" is banned.
class BannedChannels : public home_fixture::FakeChannels {
 public:
  using FakeChannels::FakeChannels;
  bool banned(const QString& channelID) const override { return channelID == u"ch-00000000000b"; }
};

// Fixture that owns at most one page state at a time. The language is pinned to zh so that the
// expected texts, looked up through the same table, do not depend on the machine.
class StandingTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();  // heard before any state exists
  }
  void TearDown() override {
    // The state goes first, while the clock, window and client of the base fixture that it was
    // built on still exist. Passing nullopt afterwards withdraws the pinned language.
    hub.reset();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }

  // On the held client unless the test hands its own.
  HomePageState& build(FamilyFakes fakes = {}, net_client::HttpClient* client = nullptr) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    if (client) env.http = client;
    env.neighbours.channels = [this](const Session&) { return std::make_unique<BannedChannels>(joined); };
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    return *hub;
  }

  // A status of 3 is what the tests use for a group in which everyone is muted; the default 0
  // leaves the group open.
  static GroupRoom group(const QString& id, const QString& owner, qint64 status = 0) {
    GroupRoom g;
    g.groupID = id;
    g.ownerUserID = owner;
    g.status = status;
    return g;
  }
  // The end of a mute may be given in seconds or in milliseconds, and both forms are passed in on
  // purpose.
  static GroupMember member(const QString& userID, qint64 muteEnd) {
    GroupMember m;
    m.userID = userID;
    m.muteEndTime = muteEnd;
    return m;
  }

  std::unique_ptr<HomePageState> hub;
};

TEST_F(StandingTest, BlockNoteTellsTheFirstReasonThatApplies) {
  HomePageState& h = build();
  HomeStanding standing(h);
  const qint64 now = clock.nowMs();
  // Whole seconds here, milliseconds on the next line: the same kind of field gets both units, and
  // the rule under test has to tell them apart by size.
  const qint64 inAnHourSeconds = now / 1000 + 3600;
  const qint64 inTwoHoursMs = now + 7'200'000;
  h.groups().setRooms({group("locked", "owner"), group("frozen", "owner"), group("mutedS", "owner"),
                        group("mutedMs", "owner"), group("all", "owner", 3), group("mine", "me", 3),
                        group("over", "owner", 3)});
  h.standing().setGroupHold("locked", "locked");
  h.standing().setGroupHold("frozen", "frozen");
  h.groups().setMembers("mutedS", {member("me", inAnHourSeconds)});
  h.groups().setMembers("mutedMs", {member("me", inTwoHoursMs)});
  // This mute ended a minute ago, so it must not be reported. The group itself has status 3, which
  // leaves the mute of the whole group as the reason expected below.
  h.groups().setMembers("over", {member("me", now / 1000 - 60)});
  AccountStanding gone;
  gone.status = QStringLiteral("deleted");
  h.standing().setPeerStanding("ghost", gone);
  h.people().block("foe");
  h.people().markBlockedBy("hater");

  struct Case {
    // One thread and the note expected for it, where nullopt means that nothing stops the user
    // from sending. Group and direct threads share the table because one function answers for
    // both.
    const char* id;
    bool isGroup;
    std::optional<QString> note;
  };
  // Both muted rows expect a note built from milliseconds, so the seconds value is multiplied by
  // 1000 first: an end of 1,700,003,600 s would be handed over as 1,700,003,600,000 ms.
  const Case cases[] = {
      {"friend", false, std::nullopt},
      {"ghost", false, L("该账号已注销，不能再给他发消息")},
      {"ch-00000000000b", false, L("这个频道已被管理员禁言，暂时不能发布")},
      {"ch-00000000000a", false, std::nullopt},
      {"locked", true, L("系统错误，请联系客服")},
      {"frozen", true, L("这个群已被暂时封禁，暂时不能发言")},
      {"mutedS", true, mute_time::mutedNote(inAnHourSeconds * 1000, now)},
      {"mutedMs", true, mute_time::mutedNote(inTwoHoursMs, now)},
      {"all", true, L("全员禁言中")},
      {"mine", true, std::nullopt},      // the owner may speak in a muted group
      {"over", true, L("全员禁言中")},   // an ended own mute falls through
      {"stranger", true, std::nullopt},  // not a joined group
      {"foe", false, L("对方在您的黑名单中，不能发送消息")},
      {"hater", false, L("您已被加入黑名单，不能发送消息")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standing.blockNote(Thread(c.id, c.isGroup, c.id)), c.note) << c.id;
  }

  // A muted account is told so everywhere but in its saved messages and
  // to the announcements.
  h.standing().setMyStanding(AccountStanding{QStringLiteral("muted"), 0, now + 86'400'000});
  const QString muted = AccountGuard::mutedNote(h.standing().myStanding(), QDateTime::fromMSecsSinceEpoch(now));
  EXPECT_EQ(standing.blockNote(Thread("friend", false, "")), muted);
  // The same thread gave no note in the table because the user owns the group. The mute of the
  // account is stronger than that right.
  EXPECT_EQ(standing.blockNote(Thread("mine", true, "")), muted);
  // The session belongs to the user me, so a direct thread with that id is the one for saved
  // messages.
  EXPECT_EQ(standing.blockNote(Thread("me", false, "")), std::nullopt);
  EXPECT_EQ(standing.blockNote(Thread(im_records::kAnnounceID, false, "")), std::nullopt);
}

// The result is always compared in milliseconds, whichever unit the member record used, and 0
// stands for no mute to show.
TEST_F(StandingTest, MutedUntilReadsSecondsAndMillisecondsAndYieldsToHolds) {
  HomePageState& h = build();
  HomeStanding standing(h);
  const qint64 now = clock.nowMs();
  const qint64 seconds = now / 1000 + 600;
  const qint64 ms = now + 900'000;
  h.groups().setRooms({group("s", "owner"), group("ms", "owner"), group("held", "owner")});
  // Another member comes first in the list with a later end, 900 s against 600 s. Taking the first
  // entry or the latest end instead of the user's own would fail the first expectation.
  h.groups().setMembers("s", {member("other", ms), member("me", seconds)});
  h.groups().setMembers("ms", {member("me", ms)});
  h.groups().setMembers("held", {member("me", ms)});
  // The member mute in this group is still running, yet the result has to be 0, because the hold
  // on the group is the reason to be told.
  h.standing().setGroupHold("held", "frozen");
  EXPECT_EQ(standing.mutedUntil(Thread("s", true, "")), seconds * 1000);
  EXPECT_EQ(standing.mutedUntil(Thread("ms", true, "")), ms);
  EXPECT_EQ(standing.mutedUntil(Thread("held", true, "")), 0);
  // The id is that of a muted group, but the thread is marked as direct, so the group's members
  // must not be consulted.
  EXPECT_EQ(standing.mutedUntil(Thread("s", false, "")), 0);
  h.standing().setMyStanding(AccountStanding{QStringLiteral("muted")});
  EXPECT_EQ(standing.mutedUntil(Thread("ms", true, "")), 0) << "the account's own mute is told instead";
}

TEST_F(StandingTest, BlockedTextAndLockedCards) {
  const QString blocked = L("你已经被对方拉黑");
  // A match ignores case, allows the words to be joined or spaced, and may sit inside a longer
  // message, in which case the whole message is replaced. Hyphens between the words do not match,
  // and unmatched text comes back unchanged.
  const std::pair<const char*, bool> texts[] = {
      {"BlockedByPeer", true},         {"send failed: blockedbypeer", true}, {"Blocked By Peer", true},
      {"BLOCKED BY PEER (1302)", true}, {"blocked-by-peer", false},          {"Blocked-By-Peer", false},
      {"network error", false},
  };
  for (const auto& [text, mapped] : texts) {
    EXPECT_EQ(home_standing::blockedText(QString::fromUtf8(text)), mapped ? blocked : QString::fromUtf8(text)) << text;
  }

  // Group invites carry the card in the message text and are recognised by their service kind,
  // whereas the next helper puts a card into its own field. Both routes have to be judged by the
  // same function.
  auto invite = [](const QString& text) {
    TextMessage m = home_fixture::text("i", "a", "b", 1);
    m.serviceKind = QStringLiteral("group_invite");
    m.text = text;
    return m;
  };
  auto carded = [](const QString& card) {
    TextMessage m = home_fixture::text("c", "a", "b", 1);
    m.card = card;
    return m;
  };
  GroupCard open;
  open.groupID = QStringLiteral("g1");
  open.isPublic = true;
  open.code = QStringLiteral("join-me");
  // This card has a ticket but is not marked public and has no code, and it counts as locked all
  // the same.
  GroupCard closed;
  closed.groupID = QStringLiteral("g2");
  closed.ticket = QStringLiteral("t-1");
  // An invite whose text cannot be read as a card is locked. A channel card needs both the public
  // flag and a code that is not empty to be open. With the malformed id nope it is not treated as
  // a channel card, so it is not locked even though public is false; user cards and plain text are
  // never locked here.
  const std::pair<TextMessage, bool> cards[] = {
      {invite(open.toText()), false},
      {invite(closed.toText()), true},
      {invite(QStringLiteral("not a card")), true},
      {carded(R"({"type":"channel","channelID":"ch-0123456789ab","public":true,"code":"k1"})"), false},
      {carded(R"({"type":"channel","channelID":"ch-0123456789ab","public":true,"code":""})"), true},
      {carded(R"({"type":"channel","channelID":"ch-0123456789ab","public":false,"code":"k1"})"), true},
      {carded(R"({"type":"channel","channelID":"nope","public":false})"), false},
      {carded(R"({"type":"user","userID":"u1"})"), false},
      {home_fixture::text("p", "a", "b", 1), false},
  };
  int i = 0;
  for (const auto& [message, locked] : cards) EXPECT_EQ(home_standing::lockedCard(message), locked) << "card " << i++;
}

TEST_F(StandingTest, PushedOutOnlyByFiveNewerDevices) {
  // Makes n devices with identical times, so a single changed entry is enough to probe the limit.
  // A first of 0 means that the time is missing.
  auto devices = [](int n, qint64 first, qint64 at) {
    QList<LoginDevice> out;
    for (int i = 0; i < n; ++i) {
      LoginDevice d;
      d.id = QString::number(i);
      d.first = first;
      d.at = at;
      out << d;
    }
    return out;
  };
  EXPECT_TRUE(HomeStanding::pushedOut(1000, devices(5, 2000, 0)));
  EXPECT_TRUE(HomeStanding::pushedOut(1000, devices(5, 0, 2000))) << "the last activity stands in for a missing first";
  EXPECT_FALSE(HomeStanding::pushedOut(1000, devices(4, 2000, 0)));
  // With 0 as this device's own time there is nothing to compare against, so five devices with
  // later times still do not push it out.
  EXPECT_FALSE(HomeStanding::pushedOut(0, devices(5, 2000, 0)));
  QList<LoginDevice> older = devices(5, 2000, 0);
  // Newer means strictly newer: the fourth device now has 1000, equal to this device's time, which
  // leaves four that count and so one too few.
  older[3].first = 1000;
  EXPECT_FALSE(HomeStanding::pushedOut(1000, older));
}

TEST_F(StandingTest, DeviceSettingsLine) {
  auto device = [](const QString& id, const QString& name) {
    LoginDevice d;
    d.id = id;
    d.name = name;
    return d;
  };
  const LoginDevice mine = device("me-1", "Desk");
  const LoginDevice a = device("a", "Phone");
  const LoginDevice b = device("b", "Tablet");
  // The four cases in order: alone, the device's own name; among three, its name plus the 2
  // others, wherever it stands in the list; missing from the list, just the total of 2; no list at
  // all, a general line for the current device.
  EXPECT_EQ(HomeDevice::deviceSettingsLine({mine}, "me-1"), "Desk");
  EXPECT_EQ(HomeDevice::deviceSettingsLine({a, mine, b}, "me-1"), L("%s · 另有 %s 台", QStringLiteral("Desk"), 2));
  EXPECT_EQ(HomeDevice::deviceSettingsLine({a, b}, "me-1"), L("%s 台设备同时在线", 2));
  EXPECT_EQ(HomeDevice::deviceSettingsLine({}, "me-1"), L("当前这台设备"));
}

TEST_F(StandingTest, NewDevicesAreToldOnlyWhenJustSignedIn) {
  HomePageState& h = build();
  h.profile().setDeviceId(QStringLiteral("me-1"));
  HomeDevice device(h);
  QStringList toasts;
  QObject::connect(&h, &HomePageState::toastRequested, [&](const QString& t) { toasts << t; });
  // Ages are taken from the test clock, which stands still here, so 119,000 and 120,000 ms are
  // exact and the limit between them can be tested.
  auto entry = [&](const QString& id, const QString& name, qint64 agoMs) {
    LoginDevice d;
    d.id = id;
    d.name = name;
    d.at = clock.nowMs() - agoMs;
    return d;
  };
  const LoginDevice me = entry("me-1", "Desk", 0);
  device.noticeNewDevices({me, entry("fresh", "Fresh", 1000)});
  EXPECT_TRUE(toasts.isEmpty()) << "the first list seen is silent";

  // The fresh device is already known from the first list, so only late is new. Its age sits
  // exactly on the limit, which is already too old.
  device.noticeNewDevices({me, entry("fresh", "Fresh", 1000), entry("late", "Late", 120'000)});
  EXPECT_TRUE(toasts.isEmpty()) << "120 s ago is no longer just now";

  // Both devices are new and recent enough. The laptop is named because it comes first in the
  // list, although the phone signed in later.
  device.noticeNewDevices({me, entry("new1", "Laptop", 119'000), entry("new2", "Phone", 10)});
  EXPECT_EQ(toasts, QStringList{L("有一台 %s 刚刚登录", QStringLiteral("Laptop"))}) << "only the first is named";
}

TEST_F(StandingTest, ThePlaceLookupIsSharedReusedAndRetried) {
  // The state keeps using this client, and it is local to the test, so the hub is reset at the end
  // of the body and not left to TearDown.
  social_test::FakeHttp geo;
  HomePageState& h = build({}, &geo);
  test_support::drainEvents();
  HomeDevice device(h);
  // The lookups among whatever else the state sends.
  auto asked = [&] {
    QList<int> out;
    for (int i = 0; i < geo.sent.size(); ++i) {
      if (geo.sent[i].request.url.host() == u"geo.example") out << i;
    }
    return out;
  };
  auto answer = [&](int n, const char* body) { geo.reply(asked().at(n), QByteArray(body)); };

  // The default asks nobody.
  auto place = social_test::track(device.networkPlace());
  ASSERT_TRUE(test_support::spinUntil([&] { return place->done; }));
  EXPECT_EQ(place->value, HomeDevice::Place{});
  EXPECT_TRUE(asked().isEmpty());

  HomeDevice located(h, QStringLiteral("https://geo.example/"));
  auto first = social_test::track(located.networkPlace());
  // Started before any reply has come, so it has to join the lookup in flight. The one reply then
  // ends both tasks.
  auto second = social_test::track(located.networkPlace());
  ASSERT_EQ(asked().size(), 1) << "callers share one lookup";
  // A reply without success gives the waiting callers an empty place but is not kept, otherwise
  // the next call would send nothing.
  answer(0, R"({"success":false})");
  ASSERT_TRUE(test_support::spinUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(first->value, HomeDevice::Place{});

  auto retried = social_test::track(located.networkPlace());
  ASSERT_EQ(asked().size(), 2) << "a failed answer is asked again";
  answer(1, R"({"success":true,"country":"Iceland","ip":"192.0.2.7"})");
  ASSERT_TRUE(test_support::spinUntil([&] { return retried->done; }));
  EXPECT_EQ(retried->value, (HomeDevice::Place{"Iceland", "192.0.2.7"}));

  // Exactly 600 s after the answer it is still valid; the single millisecond added further down is
  // what makes it expire.
  clock.advance(600s);
  auto reused = social_test::track(located.networkPlace());
  ASSERT_TRUE(test_support::spinUntil([&] { return reused->done; }));
  EXPECT_EQ(asked().size(), 2) << "reused for 10 minutes";
  EXPECT_EQ(reused->value, (HomeDevice::Place{"Iceland", "192.0.2.7"}));

  clock.advance(1ms);
  auto again = social_test::track(located.networkPlace());
  EXPECT_EQ(asked().size(), 3) << "asked again after 10 minutes";
  // The drop happens while the third lookup is still waiting. Its answer may still finish the
  // caller who asked for it, but must not be kept: the next call has to send a fourth lookup and
  // not return Chile.
  located.dropPlace();
  answer(2, R"({"success":true,"country":"Chile","ip":"192.0.2.8"})");
  ASSERT_TRUE(test_support::spinUntil([&] { return again->done; }));
  auto afterChange = social_test::track(located.networkPlace());
  EXPECT_EQ(asked().size(), 4) << "a network change drops the kept answer";
  geo.fail(asked().at(3), QStringLiteral("down"));
  ASSERT_TRUE(test_support::spinUntil([&] { return afterChange->done; }));
  // Requests still open are failed so that no coroutine stays suspended on this client. The events
  // are drained next, while both the state and the client still exist.
  for (int i = 0; i < geo.sent.size(); ++i) {
    if (geo.sent[i].pending()) geo.fail(i, QStringLiteral("test ended"));
  }
  test_support::drainEvents();
  hub.reset();
}

// Every flow that waits on the service stops touching the state once it
// is gone.
TEST_F(StandingTest, FlowsLeftMidAwaitTouchNothing) {
  // The counters belong to the test and not to the state, so they can still be read once the state
  // is gone.
  int notices = 0;
  int finished = 0;
  fakeWindow->onNotice = [&](QString, QString) -> QCoro::Task<void> {
    ++notices;
    co_return;
  };
  FamilyFakes fakes;
  fakes.accounts = home_fixture::standIn<home_fixture::FakeAccounts>([&](home_fixture::FakeAccounts& a) {
    a.whenFinishLogout = [&]() -> QCoro::Task<void> {
      ++finished;
      co_return;
    };
  });
  HomePageState& h = build(std::move(fakes));
  // Held by pointer so that it can be destroyed while its own coroutine is suspended.
  auto standing = std::make_unique<HomeStanding>(h);
  auto check = social_test::track(standing->checkStandingOf(true));
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting("/account/state") != nullptr; }));
  // The pointer is taken before the state goes. The call belongs to the client of the fixture,
  // which stays, so it can be answered afterwards.
  HeldClient::Call* call = http.waiting("/account/state");
  standing.reset();
  hub.reset();
  HeldClient::answer(call, QByteArray(R"({"errCode":0,"data":{"status":"banned"}})"));
  // The task has to come to an end as well: a flow that merely hangs would leave both counters at
  // 0 and prove nothing.
  ASSERT_TRUE(test_support::spinUntil([&] { return check->done; }));
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(finished, 0);
}

// Events whose notification targets are only noted.
class NotedOpens : public HomeEvents {
 public:
  NotedOpens(HomePageState& hub, QStringList& opened) : HomeEvents(hub), opened_(opened) {}
  // Keeps the key it was given and opens nothing, so the test can see exactly what was left after
  // the account part had been cut off.
  void openFromAlert(const QString& target) override { opened_ << target; }

 private:
  QStringList& opened_;
};

TEST_F(StandingTest, AccountTargetsAndGuards) {
  HomeEnvironment env = environment();
  QStringList opened;
  env.fakes.events = [&](HomePageState& hub) { return std::make_unique<NotedOpens>(hub, opened); };
  int confirms = 0;
  int signIns = 0;
  // Every question is answered with yes, so a flow that asks goes on and the counter tells whether
  // it asked.
  fakeWindow->onConfirm = [&](QString, QString, QString) -> QCoro::Task<bool> {
    ++confirms;
    co_return true;
  };
  fakeWindow->onSignInAnother = [&]() -> QCoro::Task<std::optional<Session>> {
    ++signIns;
    co_return std::nullopt;
  };
  env.fakes.accounts = [](HomePageState& hub) { return std::make_unique<AccountsNotingSwitches>(hub); };
  hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("bob")), QString(), false,
                                        std::move(env));
  HomePageState& h = *hub;
  QStringList toasts;
  QObject::connect(&h, &HomePageState::toastRequested, [&](const QString& t) { toasts << t; });
  const SavedAccount amy{QStringLiteral("amy@example.com"), QStringLiteral("pw"), QStringLiteral("amy"), QStringLiteral("Amy")};
  // The capital letters are deliberate: a target further down spells this address differently and
  // still has to find the account. It is also the account of the session.
  const SavedAccount bob{QStringLiteral("Bob@Example.com"), QStringLiteral("pw"), QStringLiteral("bob")};
  const SavedAccount cat{QStringLiteral("cat@example.com"), QStringLiteral("pw"), QStringLiteral("cat")};
  h.profile().setAccounts({amy, bob, cat});

  // The shown account: nothing at all, not even the call question.
  static_cast<home_fixture::FakeCalls&>(h.calls()).calling = true;
  Accounts& accounts = h.families().accounts();
  auto same = social_test::track(accounts.switchAccount(bob, QString()));
  ASSERT_TRUE(test_support::spinUntil([&] { return same->done; }));
  EXPECT_EQ(confirms, 0);
  EXPECT_FALSE(h.standing().switching());

  // Leaving asks only about a call that runs here, not one shown from
  // another device.
  auto& call = static_cast<home_fixture::FakeCalls&>(h.calls());
  HomeAccounts direct(h);
  // The order matters because the counter is not cleared between rounds: it stays 0 after the call
  // on another device and becomes 1 after the one running here. Both rounds must allow leaving.
  for (const bool away : {true, false}) {
    call.awayNow = away;
    auto leaving = social_test::track(direct.confirmLeaveCall());
    ASSERT_TRUE(test_support::spinUntil([&] { return leaving->done; }));
    EXPECT_TRUE(leaving->value && *leaving->value);
    EXPECT_EQ(confirms, away ? 0 : 1) << away;
  }
  confirms = 0;
  call.awayNow = false;
  call.calling = false;

  // A fourth account is refused before the sign-in page.
  auto add = social_test::track(accounts.addAccount());
  ASSERT_TRUE(test_support::spinUntil([&] { return add->done; }));
  EXPECT_EQ(toasts, QStringList{L("最多同时登录 %s 个账号", 3)});
  EXPECT_EQ(signIns, 0);

  // Notification targets: mine opens here, another's switches.
  QStringList switched;
  // From here on switches are only written down, so the session stays bob for all the targets. The
  // cast holds because the factory above made this very type.
  static_cast<AccountsNotingSwitches&>(accounts).noted = &switched;
  // The first target names amy before bob but opens here, since the shown account wins over the
  // order. The second goes to amy, the first known name. The third is the shown account in other
  // letter case, but has no key, so it leaves no entry. The fourth switches to cat, and the last
  // two name nobody stored and do nothing.
  for (const char* target : {"to:amy,bob|u:k1", "to:amy,cat|u:k2", "account:BOB@example.com", "account:cat@example.com|g:k3",
                             "account:nobody@example.com|u:k4", "to:zed|u:k5"}) {
    auto open = social_test::track(accounts.openForAccount(QString::fromUtf8(target)));
    ASSERT_TRUE(test_support::spinUntil([&] { return open->done; }));
  }
  EXPECT_EQ(opened, QStringList{"u:k1"});
  EXPECT_EQ(switched, (QStringList{"amy@example.com|u:k2", "cat@example.com|g:k3"}));

  // A background account that left: gone from the list, named by its
  // nickname or else its address.
  AccountStanding deleted;
  deleted.status = QStringLiteral("deleted");
  accounts.shadowGone(amy, deleted);
  AccountStanding reset;
  // A reset value with no status leads to the text about a changed password, while the deleted
  // status above leads to its own text.
  reset.reset = 5;
  accounts.shadowGone(cat, reset);
  // The first toast is the one about the account limit and is skipped. Amy has a nickname, cat has
  // none and is shown by address.
  EXPECT_EQ(toasts.mid(1), (QStringList{L("账号「%s」已注销，已从这台设备移除", QStringLiteral("Amy")),
                                        L("账号「%s」的密码已被修改，已从这台设备移除", cat.email)}));
  EXPECT_EQ(h.profile().accounts(), QList<SavedAccount>{bob});
  EXPECT_TRUE(accounts.railAccounts().isEmpty()) << "the rail lists the other accounts only";
}

TEST_F(StandingTest, SignOutsAndSwitchesLeftMidAwaitTouchNothing) {
  int notices = 0;
  int homes = 0;
  int signIns = 0;
  fakeWindow->onNotice = [&](QString, QString) -> QCoro::Task<void> {
    ++notices;
    co_return;
  };
  fakeWindow->onOpenHome = [&](Session, QString, bool) { ++homes; };
  fakeWindow->onShowSignIn = [&] { ++signIns; };
  // Each part starts with a fresh state on the unmodified environment, so the real families run.
  // The client and the counters are shared across all the parts.
  auto plugged = [&] {
    HomeEnvironment env = environment();
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    hub->profile().setDeviceId(QStringLiteral("me-1"));
  };
  // Waits for the request, keeps its pointer, destroys the state and only then answers. Draining
  // the events afterwards gives a late continuation the chance to run and be caught by the
  // counters.
  auto leaveAt = [&](const QString& path, const QByteArray& late) {
    ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(path) != nullptr; })) << path.toStdString();
    HeldClient::Call* call = http.waiting(path);
    hub.reset();
    HeldClient::answer(call, late);
    test_support::drainEvents();
  };
  const QByteArray noDevices = R"({"errCode":0,"data":{"usersInfo":[{"userID":"me","nickname":"me","ex":"{}"}]}})";
  const QByteArray signedIn =
      R"({"errCode":0,"data":{"userID":"u2","imToken":"t.t.t","chatToken":"c","qvSession":"s"}})";

  // The wait for a second read before a sign-out.
  plugged();
  const qsizetype asked = http.held.size();
  // Nothing has been sent yet at this point, as the flow first waits on the clock. Moving the
  // clock by 10 s after the state is gone wakes it, and it has to end without a new request.
  auto waiting = social_test::track(hub->families().standingRules().kicked({}));
  hub.reset();
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(test_support::spinUntil([&] { return waiting->done; }));
  EXPECT_EQ(http.held.size(), asked);

  // The second read itself.
  plugged();
  auto kick = social_test::track(hub->families().standingRules().kicked({}));
  // Five seconds are enough to end that wait, this time with the state still alive, so the read
  // goes out and can be left in flight.
  clock.advance(std::chrono::seconds(5));
  leaveAt(QStringLiteral("/user/get_users_info"), noDevices);
  ASSERT_TRUE(test_support::spinUntil([&] { return kick->done; }));

  // A switch waiting for its sign-in.
  plugged();
  auto switching = social_test::track(
      hub->families().accounts().switchAccount(SavedAccount{QStringLiteral("two@example.com"), QStringLiteral("pw"), QStringLiteral("u2")}, QString()));
  leaveAt(QStringLiteral("/account/login"), signedIn);
  ASSERT_TRUE(test_support::spinUntil([&] { return switching->done; }));

  // A hand-over waiting for the next account's sign-in: the account is
  // gone from the device all the same.
  ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{QStringLiteral("two@example.com"), QStringLiteral("pw"), QStringLiteral("u2")})));
  ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{QStringLiteral("me@example.com"), QStringLiteral("pw"), QStringLiteral("me")})));
  plugged();
  hub->profile().setDeviceId(std::nullopt);
  auto out = social_test::track(hub->families().accounts().finishLogout());
  leaveAt(QStringLiteral("/account/login"), signedIn);
  ASSERT_TRUE(test_support::spinUntil([&] { return out->done; }));
  // Read from storage, since the state no longer exists. One of the two accounts is left, so the
  // removal does not depend on the sign-in being completed.
  EXPECT_EQ(runTask(LocalStore::readAccounts()).size(), 1);

  // Checked once for all the parts: a late notice, page or sign-in from any of them would show up
  // here.
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(homes, 0);
  EXPECT_EQ(signIns, 0);
}

}  // namespace
