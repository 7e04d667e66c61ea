// Account standings and group holds: lenient reading, what is asked, and
// that no failure ever escapes.
#include <chrono>

#include <gtest/gtest.h>

#include <QDateTime>

#include "../core/raw_http_server.h"
#include "../core/run_task.h"
#include "core/endpoint_host_io.h"
#include "core/endpoints.h"
#include "core/net_client.h"
#include "gates/account_guard.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "test_line.h"
#include "test_support.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

// Tests script the reply with answer(), run a query over net to its end with runTask, then check
// the outcome and what server.requests recorded. Two outcomes are kept apart throughout:
// std::nullopt means the query failed, while a default standing or an empty map is a real answer.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notices are compared with Chinese literals, so the language is fixed here; TearDown
    // clears it again for other tests in the process.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // net was handed this member at construction, before the server's url was put in, so the same
    // object is assigned a new value.
    endpoints = Endpoints({server.url(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    l10n::qvApplyLang(std::nullopt);
  }
  void answer(const QByteArray& body, int status = 200) {
    server.respond = [body, status](const RawHttpServer::Request&) { return RawHttpServer::reply(status, body); };
  }
  RawHttpServer server;
  FakeClock clock;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real net{clock, endpoints};
};

TEST(AccountStanding, ReadsLeniently) {
  struct Case {
    const char* json;
    AccountStanding expected;
  };
  // Bare text and an object without fields give the default. Digits in text count as a number, but
  // 1.5e12 and "x" read as 0 without spoiling the other fields. A null status becomes normal,
  // whereas an empty one stays empty.
  const std::vector<Case> cases = {
      {R"("muted")", {}},
      {R"({})", {}},
      {R"({"status":null,"until":5})", {QStringLiteral("normal"), 0, 5}},
      {R"({"status":"muted","until":"1700000000000"})", {QStringLiteral("muted"), 0, 1700000000000}},
      {R"({"status":"muted","until":1.5e12,"reset":"x"})", {QStringLiteral("muted"), 0, 0}},
      {R"({"status":"","reset":42})", {QString(), 42, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccountStanding::from(json_read::parse(c.json)), c.expected) << c.json;
  }
  const AccountStanding blank = AccountStanding::from(json_read::parse(R"({"status":""})"));
  EXPECT_FALSE(blank.muted() || blank.banned() || blank.deleted() || blank.gone());
  EXPECT_TRUE(AccountStanding{QStringLiteral("banned")}.gone());
  EXPECT_TRUE(AccountStanding{QStringLiteral("deleted")}.gone());
  EXPECT_FALSE(AccountStanding{QStringLiteral("muted")}.gone());
}

TEST_F(Guard, SingleQueryAsksTheTrimmedLowerCasedAddress) {
  answer(R"({"errCode":"0","data":{"status":"banned","reset":7}})");
  const auto standing = runTask(AccountGuard::ofEmail(net.line, QStringLiteral("  Ann+Tag@Example.COM ")));
  ASSERT_TRUE(standing.has_value());
  EXPECT_TRUE(standing->banned());
  EXPECT_EQ(standing->reset, 7);
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0].method, "GET");
  // Trimming and lower-casing come before encoding. The plus must go out as %2B, since a bare one
  // in a query is commonly decoded as a space.
  EXPECT_EQ(server.requests[0].target, "/svc/account/state?email=ann%2Btag%40example.com");
  EXPECT_FALSE(server.requests[0].hasHeader("token"));

  // Success without data is an answer: the default standing, not std::nullopt.
  answer(R"({"errCode":0})");
  EXPECT_EQ(runTask(AccountGuard::ofUser(net.line, QStringLiteral("u1"))), AccountStanding());
  // Three failures: a non-zero code, which outweighs the banned standing sent with it, a body that
  // is not JSON, and JSON that is not an object.
  for (const QByteArray& body : {QByteArray(R"({"errCode":1004,"data":{"status":"banned"}})"),
                                 QByteArray("<html>"), QByteArray("[]")}) {
    answer(body);
    EXPECT_FALSE(runTask(AccountGuard::ofUser(net.line, QStringLiteral("u1"))).has_value()) << body.toStdString();
  }
  // A silent service is given up after 6 s.
  server.respond = [](const RawHttpServer::Request&) { return QByteArray(); };
  // Counted before the query so that the wait below sees this very request arrive before the clock
  // is moved.
  const qsizetype asked = server.requests.size();
  auto pending = AccountGuard::ofUser(net.line, QStringLiteral("u1"));
  ASSERT_TRUE(test_support::spinUntil([&] { return server.requests.size() == asked + 1; }));
  clock.advance(5999ms);
  // Lets a timeout that fired too early be delivered, so that the next check would notice it.
  test_support::drainEvents();
  EXPECT_FALSE(pending.isReady());
  clock.advance(1ms);
  EXPECT_FALSE(runTask(std::move(pending)).has_value());
}

TEST_F(Guard, ListQueriesSendEachIdOnceAndSkipOddEntries) {
  // Connections are added in so that one opened without a request would show too. Blank ids are
  // dropped, which leaves nothing to ask.
  const int before = server.connections + static_cast<int>(server.requests.size());
  EXPECT_EQ(runTask(AccountGuard::restricted(net.line, {QString(), QString()})), (QHash<QString, AccountStanding>()));
  EXPECT_EQ(runTask(AccountGuard::groupHolds(net.line, {})), (QHash<QString, GroupHold>()));
  EXPECT_EQ(server.connections + static_cast<int>(server.requests.size()), before);

  // Unlike the single query, the list query takes the states it finds even beside a non-zero code.
  answer(R"({"errCode":5,"data":{"states":{"a":{"status":"muted","until":9}}}})");
  const auto states = runTask(AccountGuard::restricted(net.line, {QString(), QStringLiteral("a"), QStringLiteral("a")}));
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(states->value(QStringLiteral("a")), (AccountStanding{QStringLiteral("muted"), 0, 9}));
  EXPECT_EQ(server.requests.last().body, R"({"userIDs":["a"]})");
  EXPECT_EQ(server.requests.last().header("Content-Type"), "application/json");

  // A reply without a code is accepted too. g1 is text where an object belongs and is left out; g2
  // has its number 2 turned into text; g3 has text in place of a list and reads as the default
  // hold.
  answer(R"({"data":{"states":{"g1":"locked","g2":{"hold":"frozen","adminMuted":["u1",2]},"g3":{"adminMuted":"u"}}}})");
  const auto holds = runTask(AccountGuard::groupHolds(net.line, {QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")}));
  ASSERT_TRUE(holds.has_value());
  EXPECT_FALSE(holds->contains(QStringLiteral("g1")));
  EXPECT_EQ(holds->value(QStringLiteral("g2")), (GroupHold{QStringLiteral("frozen"), {QStringLiteral("u1"), QStringLiteral("2")}}));
  EXPECT_EQ(holds->value(QStringLiteral("g3")), GroupHold());
  EXPECT_EQ(server.requests.last().target, "/svc/group/states");

  // A list in place of the states object fails the whole query, even with code 0.
  answer(R"({"errCode":0,"data":{"states":[]}})");
  EXPECT_FALSE(runTask(AccountGuard::restricted(net.line, {QStringLiteral("a")})).has_value());
}

TEST_F(Guard, AgainstTheLocalService) {
  localservice::LocalService service;
  // Port 0 asks the system for a free one; a result of 0 stops the test here.
  ASSERT_NE(service.listen(0), 0);
  // Only this line names the local service; the fixture's still names the
  // raw server, which answers nothing useful.
  const Endpoints local({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  const NetLine line(net.http, clock, local);
  auto& account = service.state().createAccount(QStringLiteral("Ann@Example.com"), QStringLiteral("pw"),
                                                QStringLiteral("Ann"));
  service.state().setStanding(account.userID, {QStringLiteral("muted"), 0, 123});
  service.state().groupHolds().insert(QStringLiteral("g1"), {QStringLiteral("locked"), {account.userID}});

  EXPECT_TRUE(runTask(AccountGuard::ofEmail(line, QStringLiteral("ann@example.com")))->muted());
  EXPECT_EQ(runTask(AccountGuard::ofEmail(line, QStringLiteral("nobody@example.com"))), AccountStanding());
  const auto states = runTask(AccountGuard::restricted(line, {account.userID, QStringLiteral("other")}));
  ASSERT_TRUE(states.has_value());
  // The unknown id is left out of the map, not listed with a default.
  EXPECT_EQ(states->size(), 1);
  EXPECT_EQ(states->value(account.userID).until, 123);
  const auto holds = runTask(AccountGuard::groupHolds(line, {QStringLiteral("g1"), QStringLiteral("g2")}));
  ASSERT_TRUE(holds.has_value());
  EXPECT_EQ(holds->value(QStringLiteral("g1")).hold, QStringLiteral("locked"));
}

TEST_F(Guard, NoticesAndMuteNotes) {
  const QString support = QStringLiteral("如有疑问，请联系官方客服：%1").arg(endpoint_host_io::supportAddress());
  EXPECT_EQ(AccountGuard::support(), support);
  const auto deleted = AccountGuard::goneNotice({QStringLiteral("deleted")});
  EXPECT_EQ(deleted.first, QStringLiteral("账号已注销"));
  EXPECT_EQ(deleted.second, QStringLiteral("这个账号已被注销，不能再登录。") + support);
  EXPECT_EQ(AccountGuard::goneNotice({QStringLiteral("banned")}).first, QStringLiteral("账号异常"));

  EXPECT_EQ(AccountGuard::mutedNote({QStringLiteral("muted")}), QStringLiteral("账号异常，暂时不能发消息。") + support);
  // A fixed now keeps the result independent of the day the test runs. Within that year the note
  // omits the year, and the time is padded but the date is not; 2027 is written out. With no end
  // given, as above, no date appears.
  const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
  const QDateTime thisYear(QDate(2026, 7, 9), QTime(8, 5));
  const QDateTime nextYear(QDate(2027, 1, 2), QTime(23, 59));
  EXPECT_EQ(AccountGuard::mutedNote({QStringLiteral("muted"), 0, thisYear.toMSecsSinceEpoch()}, now),
            QStringLiteral("账号异常，7月9日 08:05 前不能发消息。") + support);
  EXPECT_EQ(AccountGuard::mutedNote({QStringLiteral("muted"), 0, nextYear.toMSecsSinceEpoch()}, now),
            QStringLiteral("账号异常，2027年1月2日 23:59 前不能发消息。") + support);
}

}  // namespace
