// Push registration, last-seen and group read times against the local
// service started in-process, and the pure rules beside them.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QDateTime>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "core/push_sync.h"
#include "core/read_times.h"
#include "core/seen_api.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "test_support.h"
#include "test_line.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

// Every test gets its own service and its own client, so request counts start from zero. Member
// order matters: net is constructed with endpoints, so endpoints must be declared first. Both go
// away before service, since members are destroyed in reverse order.
class InboxServices : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Argument 0 lets the system pick a free port, so runs side by side do not collide. A fatal
    // failure here makes GoogleTest skip the test body, which would have no service to talk to.
    ASSERT_NE(service.listen(0), 0);
    // The address is known only after listen. It is assigned into the existing object because net
    // was already constructed with that object.
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    // Queued events run here while service, net and endpoints still exist; the members are
    // destroyed only after TearDown returns.
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // Creates the account and its token directly in the service's state rather than through a
  // request, so the request log holds only what the test itself causes.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }

  // Picks the logged requests whose path matches exactly, in log order, and parses each body.
  // Refused requests count too, which RefusedPreferencesAreSentAgainNextTime relies on. The list
  // is built anew on each call, so an earlier result does not grow.
  QList<Json> bodiesTo(const char* path) const {
    QList<Json> out;
    for (const auto& r : service.requestLog()) {
      if (r.path == QLatin1String(path)) out << r.json();
    }
    return out;
  }

  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client; its own limits on the system clock.
  test_line::Real net{systemClock(), endpoints};
};

// ------------------------------------------------------------ push

TEST_F(InboxServices, PreferencesAreSentOnlyWhenTheyChange) {
  const Session ann = account(QStringLiteral("ann"));
  // The record of what was last sent is shared by the calls below. It is what lets the second and
  // third call find nothing new to send.
  auto sent = std::make_shared<PushPrefsSent>();
  runTask(PushSync::prefs(net.line, ann, true, {QStringLiteral("u:9"), QStringLiteral("g:1")}, QStringLiteral("ding"), sent));
  runTask(PushSync::prefs(net.line, ann, true, {QStringLiteral("u:9"), QStringLiteral("g:1")}, QStringLiteral("ding"), sent));
  // The same two IDs in another order count as no change, so a caller need not keep its muted list
  // sorted.
  runTask(PushSync::prefs(net.line, ann, true, {QStringLiteral("g:1"), QStringLiteral("u:9")}, QStringLiteral("ding"), sent));
  ASSERT_EQ(bodiesTo("/svc/push/prefs").size(), 1);
  // The muted list goes out sorted: the first call gave u:9 before g:1, the body holds g:1 first.
  // Comparing the dumped text checks the array order as well as the values.
  EXPECT_EQ(bodiesTo("/svc/push/prefs")[0].dump(),
            Json({{"userID", ann.userID.toStdString()}, {"muted", {"g:1", "u:9"}}, {"alerts", true}, {"sound", "ding"}})
                .dump());
  EXPECT_EQ(localservice::InboxState::of(service.state()).pushPrefs.value(ann.userID)["alerts"], true);

  // An empty sound is left out; a change is sent.
  runTask(PushSync::prefs(net.line, ann, false, {}, QString(), sent));
  ASSERT_EQ(bodiesTo("/svc/push/prefs").size(), 2);
  EXPECT_FALSE(bodiesTo("/svc/push/prefs")[1].contains("sound"));

  // What another account's home sent is no reason to skip.
  const Session bob = account(QStringLiteral("bob"));
  // Bob sends exactly the values Ann sent last, but with a fresh record, so the count still goes
  // from 2 to 3.
  runTask(PushSync::prefs(net.line, bob, false, {}, QString(), std::make_shared<PushPrefsSent>()));
  EXPECT_EQ(bodiesTo("/svc/push/prefs").size(), 3);
}

TEST_F(InboxServices, RefusedPreferencesAreSentAgainNextTime) {
  Session ann = account(QStringLiteral("ann"));
  const QString good = ann.token;
  ann.token = QStringLiteral("not-a-token");
  auto sent = std::make_shared<PushPrefsSent>();
  // The refusal does not come out of the task as an exception, or this line would end the test. It
  // must also leave the record unset, otherwise the next call with the good token would be skipped
  // as unchanged.
  runTask(PushSync::prefs(net.line, ann, true, {}, QStringLiteral("ding"), sent));
  ann.token = good;
  runTask(PushSync::prefs(net.line, ann, true, {}, QStringLiteral("ding"), sent));
  runTask(PushSync::prefs(net.line, ann, true, {}, QStringLiteral("ding"), sent));
  // Three calls make two requests: the refused one and the successful retry. The third call
  // matches what the retry recorded and sends nothing.
  EXPECT_EQ(bodiesTo("/svc/push/prefs").size(), 2);
  EXPECT_TRUE(localservice::InboxState::of(service.state()).pushPrefs.contains(ann.userID));
}

TEST_F(InboxServices, WithoutADeviceIDOnlyReadsAndPreferencesAreSent) {
  const Session ann = account(QStringLiteral("ann"));
  // Registering, dropping and keeping are about a device, so with an empty ID these three calls
  // must end without a request. The read and desk calls concern the account and still go out.
  runTask(PushSync::registerDevice(net.line, ann, PushDevice{QString(), true}));
  runTask(PushSync::drop(net.line, ann, QString()));
  runTask(PushSync::keepOnly(net.line, {ann.userID}, QString()));
  runTask(PushSync::read(net.line, ann, QStringLiteral("u:42"), QString()));
  runTask(PushSync::desk(net.line, ann, true));
  EXPECT_TRUE(bodiesTo("/svc/push/device").isEmpty());
  EXPECT_TRUE(bodiesTo("/svc/push/device/keep").isEmpty());
  ASSERT_EQ(bodiesTo("/svc/push/read").size(), 1);
  // The read report keeps its rid key with an empty string instead of leaving the key out.
  EXPECT_EQ(bodiesTo("/svc/push/read")[0]["rid"], "");
  EXPECT_EQ(localservice::InboxState::of(service.state()).deskActive.value(ann.userID), true);
}

TEST_F(InboxServices, DeviceRegistrationFollowsTheAccountsKept) {
  const QString rid = QStringLiteral("rid-1");
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  runTask(PushSync::registerDevice(net.line, ann, PushDevice{rid, true}));
  // The flag differs between the two accounts on one device. Only Ann, registered with true, must
  // end up in hiddenPushes, while both are listed in pushDevices.
  runTask(PushSync::registerDevice(net.line, bob, PushDevice{rid, false}));
  // A reference into the live state, so the checks further down see what later requests changed
  // without fetching it again.
  auto& inbox = localservice::InboxState::of(service.state());
  EXPECT_EQ(inbox.pushDevices.value(QStringLiteral("rid-1")), (QSet<QString>{ann.userID, bob.userID}));
  EXPECT_EQ(inbox.hiddenPushes.value(QStringLiteral("rid-1")), QSet<QString>{ann.userID});

  // The list holds a blank and Ann twice on purpose. Four entries go in and two come out: the
  // blank and the repeat are removed before sending.
  runTask(PushSync::keepOnly(net.line, {ann.userID, QString(), ann.userID, QStringLiteral("someone")}, rid));
  ASSERT_EQ(bodiesTo("/svc/push/device/keep").size(), 1);
  EXPECT_EQ(bodiesTo("/svc/push/device/keep")[0]["userIDs"], Json({ann.userID.toStdString(), "someone"}));
  // Bob was not in the list, so he loses the device. The unknown "someone" was in it but gains
  // nothing: keeping narrows the registered set and never adds to it.
  EXPECT_EQ(inbox.pushDevices.value(QStringLiteral("rid-1")), QSet<QString>{ann.userID});

  runTask(PushSync::drop(net.line, ann, rid));
  runTask(PushSync::read(net.line, ann, QStringLiteral("u:42"), rid));
  EXPECT_EQ(bodiesTo("/svc/push/read").last()["rid"], "rid-1");
  EXPECT_TRUE(inbox.pushDevices.value(QStringLiteral("rid-1")).isEmpty());
  // Dropping uses the same path as registering and is told apart by the remove flag, so the last
  // body on that path is the drop.
  EXPECT_EQ(bodiesTo("/svc/push/device").last()["remove"], true);
}

// ------------------------------------------------------------ last seen

TEST(SeenInfoTest, EntriesReadLeniently) {
  struct Case {
    const char* entry;
    SeenInfo expected;
  };
  // A known band wins over a time, as in the second case, where the time is discarded. Without a
  // band a positive time is needed, else the result is "long" and online is dropped too. A time
  // may be a string of digits or a fraction, which is cut to whole milliseconds, but online must
  // be a real boolean: the number 1 reads as false.
  const Case cases[] = {
      {R"({"at": 1700000000000, "online": true, "band": ""})", {1700000000000, true, ""}},
      {R"({"band": "week", "at": 1700000000000})", {0, false, "week"}},
      {R"({"at": 0, "online": true})", {0, false, "long"}},
      {R"({"band": "yesterday"})", {0, false, "long"}},
      {R"({"at": "1700000000000", "online": 1})", {1700000000000, false, ""}},
      {R"({"at": 1700000000000.9})", {1700000000000, false, ""}},
      {R"("broken")", {0, false, "long"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(SeenInfo::from(json_read::parse(c.entry)), c.expected);
  }
}

TEST_F(InboxServices, LookTouchAndPrivacyRoundTrip) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const Session cat = account(QStringLiteral("cat"));
  runTask(SeenApi(net.line, bob).touch(true));
  runTask(SeenApi(net.line, cat).touch(false));
  EXPECT_EQ(runTask(SeenApi(net.line, cat).setPrivacy(SeenPrivacy::none)), SeenPrivacy::none);
  EXPECT_EQ(runTask(SeenApi(net.line, ann).setPrivacy(SeenPrivacy::friends)), SeenPrivacy::friends);

  // Bob and Cat stand first because the request is cut to 200 IDs. The list has 2 + 248 = 250
  // entries, and the last 50 are not sent; placed at the end, these two would be lost.
  QStringList ids{bob.userID, cat.userID};
  for (int i = 0; i < 248; ++i) ids << QStringLiteral("u%1").arg(i);
  const SeenApi::Look look = runTask(SeenApi(net.line, ann).look(ids));
  EXPECT_EQ(bodiesTo("/svc/seen").last()["userIDs"].size(), 200u);
  EXPECT_EQ(look.me, SeenPrivacy::friends);
  ASSERT_TRUE(look.users.contains(bob.userID));
  EXPECT_GT(look.users[bob.userID].at, 0);
  EXPECT_TRUE(look.users[bob.userID].online);
  // Cat did touch just now, but with privacy none the answer gives only a band: time 0, not
  // online, "recent".
  EXPECT_EQ(look.users[cat.userID], (SeenInfo{0, false, QStringLiteral("recent")}));
  // A refusal reaches the caller.
  Session stranger = ann;
  stranger.token = QStringLiteral("x.y.z");
  EXPECT_THROW(runTask(SeenApi(net.line, stranger).look({})), ChatApiException);
}

// With "friends", only the people on my friend list learn my time; the
// rest see a band, as everyone does with "none".
TEST_F(InboxServices, FriendsOnlyPrivacyDisclosesToFriendsOnly) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const Session cat = account(QStringLiteral("cat"));
  runTask(SeenApi(net.line, ann).touch(true));
  runTask(SeenApi(net.line, ann).setPrivacy(SeenPrivacy::friends));
  // Written straight into Ann's list only. Whose list holds the entry decides who learns the time,
  // so Bob's own list can stay empty.
  localservice::InboxState::of(service.state()).friends[ann.userID].append(localservice::FriendRecord{bob.userID, QString(), 1});
  // Cat keeps Ann on their own list; that is no friendship of Ann's.
  localservice::InboxState::of(service.state()).friends[cat.userID].append(localservice::FriendRecord{ann.userID, QString(), 1});

  const SeenInfo byBob = runTask(SeenApi(net.line, bob).look({ann.userID})).users.value(ann.userID);
  EXPECT_GT(byBob.at, 0);
  EXPECT_TRUE(byBob.online);
  EXPECT_EQ(runTask(SeenApi(net.line, cat).look({ann.userID})).users.value(ann.userID),
            (SeenInfo{0, false, QStringLiteral("recent")}));
  EXPECT_GT(runTask(SeenApi(net.line, ann).look({ann.userID})).users.value(ann.userID).at, 0) << "my own time, always";

  // Moving from friends to none takes the exact time away from Bob as well, although he is still
  // on Ann's list.
  runTask(SeenApi(net.line, ann).setPrivacy(SeenPrivacy::none));
  EXPECT_EQ(runTask(SeenApi(net.line, bob).look({ann.userID})).users.value(ann.userID),
            (SeenInfo{0, false, QStringLiteral("recent")}));
}

TEST(SeenLinesTest, BandsAndExactLines) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  const qint64 day = 86'400'000;
  const qint64 now = 1'700'000'000'000;
  // The upper edges belong to the nearer band: exactly 3 days is still "recent" and one
  // millisecond more is "week"; exactly 30 days is still "month" and one millisecond more is
  // "long". A time of 0 means unknown and reads as "long".
  EXPECT_EQ(seen_api::seenBandOf(now - 3 * day, now), QStringLiteral("recent"));
  EXPECT_EQ(seen_api::seenBandOf(now - 3 * day - 1, now), QStringLiteral("week"));
  EXPECT_EQ(seen_api::seenBandOf(now - 30 * day, now), QStringLiteral("month"));
  EXPECT_EQ(seen_api::seenBandOf(now - 30 * day - 1, now), QStringLiteral("long"));
  EXPECT_EQ(seen_api::seenBandOf(0, now), QStringLiteral("long"));
  EXPECT_EQ(seen_api::seenBandLine(QStringLiteral("odd")), QStringLiteral("很久没上线"));

  // Builds the instants in local time, so the expected clock times hold in whatever zone the test
  // runs.
  auto at = [](int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
  };
  // Shown at 00:10, a time of 23:50 is only 20 minutes old yet must read as yesterday: the
  // calendar day decides, not the elapsed hours. In another year the line gives the full date and
  // leaves the clock time out.
  const qint64 shown = at(2024, 3, 10, 0, 10);
  EXPECT_EQ(seen_api::seenExactLine(at(2024, 3, 9, 23, 50), shown), QStringLiteral("最后上线 昨天 23:50"));
  EXPECT_EQ(seen_api::seenExactLine(at(2024, 3, 10, 0, 5), shown), QStringLiteral("最后上线 00:05"));
  EXPECT_EQ(seen_api::seenExactLine(at(2024, 1, 2, 9, 5), shown), QStringLiteral("最后上线 1月2日 09:05"));
  EXPECT_EQ(seen_api::seenExactLine(at(2023, 12, 31, 9, 5), shown), QStringLiteral("最后上线 2023年12月31日"));
  l10n::qvApplyLang(std::nullopt);
}

// ------------------------------------------------------------ read times

TEST_F(InboxServices, MarksWithinTheDebounceSendOnlyTheHighest) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  service.state().groups().create(QStringLiteral("g1"), ann.userID, {ann.userID, bob.userID}, 0);
  // Only the debounce follows this clock; the requests themselves go over the real connection. It
  // is declared before the ReadTimes objects so that it outlives them.
  FakeClock clock;
  ReadTimes reads(NetLine(net.http, clock, endpoints), ann);
  // Marks 5, 7 and 6 collapse to 7, so a lower mark arriving later does not pull the value back.
  // The mark without a group must cause no request of its own.
  reads.mark(QStringLiteral("g1"), 5);
  reads.mark(QStringLiteral("g1"), 7);
  reads.mark(QStringLiteral("g1"), 6);
  reads.mark(QString(), 9);
  // 1999 ms plus the 1 ms below reach the default debounce of 2000 ms. Checking on both sides of
  // the edge pins the exact delay.
  clock.advance(1999ms);
  EXPECT_TRUE(bodiesTo("/svc/reads/mark").isEmpty());
  clock.advance(1ms);
  // Advancing the fake clock only starts the request. It reaches the service through the event
  // loop, so the test has to spin until it is logged.
  ASSERT_TRUE(test_support::spinUntil([&] { return bodiesTo("/svc/reads/mark").size() == 1; }));
  EXPECT_EQ(bodiesTo("/svc/reads/mark")[0]["seq"], 7);
  // The service has the mark; one more round trip lets the client take its
  // answer too before the next mark is judged against it.
  test_support::drainEvents();
  runTask(reads.times(QStringLiteral("g1"), 1));

  // Not above the confirmed mark: nothing; a dispose drops what waits.
  reads.mark(QStringLiteral("g1"), 7);
  // With 7 already confirmed, marking 7 again must not even start a timer; checking the timers
  // shows this without waiting.
  EXPECT_EQ(clock.pendingTimers(), 0);
  reads.mark(QStringLiteral("g1"), 9);
  reads.dispose();
  // Well past the 2 seconds that mark 9 would have waited, so a timer that survived dispose would
  // have fired by now.
  clock.advance(5s);
  test_support::drainEvents();
  EXPECT_EQ(bodiesTo("/svc/reads/mark").size(), 1);

  // Bob reads up to 9; the times of message 7 name both readers.
  ReadTimes bobReads(NetLine(net.http, clock, endpoints), bob);
  bobReads.mark(QStringLiteral("g1"), 9);
  clock.advance(2s);
  ASSERT_TRUE(test_support::spinUntil([&] { return bodiesTo("/svc/reads/mark").size() == 2; }));
  test_support::drainEvents();
  // Ann confirmed 7 and Bob 9, so both have read message 7. Sequence 10 lies above both marks and
  // gives no readers.
  const QHash<QString, std::int64_t> times = runTask(reads.times(QStringLiteral("g1"), 7));
  EXPECT_EQ(times.keys().size(), 2);
  EXPECT_GT(times.value(bob.userID), 0);
  EXPECT_TRUE(runTask(reads.times(QStringLiteral("g1"), 10)).isEmpty());
  // No request without a group or a sequence; a refusal reads as no times.
  const int asked = bodiesTo("/svc/reads/list").size();
  EXPECT_TRUE(runTask(reads.times(QStringLiteral("g1"), 0)).isEmpty());
  EXPECT_EQ(bodiesTo("/svc/reads/list").size(), asked);
  EXPECT_TRUE(runTask(reads.times(QStringLiteral("nope"), 3)).isEmpty());
}

// Two objects of one account keep their own limits: a short debounce made
// for one does not leak into the other.
TEST_F(InboxServices, EachReadTimesDebouncesByItsOwnLimits) {
  const Session ann = account(QStringLiteral("ann"));
  service.state().groups().create(QStringLiteral("g1"), ann.userID, {ann.userID}, 0);
  service.state().groups().create(QStringLiteral("g2"), ann.userID, {ann.userID}, 0);
  FakeClock clock;
  ReadTimes::Timeouts quick;
  quick.debounce = 300ms;
  ReadTimes fast(NetLine(net.http, clock, endpoints), ann, quick);
  ReadTimes usual(NetLine(net.http, clock, endpoints), ann);
  fast.mark(QStringLiteral("g1"), 3);
  usual.mark(QStringLiteral("g2"), 4);
  clock.advance(299ms);
  EXPECT_TRUE(bodiesTo("/svc/reads/mark").isEmpty());
  clock.advance(1ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return bodiesTo("/svc/reads/mark").size() == 1; }));
  EXPECT_EQ(bodiesTo("/svc/reads/mark")[0]["groupID"], "g1");
  // 299 + 1 + 1699 = 1999 ms since both marks, one short of the default. The events are drained
  // before counting so that a request sent too early would show up.
  clock.advance(1699ms);
  test_support::drainEvents();
  EXPECT_EQ(bodiesTo("/svc/reads/mark").size(), 1);
  clock.advance(1ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return bodiesTo("/svc/reads/mark").size() == 2; }));
  EXPECT_EQ(bodiesTo("/svc/reads/mark")[1]["groupID"], "g2");
}

TEST(ReadersTest, TimedReadersFirstInTimeOrderThenTheRest) {
  // The third value is each member's read sequence and is compared with message 5. A member counts
  // as a reader with a recorded time or a sequence that reaches the message, so b, with 2 and no
  // time, drops out while c, also with 2, stays because of its time.
  const QList<ReaderMember> members = {
      {QString(), QStringLiteral("A"), 10, QStringLiteral("a")},  // read by sequence only
      {QString(), QStringLiteral("B"), 2, QStringLiteral("b")},   // not read
      {QString(), QStringLiteral("C"), 2, QStringLiteral("c")},   // a time wins over the sequence
      {QString(), QStringLiteral("D"), 10, QStringLiteral("d")},
      {QString(), QStringLiteral("E"), 10, QStringLiteral("e")},
  };
  const QHash<QString, std::int64_t> times{{QStringLiteral("c"), 300}, {QStringLiteral("d"), 100},
                                           {QStringLiteral("e"), 300}};
  QStringList order;
  for (const SeenReader& r : read_times::orderReaders(members, 5, times)) {
    order << r.userID + QLatin1Char('@') + QString::number(r.readAt);
  }
  // Times rise from 100 to 300, and c and e, tied at 300, come out in member order. Member a is
  // known only by sequence, so it goes last with time 0.
  EXPECT_EQ(order, (QStringList{QStringLiteral("d@100"), QStringLiteral("c@300"), QStringLiteral("e@300"),
                                QStringLiteral("a@0")}));
}

TEST(ReadersTest, GroupSettingsAndReadTimeLabels) {
  struct Setting {
    const char* value;
    int cap;
    int top;
  };
  // Cap and top accept different values. 20 suits neither and gives the defaults 100 and 10; 30 is
  // accepted as top but not as cap; -1 is accepted as cap but not as top. The number may come as a
  // string, as with "50", while 0 is a real value and not a missing one.
  const Setting settings[] = {
      {"50", 50, 50}, {"\"50\"", 50, 50}, {"20", 100, 10}, {"-1", -1, 10},
      {"30", 100, 30}, {"null", 100, 10}, {"0", 0, 0},     {"10.0", 100, 10},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(read_times::seenCapOf(json_read::parse(s.value)), s.cap);
    EXPECT_EQ(read_times::seenTopOf(json_read::parse(s.value)), s.top);
  }

  l10n::qvApplyLang(l10n::QvLang::zh);
  auto at = [](int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
  };
  // Yesterday is tested before the year: 31 December seen on 1 January reads as yesterday with its
  // time, not as a full date of another year.
  EXPECT_EQ(read_times::readAtLabel(at(2023, 12, 31, 22, 0), at(2024, 1, 1, 8, 0)), QStringLiteral("昨天 22:00"));
  EXPECT_EQ(read_times::readAtLabel(at(2024, 1, 1, 7, 5), at(2024, 1, 1, 8, 0)), QStringLiteral("07:05"));
  EXPECT_EQ(read_times::readAtLabel(at(2024, 2, 3, 7, 5), at(2024, 5, 1, 8, 0)), QStringLiteral("2月3日 07:05"));
  EXPECT_EQ(read_times::readAtLabel(at(2022, 2, 3, 7, 5), at(2024, 5, 1, 8, 0)), QStringLiteral("2022年2月3日"));
  // Time 0 is what orderReaders gives a reader known only by sequence, so its label must be empty
  // rather than a date in 1970.
  EXPECT_EQ(read_times::readAtLabel(0, at(2024, 5, 1, 8, 0)), QString());
  // These plain tests have no fixture to undo the language, so they reset it themselves.
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
