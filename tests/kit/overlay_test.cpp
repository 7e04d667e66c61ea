// The kit's overlays in a real window on the offscreen platform: each opens,
// answers and closes with the mouse and the keyboard. Animations run on a
// stepped animation driver and the toast on a fake clock, so nothing here
// waits for real time. Screenshots of every overlay in light and dark
// appearance land in the build folder as overlay_*.png.
#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/friendly_error.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;

// Button labels in these tests are looked up through the same translation call as the kit's own
// texts, so they match whatever language is set; SetUp sets Chinese.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

// SetUp calls this before an overlay is opened, so the stepped driver exists before the first
// overlay animation starts.
SteppedDriver& driver() { return SteppedDriver::instance(); }

// Runs posted events and lets animations finish.
void settle() {
  // The order matters. The first drain lets posted work run, which may start an animation; the
  // step carries running animations past their end; the second drain delivers what they posted on
  // finishing, such as deferred deletions. Without the first drain an animation could start after
  // the step and stay unfinished.
  test_support::drainEvents();
  driver().step(400);
  test_support::drainEvents();
}

// Shared between a test and the coroutine that fills it, so either may go first. The value starts
// value-initialised: an Answer<bool> reads false before anyone has answered, the same as a "no".
// That is why tests check done as well as value.
template <typename T>
struct Answer {
  bool done = false;
  T value{};
};

// Both parameters are taken by value so that they live in the coroutine frame while it is
// suspended; a reference to the caller's locals would dangle once run() returns.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Answer<T>> out) {
  out->value = co_await std::move(task);
  // Set after the value, so a test that sees done can rely on the value. If the task never
  // finishes, done stays false.
  out->done = true;
}

// Starts the task and returns while its overlay is still open and fully faded in. The caller then
// acts on the window and reads the result from the returned object. T follows the task: bool for a
// confirm, an optional for menus and choices, where nullopt means dismissed.
template <typename T>
std::shared_ptr<Answer<T>> run(QCoro::Task<T> task) {
  auto out = std::make_shared<Answer<T>>();
  collect(std::move(task), out);
  settle();
  return out;
}

// The counterpart of run() for tasks without a result; the bool merely gives Answer a type to
// hold.
std::shared_ptr<Answer<bool>> runVoid(QCoro::Task<void> task) {
  auto out = std::make_shared<Answer<bool>>();
  // The lambda captures nothing on purpose. Its closure is a temporary that dies at the end of
  // this statement, while parameters are kept in the coroutine frame until the task completes.
  [](QCoro::Task<void> t, std::shared_ptr<Answer<bool>> o) -> QCoro::Task<void> {
    co_await std::move(t);
    o->done = o->value = true;
  }(std::move(task), out);
  settle();
  return out;
}

// Lists the overlays still standing in the window. A popped route can remain a child for a while,
// as it fades out or waits for deletion, so popped ones are left out; an empty list therefore
// means that everything has been closed. Siblings come in stacking order, the topmost last.
QList<ZkRoute*> routes(QWidget* window) {
  QList<ZkRoute*> out;
  for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* r = dynamic_cast<ZkRoute*>(w); r && !r->popped()) out.append(r);
  return out;
}

// Returns the first visible button whose text matches exactly, or null. Hidden buttons are
// skipped, so a label that also sits on an invisible widget does not match there.
QAbstractButton* button(QWidget* window, const QString& label) {
  for (auto* b : window->findChildren<QAbstractButton*>())
    if (b->text() == label && b->isVisible()) return b;
  return nullptr;
}

// Clicks at a point in the widget's own coordinates, or at its centre when none is given.
// QPoint(0, 0) counts as null and would also mean the centre, so tests that aim at the empty area
// around an overlay use {5, 5}. Settling afterwards lets a closing overlay finish and deliver its
// answer.
void click(QWidget* w, QPoint at = {}) {
  QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
  settle();
}

void key(QWidget* window, int k) {
  // QTest sends the key straight to the widget it is given, without looking up the focus, so the
  // focused widget has to be picked here. The window is the fallback when nothing has focus.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
  QTest::keyClick(target, static_cast<Qt::Key>(k));
  settle();
}

// A page that fills the window with a known colour.
class Page : public QWidget {
 public:
  // The numbers here are the base of the expected positions below: the window is 900 x 640, its
  // middle lies at x = 450, and the plain colour is compared pixel by pixel to tell whether an
  // overlay dims the page. The palette colour is painted because autofill is on. The page is shown
  // and drained at once, so tests start with a visible, laid out window.
  Page() {
    resize(900, 640);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x33, 0x99, 0x66));
    setPalette(pal);
    show();
    test_support::drainEvents();
  }

 protected:
  // Some detail in the upper part, so a blur behind the stage shows.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(15));
    // Columns start at x = 40, 300 and 560 and baselines run from 40 to 370. The lower part stays
    // plain, so the pixel at (20, 600) that the menu tests read has the page colour.
    for (int i = 0; i < 12; ++i)
      p.drawText(QPointF(40 + (i % 3) * 260, 40 + i * 30), QStringLiteral("会话中的一行文字 %1").arg(i));
  }
};

// Gives each test a fresh page with a toast host on a fake clock, and puts the process-wide
// settings (theme, scale, language) back to known values first.
class Overlays : public ::testing::Test {
 protected:
  void SetUp() override {
    driver();
    // These settings outlive a test. One that stops early at a failed ASSERT, for example in the
    // dark round of the screenshots, would otherwise leave its look to the next.
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Posted reactions to the new settings run before the themes are rebuilt from them.
    test_support::drainEvents();
    app_theme::rebuildThemes();
    // Must come before the first toast: a window without an installed host gets one on the system
    // timers, and advancing the fake clock would then never hide its toast.
    ZkToastHost::install(window.get(), clock);
  }
  // The window goes while the clock still exists, since its toast host and long presses keep
  // timers there. The drain then handles events left over from the closing.
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
  }
  // Declared before the window, so it is also destroyed after it should the window still exist at
  // that point.
  FakeClock clock;
  // Held by pointer so that a test can close the window in the middle of a question.
  std::unique_ptr<Page> window = std::make_unique<Page>();
};

// ------------------------------------------------------------------ toast

std::optional<QString> toastIn(const QWidget* window) { return zk_style::testing::toastShown(window); }

TEST_F(Overlays, ToastShowsAndANewerOneReplacesIt) {
  zk_style::showCenterToast(window.get(), QStringLiteral("第一条"));
  test_support::drainEvents();
  EXPECT_EQ(toastIn(window.get()), QStringLiteral("第一条"));
  // The timeline is: first toast at 0, second at 500, a look at 1400 and another at 1900. At 1400
  // the first toast's time is up, so if its timer had survived the replacement it would take the
  // second toast down after just 900 ms.
  clock.advance(milliseconds(500));
  zk_style::showCenterToast(window.get(), QStringLiteral("第二条"));
  test_support::drainEvents();
  EXPECT_EQ(toastIn(window.get()), QStringLiteral("第二条"));
  // 1400 ms after the first request the second is still up...
  clock.advance(milliseconds(900));
  EXPECT_EQ(toastIn(window.get()), QStringLiteral("第二条"));
  // ...and gone 1400 ms after its own.
  clock.advance(milliseconds(500));
  EXPECT_EQ(toastIn(window.get()), std::nullopt);
  // No timer is left behind, neither the replaced toast's nor that of the one just hidden.
  EXPECT_EQ(clock.pendingTimers(), 0);

  // The same text twice in one millisecond is one toast with one timer.
  zk_style::showCenterToast(window.get(), QStringLiteral("同一条"));
  zk_style::showCenterToast(window.get(), QStringLiteral("同一条"));
  test_support::drainEvents();
  EXPECT_EQ(clock.pendingTimers(), 1);
  clock.advance(milliseconds(1400));
  EXPECT_EQ(toastIn(window.get()), std::nullopt);
}

TEST_F(Overlays, ToastWordsErrorsAndShowsNothingForCancellations) {
  const QString raw = QStringLiteral("SocketException: Connection refused");
  // Makes sure that this text really is reworded. If it came back unchanged, the comparison below
  // would pass even with the raw text on screen.
  ASSERT_NE(friendly_error::friendlyError(raw), raw);
  zk_style::showCenterToast(window.get(), raw);
  test_support::drainEvents();
  EXPECT_EQ(toastIn(window.get()), friendly_error::friendlyError(raw));
  // Hides the reworded toast first, so that the empty result below speaks for the next two calls
  // alone.
  clock.advance(milliseconds(1400));
  zk_style::showCenterToast(window.get(), QStringLiteral("Operation cancelled"));
  // A null widget has no window to show the toast in; the call must return quietly and not fall
  // back to some other window.
  zk_style::showCenterToast(nullptr, QStringLiteral("无处显示"));
  test_support::drainEvents();
  EXPECT_EQ(toastIn(window.get()), std::nullopt);
}

TEST_F(Overlays, EachWindowKeepsItsOwnToast) {
  // Asked from deep inside the page: the page's window shows it.
  auto* deep = new QWidget(new QWidget(window.get()));
  zk_style::showCenterToast(deep, QStringLiteral("这里"));
  auto other = std::make_unique<Page>();
  FakeClock otherClock;
  ZkToastHost* otherHost = ZkToastHost::install(other.get(), otherClock);
  ASSERT_EQ(ZkToastHost::install(other.get(), otherClock), otherHost) << "one host a window";
  // The first window's toast is up at this moment, so this would catch a host shared between
  // windows.
  EXPECT_EQ(toastIn(other.get()), std::nullopt) << "a toast of one window never shows in another";
  zk_style::showCenterToast(other.get(), QStringLiteral("那里"));
  EXPECT_EQ(toastIn(window.get()), QStringLiteral("这里"));
  EXPECT_EQ(toastIn(other.get()), QStringLiteral("那里"));
  // Each hides on its own window's timers.
  otherClock.advance(milliseconds(1400));
  EXPECT_EQ(toastIn(other.get()), std::nullopt);
  EXPECT_EQ(toastIn(window.get()), QStringLiteral("这里"));
  clock.advance(milliseconds(1400));
  EXPECT_EQ(toastIn(window.get()), std::nullopt);

  // A window nobody furnished gets a host of its own on the system timers,
  // which the fake clocks never see; it goes with its window.
  QPointer<ZkToastHost> stray;
  {
    Page bare;
    // No install() call for this window: showing the toast creates the host by itself.
    zk_style::showCenterToast(&bare, QStringLiteral("别处"));
    stray = ZkToastHost::of(&bare);
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->shown(), QStringLiteral("别处"));
    // Both earlier toasts have been hidden, so the fake clocks hold no timer of their own. A sum
    // of zero shows that the new host runs on neither of them.
    EXPECT_EQ(clock.pendingTimers() + otherClock.pendingTimers(), 0);
  }
  // The QPointer turned null when the window left its scope, which shows that the host was
  // destroyed along with it.
  EXPECT_FALSE(stray);
  // A host moved to other timers hides on those.
  zk_style::showCenterToast(other.get(), QStringLiteral("再来"));
  FakeClock later;
  // Installing again while a toast is up moves its pending timer too: the old clock ends up with
  // none, and the new one hides the toast after the full 1400 ms.
  ZkToastHost::install(other.get(), later);
  EXPECT_EQ(otherClock.pendingTimers(), 0);
  later.advance(milliseconds(1400));
  EXPECT_EQ(toastIn(other.get()), std::nullopt);
}

TEST_F(Overlays, ToastLetsClicksThroughAndWrapsLongTexts) {
  auto* under = new QPushButton(QStringLiteral("under"), window.get());
  // Centred in the window, where the toast appears, so that the toast covers the button.
  under->setGeometry(window->rect().center().x() - 60, window->rect().center().y() - 20, 120, 40);
  under->show();
  zk_style::showCenterToast(window.get(), QString(200, QChar(u'长')));
  settle();
  const QRect box = ZkToastHost::of(window.get())->box();
  EXPECT_LE(box.width(), 281);
  // 200 wide characters cannot fit one line of at most 281 pixels; the height shows that they were
  // wrapped and not cut to a single line.
  EXPECT_GT(box.height(), 60);
  // The premise of the next check: unless the toast really covers the button's centre, finding the
  // button there would prove nothing. childAt() passes over widgets that are transparent for mouse
  // events.
  ASSERT_TRUE(box.contains(under->geometry().center()));
  // Clicks under the toast go to the button, not to the toast.
  EXPECT_EQ(window->childAt(under->geometry().center()), under);
  clock.advance(milliseconds(1400));
}

TEST_F(Overlays, ToastStandsAboveAnOpenDialog) {
  auto answer = run(zk_style::showZkConfirm(window.get(), QStringLiteral("确定？"), {}, QStringLiteral("标题")));
  zk_style::showCenterToast(window.get(), QStringLiteral("已复制"));
  settle();
  ASSERT_EQ(routes(window.get()).size(), 1);
  // Qt keeps sibling widgets in stacking order, and raising one moves it to the end of the list.
  // The position among the direct children therefore tells which overlay is on top.
  const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // The last child is the topmost: the toast host, above the dialog.
  EXPECT_EQ(children.last(), ZkToastHost::of(window.get()));
  EXPECT_LT(children.indexOf(routes(window.get()).first()), children.size() - 1);
  key(window.get(), Qt::Key_Escape);
  EXPECT_TRUE(answer->done);
  clock.advance(milliseconds(1400));
}

// ------------------------------------------------------------------ dialogs

TEST_F(Overlays, ConfirmAnswersTrueOnlyForItsAction) {
  // One row is one way to close the dialog; act does it and expected is the answer it must give.
  struct Case {
    const char* name;
    std::function<void(QWidget*)> act;
    bool expected;
  };
  // The keyboard rows rest on the action having the focus at first: Enter alone confirms, Left
  // goes to cancel, and Tab, moving on from the last button, wraps round to cancel. Both Return
  // and the keypad's Enter are covered.
  const Case cases[] = {
      {"action button", [](QWidget* w) { click(button(w, L(u"确认"))); }, true},
      {"cancel button", [](QWidget* w) { click(button(w, L(u"取消"))); }, false},
      {"click outside", [](QWidget* w) { click(routes(w).first(), {5, 5}); }, false},
      {"escape", [](QWidget* w) { key(w, Qt::Key_Escape); }, false},
      {"enter on the focused action", [](QWidget* w) { key(w, Qt::Key_Return); }, true},
      {"arrow to cancel, enter", [](QWidget* w) {
         key(w, Qt::Key_Left);
         key(w, Qt::Key_Return);
       }, false},
      {"tab wraps to cancel", [](QWidget* w) {
         key(w, Qt::Key_Tab);
         key(w, Qt::Key_Enter);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty third argument leaves the action with its default label, which is the one looked
    // up below.
    auto answer = run(zk_style::showZkConfirm(window.get(), QStringLiteral("要继续吗？"), {}, QStringLiteral("标题")));
    ASSERT_EQ(routes(window.get()).size(), 1);
    ASSERT_NE(button(window.get(), L(u"确认")), nullptr);
    c.act(window.get());
    // Checked apart from the value, because an unanswered dialog also reads false and would pass
    // for a cancel.
    EXPECT_TRUE(answer->done);
    EXPECT_EQ(answer->value, c.expected);
    EXPECT_TRUE(routes(window.get()).isEmpty());
  }
}

TEST_F(Overlays, DangerConfirmFocusesCancelAndUsesTheGivenLabels) {
  // The last argument marks the action as dangerous. The focus then starts on cancel, so a
  // reflexive Return declines instead of clearing the records.
  auto answer = run(zk_style::showZkConfirm(window.get(), {}, QStringLiteral("清空"), QStringLiteral("清空记录"),
                                            QStringLiteral("算了"), true));
  ASSERT_NE(button(window.get(), QStringLiteral("清空")), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), button(window.get(), QStringLiteral("算了")));
  key(window.get(), Qt::Key_Return);
  EXPECT_TRUE(answer->done);
  EXPECT_FALSE(answer->value);
}

TEST_F(Overlays, ConfirmTwiceAsksAgainOnlyAfterAYes) {
  const QString title = QStringLiteral("删除频道");
  auto cancelled = run(zk_style::confirmTwice(window.get(), QStringLiteral("频道将被删除"), title));
  // A "no" to the first question settles the matter: the task ends with false and no second dialog
  // opens.
  click(button(window.get(), L(u"取消")));
  EXPECT_TRUE(cancelled->done);
  EXPECT_FALSE(cancelled->value);
  EXPECT_TRUE(routes(window.get()).isEmpty());

  auto twice = run(zk_style::confirmTwice(window.get(), QStringLiteral("频道将被删除"), title));
  click(button(window.get(), L(u"删除")));
  // The second question opens once the first has been answered, so its own opening gets another
  // full round of events and animation.
  settle();
  // The first dialog has been popped and no longer counts, so this single route is the second
  // question. The answer is still pending until that one is confirmed too.
  ASSERT_EQ(routes(window.get()).size(), 1);
  EXPECT_FALSE(twice->done);
  click(button(window.get(), L(u"删除")));
  EXPECT_TRUE(twice->done);
  EXPECT_TRUE(twice->value);

  // The caller went away between the two questions: no second one.
  auto* caller = new QWidget(window.get());
  caller->show();
  auto gone = run(zk_style::confirmTwice(caller, QStringLiteral("频道将被删除"), title));
  // Hiding is enough to count as gone, the widget need not be deleted. The dialog belongs to the
  // window and stays open, so the first question can still get its "yes", yet the overall answer
  // is false.
  caller->hide();
  click(button(window.get(), L(u"删除")));
  settle();
  EXPECT_TRUE(gone->done);
  EXPECT_FALSE(gone->value);
  EXPECT_TRUE(routes(window.get()).isEmpty());
}

TEST_F(Overlays, NoticeClosesOnlyThroughItsButton) {
  auto closed = runVoid(zk_style::showZkNotice(window.get(), QStringLiteral("已经发送"), QStringLiteral("提示")));
  click(routes(window.get()).first(), {5, 5});
  key(window.get(), Qt::Key_Escape);
  // Neither the click outside nor Escape may finish the task, in contrast to the confirm dialog,
  // where both count as a "no". Return then works because the notice's button has the focus.
  EXPECT_FALSE(closed->done);
  ASSERT_EQ(routes(window.get()).size(), 1);
  key(window.get(), Qt::Key_Return);
  EXPECT_TRUE(closed->done);
}

TEST_F(Overlays, ChoicesAnswerTheChosenValue) {
  // One choice has the value 0 on purpose: the answer is an optional, so a chosen 0 must stay
  // distinct from nullopt, which stands for a dismissal.
  const QList<ZkChoice<int>> choices{{1, QStringLiteral("一小时")}, {8, QStringLiteral("八小时")},
                                     {0, QStringLiteral("永久"), true}};
  auto byMouse = run(zk_style::showZkChoices(window.get(), choices, QStringLiteral("静音")));
  click(button(window.get(), QStringLiteral("八小时")));
  EXPECT_EQ(byMouse->value, 8);

  auto byKeys = run(zk_style::showZkChoices(window.get(), choices, QStringLiteral("静音"), QStringLiteral("  ")));
  // The first choice has the focus on opening, so two steps down lead from 1 over 8 to 0.
  key(window.get(), Qt::Key_Down);
  key(window.get(), Qt::Key_Down);
  key(window.get(), Qt::Key_Return);
  EXPECT_EQ(byKeys->value, 0);

  auto outside = run(zk_style::showZkChoices(window.get(), choices, QStringLiteral("静音")));
  click(routes(window.get()).first(), {5, 5});
  EXPECT_TRUE(outside->done);
  EXPECT_EQ(outside->value, std::nullopt);

  auto cancelled = run(zk_style::showZkChoices(window.get(), choices, QStringLiteral("静音")));
  click(button(window.get(), L(u"取消")));
  EXPECT_TRUE(cancelled->done);
  EXPECT_EQ(cancelled->value, std::nullopt);
}

TEST_F(Overlays, DeleteMessagesReportsTheTicks) {
  const QString forAll = QStringLiteral("同时为对方删除"), senders = QStringLiteral("删除此人全部消息");
  // first and second are the labels of the optional tick boxes, nullopt leaving a box out. toggles
  // lists the boxes clicked before deleting.
  struct Case {
    const char* name;
    std::optional<QString> first, second;
    QStringList toggles;
    std::optional<DeleteMessagesChoice> expected;
  };
  // The first box starts ticked and the second unticked, so the defaults give {true, false} and
  // one click on each gives {false, true}. A box that is not offered reports false, even the first
  // one.
  const Case cases[] = {
      {"defaults", forAll, senders, {}, DeleteMessagesChoice{true, false}},
      {"both toggled", forAll, senders, {forAll, senders}, DeleteMessagesChoice{false, true}},
      {"no options", std::nullopt, std::nullopt, {}, DeleteMessagesChoice{false, false}},
      {"only the second", std::nullopt, senders, {}, DeleteMessagesChoice{false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run(zk_style::askDeleteMessages(window.get(), c.first, QStringLiteral("删除 2 条消息？"), c.second));
    // Ticking leaves the dialog open; only the delete button below it ends the question.
    for (const QString& t : c.toggles) click(button(window.get(), t));
    click(button(window.get(), L(u"删除")));
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value, c.expected);
  }
  auto outside = run(zk_style::askDeleteMessages(window.get(), forAll, QStringLiteral("删除？")));
  click(routes(window.get()).first(), {5, 5});
  EXPECT_TRUE(outside->done);
  EXPECT_EQ(outside->value, std::nullopt);
}

TEST_F(Overlays, AnAnswerSurvivesTheWindowClosing) {
  auto answer = run(zk_style::showZkConfirm(window.get(), QStringLiteral("?"), {}, QStringLiteral("标题")));
  // Destroys the window with the question still open. The waiting coroutine must be resumed with a
  // "no" and not left hanging, which is what done shows. TearDown's own reset() then has nothing
  // left to do.
  window.reset();
  test_support::drainEvents();
  EXPECT_TRUE(answer->done);
  EXPECT_FALSE(answer->value);
}

// ------------------------------------------------------------------ menus

QList<QWidget*> menuRows() {
  // Every call makes new widgets without a parent. The menu they are shown in takes them into its
  // widget tree, so one set of rows cannot serve two menus. The second string of a row is the
  // value the menu answers with.
  return {ZkMenuAction::closing(zk_icons::Icon::reply, QStringLiteral("回复"), QStringLiteral("reply")),
          ZkMenuAction::closing(zk_icons::Icon::copy, QStringLiteral("复制"), QStringLiteral("copy")),
          new ZkMenuDivider,
          ZkMenuAction::closing(zk_icons::Icon::error, QStringLiteral("删除"), QStringLiteral("delete"), true)};
}

// Gives the area covered by the visible action rows in window coordinates, or a null rectangle
// when no menu is open. The card's own padding is not included, so limits tested with it apply to
// the rows.
QRect menuCardRect(QWidget* window) {
  // The card lies around the menu's rows.
  QRect r;
  for (auto* b : window->findChildren<QWidget*>())
    if (dynamic_cast<ZkMenuAction*>(b) && b->isVisible()) r |= QRect(b->mapTo(window, QPoint(0, 0)), b->size());
  return r;
}

TEST_F(Overlays, AnchoredMenuAnswersAndLeavesThePageUndimmed) {
  auto picked =
      run(zk_style::showAnchoredMenu<QString>(window.get(), QRectF(700, 100, 120, 40), menuRows()));
  // The anchor's right edge is 700 + 120 = 820, and 55 % of the 900 pixel window is 495, so this
  // anchor lies on the right-aligned side. QRect::right() is the last pixel inside, hence the + 1
  // below.
  const QRect rows = menuCardRect(window.get());
  // Right of 55 %: the menu's right edge lines up with the anchor's.
  EXPECT_NEAR(rows.right() + 1, 820, 1);
  // The anchor ends at 100 + 40 = 140 and the menu keeps a gap of 6 below it.
  EXPECT_GE(rows.top(), 146);
  EXPECT_GE(rows.width(), 220);
  EXPECT_LE(rows.width(), 280);
  const QImage shot = window->grab().toImage();
  // Away from the menu the page keeps its exact colour, so no veil lies over it.
  EXPECT_EQ(shot.pixelColor(20, 600), QColor(0x33, 0x99, 0x66));
  click(button(window.get(), QStringLiteral("复制")));
  EXPECT_EQ(picked->value, QStringLiteral("copy"));

  // The anchor reaches down to 620, which leaves just 20 pixels below it in the 640 pixel window.
  // The menu has to go above, ending at least 6 before 580.
  auto outside = run(zk_style::showAnchoredMenu<QString>(window.get(), QRectF(100, 580, 80, 40), menuRows()));
  // Near the bottom: above the anchor.
  EXPECT_LE(menuCardRect(window.get()).bottom(), 580 - 6);
  click(routes(window.get()).first(), {5, 5});
  EXPECT_TRUE(outside->done);
  EXPECT_EQ(outside->value, std::nullopt);

  auto keys = run(zk_style::showAnchoredMenu<QString>(window.get(), QRectF(100, 100, 80, 40), menuRows()));
  // Unlike in the choices dialog, no row is selected at first: the first Down goes to the reply
  // row and the second to copy.
  key(window.get(), Qt::Key_Down);
  key(window.get(), Qt::Key_Down);
  key(window.get(), Qt::Key_Return);
  EXPECT_EQ(keys->value, QStringLiteral("copy"));
}

TEST_F(Overlays, AFieldTheAnswerFocusedKeepsTheKeysWhenTheMenuIsGone) {
  auto* before = new QLineEdit(window.get());
  auto* opened = new QLineEdit(window.get());
  before->setGeometry(20, 20, 200, 30);
  opened->setGeometry(20, 60, 200, 30);
  before->show();
  opened->show();
  window->activateWindow();
  // Qt reports a focus widget only within the active window, so the focus checks below need the
  // activation to have gone through.
  ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::activeWindow() == window.get(); }));
  // The answer opens what comes next, as a chosen entry opens its page,
  // while the menu still fades out; a dismissal opens nothing.
  for (const bool chosen : {true, false}) {
    // Gives the menu a previous focus to return to when it closes.
    before->setFocus();
    // No captures, for the same reason as in runVoid(). The QPointers turn null if the window or
    // the field is destroyed while the menu is open.
    [](QPointer<QWidget> w, QPointer<QLineEdit> next) -> QCoro::Task<void> {
      const std::optional<QString> answer =
          co_await zk_style::showAnchoredMenu<QString>(w, QRectF(700, 100, 120, 40), menuRows());
      // Runs as soon as the answer arrives, with the menu still fading. When the menu is finally
      // gone it must not hand the focus back to the earlier field over this newer request.
      if (answer && next) next->setFocus();
    }(window.get(), opened);
    settle();
    if (chosen) QTest::mouseClick(button(window.get(), QStringLiteral("复制")), Qt::LeftButton);
    else QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    ASSERT_TRUE(routes(window.get()).isEmpty());
    // After a choice the keys belong to the field the answer focused; after a dismissal they
    // return to the field that had them before the menu opened.
    QLineEdit* keys = chosen ? opened : before;
    EXPECT_EQ(QApplication::focusWidget(), keys) << chosen;
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
    EXPECT_EQ(keys->text(), QStringLiteral("ab")) << chosen;
    keys->clear();
  }
}

TEST_F(Overlays, MenusStayInsideTheWindowAtALargerInterfaceScale) {
  // A process-wide setting, so it is put back to 1.0 at the end of the test.
  app_theme::appDeskScale().set(1.5);
  test_support::drainEvents();
  // One anchor in the bottom right corner and one in the top left, where a menu placed without
  // limits would leave the window on opposite sides.
  for (const QRectF anchor : {QRectF(860, 600, 40, 40), QRectF(0, 0, 40, 40)}) {
    auto answer = run(zk_style::showAnchoredMenu<QString>(window.get(), anchor, menuRows()));
    const QRect rows = menuCardRect(window.get());
    EXPECT_TRUE(window->rect().adjusted(11, 11, -11, -11).contains(rows));
    // Rows grow with the scale: 44 logical pixels each.
    EXPECT_EQ(button(window.get(), QStringLiteral("回复"))->height(), 66);
    key(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(answer->done);
  }
  app_theme::appDeskScale().set(1.0);
  test_support::drainEvents();
}

TEST_F(Overlays, OverlayViewsAreFoundByTheirOwnTypes) {
  auto menu = run(zk_style::showCenterMenu<QString>(window.get(), menuRows()));
  // findChildren() matches by meta-object, where dynamic_cast looks at the C++ type. A class
  // without a meta-object of its own would be searched for as its base class, and plain widgets
  // would be counted as well; the exact numbers here would then be wrong.
  EXPECT_EQ(window->findChildren<ZkRoute*>(Qt::FindDirectChildrenOnly).size(), 1);
  EXPECT_EQ(window->findChildren<ZkMenuAction*>().size(), 3);
  EXPECT_EQ(window->findChildren<ZkMenuDivider*>().size(), 1);
  key(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(menu->done);

  auto confirm = run(zk_style::showZkConfirm(window.get(), QStringLiteral("要继续吗？"), {}, QStringLiteral("标题")));
  ASSERT_EQ(routes(window.get()).size(), 1);
  // The searches start from the dialog and not from the window, so nothing outside this route can
  // add to the counts: two buttons, then the title before the message.
  const ZkRoute* dialog = routes(window.get()).first();
  EXPECT_EQ(dialog->findChildren<ZkCard*>().size(), 1);
  EXPECT_EQ(dialog->findChildren<overlay_parts::ZkPress*>().size(), 2);
  QStringList texts;
  for (auto* text : dialog->findChildren<overlay_parts::ZkText*>()) texts << text->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("标题"), QStringLiteral("要继续吗？")}));
  key(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(confirm->done);

  // Its parent is the page, which therefore deletes it together with the widget it wraps.
  auto* press = new QvLongPress(new QWidget, {}, window.get(), clock);
  EXPECT_EQ(window->findChildren<QvLongPress*>(), QList<QvLongPress*>{press});
}

TEST_F(Overlays, CentreMenuAnswersAndDimsThePage) {
  auto picked = run(zk_style::showCenterMenu<QString>(window.get(), menuRows()));
  const QRect rows = menuCardRect(window.get());
  EXPECT_NEAR(rows.center().x(), 450, 2);
  // The same pixel that an anchored menu leaves untouched: here the page is dimmed.
  EXPECT_NE(window->grab().toImage().pixelColor(20, 600), QColor(0x33, 0x99, 0x66));
  click(button(window.get(), QStringLiteral("删除")));
  EXPECT_EQ(picked->value, QStringLiteral("delete"));

  auto outside = run(zk_style::showCenterMenu<QString>(window.get(), menuRows()));
  key(window.get(), Qt::Key_Escape);
  EXPECT_TRUE(outside->done);
  EXPECT_EQ(outside->value, std::nullopt);
}

// ------------------------------------------------------------------ long press

struct Heard {
  // Names of the handlers in the order they ran, so a comparison checks their order and number
  // together.
  QStringList calls;
  // Taken from the latest call that carried a position; local is filled by a right click alone.
  QPointF global, local;
};

// The handlers write to h by reference, so h has to outlive any event that may still reach the
// long press. Without rightClick the handler stays empty, which changes how a right click behaves
// and is not just a missing record.
QvLongPress::Handlers listen(Heard& h, bool rightClick) {
  QvLongPress::Handlers out;
  out.onLongPressDown = [&h] { h.calls << QStringLiteral("down"); };
  out.onLongPressStart = [&h](QPointF g) {
    h.calls << QStringLiteral("start");
    h.global = g;
  };
  out.onLongPress = [&h] { h.calls << QStringLiteral("long"); };
  out.onLongPressCancel = [&h] { h.calls << QStringLiteral("cancel"); };
  if (rightClick)
    out.onRightClick = [&h](QPointF g, QPointF l) {
      h.calls << QStringLiteral("right");
      h.global = g;
      h.local = l;
    };
  return out;
}

TEST_F(Overlays, LongPressComesFromTouchAndRightClickFromTheMouse) {
  Heard heard;
  auto* inner = new QWidget;
  auto* press = new QvLongPress(inner, listen(heard, true), window.get(), clock);
  press->setGeometry(100, 100, 200, 80);
  press->show();
  test_support::drainEvents();

  // A mouse held for a second is no long press.
  QTest::mousePress(inner, Qt::LeftButton, {}, QPoint(10, 10));
  // Well beyond the 400 ms that are enough for a finger.
  clock.advance(milliseconds(1000));
  QTest::mouseRelease(inner, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(heard.calls.isEmpty());

  // A right click answers at once, with both positions.
  QTest::mousePress(inner, Qt::RightButton, {}, QPoint(30, 20));
  QTest::mouseRelease(inner, Qt::RightButton, {}, QPoint(30, 20));
  EXPECT_EQ(heard.calls, QStringList{QStringLiteral("right")});
  EXPECT_EQ(heard.local, QPointF(30, 20));
  EXPECT_EQ(heard.global, QPointF(inner->mapToGlobal(QPoint(30, 20))));

  // Not while message text is selected.
  heard.calls.clear();
  zk_style::qvSyncSelection(inner, QStringLiteral("选中的字"));
  QTest::mousePress(inner, Qt::RightButton, {}, QPoint(30, 20));
  QTest::mouseRelease(inner, Qt::RightButton, {}, QPoint(30, 20));
  // Clears the selection again, so that it cannot hold back the touch steps that follow.
  zk_style::qvSyncSelection(inner, QString());
  EXPECT_TRUE(heard.calls.isEmpty());

  // A finger held 400 ms.
  static QPointingDevice* touch = QTest::createTouchDevice();
  // The point is in window coordinates and falls inside the long press, which covers x from 100 to
  // 300 and y from 100 to 180. The temporary sends its event when it is destroyed at the end of
  // the statement, so "down" has been heard by the next line.
  QTest::touchEvent(window.get(), touch).press(0, QPoint(150, 130), window.get());
  EXPECT_EQ(heard.calls, QStringList{QStringLiteral("down")});
  // One millisecond short of the limit: nothing beyond "down" may have happened yet.
  clock.advance(milliseconds(399));
  EXPECT_EQ(heard.calls.size(), 1);
  clock.advance(milliseconds(1));
  EXPECT_EQ(heard.calls, (QStringList{QStringLiteral("down"), QStringLiteral("start"), QStringLiteral("long")}));
  QTest::touchEvent(window.get(), touch).release(0, QPoint(150, 130), window.get());

  // Lifted early: cancelled.
  heard.calls.clear();
  QTest::touchEvent(window.get(), touch).press(0, QPoint(150, 130), window.get());
  clock.advance(milliseconds(200));
  QTest::touchEvent(window.get(), touch).release(0, QPoint(150, 130), window.get());
  // 200 + 400 = 600 ms after the press, past the limit. The timer must have been stopped by the
  // release, or "start" and "long" would follow the "cancel".
  clock.advance(milliseconds(400));
  EXPECT_EQ(heard.calls, (QStringList{QStringLiteral("down"), QStringLiteral("cancel")}));
}

TEST_F(Overlays, RightClickWithoutItsHandlerActsAsALongPress) {
  Heard heard;
  auto* inner = new QWidget;
  auto* press = new QvLongPress(inner, listen(heard, false), window.get(), clock);
  press->setGeometry(10, 10, 100, 50);
  press->show();
  test_support::drainEvents();
  QTest::mousePress(inner, Qt::RightButton, {}, QPoint(5, 6));
  // Heard on the press of the button, before its release and without moving the clock. There is no
  // "down" here, since no holding phase comes first.
  EXPECT_EQ(heard.calls, (QStringList{QStringLiteral("start"), QStringLiteral("long")}));
  EXPECT_EQ(heard.global, QPointF(inner->mapToGlobal(QPoint(5, 6))));
  QTest::mouseRelease(inner, Qt::RightButton, {}, QPoint(5, 6));
}

// ------------------------------------------------------------------ message menu

// A stand-in bubble.
class Bubble : public QWidget {
 public:
  // Sets no size of its own; the tests state the message's place and size in MessagePeek::rect.
  explicit Bubble(QColor c) : color_(c) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color_);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(rect()), 14, 14);
  }

 private:
  QColor color_;
};

// Builds a strip of six faces. Each extra adds a button labelled with its number from 0 on, so
// reactions(14) has 20 buttons and the last is called "13".
QWidget* reactions(int extra = 0) {
  auto* strip = new QWidget;
  auto* lay = new QHBoxLayout(strip);
  lay->setContentsMargins(4, 2, 4, 2);
  QStringList faces;
  for (const char* e : {"👍", "❤️", "😂", "😮", "😢", "🙏"}) faces << QString::fromUtf8(e);
  for (int i = 0; i < extra; ++i) faces << QString::number(i);
  for (const QString& face : faces) {
    auto* b = new QPushButton(face);
    b->setFlat(true);
    // A fixed size makes the strip's width predictable: 20 buttons need at least 800 pixels, far
    // more than a menu of at most 280.
    b->setFixedSize(40, 40);
    lay->addWidget(b);
  }
  return strip;
}

TEST_F(Overlays, MessageStagePlacesItselfInsideTheWindowAtEveryEdge) {
  struct Case {
    const char* name;
    QRect message;
    bool mine;
  };
  // In window coordinates. The corner rectangles touch the edges of the 900 x 640 page, so header
  // and menu have no room on at least one side and the stage must shift the message to fit them.
  const Case cases[] = {
      {"top left", {0, 0, 240, 60}, false},    {"top right", {660, 0, 240, 60}, true},
      {"bottom left", {0, 580, 240, 60}, false}, {"bottom right", {660, 580, 240, 60}, true},
      {"middle", {330, 290, 240, 60}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int opened = 0, closed = 0;
    MessagePeek peek;
    peek.rect = c.message;
    // A new card for every stage, because the one before went into a stage that has closed since.
    peek.card = new Bubble(Qt::white);
    peek.mine = c.mine;
    peek.onOpen = [&] { ++opened; };
    peek.onClose = [&] { ++closed; };
    auto answer = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek, reactions()));
    const auto boxes = zk_style::testing::messageStage(window.get());
    ASSERT_TRUE(boxes.open);
    // A message 60 high fits together with its header and menu, so moving it is enough.
    EXPECT_FALSE(boxes.scrolling);
    const QRect inside = window->rect().adjusted(7, 7, -7, -7);
    EXPECT_TRUE(inside.contains(boxes.menu)) << boxes.menu.x() << "," << boxes.menu.y();
    EXPECT_TRUE(inside.contains(boxes.header)) << boxes.header.x() << "," << boxes.header.y();
    // The message keeps its own left edge and moves only up or down.
    EXPECT_EQ(boxes.message.left(), c.message.left());
    EXPECT_GE(boxes.message.top(), 8);
    EXPECT_LE(boxes.message.bottom(), 640 - 8);
    // From top to bottom the order is header, message, menu, and none may overlap the next.
    EXPECT_GE(boxes.message.top(), boxes.header.bottom());
    EXPECT_GE(boxes.menu.top(), boxes.message.bottom());
    if (c.mine) {
      // The menu of an own message is set in by 12 from the message's right edge. For the corner
      // cases that edge is 660 + 240 = 900, so the menu ends near 888.
      EXPECT_NEAR(boxes.menu.right() + 1, c.message.right() + 1 - 12, 1);
    }
    EXPECT_EQ(opened, 1);
    // Dismissed: no value, and onClose after the closing animation.
    key(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(answer->done);
    EXPECT_EQ(answer->value, std::nullopt);
    EXPECT_EQ(closed, 1);
  }
}

TEST_F(Overlays, MessageStageAnswersARowAndClosesOnATapOnTheMessage) {
  MessagePeek peek;
  peek.rect = QRect(100, 200, 300, 80);
  peek.card = new Bubble(Qt::white);
  auto picked = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek));
  click(button(window.get(), QStringLiteral("回复")));
  EXPECT_EQ(picked->value, QStringLiteral("reply"));

  // The previous card was handed to the first stage, so the reused peek needs a new one.
  peek.card = new Bubble(Qt::white);
  auto tapped = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek));
  const auto boxes = zk_style::testing::messageStage(window.get());
  // Asks the window which widget lies at the message's centre, so the click goes where a real tap
  // on the lifted message would land.
  QWidget* lifted = window->childAt(boxes.message.center());
  ASSERT_NE(lifted, nullptr);
  click(lifted);
  EXPECT_TRUE(tapped->done);
  EXPECT_EQ(tapped->value, std::nullopt);
}

TEST_F(Overlays, TallMessageScrollsWithTheMenuShownFirst) {
  MessagePeek peek;
  // Taller than the whole 640 pixel window, so no shift can make it fit and the stage has to
  // scroll.
  peek.rect = QRect(100, 20, 300, 900);
  peek.card = new Bubble(Qt::white);
  auto answer = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek, reactions()));
  const auto boxes = zk_style::testing::messageStage(window.get());
  ASSERT_TRUE(boxes.scrolling);
  // The menu has to be in view right after opening, without any scrolling by the user.
  EXPECT_TRUE(window->rect().contains(boxes.menu));
  EXPECT_LE(boxes.menu.bottom(), 640 - 8);
  click(routes(window.get()).first(), {850, 300});
  EXPECT_TRUE(answer->done);
}

TEST_F(Overlays, SecondaryClickGivesAnAnchoredMenuWithTheHeaderFirst) {
  int opened = 0;
  MessagePeek peek;
  peek.rect = QRect(100, 200, 300, 80);
  peek.card = new Bubble(Qt::white);
  // Without lifting there is no stage: the same call shows an anchored menu, with the reactions as
  // its header.
  peek.lift = false;
  peek.onOpen = [&] { ++opened; };
  auto answer = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek, reactions()));
  // onOpen belongs to the stage, so this form of the menu does not call it.
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(zk_style::testing::messageStage(window.get()).open);
  auto* thumbs = button(window.get(), QString::fromUtf8("👍"));
  ASSERT_NE(thumbs, nullptr);
  EXPECT_LT(thumbs->mapTo(window.get(), QPoint(0, 0)).y(), menuCardRect(window.get()).top());
  click(button(window.get(), QStringLiteral("删除")));
  EXPECT_EQ(answer->value, QStringLiteral("delete"));
}

// A header wider than the anchored menu scrolls sideways under the wheel
// instead of cutting its last reactions off.
TEST_F(Overlays, AnAnchoredMenusWideHeaderScrollsToItsLastReaction) {
  MessagePeek peek;
  peek.rect = QRect(100, 200, 300, 80);
  peek.card = new Bubble(Qt::white);
  peek.lift = false;
  auto answer = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek, reactions(14)));
  settle();
  auto* last = button(window.get(), QStringLiteral("13"));
  ASSERT_NE(last, nullptr);
  QAbstractScrollArea* strip = nullptr;
  // Walks up from the last button to the nearest scroll area around it, so the test does not
  // depend on how the header is nested.
  for (QWidget* up = last->parentWidget(); up && !strip; up = up->parentWidget())
    strip = qobject_cast<QAbstractScrollArea*>(up);
  ASSERT_NE(strip, nullptr);
  // True when the whole button, mapped into the viewport, lies inside it; a button that is partly
  // cut off does not count.
  const auto shown = [&] {
    const QRect at(last->mapTo(strip->viewport(), QPoint(0, 0)), last->size());
    return strip->viewport()->rect().contains(at);
  };
  // The premise: were the last button visible from the start, the scrolling below would prove
  // nothing.
  EXPECT_FALSE(shown());
  EXPECT_LE(strip->width(), menuCardRect(window.get()).width());
  // Stops at the first notch that brings the button into view. The limit of 40 turns a strip that
  // does not scroll into a failed check instead of an endless loop.
  for (int notch = 0; notch < 40 && !shown(); ++notch) {
    const QPointF at(strip->viewport()->rect().center());
    // -120 is one notch of an ordinary vertical wheel. The strip has to turn it into sideways
    // movement, as such a mouse has no horizontal wheel.
    QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent to the viewport because that is the widget through which a scroll area receives its
    // wheel events.
    QCoreApplication::sendEvent(strip->viewport(), &wheel);
  }
  EXPECT_TRUE(shown());
  click(button(window.get(), QStringLiteral("删除")));
  EXPECT_EQ(answer->value, QStringLiteral("delete"));
}

// ------------------------------------------------------------------ screenshots

// Every overlay in light and dark appearance, for a person to look at.
TEST_F(Overlays, Screenshots) {
  const QString dir = QCoreApplication::applicationDirPath();
  for (bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Settles first, so the picture shows the overlay at rest; the halfway picture further down
    // therefore grabs the window directly.
    auto save = [&](const QString& name) {
      settle();
      EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/overlay_%1_%2.png").arg(name, look)));
    };
    // Pops the routes from code, which also closes the notice that ignores Escape and clicks
    // outside. routes() returns its own list, so popping does not disturb the loop.
    auto closeAll = [&] {
      for (ZkRoute* r : routes(window.get())) r->pop();
      settle();
    };

    zk_style::showCenterToast(window.get(), QStringLiteral("已复制到剪贴板"));
    save(QStringLiteral("toast"));
    {
      // The box stands in the middle in its own colour, and the page shows
      // around it.
      const QImage shot = window->grab().toImage();
      const QRect box = ZkToastHost::of(window.get())->box();
      ASSERT_FALSE(box.isEmpty());
      EXPECT_LT(std::abs(box.center().x() - window->width() / 2), 3);
      // 6 pixels in from the left edge at mid height, to read the box's fill and not its text.
      const QColor inside = shot.pixelColor(box.left() + 6, box.center().y());
      EXPECT_EQ(qGray(inside.rgb()) > 128, dark) << "a light box in the dark look, a dark one in the light";
      EXPECT_EQ(shot.pixelColor(box.center().x(), box.bottom() + 60), QColor(0x33, 0x99, 0x66));
    }
    clock.advance(milliseconds(1400));
    settle();

    auto a = run(zk_style::showZkConfirm(window.get(), QStringLiteral("删除后将无法恢复这条消息，确定继续吗？"),
                                         L(u"删除"), QStringLiteral("删除消息"), {}, true));
    save(QStringLiteral("confirm"));
    closeAll();
    auto b = runVoid(zk_style::showZkNotice(window.get(), QStringLiteral("你的账号已在另一台设备登录。"),
                                            QStringLiteral("提示")));
    save(QStringLiteral("notice"));
    closeAll();
    auto c = run(zk_style::showZkChoices(
        window.get(),
        QList<ZkChoice<int>>{{1, QStringLiteral("一小时")}, {8, QStringLiteral("八小时")}, {0, QStringLiteral("永久"), true}},
        QStringLiteral("静音通知"), QStringLiteral("在这段时间内不再提醒新消息。")));
    save(QStringLiteral("choices"));
    closeAll();
    auto d = run(zk_style::askDeleteMessages(window.get(), QStringLiteral("同时为对方删除"),
                                             QStringLiteral("删除 3 条消息？"), QStringLiteral("删除此人的全部消息")));
    save(QStringLiteral("delete"));
    closeAll();
    auto e = run(zk_style::showAnchoredMenu<QString>(window.get(), QRectF(600, 120, 160, 44), menuRows()));
    save(QStringLiteral("anchored"));
    closeAll();
    auto f = run(zk_style::showCenterMenu<QString>(window.get(), menuRows()));
    save(QStringLiteral("centre"));
    closeAll();
    MessagePeek peek;
    peek.rect = QRect(520, 420, 320, 90);
    peek.card = new Bubble(QColor(0xDD, 0xED, 0xFF));
    peek.mine = true;
    auto g = run(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek, reactions()));
    save(QStringLiteral("stage"));
    closeAll();
    // Halfway through the opening: blur and veil growing, boxes scaling.
    peek.card = new Bubble(QColor(0xDD, 0xED, 0xFF));
    // Not run() here: it settles before returning, which would carry the opening to its end.
    auto opening = std::make_shared<Answer<std::optional<QString>>>();
    collect(zk_style::showMessageMenu<QString>(window.get(), menuRows(), peek, reactions()), opening);
    // Lets the opening animation start, so that the following step of 90 moves it part of the way.
    test_support::drainEvents();
    driver().step(90);
    {
      const double v = routes(window.get()).value(0)->value();
      // Wide bounds, so the check says "under way" without depending on the exact easing curve.
      EXPECT_GT(v, 0.2);
      EXPECT_LT(v, 0.8);
    }
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/overlay_stage_opening_%1.png").arg(look)));
    closeAll();
    // The toast comes first this time and the dialog opens after it, the reverse of the order in
    // the stacking test above.
    zk_style::showCenterToast(window.get(), QString::fromUtf8("网络异常，请检查网络设置后再试一次，或者稍后重新打开应用"));
    auto h = run(zk_style::showZkConfirm(window.get(), {}, {}, QStringLiteral("退出登录？")));
    save(QStringLiteral("toast_over_dialog"));
    closeAll();
    clock.advance(milliseconds(1400));
    settle();
  }
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
  app_theme::rebuildThemes();
}

}  // namespace
