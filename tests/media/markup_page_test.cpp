// The markup page: the pen colour scale, the drawing's gestures with undo
// and redo, and the finish that burns the strokes into the photo.
#include <atomic>

#include <QKeyEvent>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "picture_probes.h"
#include "kit/zk_overlays.h"
#include "media/editing_views.h"
#include "media/markup_page.h"
#include "media/markup_rules.h"
#include "worker_gate.h"

namespace {

using markup::Board;

// The format has no alpha, so pixels read back later compare as opaque colours.
QImage filled(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// The pages' screen copy: a coarse one at once, the smooth one from a
// worker; an answer for a size no longer asked for, or for a page that
// went, is dropped.
TEST(FittedPicture, TheSmoothCopyComesFromAWorkerAndOnlyForTheLatestSize) {
  // Stripes one pixel wide: a coarse copy keeps whole stripes, a smooth one
  // blends them into grey.
  QImage stripes(400, 300, QImage::Format_RGB32);
  // Even columns are black and odd ones white. Nearest sampling can give only 0 or 255, while
  // blending does not: at 80 wide each pixel covers five columns, two or three of them white,
  // which makes a grey of about 102 or 153.
  for (int x = 0; x < 400; ++x) {
    for (int y = 0; y < 300; ++y) stripes.setPixel(x, y, x % 2 ? 0xFFFFFFFF : 0xFF000000);
  }
  int ready = 0;
  editing_views::FittedPicture fitted([&] { ++ready; });
  const QImage& first = fitted.at(stripes, QSizeF(100, 75));
  EXPECT_EQ(first.size(), QSize(100, 75));
  EXPECT_FALSE(fitted.smooth());
  const int coarse = qGray(first.pixel(50, 30));
  EXPECT_TRUE(coarse == 0 || coarse == 255) << "no scaling work on this thread";
  fitted.at(stripes, QSizeF(80, 60));  // asked again before the first answer
  ASSERT_TRUE(test_support::spinUntil([&] { return fitted.smooth(); }));
  // The copy for 100 by 75 may still be in work when the newer one arrives. Waiting for the pool
  // and then draining gives its late answer every chance to be counted wrongly.
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
  EXPECT_EQ(ready, 1) << "the answer for the older size is dropped";
  const QImage& smooth = fitted.at(stripes, QSizeF(80, 60));
  EXPECT_EQ(smooth.size(), QSize(80, 60));
  const int blended = qGray(smooth.pixel(40, 30));
  EXPECT_TRUE(blended > 40 && blended < 215) << blended;

  auto gone = std::make_unique<editing_views::FittedPicture>([&] { ++ready; });
  gone->at(stripes, QSizeF(90, 60));
  // The picture goes while its copy may still be in work. The callback counts into a local of this
  // test, so a call after this point would show up in ready.
  gone.reset();
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
  EXPECT_EQ(ready, 1) << "nothing reaches a picture that went";
}

TEST(MarkupRules, TheColourScaleRunsThroughTheRainbowThenBrownBlackGreyAndWhite) {
  // The rainbow covers 0 to 0.78 and the hue grows evenly to 330: half way, at 0.39, it is 165.
  // The remaining 0.22 runs from brown through black at 35 % and grey at 70 % to white, so black
  // sits at 0.78 + 0.077 = 0.857. Values outside 0 to 1 take the colour of the nearer end.
  const QColor red = markup::markupColor(0);
  EXPECT_EQ(red.hsvHue(), 0);
  EXPECT_NEAR(red.hsvSaturationF(), 0.86, 0.01);
  EXPECT_EQ(red.value(), 255);
  EXPECT_EQ(markup::markupColor(-3), red);
  EXPECT_NEAR(markup::markupColor(0.39).hsvHue(), 165, 1);
  EXPECT_NEAR(markup::markupColor(0.7799).hsvHue(), 330, 1);
  EXPECT_EQ(markup::markupColor(0.78).rgb(), 0xFF5A3A22u);
  EXPECT_EQ(markup::markupColor(0.78 + 0.22 * 0.35).rgb(), 0xFF000000u);
  EXPECT_EQ(markup::markupColor(0.78 + 0.22 * 0.7).rgb(), 0xFFBDBDBDu);
  EXPECT_EQ(markup::markupColor(1).rgb(), 0xFFFFFFFFu);
  EXPECT_EQ(markup::markupColor(7).rgb(), 0xFFFFFFFFu);
}

class MarkupBoard : public ::testing::Test {
 protected:
  // The photo covers x from 100 to 500 and y from 100 to 400. Strokes are judged against this
  // rect, so it has to be set before the first start.
  void SetUp() override { board.imageRect = QRectF(100, 100, 400, 300); }
  // One start and two moves give a stroke of three points: the first, the middle and the last. The
  // eraser and snapshot tests rely on that middle point and that count.
  void line(QPointF from, QPointF to) {
    board.start(from, Qt::red);
    board.move((from + to) / 2);
    board.move(to);
    board.end();
  }
  Board board;
};

TEST_F(MarkupBoard, ATapLeavesADotThatUndoTakesBack) {
  ASSERT_TRUE(board.start({200, 200}, Qt::red));
  board.end();
  ASSERT_EQ(board.strokes().size(), 1);
  // The point is kept twice, which gives the painter a segment of no length to draw as a dot.
  EXPECT_EQ(board.strokes()[0].points, (QList<QPointF>{{200, 200}, {200, 200}}));
  QImage canvas = filled(600, 500, Qt::white);
  {
    // The inner block ends the painter before the canvas is read. The picture is null, so only the
    // strokes are painted over the white.
    QPainter p(&canvas);
    markup::paintMarkup(p, QImage(), board.imageRect, board.strokes());
  }
  EXPECT_EQ(QColor(canvas.pixel(200, 200)), QColor(Qt::red)) << "the dot is drawn";
  board.undo();
  EXPECT_TRUE(board.strokes().isEmpty());
  EXPECT_TRUE(board.canRedo());
}

TEST_F(MarkupBoard, StrokesStartOnlyOnThePhotoButFollowThePointerOffIt) {
  EXPECT_FALSE(board.start({50, 50}, Qt::red));
  // After a refused start there is no stroke to extend, so the move and the end do nothing, even
  // though the pointer is now over the photo, and no undo step is left behind.
  board.move({200, 200});
  board.end();
  EXPECT_TRUE(board.strokes().isEmpty());
  EXPECT_FALSE(board.canUndo());
  line({480, 200}, {700, 200});
  ASSERT_EQ(board.strokes().size(), 1);
  // The end stays at x = 700, well past the photo's right edge at 500; points are not clamped.
  EXPECT_EQ(board.strokes()[0].points.last(), QPointF(700, 200));
}

TEST_F(MarkupBoard, TheEraserTakesWholeStrokesWithinReachAndAMissChangesNoStack) {
  line({120, 120}, {300, 120});
  line({120, 300}, {300, 300});
  board.undo();
  board.redo();
  board.undo();  // one on the redo stack
  ASSERT_EQ(board.strokes().size(), 1);
  board.redo();
  ASSERT_EQ(board.undoDepth(), 2);
  board.undo();
  ASSERT_EQ(board.redoDepth(), 1);
  board.eraser = true;
  // The one stroke left runs along y = 120, more than 250 px away. The line at y = 300 has been
  // undone and is not there to be hit.
  line({400, 380}, {420, 390});  // nowhere near
  EXPECT_EQ(board.undoDepth(), 1);
  EXPECT_EQ(board.redoDepth(), 1) << "a pass that hit nothing keeps the redo stack";
  // The first stroke runs from x = 120 to 300, so its middle point is at 210. The eraser leaves no
  // stroke of its own.
  board.start({210, 141}, Qt::red);  // 21 px below the first stroke's middle point
  board.end();
  EXPECT_TRUE(board.strokes().isEmpty());
  // Erasing is a new change like drawing, so the undone second line can no longer be brought back.
  EXPECT_EQ(board.redoDepth(), 0);
}

TEST_F(MarkupBoard, UndoAndRedoWalkThroughSnapshotsThatLaterStrokesNeverReach) {
  struct Step {
    char op;  // 'l' a line, 'u' undo, 'r' redo
    int strokes, undo, redo;
  };
  // Each row gives the expected counts after the step. The fifth undoes with nothing left and the
  // eighth redoes with nothing ahead; both change nothing. The seventh draws after an undo, which
  // empties the redo stack.
  const Step steps[] = {{'l', 1, 1, 0}, {'l', 2, 2, 0}, {'u', 1, 1, 1}, {'u', 0, 0, 2}, {'u', 0, 0, 2},
                        {'r', 1, 1, 1}, {'l', 2, 2, 0}, {'r', 2, 2, 0}, {'u', 1, 1, 1}, {'r', 2, 2, 0}};
  int i = 0;
  for (const Step& s : steps) {
    // The step index moves each line down by 10, so no two lines coincide and all of them start on
    // the photo.
    if (s.op == 'l') line({150, 150 + 10.0 * i}, {350, 150 + 10.0 * i});
    if (s.op == 'u') board.undo();
    if (s.op == 'r') board.redo();
    ++i;
    EXPECT_EQ(board.strokes().size(), s.strokes) << "step " << i;
    EXPECT_EQ(board.undoDepth(), s.undo) << "step " << i;
    EXPECT_EQ(board.redoDepth(), s.redo) << "step " << i;
  }
  // The snapshot under the last stroke still has its first stroke's three points.
  board.undo();
  ASSERT_EQ(board.strokes().size(), 1);
  EXPECT_EQ(board.strokes()[0].points.size(), 3);
}

TEST(MarkupRules, DrawingsAreTheSameByTheirCountsAlone) {
  const markup::Drawing a{{Qt::red, {{0, 0}, {1, 1}}}};
  const markup::Drawing moved{{Qt::blue, {{5, 5}, {9, 9}}}};
  const markup::Drawing longer{{Qt::red, {{0, 0}, {1, 1}, {2, 2}}}};
  // Both have one stroke of two points, which is enough: colours and positions are not compared.
  // One more point in a stroke or a different number of strokes makes them differ.
  EXPECT_TRUE(markup::same(a, moved));
  EXPECT_FALSE(markup::same(a, longer));
  EXPECT_FALSE(markup::same(a, {}));
}

class MarkupPageTest : public editing_test::EditingPages {
 protected:
  // The width decides how large the photo is shown, so it is set before the page is pushed.
  // Loading also ends for bytes that do not decode, and then the page comes back with an error and
  // no picture.
  MarkupPage* openPage(const QByteArray& bytes, int width = 420) {
    window->resize(width, 760);
    stack->setGeometry(window->rect());
    auto* page = push(new MarkupPage(bytes));
    EXPECT_TRUE(settleUntil([&] { return !page->loading(); }));
    test_support::drainEvents();
    return page;
  }
  // Points are in the page's coordinates, not the photo's, so callers add the corner of imageRect.
  void stroke(MarkupPage* page, QPointF from, QPointF to) {
    page->pressAt(from);
    page->moveTo((from + to) / 2);
    page->moveTo(to);
    page->release();
  }
};

TEST_F(MarkupPageTest, FinishingWithoutAStrokeAnswersTheVeryBytes) {
  const QByteArray jpeg = editing_test::encoded(filled(300, 200, Qt::darkCyan), "JPG");
  MarkupPage* page = openPage(jpeg);
  page->use(MarkupPage::Tool::finish);
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  // The pointer form of the cast gives null for an empty or differently typed answer, so the test
  // fails cleanly and does not throw.
  const QByteArray* answer = std::any_cast<QByteArray>(&ended->value);
  ASSERT_TRUE(answer);
  // Encoding a JPEG again would be unlikely to give the same bytes, so equality shows that the
  // input was handed back untouched.
  EXPECT_EQ(*answer, jpeg);
}

TEST_F(MarkupPageTest, TheStrokesAreBurntInAtThePhotosOwnSize) {
  MarkupPage* page = openPage(editing_test::encoded(filled(4000, 3000, Qt::blue)), 400);
  const QRectF r = page->imageRect();
  ASSERT_EQ(r.size(), QSizeF(400, 300));
  // The photo is shown at a tenth, so this line from (50, 150) to (350, 150) lands at (500, 1500)
  // to (3500, 1500) in the result.
  stroke(page, r.topLeft() + QPointF(50, 150), r.topLeft() + QPointF(350, 150));
  page->use(MarkupPage::Tool::finish);
  EXPECT_TRUE(page->busy());
  EXPECT_FALSE(page->enabled(MarkupPage::Tool::cancel));
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  const QImage out = editing_test::decoded(ended->value);
  ASSERT_EQ(out.size(), QSize(4000, 3000));
  // 4.2 wide on a photo shown at a tenth: 42 pixels, from 1479 to 1521.
  const QColor pen = markup::markupColor(0);
  // The samples stay two or three pixels clear of the edges at 1479 and 1521, where smoothing may
  // mix pen and photo.
  for (int y : {1481, 1500, 1519}) EXPECT_TRUE(picture_probes::near(out.pixelColor(2000, y), pen, 8)) << y;
  for (int y : {1476, 1524}) EXPECT_EQ(out.pixelColor(2000, y), QColor(Qt::blue)) << y;
  EXPECT_EQ(out.pixelColor(300, 1500), QColor(Qt::blue)) << "the line starts at 500 (a 21 px cap)";
  // x = 490 lies before the line's start at 500 but inside the round cap, which reaches back to
  // 479.
  EXPECT_TRUE(picture_probes::near(out.pixelColor(490, 1500), pen, 8));
}

TEST_F(MarkupPageTest, OneFinishAtATimeAndAFailedOneToastsAndKeepsTheDrawing) {
  MarkupPage* page = openPage(editing_test::encoded(filled(300, 200, Qt::darkCyan)));
  const QRectF r = page->imageRect();
  stroke(page, r.center(), r.center() + QPointF(40, 10));
  test_support::WorkerGate gate;
  gate.close();
  // Atomic, because the encoder counts on a worker while this thread reads the total.
  std::atomic<int> encodes{0};
  page->setEncoder([&](const QImage&) {
    ++encodes;
    gate.pass();
    // Empty bytes are how an encoder reports failure.
    return QByteArray();
  });
  page->finish();
  // The closed gate keeps the first finish busy, so this call and the undo after it arrive in the
  // middle of it and are ignored.
  page->finish();
  page->use(MarkupPage::Tool::undo);
  EXPECT_EQ(page->board().strokes().size(), 1) << "everything waits while busy";
  gate.open();
  // The encoder uses the gate and the counter by reference, so the test must see it finished
  // before these locals go.
  ASSERT_TRUE(settleUntil([&] { return !page->busy(); }));
  EXPECT_EQ(encodes.load(), 1);
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("批注没有保存下来"));
  EXPECT_EQ(page->board().strokes().size(), 1);
  EXPECT_FALSE(ended->done);
}

TEST_F(MarkupPageTest, LeavingMidFinishAnswersNothing) {
  MarkupPage* page = openPage(editing_test::encoded(filled(300, 200, Qt::darkCyan)));
  const QRectF r = page->imageRect();
  stroke(page, r.center(), r.center() + QPointF(40, 10));
  test_support::WorkerGate gate;
  gate.close();
  page->setEncoder([&](const QImage& image) {
    gate.pass();
    return markup::pngOf(image);
  });
  page->finish();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape leaves even during a finish, when the cancel tool is disabled.
  QApplication::sendEvent(page, &escape);
  reap();
  ASSERT_TRUE(ended->done);
  // The encoder is let go only after the page has answered, and it returns a valid PNG, so an
  // empty answer means the late result was dropped and not that encoding failed.
  gate.open();
  QThreadPool::globalInstance()->waitForDone();
  reap();
  EXPECT_FALSE(ended->value.has_value());
}

TEST_F(MarkupPageTest, APictureThatDoesNotDecodeSaysSoAndCancelStillLeaves) {
  MarkupPage* page = openPage(QByteArray("not a picture"));
  EXPECT_EQ(page->error(), QStringLiteral("这张图片打不开"));
  page->pressAt({200, 200});
  page->release();
  EXPECT_TRUE(page->board().strokes().isEmpty());
  // With no picture there is nothing to finish, so the page must stay open and leave the way out
  // to cancel.
  page->use(MarkupPage::Tool::finish);
  test_support::drainEvents();
  EXPECT_FALSE(ended->done);
  page->use(MarkupPage::Tool::cancel);
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  EXPECT_FALSE(ended->value.has_value());
}

TEST_F(MarkupPageTest, TheColourBarReportsWhereItIsTouched) {
  MarkupPage* page = openPage(editing_test::encoded(filled(300, 200, Qt::darkCyan)));
  ColorBar* bar = page->colorBar();
  const int w = bar->width();
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(w - 1, bar->height() / 2));
  EXPECT_NEAR(bar->value(), 1.0, 0.01);
  // A touch 40 px past the right end counts as the end itself, exactly 1.0, and the thumb stops
  // with its right edge on the bar's.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(w + 40, bar->height() / 2));
  EXPECT_EQ(bar->value(), 1.0);
  EXPECT_DOUBLE_EQ(bar->thumbLeft(), w - ColorBar::kThumb);
  EXPECT_EQ(page->penColor().rgb(), 0xFFFFFFFFu);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(0, bar->height() / 2));
  EXPECT_EQ(page->penColor(), markup::markupColor(0));
}

}  // namespace
