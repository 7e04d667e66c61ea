// The crop pages: the square crop's zoom, pan and source rectangle, the
// free crop's handles and drags, and the pictures both save.
#include <QKeyEvent>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "kit/zk_overlays.h"
#include "media/crop_page.h"
#include "media/crop_rules.h"
#include "picture_probes.h"

namespace {

using crop::Fractions;
using crop::Handle;

// Red, green, blue and yellow quarters, split at the middle.
QImage quadrants(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, w / 2, h / 2, Qt::red);
  // Subtracting the half instead of reusing it gives the odd pixel to the right and bottom
  // quarters: a width of 5 splits into 2 and 3, with no column left unpainted.
  p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
  p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
  return image;
}

TEST(CropRules, TheSquareCoversTheFrameAtEveryZoomAndPan) {
  struct Case {
    QSizeF picture;
    double zoom;
    QPointF limits;
    QRectF source;  // unmoved
  };
  // The numbers follow from a 320 px frame that the shorter side fills at zoom 1. For 320 × 640 at
  // zoom 2 the picture shows at 640 × 1280, so it can move (640 - 320) / 2 = 160 sideways and
  // (1280 - 320) / 2 = 480 up or down. The frame then covers 320 / 2 = 160 source pixels, centred
  // at (80, 240).
  const Case cases[] = {
      {{640, 320}, 1, {160, 0}, {160, 0, 320, 320}},
      {{320, 320}, 1, {0, 0}, {0, 0, 320, 320}},
      {{100, 100}, 1, {0, 0}, {0, 0, 100, 100}},
      {{320, 640}, 2, {160, 480}, {80, 240, 160, 160}},
  };
  for (const Case& c : cases) {
    crop::Square s{c.picture, c.zoom, {}};
    EXPECT_EQ(s.limits(), c.limits) << c.picture.width();
    EXPECT_EQ(s.source(), c.source) << c.picture.width();
    s.pan({5000, -5000});
    EXPECT_EQ(s.offset, QPointF(c.limits.x(), -c.limits.y()));
  }
  // Zoomed in, pushed to a corner, zoomed out: the offset follows the limits.
  crop::Square s{{640, 320}, 1, {}};
  s.setZoom(3);
  // At zoom 3 the picture shows at 1920 × 960, which leaves 800 and 320 px of travel.
  s.pan({-10000, -10000});
  EXPECT_EQ(s.offset, QPointF(-800, -320));
  // Back at zoom 1 the limits shrink to 160 and 0, and the old offset must be clamped to them or
  // the frame would show space beyond the picture.
  s.setZoom(1);
  EXPECT_EQ(s.offset, QPointF(-160, 0));
  EXPECT_EQ(s.source(), QRectF(320, 0, 320, 320)) << "the right edge, nothing beyond it";
  s.setZoom(9);
  EXPECT_EQ(s.zoom, 3);
}

TEST(CropRules, APressTakesTheFirstHandleOfTheTable) {
  const QRectF r(100, 100, 200, 200);  // right 300, bottom 300
  struct Case {
    QPointF at;
    Handle want;
    const char* why;
  };
  // The reach is 28 px, end included, both inwards and outwards: y = 72 still takes the top at
  // 100, while x = 129 is too far in from the left at 100 and moves the whole crop. Corners win
  // over edges, so a point near two edges resizes both.
  const Case cases[] = {
      {{110, 110}, Handle::topLeft, "near both the left and the top, inside"},
      {{290, 90}, Handle::topRight, ""},
      {{90, 310}, Handle::bottomLeft, ""},
      {{328, 328}, Handle::bottomRight, "28 px off the corner"},
      {{120, 200}, Handle::left, "inside, near one edge: that edge"},
      {{280, 200}, Handle::right, ""},
      {{200, 72}, Handle::top, ""},
      {{200, 320}, Handle::bottom, ""},
      {{200, 200}, Handle::move, "the middle"},
      {{129, 200}, Handle::move, "29 px in from the left"},
      {{100, 329}, Handle::none, "on the left line's extension, 29 px past its end"},
      {{50, 50}, Handle::none, "outside and away"},
      {{329, 200}, Handle::none, "29 px right of the right edge"},
  };
  for (const Case& c : cases) EXPECT_EQ(crop::hit(r, c.at), c.want) << c.at.x() << "," << c.at.y() << " " << c.why;
}

TEST(CropRules, DragsKeepTheSmallestSideAndAMoveKeepsTheSize) {
  const QRectF view(0, 0, 1000, 500);
  const Fractions start;  // 0.06 .. 0.94
  struct Case {
    Handle handle;
    QPointF delta;
    Fractions want;
  };
  // Deltas are pixels of the 1000 × 500 view and become fractions of it; the smallest side is
  // 0.12. Pulling the left edge by 2000 px stops at 0.94 - 0.12 = 0.82. A move of (300, 200) asks
  // for 0.3 and 0.4, but only 0.06 is free on either axis, so the crop stops at 0.12 to 1 and
  // keeps its side of 0.88.
  const Case cases[] = {
      {Handle::left, {2000, 0}, {0.82, 0.06, 0.94, 0.94}},
      {Handle::left, {-500, 0}, {0, 0.06, 0.94, 0.94}},
      {Handle::right, {100, 0}, {0.06, 0.06, 1, 0.94}},
      {Handle::bottom, {0, -1000}, {0.06, 0.06, 0.94, 0.18}},
      {Handle::topLeft, {5000, 5000}, {0.82, 0.82, 0.94, 0.94}},
      {Handle::bottomRight, {-5000, -5000}, {0.06, 0.06, 0.18, 0.18}},
      {Handle::move, {-300, 0}, {0, 0.06, 0.88, 0.94}},
      {Handle::move, {300, 200}, {0.12, 0.12, 1, 1}},
      {Handle::none, {300, 200}, start},
  };
  for (const Case& c : cases) {
    const Fractions got = crop::drag(start, c.handle, c.delta, view);
    EXPECT_NEAR(got.l, c.want.l, 1e-9) << int(c.handle);
    EXPECT_NEAR(got.t, c.want.t, 1e-9) << int(c.handle);
    EXPECT_NEAR(got.r, c.want.r, 1e-9) << int(c.handle);
    EXPECT_NEAR(got.b, c.want.b, 1e-9) << int(c.handle);
  }
  // An empty view has no size to turn pixels into fractions, so the drag must leave the crop as it
  // was.
  EXPECT_EQ(crop::drag(start, Handle::move, {10, 10}, QRectF()), start) << "no view yet";
}

class CropPageTest : public editing_test::EditingPages {
 protected:
  // Returns the page under its own type, so a test can call what only that page has. The picture
  // loads after the push, and acting before loading() turns false would test a page without one.
  // EXPECT is used because ASSERT cannot return from a function that yields a value.
  template <typename Page>
  Page* openPage(Page* page) {
    push(page);
    EXPECT_TRUE(settleUntil([&] { return !page->loading(); }));
    test_support::drainEvents();
    return page;
  }
};

TEST_F(CropPageTest, TheSquareCropSavesTheFramedPixelsAt512) {
  auto* page = openPage(new CropPage(editing_test::encoded(quadrants(640, 320)), QStringLiteral("裁剪头像"), false));
  EXPECT_EQ(page->actionText(), QStringLiteral("裁剪"));
  page->pan({100, 300});
  // By the square's rules 100 px is within the sideways limit of 160, so the opposite pan undoes
  // it exactly. The vertical limit is 0, so that part is clamped away both times.
  page->pan({-100, -300});  // back where it was: the middle
  page->save();
  // Read before the event loop runs again: save() itself must switch the label and disable the
  // action.
  EXPECT_EQ(page->actionText(), QStringLiteral("处理中"));
  EXPECT_FALSE(page->actionEnabled());
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  const QImage out = editing_test::decoded(ended->value);
  ASSERT_EQ(out.size(), QSize(512, 512));
  // The crop (160, 0)-(480, 320) keeps the four quarters, each 256 square.
  EXPECT_EQ(out.pixelColor(10, 10), QColor(Qt::red));
  // 240 and 272 lie 16 px either side of the split at 256, clear of colours blended by the
  // scaling.
  EXPECT_EQ(out.pixelColor(240, 240), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(272, 240), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(500, 10), QColor(Qt::green));
  EXPECT_EQ(out.pixelColor(10, 500), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(500, 500), QColor(Qt::yellow));
}

TEST_F(CropPageTest, ASmallPictureIsScaledUpTo512) {
  auto* page = openPage(new CropPage(editing_test::encoded(quadrants(100, 100)), QStringLiteral("裁剪表情")));
  page->setZoom(1);
  page->save();
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  const QImage out = editing_test::decoded(ended->value);
  ASSERT_EQ(out.size(), QSize(512, 512));
  EXPECT_EQ(out.pixelColor(500, 500), QColor(Qt::yellow));
}

TEST_F(CropPageTest, TheFreeCropSavesItsSourcePixelsAtTheirOwnSize) {
  struct Case {
    Fractions crop;
    QSize size;
  };
  // The default crop runs from 0.06 to 0.94, so it keeps 0.88 of each side: 880 × 440 of 1000 ×
  // 500. Unlike the square crop, nothing is scaled to 512.
  for (const Case& c : {Case{Fractions{}, {880, 440}}, Case{Fractions{0, 0, 1, 1}, {1000, 500}}}) {
    auto* page = openPage(new FrameCropPage(editing_test::encoded(quadrants(1000, 500))));
    EXPECT_EQ(page->actionText(), QStringLiteral("完成"));
    ASSERT_GT(page->view().width(), 0);
    page->setCrop(c.crop);
    page->save();
    ASSERT_TRUE(settleUntil([&] { return ended->done; }));
    const QImage out = editing_test::decoded(ended->value);
    EXPECT_EQ(out.size(), c.size);
    EXPECT_EQ(out.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(out.width() - 2, out.height() - 2), QColor(Qt::yellow));
  }
}

TEST_F(CropPageTest, ADragOnTheFreeCropTakesItsHandleAndEndsWithIt) {
  auto* page = openPage(new FrameCropPage(editing_test::encoded(quadrants(1000, 500))));
  const QRectF r = page->cropRect();
  // 5 px inside the corner is within the 28 px reach of both edges.
  page->dragStart(r.topLeft() + QPointF(5, 5));
  EXPECT_EQ(page->handle(), Handle::topLeft);
  // The drag overshoots the view, so the left and top stop at 0 while the opposite corner stays at
  // 0.94.
  page->dragBy({-1000, -1000});
  page->dragEnd();
  EXPECT_EQ(page->handle(), Handle::none);
  EXPECT_EQ(page->crop(), (Fractions{0, 0, 0.94, 0.94}));
  page->dragStart({1, 1});  // outside and away: nothing moves
  page->dragBy({50, 50});
  EXPECT_EQ(page->crop(), (Fractions{0, 0, 0.94, 0.94}));
}

TEST_F(CropPageTest, AnEncoderGivingNothingLetsTheUserTryAgain) {
  for (const bool square : {true, false}) {
    // The two branches give different pointer types; casting one to the shared base lets the
    // conditional compile.
    CropPageBase* page = square ? static_cast<CropPageBase*>(openPage(new CropPage(
                                      editing_test::encoded(quadrants(64, 64)), QStringLiteral("裁剪头像"))))
                                : openPage(new FrameCropPage(editing_test::encoded(quadrants(64, 64))));
    // An empty result from the encoder counts as a failed save.
    page->setEncoder([](const QImage&) { return QByteArray(); });
    page->save();
    // Waits for the save rather than for the page to end, because a failed save keeps the page
    // open with its action enabled.
    ASSERT_TRUE(settleUntil([&] { return !page->saving(); }));
    EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("保存失败"));
    EXPECT_TRUE(page->actionEnabled());
    EXPECT_FALSE(ended->done);
    page->back();
    ASSERT_TRUE(settleUntil([&] { return ended->done; }));
    EXPECT_FALSE(ended->value.has_value());
    reap();
  }
}

TEST_F(CropPageTest, APictureThatDoesNotDecodeSaysSoAndBackLeaves) {
  auto* page = openPage(new FrameCropPage(QByteArray("<html>")));
  EXPECT_EQ(page->error(), QStringLiteral("这张图片打不开"));
  EXPECT_FALSE(page->actionEnabled());
  // The action is disabled, but save() is called directly as well: with no decoded picture it must
  // not produce a value.
  page->save();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(page, &escape);
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  EXPECT_FALSE(ended->value.has_value());
}

TEST_F(CropPageTest, ASaveThatEndsAfterThePageWentHandsNothingBack) {
  auto* page = openPage(new CropPage(editing_test::encoded(quadrants(640, 320)), QStringLiteral("裁剪头像")));
  page->save();
  // Leaves before the event loop has run, so the page ends while its save may still be going.
  page->back();
  reap();
  ASSERT_TRUE(ended->done);
  // Waits out the work on the global thread pool, so a save that ends late has had its chance to
  // hand over a value before the last check.
  QThreadPool::globalInstance()->waitForDone();
  reap();
  EXPECT_FALSE(ended->value.has_value());
}

}  // namespace
