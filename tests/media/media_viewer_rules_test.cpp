// The viewer's rules: keys, geometry, dismissal, zoom and the video's
// clock, resume and stepping.

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "media/media_viewer_rules.h"

namespace mv = media_viewer_rules;
using mv::KeyAct;

namespace {

const QSizeF kScreen(400, 800);

// The tolerance leaves room for expected values written with eight decimals, such as 133.33333333.
// A failure is reported at these lines, so what has to name the case.
void expectNear(const QRectF& got, const QRectF& want, const char* what) {
  EXPECT_NEAR(got.x(), want.x(), 1e-6) << what;
  EXPECT_NEAR(got.y(), want.y(), 1e-6) << what;
  EXPECT_NEAR(got.width(), want.width(), 1e-6) << what;
  EXPECT_NEAR(got.height(), want.height(), 1e-6) << what;
}

TEST(MediaViewerKeys, Table) {
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  struct Case {
    const char* what;
    // Filled as key, modifiers, key-up flag, repeat flag; rows that stop after the modifiers are
    // plain first presses.
    mv::KeyPress press;
    mv::KeyContext context;
    // Kept apart from act: handled with KeyAct::none means the key is swallowed, while not handled
    // means it is left to others.
    bool handled;
    KeyAct act;
  };
  // The flags stand in the order closing, saving, read-only, single item, followed by the media
  // kind.
  const mv::KeyContext picture{false, false, false, false, "image"};
  const mv::KeyContext video{false, false, false, false, "video"};
  // With no other item to page to, plain arrows seek; in a list a video needs Shift for that.
  const mv::KeyContext singleVideo{false, false, false, true, "video"};
  const mv::KeyContext saving{false, true, false, false, "image"};
  const mv::KeyContext readOnly{false, false, true, false, "image"};
  const mv::KeyContext closing{true, false, false, false, "image"};
  const mv::KeyContext file{false, false, false, false, "file"};
  const Case cases[] = {
      {"Ctrl+S saves", {Qt::Key_S, ctrl}, picture, true, KeyAct::save},
      {"Ctrl+S repeat swallowed", {Qt::Key_S, ctrl, false, true}, picture, true, KeyAct::none},
      {"Ctrl+S while saving swallowed", {Qt::Key_S, ctrl}, saving, true, KeyAct::none},
      {"Ctrl+S read-only swallowed", {Qt::Key_S, ctrl}, readOnly, true, KeyAct::none},
      {"Ctrl+Shift+S ignored", {Qt::Key_S, ctrl | shift}, picture, false, KeyAct::none},
      {"Ctrl+C on a picture copies", {Qt::Key_C, ctrl}, picture, true, KeyAct::copy},
      {"Ctrl+C on a video copies", {Qt::Key_C, ctrl}, video, true, KeyAct::copy},
      {"Ctrl+C read-only swallowed", {Qt::Key_C, ctrl}, readOnly, true, KeyAct::none},
      {"Ctrl+C on a file falls through", {Qt::Key_C, ctrl}, file, false, KeyAct::none},
      {"other Ctrl key ignored", {Qt::Key_Right, ctrl}, picture, false, KeyAct::none},
      {"Alt key ignored", {Qt::Key_Escape, Qt::AltModifier}, picture, false, KeyAct::none},
      {"Right on a picture pages", {Qt::Key_Right, {}}, picture, true, KeyAct::next},
      {"held Right keeps paging", {Qt::Key_Right, {}, false, true}, picture, true, KeyAct::next},
      {"Left on a video of a list pages", {Qt::Key_Left, {}}, video, true, KeyAct::previous},
      {"Shift+Left on a video seeks", {Qt::Key_Left, shift}, video, true, KeyAct::seekBack},
      {"Right on a single video seeks", {Qt::Key_Right, {}}, singleVideo, true, KeyAct::seekForward},
      {"Page Up", {Qt::Key_PageUp, {}}, picture, true, KeyAct::previous},
      {"Page Down repeated", {Qt::Key_PageDown, {}, false, true}, picture, true, KeyAct::next},
      {"Home", {Qt::Key_Home, {}}, picture, true, KeyAct::first},
      {"End", {Qt::Key_End, {}}, picture, true, KeyAct::last},
      {"Escape closes", {Qt::Key_Escape, {}}, picture, true, KeyAct::close},
      {"held Escape's repeats ignored", {Qt::Key_Escape, {}, false, true}, picture, false, KeyAct::none},
      {"Space on a video toggles", {Qt::Key_Space, {}}, video, true, KeyAct::togglePlay},
      {"K on a video toggles", {Qt::Key_K, {}}, video, true, KeyAct::togglePlay},
      {"Space on a picture consumed", {Qt::Key_Space, {}}, picture, true, KeyAct::none},
      {"+ on a video not consumed", {Qt::Key_Plus, {}}, video, false, KeyAct::none},
      {"+ on a picture zooms", {Qt::Key_Plus, {}}, picture, true, KeyAct::zoom},
      {"= on a picture zooms", {Qt::Key_Equal, {}}, picture, true, KeyAct::zoom},
      {"keypad - zooms", {Qt::Key_Minus, Qt::KeypadModifier}, picture, true, KeyAct::zoom},
      {"key-up ignored", {Qt::Key_Escape, {}, true}, picture, false, KeyAct::none},
      {"everything ignored while closing", {Qt::Key_Escape, {}}, closing, false, KeyAct::none},
      {"other key ignored", {Qt::Key_A, {}}, picture, false, KeyAct::none},
  };
  for (const Case& c : cases) {
    const mv::KeyOutcome out = mv::onKey(c.press, c.context);
    EXPECT_EQ(out.handled, c.handled) << c.what;
    EXPECT_EQ(out.act, c.act) << c.what;
  }
  // The two steps are reciprocal, 1.25 * 0.8 = 1, so one in and one out return to the same scale.
  EXPECT_DOUBLE_EQ(mv::onKey({Qt::Key_Plus, {}}, picture).zoomFactor, 1.25);
  EXPECT_DOUBLE_EQ(mv::onKey({Qt::Key_Minus, {}}, picture).zoomFactor, 0.8);
  // A factor of 0 is no scale but the request to reset, which zoomBy answers with the identity.
  EXPECT_DOUBLE_EQ(mv::onKey({Qt::Key_0, Qt::KeypadModifier}, picture).zoomFactor, 0);
}

TEST(MediaViewerGeometry, ContainAndFit) {
  struct Case {
    const char* what;
    QSizeF size;
    QMarginsF insets;
    double ratio;
    QRectF want;
  };
  // The ratio is width over height, and the result is centred in what the insets leave. With 52
  // above and 148 below, 600 of the 800 remain; a square is 400 wide and high, so its top is 52 +
  // (600 - 400) / 2 = 152.
  const Case cases[] = {
      {"wide picture spans the width", {400, 800}, {}, 2, {0, 300, 400, 200}},
      {"tall picture spans the height", {400, 800}, {}, 0.25, {100, 0, 200, 800}},
      {"ratio 0 counts as 0.75", {400, 800}, {}, 0, {0, 133.33333333, 400, 533.33333333}},
      {"negative ratio counts as 0.75", {300, 300}, {}, -2, {37.5, 0, 225, 300}},
      {"insets shift the fit", {400, 800}, {0, 52, 0, 148}, 1, {0, 152, 400, 400}},
      {"a square in a short box", {400, 800}, {0, 400, 0, 200}, 1, {100, 400, 200, 200}},
  };
  for (const Case& c : cases) expectNear(mv::fitRect(c.size, c.insets, c.ratio), c.want, c.what);
  expectNear(mv::containRect({400, 800}, 2), {0, 300, 400, 200}, "containRect");
  // A width or height of 0 makes the size unusable: the fallback ratio is taken, or 0.75 without
  // one. A known size wins over the fallback, 300 / 100 = 3.
  EXPECT_DOUBLE_EQ(mv::ratioOf(0, 10, std::nullopt), 0.75);
  EXPECT_DOUBLE_EQ(mv::ratioOf(0, 10, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(mv::ratioOf(300, 100, 1.5), 3);
  // The base of 10 carries the actions (48), the video controls (56) and the caption (64), 178 in
  // all.
  EXPECT_DOUBLE_EQ(mv::chromeBottom(10, true, true), 10 + 48 + 56 + 64);
  EXPECT_EQ(mv::chromeInsets(false, 20, 100), QMarginsF());
  // The top bar adds 52 to the 20 passed in, while the bottom is taken as given; hidden bars leave
  // no insets at all.
  EXPECT_EQ(mv::chromeInsets(true, 20, 100), QMarginsF(0, 72, 0, 100));
}

TEST(MediaViewerGeometry, FlightsAndVeil) {
  const QRectF fit(0, 200, 400, 400);
  // Without an origin the picture grows from 28 % in the middle, radius 14.
  const mv::Flight first = mv::openingFlight(fit, std::nullopt, 0);
  // 28 % of 400 is 112, and the fit's middle is (200, 400), so the corner lies at (200 - 56, 400 -
  // 56).
  expectNear(first.rect, {144, 344, 112, 112}, "opening without origin");
  EXPECT_DOUBLE_EQ(first.radius, 14);
  const mv::Flight from = mv::openingFlight(fit, MediaOrigin{{10, 20, 30, 40}, 8}, 0);
  expectNear(from.rect, {10, 20, 30, 40}, "opening from origin");
  EXPECT_DOUBLE_EQ(from.radius, 8);
  const mv::Flight landed = mv::openingFlight(fit, MediaOrigin{{10, 20, 30, 40}, 8}, 1);
  expectNear(landed.rect, fit, "opening ends on the fit");
  EXPECT_DOUBLE_EQ(landed.radius, 0);

  // Paged to an item whose thumbnail is off screen: shrink to 52 % in place.
  const mv::CloseTarget away = mv::closeTarget(fit, MediaOrigin{{10, -500, 40, 40}, 6}, std::nullopt, kScreen);
  expectNear(away.rect, {96, 296, 208, 208}, "wholly off-screen anchor counts absent");
  EXPECT_DOUBLE_EQ(away.radius, 12);
  EXPECT_FALSE(away.anchored);
  const mv::CloseTarget none = mv::closeTarget(fit, std::nullopt, std::nullopt, kScreen);
  expectNear(none.rect, {96, 296, 208, 208}, "no origin");
  EXPECT_FALSE(none.anchored);
  const mv::CloseTarget opening = mv::closeTarget(fit, std::nullopt, MediaOrigin{{5, 5, 50, 50}, 10}, kScreen);
  expectNear(opening.rect, {5, 5, 50, 50}, "the opening origin for the start item");
  EXPECT_DOUBLE_EQ(opening.radius, 10);
  // The opening origin gives a rectangle to land on but does not count as an anchor.
  EXPECT_FALSE(opening.anchored);
  // Only a corner of 20 by 10 lies on the screen, which is enough to keep the thumbnail as the
  // target.
  const mv::CloseTarget partly = mv::closeTarget(fit, MediaOrigin{{-20, 790, 40, 40}, 4}, std::nullopt, kScreen);
  expectNear(partly.rect, {-20, 790, 40, 40}, "a partly visible anchor is landed on");

  const mv::Flight closing = mv::closingFlight(fit, away.rect, away.radius, 1);
  expectNear(closing.rect, away.rect, "closing ends on its target");
  EXPECT_DOUBLE_EQ(closing.radius, 12);
  EXPECT_DOUBLE_EQ(mv::closingFlight(fit, away.rect, 12, 0).radius, 0);

  EXPECT_DOUBLE_EQ(mv::veil(mv::Phase::opening, 0, 0, 1, {}), 0);
  EXPECT_DOUBLE_EQ(mv::veil(mv::Phase::settled, 1, 0, 1, {}), 1);
  EXPECT_NEAR(mv::veil(mv::Phase::settled, 1, 0, 1, {0, 280}), 0.12, 1e-9);
  // Closing fades from the veil passed in, here 0.5, and not from full black, so a picture let go
  // in mid-drag does not darken again.
  EXPECT_NEAR(mv::veil(mv::Phase::closing, 1, 0, 0.5, {}), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(mv::veil(mv::Phase::closing, 1, 1, 0.5, {}), 0);
  // The shrinking stops at 0.82: a drag of 140 already gives 0.91, and 560 goes no lower than 280
  // would.
  EXPECT_DOUBLE_EQ(mv::dragScale({0, 560}), 0.82);
  // The scale is 0.91, so 400 becomes 364. The middle moves down from 400 to 540, and the top is
  // 540 - 182 = 358.
  expectNear(mv::draggedRect(fit, {0, 140}), {18, 358, 364, 364}, "dragged half way");
}

TEST(MediaViewerDismiss, ReleaseAndDamping) {
  struct Case {
    const char* what;
    QPointF drag;
    QPointF velocity;
    bool closes;
  };
  // Both limits are strict: more than 88 px or more than 760 px/s closes. Sideways either sign
  // counts, even a fling against the drag; upward neither distance nor speed closes.
  const Case cases[] = {
      {"down 89 closes", {0, 89}, {}, true},
      {"down 88 snaps back", {0, 88}, {0, 100}, false},
      {"down 88 flung at 761 closes", {0, 88}, {0, 761}, true},
      {"up 500 snaps back", {0, -500}, {}, false},
      {"upward fling snaps back", {0, -20}, {0, -3000}, false},
      {"sideways 89 closes", {89, 0}, {}, true},
      {"sideways -89 closes", {-89, 0}, {}, true},
      {"sideways fling 761 closes", {10, 0}, {-761, 0}, true},
      {"sideways 760 px/s snaps back", {10, 0}, {760, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::dismissCloses(c.drag, c.velocity), c.closes) << c.what;

  // The damping applies to the accumulated value on every update.
  QPointF drag = mv::dismissUpdate({}, {0, -100});
  EXPECT_NEAR(drag.y(), -28, 1e-9);
  drag = mv::dismissUpdate(drag, {0, -100});
  // The second step gives -35.84 and not -56, because the earlier drag is damped again. Steps of
  // -100 therefore never carry the picture beyond about -39.
  EXPECT_NEAR(drag.y(), (-28 - 100) * 0.28, 1e-9);
  // Downward and sideways movement is added undamped.
  EXPECT_EQ(mv::dismissUpdate({5, 10}, {3, 20}), QPointF(8, 30));
}

TEST(MediaViewerZoom, StepsClampAndRead) {
  const QPointF centre(200, 400);
  QTransform m;
  // Factors multiply, 1.25 to the fourth power being 2.44140625.
  for (int i = 0; i < 4; ++i) m = mv::zoomBy(m, centre, 1.25);
  EXPECT_NEAR(mv::scaleOf(m), 2.44140625, 1e-9);
  m = mv::zoomBy(m, centre, 1.25);
  EXPECT_NEAR(mv::scaleOf(m), 3.0517578125, 1e-9);
  // The centre stays where it was: the zoom is about it.
  EXPECT_NEAR(m.map(centre).x(), centre.x(), 1e-9);
  for (int i = 0; i < 10; ++i) m = mv::zoomBy(m, centre, 1.25);
  // Fifteen steps would reach about 28, but the scale is held at 5.
  EXPECT_DOUBLE_EQ(mv::scaleOf(m), 5);
  EXPECT_TRUE(mv::zoomBy(m, centre, 0).isIdentity());
  // Zooming out below 1 gives the plain identity, so no shrunken or shifted picture remains.
  EXPECT_TRUE(mv::zoomBy(QTransform(), centre, 0.8).isIdentity());

  // The pan is kept: a panned matrix zoomed about the centre moves its point
  // by the same scale.
  QTransform panned = QTransform::fromScale(2, 2) * QTransform::fromTranslate(30, 0);
  const QTransform more = mv::zoomBy(panned, centre, 1.5);
  EXPECT_NEAR(mv::scaleOf(more), 3, 1e-9);
  // The origin lies 170 left of the centre; times 1.5 that is 255, which lands it at x = -55.
  EXPECT_NEAR(more.map(QPointF(0, 0)).x(), (30 - 200) * 1.5 + 200, 1e-9);

  // A pinch about the pointer keeps the pointer's point.
  const QTransform pinched = mv::zoomAbout(QTransform(), QPointF(50, 60), 2);
  EXPECT_EQ(pinched.map(QPointF(50, 60)), QPointF(50, 60));
  // 2 * 0.1 = 0.2 falls below 1, so the pinch point is given up and the matrix resets.
  EXPECT_TRUE(mv::zoomAbout(pinched, QPointF(50, 60), 0.1).isIdentity());

  // Three bands, so a scale slightly above 1 need not snap: 1.03 is left as it is yet does not
  // count as zoomed, and only values nearer 1 reset.
  EXPECT_EQ(mv::readZoom(1.06), mv::ZoomRead::zoomed);
  EXPECT_EQ(mv::readZoom(1.03), mv::ZoomRead::unzoomed);  // stays on screen, counts unzoomed
  EXPECT_EQ(mv::readZoom(1.01), mv::ZoomRead::reset);
}

TEST(MediaViewerVideo, ClockResumeAndSteps) {
  // Minutes run on past 60 with no hours field: 3725 s is 62 * 60 + 5. Part seconds are cut off,
  // not rounded, and negative times read as zero.
  EXPECT_EQ(mv::clock(3725000), "62:05");
  EXPECT_EQ(mv::clock(0), "00:00");
  EXPECT_EQ(mv::clock(59999), "00:59");
  EXPECT_EQ(mv::clock(-5), "00:00");

  struct Resume {
    const char* what;
    qint64 at, duration;
    bool resumes;
  };
  // A position resumes if it is above 0 and more than 1000 ms before the end. A duration of 0
  // means unknown, and then the end is not checked.
  const Resume resumes[] = {
      {"12 s of 60", 12000, 60000, true},
      {"within the last second", 59500, 60000, false},
      {"exactly 1 s before the end", 59000, 60000, false},
      {"unknown duration", 12000, 0, true},
      {"nothing to resume", 0, 60000, false},
  };
  for (const Resume& r : resumes) EXPECT_EQ(mv::resumes(r.at, r.duration), r.resumes) << r.what;

  // With 200 ms left playback starts over, with 300 ms left it does not. An unknown duration never
  // restarts, as no end is known.
  EXPECT_TRUE(mv::restarts(59800, 60000));
  EXPECT_FALSE(mv::restarts(59700, 60000));
  EXPECT_FALSE(mv::restarts(59800, 0));
  EXPECT_EQ(mv::stepTarget(3000, -5000, 60000), 0);
  EXPECT_EQ(mv::stepTarget(58000, 5000, 60000), 60000);
  // Without a duration only the lower bound of 0 applies, so 58000 + 5000 is not cut.
  EXPECT_EQ(mv::stepTarget(58000, 5000, 0), 63000);
  // More than 120 ms must have passed since the last seek; exactly 120 is still too soon.
  EXPECT_FALSE(mv::scrubSeekDue(1120, 1000));
  EXPECT_TRUE(mv::scrubSeekDue(1121, 1000));
  // An unknown duration still gets a range of 1, so the slider never has an empty one.
  EXPECT_DOUBLE_EQ(mv::sliderMax(0), 1);
  // A position past the end is cut to the duration; a value being scrubbed, when there is one,
  // replaces the position.
  EXPECT_DOUBLE_EQ(mv::sliderValue(std::nullopt, 70000, 60000), 60000);
  EXPECT_DOUBLE_EQ(mv::sliderValue(2500.0, 70000, 60000), 2500);

  // The index counts from 0 and is shown from 1; a single item gets no count.
  EXPECT_EQ(mv::subtitle("12:00", 2, 7), "12:00  3/7");
  EXPECT_EQ(mv::subtitle("12:00", 0, 1), "12:00");
}

}  // namespace
