// Service access: error wording, endpoints, server routing, the shared HTTP
// client, version texts, and the account API's envelope against raw
// servers that misbehave on purpose.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include "core/app_version.h"
#include "core/chat_api.h"
#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/mail_lang.h"
#include "core/net_client.h"
#include "core/net_client_io.h"
#include "core/push_sync.h"
#include "core/server_route.h"
#include "kit/l10n.h"
#include "held_client.h"
#include "raw_http_server.h"
#include "run_task.h"
#include "store_fixture.h"
#include "test_line.h"
#include "test_support.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

// Fixes the language to Chinese on top of the fresh store, because the expected messages and the
// "lang" field of request bodies depend on it. The language is shared by the whole process, so
// TearDown resets it before the next test.
class ServiceAccess : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void TearDown() override {
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }
};

// ------------------------------------------------------------ error wording

TEST(FriendlyError, WordsEveryKindOfFailure) {
  using Kind = friendly_error::ErrorKind;
  // This test has no fixture, so it sets the language itself and has to clear it on its last line.
  l10n::qvApplyLang(l10n::QvLang::zh);
  // A row that names no kind expects Kind::other, so only failures that callers can tell apart
  // spell one out.
  struct Case {
    QString input;
    QString shown;
    Kind kind = Kind::other;
  };
  // The rows pin down which rule wins. Surrounding blanks are cut first, so "  TokenExpiredError "
  // still matches as an exact name. Looser matches on parts of the text come after that: "password
  // too short" mentions a password yet is not a wrong one. Chinese text and "404" pass through
  // trimmed, while unknown English text becomes the general message with Kind::incomplete.
  const std::vector<Case> cases = {
      {QStringLiteral("  TokenExpiredError "), QStringLiteral("登录已过期，请重新登录")},
      // Exact names are case-sensitive; in lower case the token rule decides.
      {QStringLiteral("tokenexpirederror"), QStringLiteral("登录已失效，请重新登录")},
      {QStringLiteral("AddBlackUserError"), QStringLiteral("拉黑没有成功")},
      {QStringLiteral("VerifyCodeSendFrequently"), QStringLiteral("发送太频繁，稍后再试")},
      {QStringLiteral("PasswordError"), QStringLiteral("邮箱或密码不对"), Kind::wrongPassword},
      {QStringLiteral("AccountNotFound"), QStringLiteral("这个邮箱还没注册"), Kind::unknownAddress},
      {QStringLiteral("qvnewdevice"), QStringLiteral("新设备需要邮箱验证码")},
      {QStringLiteral("send refused: QVACCOUNTMUTED by policy"),
       QStringLiteral("账号异常，暂时不能发消息。如有疑问，请联系官方客服邮箱（在「设置 > 版本信息」里）。"), Kind::restricted},
      {QStringLiteral("qvGroupLocked"), QStringLiteral("系统错误，请联系客服"), Kind::restricted},
      // A cancelled picker says nothing, even when it mentions a permission.
      {QStringLiteral("User cancelled: camera permission denied"), QString()},
      {QStringLiteral("No children to pick from"), QStringLiteral("这里没有可选择的内容")},
      {QStringLiteral("Camera access denied"), QStringLiteral("没有相机权限")},
      {QStringLiteral("photo library permission"), QStringLiteral("没有相册权限")},
      {QStringLiteral("Microphone access"), QStringLiteral("没有麦克风权限")},
      {QStringLiteral("Operation not authorized"), QStringLiteral("没有权限")},
      {QStringLiteral("msg already revoke"), QStringLiteral("这条消息已经撤回了")},
      {QStringLiteral("Connection timed out"), QStringLiteral("请求超时，请稍后再试"), Kind::timeout},
      {QStringLiteral("Connection refused"), QStringLiteral("网络异常，请检查")},
      {QStringLiteral("wrong password"), QStringLiteral("邮箱或密码不对"), Kind::wrongPassword},
      {QStringLiteral("password too short"), QStringLiteral("操作没有完成"), Kind::incomplete},
      {QStringLiteral("verify code expired"), QStringLiteral("验证码已过期，请重新发送")},
      {QStringLiteral("verifyCode used"), QStringLiteral("验证码已使用，请重新发送")},
      {QStringLiteral("bad verify code"), QStringLiteral("验证码不对")},
      {QStringLiteral("email unregistered"), QStringLiteral("这个邮箱还没注册"), Kind::unknownAddress},
      {QStringLiteral("  服务器开小差了 "), QStringLiteral("服务器开小差了")},
      // A server that answers in the client's own words names the same
      // failure; one character more is another text.
      {QStringLiteral("邮箱或密码不对"), QStringLiteral("邮箱或密码不对"), Kind::wrongPassword},
      {QStringLiteral("全员禁言中"), QStringLiteral("全员禁言中"), Kind::restricted},
      {QStringLiteral("全员禁言中!"), QStringLiteral("全员禁言中!")},
      {QStringLiteral("操作频繁，请 10 分钟后再试"), QStringLiteral("操作频繁，请 10 分钟后再试")},
      {QStringLiteral("Something odd"), QStringLiteral("操作没有完成"), Kind::incomplete},
      {QStringLiteral("404"), QStringLiteral("404")},
      {QStringLiteral("   "), QString()},
  };
  for (const Case& c : cases) {
    const friendly_error::Worded worded = friendly_error::wordError(c.input);
    EXPECT_EQ(worded.text, c.shown) << c.input.toStdString();
    EXPECT_EQ(worded.kind, c.kind) << c.input.toStdString();
    // Both entry points must give the same text; wordError only adds the kind.
    EXPECT_EQ(friendly_error::friendlyError(c.input), c.shown);
  }
  // Callers may hold either the worded Chinese text or the server's raw name, so both must be
  // recognised, even inside a longer text and in any letter case.
  EXPECT_TRUE(friendly_error::isNewDeviceLogin(QStringLiteral("登录失败：新设备需要邮箱验证码")));
  EXPECT_TRUE(friendly_error::isNewDeviceLogin(QStringLiteral("ERR QvNewDevice")));
  EXPECT_FALSE(friendly_error::isNewDeviceLogin(QStringLiteral("PasswordError")));

  // The kind does not depend on the language the text is shown in.
  l10n::qvApplyLang(l10n::QvLang::en);
  const friendly_error::Worded english = friendly_error::wordError(QStringLiteral("PasswordError"));
  EXPECT_EQ(english.text, QStringLiteral("Incorrect email or password"));
  EXPECT_EQ(english.kind, Kind::wrongPassword);
  l10n::qvApplyLang(std::nullopt);
}

// ---------------------------------------------------------------- endpoints

// A route over two domains whose first one stopped answering, so that the
// current domain is the second: URLs on either land on "b.test".
struct MovedRoute {
  // Declared before the route, because members are built in order and the route's constructor
  // takes this clock.
  FakeClock clock;
  ServerRoute route{{.all = {QStringLiteral("a.test"), QStringLiteral("b.test")},
                     .reachable = [](QString d) -> QCoro::Task<bool> { co_return d == QLatin1String("b.test"); }},
                    clock};
  // The check asks both domains, gets a yes from "b.test" only and moves there. It returns true
  // because the given host is no longer on the current domain. GoogleTest's ASSERT macros return
  // from the function and cannot be used in a constructor, hence EXPECT here and the ASSERT on
  // domain() in the test.
  MovedRoute() { EXPECT_TRUE(runTask(route.check(QStringLiteral("api.a.test")))); }
};

TEST_F(ServiceAccess, EndpointsFollowTheirConfigurationAndTheirRoute) {
  using Config = Endpoints::Config;
  // The blanks and the closing slash are deliberate: they must be cut, or a path such as "/terms"
  // appended to the root would give a double slash. The three values are the API root, the API
  // host and the site host.
  const Config root{QStringLiteral(" https://svc.example.com/ "), QStringLiteral("api.example.com"),
                    QStringLiteral("www.example.com")};
  // With an empty root, each service is reached on the API host itself, by its own port where it
  // has one.
  const Config direct{QString(), QStringLiteral("api.example.com"), QString()};
  const Config plainRoot{QStringLiteral("http://10.1.2.3:8080"), QStringLiteral("api.example.com"), QString()};
  MovedRoute moved;
  ASSERT_EQ(moved.route.domain(), QStringLiteral("b.test"));
  const ServerRoute* none = nullptr;
  using Url = std::function<QString(const Endpoints&)>;
  // Gives QUrl results the same type as the methods that return strings, so that one table can
  // hold both.
  auto text = [](const QUrl& url) { return url.toString(); };
  struct Row {
    const char* what;
    Config config;
    const ServerRoute* route;
    // A function instead of a finished value, because the Endpoints object is only built in the
    // loop, from the row's own configuration and route.
    Url url;
    QString expected;
  };
  // An address of this kind was stored by a server that only knew its local name. It has to move
  // to the configured service, keep its query and gain the missing bucket prefix: "/openim/a.png"
  // becomes "/openim/openim/a.png".
  const QString stored = QStringLiteral("http://127.0.0.1:10005/openim/a.png?x=1");
  // The "%20" and the bare "&b" reveal any rewriting: a trip through QUrl::toString() would turn
  // "%20" into a space. Foreign addresses may depend on their exact spelling.
  const QString foreign = QStringLiteral("https://cdn.other.org/x/y%20z.png?a=1&b");
  // Rows with a route expect hosts on "b.test", as that is where the moved route points. Paths
  // that already have "/openim/openim/" must not get a third prefix, and a fragment such as
  // "#frag" is dropped when an address moves. Room servers go to the "rtc" host of the current
  // domain, but only when their own host belongs to the route.
  const std::vector<Row> rows = {
      {"gateway of an http root", plainRoot, none, [](auto& e) { return e.webSocket(); },
       QStringLiteral("ws://10.1.2.3:8080/ws")},
      {"site page", root, none, [](auto& e) { return e.page(QStringLiteral("/terms")); },
       QStringLiteral("https://www.example.com/terms")},
      // The room token rides on this connection: plain only to this machine.
      {"room server of a remote host", root, none, [](auto& e) { return e.livekit(); },
       QStringLiteral("wss://api.example.com:7880")},
      {"room server of IPv6 loopback", {QString(), QStringLiteral("::1"), QString()}, none,
       [](auto& e) { return e.livekit(); }, QStringLiteral("ws://[::1]:7880")},
      {"room server named", {QString(), QStringLiteral("localhost"), QString(), QStringLiteral(" ws://rtc.lan:7880 ")},
       none, [](auto& e) { return e.livekit(); }, QStringLiteral("ws://rtc.lan:7880")},
      // A key with or without its bucket prefix lands on the same object.
      {"object key with a slash and the prefix", root, none,
       [](auto& e) { return e.objectUrl(QStringLiteral("//openim/direct/a.png")); },
       QStringLiteral("https://svc.example.com/openim/openim/direct/a.png")},
      {"object key bare", root, none, [](auto& e) { return e.objectUrl(QStringLiteral("direct/a.png")); },
       QStringLiteral("https://svc.example.com/openim/openim/direct/a.png")},
      {"object key on a routed domain", root, &moved.route, [](auto& e) { return e.objectUrl(QStringLiteral("k")); },
       QStringLiteral("https://media.b.test/openim/openim/k")},
      // Foreign URLs come back exactly as given, routed or not.
      {"foreign media", root, none, [&](auto& e) { return e.media(foreign); }, foreign},
      {"foreign media beside a route", root, &moved.route, [&](auto& e) { return e.media(foreign); }, foreign},
      {"no URL", root, none, [](auto& e) { return e.media(QString()); }, QString()},
      {"a file path", root, none, [](auto& e) { return e.media(QStringLiteral("/home/me/file.png")); },
       QStringLiteral("/home/me/file.png")},
      // A foreign host keeps its place but gets the bucket prefix.
      {"foreign media under the bucket", root, none,
       [](auto& e) { return e.media(QStringLiteral("https://cdn.other.org/openim/a.png")); },
       QStringLiteral("https://cdn.other.org/openim/openim/a.png")},
      {"stored loopback media behind the root", root, none, [&](auto& e) { return e.media(stored); },
       QStringLiteral("https://svc.example.com/openim/openim/a.png?x=1")},
      {"stored media on an old port", root, none,
       [](auto& e) { return e.media(QStringLiteral("http://old.host.org:10005/openim/openim/b.png#frag")); },
       QStringLiteral("https://svc.example.com/openim/openim/b.png")},
      {"stored media on the API host", root, none,
       [](auto& e) { return e.media(QStringLiteral("http://api.example.com/openim/openim/c.png")); },
       QStringLiteral("https://svc.example.com/openim/openim/c.png")},
      {"stored loopback media direct", direct, none,
       [](auto& e) { return e.media(QStringLiteral("http://localhost:10005/openim/a.png?x=1")); },
       QStringLiteral("http://api.example.com:10005/openim/openim/a.png?x=1")},
      // Named no service, nothing has anywhere to move to.
      {"stored loopback media of no service", {}, none, [&](auto& e) { return e.media(stored); }, stored},
      {"stored media of a domain that failed", root, &moved.route,
       [](auto& e) { return e.media(QStringLiteral("https://media.a.test/openim/x.png?s=1")); },
       QStringLiteral("https://media.b.test/openim/openim/x.png?s=1")},
      {"foreign room server", direct, &moved.route,
       [](auto& e) { return e.callServer(QStringLiteral("wss://rtc.elsewhere.org")); },
       QStringLiteral("wss://rtc.elsewhere.org")},
      {"room server of a domain that failed", direct, &moved.route,
       [](auto& e) { return e.callServer(QStringLiteral("wss://api.a.test/lk")); }, QStringLiteral("wss://rtc.b.test/lk")},
      {"room server without a route", direct, none,
       [](auto& e) { return e.callServer(QStringLiteral("wss://api.a.test/lk")); }, QStringLiteral("wss://api.a.test/lk")},
  };
  for (const Row& row : rows) {
    // Endpoints works with the route it is pointed at, so the moved route is declared outside the
    // loop and outlives each of these objects.
    const Endpoints endpoints(row.config, row.route);
    EXPECT_EQ(row.url(endpoints), row.expected) << row.what;
  }
  // Each of the service's places, behind the API root and on the API
  // host's direct ports.
  struct Place {
    const char* what;
    Url url;
    QString behindRoot;
    QString direct;
  };
  // The same call has two shapes. "/seen" becomes "/svc/seen" behind the root, where the path
  // selects the service, and plain "/seen" on port 10018 directly, where the port does. The scheme
  // follows as well: https and wss behind this root, http and ws on the direct ports.
  const std::vector<Place> places = {
      {"im", [&](auto& e) { return text(e.im(QStringLiteral("/user/get_users_info"))); },
       QStringLiteral("https://svc.example.com/api/user/get_users_info"),
       QStringLiteral("http://api.example.com:10002/user/get_users_info")},
      {"chat", [&](auto& e) { return text(e.chat(QStringLiteral("/account/login"))); },
       QStringLiteral("https://svc.example.com/chat/account/login"), QStringLiteral("http://api.example.com:10008/account/login")},
      {"call", [&](auto& e) { return text(e.call(QStringLiteral("/seen"))); },
       QStringLiteral("https://svc.example.com/svc/seen"), QStringLiteral("http://api.example.com:10018/seen")},
      {"moments", [&](auto& e) { return text(e.moments(QStringLiteral("/x"))); },
       QStringLiteral("https://svc.example.com/moments/x"), QStringLiteral("http://api.example.com/moments/x")},
      {"gateway", [](auto& e) { return e.webSocket(); }, QStringLiteral("wss://svc.example.com/ws"),
       QStringLiteral("ws://api.example.com:10001")},
      {"objects", [](auto& e) { return e.objectOrigin(); }, QStringLiteral("https://svc.example.com"),
       QStringLiteral("http://api.example.com:10005")},
      {"manifest", [&](auto& e) { return text(e.versionUri()); }, QStringLiteral("https://svc.example.com/qv-version.json"),
       QStringLiteral("http://api.example.com/qv-version.json")},
  };
  for (const Place& place : places) {
    EXPECT_EQ(place.url(Endpoints(root)), place.behindRoot) << place.what << " behind the root";
    EXPECT_EQ(place.url(Endpoints(direct)), place.direct) << place.what << " direct";
  }
  EXPECT_TRUE(Endpoints(root).viaApi());
  EXPECT_FALSE(Endpoints(direct).viaApi());
  // The spellings cover IPv6 with and without brackets, mixed letter case and the closing dot of a
  // fully qualified name. Loopback decides whether a room connection may be plain, so a missed
  // form would change the scheme.
  for (const char* loopback : {"127.0.0.1", "localhost", "::1", "[::1]", "LocalHost."}) {
    EXPECT_TRUE(Endpoints::isLoopbackHost(QString::fromLatin1(loopback))) << loopback;
  }
  EXPECT_FALSE(Endpoints::isLoopbackHost(QStringLiteral("10.0.2.2")));

  // Stores the base address of the call service, without a path, under the key read back below.
  Endpoints(direct).saveForNative();
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.svc")).value_or(QString()),
            QStringLiteral("http://api.example.com:10018"));
}

// ----------------------------------------------------------- server routing

TEST_F(ServiceAccess, WithoutDomainsRoutingIsInert) {
  // Both probes add to the same counter, so a single zero at the end shows that neither ran.
  int probes = 0;
  FakeClock clock;
  ServerRoute route({.reachable =
                         [&probes](QString) -> QCoro::Task<bool> {
                           ++probes;
                           co_return true;
                         },
                     .whereAmI =
                         [&probes](QStringList) -> QCoro::Task<std::optional<QvWhere>> {
                           ++probes;
                           co_return QvWhere{true, QString()};
                         }},
                    clock);
  // Remembering the keys lets the test show that an unused route also writes nothing to the store.
  const QStringList keysBefore = LocalStore::keys();
  route.start();
  EXPECT_FALSE(route.owns(QStringLiteral("api.example.com")));
  const QUrl url(QStringLiteral("https://api.example.com/x?y=1"));
  EXPECT_EQ(route.retarget(url), url);
  // False means there is no other domain to try, so a caller has no reason to repeat its request.
  EXPECT_FALSE(runTask(route.check(QStringLiteral("api.example.com"))));
  // Even this explicit call to locate must not ask for the region while there are no domains to
  // put in order.
  runTask(route.locate(true));
  EXPECT_FALSE(route.mainland());
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(LocalStore::keys(), keysBefore);
}

TEST_F(ServiceAccess, DomainsAndRetargeting) {
  FakeClock clock;
  // This route is never started or checked, so its current domain stays the first in the list,
  // "a.test". A flat domain has no service subdomains: its bare name is the host.
  const ServerRoute route({.all = {QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("flat.test")},
                           .flat = {QStringLiteral("flat.test")}},
                          clock);
  EXPECT_EQ(route.domainOf(QStringLiteral("api.a.test")), QStringLiteral("a.test"));
  EXPECT_EQ(route.domainOf(QStringLiteral("media.b.test")), QStringLiteral("b.test"));
  // Owning a domain does not mean owning each name below it. "www" is not a service host, an empty
  // label is no host, and a flat domain accepts nothing in front of its name.
  EXPECT_EQ(route.domainOf(QStringLiteral("www.a.test")), QString());
  EXPECT_EQ(route.domainOf(QStringLiteral(".a.test")), QString());
  EXPECT_EQ(route.domainOf(QStringLiteral("flat.test")), QStringLiteral("flat.test"));
  EXPECT_EQ(route.domainOf(QStringLiteral("api.flat.test")), QString());
  // On an ordinary domain the service label is kept and only the domain changes: media.b.test
  // becomes media.a.test.
  EXPECT_EQ(route.retarget(QUrl(QStringLiteral("https://media.b.test/openim/x.png"))),
            QUrl(QStringLiteral("https://media.a.test/openim/x.png")));
  // A flat host has no label to carry over, so the path selects it: "/rtc/room" goes to the "rtc"
  // host and "/openim/x" to the "media" host. The path itself stays as it was.
  EXPECT_EQ(route.retarget(QUrl(QStringLiteral("https://flat.test/rtc/room"))),
            QUrl(QStringLiteral("https://rtc.a.test/rtc/room")));
  EXPECT_EQ(route.retarget(QUrl(QStringLiteral("https://flat.test/openim/x"))),
            QUrl(QStringLiteral("https://media.a.test/openim/x")));
  const Endpoints endpoints(Endpoints::Config::built(), &route);
  // A room address may name the "api" host, yet it ends up on "rtc". Plain retargeting would have
  // kept the label.
  EXPECT_EQ(endpoints.callServer(QStringLiteral("wss://api.b.test/lk")), QStringLiteral("wss://rtc.a.test/lk"));
  EXPECT_EQ(endpoints.objectOrigin(), QStringLiteral("https://media.a.test"));
}

TEST_F(ServiceAccess, FailingDomainGivesWayOnceForConcurrentChecks) {
  FakeClock clock;
  QStringList asked;
  int moves = 0;
  ServerRoute route({.all = {QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test")},
                     .reachable =
                         [&asked](QString domain) -> QCoro::Task<bool> {
                           asked << domain;
                           // Keeps the first round in flight for a moment, so that the second
                           // check meets it unfinished. An immediate answer would leave nothing to
                           // share.
                           co_await QCoro::sleepFor(5ms);
                           co_return domain == QLatin1String("c.test");
                         },
                     .moved = [&moves] { ++moves; }},
                    clock);
  // A QCoro task starts running when it is called, so both checks are under way before either is
  // awaited.
  auto first = route.check(QStringLiteral("api.a.test"));
  auto second = route.check(QStringLiteral("media.a.test"));
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(runTask(std::move(second)));
  // One question for each of the three domains; separate rounds would have asked six times.
  EXPECT_EQ(asked.size(), 3);  // one round for both checks
  EXPECT_EQ(route.domain(), QStringLiteral("c.test"));
  EXPECT_EQ(moves, 1);
  // The chosen domain is stored, which lets a later run begin with it.
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.route")).value_or(QString()), QStringLiteral("c.test"));
  // A host on a domain that is no longer current belongs elsewhere at once.
  EXPECT_TRUE(runTask(route.check(QStringLiteral("api.b.test"))));
  // Within 20 s no new round starts.
  clock.advance(5s);
  // "c.test" is the current domain, so only a new round could send the request elsewhere. The
  // clock has moved 5 s of the 20 s, hence the answer is false and nobody is asked.
  EXPECT_FALSE(runTask(route.check(QStringLiteral("api.c.test"))));
  EXPECT_EQ(asked.size(), 3);
  EXPECT_EQ(moves, 1);
}

TEST_F(ServiceAccess, ARouteThatGoesMidProbeMovesNothing) {
  FakeClock clock;
  int moves = 0;
  // Held by pointer so that the test can destroy the route while a check is suspended inside it.
  auto route = std::make_unique<ServerRoute>(
      ServerRoute::Setup{.all = {QStringLiteral("a.test"), QStringLiteral("b.test")},
                         .reachable = [&clock](QString domain) -> QCoro::Task<bool> {
                           // The probe waits on the clock, which outlives the route. Its answer
                           // can therefore arrive after the route is gone.
                           co_await clock.sleep(1s);
                           co_return domain == QLatin1String("b.test");
                         },
                         .moved = [&moves] { ++moves; }},
      clock);
  auto checking = route->check(QStringLiteral("api.a.test"));
  test_support::drainEvents();
  route.reset();
  clock.advance(1s);
  // The probe would have picked "b.test", but the check must notice that its route no longer
  // exists. It ends with false, calls no callback and stores no domain.
  EXPECT_FALSE(runTask(std::move(checking)));
  EXPECT_EQ(moves, 0);
  EXPECT_FALSE(LocalStore::getString(QStringLiteral("pavlor.route")).has_value());
}

TEST_F(ServiceAccess, RegionAnswersAndReordering) {
  // The flag must be a number: 1.0 and 0 are accepted, true is not. An unreadable answer gives no
  // value at all, which is different from a readable answer that says "not there".
  EXPECT_FALSE(QvWhere::parse(R"({"cn": true})").has_value());
  EXPECT_FALSE(QvWhere::parse("<html>").has_value());
  EXPECT_TRUE(QvWhere::parse(R"({"cn": 1.0})")->cn);
  const auto other = QvWhere::parse(R"({"cn": 0, "country": "DE", "ip": "1.2.3.4"})");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->cn);
  EXPECT_EQ(other->ip, QStringLiteral("1.2.3.4"));

  FakeClock clock;
  int moves = 0;
  // The flat domain starts out first. The region probe answers false, which puts the ordinary
  // domains ahead and the flat one last.
  ServerRoute route(
      {.all = {QStringLiteral("flat.test"), QStringLiteral("a.test"), QStringLiteral("b.test")},
       .flat = {QStringLiteral("flat.test")},
       .reachable = [](QString) -> QCoro::Task<bool> { co_return true; },
       .whereAmI = [](QStringList) -> QCoro::Task<std::optional<QvWhere>> { co_return QvWhere{false, {}}; },
       .moved = [&moves] { ++moves; }},
      clock);
  route.start();  // no stored region: mainland order until the probe answers
  // start() does not wait for the region, so the new order only appears once the event loop has
  // run. The check for an empty list protects first(), which must not be called on one.
  ASSERT_TRUE(test_support::spinUntil([&] { return !route.domains().isEmpty() && route.domains().first() == "a.test"; }));
  EXPECT_EQ(route.domains(), (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("flat.test")}));
  EXPECT_FALSE(route.mainland());
  // The current domain changed from "flat.test" to "a.test", which counts as one move. Region and
  // domain are both stored.
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.region")).value_or(QString()), QStringLiteral("other"));
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.route")).value_or(QString()), QStringLiteral("a.test"));
}

// ------------------------------------------------------- shared HTTP client

TEST_F(ServiceAccess, IdlePoolIsRecycledAfterFifteenSeconds) {
  RawHttpServer server;
  FakeClock clock;
  // Idle time is measured on the fake clock while the requests run over real sockets, so the
  // server's connection count shows when the pool was replaced.
  net_client::Recycling client(clock);
  auto get = [&] {
    net_client::HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/ping")));
    return runTask(client.send(request, 2s)).status;
  };
  EXPECT_EQ(get(), 200);
  clock.advance(10s);
  EXPECT_EQ(get(), 200);
  EXPECT_EQ(server.connections, 1);  // 10 s apart: the same connection
  // 16 s without a request is past the limit of 15 s. The pause counts from the last request, not
  // from the creation of the pool.
  clock.advance(16s);
  EXPECT_EQ(get(), 200);
  EXPECT_EQ(server.connections, 2);
  // Only 1 s has passed, far below the limit, so the third connection below can only come from
  // recycle().
  clock.advance(1s);
  client.recycle();  // the network changed
  EXPECT_EQ(get(), 200);
  EXPECT_EQ(server.connections, 3);
}

TEST_F(ServiceAccess, AClientThatGoesEndsItsPoolsAndTheRequestsOnThem) {
  RawHttpServer server;
  server.respond = [](const RawHttpServer::Request& r) {
    return r.target == "/slow" ? QByteArray() : RawHttpServer::reply(200, "{}");  // "/slow" never answers
  };
  FakeClock clock;
  auto client = std::make_unique<net_client::Recycling>(clock);
  net_client::HttpRequest request;
  request.url = QUrl(server.url(QStringLiteral("/ping")));
  EXPECT_EQ(runTask(client->send(request, 2s)).status, 200);
  // The old pool, released but still holding its idle connection, ends too.
  client->recycle();
  request.url = QUrl(server.url(QStringLiteral("/slow")));
  auto sending = client->send(request, 60s);
  // Waits until the server has read the request. Otherwise the client could go before the
  // connection exists, and the disconnect count would not add up.
  ASSERT_TRUE(test_support::spinUntil([&] { return server.requests.size() == 2; }, 60000));

  client.reset();
  // Checked without running the event loop in between: the waiting coroutine has to finish during
  // the client's destruction, not at some later turn.
  ASSERT_TRUE(sending.isReady()) << "its waiter ran to its end while the client went";
  // The caller sees an ordinary transport failure, long before the 60 s it allowed.
  EXPECT_THROW(runTask(std::move(sending)), net_client::HttpFailure);
  EXPECT_TRUE(test_support::spinUntil([&] { return server.disconnects == 2; }, 60000));

  // A holder letting go of a pool closed under it deletes nothing.
  QObject owner;
  // The manager is a child of the owner and is also held by this shared pointer. When closePools
  // has deleted it, the pointer's release must recognise that and not delete it a second time.
  std::shared_ptr<QNetworkAccessManager> held = net_client_io::makeQvClient(&owner);
  net_client_io::closePools(owner);
  EXPECT_TRUE(owner.children().isEmpty());
  held.reset();
  test_support::drainEvents();
}

// Answers from a script and records what it was asked.
class ScriptedClient : public net_client::HttpClient {
 public:
  QList<int> statuses;
  QList<QUrl> urls;
  QList<net_client::HttpRequest> requests;
  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request, std::chrono::milliseconds) override {
    urls << request.url;
    requests << request;
    const int status = statuses.isEmpty() ? 200 : statuses.takeFirst();
    // A scripted 0 stands for a request that got no answer. The function is a coroutine, so the
    // exception is kept in the task and reaches the caller when the task is awaited, not at the
    // call.
    if (status == 0) throw net_client::HttpFailure(QStringLiteral("Connection refused"), false);
    co_return net_client::HttpResponse{status, "{}"};
  }
};

TEST_F(ServiceAccess, MailLanguageRetriesOnceAfterAPause) {
  FakeClock clock;
  ScriptedClient client;
  // Declared before the line and in the same scope, because the line refers to its client, clock
  // and addresses instead of owning them.
  const Endpoints service({QStringLiteral("https://svc.example.com"), QStringLiteral("svc.example.com"), QString()});
  const NetLine line(client, clock, service);
  client.statuses = {0, 0};  // two transport failures
  auto sync = mail_lang::syncMailLang(line, QStringLiteral(" Ann@X.com "));
  test_support::drainEvents();
  EXPECT_EQ(client.requests.size(), 1);
  // One millisecond before the end of the 200 ms pause nothing may have been sent; the next step
  // reaches 200 ms and the second attempt leaves.
  clock.advance(199ms);
  EXPECT_EQ(client.requests.size(), 1);
  clock.advance(1ms);
  EXPECT_EQ(client.requests.size(), 2);
  // The sync reports failure through its result. It does not throw, even after two transport
  // failures.
  EXPECT_FALSE(runTask(std::move(sync)));
  const auto& request = client.requests.first();
  EXPECT_EQ(request.url, QUrl(QStringLiteral("https://svc.example.com/svc/user-lang")));
  // The address is trimmed and put in lower case, and the language is the one the fixture set. The
  // comparison is on bytes, so the order of the keys matters too.
  EXPECT_EQ(request.body, R"({"email":"ann@x.com","lang":"zh"})");
  EXPECT_EQ(request.headers, (net_client::Headers{{"Content-Type", "application/json"}}));

  // A refusal goes straight to the second attempt; a success ends at once.
  client.requests.clear();
  // The clock stands still here, so a pause before the second attempt would keep runTask waiting.
  // Passing shows that an answered refusal is repeated without one.
  client.statuses = {500, 500};
  EXPECT_FALSE(runTask(mail_lang::syncMailLang(line, QStringLiteral("ann@x.com"))));
  EXPECT_EQ(client.requests.size(), 2);
  // A single success ends the sync. The count rises from 2 to 3, not to 4.
  client.statuses = {204};
  EXPECT_TRUE(runTask(mail_lang::syncMailLang(line, QStringLiteral("ann@x.com"))));
  EXPECT_EQ(client.requests.size(), 3);
}

TEST_F(ServiceAccess, RoutedClientRetriesPlainRequestsOnTheNewDomainOnly) {
  ScriptedClient inner;
  FakeClock clock;
  // A function rather than one shared value, so that each block starts a route of its own with
  // "a.test" as the current domain.
  auto twoDomains = [] {
    return ServerRoute::Setup{
        .all = {QStringLiteral("a.test"), QStringLiteral("b.test")},
        .reachable = [](QString d) -> QCoro::Task<bool> { co_return d == QLatin1String("b.test"); }};
  };
  net_client::HttpRequest plain;
  plain.method = "POST";
  plain.url = QUrl(QStringLiteral("https://api.a.test/svc/x"));

  {
    // No domains: a 502 is the answer, nothing repeated.
    ServerRoute inert(ServerRoute::Setup{}, clock);
    net_client::RoutedClient routed(inner, inert, clock);
    // With an inert route there is no second domain, so the gateway error goes straight back to
    // the caller.
    inner.statuses = {502};
    EXPECT_EQ(runTask(routed.send(plain, 1s)).status, 502);
    EXPECT_EQ(inner.urls.size(), 1);
  }
  {
    ServerRoute route(twoDomains(), clock);
    net_client::RoutedClient routed(inner, route, clock);
    inner.urls.clear();
    // The spare 200 would be used up if the upload were repeated, and the result would then no
    // longer be 504.
    inner.statuses = {504, 200};
    net_client::HttpRequest upload = plain;
    // Marks the body as one that is read while it is sent and cannot be replayed.
    upload.streamed = true;
    EXPECT_EQ(runTask(routed.send(upload, 1s)).status, 504);
    EXPECT_EQ(inner.urls.size(), 1);  // a multipart body is never sent twice
    // Its failure still moved the route.
    ASSERT_TRUE(test_support::spinUntil([&] { return route.domain() == QLatin1String("b.test"); }));
  }
  {
    ServerRoute route(twoDomains(), clock);
    net_client::RoutedClient routed(inner, route, clock);
    inner.urls.clear();
    // The failed send starts a route check. That finds "b.test" alive, and the same request is
    // sent once more with only its host changed. The caller sees nothing but the 200.
    inner.statuses = {0, 200};  // the first send fails outright
    EXPECT_EQ(runTask(routed.send(plain, 1s)).status, 200);
    ASSERT_EQ(inner.urls.size(), 2);
    EXPECT_EQ(inner.urls[1], QUrl(QStringLiteral("https://api.b.test/svc/x")));
  }

  // 520 and 530 count as gateway failures while their neighbours 519 and 531 do not, which pins
  // the edges of that range. 503 is left out on purpose: it is passed on as the service's own
  // answer.
  const std::vector<std::pair<int, bool>> statuses = {{404, false}, {503, false}, {531, false}, {519, false},
                                                      {502, true},  {504, true},  {520, true},  {530, true}};
  for (const auto& [status, failing] : statuses) EXPECT_EQ(net_client::isGatewayFailure(status), failing) << status;
}

TEST_F(ServiceAccess, ASlowRoutedRequestChecksTheRouteAfterSevenSeconds) {
  FakeClock clock;
  int probes = 0;
  // Both domains answer, so the check triggered by the slow request has no reason to move the
  // route or to repeat the request.
  ServerRoute route({.all = {QStringLiteral("a.test"), QStringLiteral("b.test")},
                     .reachable =
                         [&probes](QString) -> QCoro::Task<bool> {
                           ++probes;
                           co_return true;
                         }},
                    clock);
  // An inner client that answers after 30 s.
  class Slow : public net_client::HttpClient {
   public:
    explicit Slow(FakeClock& c) : clock(c) {}
    QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest, std::chrono::milliseconds) override {
      co_await clock.sleep(30s);
      co_return net_client::HttpResponse{200, "{}"};
    }
    FakeClock& clock;
  } inner(clock);
  net_client::RoutedClient routed(inner, route, clock);
  net_client::HttpRequest request;
  request.url = QUrl(QStringLiteral("https://api.a.test/x"));
  auto pending = routed.send(request, 60s);
  // The check is due at 7 s. At 6999 ms no domain may have been asked yet.
  clock.advance(6999ms);
  EXPECT_EQ(probes, 0);
  clock.advance(1ms);
  EXPECT_EQ(probes, 2);  // both domains asked, the request still waits
  // Completes the 30 s of the inner client: 7 s have passed already. The answer must not set off a
  // second round, so the count stays at two.
  clock.advance(23s);
  EXPECT_EQ(runTask(std::move(pending)).status, 200);
  EXPECT_EQ(probes, 2);
}

// ------------------------------------------------ owners and answer sizes

TEST_F(ServiceAccess, AnOwnerThatGoesAbortsItsRealRequestAtOnce) {
  RawHttpServer server;
  server.respond = [](const RawHttpServer::Request&) { return QByteArray(); };  // never answers
  FakeClock clock;
  const Endpoints endpoints({server.url(), QStringLiteral("127.0.0.1"), QString()});
  // Time-outs run on a clock that this test does not move, so the cancellation is the only thing
  // that can end the wait.
  test_line::Real net(clock, endpoints);  // no time-out can end it instead
  auto owner = std::make_unique<OwnerScope>();
  net_client::HttpRequest request;
  request.url = QUrl(server.url(QStringLiteral("/slow")));
  // Ties the request to its owner: when the scope goes, a request that carries its token is
  // cancelled.
  request.scope = owner->token();
  auto sending = net.http.send(request, 60s);
  // The server must hold the request before the owner goes. Otherwise there would be no open
  // connection whose end could be observed.
  ASSERT_TRUE(test_support::spinUntil([&] { return server.requests.size() == 1; }, 60000));

  owner.reset();
  EXPECT_FALSE(sending.isReady()) << "nothing resumes inside the owner's destructor";
  // Both halves matter: the caller has to hear of the cancellation, and the connection has to be
  // closed instead of waiting for an answer nobody wants.
  ASSERT_TRUE(test_support::spinUntil([&] { return sending.isReady() && server.disconnects == 1; }, 60000));
  // Cancellation has its own exception type, so callers can tell it from a network failure and
  // stay silent.
  EXPECT_THROW(runTask(std::move(sending)), ScopeCancelled);

  // A request whose owner is already gone is never sent.
  OwnerScope later;
  request.scope = later.token();
  later.cancel();
  EXPECT_THROW(runTask(net.http.send(request, 60s)), ScopeCancelled);
  // Gives a connection that was wrongly started the chance to show up before the count is
  // compared.
  test_support::drainEvents();
  EXPECT_EQ(server.connections, 1);

  // Without a client nothing leaves: a send fails at once, or ends as
  // cancelled when its owner is gone.
  net_client::Unreachable none;
  net_client::HttpRequest offline;
  offline.url = QUrl(server.url(QStringLiteral("/never")));
  EXPECT_THROW(runTask(none.send(offline, 60s)), net_client::HttpFailure);
  OwnerScope gone;
  // The check of the owner comes before the failure for having no client, so the same call now
  // ends as cancelled.
  offline.scope = gone.token();
  gone.cancel();
  EXPECT_THROW(runTask(none.send(offline, 60s)), ScopeCancelled);
  EXPECT_EQ(server.connections, 1);
}

TEST_F(ServiceAccess, AnAnswerForAnOwnerThatWentIsDropped) {
  // Keeps each request open until the test answers it, which lets the test choose the order of
  // answer and cancellation exactly.
  HeldClient held;
  const Endpoints endpoints({QStringLiteral("http://svc.test"), QStringLiteral("svc.test"), QString()});
  test_line::Routed routed{held, systemClock(), endpoints};
  OwnerScope owner;
  net_client::HttpRequest request;
  request.url = QUrl(QStringLiteral("http://svc.test/x"));
  request.scope = owner.token();
  auto first = routed.http.send(request, 60s);
  ASSERT_EQ(held.held.size(), 1);
  owner.cancel();
  test_support::drainEvents();
  // The awaiter hears of it without the client answering.
  ASSERT_TRUE(first.isReady());
  EXPECT_THROW(runTask(std::move(first)), ScopeCancelled);
  // The client still has the first request and may answer it late. Nobody waits for it any more,
  // so the answer must be dropped without effect.
  HeldClient::answer(&held.held[0], "{}");
  test_support::drainEvents();

  // An answer that comes in the same turn as the cancel is late as well.
  request.scope = owner.token();
  auto second = routed.http.send(request, 60s);
  ASSERT_EQ(held.held.size(), 2);
  // The answer is there first, but the event loop has not run when the cancel follows. The
  // cancellation still wins, so an owner that has gone never sees a result.
  HeldClient::answer(&held.held[1], "{}");
  owner.cancel();
  EXPECT_THROW(runTask(std::move(second)), ScopeCancelled);

  // Without an owner the answer comes through as before.
  request.scope = ScopeToken();
  auto third = routed.http.send(request, 60s);
  HeldClient::answer(&held.held[2], "{}");
  EXPECT_EQ(runTask(std::move(third)).status, 200);
}

TEST_F(ServiceAccess, AnswersAboveTheCapFailAsSoonAsTheyPassIt) {
  RawHttpServer server;
  FakeClock clock;
  const Endpoints endpoints({server.url(), QStringLiteral("127.0.0.1"), QString()});
  test_line::Real net{clock, endpoints};  // only the cap can end a held answer
  constexpr qint64 cap = net_client::kAnswerCap;
  const QByteArray head = "HTTP/1.1 200 X\r\nContent-Type: application/json\r\n";
  // Builds an answer that does not announce its total length: one chunk with its size in
  // hexadecimal, as chunked encoding requires. The limit can only be noticed by counting what
  // arrives.
  const auto chunked = [&](qint64 size) {
    // No closing chunk: the answer never ends by itself.
    return head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'x') +
           "\r\n";
  };
  // Declared and sent length are separate, so that an answer can promise more than it delivers and
  // then keep the connection open.
  const auto sized = [&](qint64 declared, qint64 sent) {
    return head + "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n" + QByteArray(sent, 'x');
  };
  struct Case {
    const char* name;
    QByteArray answer;
    qint64 maxBody;
    qint64 expectedBody;  // -1: refused as too large
  };
  // The cap itself is still allowed and one byte more is refused. A maxBody of 0 means no limit,
  // so the same extra byte then comes through. The rest of the announced gigabyte never comes, so
  // a client that waited for the whole body would not finish.
  const Case cases[] = {
      {"announces a gigabyte, sends a little, holds on", sized(qint64(1) << 30, 65536), cap, -1},
      {"announces nothing, streams past the cap", chunked(cap + 1), cap, -1},
      {"exactly the cap", sized(cap, cap), cap, cap},
      {"no cap asked", sized(cap + 1, cap + 1), 0, cap + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond = [&c](const RawHttpServer::Request&) { return c.answer; };
    net_client::HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/big")));
    request.maxBody = c.maxBody;
    // The fake clock stands still, so the 60 s limit cannot end the request and hide a missing
    // size check.
    auto sending = net.http.send(request, 60s);
    ASSERT_TRUE(test_support::spinUntil([&] { return sending.isReady(); }, 120000));
    try {
      const net_client::HttpResponse response = runTask(std::move(sending));
      // A row that expects a refusal has -1 here. No body has that size, so an answer that wrongly
      // gets through fails this comparison.
      EXPECT_EQ(response.body.size(), c.expectedBody);
    } catch (const net_client::HttpFailure& e) {
      // The counterpart: a failure is only right for the rows with -1. It must say that size was
      // the reason and still carry the status, which had arrived before the body was refused.
      EXPECT_EQ(c.expectedBody, -1) << e.text().toStdString();
      EXPECT_TRUE(e.tooLarge());
      EXPECT_EQ(e.status(), 200);
    }
  }
}

// ------------------------------------------------------------ version texts

TEST(AppVersion, PartsComparisonAndForcedDownloads) {
  // Letters in front of a number are dropped, and a part without a number is skipped, not counted
  // as zero: "T1.x.3" gives 1 and 3.
  EXPECT_EQ(app_version::qvVersionParts(QStringLiteral("T1.x.3")), (QList<long long>{1, 3}));
  // A missing part counts as zero, so "Z1.2" equals "1.2.0".
  EXPECT_EQ(app_version::qvCompareVersions(QStringLiteral("Z1.2"), QStringLiteral("1.2.0")), 0);
  // Parts compare as numbers: 74 is below 100, although as text "74" would sort after "100".
  EXPECT_EQ(app_version::qvCompareVersions(QStringLiteral("1.1.74"), QStringLiteral("1.1.100")), -1);
  EXPECT_EQ(app_version::qvCompareVersions(QStringLiteral("2"), QStringLiteral("1.9.9")), 1);
  // A rise in one of the first two parts forces the download: 1.1 to 1.2 does, while 1.1.74 to
  // 1.1.99 changes only the third part and does not. In the case of "1" and "1.1" the missing
  // second part counts as zero. An older version on offer never forces one.
  EXPECT_TRUE(app_version::qvMustDownload(QStringLiteral("1.1.74"), QStringLiteral("1.2.0")));
  EXPECT_FALSE(app_version::qvMustDownload(QStringLiteral("1.1.74"), QStringLiteral("1.1.99")));
  EXPECT_TRUE(app_version::qvMustDownload(QStringLiteral("1"), QStringLiteral("1.1")));
  EXPECT_FALSE(app_version::qvMustDownload(QStringLiteral("2.0"), QStringLiteral("1.9")));
  // Spelled out in full, so this line has to change together with the version of the build.
  EXPECT_EQ(app_version::qvBuildVersion(), QStringLiteral("Z1.1.74"));
}

// -------------------------------------------- account API envelope and wire

// Moves `clock` to a millisecond short of `left` from now, where `call`
// must still wait, then onto it: the failure `call` ended with there, none
// when it ended well.
template <typename T>
std::optional<ChatApiException> failureAtItsLimit(FakeClock& clock, std::chrono::milliseconds left, QCoro::Task<T> call) {
  clock.advance(left - 1ms);
  // Lets work that is already due run first, so that a call which ended too early is noticed here
  // and not mistaken for one that met its limit.
  test_support::drainEvents();
  EXPECT_FALSE(call.isReady()) << "ended before its limit";
  clock.advance(1ms);
  try {
    runTask(std::move(call));
  } catch (const ChatApiException& e) {
    return e;
  }
  return std::nullopt;
}

// Runs the account API over real sockets against a server in the same process. A test sets the
// server's answer, makes the call and then looks at the recorded requests.
class AccountWire : public ServiceAccess {
 protected:
  void SetUp() override {
    ServiceAccess::SetUp();
    // The port is only known once the server exists, so the address is filled in here. The line
    // refers to this member, so assigning to it redirects later calls without building a new line.
    endpoints = Endpoints({server.url(), QStringLiteral("127.0.0.1"), QString()});
  }
  ChatApi api() { return ChatApi(net.line); }
  RawHttpServer server;
  // The time limits run only when a test moves this clock.
  FakeClock clock;
  // Where the server the test talks to listens.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real net{clock, endpoints};
};

TEST_F(AccountWire, RepliesAreReadByEnvelopeNotByStatus) {
  using Kind = ChatApiException::Kind;
  // The envelope outranks the HTTP status: the 500 with a readable error is worded from its
  // errMsg. If errMsg is empty, errDlt is used, and if that is missing too, the general text. A
  // body that is not a JSON object, such as "[1,2]", is reported as unreadable together with its
  // status.
  const std::vector<std::tuple<int, QByteArray, QString, Kind>> cases = {
      {500, R"({"errCode":20001,"errMsg":"PasswordError","errDlt":""})", QStringLiteral("邮箱或密码不对"),
       Kind::wrongPassword},
      {200, R"({"errCode":1001,"errMsg":"","errDlt":"AccountNotFound"})", QStringLiteral("这个邮箱还没注册"),
       Kind::unknownAddress},
      {200, R"({"errCode":1001,"errMsg":"","errDlt":"TokenExpiredError"})", QStringLiteral("登录已过期，请重新登录"),
       Kind::other},
      {200, R"({"errCode":1001})", QStringLiteral("请求失败"), Kind::other},
      {200, "<html>oops</html>", QStringLiteral("服务器返回了无法解析的内容（HTTP 200）"), Kind::other},
      {502, "<html>bad gateway</html>", QStringLiteral("服务器返回了无法解析的内容（HTTP 502）"), Kind::other},
      {200, "[1,2]", QStringLiteral("服务器返回了无法解析的内容（HTTP 200）"), Kind::other},
      // Longer than any answer may be: refused, not read.
      {200, QByteArray(net_client::kAnswerCap + 1, ' '), QStringLiteral("服务器返回了无法解析的内容（HTTP 200）"),
       Kind::other},
  };
  for (const auto& [status, body, expected, kind] : cases) {
    // Status and body are copied into the handler, because the server keeps it beyond this turn of
    // the loop.
    server.respond = [status, body](const RawHttpServer::Request&) { return RawHttpServer::reply(status, body); };
    try {
      runTask(api().sendVerifyCode(QStringLiteral("a@b.c"), 1));
      // Reached only when the call did not throw. Without this line a missing failure would pass
      // unnoticed.
      ADD_FAILURE() << "no failure for " << body.left(40).toStdString();
    } catch (const ChatApiException& e) {
      EXPECT_EQ(e.message, expected) << body.left(40).toStdString();
      EXPECT_EQ(e.kind, kind) << body.left(40).toStdString();
      // The code stays 0 even for the row with errCode 20001, so for these failures callers have
      // to decide by kind.
      EXPECT_EQ(e.code, 0);
      EXPECT_EQ(e.serverText, QString());
    }
  }
  // Some answers carry the code as text; "0" must count as success just like the number.
  server.respond = [](const RawHttpServer::Request&) { return RawHttpServer::reply(200, R"({"errCode":"0"})"); };
  EXPECT_NO_THROW(runTask(api().sendVerifyCode(QStringLiteral("a@b.c"), 1)));
}

TEST_F(AccountWire, RequestCarriesTheAccountHeadersInOrderAndTheDocumentedBody) {
  server.respond = [](const RawHttpServer::Request&) {
    return RawHttpServer::reply(200, R"({"errCode":0,"data":{"userID":"u1","imToken":"a.b.c","chatToken":"ct"}})");
  };
  // The address goes out and comes back exactly as typed, blanks included. The third argument
  // holds only blanks and is left out of the body, as the comparison below shows.
  const Session session = runTask(api().login(QStringLiteral(" Ann@X.com "), QStringLiteral("pw"), QStringLiteral("  ")));
  EXPECT_EQ(session, (Session{QStringLiteral("u1"), QStringLiteral("a.b.c"), QStringLiteral("ct"),
                              QStringLiteral(" Ann@X.com "), QString()}));
  ASSERT_EQ(server.requests.size(), 1);
  const auto& request = server.requests.first();
  EXPECT_EQ(request.target, "/chat/account/login");
  EXPECT_EQ(request.body, R"({"email":" Ann@X.com ","password":"pw","platform":5,"deviceCheck":true})");
  // The HTTP library adds headers of its own, so only the names that matter here are collected, in
  // the order they were sent. The sign-in has neither a token nor a session marker yet, and both
  // must be absent.
  QList<QByteArray> ours;
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Type" || name == "operationID" || name == "X-Qv-Device" || name == "X-Qv-Session" ||
        name == "token") {
      ours << name;
    }
  }
  EXPECT_EQ(ours, (QList<QByteArray>{"Content-Type", "operationID", "X-Qv-Device"}));
  EXPECT_EQ(request.header("X-Qv-Device"), LocalStore::deviceID().toUtf8());
  // toLongLong() gives 0 for anything that is not a number, so this also shows that the id is
  // purely numeric.
  EXPECT_GT(request.header("operationID").toLongLong(), 1'600'000'000'000'000LL);

  // The account update sends the account token and the marker of the
  // account it is made for.
  server.respond = [](const RawHttpServer::Request&) { return RawHttpServer::reply(200, R"({"errCode":0})"); };
  // Unlike the sign-in, the update trims the new address before sending it.
  runTask(api().updateAccount(QStringLiteral("ct"), QStringLiteral(" new@x.com "), QStringLiteral("u1"),
                              QStringLiteral("sess-1")));
  const auto& update = server.requests.last();
  EXPECT_EQ(update.body, R"({"userID":"u1","email":"new@x.com"})");
  EXPECT_EQ(update.header("X-Qv-Session"), "sess-1");
  EXPECT_EQ(update.header("token"), "ct");
}

TEST_F(AccountWire, EachSignInCarriesItsOwnMarkerAndLeavesOthersUntouched) {
  // Answers by the address found in the body: Ann's reply has a session marker, Bob's has none.
  // One handler can so serve both sign-ins.
  server.respond = [](const RawHttpServer::Request& r) {
    if (r.body.contains("ann@x.com")) {
      return RawHttpServer::reply(
          200, R"({"errCode":0,"data":{"userID":"u1","imToken":"a.b.c","chatToken":"c1","qvSession":"m-ann"}})");
    }
    return RawHttpServer::reply(200, R"({"errCode":0,"data":{"userID":"u2","imToken":"d.e.f","chatToken":"c2"}})");
  };
  const Session ann = runTask(api().login(QStringLiteral("ann@x.com"), QStringLiteral("pw")));
  const Session bob = runTask(api().login(QStringLiteral("bob@x.com"), QStringLiteral("pw")));
  EXPECT_EQ(ann.qvSession, QStringLiteral("m-ann"));
  EXPECT_EQ(bob.qvSession, QString());
  // A later sign-in of another account changes nothing the first sends,
  // and a call with no marker sends none whoever signed in before.
  server.respond = [](const RawHttpServer::Request&) { return RawHttpServer::reply(200, R"({"errCode":0})"); };
  // The marker is passed explicitly from Ann's session, after Bob has signed in. If it were kept
  // in shared state, Bob's later sign-in would have replaced or cleared it.
  runTask(ChatApi::post(net.line, net.line.endpoints().call(QStringLiteral("/push/desk")), Json::object(), ann.token,
                        ann.qvSession));
  EXPECT_EQ(server.requests.last().header("X-Qv-Session"), "m-ann");
  runTask(ChatApi::post(net.line, net.line.endpoints().call(QStringLiteral("/push/desk")), Json::object(), bob.token,
                        bob.qvSession));
  // An empty marker must leave the header out altogether; an empty header would not do.
  EXPECT_FALSE(server.requests.last().hasHeader("X-Qv-Session"));
  // The stored record keeps the marker for the next resume.
  const std::optional<StoredSession> stored = runTask(LocalStore::readSession(QStringLiteral("ann@x.com")));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->qvSession, QStringLiteral("m-ann"));
}

TEST_F(AccountWire, SignInRepliesWithoutSessionDataStoreNothing) {
  // Two messages for two faults: no usable "data" object at all, which includes an array, and an
  // object that lacks a needed field, here "imToken".
  const std::vector<std::pair<QByteArray, QString>> cases = {
      {R"({"errCode":0})", QStringLiteral("服务器没有返回登录信息")},
      {R"({"errCode":0,"data":[]})", QStringLiteral("服务器没有返回登录信息")},
      {R"({"errCode":0,"data":{"userID":"u1","chatToken":"c"}})", QStringLiteral("服务器没有返回用户或令牌")},
  };
  for (const auto& [body, expected] : cases) {
    server.respond = [body](const RawHttpServer::Request&) { return RawHttpServer::reply(200, body); };
    try {
      runTask(api().login(QStringLiteral("a@b.c"), QStringLiteral("pw")));
      ADD_FAILURE();
    } catch (const ChatApiException& e) {
      EXPECT_EQ(e.message, expected);
    }
  }
  // The failure must come before anything is stored. Otherwise the next start would try to resume
  // an incomplete session.
  EXPECT_FALSE(runTask(LocalStore::readSession(QStringLiteral("a@b.c"))).has_value());
}

TEST_F(AccountWire, SilentOrAbsentServerFailsWithinTheTimeOut) {
  server.respond = [](const RawHttpServer::Request&) { return QByteArray(); };  // never answers
  // Both calls start at the same instant of the fake clock, one with the account API's own limit
  // and one with the 8 s given to it.
  auto silent = api().sendVerifyCode(QStringLiteral("a@b.c"), 1);
  Session session{QStringLiteral("u"), QStringLiteral("t"), QString(), QString()};
  auto service = channel_api::qvService(net.line, session, QStringLiteral("/seen"), Json::object(), 8s);
  // Both requests have to be at the server before the clock moves, so that the failures below are
  // time-outs of an answer and not of a connection.
  ASSERT_TRUE(test_support::spinUntil([&] { return server.requests.size() == 2; }));
  const std::optional<ChatApiException> quiet = failureAtItsLimit(clock, 8s, std::move(service));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->message, QStringLiteral("网络异常，请检查"));  // not the URL
  // 8 s have passed already, so 12 s more put this limit at 20 s after the start.
  const std::optional<ChatApiException> unanswered = failureAtItsLimit(clock, 12s, std::move(silent));
  ASSERT_TRUE(unanswered);
  const QString uri = server.url(QStringLiteral("/chat/account/code/send"));
  // The account API names the address it could not reach, followed by the detail in brackets. The
  // service call above shows only the general text.
  EXPECT_TRUE(unanswered->message.startsWith(QStringLiteral("连不上 ") + uri + QStringLiteral("（")))
      << unanswered->message.toStdString();

  // A bound socket that never listens holds the port, so connections are
  // refused and no other test's server can take it meanwhile.
  QTcpSocket holder;
  // Port 0 lets the system pick a free one, which is read back on the next line.
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  const quint16 closed = holder.localPort();
  // The line holds the fixture's addresses: moving them moves the service.
  endpoints = Endpoints({QStringLiteral("http://127.0.0.1:%1").arg(closed), QStringLiteral("127.0.0.1"), QString()});
  try {
    // The refusal comes from the system right away, so this case needs no movement of the clock.
    runTask(api().sendVerifyCode(QStringLiteral("a@b.c"), 1));
    ADD_FAILURE();
  } catch (const ChatApiException& e) {
    EXPECT_TRUE(e.message.startsWith(QStringLiteral("连不上 http://127.0.0.1:%1").arg(closed))) << e.message.toStdString();
  }
}

TEST_F(ServiceAccess, RequestsLeaveForTheServiceTheirLineNames) {
  // Two lines over one client, each naming a service of its own: every
  // request goes where its own line says, whichever line sent before it.
  ScriptedClient client;
  FakeClock clock;
  const Endpoints own({QStringLiteral("https://own.example.com"), QStringLiteral("own.example.com"), QString()});
  const Endpoints other({QString(), QStringLiteral("other.example.com"), QString()});
  const Session session{QStringLiteral("u"), QStringLiteral("t"), QString(), QString()};
  // Only where each request went counts here, not what the answer meant.
  auto settle = [](auto task) {
    try {
      runTask(std::move(task));
    } catch (...) {
    }
  };
  const std::vector<std::function<void(const NetLine&)>> calls = {
      [&](const NetLine& line) { settle(mail_lang::syncMailLang(line, QStringLiteral("ann@x.com"))); },
      [&](const NetLine& line) { settle(PushSync::desk(line, session, true)); },
      [&](const NetLine& line) { settle(ChatApi(line).login(QStringLiteral("ann@x.com"), QStringLiteral("pw"))); },
      [&](const NetLine& line) { settle(ChatApi(line).sendVerifyCode(QStringLiteral("ann@x.com"), 1)); },
      [&](const NetLine& line) {
        settle(channel_api::qvService(line, session, QStringLiteral("/seen"), Json::object(), 8s));
      },
  };
  // The two lines take turns for each call. An address remembered from the previous request would
  // therefore show up at once in the list below. Each call runs to its end before it returns, so
  // the temporary line lives long enough.
  for (const auto& call : calls) {
    call(NetLine(client, clock, own));
    call(NetLine(client, clock, other));
  }
  QStringList sentTo;
  for (const QUrl& url : client.urls) sentTo << url.toString();
  // Five calls over two lines give ten addresses, in pairs of own and other. The script is empty,
  // so each request is answered with 200 and the mail language is not sent a second time.
  EXPECT_EQ(sentTo, (QStringList{QStringLiteral("https://own.example.com/svc/user-lang"),
                                 QStringLiteral("http://other.example.com:10018/user-lang"),
                                 QStringLiteral("https://own.example.com/svc/push/desk"),
                                 QStringLiteral("http://other.example.com:10018/push/desk"),
                                 QStringLiteral("https://own.example.com/chat/account/login"),
                                 QStringLiteral("http://other.example.com:10008/account/login"),
                                 QStringLiteral("https://own.example.com/chat/account/code/send"),
                                 QStringLiteral("http://other.example.com:10008/account/code/send"),
                                 QStringLiteral("https://own.example.com/svc/seen"),
                                 QStringLiteral("http://other.example.com:10018/seen")}));
}

TEST_F(ServiceAccess, CallsThroughAHandedClientEndOnTheLinesTimers) {
  // The handed client keeps no limit of its own: the line's timers end the
  // calls, worded as the client's own time-out would be.
  HeldClient held;
  FakeClock clock;
  const Endpoints addresses({QStringLiteral("https://svc.example.com"), QStringLiteral("svc.example.com"), QString()});
  const NetLine line(held, clock, addresses);
  // Carries a marker on purpose, so that the two calls can be told apart by whether they send it.
  const Session session{QStringLiteral("u"), QStringLiteral("t"), QString(), QString(), QStringLiteral("m")};
  auto service = channel_api::qvService(line, session, QStringLiteral("/seen"), Json::object(), 8s);
  auto account = ChatApi::post(line, line.endpoints().call(QStringLiteral("/call/ring")), Json::object(), session.token,
                               session.qvSession);
  // Both requests reach the client during the calls themselves, without a turn of the event loop.
  // The order fixes the indexes used below: 0 is the service call, 1 the account call.
  ASSERT_EQ(held.held.size(), 2);
  // The service call leaves the marker out although its session has one, while the account call
  // sends the marker it was given.
  EXPECT_FALSE(held.held[0].request.headers.contains({"X-Qv-Session", "m"}));
  EXPECT_TRUE(held.held[1].request.headers.contains({"X-Qv-Session", "m"}));
  const std::optional<ChatApiException> quiet = failureAtItsLimit(clock, 8s, std::move(service));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->message, QStringLiteral("网络异常，请检查"));
  EXPECT_EQ(quiet->kind, ChatApiException::Kind::timeout);
  // Both calls began together and 8 s are already used, so only the rest of the account API's
  // limit remains.
  const std::optional<ChatApiException> unanswered =
      failureAtItsLimit(clock, ChatApi::kRequestTimeout - 8s, std::move(account));
  ASSERT_TRUE(unanswered);
  EXPECT_TRUE(unanswered->message.startsWith(QStringLiteral("连不上 "))) << unanswered->message.toStdString();
  EXPECT_EQ(unanswered->kind, ChatApiException::Kind::timeout);
  // Answers after the limit change nothing.
  HeldClient::answer(&held.held[0], R"({"errCode":0})");
  HeldClient::answer(&held.held[1], R"({"errCode":0})");
  test_support::drainEvents();
}

TEST_F(AccountWire, ServiceCallReturnsDataOrWordsTheError) {
  Session session{QStringLiteral("u"), QStringLiteral("im-token"), QStringLiteral("chat"), QString()};
  // Callers can rely on getting an object: missing data and data of another type, such as the
  // list, both become an empty one. Only a real object is passed on unchanged.
  const std::vector<std::pair<QByteArray, Json>> fine = {
      {R"({"errCode":0})", Json::object()},
      {R"({"errCode":"0","data":[1,2]})", Json::object()},
      {R"({"errCode":0,"data":{"me":"all"}})", Json{{"me", "all"}}},
  };
  for (const auto& [body, data] : fine) {
    server.respond = [body](const RawHttpServer::Request&) { return RawHttpServer::reply(200, body); };
    EXPECT_EQ(runTask(channel_api::qvService(net.line, session, QStringLiteral("/seen"), Json{{"userIDs", Json::array()}})), data);
  }
  const auto& request = server.requests.last();
  EXPECT_EQ(request.target, "/svc/seen");
  // The session's token is sent, not its chat token. The device header belongs to the account API
  // and must be absent.
  EXPECT_EQ(request.header("token"), "im-token");
  EXPECT_FALSE(request.hasHeader("X-Qv-Device"));

  // The wording comes from errMsg alone. An errDlt of "TokenExpiredError" is ignored here,
  // although the account API would have used it, and the general text appears instead.
  const std::vector<std::pair<QByteArray, QString>> failing = {
      {R"({"errCode":1002,"errMsg":""})", QStringLiteral("请求失败")},
      {R"({"errCode":1002,"errMsg":"","errDlt":"TokenExpiredError"})", QStringLiteral("请求失败")},
      {R"({"errCode":1501,"errMsg":"TokenExpiredError"})", QStringLiteral("登录已过期，请重新登录")},
      {"not json", QStringLiteral("服务器返回了无法解析的内容（HTTP 200）")},
  };
  for (const auto& [body, expected] : failing) {
    server.respond = [body](const RawHttpServer::Request&) { return RawHttpServer::reply(200, body); };
    try {
      runTask(channel_api::qvService(net.line, session, QStringLiteral("/seen"), Json::object()));
      ADD_FAILURE();
    } catch (const ChatApiException& e) {
      EXPECT_EQ(e.message, expected);
    }
  }
}

TEST_F(AccountWire, AStoredSessionThatCannotBeCheckedInEightSecondsSignsInAgain) {
  // A token whose middle is no JSON counts as made for this platform, so
  // it is checked; the check never answers.
  runTask(LocalStore::saveSession(QStringLiteral("a@b.c"), QStringLiteral("ct0"), QStringLiteral("h.%%.s"),
                                  QStringLiteral("q0"), QStringLiteral("u1"), QDateTime::currentMSecsSinceEpoch()));
  // Stays silent only on the check of the stored token. The sign-in is answered, so the call can
  // still end well.
  server.respond = [](const RawHttpServer::Request& r) {
    if (r.target.endsWith("/user/get_users_info")) return QByteArray();
    return RawHttpServer::reply(200, R"({"errCode":0,"data":{"userID":"u1","imToken":"x.y.z","chatToken":"ct1"}})");
  };
  auto resumed = api().resume(QStringLiteral("a@b.c"), QStringLiteral("pw"));
  // The check must have left before the clock moves. It carries the stored token and marker, which
  // shows that the saved record was used.
  ASSERT_TRUE(test_support::spinUntil([&] { return server.requests.size() == 1; }));
  EXPECT_EQ(server.requests[0].header("token"), "h.%%.s");
  EXPECT_EQ(server.requests[0].header("X-Qv-Session"), "q0");
  // One millisecond before the 8 s limit no sign-in may have started, since the stored session
  // could still prove good.
  clock.advance(7999ms);
  test_support::drainEvents();
  EXPECT_EQ(server.requests.size(), 1);
  clock.advance(1ms);
  // The time-out of the check is not passed on to the caller. The session that comes back is the
  // new one, obtained with the password given to resume().
  const Session session = runTask(std::move(resumed));
  EXPECT_EQ(session.token, QStringLiteral("x.y.z"));
  ASSERT_EQ(server.requests.size(), 2);
  EXPECT_EQ(server.requests[1].target, "/chat/account/login");
  EXPECT_EQ(server.requests[1].body, R"({"email":"a@b.c","password":"pw","platform":5,"deviceCheck":true})");
}

TEST(TokenPlatform, ReadsThePlatformClaimLeniently) {
  // Builds a token of three parts divided by dots, with the claims in the middle as URL-safe
  // Base64 without padding. The first and last part are plain letters, so they are evidently not
  // examined.
  auto token = [](const QByteArray& claims) {
    return QStringLiteral("h.") + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding |
                                                                     QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
  };
  // Both spellings of the claim are accepted, and so is a number written as text.
  EXPECT_EQ(ChatApi::tokenPlatform(token(R"({"UserID":"u","PlatformID":5})")), 5);
  EXPECT_EQ(ChatApi::tokenPlatform(token(R"({"platformID":"7"})")), 7);
  // A claim that is present but null ends the search: the second spelling with its 3 is not
  // consulted.
  EXPECT_EQ(ChatApi::tokenPlatform(token(R"({"PlatformID":null,"platformID":3})")), std::nullopt);
  // 5.0 is a floating-point number in JSON and is not taken for the whole number 5.
  EXPECT_EQ(ChatApi::tokenPlatform(token(R"({"PlatformID":5.0})")), std::nullopt);
  // Text that is no JSON, a middle part that is no Base64 and a token of two parts give no value
  // rather than an error, so callers have to handle an unknown platform.
  EXPECT_EQ(ChatApi::tokenPlatform(token("not json")), std::nullopt);
  EXPECT_EQ(ChatApi::tokenPlatform(QStringLiteral("h.%%%.s")), std::nullopt);
  EXPECT_EQ(ChatApi::tokenPlatform(QStringLiteral("only.two")), std::nullopt);
}

}  // namespace
