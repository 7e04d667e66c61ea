// The hub's stores: one change notice per event-loop turn naming the parts
// that differ from what observers last heard, nothing for equal values or
// a turn that ends where it began, the saves their mutators make, and the
// invariants the mutators keep.
#include <functional>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "test_support.h"

namespace {

class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LocalStore::openAt(dir.path())); }
  void TearDown() override { LocalStore::close(); }

  // The notices `store` gives while `act` runs and the turn ends.
  template <typename Store>
  std::vector<typename Store::Parts> heard(Store& store, const std::function<void()>& act) {
    std::vector<typename Store::Parts> out;
    const auto c = QObject::connect(&store, &Store::changed, [&](typename Store::Parts p) { out.push_back(p); });
    act();
    EXPECT_TRUE(out.empty()) << "told before the turn ended";
    test_support::drainEvents();
    QObject::disconnect(c);
    return out;
  }

  QTemporaryDir dir;
};

LoginDevice deviceOf(const QString& id) {
  LoginDevice d;
  d.id = id;
  return d;
}

using PP = ProfileStore::Part;
using SP = StandingStore::Part;

TEST_F(StoresTest, EachProfileMutatorTellsItsPartOnceAndNothingForTheSameValue) {
  Person own;
  own.nickname = QStringLiteral("Amy");
  own.addPolicy = QStringLiteral("open");
  struct Case {
    const char* name;
    std::function<void(ProfileStore&)> change;
    ProfileStore::Parts parts;
  };
  const std::vector<Case> cases = {
      {"own record", [&](ProfileStore& s) { s.takeOwn(own); }, PP::Identity},
      {"own record with devices",
       [&](ProfileStore& s) {
         Person withDevices = own;
         withDevices.devices = {deviceOf(QStringLiteral("d1"))};
         s.takeOwn(withDevices);
       },
       PP::Identity | PP::Device},
      {"nickname", [](ProfileStore& s) { s.setMyNick(QStringLiteral("Amy")); }, PP::Identity},
      {"accounts", [](ProfileStore& s) { s.setAccounts({SavedAccount{QStringLiteral("a@x.com")}}); }, PP::Accounts},
      {"sound switch", [](ProfileStore& s) { s.setAlerts(false); }, PP::Alerts},
      {"banner switch", [](ProfileStore& s) { s.setBanners(false); }, PP::Alerts},
      {"message sound", [](ProfileStore& s) { s.setAlertSound(QStringLiteral("msg_io")); }, PP::Alerts},
      {"ringtone", [](ProfileStore& s) { s.setRingSound(QStringLiteral("ring_luna")); }, PP::Alerts},
      {"list width", [](ProfileStore& s) { s.setListWidth(320); }, PP::ListWidth},
      {"device ID", [](ProfileStore& s) { s.setDeviceId(QStringLiteral("d1")); }, PP::Device},
      {"device list", [](ProfileStore& s) { s.setDevices({deviceOf(QStringLiteral("d1"))}); }, PP::Device},
      {"device noted", [](ProfileStore& s) { s.markDeviceNoted(); }, PP::Device},
      {"join time", [](ProfileStore& s) { s.noteJoinedAt(1000); }, PP::Device},
      {"kicked", [](ProfileStore& s) { s.markKicked(); }, PP::Kicked},
  };
  for (const Case& c : cases) {
    ProfileStore store(QStringLiteral("me"));
    EXPECT_EQ(heard(store, [&] { c.change(store); }), std::vector<ProfileStore::Parts>{c.parts}) << c.name;
    EXPECT_TRUE(heard(store, [&] { c.change(store); }).empty()) << c.name << ": the same value again";
  }
}

TEST_F(StoresTest, AProfileBurstIsToldOnceAndATurnEndingWhereItBeganIsNotTold) {
  ProfileStore store(QStringLiteral("me"));
  const auto burst = heard(store, [&] {
    for (int i = 0; i < 5; ++i) store.setMyNick(QStringLiteral("n%1").arg(i));
    store.setBanners(false);
  });
  EXPECT_EQ(burst, std::vector<ProfileStore::Parts>{PP::Identity | PP::Alerts});
  EXPECT_EQ(store.myNick(), QStringLiteral("n4")) << "read at once, before the notice";

  const auto back = heard(store, [&] {
    store.setMyNick(QStringLiteral("other"));
    store.setMyNick(QStringLiteral("n4"));
    store.setListWidth(300);
  });
  EXPECT_EQ(back, std::vector<ProfileStore::Parts>{PP::ListWidth}) << "the nickname ended where observers left it";
}

TEST_F(StoresTest, ProfileSettingsAreSavedByTheirMutatorsAndReadBackByTheNextStart) {
  {
    ProfileStore store(QStringLiteral("me"));
    store.setAlerts(false);
    store.setBanners(false);
    store.setAlertSound(QStringLiteral("msg_io"));
    store.setRingSound(QStringLiteral("ring_luna"));
    store.setListWidth(333);
    EXPECT_FALSE(LocalStore::readListWidth()) << "a drag's step is not saved";
    store.keepListWidth();
    store.noteJoinedAt(1234);
  }
  EXPECT_FALSE(LocalStore::readAlerts());
  EXPECT_FALSE(LocalStore::readBanners());
  EXPECT_EQ(LocalStore::readAlertSound(), QStringLiteral("msg_io"));
  EXPECT_EQ(LocalStore::readRingSound(), QStringLiteral("ring_luna"));
  EXPECT_EQ(LocalStore::readListWidth(), 333.0);
  EXPECT_EQ(LocalStore::deviceJoinedAt(QStringLiteral("me")), 1234);
  EXPECT_EQ(LocalStore::deviceJoinedAt(QStringLiteral("other")), 0) << "the join time is the account's";

  ProfileStore next(QStringLiteral("me"));
  next.restoreAlerts();
  next.restoreListWidth();
  next.restoreJoinedAt();
  EXPECT_FALSE(next.soundOn());
  EXPECT_FALSE(next.notifyOn());
  EXPECT_EQ(next.messageSound(), QStringLiteral("msg_io"));
  EXPECT_EQ(next.ringSound(), QStringLiteral("ring_luna"));
  EXPECT_EQ(next.listWidth(), 333.0);
  EXPECT_EQ(next.joinedAt(), 1234);
}

TEST_F(StoresTest, RestoredSettingsAreNamesTheHostKnowsAndSaveNothing) {
  ASSERT_TRUE(LocalStore::saveAlertSound(QStringLiteral("default")));
  ProfileStore store(QStringLiteral("me"));
  store.restoreAlerts();
  EXPECT_EQ(store.messageSound(), QStringLiteral("msg_ceres"));
  EXPECT_EQ(store.ringSound(), QStringLiteral("ring_atria"));
  EXPECT_EQ(LocalStore::readAlertSound(), QStringLiteral("default")) << "a read writes nothing back";
  EXPECT_EQ(LocalStore::readRingSound(), QString());
}

TEST_F(StoresTest, DroppingAnAccountMatchesItsEmailAsTheAccountListDoes) {
  ProfileStore store(QStringLiteral("me"));
  const SavedAccount amy{QStringLiteral("Amy@x.com")};
  const SavedAccount bob{QStringLiteral("bob@x.com")};
  store.setAccounts({amy, bob});
  EXPECT_EQ(heard(store, [&] { store.dropAccount(QStringLiteral(" amy@X.com ")); }),
            std::vector<ProfileStore::Parts>{PP::Accounts});
  EXPECT_EQ(store.accounts(), QList<SavedAccount>{bob});
  EXPECT_TRUE(heard(store, [&] { store.dropAccount(QStringLiteral("cat@x.com")); }).empty())
      << "nothing dropped, nothing told";
}

TEST_F(StoresTest, EachStandingMutatorTellsItsPartOnceAndNothingForTheSameValue) {
  struct Case {
    const char* name;
    std::function<void(StandingStore&)> change;
    StandingStore::Parts parts;
  };
  const std::vector<Case> cases = {
      {"own standing", [](StandingStore& s) { s.setMyStanding(AccountStanding{QStringLiteral("muted")}); }, SP::Mine},
      {"peers", [](StandingStore& s) { s.setPeerStandings({{QStringLiteral("u"), AccountStanding{}}}); }, SP::Peers},
      {"one peer",
       [](StandingStore& s) { s.setPeerStanding(QStringLiteral("u"), AccountStanding{QStringLiteral("deleted")}); },
       SP::Peers},
      {"one hold", [](StandingStore& s) { s.setGroupHold(QStringLiteral("g"), QStringLiteral("frozen")); }, SP::Groups},
      {"the holds answer",
       [](StandingStore& s) { s.takeGroupHolds({{QStringLiteral("g"), GroupHold{QString(), {QStringLiteral("u")}}}}); },
       SP::Groups},
      {"device touch", [](StandingStore& s) { s.setDeviceTouchedAt(99); }, SP::Devices},
      {"devices known", [](StandingStore& s) { s.swapKnownDevices({QStringLiteral("d1")}); }, SP::Devices},
      {"switching", [](StandingStore& s) { s.setSwitching(true); }, SP::Switching},
  };
  for (const Case& c : cases) {
    StandingStore store(7);
    EXPECT_EQ(heard(store, [&] { c.change(store); }), std::vector<StandingStore::Parts>{c.parts}) << c.name;
    EXPECT_TRUE(heard(store, [&] { c.change(store); }).empty()) << c.name << ": the same value again";
  }
}

TEST_F(StoresTest, GroupHoldsKeepOnlyHeldGroupsAndTheAnswerReplacesWhatWasKnown) {
  StandingStore store(0);
  store.setGroupHold(QStringLiteral("old"), QStringLiteral("locked"));
  store.takeGroupHolds({
      {QStringLiteral("free"), GroupHold{QString(), {QStringLiteral("u1")}}},
      {QStringLiteral("held"), GroupHold{QStringLiteral("frozen"), {}}},
  });
  EXPECT_EQ(store.groupHolds(), (QMap<QString, QString>{{QStringLiteral("held"), QStringLiteral("frozen")}}));
  EXPECT_EQ(store.adminMuted().value(QStringLiteral("free")), QSet<QString>{QStringLiteral("u1")});
  EXPECT_TRUE(store.adminMuted().contains(QStringLiteral("held")));
  store.setGroupHold(QStringLiteral("held"), QString());
  EXPECT_TRUE(store.groupHolds().isEmpty()) << "an empty hold lifts it";
}

TEST_F(StoresTest, KnownDevicesAnswerNothingTheFirstTimeThenWhatWasKnown) {
  StandingStore store(0);
  EXPECT_EQ(store.deviceTouchedAt(), 0);
  EXPECT_EQ(StandingStore(42).deviceTouchedAt(), 42) << "the creation counts as the last touch";
  EXPECT_EQ(store.swapKnownDevices({QStringLiteral("a")}), std::nullopt);
  EXPECT_TRUE(store.devicesSeen());
  EXPECT_EQ(store.swapKnownDevices({QStringLiteral("a"), QStringLiteral("b")}), QSet<QString>{QStringLiteral("a")});
  EXPECT_EQ(store.swapKnownDevices({}), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(store.knownDevices(), QSet<QString>{});
}

TEST_F(StoresTest, AStoreThatGoesBeforeTheTurnEndsTellsNoOne) {
  int told = 0;
  {
    ProfileStore profile(QStringLiteral("me"));
    StandingStore standing(0);
    QObject::connect(&profile, &ProfileStore::changed, [&] { ++told; });
    QObject::connect(&standing, &StandingStore::changed, [&] { ++told; });
    profile.markKicked();
    standing.setSwitching(true);
  }
  test_support::drainEvents();
  EXPECT_EQ(told, 0);
}

}  // namespace
