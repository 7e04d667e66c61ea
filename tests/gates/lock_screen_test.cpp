// The lock layer, lock screen and passcode pages on the offscreen platform:
// setting a passcode through the pages, starting locked, lockouts, the
// forgotten-passcode path, and that nothing reaches the pages while locked.
// Writes screenshots of the screens in light and dark appearance.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "core/shared_task.h"
#include "gates/app_lock.h"
#include "gates/lock_screen.h"
#include "gates/passcode_pages.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "test_support.h"

using namespace std::chrono_literals;
using overlay_parts::ZkPress;
using overlay_parts::ZkText;

namespace {

// Shared between a test and the fake host's callbacks. The test changes kind or unlockAnswer here
// and reads back unlockAsks, and fakeKind and fakeUnlock look at the values when they run, so an
// answer can change between two prompts.
struct HostLog {
  QString kind;
  bool unlockAnswer = false;
  int unlockAsks = 0;
};

// Both coroutines take the shared pointer by value, so the log lives in the coroutine frame for as
// long as the task does, even if the fixture has let go of it.
QCoro::Task<QString> fakeKind(std::shared_ptr<HostLog> log) { co_return QString(log->kind); }
QCoro::Task<bool> fakeUnlock(std::shared_ptr<HostLog> log) {
  // Counted before the answer is given, so a prompt that ends in false, as a cancelled one does,
  // still adds to the asks.
  ++log->unlockAsks;
  co_return log->unlockAnswer;
}

// The callbacks hold the log by shared pointer, so the host may outlive the test body. Covering
// and uncovering do nothing, since these tests look at the lock screen widget itself.
LockHost fakeHost(std::shared_ptr<HostLog> log) {
  LockHost host;
  host.bioKind = [log] { return fakeKind(log); };
  host.bioUnlock = [log](QString, QString) { return fakeUnlock(log); };
  host.lockCover = [](bool) {};
  host.lockUncover = [] {};
  return host;
}

// The first descendant of type T (the kit's views carry no meta-object of
// their own, so findChild cannot tell them apart).
template <typename T>
T* find(const QObject* root, const QString& name = {}) {
  // Lets lookups be chained: with no lock screen, body() is null and dots() or a search for a pad
  // gives null instead of crashing.
  if (!root) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // An empty name matches any widget of the type. The root itself is not considered, just its
    // descendants at any depth.
    if (!name.isEmpty() && w->objectName() != name) continue;
    if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

// Records how a pushed page ended. The outer optional stays empty until the page closes; the inner
// one is the page's answer, empty when it was left without one. Callers drop the returned task: a
// QCoro task starts at once and goes on without its handle, and the shared pointer keeps the
// result's place alive.
QCoro::Task<void> pushKeepingAnswer(QWidget* context, LockPage* page,
                                    std::shared_ptr<std::optional<std::optional<bool>>> answer) {
  auto pushing = passcode_pages::push(context, page);
  const std::optional<bool> got = co_await std::move(pushing);
  *answer = got;
}

// Switches the appearance for the whole process and then for one window. The mode is set and its
// queued effects run before the themes are rebuilt, and the window takes the rebuilt themes last.
// Without a window just the global part happens, which is what SetUp and TearDown need, as no
// window exists then.
void applyLook(bool dark, QWidget* window = nullptr) {
  app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
  test_support::drainEvents();
  app_theme::rebuildThemes();
  if (window) QvThemeRoot(window).apply();
  test_support::drainEvents();
}

// Saves a widget as a PNG in a "screens" folder beside the test binary, making the folder if
// needed. Pending events run first so the picture shows the settled state. A failed save is
// reported, but the ASSERT leaves this function alone and the calling test goes on.
void shoot(QWidget* w, const QString& name) {
  test_support::drainEvents();
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
  QDir().mkpath(dir);
  ASSERT_TRUE(w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// A page under the lock: a field, a button and a window-wide shortcut.
struct Page : QWidget {
  // The counters let a test tell a press or shortcut that arrived from one that was held back. The
  // children belong to the page through Qt's parent links, so the raw pointers are good for as
  // long as the page is.
  Page() {
    auto* column = new QVBoxLayout(this);
    field = new QLineEdit;
    button = new QPushButton(QStringLiteral("Press"));
    column->addWidget(field);
    column->addWidget(button);
    connect(button, &QPushButton::clicked, [this] { ++presses; });
    // A QShortcut has window context by default: it fires when the focus is anywhere in the page's
    // window, so the lock has to stop it even when the key goes to another widget.
    shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), this);
    connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
  }
  QLineEdit* field;
  QPushButton* button;
  QShortcut* shortcut;
  int presses = 0;
  int shortcuts = 0;
};

// Fixture for one simulated application. The store, the clock and the host log last for the whole
// test, while startApp() replaces the lock and the window. Pointers to widgets taken before a
// second startApp() therefore dangle after it.
class LockViews : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The tests compare literal Chinese texts, and answer() finds the cancel button by its label,
    // so the language is pinned here and released in TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    applyLook(false);
  }
  void TearDown() override {
    // The window goes first because its lock layer was built on *lock. Draining afterwards lets
    // work queued by the teardown run before the look, the language and the store are put back.
    window.reset();
    lock.reset();
    test_support::drainEvents();
    applyLook(false);
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }

  // A new run: a fresh lock over the same store, and a window with the
  // page wrapped in the lock layer.
  void startApp(int height = 860) {
    window.reset();
    // The same clock and host log go to the new lock, so time and the prompt count carry over a
    // restart.
    lock = std::make_unique<AppLock>(clock, fakeHost(host));
    // Loading finishes before the layer is built, so a stored passcode covers the page from the
    // first frame. Tests that write a record under kKey do so before startApp() for this reason.
    runTask(lock->load());
    window = std::make_unique<QWidget>();
    window->resize(420, height);
    page = new Page;
    // The page lies on the window's navigator, as the application's do, so
    // the passcode pages it opens go over it there.
    auto* pages = new PageStack;
    pages->setRoot(true);
    pages->replaceAll(page, {QStringLiteral("/page")});
    // The forgotten-passcode callbacks are handed over here, so a test that sets its own sign-out
    // must do it before startApp().
    layer = new AppLockLayer(pages, *lock, forgotten, window.get());
    // The window has no layout, so the layer is sized by hand to fill it.
    layer->setGeometry(window->rect());
    window->show();
    // Focus and shortcuts in Qt need an active window, and the tests depend on both.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    test_support::drainEvents();
  }

  // Null while no lock screen is up. It is looked up afresh at each call, since the lock screen
  // comes and goes with the lock.
  QWidget* body() const {
    return layer->lockScreen() ? layer->lockScreen()->findChild<QWidget*>(QStringLiteral("LockBody")) : nullptr;
  }
  PasscodeDots* dots() const { return find<PasscodeDots>(body()); }
  // Sends one key click per character to the same widget. The characters go through Latin-1, so
  // this suits digits and plain letters.
  void type(QWidget* target, const QString& keys) {
    for (const QChar c : keys) QTest::keyClick(target, c.toLatin1());
  }
  // Types a whole code on the lock screen and waits for its check.
  void enter(const QString& code) {
    // The state is noted before typing, because the check may end before the wait begins. A wrong
    // code changes the failure count and a right one unlocks, so either ends the wait. A partial
    // code, or digits typed during a lockout, would change neither and run into the timeout.
    const int before = lock->failures();
    const bool wasLocked = lock->locked();
    type(body(), code);
    ASSERT_TRUE(test_support::spinUntil([&] { return lock->failures() != before || lock->locked() != wasLocked; }));
    test_support::drainEvents();
  }
  // Answers the question open over the window, with its action when `yes`,
  // else with "取消", and notes it as "title|message|action".
  void answer(bool yes) {
    ZkPress* cancel = nullptr;
    ZkPress* action = nullptr;
    ASSERT_TRUE(test_support::spinUntil([&] {
      // Cleared on each poll, so a button seen in an earlier round but gone since is not clicked.
      // Of the visible buttons, the last one not labelled as cancel is taken as the action, so the
      // question should be the one place showing such buttons.
      cancel = action = nullptr;
      for (ZkPress* b : window->findChildren<ZkPress*>()) {
        if (!b->isVisible()) continue;
        (b->text() == QStringLiteral("取消") ? cancel : action) = b;
      }
      return cancel && action;
    }));
    // The texts are gathered before the click, as the click closes the question.
    QStringList texts;
    for (ZkText* t : window->findChildren<ZkText*>()) {
      if (t->isVisible()) texts << t->text();
    }
    asked << texts.join(QLatin1Char('|')) + QLatin1Char('|') + action->text();
    QTest::mouseClick(yes ? action : cancel, Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return !cancel || !cancel->isVisible(); }));
  }
  // Finds an open page of type T in the window, or null. Pages that have finished but still hang
  // in the widget tree are passed over, and if several match, the last one found wins. A page
  // hidden under another does not count, so tests keep the pointer once they have it.
  template <typename T>
  T* shown() const {
    T* found = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      auto* p = dynamic_cast<T*>(w);
      if (p && !p->finished() && p->isVisible()) found = p;
    }
    return found;
  }

  // Members are destroyed in reverse order, so even without TearDown the window would go before
  // the lock, and the lock before the clock it was built with.
  FakeClock clock;
  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::unique_ptr<AppLock> lock;
  std::unique_ptr<QWidget> window;
  Page* page = nullptr;
  AppLockLayer* layer = nullptr;
  QStringList asked;
  int signIns = 0;
  // What the window's owner hands the lock: no sign-out of its own, so the
  // lock wipes the device itself.
  ForgottenPasscode forgotten{{}, [this] { ++signIns; }};
};

// Follows one passcode through its life on the fake clock. After each full entry on the set page
// the clock is moved 120 ms on before the page's next state is read. Storing and checking a
// passcode are waited for with spinUntil instead, as they finish through the event loop.
TEST_F(LockViews, SetThroughThePagesRestartLockedWaitOutALockoutAndUnlock) {
  startApp();
  ASSERT_FALSE(lock->locked());
  EXPECT_EQ(layer->lockScreen(), nullptr);

  // No passcode: the introduction, then the set page.
  passcode_pages::openAppLockSettings(page, *lock);
  test_support::drainEvents();
  auto* intro = shown<AppLockIntroPage>();
  ASSERT_NE(intro, nullptr);
  shoot(window.get(), QStringLiteral("lock_intro_light"));
  intro->start();
  test_support::drainEvents();
  auto* set = shown<PasscodeSetPage>();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->title(), QStringLiteral("设置锁屏密码"));
  EXPECT_EQ(set->frame()->choice(), 4);

  // Switching to 6 digits halfway clears what was typed.
  type(set->frame(), QStringLiteral("12"));
  EXPECT_EQ(set->frame()->dots()->filled(), 2);
  set->choose(6);
  EXPECT_EQ(set->frame()->dots()->filled(), 0);
  EXPECT_EQ(set->frame()->dots()->count(), 6);
  EXPECT_EQ(set->frame()->heading(), QStringLiteral("输入新的 6 位数字密码"));
  shoot(window.get(), QStringLiteral("lock_set_light"));

  // A mismatch returns to the first entry with the selector back.
  type(set->frame(), QStringLiteral("135790"));
  clock.advance(120ms);
  EXPECT_EQ(set->frame()->heading(), QStringLiteral("再输入一次"));
  EXPECT_FALSE(set->frame()->choiceShown());
  type(set->frame(), QStringLiteral("135791"));
  clock.advance(120ms);
  EXPECT_EQ(set->frame()->error(), QStringLiteral("两次输入的密码不一致，请重新设置"));
  EXPECT_TRUE(set->frame()->choiceShown());
  shoot(window.get(), QStringLiteral("lock_set_mismatch_light"));

  // Letters and Enter do nothing; Backspace removes a digit.
  QTest::keyClick(set->frame(), Qt::Key_A);
  QTest::keyClick(set->frame(), Qt::Key_Return);
  type(set->frame(), QStringLiteral("13"));
  QTest::keyClick(set->frame(), Qt::Key_Backspace);
  EXPECT_EQ(set->frame()->dots()->filled(), 1);
  // One digit was left after Backspace, so these five complete 135790. The next entry repeats it,
  // and the match is what stores the passcode.
  type(set->frame(), QStringLiteral("35790"));
  clock.advance(120ms);
  type(set->frame(), QStringLiteral("135790"));
  clock.advance(120ms);
  // A successful set leads to the settings page without another step from the user, and the lock
  // stays open, as the user has just chosen the code.
  ASSERT_TRUE(test_support::spinUntil([&] { return shown<AppLockSettingsPage>() != nullptr; }));
  EXPECT_TRUE(lock->enabled());
  EXPECT_EQ(lock->digits(), 6);
  EXPECT_FALSE(lock->locked());
  shoot(window.get(), QStringLiteral("lock_settings_light"));
  applyLook(true, window.get());
  shoot(window.get(), QStringLiteral("lock_settings_dark"));
  applyLook(false, window.get());

  // Choosing "immediately" then losing focus locks at once.
  auto* settings = shown<AppLockSettingsPage>();
  auto* immediately = find<ZkRow>(settings, QStringLiteral("after-0"));
  ASSERT_NE(immediately, nullptr);
  QTest::mouseClick(immediately, Qt::LeftButton);
  EXPECT_EQ(lock->after(), 0);
  EXPECT_EQ(find<ZkRow>(settings, QStringLiteral("bio")), nullptr);  // no sensor
  lock->didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  EXPECT_TRUE(lock->locked());
  EXPECT_NE(layer->lockScreen(), nullptr);  // covered at once, not a turn later

  // A new run starts locked.
  startApp();
  ASSERT_TRUE(lock->locked());
  ASSERT_NE(body(), nullptr);
  EXPECT_EQ(dots()->count(), 6);
  shoot(window.get(), QStringLiteral("lock_screen_light"));
  applyLook(true, window.get());
  shoot(window.get(), QStringLiteral("lock_screen_dark"));
  applyLook(false, window.get());

  // Five tries come before the first wait, so after wrong try i the text offers 5 - i more: 4
  // after the first, 1 after the fourth. The fifth, below, starts a wait of 30 seconds.
  for (int i = 1; i <= 4; ++i) {
    enter(QStringLiteral("000000"));
    EXPECT_EQ(body()->accessibleDescription(), QStringLiteral("密码不对，还可以试 %1 次").arg(5 - i));
    EXPECT_EQ(dots()->filled(), 0);
  }
  enter(QStringLiteral("000000"));
  EXPECT_EQ(body()->accessibleDescription(), QStringLiteral("输错次数太多，请 0:30 后再试"));
  shoot(window.get(), QStringLiteral("lock_screen_wait_light"));
  // Digits during the lockout only shake.
  type(body(), QStringLiteral("1"));
  EXPECT_EQ(dots()->filled(), 0);
  EXPECT_TRUE(dots()->shaking());
  // One second takes the countdown from 0:30 to 0:29, and 29 more bring it to the end of the wait,
  // where the message goes away.
  clock.advance(1s);
  EXPECT_EQ(body()->accessibleDescription(), QStringLiteral("输错次数太多，请 0:29 后再试"));
  clock.advance(29s);
  EXPECT_EQ(body()->accessibleDescription(), QString());

  enter(QStringLiteral("135790"));
  EXPECT_FALSE(lock->locked());
  test_support::drainEvents();
  EXPECT_EQ(layer->lockScreen(), nullptr);
  EXPECT_TRUE(page->isEnabled());
}

TEST_F(LockViews, AStartInALockoutShowsTheCountdownAtOnce) {
  // Writes the record a lock would find after ten failures. The hash is made from the same salt
  // and a single iteration, and waitUntil is an absolute time in milliseconds: 900000 ms from the
  // clock's now is 15 minutes, shown as 15:00.
  LocalStore::setString(AppLock::kKey,
                        QStringLiteral(R"({"digits":4,"salt":"AAECAwQFBgcICQoLDA0ODw==","hash":"%1","iter":1,)"
                                       R"("failures":10,"waitUntil":%2})")
                            .arg(AppLock::pbkdf2Sha256(QStringLiteral("2468"), QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), 1))
                            .arg(clock.nowMs() + 900000));
  startApp();
  ASSERT_NE(body(), nullptr);
  EXPECT_EQ(body()->accessibleDescription(), QStringLiteral("输错次数太多，请 15:00 后再试"));
}

TEST_F(LockViews, NothingReachesThePageWhileLocked) {
  startApp();
  runTask(lock->setPasscode(QStringLiteral("2468")));
  // Before: the page takes input.
  QTest::keyClicks(page->field, QStringLiteral("ab"));
  QTest::mouseClick(page->button, Qt::LeftButton);
  // The click may have moved the focus. It goes back to the field so that locking has a focus to
  // take away, which is checked below.
  page->field->setFocus();
  QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_EQ(page->field->text(), QStringLiteral("ab"));
  ASSERT_EQ(page->presses, 1);
  ASSERT_EQ(page->shortcuts, 1);

  lock->lockNow();
  // Looked at without draining events first: the cover has to be there when lockNow() returns, or
  // input could slip in before the next turn of the event loop.
  ASSERT_NE(layer->lockScreen(), nullptr);
  EXPECT_FALSE(page->field->hasFocus());
  QTest::keyClicks(page->field, QStringLiteral("cd"));
  QTest::mouseClick(page->button, Qt::LeftButton);
  QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
  QTest::keyClick(page->field, Qt::Key_K, Qt::ControlModifier);
  // A page's own code may ask for focus while covered, for instance from a late reply. The request
  // must not succeed.
  page->field->setFocus();
  EXPECT_FALSE(page->field->hasFocus());
  EXPECT_EQ(page->field->text(), QStringLiteral("ab"));
  EXPECT_EQ(page->presses, 1);
  EXPECT_EQ(page->shortcuts, 1);
  // What covers the middle of the window is the lock screen.
  EXPECT_TRUE(layer->lockScreen()->isAncestorOf(window->childAt(window->rect().center())));

  // Something a page opens over the window while locked goes under the lock.
  auto* popup = new QPushButton(QStringLiteral("popup"), window.get());
  popup->setGeometry(window->rect());
  popup->show();
  popup->raise();
  test_support::drainEvents();
  EXPECT_TRUE(layer->lockScreen()->isAncestorOf(window->childAt(window->rect().center())));
  EXPECT_FALSE(popup->isEnabled());
  // The popup fills the window and would otherwise stay over the page once the lock opens.
  delete popup;

  // Keys typed anywhere go to the lock; the right code opens it.
  type(window->focusWidget() ? window->focusWidget() : body(), QStringLiteral("2468"));
  ASSERT_TRUE(test_support::spinUntil([&] { return !lock->locked(); }));
  test_support::drainEvents();
  QTest::keyClicks(page->field, QStringLiteral("e"));
  // The earlier "ab" plus the new "e". The "cd" typed while locked was dropped, not kept back and
  // delivered on unlocking.
  EXPECT_EQ(page->field->text(), QStringLiteral("abe"));
}

TEST_F(LockViews, ForgottenPasscodeSignsEveryAccountOutAndOpensOntoSignIn) {
  startApp();
  runTask(lock->setPasscode(QStringLiteral("2468")));
  // With no saved account the question offers to continue.
  lock->lockNow();
  test_support::drainEvents();
  // Takes the first push button found on the lock screen; the text check below confirms it is the
  // forgotten-passcode one.
  auto* forgot = layer->lockScreen()->findChild<QPushButton*>();
  ASSERT_NE(forgot, nullptr);
  EXPECT_EQ(forgot->text(), QStringLiteral("忘记密码？"));
  QTest::mouseClick(forgot, Qt::LeftButton);
  answer(false);
  EXPECT_TRUE(asked[0].startsWith(QStringLiteral("忘记锁屏密码？|")));
  EXPECT_TRUE(asked[0].endsWith(QStringLiteral("|继续")));
  EXPECT_TRUE(lock->locked());

  // The accounts are added while the lock screen stays up, so the second question has to count
  // them when it is asked. The saved session gives the wipe something besides the accounts to
  // remove.
  SavedAccount ann;
  ann.email = QStringLiteral("ann@pavlor.example");
  ann.password = QStringLiteral("pw-ann");
  SavedAccount bob;
  bob.email = QStringLiteral("bob@pavlor.example");
  bob.password = QStringLiteral("pw-bob");
  ASSERT_FALSE(runTask(LocalStore::saveAccount(ann)).has_value());
  ASSERT_FALSE(runTask(LocalStore::saveAccount(bob)).has_value());
  runTask(LocalStore::saveSession(ann.email, QStringLiteral("chat"), QStringLiteral("im"), QString(), QStringLiteral("u1"), QDateTime::currentMSecsSinceEpoch()));

  QTest::mouseClick(forgot, Qt::LeftButton);
  answer(true);
  ASSERT_TRUE(test_support::spinUntil([&] { return !lock->enabled(); }));
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[1].contains(QStringLiteral("已登录的 2 个账号")));
  EXPECT_TRUE(asked[1].endsWith(QStringLiteral("|全部退出")));
  EXPECT_EQ(signIns, 1);
  EXPECT_FALSE(lock->locked());
  EXPECT_FALSE(LocalStore::contains(AppLock::kKey));
  EXPECT_TRUE(runTask(LocalStore::readAccounts()).isEmpty());
  EXPECT_FALSE(runTask(LocalStore::readSession(ann.email)).has_value());
  restart();
  EXPECT_FALSE(runTask(LocalStore::readLogin()).has_value());
  // Goes through the stored values whatever their key, so a password left under an unexpected
  // entry would show up too.
  for (const auto& [key, value] : keyring->items) {
    EXPECT_FALSE(value.contains("pw-ann")) << key.toStdString();
    EXPECT_FALSE(value.contains("pw-bob")) << key.toStdString();
  }
}

TEST_F(LockViews, ASignOutOutlivingTheLockScreenStillEndsOnSignIn) {
  // The sign-out waits on this outcome until held->succeed(), which lets the test decide what
  // happens while it is still running.
  auto held = std::make_shared<async_detail::Outcome<void>>();
  forgotten.signOutEverywhere = [held]() -> QCoro::Task<void> {
    co_await async_detail::OutcomeWaiter<void, true>(held);
  };
  startApp();
  runTask(lock->setPasscode(QStringLiteral("2468")));
  lock->lockNow();
  test_support::drainEvents();
  QTest::mouseClick(layer->lockScreen()->findChild<QPushButton*>(), Qt::LeftButton);
  answer(true);
  test_support::drainEvents();
  // The question has been answered, but sign-in has to wait until the sign-out is done.
  EXPECT_EQ(signIns, 0);

  // The window goes while the sign-out runs.
  window.reset();
  test_support::drainEvents();
  held->succeed();
  ASSERT_TRUE(test_support::spinUntil([&] { return !lock->enabled(); }));
  EXPECT_EQ(signIns, 1);
}

TEST_F(LockViews, TheWindowHeightSetsTheKeySize) {
  // A bare record is enough: it makes the lock start locked, and no code is entered against its
  // hash.
  LocalStore::setString(AppLock::kKey, QStringLiteral(R"({"digits":4,"salt":"AAAA","hash":"x"})"));
  // The formula takes floor((height - 330) / 4.8) and clamps it to 56..78. For 600 that is 56.25,
  // so 56; for 760 it is 89.58 and for 900 it is 118.75, both cut to 78. The literal sizes guard
  // against the formula and the pad being wrong together.
  for (const auto& [height, key] : {std::pair{600, 56.0}, std::pair{900, 78.0}, std::pair{760, 78.0}}) {
    startApp(height);
    auto* pad = find<PasscodePad>(body());
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->keySize(), std::clamp(std::floor((height - 330) / 4.8), 56.0, 78.0)) << height;
    EXPECT_EQ(pad->keySize(), key) << height;
  }
}

TEST_F(LockViews, BiometricPromptOnceAfterEachLockAndCheckPageUsesIt) {
  host->kind = QStringLiteral("face");
  LocalStore::setString(AppLock::kKey,
                        QStringLiteral(R"({"digits":4,"salt":"AAECAwQFBgcICQoLDA0ODw==","hash":"%1","iter":1,"bio":true})")
                            .arg(AppLock::pbkdf2Sha256(QStringLiteral("2468"), QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), 1)));
  startApp();
  ASSERT_TRUE(lock->bio());
  ASSERT_NE(find<BioButton>(body()), nullptr);
  // Stops one millisecond short of the 250 ms delay, so the prompt is shown to come neither early
  // nor late.
  clock.advance(249ms);
  EXPECT_EQ(host->unlockAsks, 0);
  clock.advance(1ms);
  test_support::drainEvents();
  EXPECT_EQ(host->unlockAsks, 1);
  // Cancelled: the keypad stays; coming back right away offers nothing.
  lock->didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  lock->didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
  test_support::drainEvents();
  clock.advance(1s);
  EXPECT_EQ(host->unlockAsks, 1);
  EXPECT_TRUE(lock->locked());
  shoot(window.get(), QStringLiteral("lock_screen_bio_light"));

  // A later return offers it once more, and passing it opens the lock.
  clock.advance(1s);
  lock->didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  lock->didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
  test_support::drainEvents();
  // Set before the clock reaches the prompt, as fakeUnlock reads the answer when it is asked.
  host->unlockAnswer = true;
  clock.advance(250ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return !lock->locked(); }));
  EXPECT_EQ(host->unlockAsks, 2);

  // The settings entry asks for the biometric confirmation at once and
  // skips the keypad; the settings then show the biometric switch.
  passcode_pages::openAppLockSettings(page, *lock);
  ASSERT_TRUE(test_support::spinUntil([&] { return shown<AppLockSettingsPage>() != nullptr; }));
  EXPECT_EQ(host->unlockAsks, 3);
  auto* settings = shown<AppLockSettingsPage>();
  auto* bio = find<ZkRow>(settings, QStringLiteral("bio"));
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(bio->options().title, QStringLiteral("用面容 ID解锁"));
  QTest::mouseClick(bio, Qt::LeftButton);
  EXPECT_FALSE(lock->useBio());

  // Turning the lock off from the settings closes them.
  auto* off = find<ZkRow>(settings, QStringLiteral("off"));
  ASSERT_NE(off, nullptr);
  QTest::mouseClick(off, Qt::LeftButton);
  answer(true);
  ASSERT_TRUE(test_support::spinUntil([&] { return !lock->enabled(); }));
  EXPECT_TRUE(asked.last().startsWith(QStringLiteral("关闭锁屏密码|")));
  ASSERT_TRUE(test_support::spinUntil([&] { return shown<AppLockSettingsPage>() == nullptr; }));
}

TEST_F(LockViews, CheckPageCountsNoFailuresAndChangePageStartsAtTheCurrentLength) {
  startApp();
  runTask(lock->setPasscode(QStringLiteral("864213")));
  passcode_pages::openAppLockSettings(page, *lock);
  test_support::drainEvents();
  auto* check = shown<PasscodeCheckPage>();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->frame()->dots()->count(), 6);
  // Six wrong codes are one more than the lock screen accepts before its first wait, yet the
  // failure count and the wait must stay at zero here.
  for (int i = 0; i < 6; ++i) {
    type(check->frame(), QStringLiteral("000000"));
    ASSERT_TRUE(test_support::spinUntil([&] { return check->frame()->error().has_value(); }));
    EXPECT_EQ(check->frame()->error(), QStringLiteral("密码不对"));
    // Cleared by hand, or the next round's wait would be met at once by the old error.
    check->frame()->setError(std::nullopt);
  }
  EXPECT_EQ(lock->failures(), 0);
  EXPECT_EQ(lock->waitLeft(), 0);
  for (bool dark : {false, true}) {
    applyLook(dark, window.get());
    shoot(window.get(), dark ? QStringLiteral("lock_check_dark") : QStringLiteral("lock_check_light"));
  }
  applyLook(false, window.get());
  type(check->frame(), QStringLiteral("864213"));
  ASSERT_TRUE(test_support::spinUntil([&] { return shown<AppLockSettingsPage>() != nullptr; }));

  auto* settings = shown<AppLockSettingsPage>();
  QTest::mouseClick(find<ZkRow>(settings, QStringLiteral("change")), Qt::LeftButton);
  test_support::drainEvents();
  auto* change = shown<PasscodeSetPage>();
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->title(), QStringLiteral("修改锁屏密码"));
  // A first passcode starts at 4 digits, as seen in the first test; a change starts at the length
  // in use, here 6.
  EXPECT_EQ(change->frame()->choice(), 6);
  applyLook(true, window.get());
  shoot(window.get(), QStringLiteral("lock_set_dark"));
  applyLook(false, window.get());
}

TEST_F(LockViews, TheBarsBackArrowOrEscapeLeavesAPageWithoutAnAnswer) {
  startApp();
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Escape" : "back arrow");
    auto answer = std::make_shared<std::optional<std::optional<bool>>>();
    pushKeepingAnswer(page, new PasscodeSetPage(*lock), answer);
    test_support::drainEvents();
    auto* set = shown<PasscodeSetPage>();
    ASSERT_NE(set, nullptr);
    auto* bar = find<ZkAppBar>(set, QStringLiteral("bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), QStringLiteral("设置锁屏密码"));
    // QRect::bottom() is the last row inside the rectangle, so adding one gives the first row
    // below the bar: no gap and no overlap.
    EXPECT_EQ(set->frame()->geometry().top(), bar->geometry().bottom() + 1);
    if (byKey) {
      QTest::keyClick(set->frame(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return answer->has_value(); }));
    // The outer optional being set says the page closed; the inner one being empty says it closed
    // without an answer.
    EXPECT_EQ(**answer, std::nullopt);
    EXPECT_FALSE(lock->enabled());
  }
}

TEST_F(LockViews, TheContentStaysUnderTheBarAtAnyScale) {
  startApp();
  passcode_pages::openAppLockSettings(page, *lock);
  test_support::drainEvents();
  auto* intro = shown<AppLockIntroPage>();
  ASSERT_NE(intro, nullptr);
  intro->start();
  test_support::drainEvents();
  auto* set = shown<PasscodeSetPage>();
  ASSERT_NE(set, nullptr);
  auto* bar = find<ZkAppBar>(set, QStringLiteral("bar"));
  ASSERT_NE(bar, nullptr);
  // The scale is global to the process and has to be put back for later tests. Use EXPECT between
  // here and the restore: an ASSERT failing in this body would return early and leave 1.3 in
  // force.
  const double before = app_theme::appDeskScale().value();
  app_theme::appDeskScale().set(1.3);
  QvThemeRoot(window.get()).apply();
  test_support::drainEvents();
  // 52 * 1.3 is 67.6, rounded up to 68.
  EXPECT_EQ(bar->height(), static_cast<int>(std::ceil(52 * 1.3)));
  EXPECT_EQ(bar->width(), set->width());
  EXPECT_EQ(set->frame()->geometry().top(), bar->geometry().bottom() + 1);
  shoot(window.get(), QStringLiteral("lock_set_scaled_light"));
  app_theme::appDeskScale().set(before);
  QvThemeRoot(window.get()).apply();
  test_support::drainEvents();
  EXPECT_EQ(set->frame()->geometry().top(), bar->geometry().bottom() + 1);
}

TEST_F(LockViews, OpenPagesAndTheLockScreenFollowALanguageChange) {
  host->kind = QStringLiteral("face");
  startApp();
  // Unlike the temporary in applyLook(), this one stays in place while the language changes.
  new QvThemeRoot(window.get());
  runTask(lock->setPasscode(QStringLiteral("2468")));
  runTask(lock->setBio(true));
  ASSERT_TRUE(lock->bio());
  // Handed to both pushes because they need somewhere to write. This test does not read it, as the
  // pages stay open.
  auto answer = std::make_shared<std::optional<std::optional<bool>>>();
  // A change whose repetition differed: title, heading and error shown.
  pushKeepingAnswer(page, new PasscodeSetPage(*lock), answer);
  test_support::drainEvents();
  auto* set = shown<PasscodeSetPage>();
  ASSERT_NE(set, nullptr);
  type(set->frame(), QStringLiteral("1357"));
  clock.advance(120ms);
  type(set->frame(), QStringLiteral("1358"));
  clock.advance(120ms);
  ASSERT_TRUE(set->frame()->error());
  // A wrong current passcode.
  pushKeepingAnswer(page, new PasscodeCheckPage(*lock), answer);
  test_support::drainEvents();
  auto* check = shown<PasscodeCheckPage>();
  ASSERT_NE(check, nullptr);
  type(check->frame(), QStringLiteral("1111"));
  ASSERT_TRUE(test_support::spinUntil([&] { return check->frame()->error().has_value(); }));
  // A wrong passcode on the lock screen.
  lock->lockNow();
  test_support::drainEvents();
  ASSERT_NE(body(), nullptr);
  // The first wrong try on this lock, so 5 - 1 = 4 are left, the number expected in the translated
  // text below.
  enter(QStringLiteral("0000"));

  l10n::qvApplyLang(l10n::QvLang::en);
  test_support::drainEvents();
  using l10n::L;
  // The shown texts are read after the switch from widgets created before it, so a text fixed at
  // construction would still be in the old language.
  const struct {
    QString shown;
    QString expected;
  } cases[] = {
      {find<ZkAppBar>(set, QStringLiteral("bar"))->title(), L(QStringLiteral("修改锁屏密码"))},
      {set->frame()->heading(), L(QStringLiteral("输入新的 %s 位数字密码"), 4)},
      {set->frame()->error().value_or(QString()), L(QStringLiteral("两次输入的密码不一致，请重新设置"))},
      {find<ZkAppBar>(check, QStringLiteral("bar"))->title(), L(QStringLiteral("锁屏密码"))},
      {check->frame()->heading(), L(QStringLiteral("输入当前密码"))},
      {check->frame()->error().value_or(QString()), L(QStringLiteral("密码不对"))},
      {find<BioButton>(check)->accessibleName(), L(QStringLiteral("面容 ID"))},
      {body()->accessibleDescription(), L(QStringLiteral("密码不对，还可以试 %s 次"), 4)},
  };
  // Both sides go through the same translations, so a missing one could match itself in Chinese.
  // The scan for Han characters catches that case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, c.expected);
    // Not left in Chinese.
    EXPECT_TRUE(std::none_of(c.shown.begin(), c.shown.end(), [](QChar ch) { return ch.script() == QChar::Script_Han; }))
        << c.shown.toStdString();
  }
}

// Runs without the fixture, so it sets and releases the language itself. An unlisted delay such as
// 7 gets the 30-minute label. The wait is minutes and two-digit seconds: 61 is 1:01, and 30 keeps
// its zero minutes as 0:30.
TEST(LockTexts, AwayLabelsAndCountdown) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  EXPECT_EQ(passcode_pages::awayLabel(0), QStringLiteral("立即"));
  EXPECT_EQ(passcode_pages::awayLabel(60), QStringLiteral("离开 1 分钟后"));
  EXPECT_EQ(passcode_pages::awayLabel(300), QStringLiteral("离开 5 分钟后"));
  EXPECT_EQ(passcode_pages::awayLabel(1800), QStringLiteral("离开 30 分钟后"));
  EXPECT_EQ(passcode_pages::awayLabel(7), QStringLiteral("离开 30 分钟后"));
  EXPECT_EQ(lock_screen::waitText(900), QStringLiteral("输错次数太多，请 15:00 后再试"));
  EXPECT_EQ(lock_screen::waitText(30), QStringLiteral("输错次数太多，请 0:30 后再试"));
  EXPECT_EQ(lock_screen::waitText(61), QStringLiteral("输错次数太多，请 1:01 后再试"));
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
