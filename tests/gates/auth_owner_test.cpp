// Sign-in requests belong to their flow or page: when the owner goes, or a
// wipe removes every account, a late answer saves nothing and touches
// nothing (AddressSanitizer sees any read of a freed owner). The service
// is a client that holds each request until the test answers it.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLineEdit>

#include "../core/held_client.h"
#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "../support/test_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "gates/auth_flow.h"
#include "gates/auth_page.h"
#include "gates/terms.h"
#include "kit/l10n.h"

using test_support::drainEvents;
using test_support::spinUntil;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("secret-1");
const QByteArray kSignedIn =
    R"({"errCode":0,"data":{"userID":"u1","imToken":"h.%%.s","chatToken":"ct","qvSession":"q1"}})";
const QByteArray kFine = R"({"errCode":0})";

class AuthOwners : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void TearDown() override {
    client.failAll();
    drainEvents();
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }

  // The request on `path` once it is held, else null.
  HeldClient::Call* held(const QString& path) {
    HeldClient::Call* call = nullptr;
    spinUntil([&] { return (call = client.waiting(path)) != nullptr; }, 60000);
    return call;
  }

  // The account the automatic sign-in starts from; with a young stored
  // session the sign-in only checks that session.
  void remember(bool withSession) {
    ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{kEmail, kPassword, QStringLiteral("u1"), {}, {}, 0})));
    if (withSession) {
      runTask(LocalStore::saveSession(kEmail, QStringLiteral("ct0"), QStringLiteral("h.%%.s"), QStringLiteral("q0"),
                                      QStringLiteral("u1"), QDateTime::currentMSecsSinceEpoch()));
    }
  }

  // No account, password or session of it on this device.
  void expectNothingSaved() {
    EXPECT_TRUE(runTask(LocalStore::readAccounts()).isEmpty());
    EXPECT_FALSE(runTask(LocalStore::readSession(kEmail)).has_value());
    EXPECT_FALSE(everyValue().contains(kEmail));
    for (const auto& [key, bytes] : keyring->items) {
      EXPECT_FALSE(bytes.contains(kPassword.toUtf8())) << key.toStdString();
      EXPECT_FALSE(bytes.contains("h.%%.s")) << key.toStdString();
    }
  }

  HeldClient client;
  const Endpoints endpoints{{QStringLiteral("http://svc.test"), QStringLiteral("svc.test"), QString()}};
  NetLine line{client, systemClock(), endpoints};
  // What a sign-in by hand accepts.
  TermsGate terms{line};
};

TEST_F(AuthOwners, AFlowGoneDuringItsSignInSavesNothing) {
  auto* flow = new AuthFlow(line, false, terms);
  int signedIn = 0;
  QObject::connect(flow, &AuthFlow::signedIn, [&] { ++signedIn; });
  flow->setAgreed(true);
  flow->email = kEmail;
  flow->password = kPassword;
  flow->nickname = QStringLiteral("Ann");
  flow->submit();
  HeldClient::Call* login = held(QStringLiteral("/account/login"));
  ASSERT_TRUE(login);
  const ScopeToken request = login->request.scope;
  delete flow;
  EXPECT_FALSE(request.alive()) << "the request ends with its flow";

  HeldClient::answer(login, kSignedIn);
  drainEvents();
  EXPECT_EQ(signedIn, 0);
  expectNothingSaved();
}

TEST_F(AuthOwners, AFlowGoneDuringTheStandingCheckForgetsNothing) {
  remember(false);
  auto* flow = new AuthFlow(line, false, terms);
  int notices = 0;
  flow->setShowNotice([&notices](QString, QString) -> QCoro::Task<void> {
    ++notices;
    co_return;
  });
  flow->boot();
  HeldClient::Call* login = held(QStringLiteral("/account/login"));
  ASSERT_TRUE(login);
  HeldClient::answer(login, R"({"errCode":20001,"errMsg":"PasswordError"})");
  HeldClient::Call* standing = held(QStringLiteral("/account/state"));
  ASSERT_TRUE(standing);
  delete flow;

  // The account is gone at the service, but no one asks any more.
  HeldClient::answer(standing, R"({"errCode":0,"data":{"status":"deleted"}})");
  drainEvents();
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(runTask(LocalStore::readAccounts()).size(), 1);
}

// The terms gate goes with the window's context, perhaps while it asks
// for the published version: the late answer reaches nobody.
TEST_F(AuthOwners, ATermsGateGoneWhileItAsksForTheVersionTouchesNothing) {
  remember(false);
  const std::pair<const char*, std::function<void(TermsGate&)>> ways[] = {
      {"refreshing", [](TermsGate& gate) { gate.refresh(true); }},
      {"accepting", [](TermsGate& gate) { gate.acceptCurrent(); }},
  };
  for (const auto& [name, begin] : ways) {
    SCOPED_TRACE(name);
    auto gate = std::make_unique<TermsGate>(line);
    int heard = 0;
    QObject::connect(gate.get(), &TermsGate::changed, [&heard] { ++heard; });
    begin(*gate);
    HeldClient::Call* manifest = held(QStringLiteral("/qv-version.json"));
    ASSERT_TRUE(manifest);
    const ScopeToken owner = manifest->request.scope;
    ASSERT_TRUE(owner.owned() && owner) << "the fetch belongs to the gate";
    gate.reset();
    EXPECT_FALSE(owner) << "and ends with it";
    HeldClient::answer(manifest, R"({"terms":{"version":"3"}})");
    drainEvents();
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(LocalStore::readTermsAccepted().version.isEmpty());
  }
}

// The forgotten-passcode path wipes every account while the start screen
// signs the remembered one in behind the splash.
TEST_F(AuthOwners, AWipeDuringTheAutomaticSignInLeavesNothingSaved) {
  struct Case {
    const char* name;
    bool storedSession;
    QString waitsOn;
    QByteArray lateAnswer;
  };
  const Case cases[] = {
      {"signing in with the password", false, QStringLiteral("/account/login"), kSignedIn},
      {"checking the stored session", true, QStringLiteral("/user/get_users_info"), kFine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remember(c.storedSession);
    AuthFlow flow(line, false, terms);
    int signedIn = 0;
    QObject::connect(&flow, &AuthFlow::signedIn, [&] { ++signedIn; });
    flow.boot();
    HeldClient::Call* call = held(c.waitsOn);
    ASSERT_TRUE(call);
    const ScopeToken request = call->request.scope;

    runTask(LocalStore::forgetEverything());
    EXPECT_FALSE(request.alive()) << "the wipe ends the sign-in";
    // The attempt is over before any answer: the form shows.
    EXPECT_TRUE(spinUntil([&] { return !flow.busy() && !flow.booting(); }, 60000));

    HeldClient::answer(call, c.lateAnswer);
    drainEvents();
    EXPECT_EQ(signedIn, 0);
    expectNothingSaved();
  }
}

// Each page that sends a request of its own, closed while it waits.
TEST_F(AuthOwners, APageClosedDuringItsRequestTouchesNothing) {
  remember(false);
  auto field = [](QWidget* page, const char* name, const QString& text) {
    auto* edit = page->findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_TRUE(edit) << name;
    edit->setText(text);
  };
  struct Case {
    const char* name;
    QString waitsOn;
    std::function<AuthRoute*()> start;
  };
  const Case cases[] = {
      {"password reset", QStringLiteral("/account/password/reset"),
       [&] {
         auto* page = new ResetPasswordPage(line);
         field(page, "email", kEmail);
         field(page, "code", QStringLiteral("123456"));
         field(page, "newPassword", QStringLiteral("new-secret"));
         page->save();
         return page;
       }},
      {"password change", QStringLiteral("/account/password/reset"),
       [&] {
         auto* page = new ChangePasswordPage(kEmail, line);
         field(page, "code", QStringLiteral("123456"));
         field(page, "newPassword", QStringLiteral("new-secret"));
         page->save();
         return page;
       }},
      {"check of the current address", QStringLiteral("/account/code/verify"),
       [&] {
         auto* page = new ChangeEmailPage(Session{QStringLiteral("u1"), QStringLiteral("t"), QStringLiteral("ct"), kEmail}, line);
         field(page, "currentCode", QStringLiteral("123456"));
         page->verifyCurrent();
         return page;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthRoute* page = c.start();
    HeldClient::Call* call = held(c.waitsOn);
    ASSERT_TRUE(call);
    const ScopeToken request = call->request.scope;
    delete page;
    EXPECT_FALSE(request.alive()) << "the request ends with its page";
    HeldClient::answer(call, kFine);
    drainEvents();
    // The saved password did not follow a change the page no longer waits for.
    const QList<SavedAccount> saved = runTask(LocalStore::readAccounts());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().password, kPassword);
  }
}

}  // namespace
