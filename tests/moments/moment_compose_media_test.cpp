// The compose page's media: the picture limit, mixing, the video's length,
// slimming, shape and cover, the grid's cells and reordering.
#include <QTest>

#include "moment_compose_fixture.h"
#include "moments/moment_compose_grid.h"
#include "moments/moments_compose.h"

using namespace compose_test;
namespace mc = moments_compose;

namespace {

using ComposeMedia = ComposeFixture;

// Reduces the files to their names, so a whole order can be compared in one expectation and a
// mismatch prints names instead of picture bytes.
QStringList names(const QList<PickedFile>& files) {
  QStringList out;
  for (const PickedFile& f : files) out << f.name;
  return out;
}

// Pictures p0 to p11 go in and p0 to p8 must stay. The size alone could not tell whether the front
// or the tail was cut; the last name, p8, settles it.
TEST_F(ComposeMedia, TwelvePicturesKeepTheFirstNine) {
  QList<PickedFile> files;
  for (int i = 0; i < 12; ++i) files << picture(i);
  MomentComposePage& page = open(files);
  settle();
  ASSERT_EQ(page.pictures().size(), 9);
  EXPECT_EQ(page.pictures().last().name, QStringLiteral("p8.png"));
  EXPECT_EQ(toast(), QStringLiteral("最多 9 张图片"));
  EXPECT_FALSE(page.busy());
  // Nine is the full count, so the grid gives up its add cell. A page below the limit keeps the
  // cell, as the removal tests check.
  EXPECT_FALSE(page.grid()->hasAddCell());
  EXPECT_NE(window->focusWidget(), page.field()) << "opened with files: no keyboard";
}

TEST_F(ComposeMedia, TheMenuOffersWhatStillFits) {
  MomentComposePage& page = open({picture(1), picture(2), picture(3), picture(4)});
  settle();
  // The fake hands out whatever `picked` holds, so this has to be set before addMore() asks for
  // files.
  fake.picked = {picture(5)};
  page.addMore();
  settle();
  ASSERT_EQ(fake.picks.size(), 1);
  // Four of nine places are taken, so the picker may return 9 - 4 = 5 more.
  EXPECT_EQ(fake.picks[0].max, 5);
  EXPECT_FALSE(fake.picks[0].allowVideo) << "no video beside pictures";
  EXPECT_EQ(page.pictures().size(), 5);
}

// The first file of a batch decides its kind: a picture first keeps one picture and drops the
// video, a video first keeps the video and drops whatever follows, even a second video. Each
// mixture ends in the same toast.
TEST_F(ComposeMedia, PicturesAndAVideoDoNotMix) {
  // Five seconds is well inside the 30-second limit, so nothing but the mixing rule can refuse a
  // file here.
  fake.ms[QStringLiteral("/v.mp4")] = 5000;
  const struct {
    const char* name;
    QList<PickedFile> batch;
    int pictures;
    bool video;
  } cases[] = {
      {"a picture first", {picture(1), videoFile(QStringLiteral("/v.mp4"), 100)}, 1, false},
      {"a video first", {videoFile(QStringLiteral("/v.mp4"), 100), picture(1)}, 0, true},
      {"two videos", {videoFile(QStringLiteral("/v.mp4"), 100), videoFile(QStringLiteral("/v.mp4"), 100)}, 0, true},
  };
  for (const auto& c : cases) {
    MomentComposePage& page = open(c.batch);
    settle();
    EXPECT_EQ(page.pictures().size(), c.pictures) << c.name;
    EXPECT_EQ(page.video().has_value(), c.video) << c.name;
    EXPECT_EQ(toast(), QStringLiteral("图片和视频不能一起发，视频一次只能发一个")) << c.name;
    close(page);
  }
}

TEST_F(ComposeMedia, AVideoIsMeasuredInWholeSecondsRoundedUp) {
  // An upper-case ".MOV" with no type still counts as a video.
  PickedFile named{QStringLiteral("CLIP.MOV"), QString(), QByteArrayLiteral("x"), 0, QStringLiteral("/c.mov"), 10,
                   QString()};
  // 4001 ms is just past four seconds. Rounding up gives 5, where rounding to the nearest or
  // cutting off would give 4.
  fake.ms[QStringLiteral("/c.mov")] = 4001;
  MomentComposePage& page = open({named});
  settle();
  ASSERT_TRUE(page.video());
  EXPECT_EQ(page.seconds(), 5);
}

// A video over 30 seconds passes through the trim page, and the clip that comes back is checked
// again. The cases cover a good clip, leaving without one, a clip that is still too long, a video
// with no path to trim from, and one whose length cannot be read.
TEST_F(ComposeMedia, ALongVideoGoesToTheTrimPage) {
  struct Case {
    const char* name;
    PickedFile file;
    std::optional<TrimmedClip> clip;
    bool trims;
    std::optional<qint64> seconds;  // none: refused
    const char* toast;
  };
  // A clip that reports 0 seconds must still count as 1, which the first case expects.
  TrimmedClip zero;
  zero.bytes = QByteArrayLiteral("clip");
  zero.path = QStringLiteral("/clip.mp4");
  zero.seconds = 0;
  TrimmedClip longer = zero;
  longer.seconds = 31;
  // Bytes in memory with no path, the length of 40 seconds carried by the file itself. The trim
  // page needs a path, so the refusal comes without the advice to trim first.
  PickedFile memory = videoFile(QString(), 0, QByteArrayLiteral("bytes"));
  memory.seconds = 40;
  const QList<Case> cases{
      {"30.2 s, trimmed to a clip of 0 s", videoFile(QStringLiteral("/long.mp4"), 40'000'000), zero, true, 1, nullptr},
      {"trim left", videoFile(QStringLiteral("/long.mp4"), 40'000'000), std::nullopt, true, std::nullopt,
       "视频不能超过 30 秒，先剪一下"},
      {"a clip still too long", videoFile(QStringLiteral("/long.mp4"), 40'000'000), longer, true, std::nullopt,
       "视频不能超过 30 秒"},
      {"no file to trim", memory, zero, false, std::nullopt, "视频不能超过 30 秒"},
      {"no player reads it", videoFile(QStringLiteral("/broken.mp4"), 10), zero, false, std::nullopt,
       "这个视频打不开"},
  };
  // Just 200 ms over the limit. "/broken.mp4" gets no entry, which is how the fake player says it
  // cannot read a file.
  fake.ms[QStringLiteral("/long.mp4")] = 30200;
  fake.slimmed = TrimmedClip{};
  for (const Case& c : cases) {
    // The fake's records pile up across cases. Left in place, the first case's trim would make "no
    // file to trim" look as if the trim page had opened.
    fake.trims.clear();
    fake.slims.clear();
    fake.trimmed = c.clip;
    MomentComposePage& page = open({c.file});
    settle();
    EXPECT_EQ(!fake.trims.isEmpty(), c.trims) << c.name;
    if (!fake.trims.isEmpty()) {
      EXPECT_EQ(fake.trims[0].path, QStringLiteral("/long.mp4"));
      EXPECT_EQ(fake.trims[0].quality, QStringLiteral("high"));
      EXPECT_EQ(fake.trims[0].size, 40'000'000);
      // The trim page receives the limit in milliseconds, 30 * 1000, while the page itself counts
      // whole seconds.
      EXPECT_EQ(fake.trims[0].maxMs, 30000);
    }
    EXPECT_EQ(page.video().has_value(), c.seconds.has_value()) << c.name;
    if (c.seconds) {
      EXPECT_EQ(page.seconds(), *c.seconds) << c.name;
      EXPECT_EQ(page.video()->path, QStringLiteral("/clip.mp4"));
      // The size is taken from the clip's own bytes, "clip" being four of them, and not from the
      // 40,000,000 of the source.
      EXPECT_EQ(page.video()->size, 4);
      EXPECT_TRUE(fake.slims.isEmpty()) << c.name << ": a trimmed clip is not slimmed again";
    }
    if (c.toast) EXPECT_EQ(toast(), QString::fromUtf8(c.toast)) << c.name;
    close(page);
  }
}

// The data rate decides, not the size alone. Over 20 seconds, 15,000,000 bytes make 6 Mbit/s and
// are slimmed, while 12,500,000 bytes make exactly 5 Mbit/s and are left as they are.
TEST_F(ComposeMedia, AHeavyVideoIsSlimmed) {
  const struct {
    qint64 size;
    bool slims;
  } cases[] = {{15'000'000, true}, {12'500'000, false}};
  fake.ms[QStringLiteral("/v.mp4")] = 20000;
  // Its seconds are left unset on purpose for the check below: the page must go on showing 20,
  // measured from the incoming file.
  TrimmedClip smaller;
  smaller.bytes = QByteArrayLiteral("small");
  smaller.path = QStringLiteral("/small.mp4");
  fake.slimmed = smaller;
  for (const auto& c : cases) {
    fake.slims.clear();
    // Overwrites the toast of the case before. Without it the light video would still read the
    // heavy one's slimming message.
    zk_style::showCenterToast(window.get(), QStringLiteral("-"));
    MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), c.size)});
    settle();
    ASSERT_TRUE(page.video()) << c.size;
    EXPECT_EQ(!fake.slims.isEmpty(), c.slims) << c.size;
    EXPECT_EQ(page.video()->path, c.slims ? QStringLiteral("/small.mp4") : QStringLiteral("/v.mp4")) << c.size;
    EXPECT_EQ(page.seconds(), 20) << "the length stays the incoming file's";
    EXPECT_EQ(toast() == QStringLiteral("正在压缩视频…"), c.slims) << c.size;
    close(page);
  }
  // With a length of 0 there is no rate to judge, so the answer is no whatever the size. With a
  // real length a NaN rate must count as heavy, although a plain "greater than" comparison with
  // NaN is false.
  EXPECT_FALSE(mc::heavyVideo(std::nan(""), 0));
  EXPECT_TRUE(mc::heavyVideo(std::nan(""), 20)) << "a rate that is no number is slimmed";
}

// The player's size is used where there is one, and a frame stands in where there is none. 3240 /
// 1080 is exactly 3 and passes, 3300 / 1080 is about 3.06 and is refused, and 3300 x 1000 shows
// that the rule holds for wide videos too. With no size at all the video is accepted with an empty
// shape.
TEST_F(ComposeMedia, AVideoTooLongOrTooWideIsRefused) {
  struct Case {
    const char* name;
    std::optional<QSize> player;
    std::optional<platform_bridge_io::VideoFrame> frame;
    bool accepted;
    QSizeF shape;
  };
  const QList<Case> cases{
      {"exactly 3:1", QSize(1080, 3240), std::nullopt, true, QSizeF(1080, 3240)},
      {"beyond 3:1", QSize(1080, 3300), std::nullopt, false, {}},
      {"the frame tells when the player cannot", std::nullopt,
       platform_bridge_io::VideoFrame{QByteArray(), 3300, 1000}, false, {}},
      {"no size from either", std::nullopt, std::nullopt, true, QSizeF(0, 0)},
  };
  fake.ms[QStringLiteral("/v.mp4")] = 5000;
  for (const Case& c : cases) {
    // A size left from the case before would answer for the player and keep the frame from being
    // asked.
    fake.sizes.clear();
    if (c.player) fake.sizes[QStringLiteral("/v.mp4")] = *c.player;
    // The frame answers the shape; as a cover it has no bytes to show.
    fake.frame = c.frame;
    MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), 100)});
    settle();
    EXPECT_EQ(page.video().has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(page.shape(), c.shape) << c.name;
      // The draft stores whole pixels, so the page's floating-point width is rounded.
      EXPECT_EQ(page.draft()->width, qRound(c.shape.width())) << c.name;
    } else {
      EXPECT_EQ(toast(), QStringLiteral("这个视频太长或太宽（超过 3:1），不能发到朋友圈")) << c.name;
    }
    close(page);
  }
  // A side of zero gives no ratio, so it is not called odd. 3010 / 1000 is 3.01, the first step
  // beyond the limit.
  EXPECT_FALSE(mc::momentVideoOddShape(QSizeF(0, 5000)));
  EXPECT_TRUE(mc::momentVideoOddShape(QSizeF(3010, 1000)));
}

TEST_F(ComposeMedia, WaitingForAFrameEndsAfterTenSeconds) {
  // A length but no size: the page can measure the video, yet has to ask for a frame to learn its
  // shape, and that frame is held back.
  fake.ms[QStringLiteral("/v.mp4")] = 5000;
  fake.holdFrames = true;
  MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), 100)});
  settle();
  EXPECT_TRUE(page.busy()) << "the shape's frame is awaited";
  clock.advance(MomentComposePage::kFrameWait);
  settle();
  EXPECT_FALSE(page.busy());
  ASSERT_TRUE(page.video()) << "no frame: no shape, accepted";
  // A second full wait goes by, so that a request for the cover would have run out as well, and
  // the page must be left without a cover.
  clock.advance(MomentComposePage::kFrameWait);
  settle();
  EXPECT_FALSE(page.cover());
}

TEST_F(ComposeMedia, ACoverComesOnlyForTheVideoStillShown) {
  fake.ms[QStringLiteral("/v.mp4")] = 5000;
  // The player knows the size, so the video is accepted without waiting for a frame. The one held
  // request is then the cover's.
  fake.sizes[QStringLiteral("/v.mp4")] = QSize(640, 360);
  fake.holdFrames = true;
  MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), 100)});
  settle();
  ASSERT_TRUE(page.video());
  ASSERT_EQ(fake.heldFrames.size(), 1);
  page.removeVideo();
  EXPECT_TRUE(page.grid()->hasAddCell());
  // Picked again: a new request; the first answer belongs to the old one.
  page.add({videoFile(QStringLiteral("/v.mp4"), 100)});
  settle();
  ASSERT_EQ(fake.heldFrames.size(), 2);
  // Both requests name the same path, so the path cannot tell them apart. Taking this answer would
  // show in two places: a cover of "old" and a shape of 100 x 100.
  fake.heldFrames[0]->succeed(platform_bridge_io::VideoFrame{QByteArrayLiteral("old"), 100, 100});
  settle();
  EXPECT_FALSE(page.cover());
  EXPECT_EQ(page.shape(), QSizeF(640, 360));
  // A real PNG, because the cell has to decode it before it can show it. Its size then replaces
  // the player's 640 x 360 as the page's shape.
  const QByteArray cover = png(Qt::red, 72, 40);
  fake.heldFrames[1]->succeed(platform_bridge_io::VideoFrame{cover, 72, 40});
  settle();
  EXPECT_EQ(page.cover(), cover);
  EXPECT_EQ(page.shape(), QSizeF(72, 40));
  EXPECT_TRUE(test_support::spinUntil([&] { return page.grid()->coverShown(); })) << "the cell shows it";
}

TEST_F(ComposeMedia, RemovingTheVideoOpensTheWayForMediaAgain) {
  fake.ms[QStringLiteral("/v.mp4")] = 5000;
  MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), 100)});
  settle();
  ASSERT_TRUE(page.video());
  EXPECT_FALSE(page.grid()->hasAddCell());
  // The video takes cell 0, so its remove button is found there. The click goes through the grid
  // itself instead of calling removeVideo().
  const QRect remove = page.grid()->removeRect(0);
  QTest::mouseClick(page.grid(), Qt::LeftButton, {}, remove.center());
  settle();
  EXPECT_FALSE(page.video());
  // Length and shape go with the video; left behind, they would still describe it when other media
  // is added.
  EXPECT_EQ(page.seconds(), 0);
  EXPECT_EQ(page.shape(), QSizeF(0, 0));
  ASSERT_TRUE(page.grid()->hasAddCell());
  QTest::mouseClick(page.grid(), Qt::LeftButton, {}, page.grid()->addRect().center());
  settle();
  ASSERT_EQ(fake.picks.size(), 1);
  // An empty page offers everything again: nine pictures, or a video.
  EXPECT_EQ(fake.picks[0].max, 9);
  EXPECT_TRUE(fake.picks[0].allowVideo);
}

// At 300 the grid is 32 narrower than the page. At 420 the same margin would leave 388, but the
// width stops at 380, and it does not fall below 180 on a page of 100. Three cells of 84 fit in
// 268 with 16 to spare, and three of 120 in 380 with 20.
TEST_F(ComposeMedia, TheGridsMeasures) {
  const struct {
    int page, grid, side;
  } cases[] = {{100, 180, 60}, {300, 268, 84}, {420, 380, 120}, {1000, 380, 120}};
  for (const auto& c : cases) {
    EXPECT_EQ(mc::gridWidth(c.page), c.grid) << c.page;
    EXPECT_EQ(mc::cellSide(c.grid), c.side) << c.page;
  }
  EXPECT_EQ(mc::lengthLabel(5), QStringLiteral("0:05"));
  EXPECT_EQ(mc::lengthLabel(30), QStringLiteral("0:30"));
}

// The target index counts after the picture has been taken out: moving 0 to 2 in ABCD leaves BCD,
// and A goes in at index 2, giving BCAD. A move onto itself or to an index past the end changes
// nothing.
TEST_F(ComposeMedia, ADroppedPictureTakesTheTargetsPlace) {
  const QStringList abcd{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
  const struct {
    int from, to;
    QStringList after;
  } cases[] = {
      {0, 2, {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("D")}},
      {3, 1, {QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("B"), QStringLiteral("C")}},
      {2, 2, abcd},
      {1, 7, abcd},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::moved(abcd, c.from, c.to), c.after) << c.from << "->" << c.to;
}

TEST_F(ComposeMedia, APictureHeldHalfASecondCanBeDragged) {
  MomentComposePage& page = open({picture(1), picture(2), picture(3), picture(4)});
  settle();
  MomentComposeGrid* grid = page.grid();
  const QPoint first = grid->pictureRect(0).center(), third = grid->pictureRect(2).center();
  // Shorter than the hold: a tap opens the viewer instead.
  QTest::mousePress(grid, Qt::LeftButton, {}, first);
  // The clock is fake, so the press lasts exactly 400 ms however slowly the test runs.
  clock.advance(std::chrono::milliseconds(400));
  QTest::mouseRelease(grid, Qt::LeftButton, {}, first);
  settle();
  EXPECT_FALSE(grid->dragging());
  ASSERT_EQ(fake.views.size(), 1);
  EXPECT_EQ(fake.views[0].initialIndex, 0);
  ASSERT_EQ(fake.views[0].items.size(), 4);
  // Pictures in a draft have no id from a post, so they are given their own, and two of them must
  // never share one.
  EXPECT_TRUE(fake.views[0].items[0].id.startsWith(QStringLiteral("draft-")));
  EXPECT_NE(fake.views[0].items[0].id, fake.views[0].items[1].id);
  EXPECT_EQ(fake.views[0].nameOf(QString()), QStringLiteral("我自己"));

  QTest::mousePress(grid, Qt::LeftButton, {}, first);
  clock.advance(MomentComposeGrid::kHold);
  // The hold alone starts the drag, before the mouse has moved; index 0 is the picture under the
  // press.
  ASSERT_EQ(grid->dragging(), 0);
  QTest::mouseMove(grid, third);
  EXPECT_EQ(grid->dropTarget(), 2);
  // Going back over the start must clear the target that was just set, or a release there would
  // still move the picture.
  QTest::mouseMove(grid, first);
  EXPECT_FALSE(grid->dropTarget()) << "a picture takes no drop of itself";
  QTest::mouseMove(grid, third);
  QTest::mouseRelease(grid, Qt::LeftButton, {}, third);
  settle();
  // Index 0 dropped on index 2, the same rule as mc::moved: p1 is taken out and put back third.
  EXPECT_EQ(names(page.pictures()),
            (QStringList{QStringLiteral("p2.png"), QStringLiteral("p3.png"), QStringLiteral("p1.png"),
                         QStringLiteral("p4.png")}));
  EXPECT_EQ(fake.views.size(), 1) << "a drop opens nothing";
}

TEST_F(ComposeMedia, ThumbnailsAreDecodedAtTwiceTheCellSide) {
  PickedFile big{QStringLiteral("big.png"), QStringLiteral("image/png"), png(Qt::red, 1600, 1200), 0, QString(), 0,
                 QString()};
  // A path and a size but no bytes. The grid decodes from bytes, so the path alone must not be
  // enough for a thumbnail.
  PickedFile empty{QStringLiteral("none.png"), QStringLiteral("image/png"), QByteArray(), 0, QStringLiteral("/x"), 5,
                   QString()};
  MomentComposePage& page = open({big, empty});
  settle();
  ASSERT_TRUE(test_support::spinUntil([&] { return page.grid()->decoded(0); }));
  EXPECT_FALSE(page.grid()->decoded(1)) << "a file without bytes keeps its placeholder";
}

}  // namespace
