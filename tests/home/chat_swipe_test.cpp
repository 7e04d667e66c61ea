// The chat rows' swipe: how far a row opens, which releases leave it open,
// the spring on the stepped animation clock, the one open row of a
// window, buttons acting only after the row sprang shut and only while
// it is listed; and the same through the painted list with the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QEventPoint>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>
#include <QWheelEvent>

#include "home/views/chat_list.h"
#include "home/views/chat_swipe.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

using l10n::L;

SteppedDriver& driver() { return SteppedDriver::instance(); }

// Animations start on the event loop's next turn, then run on stepped time.
void step(int ms) {
  test_support::drainEvents();
  driver().step(ms);
}
void settle() { step(3000); }

class Swipe : public ::testing::Test {
 protected:
  void SetUp() override {
    driver();
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    test_support::drainEvents();
  }
  void TearDown() override {
    settle();
    l10n::qvApplyLang(std::nullopt);
    test_support::drainEvents();
  }
};

TEST_F(Swipe, ReleasesOpenOrCloseByOffsetAndFling) {
  struct Case {
    const char* name;
    double width;
    bool special;
    double dragged;   // leftward px
    double velocity;  // px/s at release, leftward negative
    bool opens;
    double rest;
  };
  const Case cases[] = {
      {"a narrow list reveals 0.78 of its width", 250, false, 300, 0, true, 195},
      {"slow release past 95.76 opens", 400, false, 100, 0, true, 228},
      {"slow release short of it closes", 400, false, 90, 0, false, 0},
      {"rightward fling closes past the threshold", 400, false, 200, 300, false, 0},
      {"rightward drift slower than 280 keeps it", 400, false, 200, 250, true, 228},
      {"leftward fling opens from a short drag", 400, false, 10, -800, true, 228},
      {"leftward 650 short of the threshold closes", 400, false, 30, -650, false, 0},
      {"built-in threads reveal two buttons", 400, true, 200, 0, true, 152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatSwipe swipe;
    const QString key = QStringLiteral("u:1");
    swipe.setRows({{key, c.special}}, c.width);
    swipe.dragStart(key);
    swipe.dragUpdate(key, -c.dragged);
    const double held = swipe.offset(key);
    EXPECT_DOUBLE_EQ(held, std::min(c.dragged, swipe.maxOffset(key)));
    swipe.dragEnd(key, c.velocity);
    EXPECT_EQ(swipe.isOpen(key), c.opens);
    // The spring moves the row over frames, not at once.
    EXPECT_DOUBLE_EQ(swipe.offset(key), held);
    step(30);
    if (held != c.rest) EXPECT_NE(swipe.offset(key), held);
    settle();
    EXPECT_FALSE(swipe.moving(key));
    EXPECT_DOUBLE_EQ(swipe.offset(key), c.rest);
    EXPECT_EQ(swipe.openKey(), c.opens ? key : QString());
  }
}

TEST_F(Swipe, OneOpenRowInAWindowAndAFingerStopsTheSpring) {
  // The swipes of two lists in one window.
  QWidget window;
  auto* firstList = new ChatListView(&window);
  ChatSwipe& first = firstList->swipe();
  ChatSwipe& second = (new ChatListView(new QWidget(&window)))->swipe();
  const QString a = QStringLiteral("u:a"), b = QStringLiteral("g:b");
  first.setRows({{a, false}}, 400);
  second.setRows({{b, false}}, 400);
  first.dragStart(a);
  first.dragUpdate(a, -150);
  first.dragEnd(a, 0);
  settle();
  ASSERT_TRUE(first.isOpen(a));
  second.dragStart(b);
  EXPECT_FALSE(first.isOpen(a));
  EXPECT_TRUE(first.moving(a)) << "A closes with its own spring";
  second.dragUpdate(b, -120);
  second.dragEnd(b, 0);
  settle();
  EXPECT_DOUBLE_EQ(first.offset(a), 0);
  EXPECT_DOUBLE_EQ(second.offset(b), 228);
  // A drag during a spring takes the row from where the spring left it.
  second.tapCovered(b);
  step(40);
  const double mid = second.offset(b);
  ASSERT_GT(mid, 0);
  ASSERT_LT(mid, 228);
  second.dragUpdate(b, -10);
  EXPECT_FALSE(second.moving(b));
  EXPECT_DOUBLE_EQ(second.offset(b), std::min(228.0, mid + 10));
  second.dragEnd(b, 0);
  settle();
  // A row listed no more leaves the open slot.
  second.setRows({}, 400);
  EXPECT_TRUE(second.openKey().isEmpty());
  EXPECT_FALSE(first.shutOpenRow());

  // Another window keeps its own open row, as does a swipe of no list.
  QWidget other;
  ChatSwipe& third = (new ChatListView(&other))->swipe();
  ChatSwipe loose;
  first.dragStart(a);
  first.dragUpdate(a, -150);
  first.dragEnd(a, 0);
  for (ChatSwipe* s : {&third, &loose}) {
    s->setRows({{b, false}}, 400);
    s->dragStart(b);
    s->dragUpdate(b, -150);
    s->dragEnd(b, 0);
  }
  settle();
  EXPECT_TRUE(first.isOpen(a));
  EXPECT_TRUE(third.isOpen(b));
  EXPECT_TRUE(loose.isOpen(b));
  EXPECT_TRUE(third.shutOpenRow());
  settle();
  EXPECT_FALSE(third.isOpen(b));
  EXPECT_TRUE(first.isOpen(a));
  EXPECT_TRUE(loose.isOpen(b));
  // The list holding the open row goes: the window's slot is free again.
  delete firstList;
  EXPECT_FALSE(second.shutOpenRow());
}

TEST_F(Swipe, AButtonActsOnceTheRowSprangShutAndOnlyWhileListed) {
  ChatSwipe swipe;
  const QString key = QStringLiteral("u:1");
  auto open = [&] {
    swipe.setRows({{key, false}}, 400);
    swipe.dragStart(key);
    swipe.dragUpdate(key, -228);
    swipe.dragEnd(key, 0);
    settle();
  };
  open();
  int ran = 0;
  double offsetWhenRun = -1;
  swipe.closeThen(key, [&] {
    ++ran;
    offsetWhenRun = swipe.offset(key);
  });
  EXPECT_FALSE(swipe.isOpen(key));
  step(60);
  EXPECT_EQ(ran, 0);
  settle();
  EXPECT_EQ(ran, 1);
  EXPECT_DOUBLE_EQ(offsetWhenRun, 0);

  // The list rebuilt without the row before the spring ended.
  open();
  swipe.closeThen(key, [&] { ++ran; });
  step(60);
  swipe.setRows({{QStringLiteral("u:2"), false}}, 400);
  settle();
  EXPECT_EQ(ran, 1);
  EXPECT_DOUBLE_EQ(swipe.offset(key), 0);
}

// ---------------------------------------------------------------- the list

class SwipeList : public Swipe {
 protected:
  void SetUp() override {
    Swipe::SetUp();
    ChatListView::Inputs in;
    for (const char* k : {"u:peer", "g:team", "u:me"}) {
      ChatRow r;
      r.key = QString::fromLatin1(k);
      r.title = r.key;
      r.group = r.key.startsWith(QLatin1Char('g'));
      r.builtIn = r.key == QLatin1String("u:me");
      in.rows << r;
    }
    in.onOpen = [this](const QString& key) { opened << key; };
    in.onAction = [this](const QString& key, const QString& word) { actions << key + QLatin1Char('/') + word; };
    list = std::make_unique<ChatListView>();
    list->setInputs(in);
    list->resize(400, 400);
    list->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    list.reset();
    Swipe::TearDown();
  }
  void mouse(QEvent::Type type, QPointF at, quint64 stamp) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, list->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    e.setTimestamp(stamp);
    QApplication::sendEvent(list.get(), &e);
  }
  // A drag leftwards by `by` px in even steps over `ms`, released `pause`
  // ms after the last move.
  void drag(int row, double by, quint64 ms, quint64 pause) {
    const double y = list->rowRect(row).center().y();
    const double x0 = 350;
    stamp_ += 1000;
    mouse(QEvent::MouseButtonPress, {x0, y}, stamp_);
    for (int i = 1; i <= 10; ++i) mouse(QEvent::MouseMove, {x0 - by * i / 10, y}, stamp_ + ms * i / 10);
    stamp_ += ms + pause;
    mouse(QEvent::MouseButtonRelease, {x0 - by, y}, stamp_);
  }
  void click(int row, double x) {
    const double y = list->rowRect(row).center().y();
    stamp_ += 1000;
    mouse(QEvent::MouseButtonPress, {x, y}, stamp_);
    mouse(QEvent::MouseButtonRelease, {x, y}, stamp_ + 80);
  }
  ChatSwipe& swipe() { return list->swipe(); }
  std::unique_ptr<ChatListView> list;
  QStringList opened, actions;
  quint64 stamp_ = 0;
};

TEST_F(SwipeList, MouseDragsOpenAClickClosesAndButtonsActAfterTheSpring) {
  // Slow: 100 px over a second, held still before the release.
  drag(0, 100, 1000, 200);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(QStringLiteral("u:peer")), 228);
  EXPECT_TRUE(opened.isEmpty());
  // A click on the row's visible part closes it and opens nothing.
  click(0, 60);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(QStringLiteral("u:peer")), 0);
  EXPECT_TRUE(opened.isEmpty());
  // A quick short flick opens; a click on a closed row opens the thread.
  drag(1, 40, 40, 0);
  settle();
  EXPECT_TRUE(swipe().isOpen(QStringLiteral("g:team")));
  click(0, 60);
  EXPECT_EQ(opened, QStringList{QStringLiteral("u:peer")});
  // Escape closes the open row.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(list.get(), &esc);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(QStringLiteral("g:team")), 0);

  // The buttons from the left: delete (leave for groups), mute, remove.
  drag(1, 120, 1000, 200);
  settle();
  const QList<ChatListView::SwipeButton> buttons = ChatListView::swipeButtons(list->inputs().rows[1]);
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0].label, L(QStringLiteral("退出")));
  EXPECT_EQ(buttons[1].label, L(QStringLiteral("免打扰")));
  click(1, 400 - 228 + 20);
  EXPECT_TRUE(actions.isEmpty()) << "not before the row sprang shut";
  settle();
  EXPECT_EQ(actions, QStringList{QStringLiteral("g:team/delete")});
  // Built-in threads: mute and remove over 152 px.
  drag(2, 200, 1000, 200);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(QStringLiteral("u:me")), 152);
  click(2, 400 - 152 + 10);
  settle();
  EXPECT_EQ(actions.last(), QStringLiteral("u:me/mute"));
}

TEST_F(SwipeList, FingersSwipeTapAndPan) {
  static QPointingDevice* const screen = QTest::createTouchDevice();
  auto touch = [&](QEvent::Type type, QEventPoint::State state, QPointF at) {
    QTouchEvent e(type, screen, Qt::NoModifier, {QEventPoint(7, state, at, list->mapToGlobal(at))});
    e.setTimestamp(stamp_);
    QApplication::sendEvent(list.get(), &e);
  };
  // Leftwards by `by` px in ten moves over `ms`, lifted `pause` ms later.
  auto swipeBy = [&](int row, double by, quint64 ms, quint64 pause) {
    const QPointF from(350, list->rowRect(row).center().y());
    stamp_ += 1000;
    touch(QEvent::TouchBegin, QEventPoint::Pressed, from);
    for (int i = 1; i <= 10; ++i) {
      stamp_ += ms / 10;
      touch(QEvent::TouchUpdate, QEventPoint::Updated, from - QPointF(by * i / 10, 0));
    }
    stamp_ += pause;
    touch(QEvent::TouchEnd, QEventPoint::Released, from - QPointF(by, 0));
  };
  auto tap = [&](int row, double x) {
    const QPointF at(x, list->rowRect(row).center().y());
    stamp_ += 1000;
    touch(QEvent::TouchBegin, QEventPoint::Pressed, at);
    stamp_ += 60;
    touch(QEvent::TouchEnd, QEventPoint::Released, at);
  };
  const QString peer = QStringLiteral("u:peer");
  swipeBy(0, 100, 1000, 200);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(peer), 228);
  swipeBy(0, -30, 1000, 200);  // back to 198: still open past the threshold
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(peer), 228);
  // A tap on the open row's visible part closes it and opens nothing.
  tap(0, 60);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(peer), 0);
  EXPECT_TRUE(opened.isEmpty());
  swipeBy(0, 90, 1000, 200);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(peer), 0) << "short of the threshold it springs back";
  swipeBy(0, 40, 40, 0);
  settle();
  EXPECT_TRUE(swipe().isOpen(peer)) << "a quick flick opens";
  // A tap on a button acts once the row sprang shut.
  tap(0, 400 - 228 + 100);
  EXPECT_TRUE(actions.isEmpty());
  settle();
  EXPECT_EQ(actions, QStringList{QStringLiteral("u:peer/mute")});
  tap(1, 60);
  EXPECT_EQ(opened, QStringList{QStringLiteral("g:team")});

  // A cancelled touch leaves no row half open.
  const QPointF from(350, list->rowRect(0).center().y());
  stamp_ += 1000;
  touch(QEvent::TouchBegin, QEventPoint::Pressed, from);
  stamp_ += 100;
  touch(QEvent::TouchUpdate, QEventPoint::Updated, from - QPointF(60, 0));
  QTouchEvent cancel(QEvent::TouchCancel, screen, Qt::NoModifier, QList<QEventPoint>{});
  QApplication::sendEvent(list.get(), &cancel);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(peer), 0);

  // A finger moving down pans a long list and opens nothing.
  ChatListView::Inputs in = list->inputs();
  for (int i = 0; i < 30; ++i) {
    ChatRow r;
    r.key = QStringLiteral("u:x%1").arg(i);
    r.title = r.key;
    in.rows << r;
  }
  list->setInputs(in);
  test_support::drainEvents();
  const QPointF top(200, list->rowRect(2).center().y());
  stamp_ += 1000;
  touch(QEvent::TouchBegin, QEventPoint::Pressed, top + QPointF(0, 150));
  for (int i = 1; i <= 5; ++i) {
    stamp_ += 20;
    touch(QEvent::TouchUpdate, QEventPoint::Updated, top + QPointF(0, 150 - 30 * i));
  }
  touch(QEvent::TouchEnd, QEventPoint::Released, top);
  EXPECT_DOUBLE_EQ(list->scrollY(), 150);
  EXPECT_EQ(opened.size(), 1);
  // A finger held for the row's menu pans nothing after it.
  stamp_ += 1000;
  touch(QEvent::TouchBegin, QEventPoint::Pressed, top);
  list->menuAt(list->mapToGlobal(top));
  stamp_ += 20;
  touch(QEvent::TouchUpdate, QEventPoint::Updated, top - QPointF(0, 100));
  touch(QEvent::TouchEnd, QEventPoint::Released, top - QPointF(0, 100));
  EXPECT_DOUBLE_EQ(list->scrollY(), 150);
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(SwipeList, HorizontalTrackpadScrollSwipes) {
  const QPointF at(200, list->rowRect(0).center().y());
  auto wheel = [&](double dx, Qt::ScrollPhase phase, quint64 stamp) {
    QWheelEvent e(at, list->mapToGlobal(at), QPoint(int(dx), 0), QPoint(int(dx) * 8, 0), Qt::NoButton,
                  Qt::NoModifier, phase, false);
    e.setTimestamp(stamp);
    QApplication::sendEvent(list.get(), &e);
  };
  wheel(0, Qt::ScrollBegin, 10);
  for (int i = 1; i <= 12; ++i) wheel(-10, Qt::ScrollUpdate, 10 + 100 * i);
  wheel(0, Qt::ScrollEnd, 1400);
  settle();
  EXPECT_DOUBLE_EQ(swipe().offset(QStringLiteral("u:peer")), 228);
  EXPECT_DOUBLE_EQ(list->scrollY(), 0);
}

TEST_F(SwipeList, PicturesOfAnOpenRowInBothAppearances) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  for (const auto mode : {QvThemeMode::light, QvThemeMode::dark}) {
    app_theme::appThemeMode().set(mode);
    app_theme::rebuildThemes();
    test_support::drainEvents();
    drag(1, 228, 1000, 200);
    settle();
    ASSERT_DOUBLE_EQ(swipe().offset(QStringLiteral("g:team")), 228);
    const QImage shot = list->grab().toImage();
    // The delete button's red shows at the right edge.
    EXPECT_EQ(shot.pixelColor(400 - 228 + 4, int(list->rowRect(1).top()) + 4), QColor::fromRgba(0xFFE53935));
    EXPECT_TRUE(shot.save(dir + (mode == QvThemeMode::dark ? QStringLiteral("/chat_swipe_dark.png")
                                                            : QStringLiteral("/chat_swipe_light.png"))));
    swipe().shutOpenRow();
    settle();
  }
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

}  // namespace
