// The deletion effect: rows captured from the painted list, hidden while
// the list closes, and a cloud of grains in the window's overlay that
// lets input through and frees its pictures on every path.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "../kit/stepped_driver.h"
#include "conv_fixture.h"
#include "conversation/conversation.h"
#include "conversation/dust_cloud.h"
#include "conversation/message_list.h"
#include "core/clock.h"
#include "kit/app_theme.h"
#include "picture_probes.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using conv_test::message;

constexpr qint64 kOld = 1'699'000'000'000;  // well before the pane opens

QList<TextMessage> rows(int n) {
  QList<TextMessage> out;
  for (int i = 0; i < n; ++i) {
    const bool mine = i % 2 == 0;
    out << message(QStringLiteral("m%1").arg(i), mine ? QStringLiteral("me") : QStringLiteral("lena"),
                   mine ? QStringLiteral("lena") : QStringLiteral("me"),
                   QStringLiteral("message number %1 with a few words").arg(i), i + 1, kOld + i * 1000);
  }
  return out;
}

QCoro::Task<> playAndMark(DustRelay* relay, QStringList ids, bool* done) {
  co_await relay->play(std::move(ids));
  *done = true;
}

void deleteLaterNow() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test_support::drainEvents();
}

class Dust : public ::testing::Test {
 protected:
  void SetUp() override {
    SteppedDriver::instance();
    QApplication::setCursorFlashTime(0);  // a blinking caret would change frames
    open(rows(40), 460, 800);
  }
  void TearDown() override {
    window.reset();
    deleteLaterNow();
    EXPECT_EQ(dust_cloud::livePieces(), 0);
  }
  void open(const QList<TextMessage>& messages, int w, int h) {
    window = std::make_unique<QWidget>();
    window->resize(w, h);
    in = conv_test::inputsFor(conv_test::Kind::friendChat);
    in.messages = messages;
    in.dust = &relay;
    pane = new Conversation(in, window.get(), clock);
    pane->setGeometry(window->rect());
    window->show();
    test_support::drainEvents();
    list = pane->findChild<MessageList*>();
    dust = pane->findChild<PaneDust*>();
  }
  // The rows whose rectangles lie inside the list's view now.
  QStringList visibleIDs() {
    QStringList out;
    for (int i : list->placedRows()) out << list->rows()[i].id;
    return out;
  }
  QRect listRect() const { return QRect(list->mapTo(window.get(), QPoint(0, 0)), list->size()); }
  DustCloud* cloud() const { return window->findChild<DustCloud*>(); }
  // Starts a deletion and waits for the worker that cuts the pictures.
  void start(const QStringList& ids) {
    done = false;
    task = std::make_unique<QCoro::Task<>>(playAndMark(&relay, ids, &done));
    ASSERT_TRUE(test_support::spinUntil([&] { return done || !dust->dusting().isEmpty(); }));
  }
  void elapse(int ms) {
    // Animations join the driver on the next turn of the event loop.
    test_support::drainEvents();
    SteppedDriver::instance().step(ms);
    clock.advance(std::chrono::milliseconds(ms));
    test_support::drainEvents();
  }

  FakeClock clock;
  DustRelay relay;
  ConversationInputs in;
  std::unique_ptr<QWidget> window;
  Conversation* pane = nullptr;
  MessageList* list = nullptr;
  PaneDust* dust = nullptr;
  bool done = false;
  std::unique_ptr<QCoro::Task<>> task;
};

TEST_F(Dust, ThreeRowsCloseFlyInsideTheListAndComeBackWhenNotDeleted) {
  const QStringList shown = visibleIDs();
  ASSERT_GE(shown.size(), 5);
  const QStringList ids = {shown[shown.size() - 2], shown[shown.size() - 4], shown[shown.size() - 2],
                           shown[shown.size() - 3]};
  const QImage before = window->grab().toImage();
  const QRect clip = listRect();

  start(ids);
  ASSERT_NE(cloud(), nullptr);
  EXPECT_EQ(cloud()->pieces().size(), 3);  // each ID once
  EXPECT_EQ(dust->dusting().size(), 3);
  // The cloud lets every click through to the list beneath.
  EXPECT_TRUE(cloud()->testAttribute(Qt::WA_TransparentForMouseEvents));

  int grainsDrawnInside = 0;
  int now = 0;
  for (int t : {100, 200, 300, 320, 400, 500, 600, 700, 800, 900, 1000}) {
    elapse(t - now);
    now = t;
    EXPECT_EQ(done, t >= 320) << t;  // returns 320 ms after the rows hid
    if (t == 320) {
      for (const QString& id : {ids[0], ids[1], ids[3]}) EXPECT_EQ(list->motions().heightFactor(id), 0.0);
    }
    const QImage frame = window->grab().toImage();
    ASSERT_EQ(frame.size(), before.size());
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x) {
        if (clip.contains(x, y)) {
          if (frame.pixel(x, y) != before.pixel(x, y)) ++grainsDrawnInside;
          continue;
        }
        ASSERT_EQ(frame.pixel(x, y), before.pixel(x, y)) << "outside the list at " << x << "," << y << " t=" << t;
      }
    }
  }
  EXPECT_GT(grainsDrawnInside, 0);

  // The deleting routine removes two of the three; the third failed.
  in.messages.removeIf([&](const TextMessage& m) { return m.id == ids[0] || m.id == ids[1]; });
  pane->setInputs(in);
  elapse(100);  // 1100 ms
  deleteLaterNow();
  EXPECT_EQ(cloud(), nullptr);
  EXPECT_EQ(dust_cloud::livePieces(), 0);

  clock.advance(2899ms);
  EXPECT_EQ(dust->dusting().size(), 3);
  clock.advance(1ms);  // 4 s after the rows hid
  EXPECT_TRUE(dust->dusting().isEmpty());
  elapse(400);
  EXPECT_EQ(list->motions().heightFactor(ids[3]), 1.0);
  EXPECT_TRUE(visibleIDs().contains(ids[3]));
  EXPECT_FALSE(visibleIDs().contains(ids[0]));
}

TEST_F(Dust, EdgeCases) {
  // Nothing on screen: nothing visible hides, no cloud, back after 320 ms.
  {
    start({QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2")});
    EXPECT_EQ(cloud(), nullptr);
    clock.advance(319ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
    clock.advance(4s);
  }
  // Forty rows that all overlap the list: all close, thirty fly.
  {
    QList<TextMessage> short40;
    for (int i = 0; i < 40; ++i) {
      short40 << message(QStringLiteral("s%1").arg(i), QStringLiteral("me"), QStringLiteral("lena"),
                         QStringLiteral("ok"), i + 1, kOld + i * 1000);
    }
    open(short40, 460, 4000);
    QStringList all;
    for (const TextMessage& m : short40) all << m.id;
    ASSERT_EQ(visibleIDs().size(), 40);
    start(all);
    EXPECT_EQ(dust->dusting().size(), 40);
    ASSERT_NE(cloud(), nullptr);
    EXPECT_EQ(cloud()->pieces().size(), dust_cloud::kMaxPieces);
    // The first thirty in the order given.
    EXPECT_EQ(cloud()->pieces().first().rect.top(), listRect().top() + list->rowRect(0)->top());
    elapse(1100);
    deleteLaterNow();
    EXPECT_EQ(cloud(), nullptr);
    EXPECT_EQ(dust_cloud::livePieces(), 0);
    clock.advance(4s);
  }
  // The pane goes while its pictures are cut: they are freed and nothing
  // hides; the caller is not kept waiting.
  {
    open(rows(40), 460, 800);
    const QStringList ids = visibleIDs().mid(0, 3);
    done = false;
    task = std::make_unique<QCoro::Task<>>(playAndMark(&relay, ids, &done));
    delete pane;
    pane = nullptr;
    EXPECT_FALSE(relay.hasTarget());
    ASSERT_TRUE(test_support::spinUntil([&] { return done && dust_cloud::livePieces() == 0; }));
    EXPECT_EQ(cloud(), nullptr);
  }
  // No pane on screen: `play` completes at once.
  {
    done = false;
    task = std::make_unique<QCoro::Task<>>(playAndMark(&relay, {QStringLiteral("x")}, &done));
    EXPECT_TRUE(done);
  }
}

// The cloud plays on when the pane closes, over the window it was in.
TEST_F(Dust, CloudOutlivesThePane) {
  const QStringList ids = visibleIDs().mid(0, 2);
  start(ids);
  ASSERT_NE(cloud(), nullptr);
  delete pane;
  pane = nullptr;
  elapse(500);
  EXPECT_TRUE(done);
  ASSERT_NE(cloud(), nullptr);
  EXPECT_NEAR(cloud()->progress(), 500.0 / 1100, 0.02);
  elapse(600);
  deleteLaterNow();
  EXPECT_EQ(cloud(), nullptr);
  EXPECT_EQ(dust_cloud::livePieces(), 0);
}

TEST(DustGrains, RatioEdgeAndGrainRules) {
  EXPECT_EQ(dust_cloud::ratioFor(1), 1);
  EXPECT_EQ(dust_cloud::ratioFor(1.5), 1.5);
  EXPECT_EQ(dust_cloud::ratioFor(3), 2);

  // A picture drawn at a ratio of 3 is kept at 2.
  QImage three(QSize(100, 20) * 3, QImage::Format_ARGB32_Premultiplied);
  three.fill(Qt::red);
  const dust_cloud::DustPiece kept = dust_cloud::makePiece(three, QRectF(10, 40, 100, 20), 2);
  EXPECT_EQ(kept.image.size(), QSize(200, 40));
  EXPECT_EQ(kept.image.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(kept.ratio, 2);

  // The edge is 3 for small deletions and grows with the square root of the area.
  auto pieceOf = [](double w, double h) {
    dust_cloud::DustPiece p;
    p.rect = QRectF(0, 0, w, h);
    return p;
  };
  EXPECT_EQ(dust_cloud::grainEdge({pieceOf(400, 100)}), 3);
  EXPECT_NEAR(dust_cloud::grainEdge({pieceOf(800, 700), pieceOf(800, 700)}), std::sqrt(1'120'000 * 0.45 / 14000),
              1e-9);

  // A 10 x 4 picture at ratio 1 with an edge of 3: squares at 0, 3, 6, 9
  // across and 0, 3 down; the square whose centre is clear makes none.
  QImage img(10, 4, QImage::Format_RGBA8888);
  img.fill(QColor(20, 40, 60, 255));
  img.setPixelColor(4, 1, QColor(0, 0, 0, 23));  // centre of the square at (3, 0)
  dust_cloud::DustPiece piece;
  piece.image = img;
  piece.rect = QRectF(100, 200, 10, 4);
  piece.ratio = 1;
  int drawn = 0;
  const QList<dust_cloud::DustGrain> grains =
      dust_cloud::grainsOf(piece, [&] { return (drawn++ % 4) * 0.33; }, 3);
  ASSERT_EQ(grains.size(), 7);
  EXPECT_EQ(grains[0].source, QRect(0, 0, 3, 3));
  EXPECT_EQ(grains[1].source, QRect(6, 0, 3, 3));  // (3, 0) made none
  EXPECT_EQ(grains[2].source, QRect(9, 0, 3, 3));  // reaches past the picture
  EXPECT_EQ(grains[3].origin, QPointF(100, 203));
  for (const auto& g : grains) {
    EXPECT_GE(g.drift.x(), 24);
    EXPECT_LT(g.drift.x(), 94);
    EXPECT_LE(g.drift.y(), -18);
    EXPECT_GT(g.drift.y(), -82);
    EXPECT_GE(g.delay, g.source.left() / 10.0 * 0.42);
    EXPECT_LT(g.delay, 0.56);
  }
  // A clear picture makes no grains.
  QImage clear(10, 4, QImage::Format_RGBA8888);
  clear.fill(Qt::transparent);
  piece.image = clear;
  EXPECT_TRUE(dust_cloud::grainsOf(piece, [] { return 0.5; }, 3).isEmpty());
}

TEST(DustGrains, ClearRowFliesNothingAndIsStillFreed) {
  SteppedDriver::instance();
  QWidget window;
  window.resize(300, 200);
  window.show();
  QImage clear(200, 40, QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  QImage solid(200, 40, QImage::Format_ARGB32_Premultiplied);
  solid.fill(Qt::blue);
  QList<dust_cloud::DustPiece> pieces{dust_cloud::makePiece(clear, QRectF(0, 0, 200, 40), 1),
                                      dust_cloud::makePiece(solid, QRectF(0, 50, 200, 40), 1)};
  auto grains = dust_cloud::grainsOfAll(pieces);
  EXPECT_TRUE(grains[0].isEmpty());
  EXPECT_FALSE(grains[1].isEmpty());
  // The latest grain starts before 0.56 and so has landed when the clock ends.
  for (const auto& g : grains[1]) EXPECT_LT(g.delay, 0.56);
  auto* cloud = new DustCloud(&window, std::move(pieces), std::move(grains), QRectF(0, 0, 300, 200));
  EXPECT_EQ(dust_cloud::livePieces(), 2);
  QImage frame(300, 200, QImage::Format_ARGB32_Premultiplied);
  frame.fill(Qt::transparent);
  {
    QPainter p(&frame);
    window.render(&p);
  }
  EXPECT_EQ(frame.pixelColor(100, 70), QColor(Qt::blue));  // at rest it looks like the rows
  test_support::drainEvents();
  SteppedDriver::instance().step(1100);
  EXPECT_TRUE(cloud->isHidden());
  EXPECT_EQ(dust_cloud::livePieces(), 0);
  deleteLaterNow();
  EXPECT_EQ(window.findChild<DustCloud*>(), nullptr);
}

// Screens to look at: a cloud in mid-flight in both appearances.
TEST_F(Dust, Gallery) {
  const QString folder = QDir::current().filePath(QStringLiteral("motion_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    open(rows(40), 460, 800);
    const QStringList shown = visibleIDs();
    start(shown.mid(shown.size() - 5, 4));
    elapse(350);
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(QDir(folder).filePath(dark ? QStringLiteral("dust_dark.png") : QStringLiteral("dust_light.png"))));
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, listRect())), dark);
    // The grains are in the picture: without the cloud it would differ.
    ASSERT_NE(cloud(), nullptr);
    EXPECT_EQ(cloud()->pieces().size(), 4);
    cloud()->hide();
    const QImage bare = window->grab().toImage();
    cloud()->show();
    EXPECT_GT(picture_probes::differing(shot, bare), 200);
    elapse(800);
    clock.advance(4s);
    deleteLaterNow();
  }
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

}  // namespace
