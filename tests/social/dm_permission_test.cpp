// Message permission against the local service: the lookup and the setting
// in their wire form, the one setting the gateway enforces, and the home's
// lookup that keeps the answer.
#include <gtest/gtest.h>

#include "home/ports/friends.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "social/stranger.h"

namespace {

using json_read::Json;
using social_test::track;

// Follows the message permission from the API call through the service and the gateway to the home
// that remembers the answer. Requests run as tracked tasks, and drive() keeps things moving until
// a task is done, after which the test reads its value or error. The request log shows what the
// service received, while the hooks of the HTTP fake replace or hold back single replies. Tests of
// the stored answer must start the home first, since the lookup goes through its friends family
// and the result lands in its people store.
class DmPermission : public home_fixture::HomeServiceTest {
 protected:
  // A's home, started quietly: nothing but the lookups under test runs.
  void startHome(const Session& a) {
    // The startup is swapped for a quiet one, so requests of a normal start cannot mix with those
    // under test. The helper returns once that startup reports that it has booted.
    FamilyFakes fakes;
    fakes.start = [](HomePageState& hub) { return std::make_unique<home_fixture::QuietStartup>(hub); };
    HomeEnvironment env = environment();
    env.fakes = std::move(fakes);
    create(a, std::move(env));
    ASSERT_TRUE(drive([&] { return hub->startup().booted(); }));
  }
  // Folds two cases into nullopt: the task gave no value, or it gave one that says the answer is
  // unknown. A failed lookup must not surface as an error, so that is checked for every caller.
  std::optional<bool> openFor(const QString& userID) {
    auto asked = track(hub->families().friends().strangerOpenFor(userID));
    EXPECT_TRUE(drive([&] { return asked->done; }));
    EXPECT_FALSE(asked->error);
    return asked->value ? *asked->value : std::nullopt;
  }
  // Searches from the newest entry back, since a test may call the same path several times. A path
  // never requested gives a null Json.
  Json lastBody(const QString& path) const {
    for (qsizetype i = service.requestLog().size() - 1; i >= 0; --i) {
      if (service.requestLog()[i].path == path) return service.requestLog()[i].json();
    }
    return Json();
  }
};

TEST_F(DmPermission, TheLookSendsTheFirstFiftyAndAnEmptyOneStillAnswersMySetting) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // Bob plus 59 made-up users makes 60 ids. With bob at index 0, the fiftieth and last one sent,
  // at index 49, is nobody48. Users unknown to the service are absent from the reply, so only bob
  // remains in open.
  QStringList ids{b.userID};
  for (int i = 0; i < 59; ++i) ids << QStringLiteral("nobody%1").arg(i);
  auto look = track(DmApi(netLine, a).look(ids));
  ASSERT_TRUE(drive([&] { return look->done; }));
  ASSERT_TRUE(look->value) << "the service refuses more than 50";
  const Json sent = lastBody(QStringLiteral("/svc/dm"));
  ASSERT_EQ(sent["userIDs"].size(), 50u);
  EXPECT_EQ(sent["userIDs"][49], "nobody48");
  EXPECT_EQ(look->value->open, (QHash<QString, bool>{{b.userID, true}}));

  auto set = track(DmApi(netLine, a).setAllow(DmAllow::friends));
  ASSERT_TRUE(drive([&] { return set->done; }));
  ASSERT_TRUE(set->value);
  EXPECT_EQ(*set->value, DmAllow::friends);
  // The empty list is still sent, as an empty array, because the reply also carries the caller's
  // own setting. That was changed just above, so friends cannot be a default here.
  auto mine = track(DmApi(netLine, a).look({}));
  ASSERT_TRUE(drive([&] { return mine->done; }));
  ASSERT_TRUE(mine->value);
  EXPECT_EQ(lastBody(QStringLiteral("/svc/dm")), (Json{{"userIDs", Json::array()}}));
  EXPECT_EQ(mine->value->allow, DmAllow::friends);
  EXPECT_TRUE(mine->value->open.isEmpty());
}

TEST_F(DmPermission, TheSettingIsTheOneTheGatewayEnforces) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  ImGateway& fromA = online(a);
  // Sent before the setting changes, to show that the later refusal comes from the setting and not
  // from the two accounts being strangers.
  auto before = track(fromA.sendText(QStringLiteral("hello"), {.recvUserID = b.userID}));
  ASSERT_TRUE(drive([&] { return before->done; }));
  ASSERT_FALSE(before->error) << "everyone may write by default";

  auto set = track(DmApi(netLine, b).setAllow(DmAllow::friends));
  ASSERT_TRUE(drive([&] { return set->done; }));
  ASSERT_TRUE(set->value);
  EXPECT_EQ(*set->value, DmAllow::friends);
  EXPECT_EQ(lastBody(QStringLiteral("/svc/dm/setting")), (Json{{"allow", "friends"}}));

  auto refused = track(fromA.sendText(QStringLiteral("hello again"), {.recvUserID = b.userID}));
  ASSERT_TRUE(drive([&] { return refused->done; }));
  ASSERT_TRUE(refused->error);
  try {
    // The task keeps its failure as an exception pointer, so it has to be thrown again before its
    // type and message can be read.
    std::rethrow_exception(refused->error);
  } catch (const GatewayException& e) {
    EXPECT_TRUE(stranger::isDmOff(e.message)) << e.message.toStdString();
  } catch (...) {
    ADD_FAILURE() << "not a gateway refusal";
  }

  startHome(a);
  // Plants an outdated answer, so that the false read back must have come from the lookup. The
  // default of true in the last check makes a missing entry fail as well.
  hub->people().setDmOpen(b.userID, true);
  EXPECT_EQ(openFor(b.userID), std::optional<bool>(false));
  EXPECT_EQ(hub->people().dmOpen().value(b.userID, true), false);
}

TEST_F(DmPermission, OnlyKnownValuesAreStored) {
  const Session a = account(QStringLiteral("amy"));
  // Sent as raw bodies, because setAllow takes a DmAllow and could not express these values. The
  // match is exact: "Friends" with a capital is refused like a boolean, null or empty text.
  for (const Json& allow : {Json("Friends"), Json(true), Json(nullptr), Json("")}) {
    Json body = {{"allow", allow}};
    auto set = track(channel_api::qvService(netLine, a, QStringLiteral("/dm/setting"), body));
    ASSERT_TRUE(drive([&] { return set->done; }));
    EXPECT_TRUE(set->refusal()) << allow.dump();
    // The fallback "unset" tells an account with nothing stored from one where a default was
    // written.
    EXPECT_EQ(localservice::InboxState::of(service.state()).dmPolicy.value(a.userID, QStringLiteral("unset")),
              QStringLiteral("unset"))
        << allow.dump();
  }
  auto mine = track(DmApi(netLine, a).look({}));
  ASSERT_TRUE(drive([&] { return mine->done; }));
  ASSERT_TRUE(mine->value);
  EXPECT_EQ(mine->value->allow, DmAllow::all);
}

TEST_F(DmPermission, RepliesAreReadLeniently) {
  const Session a = account(QStringLiteral("amy"));
  struct Case {
    const char* data;
    DmAllow allow;
    QHash<QString, bool> open;
  };
  // An unknown or missing allow reads as all. Within open only a JSON true means open; "true", 1
  // and null keep their user but read as false. An open that is not an object gives no entries,
  // and allow is still read.
  const QList<Case> cases = {
      {R"({"allow":"Friends","open":{"u1":true,"u2":"true","u3":1,"u4":null,"u5":false}})", DmAllow::all,
       {{"u1", true}, {"u2", false}, {"u3", false}, {"u4", false}, {"u5", false}}},
      {R"({"allow":"friends","open":[{"u1":true}]})", DmAllow::friends, {}},
      {R"({"open":7})", DmAllow::all, {}},
      {R"({"allow":"friends"})", DmAllow::friends, {}},
  };
  for (const Case& c : cases) {
    const QByteArray reply = QByteArray(R"({"errCode":0,"errMsg":"","data":)") + c.data + "}";
    http.answer = [reply](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
      // Only the lookup gets the canned reply. The setting's path ends differently, so it is not
      // caught here.
      if (!r.url.path().endsWith(u"/svc/dm")) return std::nullopt;
      return net_client::HttpResponse{200, reply};
    };
    auto look = track(DmApi(netLine, a).look({QStringLiteral("u1")}));
    ASSERT_TRUE(drive([&] { return look->done; }));
    ASSERT_TRUE(look->value) << c.data;
    EXPECT_EQ(look->value->allow, c.allow) << c.data;
    EXPECT_EQ(look->value->open, c.open) << c.data;
  }
}

TEST_F(DmPermission, NoAnswerForTheUserStoresNothing) {
  const Session a = account(QStringLiteral("amy"));
  startHome(a);
  EXPECT_EQ(openFor(QStringLiteral("nobody")), std::nullopt);
  EXPECT_FALSE(hub->people().dmOpen().contains(QStringLiteral("nobody")));

  const Session b = account(QStringLiteral("bob"));
  // Both replies arrive with HTTP status 200. The first reports an error in its body, the second
  // has a list where an object belongs, and either way the answer stays unknown.
  for (const char* reply : {R"({"errCode":500,"errMsg":"down","errDlt":""})", R"({"errCode":0,"data":[1]})"}) {
    http.answer = [reply](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
      if (!r.url.path().endsWith(u"/svc/dm")) return std::nullopt;
      return net_client::HttpResponse{200, QByteArray(reply)};
    };
    EXPECT_EQ(openFor(b.userID), std::nullopt) << reply;
    EXPECT_FALSE(hub->people().dmOpen().contains(b.userID)) << reply;
  }
}

TEST_F(DmPermission, AHomeGoneWhileTheLookWaitsStoresNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  startHome(a);
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/svc/dm"); };
  auto asked = track(hub->families().friends().strangerOpenFor(b.userID));
  // The home may go only once its request is out and held; otherwise the lookup would not be
  // waiting on anything.
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/svc/dm")) == 1; }));
  hub.reset();
  // Lets the reply through after the home is destroyed, so the waiting lookup resumes without it.
  // It must still finish, but with no value.
  http.pass(http.last(QStringLiteral("/svc/dm")));
  ASSERT_TRUE(drive([&] { return asked->done; }));
  EXPECT_FALSE(asked->value) << "nothing is answered for a home that went";
}

}  // namespace
