// The background inboxes end to end: three saved accounts on the local
// service started in-process, the active one and two watched in the
// background over real gateways. Every timer of the watch and of the
// gateways runs on a fake clock the tests drive.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "core/endpoints.h"
#include "core/im_gateway.h"
#include "core/net_client.h"
#include "core/ports/app_lock_port.h"
#include "core/shadow_inbox.h"
#include "gates/account_guard.h"
#include "inbox_state.h"
#include "notices.h"
#include "kit/alert_line.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "social/group_card.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

struct Alert {
  QString title, body, icon, thread, faceName, replyAs;
};

struct Gone {
  QString email;
  QString status;
};

// Passes requests on to `next` unless `fail` says the request meets a
// broken network, or `answer` gives the server's reply itself.
class Interceptor : public net_client::HttpClient {
 public:
  explicit Interceptor(net_client::HttpClient& next) : next_(next) {}
  std::function<bool(const net_client::HttpRequest&)> fail;
  std::function<std::optional<QByteArray>(const net_client::HttpRequest&)> answer;

  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request,
                                             std::chrono::milliseconds timeout) override {
    if (fail && fail(request)) throw net_client::HttpFailure(QStringLiteral("Connection refused"), false);
    if (answer) {
      if (std::optional<QByteArray> body = answer(request)) co_return net_client::HttpResponse{200, *body};
    }
    co_return co_await next_.send(std::move(request), timeout);
  }

 private:
  net_client::HttpClient& next_;
};

// The app lock as the inboxes ask it: only whether a passcode is set.
class FakeLock : public AppLockPort {
 public:
  bool passcode = false;
  bool passcodeSet() const override { return passcode; }
  Trip outside() override { return {}; }
  bool locked() const override { return false; }
};

class ShadowInboxE2E : public store_fixture::StoreTest {
 protected:
  FakeLock lock;
  void SetUp() override {
    StoreTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    inbox = makeInbox();
  }

  // The inboxes over the local service, their gateways and timers on the
  // fake clock, their alerts and departures noted; `adjust` changes the
  // setup before they are made.
  std::unique_ptr<ShadowInbox> makeInbox(const std::function<void(ShadowInbox::Setup&)>& adjust = {}) {
    ShadowInbox::Setup setup;
    setup.lock = &lock;
    setup.guard = &guard;
    setup.timers = &clock;
    setup.line = line();
    setup.social = social_api::shadowInboxSocial(line());
    setup.cardLine = [](const TextMessage& message, const QString& me) {
      return alert_line::alertCardLine(message, me, social_api::alertInviteReader());
    };
    setup.gateways = [this](const Session& session) {
      ImGateway::Environment env;
      env.timers = &clock;
      env.timings.connectPause = 0ms;
      auto gate = std::make_unique<ImGateway>(session, line().endpoints(), env);
      background.push_back(gate.get());
      return gate;
    };
    if (adjust) adjust(setup);
    auto made = std::make_unique<ShadowInbox>(std::move(setup));
    made->onAlert = [this](const QString& title, const QString& body, const QString& icon, const QString& thread,
                           const QString& faceName, const QString& replyAs) {
      alerts.push_back({title, body, icon, thread, faceName, replyAs});
    };
    made->onGone = [this](const SavedAccount& account, const AccountStanding& standing) {
      gone.push_back({account.email, standing.status});
    };
    return made;
  }

  void TearDown() override {
    inbox.reset();
    peers.clear();
    test_support::drainEvents();
    clock.advance(1h);
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }

  // An account on the service, saved on this device.
  SavedAccount saved(const QString& name) {
    const localservice::Account& a = service.state().createAccount(
        name + QStringLiteral("@example.com"), QStringLiteral("pw-") + name, name);
    SavedAccount account{a.email, a.password, a.userID, name, QString(), 0};
    EXPECT_FALSE(runTask(LocalStore::saveAccount(account)).has_value());
    return account;
  }

  // Someone who is no saved account, online on their own gateway.
  ImGateway& peer(const QString& name) {
    const localservice::Account& a =
        service.state().createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    const Session session{a.userID, service.state().issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im),
                          QString(), a.email};
    ImGateway::Environment env;
    env.timers = &clock;
    env.timings.connectPause = 0ms;
    peers.push_back(std::make_unique<ImGateway>(session, line().endpoints(), env));
    ImGateway& g = *peers.back();
    g.selfName = name;
    g.connect();
    EXPECT_TRUE(drive([&g] { return g.alive(); }));
    return g;
  }

  void send(ImGateway& from, const QString& to, const QString& text) {
    ImGateway::TextOptions options;
    options.recvUserID = to;
    bool done = false;
    [](QCoro::Task<TextMessage> task, bool& flag) -> QCoro::Task<void> {
      try {
        co_await task;
      } catch (...) {
      }
      flag = true;
    }(from.sendText(text, options), done);
    ASSERT_TRUE(drive([&done] { return done; }));
  }

  // Runs the event loop, moving the fake clock by `step` each turn, until
  // `done` holds; false after a few seconds of real time.
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = 0ms, int realMs = 10000) {
    QDeadlineTimer deadline(realMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      clock.advance(step);
    }
    return true;
  }

  // Starts the watch for `active` and waits until every other account
  // with a password is live and counted once.
  void startFor(const SavedAccount& active, const QList<SavedAccount>& others) {
    const int recounts = inbox->recountsEnded();
    inbox->start(active.email);
    ASSERT_TRUE(drive([&] {
      for (const SavedAccount& a : others) {
        if (!inbox->watching(a.email)) return false;
      }
      for (ImGateway* g : background) {
        if (!g->alive()) return false;
      }
      return static_cast<int>(background.size()) == others.size() &&
             inbox->recountsEnded() >= recounts + others.size();
    }));
    test_support::drainEvents();
  }

  int requestsTo(const char* path) const {
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path == QLatin1String(path);
    return n;
  }

  int countOf(const QString& email) const { return inbox->unread().value().value(email, 0); }

  int savedCount(const QString& email) {
    for (const SavedAccount& a : runTask(LocalStore::readAccounts())) {
      if (a.email == email) return a.unread;
    }
    return -1;
  }

  bool isSaved(const QString& email) { return savedCount(email) >= 0; }

  // The next 45 s recount of every background account, run to its end.
  void recountAll() {
    const int before = inbox->recountsEnded();
    const int watched = static_cast<int>(background.size());
    clock.advance(45s);
    ASSERT_TRUE(drive([&] { return inbox->recountsEnded() >= before + watched; }));
    test_support::drainEvents();
  }

  // The inboxes' requests and their limits: the limits on the fake clock,
  // the real client's own on the system clock as in the application.
  NetLine line() { return NetLine(interceptor, clock, endpoints); }

  localservice::LocalService service;
  FakeClock clock;
  std::unique_ptr<ShadowInbox> inbox;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real real{systemClock(), endpoints};
  Interceptor interceptor{real.http};
  AccountGuardAnswers guard{line()};
  std::vector<ImGateway*> background;
  std::vector<std::unique_ptr<ImGateway>> peers;
  std::vector<Alert> alerts;
  std::vector<Gone> gone;
};

TEST_F(ShadowInboxE2E, MessageRaisesCountAndAlertAndReadingElsewhereLowersIt) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount cat = saved(QStringLiteral("cat"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  startFor(ann, {bob, cat});
  EXPECT_TRUE(inbox->unread().value().isEmpty());

  ImGateway& dee = peer(QStringLiteral("dee"));
  send(dee, bob.userID, QStringLiteral("hello\nbob"));
  ASSERT_TRUE(drive([&] { return !alerts.empty(); }));
  EXPECT_EQ(countOf(bob.email), 1);
  EXPECT_EQ(countOf(cat.email), 0);
  EXPECT_EQ(inbox->total(), 1);
  EXPECT_EQ(savedCount(bob.email), 1);
  const Alert& alert = alerts.front();
  EXPECT_EQ(alert.title, QStringLiteral("bob"));
  EXPECT_EQ(alert.body, QStringLiteral("dee：hello bob"));
  EXPECT_EQ(alert.thread, QStringLiteral("account:") + bob.email + QStringLiteral("|u:") + dee.session().userID);
  EXPECT_EQ(alert.faceName, QStringLiteral("dee"));
  EXPECT_EQ(alert.replyAs, bob.userID);

  // A long line is cut to 80 characters, and a second message raises the
  // count again without a recount.
  send(dee, bob.userID, QString(100, QLatin1Char('x')));
  ASSERT_TRUE(drive([&] { return alerts.size() == 2; }));
  EXPECT_EQ(alerts[1].body, QStringLiteral("dee：") + QString(80, QLatin1Char('x')) + QStringLiteral("…"));
  EXPECT_EQ(countOf(bob.email), 2);

  // The recount of the background inbox agrees with the live count.
  recountAll();
  EXPECT_EQ(countOf(bob.email), 2);

  // Bob reads the chat on another device; the next recount sees it.
  const std::optional<StoredSession> stored = runTask(LocalStore::readSession(bob.email));
  ASSERT_TRUE(stored);
  Json body = Json::object();
  body["userID"] = bob.userID.toStdString();
  body["conversationID"] = localservice::singleConversationID(bob.userID, dee.session().userID).toStdString();
  body["hasReadSeq"] = 2;
  body["seqs"] = Json::array({1, 2});
  ChatApi::requireOk(runTask(ChatApi::post(line(), line().endpoints().im(QStringLiteral("/msg/mark_conversation_as_read")),
                                           body, stored->imToken, stored->qvSession)));
  recountAll();
  EXPECT_FALSE(inbox->unread().value().contains(bob.email));
  EXPECT_EQ(savedCount(bob.email), 0);
  EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(ShadowInboxE2E, OwnMessagesFromElsewhereAndMutedThreadsNeitherCountNorAlert) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  ImGateway& dee = peer(QStringLiteral("dee"));
  ImGateway& eve = peer(QStringLiteral("eve"));
  Json threads = Json::object();
  threads[("u:" + dee.session().userID).toStdString()] = {{"muted", true}, {"readSeq", 0}};
  LocalStore::saveThreads(bob.userID, threads);
  startFor(ann, {bob});

  send(dee, bob.userID, QStringLiteral("muted chat"));
  // Bob writes to Eve from another device of his.
  const std::optional<StoredSession> stored = runTask(LocalStore::readSession(bob.email));
  ASSERT_TRUE(stored);
  ImGateway::Environment env;
  env.timers = &clock;
  env.timings.connectPause = 0ms;
  peers.push_back(
      std::make_unique<ImGateway>(Session{bob.userID, stored->imToken, QString(), bob.email}, line().endpoints(), env));
  ImGateway& bobElsewhere = *peers.back();
  bobElsewhere.connect();
  ASSERT_TRUE(drive([&] { return bobElsewhere.alive(); }));
  send(bobElsewhere, eve.session().userID, QStringLiteral("from my phone"));
  send(eve, bob.userID, QStringLiteral("counted"));
  ASSERT_TRUE(drive([&] { return alerts.size() == 1; }));
  test_support::drainEvents();
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, QStringLiteral("eve：counted"));
  EXPECT_EQ(countOf(bob.email), 1);
  recountAll();
  EXPECT_EQ(countOf(bob.email), 1);
}

TEST_F(ShadowInboxE2E, FriendRequestAlertsOnlyAfterTheFirstCount) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  ImGateway& dee = peer(QStringLiteral("dee"));
  ImGateway& eve = peer(QStringLiteral("eve"));
  auto& applies = localservice::InboxState::of(service.state()).applies;
  applies.append({dee.session().userID, bob.userID, QStringLiteral("hi"), QString(), 1000, 0});
  startFor(ann, {bob});
  // The request pending at the first count is counted, not alerted.
  EXPECT_EQ(countOf(bob.email), 1);

  applies.append({eve.session().userID, bob.userID, QStringLiteral("hi"), QString(), 2000, 0});
  // A request from a first chat message is left to the chat.
  applies.append({QStringLiteral("someone"), bob.userID, QString(), QStringLiteral("{\"dm\":1}"), 3000, 0});
  const int before = inbox->recountsEnded();
  localservice::notices::tell(service.state(), {eve.session().userID, bob.userID, 1, 1203, Json::object()},
                              {bob.userID});
  ASSERT_TRUE(drive([&] { return !alerts.empty(); }, 100ms));
  EXPECT_GE(inbox->recountsEnded(), before);
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, QStringLiteral("eve：申请添加您为好友"));
  EXPECT_EQ(alerts[0].thread, QStringLiteral("account:") + bob.email + QStringLiteral("|applies"));
  EXPECT_EQ(alerts[0].replyAs, QString());
  EXPECT_EQ(countOf(bob.email), 2);
}

TEST_F(ShadowInboxE2E, DeletedAccountDisappearsWithItsNotice) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount cat = saved(QStringLiteral("cat"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  runTask(LocalStore::setUnread(cat.email, 3));
  // The service deleted Cat: her sign-in is refused and her standing says so.
  service.state().accountByUserID(cat.userID)->password = QStringLiteral("gone");
  localservice::Standing deleted;
  deleted.status = QStringLiteral("deleted");
  service.state().setStanding(cat.userID, deleted);

  const int checks = inbox->checksEnded();
  inbox->start(ann.email);
  ASSERT_TRUE(drive([&] { return inbox->checksEnded() > checks && inbox->watching(bob.email); }));
  EXPECT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].email, cat.email);
  EXPECT_EQ(gone[0].status, QStringLiteral("deleted"));
  EXPECT_FALSE(isSaved(cat.email));
  EXPECT_FALSE(inbox->unread().value().contains(cat.email));
  EXPECT_FALSE(inbox->watching(cat.email));
  EXPECT_TRUE(isSaved(bob.email));
}

// A refused background sign-in forgets the account only when the server
// refused the password and that password was reset after it last worked
// here; the network, a busy server or a new-device check never do.
TEST_F(ShadowInboxE2E, SignInFailureForgetsOnlyAfterALaterPasswordReset) {
  struct Case {
    const char* name;
    bool passwordChanged;     // the server no longer takes the saved password
    qint64 resetAfterSaveMs;  // reset time relative to the stored session
    const char* failure;      // "network", "busy", "newdevice" or "" for the server's own refusal
    bool forgotten;
  };
  const Case cases[] = {
      {"refused after a later reset", true, 60'000, "", true},
      {"refused, reset before the session", true, -60'000, "", false},
      {"network failure", false, 60'000, "network", false},
      {"busy server", false, 60'000, "busy", false},
      {"new-device check", false, 60'000, "newdevice", false},
  };
  const SavedAccount ann = saved(QStringLiteral("ann"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SavedAccount cat = saved(QStringLiteral("cat%1").arg(n++));
    runTask(LocalStore::saveAccount(ann));
    // Cat signed in here once: her session was stored then, and its token
    // no longer works, so the watch has to sign in with the password.
    const Session first = runTask(ChatApi(line()).login(cat.email, cat.password));
    service.state().kickToken(first.token);
    const std::optional<StoredSession> stored = runTask(LocalStore::readSession(cat.email));
    ASSERT_TRUE(stored);
    localservice::Standing standing;
    standing.reset = stored->at + c.resetAfterSaveMs;
    service.state().setStanding(cat.userID, standing);
    if (c.passwordChanged) service.state().accountByUserID(cat.userID)->password = QStringLiteral("new");
    const QString failure = QString::fromLatin1(c.failure);
    interceptor.fail = [failure](const net_client::HttpRequest& r) {
      return failure == QLatin1String("network") && r.url.path().endsWith(QLatin1String("/account/login"));
    };
    interceptor.answer = [failure](const net_client::HttpRequest& r) -> std::optional<QByteArray> {
      if (!r.url.path().endsWith(QLatin1String("/account/login"))) return std::nullopt;
      if (failure == QLatin1String("busy")) return QByteArray(R"({"errCode":10,"errMsg":"QvBusy","errDlt":""})");
      if (failure == QLatin1String("newdevice")) return QByteArray(R"({"errCode":10,"errMsg":"qvnewdevice","errDlt":""})");
      return std::nullopt;
    };
    gone.clear();
    const int checks = inbox->checksEnded();
    const int asked = requestsTo("/svc/account/state");
    inbox->start(ann.email);
    // The watch ends with the standing check, by e-mail and then by user ID.
    ASSERT_TRUE(drive([&] { return inbox->checksEnded() > checks; }));
    EXPECT_EQ(requestsTo("/svc/account/state"), asked + 2);
    EXPECT_EQ(isSaved(cat.email), !c.forgotten);
    EXPECT_EQ(gone.size(), c.forgotten ? 1u : 0u);
    EXPECT_FALSE(inbox->watching(cat.email));
    runTask(inbox->stop());
    if (isSaved(cat.email)) runTask(LocalStore::removeAccount(cat.email));
    interceptor.fail = {};
    interceptor.answer = {};
  }
}

TEST_F(ShadowInboxE2E, ServerOutageDuringARecountChangesNothing) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount cat = saved(QStringLiteral("cat"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  startFor(ann, {bob, cat});
  ImGateway& dee = peer(QStringLiteral("dee"));
  send(dee, bob.userID, QStringLiteral("one"));
  send(dee, cat.userID, QStringLiteral("two"));
  ASSERT_TRUE(drive([&] { return alerts.size() == 2; }));
  const QMap<QString, int> before = inbox->unread().value();
  ASSERT_EQ(before.value(bob.email), 1);

  int refused = 0;
  interceptor.fail = [&refused](const net_client::HttpRequest& r) {
    const bool api = r.url.path().startsWith(QLatin1String("/api/"));
    refused += api;
    return api;
  };
  const int recounts = inbox->recountsEnded();
  clock.advance(45s);
  ASSERT_TRUE(drive([&] { return inbox->recountsEnded() >= recounts + 2; }));
  EXPECT_GE(refused, 2);
  test_support::drainEvents();
  EXPECT_EQ(inbox->unread().value(), before);
  EXPECT_EQ(savedCount(bob.email), 1);
  EXPECT_EQ(savedCount(cat.email), 1);
  EXPECT_TRUE(inbox->watching(bob.email));
  EXPECT_TRUE(inbox->watching(cat.email));
  interceptor.fail = {};
  // Once the service answers again, the next recount runs as usual.
  recountAll();
  EXPECT_EQ(inbox->unread().value(), before);
}

TEST_F(ShadowInboxE2E, StopIgnoresLateEventsAndKeepsCounts) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  startFor(ann, {bob});
  ImGateway& dee = peer(QStringLiteral("dee"));
  send(dee, bob.userID, QStringLiteral("one"));
  ASSERT_TRUE(drive([&] { return alerts.size() == 1; }));
  runTask(inbox->stop());
  EXPECT_FALSE(inbox->watching(bob.email));
  EXPECT_EQ(countOf(bob.email), 1);
  send(dee, bob.userID, QStringLiteral("two"));
  clock.advance(1min);
  test_support::drainEvents();
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(countOf(bob.email), 1);

  // Switching to Bob clears his count; Ann is then the one watched.
  runTask(inbox->clear(bob.email));
  EXPECT_EQ(savedCount(bob.email), 0);
  background.clear();
  startFor(bob, {ann});
  EXPECT_TRUE(inbox->watching(ann.email));
  EXPECT_FALSE(inbox->watching(bob.email));
}

}  // namespace

namespace {

// With a passcode set, an alert names the account and who wrote, never
// what, and offers no reply from the notification.
TEST_F(ShadowInboxE2E, APasscodeKeepsWhatWasWrittenOutOfAlerts) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  startFor(ann, {bob});
  lock.passcode = true;
  ImGateway& dee = peer(QStringLiteral("dee"));
  send(dee, bob.userID, QStringLiteral("the code is 1234"));
  ASSERT_TRUE(drive([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0].title, QStringLiteral("bob"));
  EXPECT_EQ(alerts[0].body, QStringLiteral("dee：有新消息"));
  EXPECT_EQ(alerts[0].replyAs, QString());
  EXPECT_EQ(countOf(bob.email), 1);
}

// The inboxes go with their owner at any point of their work: a sign-in
// queued or under way, a gateway dialling, a recount, a sender lookup.
// Nothing they started lands afterwards.
TEST_F(ShadowInboxE2E, GoingMidWorkLeavesNothingBehind) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount cat = saved(QStringLiteral("cat"));
  const SavedAccount ann = saved(QStringLiteral("ann"));
  for (int turns : {0, 1, 2, 4, 8, 16, 32, 64}) {
    SCOPED_TRACE(turns);
    inbox = makeInbox();
    background.clear();
    inbox->start(ann.email);
    for (int i = 0; i < turns; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    }
    inbox.reset();
    clock.advance(1min);
    int settle = 0;
    drive([&] { return ++settle > 50; }, 1s);
  }

  // Mid-alert: the message is counted and its sender is being looked up,
  // a lookup that answers only once the clock moves on.
  int lookups = 0;
  inbox = makeInbox([&](ShadowInbox::Setup& setup) {
    setup.social.findUser = [this, &lookups](Session, QString) -> QCoro::Task<std::optional<Person>> {
      ++lookups;
      co_await clock.sleep(1s);
      co_return std::nullopt;
    };
  });
  background.clear();
  startFor(ann, {bob, cat});
  ImGateway& dee = peer(QStringLiteral("dee"));
  send(dee, bob.userID, QStringLiteral("hello"));
  ASSERT_TRUE(drive([&] { return lookups == 1; }));
  EXPECT_EQ(countOf(bob.email), 1);
  inbox.reset();
  int settle = 0;
  drive([&] { return ++settle > 50; }, 1s);
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
