// The call screen over a call whose fields the test sets.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "../support/test_support.h"
#include "call_session_fixture.h"
#include "calls/call_controls.h"
#include "calls/call_page.h"
#include "calls/call_screen_rules.h"
#include "fake_call_screen.h"
#include "kit/app_theme.h"

namespace {

// Labels and status lines are compared with Chinese literals, and buttons are looked up by them,
// so this language must be in force before any overlay is built.
[[maybe_unused]] ::testing::Environment* const kChinese =
    ::testing::AddGlobalTestEnvironment(new call_fake::ChineseTexts);

using namespace std::chrono_literals;
using call_fake::FakeScreenSession;
using call_fake::FakeTrack;
using call_screen_rules::Action;
using call_screen_rules::Frame;

// Sets just phase, kind and title. The other fields keep their CallFields defaults, which the
// tests below build on and change one by one.
CallFields fieldsOf(CallPhase phase, const char* kind) {
  CallFields f;
  f.phase = phase;
  f.kind = QString::fromLatin1(kind);
  f.peerTitle = QStringLiteral("Bob");
  return f;
}

TEST(CallScreenRules, TheStatusLineFollowsPhaseKindAndClock) {
  struct Row {
    CallPhase phase;
    const char* kind;
    std::function<void(CallFields&)> tweak;
    const char* text;
  };
  const auto none = [](CallFields&) {};
  const auto ringing = [](CallFields& f) { f.peerRinging = true; };
  // A nonzero connectedAt marks the call as connected, and the 65 elapsed seconds read as 1:05,
  // one minute and five seconds.
  const auto ticking = [](CallFields& f) {
    f.connectedAt = 1;
    f.elapsed = 65;
  };
  // Connected but with no elapsed time yet: the away line then leaves the clock out instead of
  // showing zero.
  const auto connected = [](CallFields& f) { f.connectedAt = 1; };
  // An idle call has an empty line. The kind picks the wording up to the live phase, where a
  // running clock replaces it; away shows the clock after its text and ignores the kind in these
  // rows.
  const QList<Row> rows = {
      {CallPhase::idle, "video", none, ""},
      {CallPhase::outgoing, "video", ringing, "视频呼叫 对方响铃中"},
      {CallPhase::outgoing, "voice", none, "语音呼叫 中…"},
      {CallPhase::incoming, "video", none, "邀请你视频通话"},
      {CallPhase::incoming, "voice", none, "邀请你语音通话"},
      {CallPhase::connecting, "video", none, "正在接通视频…"},
      {CallPhase::connecting, "voice", none, "正在接通语音…"},
      {CallPhase::live, "voice", ticking, "1:05"},
      {CallPhase::live, "video", none, "视频通话中"},
      {CallPhase::live, "voice", none, "语音通话中"},
      {CallPhase::away, "voice", none, "正在另一台设备呼叫…"},
      {CallPhase::away, "voice", ticking, "正在另一台设备通话中  1:05"},
      {CallPhase::away, "voice", connected, "正在另一台设备通话中"},
  };
  for (const Row& row : rows) {
    CallFields f = fieldsOf(row.phase, row.kind);
    row.tweak(f);
    EXPECT_EQ(call_screen_rules::status(f), QString::fromUtf8(row.text)) << row.text;
  }
}

TEST(CallScreenRules, TheControlsOfEachPhaseAndLiveState) {
  using R = QList<QPair<QString, QRgb>>;
  // Reduces each control to label and colour, so one comparison checks which buttons there are,
  // their order and how they look.
  const auto shown = [](const CallFields& f) {
    R out;
    for (const auto& c : call_screen_rules::controls(f)) out << qMakePair(c.label, c.colour);
    return out;
  };
  constexpr QRgb red = 0xFFE53935, green = 0xFF3DCC85, dark = 0xFF213049, blue = 0xFF1A7FFB;
  EXPECT_EQ(shown(fieldsOf(CallPhase::incoming, "video")), (R{{"拒绝", red}, {"接听", green}}));
  EXPECT_EQ(shown(fieldsOf(CallPhase::outgoing, "video")), (R{{"取消", red}}));
  EXPECT_EQ(shown(fieldsOf(CallPhase::connecting, "voice")), (R{{"取消", red}}));
  EXPECT_EQ(shown(fieldsOf(CallPhase::away, "voice")), (R{{"挂断", red}}));
  // With the default fields the microphone is on and the speaker off, so both buttons are dark.
  CallFields live = fieldsOf(CallPhase::live, "voice");
  EXPECT_EQ(shown(live), (R{{"静音", dark}, {"听筒", dark}, {"挂断", red}})) << "voice: no camera buttons";
  // From here the same fields describe a video call, which adds two camera buttons ahead of the
  // hang-up one. A muted microphone turns red and an active speaker blue; the camera button
  // changes its label with camOn.
  live.kind = QStringLiteral("video");
  live.micOn = false;
  live.speakerOn = true;
  live.camOn = true;
  EXPECT_EQ(shown(live), (R{{"已静音", red}, {"扩音", blue}, {"关镜头", dark}, {"翻转", dark}, {"挂断", red}}));
  live.camOn = false;
  const auto controls = call_screen_rules::controls(live);
  EXPECT_EQ(controls[2].label, QStringLiteral("开镜头"));
  // Labels alone wouldn't show a button wired to the wrong action, so the actions are compared in
  // the same order.
  QList<Action> actions;
  for (const auto& c : controls) actions << c.action;
  EXPECT_EQ(actions, (QList<Action>{Action::toggleMic, Action::toggleSpeaker, Action::toggleCam, Action::flipCam,
                                    Action::hangup}));
}

// The order is fixed: own microphone, the peer's microphone, the peer's camera. A hint that
// doesn't apply is left out, so a call with default fields has none.
TEST(CallScreenRules, MuteHintsInTheirOrder) {
  CallFields f = fieldsOf(CallPhase::live, "voice");
  EXPECT_TRUE(call_screen_rules::micHints(f).isEmpty());
  f.micOn = false;
  f.peerMicOn = false;
  f.peerCamBlocked = true;
  QStringList texts;
  for (const auto& h : call_screen_rules::micHints(f)) texts << h.text;
  EXPECT_EQ(texts, QStringList({"已静音", "对方关闭了麦克风", "对方没有开启相机权限"}));
  // peerMicOn is still false, so both reasons now hold for the peer's microphone. They share the
  // one place at index 1, where the block takes precedence.
  f.peerMicBlocked = true;
  EXPECT_EQ(call_screen_rules::micHints(f)[1].text, QStringLiteral("对方没有开启麦克风权限"))
      << "a blocked microphone says so instead of 'turned off'";
}

TEST(CallScreenRules, TheSmallWindowStaysInsideAndSnapsToASide) {
  // The small window is 120 by 180. In this frame its left edge may run from 12 to 400 - 12 - 120
  // = 268, and its top from 48 + 20 = 68 to 522. Snapping keeps the clamped height and moves x to
  // one of the two ends.
  const Frame frame{QSizeF(400, 800), 20, 10};
  struct Row {
    QPointF at;
    QPointF clamped;
    QPointF snapped;
  };
  // Centre exactly at W / 2 (x + 60 == 200) goes right.
  const Row rows[] = {
      {{140, 300}, {140, 300}, {268, 300}},
      {{139, 300}, {139, 300}, {12, 300}},
      {{-50, -50}, {12, 68}, {12, 68}},
      {{900, 900}, {268, 522}, {268, 522}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call_screen_rules::clampPip(row.at, frame), row.clamped);
    EXPECT_EQ(call_screen_rules::snapPip(row.at, frame), row.snapped);
  }
  // Narrower than 132 and too low: the left and top bounds win.
  const Frame tiny{QSizeF(100, 200), 0, 0};
  // The right bound comes out at 100 - 12 - 120 = -32, below the left bound of 12. Taking the left
  // bound last gives 12, and the same goes for the top at 48.
  EXPECT_EQ(call_screen_rules::clampPip({50, 100}, tiny), QPointF(12, 48));
  EXPECT_EQ(call_screen_rules::snapPip({50, 100}, tiny), QPointF(12, 48));
}

// The result is the part of the source that fills the target at one scale, centred. A 100 by 100
// frame in a 200 by 400 target needs scale 4, so 200 / 4 = 50 of its width is used, starting at
// (100 - 50) / 2 = 25. An empty frame has no such part and gives a null rectangle.
TEST(CallScreenRules, FramesAreCoverCroppedNeverStretched) {
  EXPECT_EQ(call_page::coverSource({640, 480}, {320, 480}), QRectF(160, 0, 320, 480));
  EXPECT_EQ(call_page::coverSource({480, 640}, {480, 320}), QRectF(0, 160, 480, 320));
  EXPECT_EQ(call_page::coverSource({100, 100}, {200, 400}), QRectF(25, 0, 50, 100));
  EXPECT_TRUE(call_page::coverSource({0, 0}, {200, 400}).isNull());
}

TEST(CallScreenRules, TheControlsKeepOffAHinge) {
  // Runs from x = 12 to 688. Beside a crease it keeps the right edge and moves the left one to
  // 308, which leaves 380 of width.
  const QRectF row(12, 600, 676, 82);
  EXPECT_EQ(call_page::offCrease(row, QvPane{false, 700, 1, false}, 700), row);
  EXPECT_EQ(call_page::offCrease(row, QvPane{true, 300, 1, false}, 700), row) << "a plain split has no crease";
  EXPECT_EQ(call_page::offCrease(row, QvPane{true, 300, 20, true}, 700), QRectF(308, 600, 380, 82));
  // Ends at 388, so starting at 308 would leave only 80. The minimum width of 260 wins, and the
  // left edge becomes 388 - 260 = 128.
  const QRectF narrow(12, 600, 376, 82);
  EXPECT_EQ(call_page::offCrease(narrow, QvPane{true, 300, 20, true}, 400), QRectF(128, 600, 260, 82))
      << "never narrower than 260";
}

class CallScreen : public ::testing::Test {
 protected:
  // Fields, tracks and prompts have to be in place before this call, since the overlay is built
  // from them here. A second call replaces the earlier overlay.
  void open(CallFields f) {
    session.f = std::move(f);
    overlay = std::make_unique<CallOverlay>(session, clock, prompts);
    overlay->resize(screenSize);
    overlay->show();
  }
  // A video call seen from its connecting phase on, as the screen sees it.
  void liveVideo() {
    // Starts in the connecting phase so that the overlay sees the change to live through
    // session.set, as it would in a real call, instead of being built on a call already running.
    CallFields f = fieldsOf(CallPhase::connecting, "video");
    f.camOn = true;
    session.local = std::make_shared<FakeTrack>(QImage(64, 48, QImage::Format_RGB32));
    session.remote = std::make_shared<FakeTrack>(QImage(64, 48, QImage::Format_RGB32));
    open(f);
    session.set([](CallFields& c) { c.phase = CallPhase::live; });
  }
  // Finds a button by its present label, which changes with the state: after muting, "静音" is no
  // longer there. Gives null when no button has the label.
  CallRoundButton* button(const QString& label) const {
    for (CallRoundButton* b : overlay->buttons()) {
      if (b->text() == label) return b;
    }
    return nullptr;
  }
  // One complete gesture on the small window. The closing toggleHud is what the overlay has to
  // ignore, or each touch of the small window would also hide the controls.
  void touchPip(QPointF from, QPointF to) {
    overlay->pipDown(from);
    overlay->pipMove(to);
    overlay->pipUp();
    overlay->toggleHud();  // the screen's own tap, as the window delivers it
  }

  QSize screenSize{400, 800};
  FakeClock clock;
  FakeScreenSession session;
  call_permission::Prompts prompts;
  // Declared last so that it is destroyed first, while the session and the clock it was given
  // still exist.
  std::unique_ptr<CallOverlay> overlay;
};

TEST_F(CallScreen, IncomingVideoShowsTheFaceAndTwoButtons) {
  open(fieldsOf(CallPhase::incoming, "video"));
  EXPECT_FALSE(overlay->pipShown());
  EXPECT_FALSE(overlay->bigVideoShown());
  ASSERT_TRUE(overlay->face());
  EXPECT_TRUE(overlay->face()->isVisible());
  EXPECT_EQ(overlay->statusText(), QStringLiteral("邀请你视频通话"));
  ASSERT_EQ(overlay->buttons().size(), 2);
  EXPECT_TRUE(button("拒绝") && button("接听"));
}

TEST_F(CallScreen, AMovementUnderEightIsATapThatSwapsAndLeavesTheHud) {
  liveVideo();
  const QPointF start = overlay->pipAt();
  EXPECT_TRUE(overlay->pipShown());
  EXPECT_TRUE(overlay->pip()->isVisible());
  // Seven units of movement stay below the limit of eight: the pictures swap and the window
  // doesn't move.
  touchPip({300, 100}, {307, 100});
  EXPECT_TRUE(overlay->swapped());
  EXPECT_EQ(overlay->pipAt(), start);
  EXPECT_TRUE(overlay->hudShown()) << "the tap on the small window is not the screen's";
  EXPECT_TRUE(overlay->pipTouched());
  // The mark that makes the overlay ignore the screen's own tap has to expire, or the next real
  // tap on the screen would be lost. After 50 ms it is gone.
  clock.advance(50ms);
  EXPECT_FALSE(overlay->pipTouched());

  // Exactly eight units count as a drag. The window goes from 264 to 256, its centre at 316 is
  // right of 200, and it snaps to 268. `swapped` stays true from the tap before.
  touchPip({300, 100}, {292, 100});
  EXPECT_TRUE(overlay->swapped()) << "a drag does not swap";
  EXPECT_EQ(overlay->pipAt(), QPointF(268, start.y())) << "dragged 8 left, the centre is still right of the middle";
  EXPECT_TRUE(overlay->hudShown());
  overlay->pipDown({300, 100});
  overlay->pipMove({100, 400});
  // From (268, 72) the pointer moves by (-200, 300), which gives (68, 372). On release the centre
  // is at 68 + 60 = 128, left of 200, so the window snaps to 12 and keeps its height.
  EXPECT_EQ(overlay->pipAt(), QPointF(68, 372)) << "moves with the pointer while dragged";
  overlay->pipUp();
  EXPECT_EQ(overlay->pipAt(), QPointF(12, 372));
}

TEST_F(CallScreen, TheHudOfALiveVideoCallHidesFourSecondsAfterAPress) {
  liveVideo();
  // Much longer than the four seconds, to show that the countdown doesn't start with the live
  // phase but with a press.
  clock.advance(10s);
  EXPECT_TRUE(overlay->hudVisible()) << "shown until the first press";
  ASSERT_TRUE(button("静音"));
  button("静音")->click();
  EXPECT_EQ(session.log, QStringList({"toggleMic"}));
  // One millisecond short of the limit, then the last one: together they pin the delay at four
  // seconds exactly.
  clock.advance(3999ms);
  EXPECT_TRUE(overlay->hudVisible());
  clock.advance(1ms);
  EXPECT_FALSE(overlay->hudVisible());
  // The controls fade out over 220 ms and take no input meanwhile.
  clock.advance(110ms);
  // Half of the 220 ms has passed. The tolerance allows for the fade advancing in frames, so the
  // last one may lie a little before this moment.
  EXPECT_NEAR(overlay->hudOpacity(), 0.5, 0.1);
  EXPECT_TRUE(overlay->buttons()[0]->isVisible());
  EXPECT_FALSE(overlay->buttons()[0]->isEnabled());
  EXPECT_FALSE(overlay->foldButton()->isEnabled());
  clock.advance(110ms + 16ms);  // the frame that lands at or past the end
  EXPECT_EQ(overlay->hudOpacity(), 0);
  EXPECT_FALSE(overlay->buttons()[0]->isVisible());
  EXPECT_FALSE(overlay->foldButton()->isVisible());
  overlay->toggleHud();
  EXPECT_TRUE(overlay->buttons()[0]->isEnabled()) << "shown again, they take input at once";
  // The fade-in is not yet half done when it is turned round. Starting the fade-out from full
  // opacity instead of the present value would break the limit of 0.6.
  clock.advance(100ms);
  overlay->toggleHud();
  EXPECT_LT(overlay->hudOpacity(), 0.6) << "a fade that turns starts from where it stands";
  clock.advance(100ms);
  overlay->toggleHud();
  EXPECT_TRUE(overlay->hudVisible());
  overlay->toggleHud();
  EXPECT_FALSE(overlay->hudVisible()) << "a tap while shown hides at once";
  // A tap that brings the controls back starts the countdown as well, without a button having to
  // be pressed.
  overlay->toggleHud();
  clock.advance(4s);
  EXPECT_FALSE(overlay->hudVisible()) << "brought back by a tap, gone 4 s later";
}

TEST_F(CallScreen, AScreenThatGoesMidFadeLeavesNothingRunning) {
  liveVideo();
  overlay->toggleHud();  // the controls start to fade out
  clock.advance(50ms);
  ASSERT_GT(overlay->hudOpacity(), 0);
  // Destroyed 50 ms into the fade, with a frame still due. That frame must not touch the dead
  // overlay, and its timer has to be cancelled, which the count at the end checks.
  overlay.reset();
  clock.advance(1s);  // the fade's frames find nothing
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(CallScreen, TheCaptionDimsOverItsTimeOnceLive) {
  CallFields f = fieldsOf(CallPhase::connecting, "video");
  // Only the remote track is needed here, so liveVideo() isn't used: the test has to see the
  // caption before the change to live.
  session.remote = std::make_shared<FakeTrack>(QImage(64, 48, QImage::Format_RGB32));
  open(f);
  ASSERT_TRUE(overlay->captionShown());
  EXPECT_EQ(overlay->captionOpacity(), 1);
  session.set([](CallFields& c) { c.phase = CallPhase::live; });
  EXPECT_EQ(overlay->captionOpacity(), 1) << "no jump";
  // The caption goes from 1 to 0.95 in 180 ms, so half way it stands at 0.975. The last step adds
  // a frame's 16 ms to be past the end, where the value has to be 0.95 and no longer an
  // approximation.
  clock.advance(90ms);
  EXPECT_NEAR(overlay->captionOpacity(), 0.975, 0.01);
  clock.advance(90ms + 16ms);
  EXPECT_DOUBLE_EQ(overlay->captionOpacity(), 0.95);
}

// The desk scale enlarges every length; the screen's rules stay in its own.
TEST_F(CallScreen, LengthsFollowTheDeskScale) {
  for (const double scale : {1.0, 1.3}) {
    app_theme::appDeskScale().set(scale);
    // The widget grows with the scale, so the logical screen is 400 by 800 in both rounds and the
    // expected logical positions can stay the same.
    screenSize = QSize(400, 800) * scale;
    liveVideo();
    const auto px = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
    // Every edge within a pixel of the logical one at the scale.
    const auto at = [scale](const QRect& r, QRectF logical) {
      const QRectF want(logical.topLeft() * scale, logical.size() * scale);
      // QRect::right() and bottom() name the last pixel inside, one less than the edge that QRectF
      // gives, hence the + 1.
      return std::abs(r.left() - want.left()) <= 1 && std::abs(r.top() - want.top()) <= 1 &&
             std::abs(r.right() + 1 - want.right()) <= 1 && std::abs(r.bottom() + 1 - want.bottom()) <= 1;
    };
    // pipAt is in logical units and does not change with the scale; the widget's geometry does.
    // The starting place is 400 - 120 - 16 = 264 from the left.
    EXPECT_EQ(overlay->pipAt(), QPointF(264, 72)) << scale;
    EXPECT_TRUE(at(overlay->pip()->geometry(), QRectF(264, 72, 120, 180))) << scale;
    for (CallRoundButton* b : overlay->buttons()) {
      // The left edge is taken from the button itself, so it is not tested here; size and top are.
      // The top is 800 - 22 - 82 = 696.
      EXPECT_TRUE(at(b->geometry(), QRectF(b->geometry().left() / scale, 800 - 22 - 82, 72, 82))) << scale;
    }
    EXPECT_TRUE(at(overlay->foldButton()->geometry(), QRectF(8, 8, 44, 44))) << scale;
    const QImage shot = overlay->grab().toImage();
    const QRect hangup = overlay->buttons().last()->geometry();
    // Sampled 8 logical units below the button's top, where the red disc shows and the icon
    // doesn't cover it.
    EXPECT_EQ(shot.pixelColor(hangup.center().x(), hangup.top() + px(8)), QColor::fromRgba(0xFFE53935))
        << "the disc, above its icon, " << scale;
    // Removes the overlay before the loop sets the next scale, so each round starts with one built
    // at its own scale.
    overlay.reset();
  }
  // Changed during the call, the screen follows at once.
  app_theme::appDeskScale().set(1.0);
  screenSize = QSize(400, 800);
  liveVideo();
  test_support::drainEvents();
  // With the overlay open, 120 by 180 has to become 144 by 216. The scale is shared by the whole
  // process, so the test ends by putting it back to 1.0 and checks that the overlay follows that
  // way too.
  app_theme::appDeskScale().set(1.2);
  test_support::drainEvents();
  EXPECT_EQ(overlay->pip()->size(), QSize(144, 216));
  app_theme::appDeskScale().set(1.0);
  test_support::drainEvents();
  EXPECT_EQ(overlay->pip()->size(), QSize(120, 180));
}

TEST_F(CallScreen, AVoiceCallsControlsNeverHide) {
  // The same press and tap would hide the controls of a live video call, and the ten seconds are
  // well past its limit of four.
  open(fieldsOf(CallPhase::live, "voice"));
  button("静音")->click();
  overlay->toggleHud();
  clock.advance(10s);
  EXPECT_TRUE(overlay->hudVisible());
  EXPECT_TRUE(overlay->buttons()[0]->isVisible());
}

TEST_F(CallScreen, CompactShowsOnlyThePeer) {
  liveVideo();
  EXPECT_TRUE(overlay->captionShown());
  // A fold that is only partly complete already counts as compact: the big picture stays, while
  // caption, small window and buttons go.
  overlay->setFold(0.6);
  EXPECT_TRUE(overlay->bigVideoShown());
  EXPECT_FALSE(overlay->captionShown());
  EXPECT_FALSE(overlay->pip()->isVisible());
  EXPECT_FALSE(overlay->foldButton()->isVisible());
  for (CallRoundButton* b : overlay->buttons()) EXPECT_FALSE(b->isVisible());
  // The block arrives while the screen is folded, so the bar stays hidden for now. It has to be
  // remembered, as unfolding must bring the bar up with no further change of the fields.
  session.set([](CallFields& f) { f.micBlocked = true; });
  EXPECT_FALSE(overlay->permissionBar()->isVisible());
  overlay->setFold(0);
  EXPECT_TRUE(overlay->permissionBar()->isVisible());
}

TEST_F(CallScreen, ARefusedCheckKeepsTheCallRinging) {
  // Captured by reference and read at each status check, so flipping it between the two clicks
  // changes the host's answer without building a new overlay.
  bool allow = false;
  prompts.mediaStatus = [&]() -> QCoro::Task<call_native::MediaStatus> {
    call_native::MediaStatus s{true, QStringLiteral("granted"),
                               allow ? QStringLiteral("granted") : QStringLiteral("denied")};
    co_return s;
  };
  prompts.requestMedia = [](bool) -> QCoro::Task<bool> { co_return false; };
  prompts.openSettings = [](const QString&) {};
  prompts.confirm = [](QWidget*, QString, QString, QString) -> QCoro::Task<bool> { co_return false; };
  // Not needed for a voice call, whose camera state doesn't count, but filled in so that every
  // callback can be called.
  prompts.choose = [](QWidget*, QList<ZkChoice<QString>>, QString, QString) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  open(fieldsOf(CallPhase::incoming, "voice"));
  button("接听")->click();
  // The answer button starts a task that first checks the permission, so the loop has to run
  // before an empty log means anything.
  test_support::drainEvents();
  EXPECT_TRUE(session.log.isEmpty()) << "no answer without the microphone";
  EXPECT_EQ(session.f.phase, CallPhase::incoming);
  allow = true;
  button("接听")->click();
  test_support::drainEvents();
  EXPECT_EQ(session.log, QStringList({"accept"}));
}

TEST_F(CallScreen, TheScreenClosedMidCheckAnswersNothing) {
  // Keeps the status check suspended until release(), which leaves time to close the screen in the
  // middle of it.
  call_fixture::Hold host;
  bool asked = false;
  prompts.mediaStatus = [&]() -> QCoro::Task<call_native::MediaStatus> {
    asked = true;
    co_await host.wait();
    call_native::MediaStatus s{true, QStringLiteral("granted"), QStringLiteral("granted")};
    co_return s;
  };
  open(fieldsOf(CallPhase::incoming, "voice"));
  button("接听")->click();
  // Makes sure the check has really begun. Otherwise the empty log at the end would prove nothing.
  ASSERT_TRUE(asked);
  overlay.reset();  // the stage goes while the host is asked
  // The check now resumes and reports both devices as granted, which would normally lead to
  // "accept". With the overlay gone, the session must not be called.
  host.release();
  test_support::drainEvents();
  EXPECT_TRUE(session.log.isEmpty());
}

TEST_F(CallScreen, ControlsTakeTheFocusAndActOnEnterAndSpace) {
  open(fieldsOf(CallPhase::live, "voice"));
  CallRoundButton* mic = button("静音");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->focusPolicy(), Qt::StrongFocus);
  QTest::keyClick(mic, Qt::Key_Return);
  QTest::keyClick(mic, Qt::Key_Space);
  // One entry for each key, so neither key triggers twice. The fake session only logs the call and
  // leaves micOn alone, which is why the test sets the field itself before it looks at the new
  // label.
  EXPECT_EQ(session.log, QStringList({"toggleMic", "toggleMic"}));
  session.set([](CallFields& f) { f.micOn = false; });
  EXPECT_EQ(overlay->buttons()[0]->text(), QStringLiteral("已静音"));
}

TEST_F(CallScreen, ANewFrameRepaintsTheVideoAndKeepsTheLastOne) {
  liveVideo();
  QImage red(32, 18, QImage::Format_RGB32);
  red.fill(Qt::red);
  // The cast holds because liveVideo() put a FakeTrack there.
  auto* remote = static_cast<FakeTrack*>(session.remote.get());
  remote->send(red);
  const QImage shot = overlay->grab().toImage();
  // The middle of the 400 by 800 screen, which the big picture covers and the small window,
  // starting at x = 264, doesn't. The frame is red all over, so the crop makes no difference to
  // the colour.
  EXPECT_EQ(shot.pixelColor(200, 400), QColor(Qt::red));
  // An empty image stands for a track that has nothing to show at the moment; the overlay must not
  // take it as a picture to paint.
  remote->send(QImage());
  EXPECT_EQ(overlay->grab().toImage().pixelColor(200, 400), QColor(Qt::red)) << "a silent track keeps its last frame";
}

}  // namespace
