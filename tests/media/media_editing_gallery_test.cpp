// Pictures of the editing pages, written under the build folder's "shots"
// for a look by eye and checked for what they must show: the trim page
// with thumbnails and a chosen span, the markup page with strokes and its
// colour bar, and both crop pages (the square one in both appearances).
#include <QTest>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "fake_video_player.h"
#include "kit/app_theme.h"
#include "media/crop_page.h"
#include "media/editing_views.h"
#include "media/markup_page.h"
#include "media/video_trim_page.h"
#include "picture_probes.h"

namespace {

using editing_test::shoot;
using picture_probes::countNear;

// Paints red at top left, green at top right, blue at bottom left and yellow at bottom right, so
// one pixel of a screenshot tells which part of the photo lies there. The right and bottom parts
// take what the halving leaves, such as 3 of 5 pixels, because the image is not filled beforehand.
QImage quadrants(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, w / 2, h / 2, QColor(0xE0, 0x40, 0x40));
  p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(0x40, 0xC0, 0x60));
  p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(0x40, 0x60, 0xE0));
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(0xF0, 0xD0, 0x40));
  return image;
}

class EditingGallery : public editing_test::EditingPages {};

TEST_F(EditingGallery, TheTrimPageShowsItsStripSpanAndChoices) {
  // Every other call gets an empty success so the page can go on. The 14 frames differ in hue
  // only, from 0 to 260 in steps of 20, which stays within the valid hue range.
  handler = [](const engine::MethodCall& call, engine::SharedMethodResult result) {
    if (call.method != "videoThumbs") return result->success();
    engine::EncodableList list;
    for (int i = 0; i < 14; ++i) {
      QImage frame(96, 54, QImage::Format_RGB32);
      frame.fill(QColor::fromHsv(i * 20, 120, 200));
      list.emplace_back(engine::EncodableValue(editing_test::encoded(frame, "JPG")));
    }
    result->success(engine::EncodableValue(list));
  };
  // Filled by the page's player factory below, so the test can drive the very player the page
  // shows.
  std::shared_ptr<FakeVideoPlayer> player;
  auto* page = push(new VideoTrimPage({QStringLiteral("/v.mp4"), QStringLiteral("high"), 80'000'000, 30'000}, hostMedia(),
                                      [&](const QString& path) {
                                        player = std::make_shared<FakeVideoPlayer>(path, FakeVideoPlayer::Load::succeed);
                                        return player;
                                      }));
  // The thumbnails come back over the channel, so the event loop has to run until all 14 are in
  // before the strip is worth a picture.
  ASSERT_TRUE(settleUntil([&] { return page->thumbCount() == 14; }));
  const double w = page->stripRect().width();
  // Takes hold of the strip at 0 ms and pulls to 12 s, which moves the span's start. The probes
  // below rely on that start falling between 0.1 and 0.3 of the strip's width.
  page->beginDrag(video_trim::xOf(page->span(), 0, w));
  page->dragTo(video_trim::xOf(page->span(), 12'000, w));
  page->endDrag();
  player->reach(20'000);
  page->toggleMute();
  test_support::drainEvents();
  const QImage shot = shoot(page, QStringLiteral("trim_page.png"));
  const QRect strip = page->stripRect().toRect();
  // The playhead at 20 s, in the accent blue, within the span.
  const int xp = strip.left() + int(video_trim::xOf(page->span(), 20'000, w));
  // Four pixels across absorb the rounding of the playhead's position, and two rows are left out
  // at top and bottom to keep clear of the frame's edge.
  EXPECT_GT(countNear(shot, QRect(xp - 2, strip.top() + 2, 4, strip.height() - 4), Zk::brand(), 40), 20);
  // Before the span the thumbnails lie under the shade; inside they are bright.
  const auto brightness = [&](int x) { return shot.pixelColor(x, strip.top() + 4).lightness(); };
  // All thumbnails share saturation 120 and value 200, so their lightness is about 153 whatever
  // the hue. A gap of 40 between the two spots therefore comes from the shade and not from
  // different pictures.
  EXPECT_LT(brightness(strip.left() + int(w * 0.1)), brightness(strip.left() + int(w * 0.4)) - 40);
  // The white frame's top edge over the span.
  EXPECT_GT(countNear(shot, QRect(strip.left() + int(w * 0.3), strip.top(), 40, 2), Qt::white, 30), 30);
  // The chosen quality on the accent blue, the muted toggle too.
  EXPECT_GT(countNear(shot, QRect(0, strip.bottom() + 8, page->width(), 50), Zk::brand(), 10), 1500);
}

TEST_F(EditingGallery, TheMarkupPageShowsStrokesOverThePhotoAndTheColourBar) {
  auto* page = push(new MarkupPage(editing_test::encoded(quadrants(800, 600))));
  ASSERT_TRUE(settleUntil([&] { return !page->loading(); }));
  test_support::drainEvents();
  const QRectF r = page->imageRect();
  page->colorBar()->setValue(0.5);
  // Sets the colour on the bar, clicks the bar at the same fraction of its width, then draws from
  // a to b in ten equal moves. The last move, at i = 10, lands on b.
  const auto stroke = [&](QPointF a, QPointF b, double colour) {
    page->colorBar()->setValue(colour);
    QTest::mouseClick(page->colorBar(), Qt::LeftButton, {},
                      QPoint(int(colour * page->colorBar()->width()), page->colorBar()->height() / 2));
    page->pressAt(a);
    for (int i = 1; i <= 10; ++i) page->moveTo(a + (b - a) * i / 10.0);
    page->release();
  };
  stroke(r.topLeft() + QPointF(20, 20), r.center(), 0.0);
  // The value comes to 0.8592, the place on the bar where the black check below expects its
  // colour.
  stroke(r.center(), r.bottomRight() - QPointF(30, 60), 0.78 + 0.22 * 0.36);
  stroke(QPointF(r.left() + 30, r.bottom() - 30), QPointF(r.right() - 30, r.bottom() - 40), 0.55);
  test_support::drainEvents();
  const QImage shot = shoot(page, QStringLiteral("markup_page.png"));
  EXPECT_GT(countNear(shot, r.toRect(), markup::markupColor(0.0), 30), 100) << "the red stroke";
  // The four quarters of the photo hold no black, so these pixels can only come from a stroke.
  EXPECT_GT(countNear(shot, r.toRect(), Qt::black, 20), 100) << "the black stroke";
  const QRect bar = QRect(page->colorBar()->pos(), page->colorBar()->size());
  // The two ends of the bar: the colour of value 0 at the left, white at the right.
  EXPECT_GT(countNear(shot, QRect(bar.left() + 2, bar.center().y() - 4, 6, 8), markup::markupColor(0), 40), 5);
  EXPECT_GT(countNear(shot, QRect(bar.right() - 6, bar.center().y() - 4, 3, 8), Qt::white, 30), 5);
  // Uniting the first and last slots gives one rectangle across the tools between them, enough to
  // count the bar's background around the icons.
  const QRectF tools = page->slotRect(MarkupPage::Tool::cancel).united(page->slotRect(MarkupPage::Tool::finish));
  EXPECT_GT(countNear(shot, tools.toRect(), QColor::fromRgba(0xFF2C2C2E), 4), 2000) << "the tool bar";
  EXPECT_GT(countNear(shot, page->slotRect(MarkupPage::Tool::finish).toRect(), Zk::brand(), 60), 10);
}

TEST_F(EditingGallery, TheSquareCropInBothAppearances) {
  for (const bool dark : {false, true}) {
    // The mode is set, the themes rebuilt and the events drained before the page is built, so the
    // page starts out in the appearance under test.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    test_support::drainEvents();
    auto* page = push(new CropPage(editing_test::encoded(quadrants(640, 320)), QStringLiteral("裁剪头像")));
    ASSERT_TRUE(settleUntil([&] { return !page->loading(); }));
    // Zoomed and moved off centre, the photo must still put red and yellow 20 pixels inside
    // opposite corners of the frame.
    page->setZoom(1.6);
    page->pan({-60, 30});
    test_support::drainEvents();
    const QImage shot = shoot(page, dark ? QStringLiteral("crop_page_dark.png") : QStringLiteral("crop_page_light.png"));
    const QRect f = page->frameRect().toRect();
    EXPECT_EQ(picture_probes::looksDark(shot.pixelColor(5, page->height() - 5)), dark);
    // The frame is covered by the picture alone, its four colours in place.
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(f.left() + 20, f.top() + 20), QColor(0xE0, 0x40, 0x40), 8));
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(f.right() - 20, f.bottom() - 20), QColor(0xF0, 0xD0, 0x40), 8));
    EXPECT_GT(countNear(shot, page->sliderRect().toRect(), Zk::brand(), 30), 50) << "the slider";
    // The page is closed before the next round changes the theme, so each picture shows a freshly
    // built page.
    page->back();
    reap();
  }
  // The theme mode outlives this test, so light is put back for the tests that follow.
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

TEST_F(EditingGallery, TheFreeCropDarkensAllButItsRectangle) {
  auto* page = push(new FrameCropPage(editing_test::encoded(quadrants(1000, 700))));
  ASSERT_TRUE(settleUntil([&] { return !page->loading(); }));
  test_support::drainEvents();
  // Starting at 0.2 across and 0.1 down leaves a surround on the left, where the outside probe
  // lands 10 pixels in from the view's edge.
  page->setCrop({0.2, 0.1, 0.7, 0.8});
  test_support::drainEvents();
  const QImage shot = shoot(page, QStringLiteral("frame_crop_page.png"));
  const QRectF c = page->cropRect();
  const QRectF v = page->view();
  const QColor inside = shot.pixelColor(int(c.left() + 40), int(c.top() + 40));
  const QColor outside = shot.pixelColor(int(v.left() + 10), int(v.top() + 40));
  EXPECT_TRUE(picture_probes::near(inside, QColor(0xE0, 0x40, 0x40), 8));
  // The red has lightness (224 + 64) / 2 = 144, so the surround must come out below about 72. Red
  // under 70 % black would be near 43.
  EXPECT_LT(outside.lightness(), inside.lightness() / 2) << "the surround under 70 % black";
  EXPECT_TRUE(picture_probes::near(shot.pixelColor(int(c.left() + 8), int(c.top()) + 1), Qt::white, 30))
      << "a corner mark";
  // The test sets no appearance, as this page is expected to have its own fixed dark colour.
  EXPECT_TRUE(picture_probes::near(shot.pixelColor(5, page->height() - 5), editing_views::darkPage(), 4));
}

}  // namespace
