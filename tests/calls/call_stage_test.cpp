// The stage that holds a call: folding, the float's placement and drag,
// the voice chip and the video float.
#include <gtest/gtest.h>

#include <QTest>

#include "../support/test_support.h"
#include "calls/call_controls.h"
#include "calls/call_page.h"
#include "calls/call_stage.h"
#include "fake_call_screen.h"
#include "kit/app_theme.h"

namespace {

// Checks the placement and status rules as plain functions, then drives a real CallStage through a
// fake session the stage owns and the test still reaches by raw pointer. A change made with set(),
// minimize() or expand() emits changed() and the stage reacts; a direct write to the session's
// fields emits nothing, so the fold stays where it was put. Animations are moved by setting their
// current time, so no test waits for one. The environment registered here sets Chinese texts and a
// desk scale of 1.0 before the tests run, and the expected strings and lengths rely on both.
[[maybe_unused]] ::testing::Environment* const kChinese =
    ::testing::AddGlobalTestEnvironment(new call_fake::ChineseTexts);

using call_fake::FakeScreenSession;
using call_fake::FakeTrack;
using call_screen_rules::Frame;

TEST(CallStageRules, TheFloatKeepsEightInsideAndSnapsToTheNearerSide) {
  // The frame is 400 by 800 with 30 taken at the top and 20 at the bottom. With the margin of 8
  // and a 176 by 62 chip, x runs from 8 to 400 - 176 - 8 = 216 and y from 30 + 8 = 38 to 800 - 20
  // - 62 - 8 = 710.
  const Frame frame{QSizeF(400, 800), 30, 20};
  const QSizeF chip(176, 62);
  struct Row {
    QPointF at;
    QPointF clamped;
    QPointF snapped;
  };
  // The chip's centre exactly at W / 2 (x + 88 == 200) goes right.
  const Row rows[] = {
      {{112, 300}, {112, 300}, {216, 300}},
      {{111, 300}, {111, 300}, {8, 300}},
      {{-40, -40}, {8, 38}, {8, 38}},
      {{999, 999}, {216, 710}, {216, 710}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call_screen_rules::clampFloat(row.at, chip, frame), row.clamped);
    EXPECT_EQ(call_screen_rules::snapFloat(row.at, chip, frame), row.snapped);
  }
  // Narrower than the float and 16, lower than it: the left and top bounds.
  const Frame tiny{QSizeF(150, 60), 10, 0};
  EXPECT_EQ(call_screen_rules::clampFloat({50, 50}, chip, tiny), QPointF(8, 18));
  EXPECT_EQ(call_screen_rules::snapFloat({50, 50}, chip, tiny), QPointF(8, 18));
}

TEST(CallStageRules, TheVoiceChipStatus) {
  struct Row {
    CallPhase phase;
    const char* kind;
    std::optional<qint64> connectedAt;
    qint64 elapsed;
    const char* text;
  };
  // A connected call shows words while elapsed is 0 and the time after that. In the away phase,
  // connectedAt tells a call still ringing from one in progress.
  const Row rows[] = {
      {CallPhase::away, "voice", std::nullopt, 0, "另一台设备呼叫中"},
      {CallPhase::away, "voice", 1, 65, "另一台设备 1:05"},
      {CallPhase::away, "voice", 1, 0, "另一台设备通话中"},
      {CallPhase::live, "voice", 1, 3, "0:03"},
      {CallPhase::live, "video", 1, 0, "视频通话中"},
      {CallPhase::live, "voice", 1, 0, "语音通话中"},
      {CallPhase::incoming, "video", std::nullopt, 0, "视频来电"},
      {CallPhase::outgoing, "video", std::nullopt, 0, "视频呼叫中"},
      {CallPhase::connecting, "voice", std::nullopt, 0, "语音呼叫中"},
  };
  for (const Row& row : rows) {
    CallFields f;
    f.phase = row.phase;
    f.kind = QString::fromLatin1(row.kind);
    f.connectedAt = row.connectedAt;
    f.elapsed = row.elapsed;
    EXPECT_EQ(call_screen_rules::chipStatus(f), QString::fromUtf8(row.text)) << row.text;
  }
}

class CallStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<FakeScreenSession>();
    // Taken before the move below; the pointer stays valid only as long as the stage keeps the
    // session.
    session = owned.get();
    session->f.phase = CallPhase::outgoing;
    session->f.kind = QStringLiteral("voice");
    session->f.peerTitle = QStringLiteral("Bob");
    stage = std::make_unique<CallStage>(std::move(owned), clock);
    stage->resize(400, 800);
    // isVisible() is false for children of a hidden widget, so the visibility checks need the
    // stage shown.
    stage->show();
  }
  // The fold's plain value, as a tick of its animation would set it.
  void foldAt(double value) {
    QVariantAnimation* fold = stage->foldAnimation();
    // Stopped first, so that the timer cannot move the fold on from the value set here. The value
    // is a share of the duration, before easing.
    fold->stop();
    fold->setCurrentTime(static_cast<int>(value * fold->duration()));
  }
  void settleSnap() {
    QVariantAnimation* snap = stage->snapAnimation();
    // Jumps to the end value; stopping afterwards leaves the float there.
    snap->setCurrentTime(snap->duration());
    snap->stop();
  }

  FakeClock clock;
  FakeScreenSession* session = nullptr;
  // Declared after the clock, so it is destroyed first and the clock it was given outlives it.
  std::unique_ptr<CallStage> stage;
};

TEST_F(CallStageTest, FoldFollowsMinimizedAndIdleJumpsBack) {
  EXPECT_EQ(stage->foldValue(), 0);
  EXPECT_EQ(stage->cardRect(), QRectF(0, 0, 400, 800));
  session->minimize();
  QVariantAnimation* fold = stage->foldAnimation();
  EXPECT_EQ(fold->state(), QAbstractAnimation::Running);
  EXPECT_EQ(fold->direction(), QAbstractAnimation::Forward);
  // Emits changed() with nothing changed.
  session->set([](CallFields&) {});
  EXPECT_EQ(fold->state(), QAbstractAnimation::Running) << "a running fold is not restarted";
  foldAt(1);
  EXPECT_EQ(stage->cardRect(), QRectF(216, 64, 176, 62)) << "placed at the top right";
  session->expand();
  EXPECT_EQ(fold->state(), QAbstractAnimation::Running);
  EXPECT_EQ(fold->direction(), QAbstractAnimation::Backward);
  // Half way through the fold, so turning round must carry on from 0.5 and not jump to either end.
  fold->setCurrentTime(170);
  session->minimize();
  EXPECT_EQ(fold->direction(), QAbstractAnimation::Forward);
  EXPECT_NEAR(stage->foldValue(), 0.5, 0.01) << "turned where it was";

  session->minimize();
  foldAt(0.5);
  session->set([](CallFields& f) { f.phase = CallPhase::idle; });
  EXPECT_EQ(stage->foldValue(), 0) << "idle hides at once mid-fold";
  // foldAt() had already stopped the animation, so this shows that idle starts no new run.
  EXPECT_NE(fold->state(), QAbstractAnimation::Running);
  EXPECT_FALSE(stage->card()->isVisible());
  session->set([](CallFields& f) {
    f.phase = CallPhase::outgoing;
    f.minimized = false;
  });
  EXPECT_EQ(stage->foldValue(), 0);
  EXPECT_EQ(stage->cardRect(), QRectF(0, 0, 400, 800));
}

TEST_F(CallStageTest, AVideoCallGoingLiveWhileFoldedBecomesTheVideoCard) {
  session->set([](CallFields& f) {
    f.kind = QStringLiteral("video");
    f.minimized = true;
  });
  foldAt(1);
  EXPECT_TRUE(stage->chip()->isVisible());
  EXPECT_EQ(stage->chip()->status(), QStringLiteral("视频呼叫中"));
  EXPECT_FALSE(stage->hangupDisc()->isVisible());
  // Dragged to the bottom, the taller card would leave the window there.
  stage->cardDown({300, 90});
  // The pointer goes down by 1910, far past the window; the float stops at 800 - 62 - 8 = 730. Its
  // centre, 216 + 88 = 304, is right of the middle, so the snap keeps x at 216.
  stage->cardMove({300, 2000});
  stage->cardUp();
  settleSnap();
  const QPointF corner = stage->floatAt();
  ASSERT_EQ(corner, QPointF(216, 730));
  // Set before the phase changes, because set() makes the stage read the session at once.
  session->remote = std::make_shared<FakeTrack>(QImage(32, 48, QImage::Format_RGB32));
  session->set([](CallFields& f) { f.phase = CallPhase::live; });
  EXPECT_EQ(stage->cardRect().size(), QSizeF(112, 178));
  // The card is now 178 high, so the lowest y is 800 - 178 - 8 = 614. x stays at 216, which is
  // within the narrower card's limit of 400 - 112 - 8 = 280.
  EXPECT_EQ(stage->floatAt(), QPointF(216, 614)) << "the same corner, clamped to the taller card";
  EXPECT_FALSE(stage->chip()->isVisible());
  EXPECT_TRUE(stage->hangupDisc()->isVisible());
  EXPECT_TRUE(stage->clockShown());
  EXPECT_EQ(stage->clockText(), QStringLiteral("通话中"));
  session->set([](CallFields& f) { f.elapsed = 61; });
  EXPECT_EQ(stage->clockText(), QStringLiteral("1:01"));
  EXPECT_TRUE(stage->overlay()->bigVideoShown()) << "the float shows the peer's video";
  stage->hangupDisc()->click();
  EXPECT_EQ(session->log.filter(QStringLiteral("hangup")).size(), 1);
}

TEST_F(CallStageTest, InputIsGatedByTheFold) {
  EXPECT_TRUE(stage->overlay()->isEnabled());
  // The overlay takes input up to an eased value of 0.2 inclusive. foldAt() takes the plain value,
  // so the asserts confirm which side of the limit the eased one lands on.
  foldAt(0.36);  // eased just under 0.2
  ASSERT_LE(stage->eased(), 0.2);
  EXPECT_TRUE(stage->overlay()->isEnabled());
  foldAt(0.38);
  ASSERT_GT(stage->eased(), 0.2);
  EXPECT_FALSE(stage->overlay()->isEnabled());
  EXPECT_TRUE(stage->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));

  // Written directly, without changed(), so that no fold starts and the log stays empty for the
  // tap checks.
  session->f.minimized = true;
  foldAt(0.66);
  ASSERT_LT(stage->eased(), 0.85);
  stage->cardDown({300, 90});
  stage->cardUp();
  EXPECT_TRUE(session->log.isEmpty()) << "no tap before 0.85";
  foldAt(0.67);
  ASSERT_GE(stage->eased(), 0.85);
  // A press and release with no move between them is a tap, and a tap on the folded card expands
  // it.
  stage->cardDown({300, 90});
  stage->cardUp();
  EXPECT_EQ(session->log, QStringList({"expand"}));
}

TEST_F(CallStageTest, ADraggedFloatStaysInsideAndSlidesToTheNearerEdge) {
  session->minimize();
  foldAt(1);
  // Drops the "minimize" entry, so the last check sees only what the drag logged.
  session->log.clear();
  stage->cardDown({300, 90});
  stage->cardMove({-500, -500});
  EXPECT_EQ(stage->floatAt(), QPointF(8, 8)) << "kept 8 inside at every step";
  stage->cardMove({-400, 2000});
  // Each move adds the pointer's step to the clamped position: x is 8 + 100 = 108. Measured from
  // the press it would be 216 - 700, clamped to 8.
  EXPECT_EQ(stage->floatAt(), QPointF(108, 730));
  stage->cardUp();
  settleSnap();
  // The centre was at 108 + 88 = 196, just left of the middle at 200, so the float goes left.
  EXPECT_EQ(stage->floatAt(), QPointF(8, 730));
  EXPECT_TRUE(session->log.isEmpty()) << "a drag is no tap";
}

TEST_F(CallStageTest, NearTheEarTheStageIsBlackInBothForms) {
  session->set([](CallFields& f) {
    f.phase = CallPhase::live;
    f.nearEar = true;
  });
  for (double value : {0.0, 1.0}) {
    // The second pass repeats the check on the folded card, whose centre is elsewhere in the
    // window.
    if (value > 0) session->f.minimized = true;
    foldAt(value);
    const QImage shot = stage->grab().toImage();
    const QRect card = stage->cardRect().toAlignedRect();
    EXPECT_EQ(shot.pixelColor(card.center()), QColor(Qt::black)) << value;
    EXPECT_TRUE(stage->covered());
  }
}

TEST_F(CallStageTest, TheFloatFollowsTheDeskScale) {
  app_theme::appDeskScale().set(1.3);
  // 400 by 800 times 1.3, so the rules still work with a 400 by 800 window.
  stage->resize(520, 1040);
  session->minimize();
  foldAt(1);
  EXPECT_EQ(stage->cardRect(), QRectF(216, 64, 176, 62)) << "the rules keep their own lengths";
  // The same rectangle in the window's pixels, rounded: 216 * 1.3 = 280.8 gives 281, and 62 * 1.3
  // = 80.6 gives 81.
  EXPECT_EQ(stage->card()->geometry(), QRect(281, 83, 229, 81));
  session->log.clear();
  // A drag in the window's pixels moves the float by its own lengths.
  QTest::mousePress(stage->card(), Qt::LeftButton, {}, QPoint(20, 20));
  // The card moves under the pointer: each step is 130 px from where it is.
  QTest::mouseMove(stage->card(), QPoint(20 - 130, 20));
  QTest::mouseMove(stage->card(), QPoint(20 - 130, 20));
  // Two steps of 130 px are 100 each in the float's lengths: 216 - 200 = 16, still inside the
  // margin of 8.
  EXPECT_EQ(stage->floatAt(), QPointF(16, 64));
  // The scale is shared by the whole program; left at 1.3 it would shift the lengths other tests
  // expect.
  app_theme::appDeskScale().set(1.0);
}

// Over a page, as the home stacks it: the float casts the kit's shadow on
// the page, and the shadow keeps nothing of the page from the pointer.
TEST(CallStageOverAPage, TheFloatCastsAShadowThatTakesNoInput) {
  // Declared before the host, so it outlives the stage even when a failed ASSERT leaves the test
  // early and the host deletes its children.
  FakeClock clock;
  QWidget host;
  host.resize(400, 800);
  auto* page = new QWidget(&host);
  page->setAutoFillBackground(true);
  QPalette white;
  white.setColor(QPalette::Window, Qt::white);
  page->setPalette(white);
  page->setGeometry(host.rect());
  auto owned = std::make_unique<FakeScreenSession>();
  FakeScreenSession* session = owned.get();
  session->f.phase = CallPhase::live;
  session->f.kind = QStringLiteral("voice");
  QPointer<CallStage> stage = new CallStage(std::move(owned), clock);
  stage->setParent(&host);
  stage->setGeometry(host.rect());
  host.show();
  stage->raise();
  ASSERT_TRUE(stage->shadow());
  EXPECT_FALSE(stage->shadow()->isVisible()) << "none while the stage fills the window";

  session->minimize();
  QVariantAnimation* fold = stage->foldAnimation();
  fold->setCurrentTime(fold->duration());
  fold->stop();
  const QRect card = stage->cardRect().toAlignedRect();
  ASSERT_EQ(card, QRect(216, 64, 176, 62));
  EXPECT_TRUE(stage->shadow()->isVisible());
  const QImage shot = host.grab().toImage();
  // QRect::bottom() is the last row inside the card, 64 + 62 - 1 = 125, so this point is at y =
  // 131, just outside it.
  const QPoint below(card.center().x(), card.bottom() + 6);
  const QColor shade = shot.pixelColor(below);
  EXPECT_LT(shade.red(), 245) << "the page darkens below the card";
  EXPECT_GT(shade.red(), 120) << "a soft shadow, not a second card";
  EXPECT_EQ(shot.pixelColor(card.center().x(), card.bottom() + 40), QColor(Qt::white)) << "it fades out";
  EXPECT_EQ(shot.pixelColor(20, 400), QColor(Qt::white));
  // childAt() passes over widgets that are transparent for mouse events, so it finds what a click
  // would reach.
  EXPECT_EQ(host.childAt(below), page) << "the shadow leaves the page to the pointer";
  EXPECT_EQ(host.childAt(card.center()), stage->overlay()->parentWidget()) << "the card takes it";

  session->set([](CallFields& f) { f.phase = CallPhase::idle; });
  EXPECT_FALSE(stage->shadow()->isVisible());
  QPointer<QWidget> shadow = stage->shadow();
  // Deleted by hand while the host lives, so that the shadow's end can be put down to the stage
  // and not to the host.
  delete stage.data();
  EXPECT_FALSE(shadow) << "the shadow goes with its stage";
}

}  // namespace
