// The account API end to end against the local service started in-process:
// sign-up with a mailed code, sign-in, resuming a stored session after a
// restart, and every refusal as the user reads it.
#include <chrono>

#include <gtest/gtest.h>

#include <QUrl>

#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "core/account_standing.h"
#include "core/chat_api.h"
#include "core/endpoint_host_io.h"
#include "core/endpoints.h"
#include "core/mail_lang.h"
#include "core/net_client.h"
#include "gates/account_guard.h"
#include "test_line.h"
#include "kit/l10n.h"
#include "local_service.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

const QString kEmail = QStringLiteral("Ann@Example.com");

// Gives each test its own service, clock and client line. Member order matters: net is built from
// clock and endpoints, and guard from net.line, so those must be declared first. With service
// declared before them, it is also destroyed after them.
class AccountFlow : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    // A zero from listen ends SetUp here, before endpoints is pointed at a service that did not
    // start.
    ASSERT_NE(service.listen(0), 0);
    // net was built earlier, with the empty placeholder config. Assigning to the same object is
    // how the real address reaches it, so endpoints must not be replaced by a second object.
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    // The language is set through a free function, outside the fixture, so it is cleared here to
    // keep one test's choice from reaching the next.
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }

  // email is taken by value because the coroutine can still be suspended when a caller's temporary
  // string is gone.
  QCoro::Task<void> requestCode(QString email, int usedFor) {
    // The request is handed over as a callable, so the guard can refuse without the call to the
    // server ever being made. The callable owns copies of all it uses.
    co_await mail_lang::sendVerifyCodeGuarded(guard, net.line, email, [line = net.line, email, usedFor]() -> QCoro::Task<void> {
      co_await ChatApi(line).sendVerifyCode(email, usedFor);
    });
  }

  // Runs the whole sign-up, reading the code from the service's state in place of a mailbox. It
  // leaves the clock 61 seconds further on, past the 60-second cool-down, so a test may request
  // another code right after it.
  Session signUp(const QString& email, const QString& password) {
    runTask(requestCode(email, 1));
    const QString code = service.state().lastCode(email);
    // ASSERT macros need a function returning void, so a code of the wrong length is reported here
    // and the registration is still tried.
    EXPECT_EQ(code.size(), 6);
    // The next code without the local cool-down.
    clock.advance(61s);
    return runTask(client().registerAccount(email, QStringLiteral("Ann"), password, code));
  }

  // The message of the ChatApiException `task` raises.
  template <typename T>
  QString refusal(QCoro::Task<T> task) {
    // Only ChatApiException becomes text. An exception of an unrelated type passes through to the
    // test.
    try {
      runTask(std::move(task));
    } catch (const ChatApiException& e) {
      return e.message;
    }
    // This text equals no expected message, so a call that wrongly succeeds fails the caller's
    // comparison.
    return QStringLiteral("(no failure)");
  }

  int requestsTo(const QString& path) const {
    int n = 0;
    // The comparison adds 1 for an exact path match and 0 otherwise. The log covers the whole
    // test, setup calls included, so some tests compare against an earlier count.
    for (const auto& r : service.requestLog()) n += r.path == path;
    return n;
  }

  // The account API on the fixture's clock, which runs the code limits and
  // stamps and ages the sessions.
  ChatApi client() const { return ChatApi(net.line, {}, clock); }

  localservice::LocalService service;
  FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real net{clock, endpoints};
  // The guard a code request asks.
  AccountGuardAnswers guard{net.line};
};

TEST_F(AccountFlow, SignUpWithAMailedCodeThenSignIn) {
  const Session session = signUp(kEmail, QStringLiteral("secret-1"));
  EXPECT_EQ(session.email, kEmail);
  EXPECT_EQ(session.userID.size(), 10);
  EXPECT_EQ(ChatApi::tokenPlatform(session.token), 5);
  EXPECT_FALSE(session.chatToken.isEmpty());
  // The code went out in the interface language, asked for by address.
  EXPECT_EQ(service.state().mailLang(QStringLiteral("ann@example.com")), QStringLiteral("zh"));
  // The test saves nothing itself: the session read here was stored during registerAccount.
  const auto stored = runTask(LocalStore::readSession(kEmail));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->imToken, session.token);

  const Session again = runTask(client().login(QStringLiteral("ann@example.com"), QStringLiteral("secret-1")));
  EXPECT_EQ(again.userID, session.userID);
  EXPECT_NE(again.token, session.token);
  // The new token works on the IM API.
  const Json reply = runTask(ChatApi::post(net.line, net.line.endpoints().im(QStringLiteral("/user/get_users_info")),
                                           Json{{"userIDs", {session.userID.toStdString()}}}, again.token,
                                           again.qvSession));
  // Raises if the reply carries an error, so the nickname below is read from an accepted reply.
  ChatApi::requireOk(reply);
  EXPECT_EQ(reply["data"]["usersInfo"][0]["nickname"], "Ann");
}

TEST_F(AccountFlow, RefusalsReadAsTheUserSeesThem) {
  const Session session = signUp(kEmail, QStringLiteral("secret-1"));
  ChatApi api = client();
  EXPECT_EQ(refusal(api.login(kEmail, QStringLiteral("wrong"))), QStringLiteral("邮箱或密码不对"));
  EXPECT_EQ(refusal(api.login(QStringLiteral("nobody@example.com"), QStringLiteral("x"))),
            QStringLiteral("这个邮箱还没注册"));
  EXPECT_EQ(refusal(api.sendVerifyCode(QStringLiteral("nobody@example.com"), 2)), QStringLiteral("这个邮箱还没注册"));
  // The code was used by the sign-up.
  const QString used = service.state().lastCode(kEmail);
  EXPECT_EQ(refusal(api.verifyCode(used, kEmail, 2)), QStringLiteral("验证码已使用，请重新发送"));

  runTask(api.sendVerifyCode(QStringLiteral("bob@example.com"), 1));
  // Picks a six-digit code that cannot be the mailed one: if 000000 was mailed it takes 111111,
  // and for any other code, say 482913, it takes 000000.
  const QString wrong = service.state().lastCode(QStringLiteral("bob@example.com")) == QLatin1String("000000")
                            ? QStringLiteral("111111")
                            : QStringLiteral("000000");
  EXPECT_EQ(refusal(api.registerAccount(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), QStringLiteral("pw"), wrong)),
            QStringLiteral("验证码不对"));
  // A second sign-up with a taken address has no wording of its own.
  EXPECT_EQ(refusal(api.registerAccount(kEmail, QStringLiteral("Ann"), QStringLiteral("pw"), QStringLiteral("1"))),
            QStringLiteral("操作没有完成"));
  // The IM token is no account token.
  EXPECT_EQ(refusal(api.updateAccount(session.token, QStringLiteral("new@example.com"), session.userID,
                                      session.qvSession)),
            QStringLiteral("登录已失效，请重新登录"));
  // post hands back the reply even when the service refused, so requireOk is chained on to turn
  // the error into the exception that refusal reads.
  EXPECT_EQ(refusal(ChatApi::post(net.line, net.line.endpoints().im(QStringLiteral("/user/get_users_info")),
                                  Json{{"userIDs", {session.userID.toStdString()}}}, QStringLiteral("a.b.c"),
                                  QString())
                        .then([](Json reply) { ChatApi::requireOk(reply); })),
            QStringLiteral("登录已失效，请重新登录"));
}

TEST_F(AccountFlow, ResumingAfterARestartSendsNoPassword) {
  const Session first = signUp(kEmail, QStringLiteral("secret-1"));
  restart();

  // The wrong password is the proof: had resume sent it, the sign-in would have been refused and
  // the login count below would not be 0.
  const Session resumed = runTask(client().resume(kEmail, QStringLiteral("not-even-the-password")));
  EXPECT_EQ(resumed, first);
  EXPECT_EQ(requestsTo(QStringLiteral("/chat/account/login")), 0);

  // A kicked token fails the check: the password signs in again.
  service.state().kickTokens(first.userID, 5);
  const Session fresh = runTask(client().resume(kEmail, QStringLiteral("secret-1")));
  EXPECT_EQ(requestsTo(QStringLiteral("/chat/account/login")), 1);
  EXPECT_NE(fresh.token, first.token);

  // Exactly seven days later the stored session is too old.
  clock.setNowMs(clock.nowMs() + ChatApi::kSessionMaxAgeMs);
  restart();
  // The clock has not moved since the fresh sign-in, so the session's age is exactly
  // kSessionMaxAgeMs, which already counts as too old. The password refusal shows that a sign-in
  // was tried, and it brings the count to 2.
  EXPECT_EQ(refusal(client().resume(kEmail, QStringLiteral("wrong"))), QStringLiteral("邮箱或密码不对"));
  EXPECT_EQ(requestsTo(QStringLiteral("/chat/account/login")), 2);
}

TEST_F(AccountFlow, PasswordResetAndAddressChange) {
  const Session session = signUp(kEmail, QStringLiteral("old-pw"));
  runTask(requestCode(kEmail, 2));
  ChatApi api = client();
  // A wrong try does not use up the mailed code, since the next line still resets with it.
  EXPECT_EQ(refusal(api.resetPassword(QStringLiteral("x"), kEmail, QStringLiteral("new-pw"))), QStringLiteral("验证码不对"));
  runTask(api.resetPassword(service.state().lastCode(kEmail), kEmail, QStringLiteral("new-pw")));
  EXPECT_EQ(refusal(api.login(kEmail, QStringLiteral("old-pw"))), QStringLiteral("邮箱或密码不对"));
  EXPECT_GT(service.state().standingOf(session.userID).reset, 0);

  const Session signedIn = runTask(api.login(kEmail, QStringLiteral("new-pw")));
  // This takes chatToken; the IM token is refused, as RefusalsReadAsTheUserSeesThem checks. The
  // spaces around the new address are deliberate: the sign-in below finds the account without
  // them.
  runTask(api.updateAccount(signedIn.chatToken, QStringLiteral(" ann@new.org "), signedIn.userID,
                            signedIn.qvSession));
  EXPECT_EQ(runTask(api.login(QStringLiteral("ann@new.org"), QStringLiteral("new-pw"))).userID, session.userID);
}

TEST_F(AccountFlow, GuardedCodeRequestsStopBeforeTheServer) {
  runTask(requestCode(kEmail, 1));
  // Baseline for the rest of the test: neither refusal below may raise this count.
  const int sends = requestsTo(QStringLiteral("/chat/account/code/send"));
  // The local cool-down refuses at once, without a request.
  try {
    // The clock has stood still since the first request, so the message names the full 60 seconds.
    runTask(requestCode(kEmail, 1));
    ADD_FAILURE();
  } catch (const mail_lang::CodeRequestRefused& e) {
    EXPECT_EQ(e.message, QStringLiteral("请 60 秒后再获取验证码"));
  }
  EXPECT_EQ(requestsTo(QStringLiteral("/chat/account/code/send")), sends);
  EXPECT_EQ(LocalStore::codeHourCount(clock.nowMs()), 1);  // the refusal was not counted

  // A deleted address gets no code.
  const Session session = [&] {
    clock.advance(61s);
    return runTask(client().registerAccount(kEmail, QStringLiteral("Ann"), QStringLiteral("pw"),
                                             service.state().lastCode(kEmail)));
  }();
  service.state().setStanding(session.userID, {QStringLiteral("deleted"), 0, 0});
  // Steps past the cool-down, so that the refusal below comes from the account's standing and not
  // from the waiting time.
  clock.advance(61s);
  EXPECT_EQ(refusal(requestCode(QStringLiteral(" ANN@example.com "), 2)),
            QStringLiteral("这个邮箱已被限制使用。如有疑问，请联系官方客服：%1").arg(endpoint_host_io::supportAddress()));
  EXPECT_EQ(requestsTo(QStringLiteral("/chat/account/code/send")), sends);
}

TEST_F(AccountFlow, MailLanguageIsAskedTwiceAtMostAndNeverRaises) {
  // An address without an at sign gives false before any request is made.
  EXPECT_FALSE(runTask(mail_lang::syncMailLang(net.line, QStringLiteral("no-at-sign"))));
  EXPECT_EQ(requestsTo(QStringLiteral("/svc/user-lang")), 0);
  l10n::qvApplyLang(l10n::QvLang::ja);
  EXPECT_TRUE(runTask(mail_lang::syncMailLang(net.line, QStringLiteral(" Mia@Example.com "))));
  EXPECT_EQ(service.state().mailLang(QStringLiteral("mia@example.com")), QStringLiteral("ja"));
  // An address the service refuses (empty language is impossible here, so
  // point the client at a path that answers 404) is tried twice.
  endpoints = Endpoints({service.baseUrl() + QStringLiteral("/missing"), QStringLiteral("127.0.0.1"), QString()});
  // Counts every request, because requestsTo matches whole paths and would miss those sent under
  // /missing. The difference of 2 is the first try plus one retry.
  const int before = service.requestCount();
  EXPECT_FALSE(runTask(mail_lang::syncMailLang(net.line, QStringLiteral("mia@example.com"))));
  EXPECT_EQ(service.requestCount() - before, 2);
}

TEST_F(AccountFlow, ServiceAnswersLikeTheRealServer) {
  // Posts without ChatApi to see the replies as they travel. Refusals also arrive with status 200,
  // the failure being told by errCode in the body.
  auto raw = [this](const QString& path, const net_client::Headers& headers, const QByteArray& body) {
    net_client::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(path);
    request.headers = headers;
    request.body = body;
    const auto response = runTask(net.http.send(request, 2s));
    EXPECT_EQ(response.status, 200);
    return json_read::parse(response.body.toStdString());
  };
  const QString users = service.baseUrl() + QStringLiteral("/api/user/get_users_info");
  const QByteArray body = R"({"userIDs":["1"]})";
  EXPECT_EQ(raw(users, {{"token", "x"}}, body)["errCode"], 1001);  // no operationID
  const Json noToken = raw(users, {{"operationID", "1"}}, body);
  EXPECT_EQ(noToken["errCode"], 1001);
  EXPECT_EQ(noToken["errMsg"], "ArgsError");
  EXPECT_FALSE(noToken.contains("data"));
  // A token without dots is called malformed, while a.b.c, with its three parts, gets past that
  // check and is refused with another code.
  EXPECT_EQ(raw(users, {{"operationID", "1"}, {"token", "nonsense"}}, body)["errMsg"], "TokenMalformedError");
  EXPECT_EQ(raw(users, {{"operationID", "1"}, {"token", "a.b.c"}}, body)["errCode"], 1505);

  const Session session = signUp(kEmail, QStringLiteral("pw"));
  const Json none = raw(users, {{"operationID", "1"}, {"token", session.token.toUtf8()}}, R"({"userIDs":["0"]})");
  EXPECT_EQ(none["errCode"], 0);
  // When no user matches, the call succeeds and the list is null, not an empty array, so readers
  // of usersInfo must accept null.
  EXPECT_TRUE(none["data"]["usersInfo"].is_null());
  // A number where the address should be text is answered as an argument error, like a missing
  // header.
  const Json badType = raw(service.baseUrl() + QStringLiteral("/chat/account/login"), {{"operationID", "1"}},
                           R"({"email":5,"password":"x","platform":5})");
  EXPECT_EQ(badType["errCode"], 1001);

  // Sent without the raw helper, which expects status 200 and parses JSON; an unknown path gives
  // 404 and plain text.
  net_client::HttpRequest missing;
  missing.url = QUrl(service.baseUrl() + QStringLiteral("/nowhere"));
  const auto notFound = runTask(net.http.send(missing, 2s));
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "404 page not found");
}

}  // namespace
