// The device registry in the own profile document, device labels, and
// signing every account out of this device.
#include <chrono>
#include <memory>

#include <QDateTime>
#include <QSysInfo>

#include <gtest/gtest.h>

#include "../core/store_fixture.h"
#include "core/local_store.h"
#include "core/shadow_inbox.h"
#include "service_e2e.h"
#include "social/device_label.h"
#include "social/sign_out_all.h"

using namespace std::chrono_literals;
using namespace social_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

// A first of 0 stands for an unknown first sign-in, in which case the last activity counts as the
// device's age.
LoginDevice device(const QString& id, qint64 at, qint64 first = 0) {
  LoginDevice d;
  d.id = id;
  d.name = QStringLiteral("name ") + id;
  d.platform = 5;
  d.at = at;
  d.first = first;
  return d;
}

QStringList idsOf(const QList<LoginDevice>& devices) {
  QStringList out;
  for (const LoginDevice& d : devices) out << d.id;
  return out;
}

class Registry : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    me = account(QStringLiteral("ann"));
  }

  // A direct reference into the service's state. Reading or assigning it makes no request, so it
  // does not disturb the counts taken from the request log.
  QString& ex() { return service.state().accountByUserID(me.userID)->ex; }
  // Replaces the whole profile document. The bio is there to show that writing the registry leaves
  // the other fields alone.
  void listed(const QList<LoginDevice>& devices) {
    ProfileDoc doc;
    doc.bio = QStringLiteral("bio");
    doc.devices = devices;
    ex() = social_api::encodeProfile(doc);
  }
  QList<LoginDevice> stored() { return social_api::profileFromEx(ex()).devices; }
  int writesSince(qsizetype mark) const { return requestsSince(mark, QStringLiteral("/api/user/update_user_info")); }

  Session me;
  // The registry's stamps are read off the test's clock.
  test_line::Routed onClock{http, clock, endpoints};
  NetLine clocked = onClock.line;
};

TEST_F(Registry, NotingADeviceMergesItFirstAndKeepsFourOthers) {
  // By age (first sign-in, else last activity): b 100, c 200, a 300, d 400, e 500.
  listed({device(QStringLiteral("a"), 950, 300), device(QStringLiteral("b"), 100), device(QStringLiteral("c"), 990, 200),
          device(QStringLiteral("d"), 999, 400), device(QStringLiteral("e"), 900, 500)});
  // An older client wrote where a device was seen.
  Json doc = json_read::parse(ex());
  // Index 4 is "e", which survives the next write. Its place fields therefore vanish because they
  // are dropped, not because the device is.
  doc["devices"][4]["ip"] = "1.2.3.4";
  doc["devices"][4]["country"] = "Japan";
  ex() = json_read::dumpQ(doc);
  SocialApi api(clocked, me);

  // A time of 0 and a blank name show what is filled in: the clock's time for both stamps, "设备" as
  // the name, and a code of four characters made from the ID, padded with zeros, so "n" gives
  // 000N.
  LoginDevice fresh = device(QStringLiteral("n"), 0);
  fresh.name = QStringLiteral("  ");
  const QList<LoginDevice> written = runTask(api.noteDevice(fresh, true));
  // The new device leads and four of the five others stay. "b" goes as the oldest at 100; "c"
  // stays, as its age is 200. The rest keep their listed order and are not sorted by age.
  EXPECT_EQ(idsOf(written), (QStringList{"n", "a", "c", "d", "e"}));
  EXPECT_EQ(written[0].at, clock.nowMs());
  EXPECT_EQ(written[0].first, clock.nowMs());
  EXPECT_EQ(written[0].name, QStringLiteral("设备"));
  EXPECT_EQ(written[0].code, QStringLiteral("000N"));
  EXPECT_EQ(idsOf(stored()), idsOf(written));
  // Where devices were seen is dropped at this write and never written.
  EXPECT_FALSE(ex().contains(QStringLiteral("\"ip\"")));
  EXPECT_FALSE(ex().contains(QStringLiteral("\"country\"")));
  EXPECT_EQ(social_api::profileFromEx(ex()).bio, QStringLiteral("bio"));

  // A listed device keeps its first sign-in and stored name, and moves up.
  clock.advance(5s);
  // The empty name leaves the stored one in place, while the system name given here is taken over.
  // "d" moves to the front and keeps its first sign-in of 400.
  LoginDevice again = device(QStringLiteral("d"), 0);
  again.name.clear();
  again.os = QStringLiteral("Debian");
  const QList<LoginDevice> merged = runTask(api.noteDevice(again, false));
  EXPECT_EQ(idsOf(merged), (QStringList{"d", "n", "a", "c", "e"}));
  EXPECT_EQ(merged[0].first, 400);
  EXPECT_EQ(merged[0].at, clock.nowMs());
  EXPECT_EQ(merged[0].name, QStringLiteral("name d"));
  EXPECT_EQ(merged[0].os, QStringLiteral("Debian"));

  // Not listed and not forced: nothing is written.
  const qsizetype mark = service.requestLog().size();
  // The call still returns the list as stored, so a caller can show it without a write having
  // happened.
  EXPECT_EQ(idsOf(runTask(api.noteDevice(device(QStringLiteral("z"), 5), false))), idsOf(merged));
  EXPECT_EQ(writesSince(mark), 0);
}

TEST_F(Registry, DroppingRenamingAndStaleDevices) {
  constexpr qint64 kCutoff = 10'000;
  // One device for each rule: "this" is far too old but is the one named as current, "unknown" has
  // no time to judge by, "edge" lies exactly on the cutoff and stays, and "old" is 1 ms before it
  // and goes.
  listed({device(QStringLiteral("this"), 1), device(QStringLiteral("unknown"), 0), device(QStringLiteral("edge"), kCutoff),
          device(QStringLiteral("old"), kCutoff - 1), device(QStringLiteral("new"), kCutoff + 5)});
  SocialApi api(clocked, me);
  EXPECT_EQ(idsOf(runTask(api.dropStaleDevices(QStringLiteral("this"), kCutoff))),
            (QStringList{"this", "unknown", "edge", "new"}));

  // Index 2 is "edge" in the list that is left. The alias is trimmed before it is stored, and an
  // empty one clears it.
  EXPECT_EQ(runTask(api.renameDevice(QStringLiteral("  Desk  "), QStringLiteral("edge"))).value(2).alias,
            QStringLiteral("Desk"));
  EXPECT_EQ(stored().value(2).alias, QStringLiteral("Desk"));
  EXPECT_EQ(runTask(api.renameDevice(QString(), QStringLiteral("edge"))).value(2).alias, QString());

  // The first argument is the device to keep, the second the one to drop. Without a second, all
  // but the kept one go, so naming a device that is not listed empties the registry.
  EXPECT_EQ(idsOf(runTask(api.dropDevices(QStringLiteral("_gone"), QStringLiteral("edge")))),
            (QStringList{"this", "unknown", "new"}));
  EXPECT_EQ(idsOf(runTask(api.dropDevices(QStringLiteral("new")))), QStringList{"new"});
  EXPECT_TRUE(runTask(api.dropDevices(QStringLiteral("absent"))).isEmpty());
  EXPECT_TRUE(stored().isEmpty());
}

TEST_F(Registry, WithoutItsOwnRecordAnAccountWritesNoRegistry) {
  // A valid token for a user ID with no account behind it. Both calls must fail before they write,
  // even the one that forces an entry, since there is no profile to merge the registry into.
  const QString ghost = QStringLiteral("4000000002");
  SocialApi api(clocked, Session{ghost, service.state().issueToken(ghost, 5, localservice::TokenInfo::Kind::Im), QString(), QString()});
  const qsizetype mark = service.requestLog().size();
  EXPECT_TRUE(refusalOf(api.noteDevice(device(QStringLiteral("n"), 5), true)));
  EXPECT_TRUE(refusalOf(api.dropDevices(QStringLiteral("n"))));
  EXPECT_EQ(writesSince(mark), 0);
}

TEST(DeviceRoom, TheYoungestFourOthersStayInTheirOrder) {
  const struct {
    QList<LoginDevice> others;
    QStringList kept;
  } cases[] = {
      {{device("a", 1), device("b", 2), device("c", 3), device("d", 4)}, {"a", "b", "c", "d"}},
      {{device("a", 9, 5), device("b", 1), device("c", 3), device("d", 4), device("e", 8)}, {"a", "c", "d", "e"}},
      // With six, the two oldest (b 1, f 2) go.
      {{device("a", 9, 5), device("b", 1), device("c", 3), device("d", 4), device("e", 8), device("f", 2)},
       {"a", "c", "d", "e"}},
      // Equal ages: the earlier listed goes first.
      {{device("a", 7), device("b", 7), device("c", 7), device("d", 7), device("e", 7)}, {"b", "c", "d", "e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(idsOf(social_api::makeRoomForDevice(c.others)), c.kept);
}

TEST(DeviceLabel, NamesPlacesAndThisDevice) {
  // In English the translated country differs from its Chinese source, so the comparison shows
  // that a translation took place.
  l10n::qvApplyLang(l10n::QvLang::en);
  const QString japan = l10n::L(QStringLiteral("日本"));
  EXPECT_EQ(device_label::countryLabel(QStringLiteral("Japan")), japan);
  // An unknown country comes back trimmed but otherwise as given. The lookup minds case, so
  // "japan" is not recognised.
  EXPECT_EQ(device_label::countryLabel(QStringLiteral(" Narnia ")), QStringLiteral("Narnia"));
  EXPECT_EQ(device_label::countryLabel(QStringLiteral("japan")), QStringLiteral("japan"));
  EXPECT_EQ(device_label::countryLabel(QStringLiteral("  ")), QString());

  // Generic names say nothing about which machine is meant: blank ones, bare platform names, and
  // the default words in Chinese or the current language. Surrounding spaces are ignored, but a
  // longer name such as "MacBook Pro" counts as chosen.
  const std::pair<QString, bool> names[] = {
      {QStringLiteral("Mac"), true},          {QStringLiteral(" Linux "), true}, {QString(), true},
      {QStringLiteral("设备"), true},         {l10n::L(QStringLiteral("电脑")), true},
      {QStringLiteral("MacBook Pro"), false}, {QStringLiteral("ann-laptop"), false}};
  for (const auto& [name, generic] : names) EXPECT_EQ(device_label::isGenericDeviceName(name), generic) << name.toStdString();
  l10n::qvApplyLang(std::nullopt);

  // These expectations hold on Linux, where the tests are meant to run.
  EXPECT_EQ(device_label::fallbackDeviceName(), QStringLiteral("Linux"));
  const device_label::DeviceSnapshot self = runTask(device_label::describeThisDevice(QStringLiteral("171-ab-9z")));
  const QString host = QSysInfo::machineHostName().trimmed();
  EXPECT_EQ(self.name, host.isEmpty() ? QStringLiteral("Linux") : host);
  EXPECT_EQ(self.os, QSysInfo::prettyProductName().trimmed());
  // The code is the last four letters or digits of the ID in capitals: 171-ab-9z without its
  // dashes is 171ab9z, which ends in ab9z.
  EXPECT_EQ(self.code, QStringLiteral("AB9Z"));
}

// Two saved accounts on this device; one's server never answers.
class SignOutEverywhere : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Port 0 asks the system for a free one, so the address is known only after listening and the
    // endpoints are filled in here.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    http.forward = true;
  }
  void TearDown() override {
    // Lets any timer still waiting on the fake clock run out while the objects it may use exist.
    clock.advance(1h);
    test_support::drainEvents();
    StoreTest::TearDown();
  }

  // A saved account with a stored session whose registry lists this device
  // and another.
  Session saved(const QString& name) {
    auto& state = service.state();
    // A reference into the service's state, so setting ex below stores the registry without a
    // request.
    localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    const Session s{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QStringLiteral("chat"),
                    a.email};
    ProfileDoc doc;
    // Listed under the ID the sign-out will look for. Once this device is removed, exactly "phone"
    // is left.
    doc.devices = {device(LocalStore::deviceID(), 5), device(QStringLiteral("phone"), 6)};
    a.ex = social_api::encodeProfile(doc);
    EXPECT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{a.email, a.password, a.userID, name, QString(), 0})));
    runTask(LocalStore::saveSession(a.email, s.chatToken, s.token, QString(), a.userID, QDateTime::currentMSecsSinceEpoch()));
    return s;
  }
  QStringList registryOf(const Session& s) {
    return idsOf(social_api::profileFromEx(service.state().accountByUserID(s.userID)->ex).devices);
  }

  // The download cache the sign-out empties: it fails, and that is ignored.
  sign_out_all::ClearCache failingCache() {
    // The co_return after the throw makes this lambda a coroutine. The exception then comes out
    // where the task is awaited and not from the call itself.
    return [this]() -> QCoro::Task<void> {
      ++cacheClears;
      throw std::runtime_error("a failing cache is ignored");
      co_return;
    };
  }

  localservice::LocalService service;
  FakeHttp http;
  FakeClock clock;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Routed routed{http, clock, endpoints};
  NetLine line = routed.line;
  int cacheClears = 0;
};

TEST_F(SignOutEverywhere, TheReachableLeaveTheUnreachableAreWaitedForEightSeconds) {
  const Session ann = saved(QStringLiteral("ann"));
  const Session bob = saved(QStringLiteral("bob"));
  const QByteArray unreachable = bob.token.toUtf8();
  // Bob's requests are recognised by his token in the headers and left unanswered, while ann's go
  // through. Both accounts use the same service, so only the header tells them apart.
  http.hold = [unreachable](const net_client::HttpRequest& r) {
    for (const auto& [name, value] : r.headers) {
      if (name == "token" && value == unreachable) return true;
    }
    return false;
  };

  auto inboxes = std::make_shared<ShadowInbox>();
  const int generation = inboxes->generation();
  // The line runs on the fake clock, so the wait for bob ends exactly when the test says so.
  auto leaving = track(sign_out_all::signOutEverywhere(line, platform_bridge_io::HostMedia(), QString(), inboxes, failingCache()));
  ASSERT_TRUE(spinUntil([&] { return registryOf(ann) == QStringList{QStringLiteral("phone")}; }));
  settle();
  // Ann is already out, yet the sign-out waits on for bob: still at 7999 ms, and no longer at 8000
  // ms.
  EXPECT_FALSE(leaving->done);
  clock.advance(7999ms);
  settle();
  EXPECT_FALSE(leaving->done);
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return leaving->done; }));
  EXPECT_FALSE(leaving->error);

  // Bob's registry could not be reached and still lists this device, but locally both accounts and
  // their sessions are gone. Signing out here does not depend on the server's answer.
  EXPECT_EQ(registryOf(bob), (QStringList{LocalStore::deviceID(), QStringLiteral("phone")}));
  EXPECT_TRUE(runTask(LocalStore::readAccounts()).isEmpty());
  EXPECT_FALSE(runTask(LocalStore::readSession(ann.email)));
  EXPECT_FALSE(runTask(LocalStore::readSession(bob.email)));
  // The cache was cleared once and threw, and the sign-out above still ended without an error.
  EXPECT_EQ(cacheClears, 1);
  EXPECT_GT(inboxes->generation(), generation) << "the background inboxes were stopped";
  // The abandoned step asks nothing more once its answer comes late.
  const int asked = static_cast<int>(http.sent.size());
  // Answers the requests still pending from the abandoned step. If that step carried on, it would
  // send another request and the count would rise above the one taken before.
  for (int i = 0; i < http.sent.size(); ++i) {
    if (http.sent[i].pending()) http.reply(i, ok({{"usersInfo", Json::array()}}));
  }
  settle();
  EXPECT_EQ(http.sent.size(), asked);
}

}  // namespace
