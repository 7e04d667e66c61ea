// Pictures of the media composer, saved under the build folder's "shots"
// for a look by eye, each checked for what it must show.
#include <QThreadPool>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "fake_video_player.h"
#include "media/media_composer.h"

namespace {

using editing_test::encoded;

// How far two colours lie apart, channel by channel.
int distance(QColor a, QColor b) {
  // Sums the three differences, so equal colours give 0 and black against white gives 765. Alpha
  // is left out.
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
// Pixels of `shot` inside `box` (widget pixels) near `color`.
int near(const QImage& shot, const QRect& box, QColor color, int slack = 40) {
  int n = 0;
  // Clipping to the shot keeps pixelColor inside the image; a box wholly outside it counts 0.
  const QRect in = box.intersected(shot.rect());
  // Steps by two both ways, so the result is about a quarter of the matching pixels. Thresholds
  // built from an area must divide by 4 first.
  for (int y = in.top(); y <= in.bottom(); y += 2) {
    for (int x = in.left(); x <= in.right(); x += 2) n += distance(shot.pixelColor(x, y), color) <= slack ? 1 : 0;
  }
  return n;
}
// Gives the child's rectangle in the coordinates of `in`. Callers use it to index a shot of that
// window, which fits while one image pixel stands for one widget pixel.
QRect boxOf(QWidget* child, QWidget* in) { return QRect(child->mapTo(in, QPoint(0, 0)), child->size()); }

// Opens a composer over fake players and a send that stays pending, and waits until nothing moves
// before a shot is taken. The tests find widgets by object name, map them into the window and
// count pixels near an expected colour there.
class MediaComposerGallery : public editing_test::EditingPages {
 protected:
  void TearDown() override {
    // The QPointer is null when a test has already deleted its sheet, so this can't delete twice.
    // The sheet goes before the base class takes down what it was built on.
    if (composer) delete composer.data();
    reap();
    EditingPages::TearDown();
  }
  MediaComposer* open(QList<PickedFile> files, bool compact = true) {
    composer = new MediaComposer(
        stack, std::move(files), compact,
        [this](QString, QList<PickedFile>) -> QCoro::Task<QString> {
          // Each send gets a new outcome and parks on it, which keeps the sheet in its busy state
          // until the test calls succeed on `held`.
          held = std::make_shared<async_detail::Outcome<QString>>();
          const QString answer = co_await async_detail::awaitOutcome<QString, false>(held);
          co_return answer;
        },
        hostMedia(), [this](const QString& path) {
          VideoPlayerRef made = players.make(path);
          // Gives the fake ten seconds before the sheet sees it, matching the length of the picked
          // clip below.
          static_cast<FakeVideoPlayer*>(made.get())->duration = 10'000;
          return made;
        });
    composer->open();
    // Waiting for the pool ends the decoding work, but its results still have to reach the sheet
    // through the event loop, hence the settling that follows.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(settleUntil([&] { return composer->decoding() == 0 && composer->value() >= 1.0; }));
    if (compact) {
      QWidget* pages = composer->findChild<QWidget*>(QStringLiteral("mediaPages"));
      // The pages' height approaches its target over time; a shot before it is within a pixel
      // would measure a size in between.
      EXPECT_TRUE(settleUntil([&] { return std::abs(pages->height() - composer->previewHeight()) < 1; }))
          << "the height settles";
    }
    return composer;
  }
  QImage shot(const QString& name) { return editing_test::shoot(window.get(), name); }

  QPointer<MediaComposer> composer;
  FakePlayers players;
  std::shared_ptr<async_detail::Outcome<QString>> held;
};

const QColor kGreen(0x3a, 0x8f, 0x5c);
// fromRgba reads the value as alpha, red, green, blue, so this is an opaque 1A 7F FB.
const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);

QImage landscape() {
  QImage image(400, 240, QImage::Format_RGB32);
  image.fill(kGreen);
  return image;
}

TEST_F(MediaComposerGallery, APicturePageThenTheEmojiGridThenBusy) {
  MediaComposer* sheet = open({PickedFile{"hill.png", "image/png", encoded(landscape()), 0, {}, 0, {}},
                               PickedFile{"doc.pdf", "application/pdf", "pdf", 0, {}, 0, {}}});
  QImage picture = shot(QStringLiteral("composer_picture.png"));
  QWidget* pages = sheet->findChild<QWidget*>(QStringLiteral("mediaPages"));
  ASSERT_TRUE(pages);
  const QRect preview = boxOf(pages, window.get());
  // 400 by 240 is a ratio of 5/3, so a card 388 wide shows it 388 / (5/3) = 232.8 high.
  EXPECT_NEAR(preview.height(), 388 / (5.0 / 3), 1) << "the card's width over the picture's ratio";
  // Dividing by 4 allows for the sampling in near(); dividing by 3 then asks that at least a third
  // of the page be green.
  EXPECT_GT(near(picture, preview, kGreen), preview.width() * preview.height() / 4 / 3)
      << "the picture fills most of its page";
  EXPECT_EQ(sheet->counter(), QStringLiteral("1/2"));
  QWidget* send = sheet->findChild<QWidget*>(QStringLiteral("mediaSend"));
  EXPECT_GT(near(picture, boxOf(send, window.get()), kAccent, 10), 100) << "the send button on the accent blue";

  sheet->toggleEmoji();
  test_support::drainEvents();
  QImage grid = shot(QStringLiteral("composer_emoji.png"));
  QWidget* cells = sheet->findChild<QWidget*>(QStringLiteral("mediaEmoji"));
  ASSERT_TRUE(cells && cells->isVisible());
  EXPECT_EQ(cells->height(), 180);
  // A pixel just inside the corner, clear of the emoji, serves as the grid's own background
  // colour.
  const QColor fill = grid.pixelColor(boxOf(cells, window.get()).topLeft() + QPoint(2, 2));
  const int background = near(grid, boxOf(cells, window.get()), fill, 10);
  // At most nine tenths of the sampled points may be background, so an empty grid fails.
  EXPECT_LT(background, cells->width() * cells->height() / 4 * 9 / 10) << "emoji are drawn";

  sheet->submit();
  test_support::drainEvents();
  QImage busy = shot(QStringLiteral("composer_busy.png"));
  // The two blues differ by 13 + 25 + 19 = 57, so with slacks of 10 and 4 no pixel can count as
  // both.
  EXPECT_GT(near(busy, boxOf(send, window.get()), QColor::fromRgba(0xFF0D66E8), 10), 100) << "the darker blue while sending";
  EXPECT_EQ(near(busy, boxOf(send, window.get()), kAccent, 4), 0);
  // Resumes the parked send so that its coroutine finishes before teardown.
  held->succeed(QStringLiteral("x"));
  test_support::drainEvents();
}

TEST_F(MediaComposerGallery, AVideoPageWithItsOptionsAndTheFullLayout) {
  // 10'000'000 bytes over 10 s is 8 Mbit/s, heavy enough for the sheet to move from original to
  // high by itself. The highlight checked below rests on that.
  MediaComposer* sheet = open({PickedFile{"clip.mp4", "video/mp4", {}, 10, "/v/clip.mp4", 10'000'000, {}}});
  ASSERT_TRUE(sheet->previewPlayer());
  QImage video = shot(QStringLiteral("composer_video.png"));
  QWidget* options = sheet->findChild<QWidget*>(QStringLiteral("mediaOptions"));
  ASSERT_TRUE(options && options->isVisible());
  const QRect row = boxOf(options, window.get());
  // "高" is chosen: the second of the four choices after the mute toggle.
  const double choice = (row.width() - 50 - 18) / 4.0;
  // The choices begin 50 pixels in, after the mute toggle. Each box is inset by 6 on both sides,
  // hence the 12 taken off its width.
  const QRect high(row.left() + 50 + int(choice) + 6, row.top() + 8, int(choice) - 12, 30);
  const QRect original(row.left() + 56, row.top() + 8, int(choice) - 12, 30);
  // A quarter of the pixels are sampled, so an eighth of the area means about half of the box in
  // the accent colour.
  EXPECT_GT(near(video, high, kAccent, 10), high.width() * high.height() / 8) << "high selected";
  EXPECT_EQ(near(video, original, kAccent, 10), 0);
  QWidget* pages = sheet->findChild<QWidget*>(QStringLiteral("mediaPages"));
  EXPECT_GT(near(video, boxOf(pages, window.get()), Qt::red, 30), 200) << "the playing frame";
  // The next open() overwrites `composer`, so the first sheet has to be gone before that or
  // teardown would lose track of it.
  delete sheet;
  reap();

  MediaComposer* full = open({PickedFile{"hill.png", "image/png", encoded(landscape()), 0, {}, 0, {}}}, false);
  QImage page = shot(QStringLiteral("composer_full.png"));
  // Two pixels from the left edge at half height lies outside any centred card, so a dark pixel
  // there shows that the page spans the window.
  EXPECT_LT(distance(page.pixelColor(2, page.height() / 2), QColor(0x0B, 0x0F, 0x17)), 12) << "a dark page to the edges";
  EXPECT_GT(near(page, boxOf(full->findChild<QWidget*>(QStringLiteral("mediaPages")), window.get()), kGreen), 2000);
  // The picture's two tools stand at the header's right end, in white.
  const QRect tools(window->width() - 110, 0, 110, 52);
  EXPECT_GT(near(page, tools, Qt::white, 60), 20);
  EXPECT_EQ(near(page, QRect(54, 0, 100, 52), Qt::white, 60), 0) << "nothing between the close button and the title";
}

}  // namespace
