// The hub's stores: one change notice per event-loop turn naming the parts
// that differ from what observers last heard, nothing for equal values or
// a turn that ends where it began, the saves their mutators make, and the
// invariants the mutators keep.
#include <functional>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "home/session/threads_store.h"
#include "test_support.h"
#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/saved_accounts.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"

namespace {

// Gives each test its own empty settings folder, opened before a store is made and closed
// afterwards, so a save made by one test cannot be read by the next.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LocalStore::openAt(dir.path())); }
  void TearDown() override { LocalStore::close(); }

  // The notices `store` gives while `act` runs and the turn ends.
  template <typename Store>
  std::vector<typename Store::Parts> heard(Store& store, const std::function<void()>& act) {
    // Collects through a direct connection, so a notice sent from inside `act` would already be in
    // the list when the first check looks. Changes made earlier in the same turn and not yet told
    // end up in the same notice, so callers drain the events first when they want `act` alone.
    std::vector<typename Store::Parts> out;
    const auto c = QObject::connect(&store, &Store::changed, [&](typename Store::Parts p) { out.push_back(p); });
    act();
    EXPECT_TRUE(out.empty()) << "told before the turn ended";
    test_support::drainEvents();
    // The slot writes to the local `out`, so the link must be cut before this returns; the store
    // lives on and may tell more.
    QObject::disconnect(c);
    return out;
  }

  // Removes its folder when the fixture is destroyed, which comes after TearDown has closed the
  // store.
  QTemporaryDir dir;
};

LoginDevice deviceOf(const QString& id) {
  LoginDevice d;
  d.id = id;
  return d;
}

using PP = ProfileStore::Part;
using SP = StandingStore::Part;
using PeP = PeopleStore::Part;
using GP = GroupsStore::Part;

// By default a request to "me", that is an incoming one; the tests of outgoing requests name both
// sides.
FriendRequest requestFrom(const QString& from, const QString& to = QStringLiteral("me")) {
  FriendRequest r;
  r.fromUserID = from;
  r.toUserID = to;
  return r;
}

// The default owner is someone other than "me", so a room made this way does not by itself make
// "me" staff.
GroupRoom roomOf(const QString& id, const QString& owner = QStringLiteral("owner")) {
  GroupRoom g;
  g.groupID = id;
  g.ownerUserID = owner;
  return g;
}

GroupMember memberOf(const QString& userID, int roleLevel) {
  GroupMember m;
  m.userID = userID;
  m.roleLevel = roleLevel;
  return m;
}

TEST_F(StoresTest, EachProfileMutatorTellsItsPartOnceAndNothingForTheSameValue) {
  Person own;
  own.nickname = QStringLiteral("Amy");
  own.addPolicy = QStringLiteral("open");
  // `change` is run twice on one store: the first run must give one notice with exactly `parts`,
  // the second none. Each value has to differ from what a new store holds, or the first run would
  // be silent too; that is why the switches are set to false.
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
         // The same record plus one device changes two parts, and both must arrive in a single
         // notice, not in two.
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
    // A new store for each case, so that no earlier case has already set the value and hidden the
    // change.
    ProfileStore store(QStringLiteral("me"));
    EXPECT_EQ(heard(store, [&] { c.change(store); }), std::vector<ProfileStore::Parts>{c.parts}) << c.name;
    EXPECT_TRUE(heard(store, [&] { c.change(store); }).empty()) << c.name << ": the same value again";
  }
}

TEST_F(StoresTest, AProfileBurstIsToldOnceAndATurnEndingWhereItBeganIsNotTold) {
  ProfileStore store(QStringLiteral("me"));
  const auto burst = heard(store, [&] {
    // The nickname passes through n0 to n4 and the banner switch flips, six writes in one turn,
    // yet observers get one notice that carries both parts.
    for (int i = 0; i < 5; ++i) store.setMyNick(QStringLiteral("n%1").arg(i));
    store.setBanners(false);
  });
  EXPECT_EQ(burst, std::vector<ProfileStore::Parts>{PP::Identity | PP::Alerts});
  EXPECT_EQ(store.myNick(), QStringLiteral("n4")) << "read at once, before the notice";

  const auto back = heard(store, [&] {
    // The comparison is with what was last told, n4, and not with the value before each write. The
    // width does change, so a notice is sent, and its parts show that the nickname was left out.
    store.setMyNick(QStringLiteral("other"));
    store.setMyNick(QStringLiteral("n4"));
    store.setListWidth(300);
  });
  EXPECT_EQ(back, std::vector<ProfileStore::Parts>{PP::ListWidth}) << "the nickname ended where observers left it";
}

TEST_F(StoresTest, ProfileSettingsAreSavedByTheirMutatorsAndReadBackByTheNextStart) {
  {
    // The inner scope ends this store before the next one starts. The settings are read straight
    // afterwards with no event loop turn in between, so the saves do not wait for the change
    // notice.
    ProfileStore store(QStringLiteral("me"));
    store.setAlerts(false);
    store.setBanners(false);
    store.setAlertSound(QStringLiteral("msg_io"));
    store.setRingSound(QStringLiteral("ring_luna"));
    // Moving the width changes the store alone; `keepListWidth` writes the value reached, so a
    // drag of many steps costs one save.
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
  // The sound and width settings are read without an account, while the join time is looked up by
  // user ID and is 0 for an account that has none.
  EXPECT_EQ(LocalStore::deviceJoinedAt(QStringLiteral("other")), 0) << "the join time is the account's";

  ProfileStore next(QStringLiteral("me"));
  // A new store takes up saved values when asked, one restore call per group: the sounds and
  // switches, the width, the join time.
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
  // "default" is saved but is not a sound the store accepts, so the restore falls back to
  // msg_ceres. No ringtone was saved at all, and that falls back to ring_atria.
  ASSERT_TRUE(LocalStore::saveAlertSound(QStringLiteral("default")));
  ProfileStore store(QStringLiteral("me"));
  store.restoreAlerts();
  EXPECT_EQ(store.messageSound(), QStringLiteral("msg_ceres"));
  EXPECT_EQ(store.ringSound(), QStringLiteral("ring_atria"));
  // The fallback stays in memory: the saved name is still the old one, and the missing ringtone is
  // still missing.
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
  // Bob remains, which shows that the match took out one account and not the whole list.
  EXPECT_EQ(store.accounts(), QList<SavedAccount>{bob});
  EXPECT_TRUE(heard(store, [&] { store.dropAccount(QStringLiteral("cat@x.com")); }).empty())
      << "nothing dropped, nothing told";
}

TEST_F(StoresTest, EachStandingMutatorTellsItsPartOnceAndNothingForTheSameValue) {
  // Works as the profile cases do: the first run gives one notice with exactly `parts`, the second
  // gives none. The case of the holds answer has an empty hold and one muted user, so a change in
  // the muted users alone must count as a change of the groups part.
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
    // The 7 is the starting touch time, so the 99 of the touch case is a real change.
    StandingStore store(7);
    EXPECT_EQ(heard(store, [&] { c.change(store); }), std::vector<StandingStore::Parts>{c.parts}) << c.name;
    EXPECT_TRUE(heard(store, [&] { c.change(store); }).empty()) << c.name << ": the same value again";
  }
}

TEST_F(StoresTest, GroupHoldsKeepOnlyHeldGroupsAndTheAnswerReplacesWhatWasKnown) {
  StandingStore store(0);
  // Known before the answer and absent from it, so it must be gone afterwards: the answer replaces
  // the holds and does not add to them.
  store.setGroupHold(QStringLiteral("old"), QStringLiteral("locked"));
  store.takeGroupHolds({
      {QStringLiteral("free"), GroupHold{QString(), {QStringLiteral("u1")}}},
      {QStringLiteral("held"), GroupHold{QStringLiteral("frozen"), {}}},
  });
  EXPECT_EQ(store.groupHolds(), (QMap<QString, QString>{{QStringLiteral("held"), QStringLiteral("frozen")}}));
  // The two maps are filled independently. "free" has no hold and stays out of the first but keeps
  // its muted user here, while "held" has nobody muted and still gets an entry with an empty set.
  EXPECT_EQ(store.adminMuted().value(QStringLiteral("free")), QSet<QString>{QStringLiteral("u1")});
  EXPECT_TRUE(store.adminMuted().contains(QStringLiteral("held")));
  store.setGroupHold(QStringLiteral("held"), QString());
  EXPECT_TRUE(store.groupHolds().isEmpty()) << "an empty hold lifts it";
}

TEST_F(StoresTest, KnownDevicesAnswerNothingTheFirstTimeThenWhatWasKnown) {
  StandingStore store(0);
  EXPECT_EQ(store.deviceTouchedAt(), 0);
  EXPECT_EQ(StandingStore(42).deviceTouchedAt(), 42) << "the creation counts as the last touch";
  // The swap stores the new set and returns the earlier one. No value means that nothing was known
  // yet, which differs from an empty set, the answer after a swap that stored no devices.
  EXPECT_EQ(store.swapKnownDevices({QStringLiteral("a")}), std::nullopt);
  EXPECT_TRUE(store.devicesSeen());
  EXPECT_EQ(store.swapKnownDevices({QStringLiteral("a"), QStringLiteral("b")}), QSet<QString>{QStringLiteral("a")});
  // Storing an empty set is a real change: the call still returns both earlier devices, and
  // afterwards the store knows none.
  EXPECT_EQ(store.swapKnownDevices({}), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(store.knownDevices(), QSet<QString>{});
}

TEST_F(StoresTest, EachPeopleMutatorTellsItsPartOnceAndNothingForTheSameValue) {
  // The cases below refer to this local, so it has to stay alive for as long as they run.
  const QString bob = QStringLiteral("bob");
  // Several mutators share a part: blocking and being blocked both tell Blocks, while erasing,
  // sealing and reviving all tell Strangers. For the lookup, the second run finds one already
  // under way and changes nothing.
  struct Case {
    const char* name;
    std::function<void(PeopleStore&)> change;
    PeopleStore::Parts parts;
  };
  const std::vector<Case> cases = {
      {"friends", [&](PeopleStore& s) { s.setFriends({Person::defaultFor(bob)}); }, PeP::Friends},
      {"friends loaded", [](PeopleStore& s) { s.markFriendsLoaded(); }, PeP::Friends},
      {"incoming requests", [&](PeopleStore& s) { s.takeIncomingRequests({requestFrom(bob)}); }, PeP::Requests},
      {"outgoing requests", [&](PeopleStore& s) { s.setOutgoingRequests({requestFrom(QStringLiteral("me"), bob)}); },
       PeP::Requests},
      {"one outgoing request", [&](PeopleStore& s) { s.putOutgoingRequest(requestFrom(QStringLiteral("me"), bob)); },
       PeP::Requests},
      {"blocked list", [&](PeopleStore& s) { s.setBlockedPeers({bob}); }, PeP::Blocks},
      {"one block", [&](PeopleStore& s) { s.block(bob); }, PeP::Blocks},
      {"blocked by", [&](PeopleStore& s) { s.setBlockedBy({bob}); }, PeP::Blocks},
      {"blocked by one", [&](PeopleStore& s) { s.markBlockedBy(bob); }, PeP::Blocks},
      {"erase", [&](PeopleStore& s) { s.erase(bob); }, PeP::Strangers},
      {"erased set", [&](PeopleStore& s) { s.setErasedPeers({bob}); }, PeP::Strangers},
      {"sealed", [&](PeopleStore& s) { s.setSealedPeers({bob}); }, PeP::Strangers},
      {"revived", [&](PeopleStore& s) { s.revive(bob); }, PeP::Strangers},
      {"direct open", [&](PeopleStore& s) { s.setDmOpen(bob, false); }, PeP::DirectOpen},
      {"lookup", [&](PeopleStore& s) { s.startDmLookup(bob); }, PeP::DirectOpen},
      {"name", [&](PeopleStore& s) { s.noteName(bob, QStringLiteral("Bob")); }, PeP::Names},
  };
  for (const Case& c : cases) {
    // A new store starts empty even though the erase cases save to the shared folder, because
    // saved peers come back only through `restoreErased`. Without that, the case of the erased set
    // would find bob there already and tell nothing.
    PeopleStore store(QStringLiteral("me"));
    EXPECT_EQ(heard(store, [&] { c.change(store); }), std::vector<PeopleStore::Parts>{c.parts}) << c.name;
    EXPECT_TRUE(heard(store, [&] { c.change(store); }).empty()) << c.name << ": the same value again";
  }
}

TEST_F(StoresTest, PeopleRemovalsTellOnlyWhenSomethingWasThere) {
  const QString bob = QStringLiteral("bob");
  PeopleStore store(QStringLiteral("me"));
  // Every removal is tried on an empty store. Those that return a result say false, and no notice
  // may follow.
  EXPECT_TRUE(heard(store, [&] {
                store.dropFriend(bob);
                EXPECT_FALSE(store.unerase(bob));
                store.unseal(bob);
                EXPECT_FALSE(store.takeRevived(bob));
                store.endDmLookup(bob);
              }).empty());
  store.setFriends({Person::defaultFor(bob), Person::defaultFor(QStringLiteral("cat"))});
  // Erased and revived are separate marks: reviving does not take away the erased one, so both can
  // still be removed below with a true result.
  store.erase(bob);
  store.revive(bob);
  ASSERT_TRUE(store.startDmLookup(bob));
  EXPECT_FALSE(store.startDmLookup(bob)) << "one lookup at a time";
  // Sends out the notices of the setup, so that the parts collected next come from the removals
  // alone.
  test_support::drainEvents();
  // Five removals in one turn give one notice. Bob leaves the friends, both of his marks are
  // Strangers, and the end of the lookup is DirectOpen; the second `takeRevived` finds nothing and
  // adds nothing.
  EXPECT_EQ(heard(store, [&] {
              store.dropFriend(bob);
              EXPECT_TRUE(store.unerase(bob));
              EXPECT_TRUE(store.takeRevived(bob));
              EXPECT_FALSE(store.takeRevived(bob)) << "once";
              store.endDmLookup(bob);
            }),
            std::vector<PeopleStore::Parts>{PeP::Friends | PeP::Strangers | PeP::DirectOpen});
  // The size is asserted first, since `first` on an empty list is not allowed.
  ASSERT_EQ(store.friends().size(), 1);
  EXPECT_EQ(store.friends().first().userID, QStringLiteral("cat"));
}

TEST_F(StoresTest, TheBlockedCountIsTheBlockedList) {
  PeopleStore store(QStringLiteral("me"));
  EXPECT_EQ(store.blockedCount(), 0);
  store.setBlockedPeers({QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(store.blockedCount(), 2);
  // "a" is already in the list and is not counted twice; "c" is new, so the count goes from 2 to
  // 3.
  store.block(QStringLiteral("a"));
  store.block(QStringLiteral("c"));
  EXPECT_EQ(store.blockedCount(), 3);
  EXPECT_EQ(store.blockedCount(), store.blockedPeers().size());
  store.setBlockedPeers({});
  EXPECT_EQ(store.blockedCount(), 0);
}

TEST_F(StoresTest, IncomingRequestsTakenFirstAreKnownAndLaterOnesAreNewOnce) {
  PeopleStore store(QStringLiteral("me"));
  const FriendRequest amy = requestFrom(QStringLiteral("amy"));
  const FriendRequest bob = requestFrom(QStringLiteral("bob"));
  EXPECT_FALSE(store.requestsKnown());
  // On the first list there is nothing to compare with, so amy is recorded and not reported as
  // new.
  EXPECT_TRUE(store.takeIncomingRequests({amy}).isEmpty()) << "the first list only becomes known";
  EXPECT_TRUE(store.requestsKnown());
  // A request is known by its sender and receiver joined with a colon, here "amy:me".
  EXPECT_TRUE(store.knownRequests().contains(QStringLiteral("amy:me")));
  // The return value holds the requests not seen before: amy is known from the first list, so bob
  // alone comes back.
  EXPECT_EQ(store.takeIncomingRequests({amy, bob}), QList<FriendRequest>{bob});
  EXPECT_TRUE(store.takeIncomingRequests({bob}).isEmpty()) << "each once";
  // Known requests are remembered apart from the current list. Amy was missing from the list taken
  // just before, yet her return is not new, and bob, who is missing now, stays known as well.
  EXPECT_TRUE(store.takeIncomingRequests({amy}).isEmpty()) << "known even when it left the list";
  EXPECT_EQ(store.incomingRequests(), QList<FriendRequest>{amy});
}

TEST_F(StoresTest, AnOutgoingRequestReplacesTheEarlierOneToTheSamePeerAndComesFirst) {
  PeopleStore store(QStringLiteral("me"));
  FriendRequest toBob = requestFrom(QStringLiteral("me"), QStringLiteral("bob"));
  const FriendRequest toCat = requestFrom(QStringLiteral("me"), QStringLiteral("cat"));
  // Bob starts second. Putting a request to him again moves it to the front and removes the
  // earlier one, so the list stays at two with cat behind.
  store.setOutgoingRequests({toCat, toBob});
  toBob.reqMsg = QStringLiteral("again");
  store.putOutgoingRequest(toBob);
  EXPECT_EQ(store.outgoingRequests(), (QList<FriendRequest>{toBob, toCat}));
}

TEST_F(StoresTest, ANameIsKeptOnlyWhenItSaysMoreThanTheID) {
  PeopleStore store(QStringLiteral("me"));
  // Three names that would be of no use: an empty one, one equal to the ID, and one without an ID
  // to file it under. None is stored and none is told.
  EXPECT_TRUE(heard(store, [&] {
                store.noteName(QStringLiteral("bob"), QString());
                store.noteName(QStringLiteral("bob"), QStringLiteral("bob"));
                store.noteName(QString(), QStringLiteral("Nobody"));
              }).empty());
  EXPECT_TRUE(store.nameCache().isEmpty());
  store.noteName(QStringLiteral("bob"), QStringLiteral("Bob"));
  // A later name replaces the earlier one for the same ID.
  store.noteName(QStringLiteral("bob"), QStringLiteral("Bobby"));
  EXPECT_EQ(store.nameCache().value(QStringLiteral("bob")), QStringLiteral("Bobby"));
}

TEST_F(StoresTest, ErasedPeersAndLeftGroupsAreSavedPerAccountAndRestoredNextTime) {
  {
    PeopleStore people(QStringLiteral("me"));
    GroupsStore groups(QStringLiteral("me"));
    // Each change is saved as it is made, so what is on disk afterwards is the result of all three
    // calls: bob is added and taken out again, and amy remains.
    people.erase(QStringLiteral("bob"));
    people.erase(QStringLiteral("amy"));
    people.unerase(QStringLiteral("bob"));
    groups.leave(QStringLiteral("g1"));
    // Given as g2, g1 but read back below as g1, g2, so the saved order does not follow the order
    // of the call. The set also replaces the earlier one, and g1 appears once.
    groups.setLeftGroups({QStringLiteral("g2"), QStringLiteral("g1")});
  }
  EXPECT_EQ(LocalStore::readErasedPeers(QStringLiteral("me")), QStringList{QStringLiteral("amy")});
  EXPECT_EQ(LocalStore::readLeftGroups(QStringLiteral("me")), (QStringList{QStringLiteral("g1"), QStringLiteral("g2")}));
  EXPECT_TRUE(LocalStore::readErasedPeers(QStringLiteral("other")).isEmpty()) << "the account's own";

  // New stores for the same account; they must take the sets from disk, as the ones that made the
  // changes are gone.
  PeopleStore people(QStringLiteral("me"));
  GroupsStore groups(QStringLiteral("me"));
  people.restoreErased();
  groups.restoreLeft();
  EXPECT_EQ(people.erasedPeers(), QSet<QString>{QStringLiteral("amy")});
  EXPECT_EQ(groups.leftGroups(), (QSet<QString>{QStringLiteral("g1"), QStringLiteral("g2")}));
}

TEST_F(StoresTest, EachGroupsMutatorTellsItsPartOnceAndNothingForTheSameValue) {
  // The cases refer to this local, which therefore has to outlive them.
  const QString g = QStringLiteral("g1");
  // The members, the admins, the staff mark and the noted roster all tell the same part, Rosters.
  // Noting a roster must tell even when neither a room nor members are known, as in that case
  // here.
  struct Case {
    const char* name;
    std::function<void(GroupsStore&)> change;
    GroupsStore::Parts parts;
  };
  const std::vector<Case> cases = {
      {"rooms", [&](GroupsStore& s) { s.setRooms({roomOf(g)}); }, GP::Rooms},
      {"left", [&](GroupsStore& s) { s.leave(g); }, GP::Left},
      {"left set", [&](GroupsStore& s) { s.setLeftGroups({g}); }, GP::Left},
      {"members", [&](GroupsStore& s) { s.setMembers(g, {memberOf(QStringLiteral("u"), 20)}); }, GP::Rosters},
      {"roster noted", [&](GroupsStore& s) { s.noteRoster(g); }, GP::Rosters},
      {"admins", [&](GroupsStore& s) { s.setAdmins(g, {QStringLiteral("u")}); }, GP::Rosters},
      {"staff", [&](GroupsStore& s) { s.markStaff(g); }, GP::Rosters},
  };
  for (const Case& c : cases) {
    // A new store per case again, so that leaving g1 in one case does not make the case of the
    // left set a repeat. The left groups saved on disk are not read, as nothing here restores
    // them.
    GroupsStore store(QStringLiteral("me"));
    EXPECT_EQ(heard(store, [&] { c.change(store); }), std::vector<GroupsStore::Parts>{c.parts}) << c.name;
    EXPECT_TRUE(heard(store, [&] { c.change(store); }).empty()) << c.name << ": the same value again";
  }
}

TEST_F(StoresTest, AWrittenRoomReplacesOnlyAListedOne) {
  GroupsStore store(QStringLiteral("me"));
  store.setRooms({roomOf(QStringLiteral("g1")), roomOf(QStringLiteral("g2"))});
  // Ends the turn of `setRooms`; otherwise its Rooms notice would show up in the next check, which
  // expects none.
  test_support::drainEvents();
  EXPECT_TRUE(heard(store, [&] { store.putRoom(roomOf(QStringLiteral("g3"))); }).empty()) << "not listed";
  GroupRoom renamed = roomOf(QStringLiteral("g2"));
  renamed.name = QStringLiteral("Two");
  EXPECT_EQ(heard(store, [&] { store.putRoom(renamed); }), std::vector<GroupsStore::Parts>{GP::Rooms});
  // `room` returns a null pointer for an unlisted group, so this is asserted before the name is
  // read through it.
  ASSERT_NE(store.room(QStringLiteral("g2")), nullptr);
  EXPECT_EQ(store.room(QStringLiteral("g2"))->name, QStringLiteral("Two"));
  EXPECT_EQ(store.rooms().size(), 2);
  EXPECT_EQ(store.room(QStringLiteral("g3")), nullptr);
}

TEST_F(StoresTest, ARosterTellsTheAdminsAndWhetherIRunTheGroup) {
  // `myRole` is the level "me" has in the roster and `owner` is what the room's record says.
  // Either can make me staff: a level of 60 or more, or being named as owner, as in the last case
  // with a level of just 20.
  struct Case {
    const char* name;
    QString owner;
    int myRole;
    bool staff;
  };
  const std::vector<Case> cases = {
      {"a member", QStringLiteral("boss"), 20, false},
      {"an admin", QStringLiteral("boss"), 60, true},
      {"just below admin", QStringLiteral("boss"), 59, false},
      {"the owner by the record", QStringLiteral("me"), 20, true},
  };
  for (const Case& c : cases) {
    GroupsStore store(QStringLiteral("me"));
    store.setRooms({roomOf(QStringLiteral("g"), c.owner)});
    // The roster has one person at each kind of level. "a" at 60 is an admin throughout, "m" at 20
    // never is, and "boss" at 100 is left out even in the last case, where the record names "me"
    // as the owner.
    store.setMembers(QStringLiteral("g"), {memberOf(QStringLiteral("me"), c.myRole), memberOf(QStringLiteral("a"), 60),
                                           memberOf(QStringLiteral("boss"), 100), memberOf(QStringLiteral("m"), 20)});
    store.noteRoster(QStringLiteral("g"));
    EXPECT_TRUE(store.rostersNoted().contains(QStringLiteral("g"))) << c.name;
    EXPECT_EQ(store.staffGroups().contains(QStringLiteral("g")), c.staff) << c.name;
    QSet<QString> admins{QStringLiteral("a")};
    // For the levels used here this adds "me" in the case of 60; 59 stays below the limit, and
    // owning the group at level 20 does not make me an admin.
    if (c.myRole >= 60) admins.insert(QStringLiteral("me"));
    EXPECT_EQ(store.admins().value(QStringLiteral("g")), admins) << c.name << ": the owner is not an admin";
  }
}

TEST_F(StoresTest, AStoreThatGoesBeforeTheTurnEndsTellsNoOne) {
  int told = 0;
  {
    ProfileStore profile(QStringLiteral("me"));
    StandingStore standing(0);
    PeopleStore people(QStringLiteral("me"));
    GroupsStore groups(QStringLiteral("me"));
    QObject::connect(&profile, &ProfileStore::changed, [&] { ++told; });
    QObject::connect(&standing, &StandingStore::changed, [&] { ++told; });
    QObject::connect(&people, &PeopleStore::changed, [&] { ++told; });
    QObject::connect(&groups, &GroupsStore::changed, [&] { ++told; });
    // Each of the four stores has one change waiting to be told when the scope ends and destroys
    // it. A notice that outlived its store would reach `told` in the drain below.
    profile.markKicked();
    standing.setSwitching(true);
    people.markFriendsLoaded();
    groups.leave(QStringLiteral("g"));
  }
  test_support::drainEvents();
  EXPECT_EQ(told, 0);
}

// Counts what the threads store asks to keep.
struct CountedKeeping : ThreadKeeping {
  // Called for a full save of the threads. The tests count it to show that the store itself does
  // not ask for one when threads are added or messages are set.
  void remember() override { ++saves; }
  void rememberDraft() override { ++draftSaves; }
  int saves = 0;
  int draftSaves = 0;
};

// Only the ID and the send time are filled in, which is all the ordering test looks at.
TextMessage sentAt(const QString& id, qint64 time) {
  TextMessage m;
  m.id = id;
  m.sendTime = time;
  return m;
}

using TP = ThreadsStore::Part;

TEST_F(StoresTest, EachThreadsMutatorNamesItsThreadOnceAndNothingWhenNothingIsThere) {
  // In each case the store starts with a thread under `p` and none under `q`, so `p` stands for an
  // existing key and `q` for a free or unknown one.
  const QString p = QStringLiteral("u:p");
  const QString q = QStringLiteral("u:q");
  struct Case {
    const char* name;
    std::function<void(ThreadsStore&)> change;
    ThreadsStore::Parts parts;  // none: not told
    // The threads named in the notice. Keys gathered over the turn arrive together as a set, so a
    // thread touched twice is named once.
    QSet<QString> keys;
  };
  const std::vector<Case> cases = {
      {"a new thread", [&](ThreadsStore& s) { s.insert(q, Thread(QStringLiteral("q"), false, {})); }, TP::List, {q}},
      {"a taken key hands out its record",
       [&](ThreadsStore& s) { s.insert(p, Thread(QStringLiteral("p"), false, QStringLiteral("other"))).muted = true; },
       TP::Records, {p}},
      {"a record replaced", [&](ThreadsStore& s) { s.upsert(p, Thread(QStringLiteral("p"), false, {})); }, TP::Records, {p}},
      {"edited in place", [&](ThreadsStore& s) { s.edit(p)->pinned = true; }, TP::Records, {p}},
      {"dropped", [&](ThreadsStore& s) { s.drop(p); }, TP::List, {p}},
      {"cleared", [&](ThreadsStore& s) { s.clear(); }, TP::List, {p}},
      {"a burst over two threads",
       [&](ThreadsStore& s) {
         // `p` is touched twice and `q` is new, which gives both parts and both keys in a single
         // notice. The keys are not split by part, so an observer cannot tell from them which
         // thread joined the list.
         s.edit(p)->unread = 2;
         s.insert(q, Thread(QStringLiteral("q"), false, {}));
         s.setDraft(p, QStringLiteral("hi"));
       },
       TP::List | TP::Records, {p, q}},
      {"no such thread to edit", [&](ThreadsStore& s) { EXPECT_EQ(s.edit(q), nullptr); }, {}, {}},
      {"no such thread to drop", [&](ThreadsStore& s) { EXPECT_FALSE(s.drop(q)); }, {}, {}},
      {"no such thread for messages", [&](ThreadsStore& s) { s.setMessages(q, {sentAt(QStringLiteral("m"), 1)}); }, {}, {}},
      {"the same draft", [&](ThreadsStore& s) { s.setDraft(p, QStringLiteral("typed")); }, {}, {}},
      {"no such thread for a draft", [&](ThreadsStore& s) { s.setDraft(q, QStringLiteral("x")); }, {}, {}},
  };
  for (const Case& c : cases) {
    CountedKeeping keeping;
    ThreadsStore store(keeping);
    // `insert` returns the stored record, so the draft is written directly, without `setDraft`. It
    // is the text that the case of the same draft sets again, which must therefore change nothing.
    store.insert(p, Thread(QStringLiteral("p"), false, QStringLiteral("P"))).draft = QStringLiteral("typed");
    // Delivers the notice of that insert before anyone listens, so it is not counted for the case.
    test_support::drainEvents();
    std::vector<std::pair<ThreadsStore::Parts, QSet<QString>>> told;
    const auto link = QObject::connect(&store, &ThreadsStore::changed,
                                       [&](ThreadsStore::Parts parts, const QSet<QString>& keys) { told.emplace_back(parts, keys); });
    c.change(store);
    EXPECT_TRUE(told.empty()) << c.name << ": told before the turn ended";
    test_support::drainEvents();
    QObject::disconnect(link);
    // Empty parts mean that no notice is expected; the loop goes on here because the checks below
    // read the first entry, which would not exist.
    if (!c.parts) {
      EXPECT_TRUE(told.empty()) << c.name;
      continue;
    }
    // Asserted, so that a missing notice ends the test before the first entry is read.
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0].first, c.parts) << c.name;
    EXPECT_EQ(told[0].second, c.keys) << c.name;
  }
}

TEST_F(StoresTest, MessagesAreKeptInSendTimeOrderAndOnlyANewDraftAsksToBeKept) {
  CountedKeeping keeping;
  ThreadsStore store(keeping);
  const QString key = QStringLiteral("u:p");
  // A reference is kept to check below that the record is still in the same place after its
  // messages were set.
  Thread& added = store.insert(key, Thread(QStringLiteral("p"), false, {}));
  // Times 30, 10, 20, 20 arrive unordered and have to come out as 10, 20, 20, 30, with b1 still
  // ahead of b2 because it was given first.
  store.setMessages(key, {sentAt(QStringLiteral("c"), 30), sentAt(QStringLiteral("a"), 10), sentAt(QStringLiteral("b1"), 20),
                          sentAt(QStringLiteral("b2"), 20)});
  QStringList ids;
  for (const TextMessage& m : store.find(key)->messages) ids << m.id;
  EXPECT_EQ(ids, (QStringList{"a", "b1", "b2", "c"})) << "equal times keep the order they came in";
  EXPECT_EQ(&added, store.find(key)) << "a record keeps its address";

  store.setDraft(key, QStringLiteral("l"));
  store.setDraft(key, QStringLiteral("la"));
  // The same text as the line before, so it asks for nothing: three calls, two requests.
  store.setDraft(key, QStringLiteral("la"));
  EXPECT_EQ(keeping.draftSaves, 2) << "each new text asks; the keeping waits for typing to rest";
  EXPECT_EQ(keeping.saves, 0) << "other writes leave the save to their family";
}

}  // namespace
