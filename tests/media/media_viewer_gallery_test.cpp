// Pictures of the viewer written as PNG files into the build folder
// ("media_viewer_gallery") and checked for what they must show: the settled
// picture with and without its bars, a page button under the pointer, a
// paused and a failed video, a caption of three lines.

#include <QDir>
#include <QImage>

#include "media_viewer_fixture.h"
#include "picture_probes.h"

namespace {

using namespace viewer_test;
namespace probes = picture_probes;

const QColor kRed(220, 30, 30);

class MediaViewerGallery : public MediaViewerTest {
 protected:
  QImage shoot(const char* name) {
    test_support::drainEvents();
    QImage shot(viewer->size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);  // anything the veil leaves shows as white
    viewer->render(&shot, {}, {}, QWidget::DrawChildren);
    const QString folder = QDir::current().filePath(QStringLiteral("media_viewer_gallery"));
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(shot.save(QDir(folder).filePath(QString::fromLatin1(name))));
    return shot;
  }
  // A picture page with its bytes decoded.
  void openPictures(QList<TextMessage> items, int start = 0) {
    open(std::move(items), start);
    ASSERT_TRUE(test_support::spinUntil([&] { return viewer->currentPane() && !viewer->currentPane()->shownImage().isNull(); }));
    advance(200ms);
  }
  static TextMessage redSquare(const QString& id, const QString& text = {}) {
    TextMessage m = picture(id, text);
    m.localBytes = png(kRed, {400, 400});
    return m;
  }
};

TEST_F(MediaViewerGallery, SettledPictureWithAndWithoutBars) {
  openPictures({redSquare("a"), redSquare("b"), redSquare("c")}, 1);
  const QImage bars = shoot("picture_bars.png");
  // The square fits between the bars: red in the middle, the bars dark and
  // written on, both page buttons over the picture's edges.
  EXPECT_TRUE(probes::near(probes::at(bars, {200, 400}), kRed, 24));
  EXPECT_TRUE(probes::looksDark(probes::at(bars, {300, 20})));
  EXPECT_GT(probes::distinctColours(bars, {56, 4, 200, 44}), 4) << "the name and the subtitle";
  EXPECT_GT(probes::distinctColours(bars, {0, 760, 400, 40}), 4) << "the actions";
  const QColor nextDisc = probes::at(bars, {400 - 48 + 18, 400});
  const QColor previousDisc = probes::at(bars, {48 - 18, 400});
  EXPECT_LT(nextDisc.red(), 160) << "a dark disc over the red";
  EXPECT_LT(previousDisc.red(), 160);

  viewer->toggleChrome();
  advance(300ms);
  const QImage bare = shoot("picture_bare.png");
  // Without bars the picture stands in the middle of the black veil.
  EXPECT_EQ(probes::distinctColours(bare, {0, 0, 400, 150}), 1);
  EXPECT_TRUE(probes::looksDark(probes::at(bare, {200, 20})));
  EXPECT_TRUE(probes::near(probes::at(bare, {200, 400}), kRed, 24));
  EXPECT_TRUE(probes::near(probes::at(bare, {30, 400}), kRed, 24)) << "no page button without the pointer";

  viewer->pointerAt(QPointF(380, 400));
  advance(200ms);
  const QImage hovered = shoot("picture_next_hovered.png");
  EXPECT_LT(probes::at(hovered, {400 - 48 + 18, 400}).red(), 160) << "the next button shows";
  EXPECT_TRUE(probes::near(probes::at(hovered, {30, 400}), kRed, 24)) << "the previous one does not";
}

TEST_F(MediaViewerGallery, PausedVideoWithItsControls) {
  open({clip("v")});
  key(Qt::Key_Space);
  advance(200ms);
  const QImage shot = shoot("video_paused.png");
  // The frame (red) fills its 16:9 box, the play disc in its middle with a
  // white mark; the controls' row above the actions holds the times.
  EXPECT_TRUE(probes::near(probes::at(shot, {60, 400}), QColor(Qt::red), 30));
  EXPECT_GT(probes::countNear(shot, {180, 354, 40, 40}, Qt::white, 40), 60);
  EXPECT_GT(probes::distinctColours(shot, {0, 800 - 104, 400, 56}), 4);
}

TEST_F(MediaViewerGallery, FailedVideo) {
  players.load = FakeVideoPlayer::Load::fail;
  open({clip("v")});
  const QImage shot = shoot("video_failed.png");
  EXPECT_TRUE(viewer->videoFailed());
  EXPECT_GT(probes::countNear(shot, {100, 350, 200, 100}, Qt::white, 60), 10) << "the failure text";
  EXPECT_EQ(probes::countNear(shot, {0, 60, 400, 600}, Qt::red, 30), 0) << "no frame";
}

TEST_F(MediaViewerGallery, ThreeLineCaption) {
  const QString text = QStringLiteral("第一行的说明文字\n第二行的说明文字\n第三行的说明文字\n第四行只在滚动后看见");
  openPictures({redSquare("a", text)});
  const QImage shot = shoot("caption.png");
  // The caption's box (64 high) sits above the actions in a taller bar.
  const QRect caption(16, 800 - 48 - 64, 368, 64);
  EXPECT_GT(probes::countNear(shot, caption, Qt::white, 80), 30);
  EXPECT_TRUE(probes::looksDark(probes::at(shot, {2, 800 - 48 - 64 + 2})));
  EXPECT_TRUE(probes::near(probes::at(shot, {200, 400}), kRed, 24));
}

}  // namespace
