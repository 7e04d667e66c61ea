// The page stack in a real window on the offscreen platform: results reach
// their openers however a page ends, pages may refuse a pop, focus comes
// back, the routes seen by observers include the window's overlays, and the
// pushes of the gates land on the nearest stack.
#include <algorithm>
#include <functional>
#include <map>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "gates/app_lock.h"
#include "gates/auth_page.h"
#include "gates/passcode_pages.h"
#include "kit/chat_skin_page.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "test_support.h"

namespace {

struct Ended {
  bool done = false;
  std::any value;
};

// An opener: waits for its page and, like every opener, touches its owner
// only when the owner is still there.
QCoro::Task<void> open(PageStack* stack, QWidget* page, std::shared_ptr<Ended> out, QPointer<QWidget> owner,
                       PageStack::Options options = {}) {
  auto pushing = stack->push(page, std::move(options));
  std::any result = co_await std::move(pushing);
  out->done = true;
  out->value = std::move(result);
  if (owner) owner->setProperty("answered", true);
}

int intOf(const std::any& v) {
  const int* i = std::any_cast<int>(&v);
  return i ? *i : -1;
}

class PageStacks : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    home = new QWidget;
    field = new QLineEdit(home);
    stack->replaceAll(home, {QStringLiteral("/home")});
    window->show();
    QApplication::setActiveWindow(window.get());
    field->setFocus();
    test_support::drainEvents();
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QWidget* home = nullptr;
  QLineEdit* field = nullptr;
};

TEST_F(PageStacks, PushedPageAnswersTakesFocusAndGivesItBack) {
  ASSERT_TRUE(field->hasFocus());
  auto ended = std::make_shared<Ended>();
  auto* page = new QWidget;
  auto* pageField = new QLineEdit(page);
  page->setFocusProxy(pageField);
  QPointer<QWidget> alive(page);
  open(stack, page, ended, home);
  EXPECT_EQ(stack->top(), page);
  EXPECT_EQ(page->geometry(), stack->rect());
  EXPECT_TRUE(pageField->hasFocus());
  // The page under a full page is kept but not shown.
  EXPECT_TRUE(home->isHidden());
  EXPECT_TRUE(stack->canPop());

  EXPECT_TRUE(stack->pop(7));
  test_support::drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ended->done);
  EXPECT_EQ(intOf(ended->value), 7);
  EXPECT_FALSE(alive);
  EXPECT_TRUE(home->isVisible());
  EXPECT_TRUE(field->hasFocus());
  EXPECT_FALSE(stack->canPop());
  EXPECT_FALSE(stack->pop());
  EXPECT_EQ(stack->top(), home);
}

// A host that places the keyboard itself: its page neither takes the
// focus when it comes nor moves it when it goes.
TEST_F(PageStacks, APageThatTakesNoFocusLeavesItWhereItIs) {
  ASSERT_TRUE(field->hasFocus());
  auto* page = new QWidget;
  auto* pageField = new QLineEdit(page);
  page->setFocusProxy(pageField);
  PageOptions options;
  options.name = QStringLiteral("/quiet");
  options.opaque = false;
  options.focus = false;
  stack->show(page, std::move(options));
  EXPECT_TRUE(field->hasFocus());
  pageField->setFocus();
  auto* other = new QLineEdit(home);
  other->show();
  other->setFocus();
  EXPECT_TRUE(stack->close(page));
  test_support::drainEvents();
  EXPECT_TRUE(other->hasFocus()) << "the focus was not handed back to where it was";
}

TEST_F(PageStacks, RefusedPopKeepsThePage) {
  auto ended = std::make_shared<Ended>();
  auto* page = new QWidget;
  int asked = 0;
  bool allow = false;
  open(stack, page, ended, home, {QStringLiteral("/guarded"), true, [&] {
                                    ++asked;
                                    return allow;
                                  }});
  EXPECT_FALSE(stack->maybePop(1));
  test_support::drainEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(stack->top(), page);
  EXPECT_FALSE(ended->done);
  allow = true;
  EXPECT_TRUE(stack->maybePop(2));
  test_support::drainEvents();
  EXPECT_EQ(intOf(ended->value), 2);
  // Only the first page is left: there is nothing a back could pop.
  EXPECT_FALSE(stack->maybePop());
}

TEST_F(PageStacks, EveryEndOfAPageAnswersItsOpener) {
  // Closed from inside, removed from the middle, replaced, dropped by a
  // pop to the first page, or deleted by someone else.
  auto a = std::make_shared<Ended>(), b = std::make_shared<Ended>(), c = std::make_shared<Ended>(),
       d = std::make_shared<Ended>();
  auto* pa = new QWidget;
  auto* pb = new QWidget;
  auto* pc = new QWidget;
  auto* pd = new QWidget;
  open(stack, pa, a, home);
  open(stack, pb, b, home);
  open(stack, pc, c, home);
  EXPECT_TRUE(PageStack::closePage(pb, QStringLiteral("mid")));
  auto* pe = new QWidget;
  stack->replace(pc, pe);
  open(stack, pd, d, home);
  EXPECT_EQ(stack->pageCount(), 4);
  delete pd;
  test_support::drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(b->done);
  EXPECT_EQ(*std::any_cast<QString>(&b->value), QStringLiteral("mid"));
  EXPECT_TRUE(c->done);
  EXPECT_FALSE(c->value.has_value());
  EXPECT_TRUE(d->done);
  EXPECT_EQ(stack->top(), pe);
  EXPECT_FALSE(a->done);
  stack->popToFirst();
  test_support::drainEvents();
  EXPECT_TRUE(a->done);
  EXPECT_EQ(stack->top(), home);
  EXPECT_EQ(stack->pageCount(), 1);
}

TEST_F(PageStacks, WindowClosingWhileAPushWaitsStillAnswersTheOpener) {
  auto ended = std::make_shared<Ended>();
  QPointer<QWidget> owner(home);
  open(stack, new QWidget, ended, owner);
  window.reset();
  // Nothing resumes inside the destruction.
  EXPECT_FALSE(ended->done);
  test_support::drainEvents();
  EXPECT_TRUE(ended->done);
  EXPECT_FALSE(ended->value.has_value());
  EXPECT_FALSE(owner);
}

TEST_F(PageStacks, ObserversHearEveryChangeAndReplacedUnknownRoutesAreAppended) {
  QStringList heard;
  auto nameOf = [](const PageRouteRef& r) { return r ? r->name() : QStringLiteral("-"); };
  QObject::connect(stack, &PageStack::pushed, [&](PageRouteRef r, PageRouteRef under) {
    heard << QStringLiteral("push %1 over %2").arg(nameOf(r), nameOf(under));
  });
  QObject::connect(stack, &PageStack::popped, [&](PageRouteRef r, PageRouteRef under) {
    heard << QStringLiteral("pop %1 to %2").arg(nameOf(r), nameOf(under));
  });
  QObject::connect(stack, &PageStack::removed, [&](PageRouteRef r) { heard << QStringLiteral("remove ") + nameOf(r); });
  QObject::connect(stack, &PageStack::replaced, [&](PageRouteRef r, PageRouteRef old) {
    heard << QStringLiteral("replace %1 by %2").arg(nameOf(old), nameOf(r));
  });
  auto* a = new QWidget;
  stack->show(a, {QStringLiteral("/a")});
  auto* b = new QWidget;
  stack->show(b, {QStringLiteral("/b")});
  stack->replace(a, new QWidget, {QStringLiteral("/a2")});
  QWidget stranger;
  stack->replace(&stranger, new QWidget, {QStringLiteral("/x")});
  stack->close(b);
  stack->pop();
  const QStringList routes = [&] {
    QStringList out;
    for (const auto& r : stack->routes()) out << r->name();
    return out;
  }();
  EXPECT_EQ(heard, (QStringList{
                       QStringLiteral("push /a over /home"),
                       QStringLiteral("push /b over /a"),
                       QStringLiteral("replace /a by /a2"),
                       QStringLiteral("replace - by /x"),
                       QStringLiteral("remove /b"),
                       QStringLiteral("pop /x to /a2"),
                   }));
  EXPECT_EQ(routes, (QStringList{QStringLiteral("/home"), QStringLiteral("/a2")}));
}

TEST_F(PageStacks, PageAboveCountsFullPagesButNotDialogs) {
  const PageRouteRef homeRoute = stack->routeOf(home);
  ASSERT_TRUE(homeRoute);
  EXPECT_TRUE(stack->isCurrent(homeRoute));
  EXPECT_FALSE(stack->pageAbove(homeRoute));
  EXPECT_FALSE(stack->pageAbove(std::make_shared<PageRoute>()));

  // A dialog over the window: not a page, yet the home is no longer on top.
  bool answered = false;
  [](QWidget* w, bool* done) -> QCoro::Task<void> {
    auto asking = zk_style::showZkConfirm(w, QStringLiteral("要继续吗？"));
    co_await std::move(asking);
    *done = true;
  }(window.get(), &answered);
  test_support::drainEvents();
  ASSERT_EQ(stack->routes().size(), 2);
  EXPECT_TRUE(stack->routes().last()->overlay());
  EXPECT_FALSE(stack->pageAbove(homeRoute));
  EXPECT_FALSE(stack->isCurrent(homeRoute));
  // A non-opaque page neither.
  auto* sheet = new QWidget;
  stack->show(sheet, {QStringLiteral("/sheet"), false});
  EXPECT_FALSE(stack->pageAbove(homeRoute));
  EXPECT_TRUE(home->isVisible());
  auto* full = new QWidget;
  stack->show(full, {QStringLiteral("/full")});
  EXPECT_TRUE(stack->pageAbove(homeRoute));
  EXPECT_TRUE(stack->pageAbove(stack->routeOf(sheet)));
  EXPECT_FALSE(stack->pageAbove(stack->routeOf(full)));
  stack->popToFirst();
  for (ZkRoute* r : window->findChildren<ZkRoute*>()) r->pop();
  EXPECT_TRUE(stack->isCurrent(homeRoute));
  EXPECT_TRUE(test_support::spinUntil([&] { return answered; }));
  EXPECT_FALSE(stack->pageAbove(homeRoute));
}

// A question asked from `from`; `out` holds its answer once it closed.
QCoro::Task<void> ask(QWidget* from, std::shared_ptr<Ended> out) {
  auto asking = zk_style::showZkConfirm(from, QStringLiteral("要继续吗？"));
  out->value = co_await std::move(asking);
  out->done = true;
}

TEST_F(PageStacks, AnOverlayEndsWithThePageItWasOpenedFrom) {
  struct Case {
    const char* how;
    std::function<void(PageStack&, QWidget* page)> end;
    bool homeGoes;
  };
  const QList<Case> cases{
      {"popped", [](PageStack& s, QWidget*) { s.pop(); }, false},
      {"replaced", [](PageStack& s, QWidget* page) { s.replace(page, new QWidget); }, false},
      {"removed from under another page", [](PageStack& s, QWidget* page) {
         s.show(new QWidget);
         s.close(page);
       }, false},
      {"destroyed", [](PageStack&, QWidget* page) { delete page; }, false},
      {"all replaced (an account switch)", [](PageStack& s, QWidget*) { s.replaceAll(new QWidget); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The page holds a pane of its own, and the question comes from a
    // field deep inside the pane's page.
    auto* page = new PageStack;
    auto* inner = new QWidget;
    auto* innerField = new QLineEdit(inner);
    page->replaceAll(inner);
    stack->show(page, {QStringLiteral("/page")});
    std::map<QString, std::shared_ptr<Ended>> asked;
    std::map<QString, QPointer<QWidget>> dialogs;
    const std::pair<QString, QWidget*> askers[] = {
        {QStringLiteral("home"), field}, {QStringLiteral("window"), window.get()}, {QStringLiteral("page"), innerField}};
    for (const auto& [who, from] : askers) {
      asked[who] = std::make_shared<Ended>();
      ask(from, asked[who]);
      ASSERT_TRUE(stack->routes().last()->overlay());
      dialogs[who] = stack->routes().last()->page();
    }

    c.end(*stack, page);
    // Gone at once, not after its closing animation: nothing of it is left
    // to press.
    const auto listed = [&](const QString& who) {
      return std::any_of(stack->routes().cbegin(), stack->routes().cend(),
                         [&](const PageRouteRef& r) { return r->page() == dialogs[who]; });
    };
    EXPECT_FALSE(listed(QStringLiteral("page")));
    EXPECT_TRUE(!dialogs[QStringLiteral("page")] || dialogs[QStringLiteral("page")]->isHidden());
    EXPECT_EQ(listed(QStringLiteral("home")), !c.homeGoes);
    EXPECT_TRUE(listed(QStringLiteral("window")));
    test_support::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialogs[QStringLiteral("page")]);
    // Its opener hears no answer: the action was never taken.
    EXPECT_TRUE(asked[QStringLiteral("page")]->done);
    EXPECT_EQ(zk_style::answerAs<bool>(asked[QStringLiteral("page")]->value), std::optional<bool>(false));
    EXPECT_EQ(asked[QStringLiteral("home")]->done, c.homeGoes);
    EXPECT_FALSE(asked[QStringLiteral("window")]->done);
    ASSERT_TRUE(dialogs[QStringLiteral("window")]);
    EXPECT_TRUE(dialogs[QStringLiteral("window")]->isVisible());

    // The next round starts from the home page alone.
    for (ZkRoute* r : window->findChildren<ZkRoute*>()) r->pop();
    if (c.homeGoes) {
      home = new QWidget;
      field = new QLineEdit(home);
      stack->replaceAll(home, {QStringLiteral("/home")});
    } else {
      stack->popToFirst();
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return window->findChildren<ZkRoute*>().isEmpty(); }));
    test_support::drainEvents();
  }
}

TEST_F(PageStacks, NearestStackKeepsADetailPanesPagesInside) {
  auto* detail = new PageStack;
  stack->show(detail, {QStringLiteral("/detail")});
  auto* base = new QWidget;
  detail->replaceAll(base);
  auto* inner = new QLabel(base);
  EXPECT_EQ(PageStack::of(inner), detail);
  EXPECT_EQ(PageStack::of(field), stack);
  // An overlay is no page of any stack: no stack holds it, and only its
  // window's root, asked for by name, takes what it opens.
  auto* loose = new QWidget(window.get());
  EXPECT_EQ(PageStack::of(loose), nullptr);
  EXPECT_EQ(PageStack::rootOf(loose), stack);
  EXPECT_EQ(PageStack::rootOf(inner), stack) << "the outermost root, not the nearest stack";
  QWidget elsewhere;
  EXPECT_EQ(PageStack::of(&elsewhere), nullptr);
  EXPECT_EQ(PageStack::rootOf(&elsewhere), nullptr);
  EXPECT_EQ(PageStack::holding(inner), detail);
  // A root stack made before it was placed is still its window's.
  QWidget other;
  auto* late = new PageStack;
  late->setRoot(true);
  late->setParent(&other);
  auto* beside = new QWidget(&other);
  EXPECT_EQ(PageStack::rootOf(beside), late);
  EXPECT_EQ(PageStack::rootOf(loose), stack) << "each window has its own";
}

TEST_F(PageStacks, GatePushesLandOnTheNearestStack) {
  // The sign-in family's pages.
  auto* page = new AuthRoute;
  bool done = false;
  QString answer;
  [](QWidget* ctx, AuthRoute* p, bool* d, QString* a) -> QCoro::Task<void> {
    auto pushing = AuthRoute::push(ctx, p);
    *a = co_await std::move(pushing);
    *d = true;
  }(field, page, &done, &answer);
  EXPECT_EQ(stack->top(), page);
  page->finish(QStringLiteral("moved"));
  test_support::drainEvents();
  EXPECT_TRUE(done);
  EXPECT_EQ(answer, QStringLiteral("moved"));
  EXPECT_EQ(stack->top(), home);

  // The passcode pages.
  FakeClock clock;
  AppLock lock(clock, LockHost{});
  auto* lockPage = new LockPage(lock, QStringLiteral("密码"));
  std::optional<std::optional<bool>> locked;
  [](QWidget* ctx, LockPage* p, std::optional<std::optional<bool>>* out) -> QCoro::Task<void> {
    auto pushing = passcode_pages::push(ctx, p);
    *out = co_await std::move(pushing);
  }(field, lockPage, &locked);
  EXPECT_EQ(stack->top(), lockPage);
  lockPage->finish(true);
  test_support::drainEvents();
  ASSERT_TRUE(locked);
  EXPECT_EQ(*locked, std::optional<bool>(true));
  EXPECT_EQ(stack->top(), home);

  // Opened from where no stack would own it, a passcode page is never shown.
  QWidget loose;
  QPointer<LockPage> unowned = new LockPage(lock, QStringLiteral("密码"));
  std::optional<std::optional<bool>> dropped;
  [](QWidget* ctx, LockPage* p, std::optional<std::optional<bool>>* out) -> QCoro::Task<void> {
    auto pushing = passcode_pages::push(ctx, p);
    *out = co_await std::move(pushing);
  }(&loose, unowned, &dropped);
  test_support::drainEvents();
  EXPECT_TRUE(unowned.isNull());
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, std::nullopt);
  EXPECT_EQ(stack->top(), home);

  // The chat style's wallpaper page closes on the stack holding it.
  NoPicker noFiles;
  auto* skin = new ChatWallpaperPage(noFiles);
  stack->show(skin);
  EXPECT_EQ(stack->top(), skin);
  QTest::keyClick(skin, Qt::Key_Escape);
  test_support::drainEvents();
  EXPECT_EQ(stack->top(), home);
}

}  // namespace
