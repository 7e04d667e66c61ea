// The small motions: a pressed row, the sliding layer, a popping chip, a
// rising row and the drop veil.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

#include "../kit/stepped_driver.h"
#include "conversation/conversation.h"
#include "home/views/home_layout_views.h"
#include "kit/app_theme.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "rows_fixture.h"

namespace {

using namespace std::chrono_literals;
using conv_test::message;

constexpr qint64 kOld = 1'699'000'000'000;

SteppedDriver& driver() { return SteppedDriver::instance(); }

// Animations join the driver on the next turn of the event loop; a step
// then moves them.
void step(int ms) {
  test_support::drainEvents();
  driver().step(ms);
  test_support::drainEvents();
}

QList<TextMessage> someRows(int n) {
  QList<TextMessage> out;
  for (int i = 0; i < n; ++i) {
    out << message(QStringLiteral("m%1").arg(i), i % 2 ? QStringLiteral("ann") : QStringLiteral("me"),
                   QStringLiteral("g1"), QStringLiteral("row %1").arg(i), i + 1, kOld + i * 1000);
    out.last().groupID = QStringLiteral("g1");
  }
  return out;
}

class Motions : public ::testing::Test {
 protected:
  void SetUp() override {
    driver();
    host.set(someRows(8));
    host.show();
  }
  QPoint centreOf(const QString& id) {
    const auto r = host.list.bodyRect(host.indexOf(id));
    return r ? r->center().toPoint() : QPoint();
  }
  double scaleOf(const QString& id) { return host.list.motions().pressScale(id); }
  void touchDown(QPoint at) { QTest::touchEvent(host.list.viewport(), touch()).press(0, at, host.list.viewport()); }
  void touchUp(QPoint at) { QTest::touchEvent(host.list.viewport(), touch()).release(0, at, host.list.viewport()); }
  static QPointingDevice* touch() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
  }

  FakeClock clock;
  rows_test::ListHost host{clock};
};

TEST_F(Motions, PressSinksOnlyWhenHeldAndSpringsBack) {
  const QString id = QStringLiteral("m6");
  const QPoint at = centreOf(id);
  ASSERT_FALSE(at.isNull());

  // A tap under 180 ms shows no press.
  touchDown(at);
  clock.advance(170ms);
  touchUp(at);
  clock.advance(500ms);
  step(700);
  EXPECT_EQ(scaleOf(id), 1.0);

  // Held: sinks after 180 + 220 ms; let go, springs back over 460 ms,
  // overshooting a little on the way.
  touchDown(at);
  clock.advance(180ms);
  step(110);
  EXPECT_LT(scaleOf(id), 1.0);
  EXPECT_GT(scaleOf(id), 0.95);
  step(110);
  EXPECT_DOUBLE_EQ(scaleOf(id), 0.95);
  touchUp(at);
  EXPECT_TRUE(host.rec.menus.isEmpty());
  double highest = 0;
  for (int t = 0; t < 450; t += 10) {
    step(10);
    highest = std::max(highest, scaleOf(id));
  }
  EXPECT_GT(highest, 1.0);
  EXPECT_LT(highest, 1.14);
  step(20);
  EXPECT_EQ(scaleOf(id), 1.0);

  // Held to the long press: the menu opens with the row lifted at 400 ms
  // and the row springs back.
  touchDown(at);
  clock.advance(180ms);
  step(220);
  clock.advance(220ms);
  ASSERT_EQ(host.rec.menus.size(), 1);
  EXPECT_LT(scaleOf(id), 1.0);
  step(470);
  EXPECT_EQ(scaleOf(id), 1.0);
  touchUp(at);
}

TEST_F(Motions, RightClickOpensTheMenuAtThePointerAndDisabledDoesNothing) {
  const QString id = QStringLiteral("m5");
  const QPoint at = centreOf(id);
  QTest::mouseClick(host.list.viewport(), Qt::RightButton, Qt::NoModifier, at);
  ASSERT_EQ(host.rec.menus.size(), 1);
  EXPECT_EQ(host.rec.menus[0].second, QRectF(QPointF(host.list.viewport()->mapTo(host.list.window(), at)), QSizeF(1, 1)));
  step(500);
  EXPECT_EQ(scaleOf(id), 1.0);

  // Selecting rows: neither the secondary click nor a held press acts.
  host.in.selected = {QStringLiteral("m1")};
  host.set(host.in.messages);
  QTest::mouseClick(host.list.viewport(), Qt::RightButton, Qt::NoModifier, at);
  touchDown(at);
  clock.advance(500ms);
  step(500);
  EXPECT_EQ(scaleOf(id), 1.0);
  touchUp(at);
  EXPECT_EQ(host.rec.menus.size(), 1);
}

TEST_F(Motions, ChipsPopOnlyWhenJustAddedAndRowsArriveOnlyWhenNew) {
  const ReactionChip chip{QStringLiteral("👍"), {{QString(), QStringLiteral("Ann")}}, false, 0};
  message_rows::PaneFacts pane;
  pane.openedAt = clock.nowMs();
  pane.reactions.insert(QStringLiteral("m6"), {chip});
  host.in.reactionBurst = QStringLiteral("m6|👍");
  const QString key = [&] {
    host.in.reactionBurstAt = clock.nowMs() - 2000;
    return message_rows::chipKey(host.in, QStringLiteral("m6"), chip.emoji);
  }();
  host.set(host.in.messages, pane);
  host.list.viewport()->repaint();
  const RowMotions& m = host.list.motions();
  EXPECT_FALSE(m.hasPopped(key));
  // The rows shown at opening do not rise.
  for (const TextMessage& r : host.in.messages) EXPECT_FALSE(m.hasArrived(r.id)) << r.id.toStdString();

  // The same reaction added again just now pops in, once.
  host.in.reactionBurstAt = clock.nowMs() - 100;
  const QString fresh = message_rows::chipKey(host.in, QStringLiteral("m6"), chip.emoji);
  host.set(host.in.messages, pane);
  host.list.viewport()->repaint();
  ASSERT_TRUE(m.popValue(fresh).has_value());
  step(650);
  EXPECT_FALSE(m.popValue(fresh).has_value());
  EXPECT_DOUBLE_EQ(RowMotions::popScale(0), 0.2);
  EXPECT_DOUBLE_EQ(RowMotions::popScale(1), 1.0);
  EXPECT_NEAR(RowMotions::popLift(1), 0.0, 1e-12);

  // A message sent after opening rises in.
  QList<TextMessage> more = host.in.messages;
  more << message(QStringLiteral("new"), QStringLiteral("ann"), QStringLiteral("g1"), QStringLiteral("hi"), 99,
                  clock.nowMs());
  more.last().groupID = QStringLiteral("g1");
  host.set(more, pane);
  host.list.scrollToBottom();
  host.list.viewport()->repaint();
  ASSERT_TRUE(m.arriveValue(QStringLiteral("new")).has_value());
  EXPECT_LT(*m.arriveValue(QStringLiteral("new")), 0.2);
  step(280);
  EXPECT_FALSE(m.arriveValue(QStringLiteral("new")).has_value());
  EXPECT_TRUE(m.hasArrived(QStringLiteral("new")));
}

TEST(ElasticCurve, OvershootsAndSettlesAtOne) {
  const QEasingCurve c = zk_style::zkCurve(zk_style::ZkCurve::elasticOut);
  EXPECT_EQ(c.valueForProgress(0), 0);
  EXPECT_DOUBLE_EQ(c.valueForProgress(1), 1);
  double highest = 0;
  for (int i = 0; i <= 100; ++i) highest = std::max(highest, c.valueForProgress(i / 100.0));
  EXPECT_GT(highest, 1.2);
}

// The sliding layer of the one-pane layout.
class Slide : public ::testing::Test {
 protected:
  void SetUp() override {
    driver();
    base.resize(600, 800);
    slide = new ChatSlide([this] { ++closes; }, &base);
    slide->setGeometry(base.rect());
    slide->setPage(new QWidget, 1);
    base.show();
  }
  void mouse(QEvent::Type type, double dx, quint64 ms) {
    const QPointF local(10 + dx, 300);
    QMouseEvent e(type, local, slide->strip()->mapToGlobal(QPointF(10, 300)) + QPointF(dx, 0),
                  type == QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    e.setTimestamp(ms);
    QApplication::sendEvent(slide->strip(), &e);
  }
  // A drag by `dx`, held still `rest` ms before letting go.
  void drag(double dx, quint64 moveMs, quint64 rest) {
    t += 1000;
    mouse(QEvent::MouseButtonPress, 0, t);
    mouse(QEvent::MouseMove, dx, t + moveMs);
    mouse(QEvent::MouseButtonRelease, dx, t + moveMs + rest);
    t += moveMs + rest;
  }

  QWidget base;
  ChatSlide* slide = nullptr;
  int closes = 0;
  quint64 t = 0;
};

TEST_F(Slide, BuiltOpenReturnsClosesAndReverses) {
  // Built open: no slide in.
  slide->setOpen(true);
  EXPECT_EQ(slide->shown(), 1);

  // Let go slowly at 0.8: back to open in 180 ms.
  drag(120, 400, 300);
  EXPECT_EQ(closes, 0);
  step(90);
  EXPECT_GT(slide->shown(), 0.8);
  EXPECT_LT(slide->shown(), 1);
  step(90);
  EXPECT_EQ(slide->shown(), 1);

  // Let go at 0.7: it asks to close.
  drag(180, 400, 300);
  EXPECT_EQ(closes, 1);
  slide->setOpen(false);
  step(300);
  EXPECT_EQ(slide->shown(), 0);

  // A flick of 800 px/s at 0.9 closes.
  slide->setOpen(true);
  step(300);
  ASSERT_EQ(slide->shown(), 1);
  drag(60, 75, 0);
  EXPECT_EQ(closes, 2);
  slide->setOpen(false);
  step(300);

  // Opened and closed again quickly: it turns back from where it is.
  ASSERT_EQ(slide->shown(), 0);
  slide->setOpen(true);
  step(100);
  const double mid = slide->shown();
  EXPECT_NEAR(mid, 100.0 / 280, 0.02);
  slide->setOpen(false);
  step(50);
  EXPECT_NEAR(slide->shown(), mid - 50.0 / 280, 0.02);
  step(100);
  EXPECT_EQ(slide->shown(), 0);
}

// The veil over the pane while files hover; a screen to look at in both
// appearances.
TEST(DropVeilLook, CoversThePaneAndLetsInputThrough) {
  const QString folder = QDir::current().filePath(QStringLiteral("motion_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));
  FakeClock clock;
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    ConversationInputs in = conv_test::inputsFor(conv_test::Kind::friendChat);
    in.messages = someRows(6);
    Conversation pane(in, nullptr, clock);
    pane.resize(420, 560);
    pane.state().dropHover = true;
    pane.setInputs(in);
    pane.show();
    test_support::drainEvents();
    QWidget* veil = pane.part("dropVeil");
    ASSERT_NE(veil, nullptr);
    EXPECT_TRUE(veil->isVisible());
    EXPECT_EQ(veil->geometry(), pane.rect());
    EXPECT_TRUE(veil->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage shot = pane.grab().toImage();
    EXPECT_TRUE(shot.save(QDir(folder).filePath(dark ? QStringLiteral("veil_dark.png") : QStringLiteral("veil_light.png"))));
    // The accent at 85 % over the pane: blue whatever the appearance.
    const QColor corner = shot.pixelColor(4, 4);
    EXPECT_GT(corner.blue(), 200);
    EXPECT_LT(corner.red(), 90);
    // White text and mark in the middle.
    int white = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) white += shot.pixelColor(x, y).lightness() > 240;
    }
    EXPECT_GT(white, 300);
  }
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

}  // namespace
