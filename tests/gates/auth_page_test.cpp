// The sign-in gate end to end: the real pages on the offscreen platform,
// driven by keys and clicks, against the local service in-process, over a
// store and keyring that survive a "restart" (new objects, same files).
#include <chrono>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTest>

#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "../support/fake_desktop.h"
#include "../support/test_support.h"
#include "core/chat_api.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/mail_lang.h"
#include "gates/account_guard.h"
#include "test_line.h"
#include "gates/app_lock.h"
#include "gates/app_update.h"
#include "gates/auth_flow.h"
#include "gates/auth_page.h"
#include "gates/auth_parts.h"
#include "gates/terms.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "local_service.h"

using namespace std::chrono_literals;
using test_support::drainEvents;
using test_support::spinUntil;

namespace {

// The password that signUpByHand types and makeAccount uses by default, so a test can create an
// account either way and later sign in with this one value.
const QString kPassword = QStringLiteral("secret-1");

// Holds one local service, one window and one fake clock for the length of a test, while open()
// replaces the page. A test usually makes an account with signUpByHand or makeAccount, calls
// restart() to reopen the store, then calls open() to boot a new page. The home entry only notes
// the session and shows nothing else, so the sign-in page stays in the window and can be driven
// again after a success.
class AuthGate : public store_fixture::StoreTest {
 protected:
  // Where the legal pages open.
  test_support::FakeDesktop desktop;
  // The service has to listen before the endpoints are set, because its base address is only known
  // once it has a port. Chinese is chosen up front since most tests compare the literal Chinese
  // texts.
  void SetUp() override {
    StoreTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Port 0 asks the system for a free port, so parallel runs don't collide. A result of 0 means
    // listening failed, and a fatal failure here keeps the test body from running.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    window.resize(480, 860);
    // As in the application: the window takes the theme's look.
    new QvThemeRoot(&window);
    window.show();
  }
  void TearDown() override {
    // The page goes while the store is still open and the service still runs, both of which it may
    // use. Its QPointer is null if the page is already gone, and deleting null does nothing.
    delete page;
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }

  // A new sign-in page in start mode, booted; false when it never settled.
  bool open(bool addMode = false) {
    // The old page must go before the new one is built: find() searches the whole window by name,
    // and two sign-in pages would both offer fields such as "email".
    delete page;
    // Clears the session of an earlier sign-in. Otherwise the wait at the end would succeed at
    // once, and a test would take the old session for the result of this boot.
    home.reset();
    // The page for adding an account gets neither the update bar nor the home entry, so `home`
    // stays empty in that mode and the wait ends when the flow is idle.
    page = addMode ? new AuthPage(desktop.urls, terms, AuthPage::AddAccount{}, net.line, &window)
                   : new AuthPage(desktop.urls, terms, update, homeEntry(), net.line, &window);
    page->setGeometry(window.rect());
    page->show();
    page->boot();
    // Boot runs asynchronously and can end two ways: a remembered account signs in and fills
    // `home`, or the form shows with the flow neither booting nor busy. A true result therefore
    // does not mean signed in; tests check `home` for that.
    return spinUntil([this] { return home || (!page->flow().booting() && !page->flow().busy()); });
  }

  template <typename T = QWidget>
  T* find(const QString& name, QWidget* in = nullptr) {
    // Lets pending events run before the search, so widgets built or removed by queued work are up
    // to date. Without `in` the search covers the whole window, including pushed pages. Names such
    // as "notice", "email" and "sendCode" occur on several pages, so pass the page once one is
    // pushed.
    drainEvents();
    return (in ? in : &window)->findChild<T*>(name);
  }
  // The kit's and the gate's own views carry no meta-object: found by name,
  // checked by type.
  template <typename T>
  T* view(const QString& name, QWidget* in = nullptr) {
    // Gives null both when nothing has the name and when the widget is of another type, so a null
    // result does not tell which of the two happened.
    return dynamic_cast<T*>(find(name, in));
  }
  // Replaces the field's content: keyClicks types at the cursor, so text left from an earlier
  // attempt would otherwise stay in front. A failed assertion leaves only this helper; the calling
  // test carries on.
  void type(const QString& field, const QString& text, QWidget* in = nullptr) {
    QLineEdit* edit = find<QLineEdit>(field, in);
    ASSERT_TRUE(edit) << field.toStdString();
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void click(const QString& name, QWidget* in = nullptr) {
    QAbstractButton* button = find<QAbstractButton>(name, in);
    ASSERT_TRUE(button) << name.toStdString();
    // A mouse click on a disabled button is silently ignored. Checking first reports the button by
    // name here, instead of as a timeout in some later wait.
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The next code send is past the device's pause.
  void pauseOver() { clock.advance(61s); }

  // Signs in by hand with the agreement ticked; the notice it ends with.
  QString signInByHand(const QString& email, const QString& password) {
    // The tick box toggles, so a second click would take the agreement back. Tests call this
    // helper several times on one page, hence the look at the flow first.
    if (!page->flow().agreed()) click(QStringLiteral("agree"));
    type(QStringLiteral("email"), email);
    type(QStringLiteral("password"), password);
    click(QStringLiteral("submit"));
    // A refusal made on the device leaves the flow idle and ends the wait at once, while a sent
    // request keeps it busy until the answer. After a success, `home` ends the wait.
    EXPECT_TRUE(spinUntil([this] { return home || !page->flow().busy(); }));
    return page->flow().notice();
  }

  // A sign-up through the page with the mailed code.
  void signUpByHand(const QString& email) {
    // The link toggles between the two modes, so the page must be in sign-in mode when this helper
    // is called, as it is after open().
    click(QStringLiteral("switch"));
    drainEvents();
    if (!page->flow().agreed()) click(QStringLiteral("agree"));
    type(QStringLiteral("email"), email);
    type(QStringLiteral("password"), kPassword);
    type(QStringLiteral("nickname"), QStringLiteral("Ann"));
    // The pause between code sends is kept per device, not per address. Moving the clock first
    // lets the button work even if the test has already sent a code to someone else.
    pauseOver();
    click(QStringLiteral("sendCode"));
    ASSERT_TRUE(spinUntil([&] { return !service.state().lastCode(email).isEmpty(); }));
    // Two waits, because the service stores the code before the page has handled the answer. The
    // info text shows that the page is done with the send, so typing and submitting don't overlap
    // it.
    ASSERT_TRUE(spinUntil([&] { return !page->flow().info().isEmpty(); }));
    type(QStringLiteral("code"), service.state().lastCode(email));
    click(QStringLiteral("submit"));
    ASSERT_TRUE(spinUntil([this] { return home.has_value(); })) << page->flow().notice().toStdString();
  }

  // An account made at the service directly, not saved on this device.
  void makeAccount(const QString& email, const QString& password = kPassword) {
    // Each call moves the clock 61 seconds so the guarded send isn't held back by the one before;
    // four accounts in a row move it 244 seconds. The send also starts a new pause, so a test that
    // sends a code from a page afterwards needs its own pauseOver().
    pauseOver();
    runTask(mail_lang::sendVerifyCodeGuarded(guard, net.line, email,
                                             [this, email] { return ChatApi(net.line).sendVerifyCode(email, 1); }));
    // The send above has finished by now, so the service holds a code for this address. Nothing
    // here writes the account to the local store, and so a following open() shows the form.
    runTask(ChatApi(net.line).registerAccount(email, QStringLiteral("X"), password, service.state().lastCode(email)));
  }

  // Requests the service answered on `path` so far.
  int sent(const QString& path) {
    // The count runs over the whole test and includes what makeAccount sent. Tests that do set-up
    // through the service take the number first and compare with it later. The path must match in
    // full, with its "/chat" prefix.
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path == path;
    return n;
  }

  // The purpose of the last code the service was asked to send.
  int lastUsedFor() {
    // Each matching request overwrites the value, so the newest one wins. The result is 0 when no
    // code was asked for or the request body has no such field.
    int usedFor = 0;
    for (const auto& r : service.requestLog()) {
      if (r.path == QLatin1String("/chat/account/code/send")) usedFor = r.json().value("usedFor", 0);
    }
    return usedFor;
  }

  // A page pushed over the window the way its opener pushes it; `answer`
  // gets what it closed with.
  template <typename Page>
  Page* push(Page* shown, std::optional<QString>* answer = nullptr) {
    // The callback runs when the page closes, possibly long after this function returned, and
    // writes through the pointer. The optional behind `answer` must therefore outlive the page;
    // declare it in the test before pushing.
    AuthRoute::push(&window, shown).then([answer](QString a) {
      if (answer) *answer = a;
    });
    drainEvents();
    return shown;
  }

  // The acknowledging button of the kit's notice dialog, when one shows.
  QAbstractButton* dialogButton(const QString& label) {
    // Matches the visible text, not an object name, so the label must be in the language now
    // applied. Null means no such dialog yet, which lets tests poll this in spinUntil.
    for (auto* b : window.findChildren<QAbstractButton*>()) {
      if (b->text() == label && b->isVisible()) return b;
    }
    return nullptr;
  }

  // The home entry the window's owner hands the page: notes the session.
  AuthPage::HomeEntry homeEntry() {
    // Stands in for opening the home screen: filling `home` is the signal on which the waits for a
    // sign-in end.
    return [this](const Session& session, bool fresh) {
      home = session;
      homeFresh = fresh;
    };
  }

  // What the application does when it comes back to the foreground.
  static void backToForeground() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }

  // Members are destroyed in reverse order, so the service, declared ahead of the clients, the
  // guard and the window, outlives them. Keep it above them.
  localservice::LocalService service;
  // The pages' time: the code limits and the sessions' age.
  FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
  // The window's lock, which the security page sets up; no sensor.
  AppLock lock{clock, LockHost{}};
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // Built before SetUp knows the service's port. Tests depend on requests following a later
  // assignment to `endpoints`: SetUp fills it in, and AServerThatIsDownIsWordedOnEveryPath points
  // it at a closed port midway.
  test_line::Real net{clock, endpoints};
  // What a sign-in by hand accepts.
  TermsGate terms{net.line};
  // Whose bar the start page shows.
  AppUpdate update{net.line};
  // The guard a code request asks.
  AccountGuardAnswers guard{net.line};
  // Parent of the sign-in pages and the place over which push() shows further ones; find() starts
  // here by default.
  QWidget window;
  // Becomes null by itself when the page is destroyed, so open() and TearDown can delete it
  // without knowing whether one exists.
  QPointer<AuthPage> page;
  // Empty until the home entry is called. A test that signs in twice on one page must reset it in
  // between, or its waits and checks see the first session.
  std::optional<Session> home;
  // Written together with `home` and not cleared by open(), so it means something only while
  // `home` has a value.
  bool homeFresh = false;
};

// Runs without the fixture, so it sets the language itself and drops the choice at the end for the
// tests that follow.
TEST(AuthFail, WordsEachServerAnswer) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  struct Row {
    const char16_t* message;
    bool signUp;
    const char16_t* notice;
  };
  // The same message can need two notices: "record not found" means an unknown account when
  // signing in, but in sign-up it gets the general failure text. The `signUp` column picks the
  // side.
  const Row rows[] = {
      {u"PasswordError", false, u"邮箱或密码不对，请再试一次"},
      {u"AccountNotFound", false, u"没有这个账号，要先注册"},
      {u"EmailAlreadyRegister duplicate", true, u"这个邮箱已经注册过了"},
      {u"wrong password", false, u"邮箱或密码不对，请再试一次"},
      {u"duplicate entry", true, u"这个邮箱已经注册过了"},
      // An unknown address in sign-up is not "already registered".
      {u"record not found", true, u"操作没有完成"},
      {u"record not found", false, u"没有这个账号，要先注册"},
      {u"network unreachable", false, u"现在连不上服务器，过一会再试"},
      // A request that never got an answer and words as nothing.
      {u"连不上 http://127.0.0.1:1/chat/account/login（Operation canceled）", false, u"现在连不上服务器，过一会再试"},
      {u"something odd", false, u"操作没有完成"},
  };
  for (const Row& row : rows) {
    const ChatApiException e(QString::fromUtf16(row.message));
    EXPECT_EQ(auth_flow::authFail(e, row.signUp), QString::fromUtf16(row.notice))
        << QString::fromUtf16(row.message).toStdString();
  }
  // The server's own wording of an unknown address in sign-up is shown as is.
  const ChatApiException unknown(QStringLiteral("这个邮箱还没注册"));
  EXPECT_NE(auth_flow::authFail(unknown, true), QStringLiteral("这个邮箱已经注册过了"));
  EXPECT_EQ(auth_flow::authFail(unknown, false), QStringLiteral("没有这个账号，要先注册"));

  // The kind the refusal was made with decides, in any language: the
  // English wording of an unknown address names no rule of its own.
  for (l10n::QvLang lang : {l10n::QvLang::en, l10n::QvLang::ja, l10n::QvLang::zhHant}) {
    // The expected text is looked up through the translation of the same Chinese key. The check
    // thus holds in each of the three languages without listing their wordings.
    l10n::qvApplyLang(lang);
    EXPECT_EQ(auth_flow::authFail(ChatApiException::worded(QStringLiteral("AccountNotFound")), false),
              l10n::L(QStringLiteral("没有这个账号，要先注册")));
    EXPECT_EQ(auth_flow::authFail(ChatApiException::worded(QStringLiteral("PasswordError")), false),
              l10n::L(QStringLiteral("邮箱或密码不对，请再试一次")));
    EXPECT_EQ(auth_flow::authFail(ChatApiException::worded(QStringLiteral("Something odd")), false),
              l10n::L(QStringLiteral("操作没有完成")));
  }
  l10n::qvApplyLang(std::nullopt);
}

TEST_F(AuthGate, SignsUpThenSignsInAutomaticallyAfterARestart) {
  ASSERT_TRUE(open());
  EXPECT_FALSE(page->flow().booting());
  signUpByHand(QStringLiteral("ann@example.com"));
  EXPECT_TRUE(homeFresh);
  // Copied before the restart because open() empties `home`; comparing with it later shows that
  // the same account came back.
  const QString userID = home->userID;

  restart();
  // The log covers the whole test, so logins are counted before the second start and again after
  // it. Equal counts prove that the stored session was enough.
  const int loginsBefore = [&] {
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path == QLatin1String("/chat/account/login");
    return n;
  }();
  ASSERT_TRUE(open());
  ASSERT_TRUE(home.has_value()) << page->flow().notice().toStdString();
  EXPECT_EQ(home->userID, userID);
  EXPECT_FALSE(homeFresh);
  int logins = 0;
  for (const auto& r : service.requestLog()) logins += r.path == QLatin1String("/chat/account/login");
  EXPECT_EQ(logins, loginsBefore) << "a fresh stored session signs in without the password";
}

TEST_F(AuthGate, AFailedAutomaticSignInShowsTheFormWithoutTheSavedPassword) {
  ASSERT_TRUE(open());
  signUpByHand(QStringLiteral("ann@example.com"));
  // The password saved on the device stays the old one, so the automatic sign-in is bound to be
  // refused.
  service.state().accountByEmail(QStringLiteral("ann@example.com"))->password = QStringLiteral("changed-elsewhere");
  // With a fresh session still stored, the start would sign in without using the password at all,
  // and the changed one would go unnoticed.
  runTask(LocalStore::dropSession(QStringLiteral("ann@example.com")));
  restart();
  ASSERT_TRUE(open());
  EXPECT_FALSE(home.has_value());
  EXPECT_EQ(page->flow().error(), QStringLiteral("登录已过期，请重新输入邮箱和密码"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("email"))->text(), QStringLiteral("ann@example.com"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("password"))->text(), QString());
}

TEST_F(AuthGate, RefusalsShowTheirTexts) {
  makeAccount(QStringLiteral("bob@example.com"));
  ASSERT_TRUE(open());
  // Without the agreement nothing is sent.
  const int before = service.requestCount();
  // The account exists at the service but not in the local store, so the page opened on the form.
  // The request count was taken after the boot, so its requests don't disturb the comparison
  // below.
  type(QStringLiteral("email"), QStringLiteral("bob@example.com"));
  type(QStringLiteral("password"), QStringLiteral("wrong-one"));
  click(QStringLiteral("submit"));
  EXPECT_EQ(page->flow().error(), QStringLiteral("请先阅读并勾选同意用户协议和隐私政策"));
  // This refusal is made on the device within the click, which is why neither check waits for
  // anything.
  EXPECT_EQ(service.requestCount(), before);
  click(QStringLiteral("agree"));
  EXPECT_EQ(page->flow().error(), QString()) << "ticking removes the agreement notice";

  EXPECT_EQ(signInByHand(QStringLiteral("bob@example.com"), QStringLiteral("wrong-one")),
            QStringLiteral("邮箱或密码不对，请再试一次"));
  EXPECT_EQ(signInByHand(QStringLiteral("nobody@example.com"), kPassword), QStringLiteral("没有这个账号，要先注册"));
  EXPECT_EQ(signInByHand(QStringLiteral("bob-at-example.com"), kPassword), QStringLiteral("请填写正确的邮箱"));
  EXPECT_FALSE(home.has_value());

}

TEST_F(AuthGate, EnterInThePasswordSignsInOnlyInSignInMode) {
  makeAccount(QStringLiteral("bob@example.com"));
  // makeAccount has registered once already, so the number is taken after it. The check below then
  // shows that Enter in sign-up mode sent no further registration.
  const int registered = sent(QStringLiteral("/chat/account/register"));
  ASSERT_TRUE(open());
  click(QStringLiteral("agree"));
  click(QStringLiteral("switch"));
  drainEvents();
  type(QStringLiteral("email"), QStringLiteral("bob@example.com"));
  QTest::keyClick(find<QLineEdit>(QStringLiteral("email")), Qt::Key_Return);
  EXPECT_TRUE(find<QLineEdit>(QStringLiteral("password"))->hasFocus());
  type(QStringLiteral("password"), kPassword);
  QTest::keyClick(find<QLineEdit>(QStringLiteral("password")), Qt::Key_Return);
  drainEvents();
  EXPECT_TRUE(find<QLineEdit>(QStringLiteral("nickname"))->hasFocus());
  EXPECT_FALSE(page->flow().busy());
  EXPECT_EQ(sent(QStringLiteral("/chat/account/register")), registered);

  click(QStringLiteral("switch"));
  drainEvents();
  // Email and password are not typed again: what was entered in sign-up mode has to survive the
  // switch back for this Enter to sign in.
  QTest::keyClick(find<QLineEdit>(QStringLiteral("password")), Qt::Key_Return);
  ASSERT_TRUE(spinUntil([this] { return home.has_value(); })) << page->flow().notice().toStdString();
}

TEST_F(AuthGate, EnterInTheSignUpCodeCreatesTheAccountAsTheButtonDoes) {
  ASSERT_TRUE(open());
  click(QStringLiteral("switch"));
  drainEvents();
  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), QStringLiteral("dan@example.com"));
  type(QStringLiteral("password"), kPassword);
  type(QStringLiteral("nickname"), QStringLiteral("Dan"));
  QTest::keyClick(find<QLineEdit>(QStringLiteral("nickname")), Qt::Key_Return);
  EXPECT_TRUE(find<QLineEdit>(QStringLiteral("code"))->hasFocus());
  pauseOver();
  click(QStringLiteral("sendCode"));
  ASSERT_TRUE(spinUntil([&] { return !service.state().lastCode(QStringLiteral("dan@example.com")).isEmpty(); }));
  type(QStringLiteral("code"), service.state().lastCode(QStringLiteral("dan@example.com")));
  // Taken just before Enter. The count must grow by exactly one, which also rules out that the key
  // press submits the form twice.
  const int registered = sent(QStringLiteral("/chat/account/register"));
  QTest::keyClick(find<QLineEdit>(QStringLiteral("code")), Qt::Key_Return);
  ASSERT_TRUE(spinUntil([this] { return home.has_value(); })) << page->flow().notice().toStdString();
  EXPECT_EQ(sent(QStringLiteral("/chat/account/register")), registered + 1);
  EXPECT_TRUE(homeFresh);
}

TEST_F(AuthGate, AShortWindowScrollsTheSignUpFormWithTheThemesBar) {
  for (const QvThemeMode mode : {QvThemeMode::light, QvThemeMode::dark}) {
    app_theme::appThemeMode().set(mode);
    drainEvents();
    // At 420 pixels the sign-up form, with its extra nickname and code fields, no longer fits. The
    // window is resized before open() because the new page takes its size from the window.
    window.resize(480, 420);
    ASSERT_TRUE(open());
    click(QStringLiteral("switch"));
    drainEvents();
    QScrollArea* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return bar->isVisible(); }));
    // Slim, on no track of its own: the page shows through beside the thumb.
    EXPECT_EQ(bar->width(), qRound(10 * app_theme::appDeskScale().value()));
    // The points below are window coordinates used directly as image pixels, which fits only while
    // one logical pixel is one image pixel.
    const QImage shot = window.grab().toImage();
    const QPoint barAt = bar->mapTo(&window, QPoint(0, 0));
    // Both samples lie in one row, 4 pixels above the bar's foot, so they differ only if a track
    // is drawn there. This local colour hides the fixture's `page` until the end of the loop pass.
    const QColor page = shot.pixelColor(4, barAt.y() + bar->height() - 4);  // the page's margin
    const QColor track = shot.pixelColor(barAt.x() + bar->width() / 2, barAt.y() + bar->height() - 4);
    EXPECT_EQ(track, page) << "no track drawn at the bar's foot";
    // The view is scrolled to the top, so the thumb covers the upper end of the bar, and 12 pixels
    // down is inside it.
    const QColor thumb = shot.pixelColor(barAt.x() + bar->width() / 2, barAt.y() + 12);
    EXPECT_NE(thumb, page) << "the thumb shows at the top";
  }
  // The theme mode is shared by the whole process, so the loop's last value, dark, must not reach
  // the next test.
  app_theme::appThemeMode().set(QvThemeMode::light);
  drainEvents();
}

TEST_F(AuthGate, AWrongOrExpiredSignUpCodeIsRefused) {
  ASSERT_TRUE(open());
  click(QStringLiteral("switch"));
  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), QStringLiteral("cat@example.com"));
  type(QStringLiteral("password"), kPassword);
  pauseOver();
  click(QStringLiteral("sendCode"));
  ASSERT_TRUE(spinUntil([&] { return !service.state().lastCode(QStringLiteral("cat@example.com")).isEmpty(); }));
  const QString code = service.state().lastCode(QStringLiteral("cat@example.com"));
  // The row counts the device's pause.
  ASSERT_TRUE(spinUntil([&] { return !page->flow().info().isEmpty(); }));
  EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("sendCode"))->isEnabled());

  // Always a wrong code: "000000" unless that happens to be the mailed one, in which case "111111"
  // is typed.
  type(QStringLiteral("code"), code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([this] { return !page->flow().busy(); }));
  const QString wrong = page->flow().error();
  EXPECT_TRUE(wrong.contains(QStringLiteral("验证码"))) << wrong.toStdString();

  // 301,000 ms is five minutes and one second past the present. Only the service's clock moves, so
  // the page knows nothing of the age of the code and the refusal has to come from the service.
  const std::int64_t later = QDateTime::currentMSecsSinceEpoch() + 301'000;
  service.state().setClock([later] { return later; });
  type(QStringLiteral("code"), code);
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([this] { return !page->flow().busy(); }));
  const QString expired = page->flow().error();
  EXPECT_TRUE(expired.contains(QStringLiteral("验证码"))) << expired.toStdString();
  // The right code was typed this time. A different text shows that it was refused for its age,
  // not as another mismatch.
  EXPECT_NE(expired, wrong);
  EXPECT_FALSE(home.has_value());
}

TEST_F(AuthGate, ANewDeviceSignsInWithAMailedCode) {
  ASSERT_TRUE(open());
  signUpByHand(QStringLiteral("dan@example.com"));
  // Another device: a fresh profile with its own device identity.
  QTemporaryDir other;
  // The open store must be closed before another folder takes its place. The new one is empty, so
  // the next open() finds no account to sign in and shows the form.
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(other.path()));
  ASSERT_TRUE(open());

  // Cancelled: the attempt ends with the new-device text.
  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), QStringLiteral("dan@example.com"));
  type(QStringLiteral("password"), kPassword);
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("newDeviceSheet")) != nullptr; }))
      << page->flow().notice().toStdString() << " home " << home.has_value();
  click(QStringLiteral("cancel"), find(QStringLiteral("newDeviceSheet")));
  ASSERT_TRUE(spinUntil([this] { return !page->flow().error().isEmpty(); }));
  EXPECT_EQ(page->flow().error(), AuthFlow::newDeviceText());

  // With the code; the row reads the pause when it is built.
  pauseOver();
  // The form still holds the email and password of the cancelled attempt, so submitting again is
  // enough to bring up a new sheet.
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("newDeviceSheet")) != nullptr; }));
  // Looked up anew for the second attempt. The names inside, such as "sendCode" and "confirm", are
  // then searched within this sheet and not in the page behind it.
  QWidget* sheet = find(QStringLiteral("newDeviceSheet"));
  type(QStringLiteral("deviceCode"), QStringLiteral("123"), sheet);
  click(QStringLiteral("confirm"), sheet);
  EXPECT_EQ(find<QLabel>(QStringLiteral("sheetLine"), sheet)->text(), QStringLiteral("请先获取邮箱里的验证码"));
  click(QStringLiteral("sendCode"), sheet);
  ASSERT_TRUE(spinUntil([&] { return find<QLabel>(QStringLiteral("sheetLine"), sheet)->text().contains("dan@"); }));
  type(QStringLiteral("deviceCode"), service.state().lastCode(QStringLiteral("dan@example.com")), sheet);
  click(QStringLiteral("confirm"), sheet);
  ASSERT_TRUE(spinUntil([this] { return home.has_value(); })) << page->flow().notice().toStdString();
  EXPECT_TRUE(homeFresh);
}

TEST_F(AuthGate, PasswordResetThenSignInWithTheNewPassword) {
  makeAccount(QStringLiteral("eve@example.com"));
  // makeAccount has just sent a code, which began the pause; without this the send button on the
  // reset page would still be counting down.
  pauseOver();
  ASSERT_TRUE(open());
  click(QStringLiteral("forgot"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("resetPage")) != nullptr; }));
  QWidget* reset = find(QStringLiteral("resetPage"));
  // Five characters, one short of the minimum of six. The refusal appears without waiting for an
  // answer.
  type(QStringLiteral("newPassword"), QStringLiteral("12345"), reset);
  click(QStringLiteral("save"), reset);
  EXPECT_EQ(find<QLabel>(QStringLiteral("notice"), reset)->text(), QStringLiteral("新密码至少 6 位"));
  type(QStringLiteral("email"), QStringLiteral("eve@example.com"), reset);
  click(QStringLiteral("sendCode"), reset);
  ASSERT_TRUE(spinUntil([&] { return find<QLabel>(QStringLiteral("notice"), reset)->text().contains("eve@"); }));
  type(QStringLiteral("code"), service.state().lastCode(QStringLiteral("eve@example.com")), reset);
  type(QStringLiteral("newPassword"), QStringLiteral("new-pass "), reset);
  click(QStringLiteral("save"), reset);
  // The page closes itself once the service has taken the new password, so its disappearance is
  // the sign of success.
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("resetPage")) == nullptr; }));
  EXPECT_EQ(signInByHand(QStringLiteral("eve@example.com"), kPassword), QStringLiteral("邮箱或密码不对，请再试一次"));
  // Blanks around the address are dropped, while the blank at the end of the password counts.
  // Signing in works only if the reset page and the form both keep it.
  signInByHand(QStringLiteral(" eve@example.com "), QStringLiteral("new-pass "));
  ASSERT_TRUE(home.has_value()) << page->flow().notice().toStdString();
}

TEST_F(AuthGate, AtMostThreeAccounts) {
  for (const char* mail : {"a1@example.com", "a2@example.com", "a3@example.com", "a4@example.com"}) {
    makeAccount(QString::fromLatin1(mail));
  }
  ASSERT_TRUE(open());
  for (const char* mail : {"a1@example.com", "a2@example.com", "a3@example.com"}) {
    // Without the reset, the assertion would pass on the session of the account before. The same
    // page serves all the sign-ins, since the home entry leaves it in place.
    home.reset();
    signInByHand(QString::fromLatin1(mail), kPassword);
    ASSERT_TRUE(home.has_value()) << mail;
  }
  home.reset();
  EXPECT_EQ(signInByHand(QStringLiteral("a4@example.com"), kPassword), QStringLiteral("最多同时登录 3 个账号"));
  EXPECT_FALSE(home.has_value());
  // The refused fourth account neither pushes out one of the three nor gets saved itself.
  EXPECT_EQ(runTask(LocalStore::readAccounts()).size(), 3);
}

TEST_F(AuthGate, CodePauseCountsDownAcrossRestarts) {
  // A clock of its own, so the numbers depend only on the advances made here and not on the
  // fixture's time.
  FakeClock ticks;
  LocalStore::rememberCodeSend(ticks.nowMs());
  CodeCountdown first(ticks);
  EXPECT_EQ(first.secondsLeft(), 60);
  EXPECT_FALSE(first.canSend(true));
  ticks.advance(30s);
  EXPECT_EQ(first.secondsLeft(), 30);
  restart();
  // A new object after the restart knows only what the store kept, the moment of the send: 60
  // seconds minus the 30 that passed leaves 30. Another 30 brings it to 0 and sending is allowed
  // again.
  CodeCountdown again(ticks);
  EXPECT_EQ(again.secondsLeft(), 30);
  ticks.advance(30s);
  EXPECT_EQ(again.secondsLeft(), 0);
  EXPECT_TRUE(again.canSend(true));
  EXPECT_EQ(auth_flow::codeButtonText(again.secondsLeft()), QStringLiteral("发送验证码"));
  EXPECT_EQ(auth_flow::codeButtonText(59), QStringLiteral("59s"));
}

TEST_F(AuthGate, ScreenshotsInEveryLanguageAndAppearance) {
  for (bool dark : {false, true}) {
    app_theme::setSystemDarkOverride(dark);
    app_theme::rebuildThemes();
    for (l10n::QvLang lang : {l10n::QvLang::zh, l10n::QvLang::en, l10n::QvLang::zhHant, l10n::QvLang::ja}) {
      l10n::qvApplyLang(lang);
      ASSERT_TRUE(open());
      drainEvents();
      // Eight pictures of the start page, four languages in two appearances, land beside the test
      // program. The add, reset, email and security pages below give another eight, four for each
      // appearance.
      const QString file = QCoreApplication::applicationDirPath() +
                           QStringLiteral("/auth_page_%1_%2.png").arg(l10n::qvLangName(lang), dark ? "dark" : "light");
      ASSERT_TRUE(window.grab().toImage().save(file)) << file.toStdString();
    }
    // The other pages of the gate, in one language.
    l10n::qvApplyLang(l10n::QvLang::zh);
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
    const auto shoot = [&](const QString& name) {
      drainEvents();
      const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/auth_%1_%2.png").arg(name, look);
      EXPECT_TRUE(window.grab().toImage().save(file)) << file.toStdString();
    };
    ASSERT_TRUE(open(true));
    shoot(QStringLiteral("add_account"));
    const Session session{QStringLiteral("1234567890"), QString(), QString(), QStringLiteral("ann@example.com")};
    // The three pages are built first, then shown one at a time. `names` runs parallel to this
    // list, so a new page needs its name at the same position.
    QList<AuthRoute*> pages{new ResetPasswordPage(net.line), new ChangeEmailPage(session, net.line),
                            new AccountSecurityPage(session, &lock, net.line)};
    const QStringList names{QStringLiteral("reset"), QStringLiteral("change_email"), QStringLiteral("security")};
    for (qsizetype i = 0; i < pages.size(); ++i) {
      push(pages[i]);
      shoot(names[i]);
      // Closes the page before the next is pushed, so each picture shows its own page on top of
      // the start page.
      pages[i]->finish();
      drainEvents();
    }
  }
  // Hands the appearance back to the system and rebuilds the themes, since both outlast this test.
  app_theme::setSystemDarkOverride(std::nullopt);
  app_theme::rebuildThemes();
}

// A loopback port on which nothing listens: every request is refused. The
// socket bound to it never listens and keeps the port from any other
// server for as long as it lives.
struct ClosedPort {
  // Binding to port 0 lets the system choose a free one. If binding fails, `port` keeps its
  // initial 0, which the test checks before using it.
  ClosedPort() {
    if (holder.bind(QHostAddress::LocalHost, 0)) port = holder.localPort();
  }
  QTcpSocket holder;
  quint16 port = 0;
};

TEST_F(AuthGate, AServerThatIsDownIsWordedOnEveryPath) {
  ASSERT_TRUE(open());
  // The account has to be made while the service can still be reached, so that there is something
  // remembered to start from.
  signUpByHand(QStringLiteral("ann@example.com"));
  const ClosedPort closed;
  ASSERT_NE(closed.port, 0);
  // From here on the requests go to the closed port; the local service still runs but hears
  // nothing of them.
  endpoints = Endpoints({QStringLiteral("http://127.0.0.1:%1").arg(closed.port), QStringLiteral("127.0.0.1"), QString()});
  const QString down = QStringLiteral("网络异常，请检查");

  // The remembered account: its session cannot be checked, so it signs in
  // again, which fails; the form shows the expired-login text.
  restart();
  ASSERT_TRUE(open());
  EXPECT_FALSE(home.has_value());
  EXPECT_EQ(find<QLabel>(QStringLiteral("notice"))->text(), QStringLiteral("登录已过期，请重新输入邮箱和密码"));

  home.reset();
  EXPECT_EQ(signInByHand(QStringLiteral("ann@example.com"), kPassword), down);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("notice"))->isVisible());

  // A code send that never reached the service is a failure, not a sent code.
  pauseOver();
  click(QStringLiteral("forgot"));
  QWidget* reset = find(QStringLiteral("resetPage"));
  ASSERT_TRUE(reset);
  type(QStringLiteral("email"), QStringLiteral("ann@example.com"), reset);
  click(QStringLiteral("sendCode"), reset);
  auto* notice = view<auth_parts::AuthNotice>(QStringLiteral("notice"), reset);
  // The language mail ahead of the code tries twice, pausing on the
  // pages' clock in between.
  ASSERT_TRUE(spinUntil([&] {
    // The fake clock stands still unless moved, so the pause before the second try would never
    // end. Each poll adds 50 ms; a pause of one second, for example, would pass after 20 polls.
    clock.advance(50ms);
    return notice->isVisible();
  }));
  EXPECT_EQ(notice->text(), down);
  EXPECT_TRUE(notice->isError());
}

TEST_F(AuthGate, PasswordChangeSavesTheNewPasswordForTheNextStart) {
  ASSERT_TRUE(open());
  signUpByHand(QStringLiteral("ann@example.com"));
  pauseOver();
  auto* change = push(new ChangePasswordPage(QStringLiteral("ann@example.com"), net.line));
  EXPECT_EQ(view<ZkAppBar>(QStringLiteral("bar"), change)->title(), QStringLiteral("修改密码"));
  type(QStringLiteral("newPassword"), QStringLiteral("12345"), change);
  click(QStringLiteral("save"), change);
  auto* notice = view<auth_parts::AuthNotice>(QStringLiteral("notice"), change);
  EXPECT_EQ(notice->text(), QStringLiteral("新密码至少 6 位"));
  // The short password is stopped on the device: no reset request was sent, so the mailed code
  // isn't spent on it either.
  EXPECT_EQ(sent(QStringLiteral("/chat/account/password/reset")), 0);

  click(QStringLiteral("sendCode"), change);
  ASSERT_TRUE(spinUntil([&] { return notice->text() == QStringLiteral("验证码已发到 ann@example.com"); }))
      << notice->text().toStdString();
  EXPECT_EQ(lastUsedFor(), auth_flow::kCodeForOwner);
  type(QStringLiteral("code"), service.state().lastCode(QStringLiteral("ann@example.com")), change);
  // A trailing blank is part of the new password.
  type(QStringLiteral("newPassword"), QStringLiteral("changed "), change);
  click(QStringLiteral("save"), change);
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("changePasswordPage")) == nullptr; }));
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("密码已修改"));
  EXPECT_EQ(service.state().accountByEmail(QStringLiteral("ann@example.com"))->password, QStringLiteral("changed "));

  // The next start signs in with the new password (the session is gone).
  runTask(LocalStore::dropSession(QStringLiteral("ann@example.com")));
  // With the session dropped, only the password in the local store can sign in. Reaching home
  // after this proves that the page saved the new one there as well as at the service.
  restart();
  ASSERT_TRUE(open());
  EXPECT_TRUE(home.has_value()) << page->flow().notice().toStdString();
}

TEST_F(AuthGate, AShownNoticeTakesANewThemeAtOnce) {
  // Kept so the end of the test can put back whatever mode was in force.
  const QvThemeMode before = app_theme::appThemeMode().value();
  app_theme::appThemeMode().set(QvThemeMode::light);
  makeAccount(QStringLiteral("ann@example.com"));
  pauseOver();
  auto* reset = push(new ResetPasswordPage(net.line));
  type(QStringLiteral("email"), QStringLiteral("ann@example.com"), reset);
  click(QStringLiteral("sendCode"), reset);
  auto* notice = view<auth_parts::AuthNotice>(QStringLiteral("notice"), reset);
  ASSERT_TRUE(spinUntil([&] { return notice->isVisible() && !notice->text().isEmpty(); }));
  ASSERT_FALSE(notice->isError()) << notice->text().toStdString();
  // The box's fill, inside its padding at the end.
  const auto fill = [&] {
    // The theme change must have reached the widget before it is grabbed, or the old colours would
    // be read. The sample lies 4 pixels in from the right edge at half height, clear of the text.
    drainEvents();
    return notice->grab().toImage().pixelColor(notice->width() - 4, notice->height() / 2).rgb();
  };
  // Worked out anew at each call from the theme then in force, with the field colour made 4
  // percent brighter, so the same function serves for light and dark.
  const auto expected = [] { return Zk::field(*app_theme::currentTheme()).lighter(104).rgb(); };
  const QRgb light = fill();
  EXPECT_EQ(light, expected());

  app_theme::appThemeMode().set(QvThemeMode::dark);
  const QRgb dark = fill();
  EXPECT_EQ(dark, expected());
  // Guards the two comparisons above: if both themes had the same fill, a notice that kept its old
  // colour would pass them.
  EXPECT_NE(dark, light);
  app_theme::appThemeMode().set(before);
}

TEST_F(AuthGate, EmailChangeVerifiesTheCurrentAddressThenMovesTheAccount) {
  ASSERT_TRUE(open());
  signUpByHand(QStringLiteral("ann@example.com"));
  const Session session = *home;
  // Receives the new address when the security page closes, and stays empty as long as that page
  // is open. It is declared before the push because the page's callback writes to it.
  std::optional<QString> securityAnswer;
  auto* security = push(new AccountSecurityPage(session, &lock, net.line), &securityAnswer);
  // The rows are found by their title and are not clicked through click(), which looks only for
  // buttons. The captured `security` must still be open when this is called.
  const auto tapRow = [&](const QString& title) {
    auto* row = view<ZkRow>(title, security);
    ASSERT_TRUE(row) << title.toStdString();
    QTest::mouseClick(row, Qt::LeftButton);
    drainEvents();
  };

  // Left without binding: the security page stays.
  tapRow(QStringLiteral("更换绑定邮箱"));
  QWidget* change = find(QStringLiteral("changeEmailPage"));
  ASSERT_TRUE(change);
  click(QStringLiteral("back"), change);
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("changeEmailPage")) == nullptr; }));
  EXPECT_TRUE(find(QStringLiteral("accountSecurityPage")));
  EXPECT_FALSE(securityAnswer.has_value());

  // The sign-up above sent a code. The clock moves before the page is opened again, so its code
  // row is built with the pause already over.
  pauseOver();
  tapRow(QStringLiteral("更换绑定邮箱"));
  change = find(QStringLiteral("changeEmailPage"));
  ASSERT_TRUE(change);
  auto* notice = view<auth_parts::AuthNotice>(QStringLiteral("notice"), change);
  click(QStringLiteral("sendCode"), change);
  ASSERT_TRUE(spinUntil([&] { return notice->text().contains(QStringLiteral("ann@example.com")); }));
  EXPECT_EQ(lastUsedFor(), auth_flow::kCodeForOwner);
  const QString code = service.state().lastCode(QStringLiteral("ann@example.com"));
  // The same choice of a surely wrong code as in sign-up: "111111" is used only if the mailed one
  // is "000000".
  type(QStringLiteral("currentCode"), code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"),
       change);
  click(QStringLiteral("verifyCurrent"), change);
  ASSERT_TRUE(spinUntil([&] { return notice->isError(); }));
  EXPECT_EQ(notice->text(), QStringLiteral("验证码不对"));
  type(QStringLiteral("currentCode"), code, change);
  click(QStringLiteral("verifyCurrent"), change);
  // The field for the new address exists only in the second step, so finding it shows that the
  // current address was accepted.
  ASSERT_TRUE(spinUntil([&] { return find<QLineEdit>(QStringLiteral("newEmail"), change) != nullptr; }));
  notice = view<auth_parts::AuthNotice>(QStringLiteral("notice"), change);
  EXPECT_EQ(notice->text(), QStringLiteral("当前邮箱已验证，请验证新邮箱"));

  // The new address's row starts inside the pause the first send began;
  // back in the foreground after it ends, the row can send at once.
  EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("sendCode"), change)->isEnabled());
  pauseOver();
  backToForeground();
  const int sends = sent(QStringLiteral("/chat/account/code/send"));
  type(QStringLiteral("newEmail"), QStringLiteral("ann@example.com"), change);
  click(QStringLiteral("sendCode"), change);
  ASSERT_TRUE(spinUntil([&] { return notice->isError(); }));
  EXPECT_EQ(notice->text(), QStringLiteral("新邮箱不能和当前邮箱相同"));
  // The same address is refused before any request: the number of sends has not moved.
  EXPECT_EQ(sent(QStringLiteral("/chat/account/code/send")), sends);

  type(QStringLiteral("newEmail"), QStringLiteral("ann.new@example.com"), change);
  click(QStringLiteral("sendCode"), change);
  ASSERT_TRUE(spinUntil([&] { return notice->text().contains(QStringLiteral("ann.new@example.com")); }));
  EXPECT_EQ(lastUsedFor(), auth_flow::kCodeForNewAddress);
  type(QStringLiteral("newCode"), service.state().lastCode(QStringLiteral("ann.new@example.com")), change);
  click(QStringLiteral("bind"), change);
  ASSERT_TRUE(spinUntil([&] { return securityAnswer.has_value(); }));
  EXPECT_EQ(*securityAnswer, QStringLiteral("ann.new@example.com"));
  EXPECT_TRUE(spinUntil([&] { return find(QStringLiteral("accountSecurityPage")) == nullptr; }));

  const QList<SavedAccount> saved = runTask(LocalStore::readAccounts());
  // The saved account was moved, not copied: still one entry, now under the new address with the
  // same user. The session kept under the old address is gone too.
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved[0].email, QStringLiteral("ann.new@example.com"));
  EXPECT_EQ(saved[0].userID, session.userID);
  EXPECT_FALSE(runTask(LocalStore::readSession(QStringLiteral("ann@example.com"))).has_value());
  ASSERT_TRUE(service.state().accountByEmail(QStringLiteral("ann.new@example.com")));
  EXPECT_EQ(service.state().accountByEmail(QStringLiteral("ann.new@example.com"))->userID, session.userID);
}

TEST_F(AuthGate, SecurityPageRowsFollowTheLockAndOpenThePasswordChange) {
  const Session session{QStringLiteral("1234567890"), QStringLiteral("t"), QStringLiteral("c"),
                        QStringLiteral("ann@example.com")};
  // Writes the lock's setting straight into the store, as if it had been set up earlier. The hash
  // must be made with the same salt and the same count, 1, that the stored text names, and the
  // store must be filled before load() reads it.
  LocalStore::setString(AppLock::kKey,
                        QStringLiteral(R"({"digits":4,"salt":"AAECAwQFBgcICQoLDA0ODw==","hash":"%1","iter":1,"after":60})")
                            .arg(AppLock::pbkdf2Sha256(QStringLiteral("2468"), QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), 1)));
  runTask(lock.load());
  auto* security = push(new AccountSecurityPage(session, &lock, net.line));
  const auto subtitle = [&](const QString& title) {
    drainEvents();
    auto* row = view<ZkRow>(title, security);
    return row ? row->options().subtitle : QStringLiteral("<none>");
  };
  EXPECT_EQ(subtitle(QStringLiteral("更换绑定邮箱")), QStringLiteral("ann@example.com"));
  EXPECT_EQ(subtitle(QStringLiteral("修改密码")), QStringLiteral("向当前邮箱发送验证码"));
  EXPECT_EQ(subtitle(QStringLiteral("锁屏密码")), QStringLiteral("已开启 · 离开 1 分钟后"));
  // The time is in seconds: 300 divided by 60 gives the 5 minutes shown in the row, as the stored
  // 60 gave 1 minute before.
  runTask(lock.setAfter(300));
  EXPECT_EQ(subtitle(QStringLiteral("锁屏密码")), QStringLiteral("已开启 · 离开 5 分钟后"));
  runTask(lock.turnOff());
  EXPECT_EQ(subtitle(QStringLiteral("锁屏密码")), QStringLiteral("打开 Pavlor 时需要输入密码"));

  auto* row = view<ZkRow>(QStringLiteral("修改密码"), security);
  ASSERT_TRUE(row);
  QTest::mouseClick(row, Qt::LeftButton);
  QWidget* change = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (change = find(QStringLiteral("changePasswordPage"))) != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("sendsTo"), change)->text(), QStringLiteral("验证码会发到 ann@example.com"));
}

TEST_F(AuthGate, TheLanguageMenuRedrawsThePageAndIsRemembered) {
  ASSERT_TRUE(open());
  type(QStringLiteral("email"), QStringLiteral("ann@example.com"));
  click(QStringLiteral("lang"));
  QAbstractButton* japanese = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (japanese = find<QAbstractButton>(QStringLiteral("lang_ja"))) != nullptr; }));
  for (const char* lang : {"en", "zh", "zhHant", "ja"}) {
    EXPECT_TRUE(find(QStringLiteral("lang_") + QLatin1String(lang))) << lang;
  }
  QTest::mouseClick(japanese, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return l10n::qvLang() == l10n::QvLang::ja; }));
  drainEvents();
  EXPECT_EQ(find<QAbstractButton>(QStringLiteral("lang"))->text(), QStringLiteral("日本語"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("email"))->placeholderText(), l10n::L(QStringLiteral("邮箱")));
  // Makes the check above count: if the word had no Japanese translation, an untranslated page
  // would match it just as well.
  EXPECT_NE(l10n::L(QStringLiteral("邮箱")), QStringLiteral("邮箱"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("email"))->text(), QStringLiteral("ann@example.com")) << "typed text stays";
  EXPECT_EQ(LocalStore::readLang(), l10n::QvLang::ja);
  // Opens the store anew, so the second reading comes from what was written and not from the
  // choice still in memory.
  restart();
  EXPECT_EQ(LocalStore::readLang(), l10n::QvLang::ja);
}

TEST_F(AuthGate, AGoneAccountIsDroppedWithItsNotice) {
  ASSERT_TRUE(open());
  signUpByHand(QStringLiteral("ann@example.com"));
  const QString userID = home->userID;
  localservice::Standing banned;
  banned.status = QStringLiteral("banned");
  service.state().setStanding(userID, banned);
  // Without a stored session the start has to sign in with the password, and there it meets the
  // ban.
  runTask(LocalStore::dropSession(QStringLiteral("ann@example.com")));
  restart();

  // The remembered account meets the notice over the splash.
  delete page;
  home.reset();
  // Built by hand because open() waits until the flow stops booting, and here the boot is held by
  // the dialog until its button is clicked.
  page = new AuthPage(desktop.urls, terms, update, homeEntry(), net.line, &window);
  page->setGeometry(window.rect());
  page->show();
  page->boot();
  ASSERT_TRUE(spinUntil([&] { return dialogButton(QStringLiteral("知道了")) != nullptr; }));
  EXPECT_TRUE(page->flow().booting());
  const QString body = QStringLiteral("这个账号已被限制登录。") + AccountGuard::support();
  EXPECT_TRUE(find(QStringLiteral("splash"))->isVisible());
  QTest::mouseClick(dialogButton(QStringLiteral("知道了")), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !page->flow().booting(); }));
  EXPECT_FALSE(home.has_value());
  EXPECT_EQ(find<QLabel>(QStringLiteral("notice"))->text(), body);
  EXPECT_EQ(find<QLabel>(QStringLiteral("notice"))->textFormat(), Qt::PlainText);  // the service's words
  // A banned account is forgotten on the device, unlike one whose password merely failed, so the
  // next start won't try it again.
  EXPECT_TRUE(runTask(LocalStore::readAccounts()).isEmpty());

  // A deleted address cannot sign up again: no code goes to it, and the
  // attempt itself is refused with its own notice.
  localservice::Standing deleted;
  deleted.status = QStringLiteral("deleted");
  service.state().setStanding(userID, deleted);
  click(QStringLiteral("switch"));
  drainEvents();
  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), QStringLiteral("ann@example.com"));
  type(QStringLiteral("password"), kPassword);
  pauseOver();
  // The fake clock moved without the row's timer noticing. Coming back to the foreground makes the
  // row read the time again and enables its button, which click() requires.
  backToForeground();
  const int sends = sent(QStringLiteral("/chat/account/code/send"));
  click(QStringLiteral("sendCode"));
  const QString restricted = QStringLiteral("这个邮箱已被限制使用。") + AccountGuard::support();
  ASSERT_TRUE(spinUntil([&] { return page->flow().error() == restricted; })) << page->flow().error().toStdString();
  EXPECT_EQ(sent(QStringLiteral("/chat/account/code/send")), sends);
  // No code was mailed, so any digits do; they only fill the field so that the attempt itself
  // reaches the check of the address.
  type(QStringLiteral("code"), QStringLiteral("123456"));
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([&] { return dialogButton(QStringLiteral("知道了")) != nullptr; }));
  QTest::mouseClick(dialogButton(QStringLiteral("知道了")), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !page->flow().busy(); }));
  EXPECT_EQ(page->flow().error(), restricted);
}

TEST_F(AuthGate, TheCodeRowCatchesUpWhenTheApplicationReturns) {
  FakeClock ticks;
  // Stored before the row is built, so that the row starts inside the pause with the full 60
  // seconds left and its button disabled.
  LocalStore::rememberCodeSend(ticks.nowMs());
  auto* field = new QLineEdit;
  VerifyCodeRow row(field, QStringLiteral("验证码"), []() -> QCoro::Task<bool> { co_return true; }, ticks);
  EXPECT_EQ(row.sendButton()->isEnabled(), false);
  EXPECT_EQ(row.countdown().secondsLeft(), 60);
  // Half a minute in the background, without a tick.
  ticks.setNowMs(ticks.nowMs() + 30'000);
  backToForeground();
  // The time left is worked out from the stored send time and not by counting ticks: 60 minus 30
  // gives 30 in one step. The second return, another 30 seconds on, reaches 0 and enables the
  // button.
  EXPECT_EQ(row.countdown().secondsLeft(), 30);
  ticks.setNowMs(ticks.nowMs() + 30'000);
  backToForeground();
  EXPECT_TRUE(row.sendButton()->isEnabled());
}

}  // namespace
