// Two clients writing one whole document against the local service: two
// devices of one account (the own profile), two admins of one group (its
// settings). Each client has its own write queues, as two processes do,
// and their writes are crossed on purpose: A reads the document, B writes
// its change, A writes back the copy it read, and only then does B read
// its write back.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "service_e2e.h"
#include "social/social_client_state.h"

using namespace social_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

const QString kUsers = QStringLiteral("/user/get_users_info");
const QString kProfileWrite = QStringLiteral("/user/update_user_info");
const QString kGroups = QStringLiteral("/group/get_groups_info");
const QString kGroupWrite = QStringLiteral("/group/set_group_info");

bool carries(const net_client::HttpRequest& r, const QString& token) {
  for (const auto& [name, value] : r.headers) {
    if (name == "token") return value == token.toUtf8();
  }
  return false;
}

class TwoClients : public ServiceE2E {
 protected:
  void TearDown() override {
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.pass(i);
    }
    spinUntil([this] {
      for (const auto& s : http.sent) {
        if (s.pending()) return false;
      }
      return true;
    });
    ServiceE2E::TearDown();
  }

  // Another session of `s`'s account, as a second device signs in.
  Session secondDevice(const Session& s) {
    return Session{s.userID, service.state().issueToken(s.userID, 1, localservice::TokenInfo::Kind::Im), QString(),
                   s.email};
  }

  // Runs `a` and `b` crossed (see the top of the file): A's first write
  // waits until B has written, and B's first read after its write waits
  // until A's write has landed. Asserts, at that moment, that B's change
  // is gone (`lost`); then lets B read back.
  void crossed(const Session& a, const Session& b, const QString& read, const QString& write,
               const std::function<void()>& startA, const std::function<void()>& startB,
               const std::function<bool()>& lost) {
    http.hold = [this, a, b, read, write](const net_client::HttpRequest& r) {
      const QString path = r.url.path();
      if (carries(r, a.token)) return path.endsWith(write) && http.withToken(a.token, write).size() == 1;
      if (!carries(r, b.token) || !path.endsWith(read)) return false;
      const QList<int> writes = http.withToken(b.token, write);
      if (writes.isEmpty()) return false;
      const QList<int> reads = http.withToken(b.token, read);
      return std::count_if(reads.begin(), reads.end(), [&](int i) { return i > writes.first(); }) == 1;
    };
    startA();
    ASSERT_TRUE(spinUntil([&] { return http.withToken(a.token, write).size() == 1; }));
    startB();
    const auto heldReadBack = [&]() -> int {
      const QList<int> writes = http.withToken(b.token, write);
      for (int i : http.withToken(b.token, read)) {
        if (!writes.isEmpty() && i > writes.first() && http.sent[i].pending()) return i;
      }
      return -1;
    };
    ASSERT_TRUE(spinUntil([&] { return heldReadBack() >= 0; }));
    const int readBack = heldReadBack();
    http.pass(http.withToken(a.token, write).first());
    ASSERT_TRUE(spinUntil([&] { return !http.sent[http.withToken(a.token, write).first()].pending(); }));
    EXPECT_TRUE(lost()) << "A's copy undid B's change";
    http.pass(readBack);
  }

  ProfileDoc profileOf(const Session& s) {
    return social_api::profileFromEx(service.state().accountByUserID(s.userID)->ex);
  }

  std::shared_ptr<SocialClientState> otherClient = std::make_shared<SocialClientState>();
  // Held requests wait on the test's clock, not on real time.
  test_line::Routed onClock{http, clock, endpoints};
  NetLine clocked = onClock.line;
};

LoginDevice device(const QString& id, qint64 at) {
  LoginDevice d;
  d.id = id;
  d.name = id;
  d.platform = 5;
  d.at = at;
  return d;
}

QStringList idsOf(const QList<LoginDevice>& devices) {
  QStringList out;
  for (const LoginDevice& d : devices) out << d.id;
  out.sort();
  return out;
}

TEST_F(TwoClients, ABlockMadeOnOneDeviceSurvivesTheOtherDevicesReadMarks) {
  const Session onB = account(QStringLiteral("ann"));
  const Session onA = secondDevice(onB);
  const Session bob = account(QStringLiteral("bob"));
  SocialApi b(clocked, onB);
  SocialApi a(clocked, onA, {}, otherClient);

  std::shared_ptr<Ended<void>> marks;
  std::shared_ptr<Ended<void>> blocked;
  crossed(
      onA, onB, kUsers, kProfileWrite, [&] { marks = track(a.rememberGroupReads({{"g1", 7}})); },
      [&] { blocked = track(b.block(bob.userID)); },
      [&] { return profileOf(onB).blocked.isEmpty(); });
  ASSERT_TRUE(spinUntil([&] { return marks->done && blocked->done; }));
  EXPECT_FALSE(marks->error);
  EXPECT_FALSE(blocked->error);
  EXPECT_EQ(profileOf(onB).blocked, QStringList{bob.userID}) << "read back without it, B wrote it again";
  EXPECT_EQ(profileOf(onB).reads, (QMap<QString, qint64>{{"g1", 7}}));
  EXPECT_EQ(http.withToken(onB.token, kProfileWrite).size(), 2);
  EXPECT_EQ(http.withToken(onA.token, kProfileWrite).size(), 1) << "A's read-back found its marks";
}

TEST_F(TwoClients, ADeviceRegisteringWhileAnotherTouchesItsEntryStaysListed) {
  const Session onB = account(QStringLiteral("ann"));
  const Session onA = secondDevice(onB);
  ProfileDoc doc;
  doc.devices = {device(QStringLiteral("phone"), 100)};
  service.state().accountByUserID(onB.userID)->ex = social_api::encodeProfile(doc);
  SocialApi b(clocked, onB);
  SocialApi a(clocked, onA, {}, otherClient);

  std::shared_ptr<Ended<QList<LoginDevice>>> touched;
  std::shared_ptr<Ended<QList<LoginDevice>>> registered;
  crossed(
      onA, onB, kUsers, kProfileWrite,
      [&] { touched = track(a.noteDevice(device(QStringLiteral("phone"), 200), false)); },
      [&] { registered = track(b.noteDevice(device(QStringLiteral("desk"), 300), true)); },
      [&] { return idsOf(profileOf(onB).devices) == QStringList{"phone"}; });
  ASSERT_TRUE(spinUntil([&] { return touched->done && registered->done; }));
  ASSERT_TRUE(registered->value);
  EXPECT_EQ(idsOf(*registered->value), (QStringList{"desk", "phone"}));
  EXPECT_EQ(idsOf(profileOf(onB).devices), (QStringList{"desk", "phone"}));
}

TEST_F(TwoClients, TwoAdminsPinningAtOnceKeepBothPins) {
  const Session olga = account(QStringLiteral("olga"));
  const Session pete = account(QStringLiteral("pete"));
  SocialApi owner(clocked, olga);
  SocialApi admin(clocked, pete, {}, otherClient);
  const GroupRoom room = runTask(owner.createGroup({pete.userID}, QStringLiteral("team")));
  runTask(owner.setMemberRole(room.groupID, pete.userID, true));
  const auto pinning = [](const QString& id) {
    const GroupPin pin{id, QStringLiteral("text ") + id, QStringLiteral("name"), 0};
    return [pin](const GroupRoom& fresh) {
      if (fresh.pins.contains(pin)) throw ChatApiException(QStringLiteral("already pinned"));
      QList<GroupPin> pins = fresh.pins;
      pins << pin;
      return fresh.copyWith({.pins = pins});
    };
  };
  const auto pinIDs = [&] {
    const std::optional<GroupRoom> stored = runTask(SocialApi(clocked, olga).findGroup(room.groupID));
    QStringList ids;
    for (const GroupPin& p : stored->pins) ids << p.id;
    ids.sort();
    return ids;
  };

  std::shared_ptr<Ended<GroupRoom>> byAdmin;
  std::shared_ptr<Ended<GroupRoom>> byOwner;
  crossed(
      pete, olga, kGroups, kGroupWrite,
      [&] { byAdmin = track(admin.saveGroupPrefs(room.groupID, pinning(QStringLiteral("m1")))); },
      [&] { byOwner = track(owner.saveGroupPrefs(room.groupID, pinning(QStringLiteral("m2")))); },
      [&] { return pinIDs() == QStringList{"m1"}; });
  ASSERT_TRUE(spinUntil([&] { return byAdmin->done && byOwner->done; }));
  ASSERT_TRUE(byOwner->value);
  EXPECT_EQ(pinIDs(), (QStringList{"m1", "m2"}));
  EXPECT_EQ(byOwner->value->pins.size(), 2) << "the caller hears the group as it now stands";
}

// A write the server never keeps (another client writing over each one,
// or a server that drops it) is made again a bounded number of times, and
// the change is then reported as failed.
TEST_F(TwoClients, AChangeThatNeverHoldsIsTriedABoundedNumberOfTimes) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (r.url.path().endsWith(kProfileWrite)) return net_client::HttpResponse{200, ok()};
    return std::nullopt;
  };
  const qsizetype mark = service.requestLog().size();
  SocialApi client(clocked, ann);
  EXPECT_TRUE(refusalOf(client.block(bob.userID)));
  EXPECT_EQ(http.count(kProfileWrite), 1 + SocialApi::kReapplies);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/add_black")), 1);
  EXPECT_EQ(client.client()->profiles.size(), 0) << "the account's queue is freed once idle";
}

TEST_F(TwoClients, ANoticeIsNeverWrittenFromTheCallersCopy) {
  const Session olga = account(QStringLiteral("olga"));
  const Session pete = account(QStringLiteral("pete"));
  SocialApi owner(clocked, olga);
  GroupRoom room = runTask(owner.createGroup({pete.userID}, QStringLiteral("team")));
  // Pinned since the caller read the group.
  runTask(owner.saveGroupPrefs(room.groupID, [](const GroupRoom& fresh) {
    return fresh.copyWith({.pins = QList<GroupPin>{{QStringLiteral("m1"), QStringLiteral("t"), QStringLiteral("n"), 1}}});
  }));

  const GroupRoom noticed = runTask(owner.setGroupNotice(room, {}, QStringLiteral(" hello ")));
  EXPECT_EQ(noticed.notification, QStringLiteral("hello"));
  EXPECT_EQ(noticed.pins.size(), 1);
  const std::optional<GroupRoom> stored = runTask(SocialApi(clocked, olga).findGroup(room.groupID));
  EXPECT_EQ(stored->notification, QStringLiteral("hello"));
  EXPECT_EQ(stored->pins.size(), 1) << "the pin made since stays";

  // The group cannot be read afresh: nothing is written.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (r.url.path().endsWith(kGroups)) return net_client::HttpResponse{200, ok({{"groupInfos", Json::array()}})};
    return std::nullopt;
  };
  const qsizetype mark = service.requestLog().size();
  EXPECT_TRUE(refusalOf(owner.setGroupNotice(room, {}, QStringLiteral("again"))));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/set_group_info")), 0);
  EXPECT_EQ(owner.client()->groups.size(), 0) << "the group's queue is freed once idle";
}

}  // namespace
