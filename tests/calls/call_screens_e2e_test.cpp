// Two accounts call each other through their call stages, for real: the
// local service, its room server and test cameras (A green, B blue), with a
// host that grants both permissions.
#include "call_media_e2e_fixture.h"

#include "calls/call_controls.h"
#include "calls/call_page.h"
#include "calls/call_screen_session.h"
#include "calls/call_stage.h"

using namespace call_e2e;

namespace {

class ShutdownsFinish : public ::testing::Environment {
 public:
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }
};
[[maybe_unused]] ::testing::Environment* const kShutdownsFinish =
    ::testing::AddGlobalTestEnvironment(new ShutdownsFinish);

// A host that has both permissions and dialogs nobody needs.
call_permission::Prompts granting() {
  call_permission::Prompts p;
  p.mediaStatus = []() -> QCoro::Task<call_native::MediaStatus> {
    call_native::MediaStatus s{true, QStringLiteral("granted"), QStringLiteral("granted")};
    co_return s;
  };
  p.requestMedia = [](bool) -> QCoro::Task<bool> { co_return true; };
  p.openSettings = [](const QString&) {};
  p.choose = [](QWidget*, QList<ZkChoice<QString>>, QString, QString) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  p.confirm = [](QWidget*, QString, QString, QString) -> QCoro::Task<bool> { co_return false; };
  return p;
}

class CallScreensE2E : public CallMediaE2E {
 protected:
  void TearDown() override {
    stageA.reset();
    stageB.reset();
    CallMediaE2E::TearDown();
  }
  // The home's rule: a stage of its own while the phase is not idle.
  std::unique_ptr<CallStage> stageOver(Device& d) {
    auto stage = std::make_unique<CallStage>(call_screen_session::over(*d.calls), clock, granting());
    stage->resize(390, 780);
    stage->show();
    return stage;
  }
  static CallRoundButton* button(CallStage& stage, const QString& label) {
    for (CallRoundButton* b : stage.overlay()->buttons()) {
      if (b->text() == label) return b;
    }
    return nullptr;
  }
  static int bluePixels(const QImage& shot, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
      for (int x = area.left(); x <= area.right(); x += 2) n += near(shot.pixelColor(x, y), QColor(0, 0, 255));
    }
    return n;
  }

  std::unique_ptr<CallStage> stageA;
  std::unique_ptr<CallStage> stageB;
};

TEST_F(CallScreensE2E, AnsweredFoldedUnfoldedAndHungUpFromTheStages) {
  a.calls->invite(QStringLiteral("video"), QString(), bob.userID, QStringLiteral("bob"));
  ASSERT_NE(a.phase(), CallPhase::idle);
  stageA = stageOver(a);
  ASSERT_TRUE(drive([&] { return b.phase() == CallPhase::incoming; }));
  stageB = stageOver(b);
  EXPECT_EQ(stageB->overlay()->statusText(), QStringLiteral("邀请你视频通话"));
  CallRoundButton* answer = button(*stageB, QStringLiteral("接听"));
  ASSERT_TRUE(answer && button(*stageB, QStringLiteral("拒绝")));
  answer->click();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::live && b.phase() == CallPhase::live; }));
  ASSERT_TRUE(drive([&] { return a.calls->remoteVideo() && b.calls->remoteVideo(); }));
  EXPECT_TRUE(stageA->overlay()->bigVideoShown());
  EXPECT_TRUE(stageB->overlay()->bigVideoShown());

  // A folds: the float shows B's blue picture and the clock.
  stageA->overlay()->foldButton()->click();
  EXPECT_TRUE(a.f().minimized);
  QVariantAnimation* fold = stageA->foldAnimation();
  fold->setCurrentTime(fold->duration());
  fold->stop();
  EXPECT_EQ(stageA->cardRect().size(), QSizeF(112, 178));
  EXPECT_TRUE(stageA->clockShown());
  const QRect card = stageA->cardRect().toAlignedRect();
  ASSERT_TRUE(drive([&] { return bluePixels(stageA->grab().toImage(), card) > 500; })) << "B's video in the float";
  // A tap on the float unfolds it.
  stageA->cardDown(card.center());
  stageA->cardUp();
  EXPECT_FALSE(a.f().minimized);
  EXPECT_EQ(fold->direction(), QAbstractAnimation::Backward);
  fold->setCurrentTime(0);
  fold->stop();

  CallRoundButton* hangup = button(*stageA, QStringLiteral("挂断"));
  ASSERT_TRUE(hangup);
  hangup->click();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::idle && b.phase() == CallPhase::idle; }));
  EXPECT_FALSE(stageA->card()->isVisible());
  EXPECT_FALSE(stageB->card()->isVisible());
  ASSERT_TRUE(drive([&] { return callRows(a.session).size() >= 1 && callRows(b.session).size() >= 1; }));
  EXPECT_EQ(callRows(a.session).size(), 1);
  EXPECT_EQ(callRows(b.session).size(), 1);
}

}  // namespace
