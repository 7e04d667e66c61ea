// Framing a picked picture as a cover: the cover's height, how far the
// picture may be pushed at a zoom, the size it is cut to, what a picture
// that is none or too large does, and the type the cover goes up as.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "../social/social_support.h"
#include "kit/l10n.h"
#include "moments/moment_cover_frame.h"
#include "moments/moment_upload.h"
#include "test_support.h"
#include "test_line.h"

using namespace social_test;
namespace cover = moment_cover;

namespace {

// Encodes a plain red picture of the given size in memory. The buffer writes straight into bytes
// through its pointer, so the returned array holds the whole encoded file. format picks the
// encoder, which is how the tests get bytes that really are PNG or JPEG.
QByteArray encoded(QSize size, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Runs a coroutine to its end by spinning the event loop. A task that ends without a value gives a
// default T, so for decode it reads the same as an empty optional; the EXPECT reports the task
// that never ended.
template <typename T>
T finished(QCoro::Task<T> task) {
  auto ended = track(std::move(task));
  EXPECT_TRUE(test_support::spinUntil([&] { return ended->done; }));
  return ended->value ? *ended->value : T();
}

TEST(MomentCover, HeightFollowsTheWindowWithinItsBounds) {
  // The height is 0.62 of the width, held between 200 and 300: 400 gives 248, 300 would give 186
  // and is raised to 200, 600 would give 372 and is cut to 300.
  const std::pair<double, double> cases[] = {{400, 248}, {300, 200}, {600, 300}, {0, 200}};
  for (auto [width, height] : cases) EXPECT_DOUBLE_EQ(cover::coverHeight(width), height) << width;
}

TEST(MomentCover, ThePictureAlwaysCoversTheFrame) {
  const QSizeF frame(400, 248);
  struct Case {
    const char* name;
    QSize image;
    double zoom;
    QPointF pushed, kept;
  };
  // The push is limited to half of what sticks out on each axis. At zoom 1 the 800 x 496 picture
  // is scaled by 0.5 and fits exactly. At zoom 4 it shows as 1600 x 992, which leaves 1200 and 744
  // over, so 600 and 372 each way.
  const Case cases[] = {
      {"the frame's shape at zoom 1 cannot move", QSize(800, 496), 1, {90, -90}, {0, 0}},
      {"at zoom 4 half the enlarged overhang", QSize(800, 496), 4, {9999, -9999}, {600, -372}},
      {"a wide picture moves sideways only", QSize(1000, 248), 1, {9999, 50}, {300, 0}},
      {"within the overhang it stays", QSize(1000, 248), 1, {-120, 0}, {-120, 0}},
      {"no picture, unchanged", QSize(), 2, {33, 44}, {33, 44}},
  };
  for (const Case& c : cases) {
    const QPointF kept = cover::clamp(c.pushed, c.image, frame, c.zoom);
    EXPECT_NEAR(kept.x(), c.kept.x(), 1e-9) << c.name;
    EXPECT_NEAR(kept.y(), c.kept.y(), 1e-9) << c.name;
  }
  // At the clamped offset the picture's edge meets the frame's.
  const cover::Layout at = cover::layout(QSize(1000, 248), frame, 1, QPointF(300, 0));
  // Centred, the 1000 wide picture starts at (400 - 1000) / 2 = -300, and the offset of 300 brings
  // its left edge to 0.
  EXPECT_NEAR(at.left, 0, 1e-9);
  EXPECT_NEAR(cover::visibleSource(at, frame).left(), 0, 1e-9);
}

TEST(MomentCover, ZoomingKeepsThePointUnderTheFocusInPlace) {
  const QSizeF frame(400, 248);
  const QSize image(1600, 992);
  struct Case {
    const char* name;
    double from, to;
    QPointF offset, focal;
  };
  // In the last case the held point is source pixel (800, 704). At zoom 1.5 the scale is 0.375, so
  // x = 350 needs a left edge of 50, an offset of 150 where clamp would allow only 100. The
  // expectation therefore relies on zoomedAround and layout leaving the offset unclamped.
  const Case cases[] = {
      {"in at the centre stays centred", 1, 2, {0, 0}, {200, 124}},
      {"in at a corner", 1, 3, {0, 0}, {20, 30}},
      {"out again from a pushed picture", 3, 1.5, {150, -80}, {350, 200}},
  };
  for (const Case& c : cases) {
    const cover::Layout before = cover::layout(image, frame, c.from, c.offset);
    // Turns the focus from frame coordinates into source pixels. The same source pixel must land
    // on the focus again after the zoom.
    const QPointF held((c.focal.x() - before.left) / before.scale, (c.focal.y() - before.top) / before.scale);
    const cover::Layout after = cover::layout(image, frame, c.to, cover::zoomedAround(before, image, frame, c.to, c.focal));
    EXPECT_NEAR(after.left + held.x() * after.scale, c.focal.x(), 1e-6) << c.name;
    EXPECT_NEAR(after.top + held.y() * after.scale, c.focal.y(), 1e-6) << c.name;
  }
  // Without a picture the focus is ignored and the offset is zero, whereas clamp hands its input
  // back unchanged.
  EXPECT_EQ(cover::zoomedAround(cover::Layout{}, QSize(), frame, 2, {5, 5}), QPointF()) << "no picture";
}

TEST(MomentCover, TheCutKeepsTheFrameShapeAndNoMorePixelsThanShow) {
  const QSizeF frame(800, 300);
  struct Case {
    QSize image;
    double zoom;
    QSize out;
  };
  // The cut is the visible source area, but at most twice the frame. 4000 x 3000 shows 4000 x 1500
  // and is reduced to 1600 x 600; 600 x 400 shows 600 x 225 and is not enlarged. At zoom 4 that
  // becomes 150 x 56.25, rounded to 56. A side never falls below one pixel in the last case.
  const Case cases[] = {
      {QSize(4000, 3000), 1, QSize(1600, 600)},
      {QSize(600, 400), 1, QSize(600, 225)},
      {QSize(600, 400), 4, QSize(150, 56)},
      {QSize(1, 1), 4, QSize(1, 1)},
  };
  for (const Case& c : cases) {
    const cover::Layout at = cover::layout(c.image, frame, c.zoom, {});
    EXPECT_EQ(cover::outputSize(at, frame), c.out) << c.image.width() << "x" << c.image.height() << " at " << c.zoom;
  }
}

TEST(MomentCover, PicturesThatAreNoneOrTooLargeDoNotDecode) {
  EXPECT_FALSE(finished(cover::decode(QByteArray("not a picture"))));
  EXPECT_FALSE(finished(cover::decode(QByteArray())));
  // A well-formed PNG claiming 60000 x 60000 pixels: only the allocation
  // limit stands between it and 14 GB.
  const QByteArray huge = QByteArray::fromHex(
      "89504e470d0a1a0a0000000d494844520000ea600000ea60080600000080d275420000000c49444154789c6360a00c0000004000"
      "01b7347cef0000000049454e44ae426082");
  EXPECT_FALSE(finished(cover::decode(huge)));

  const std::optional<QImage> tiny = finished(cover::decode(encoded(QSize(1, 1), "PNG")));
  ASSERT_TRUE(tiny);
  const QSizeF frame(400, 248);
  // The single pixel is scaled by 400 to fill the width, so only 0.62 of its height is visible.
  // The output must still be one whole pixel, not an empty image.
  const cover::Layout at = cover::layout(tiny->size(), frame, 1, {});
  const QSize size = cover::outputSize(at, frame);
  const QByteArray png = finished(cover::render(*tiny, cover::visibleSource(at, frame), size));
  const QImage back = QImage::fromData(png, "PNG");
  EXPECT_EQ(back.size(), QSize(1, 1));
  // PNG is lossless, so the colour can be compared exactly.
  EXPECT_EQ(back.pixelColor(0, 0).rgb(), QColor(Qt::red).rgb());
}

// Shrinks to what the test says and records the upload.
class CoverWork : public moments_hub::MomentUploadWork {
 public:
  QByteArray shrunk;
  // Mutable because the overridden methods are const and upload still has to record what it was
  // given.
  mutable QString type, name;
  QCoro::Task<std::optional<QByteArray>> shrink(QByteArray, QString) const override {
    co_return shrunk;
  }
  QCoro::Task<QString> upload(SocialApi, QByteArray, QString t, QString n, QString, qint64,
                              std::chrono::milliseconds) const override {
    type = t;
    name = n;
    co_return QStringLiteral("http://store/cover");
  }
};

TEST(MomentCover, TheCoverGoesUpAsTheTypeItsBytesAre) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  // The build's service addresses: no line here is pointed at a service of the test's.
  const Endpoints endpoints{Endpoints::Config::built()};
  struct Case {
    QByteArray shrunk;
    const char* type;
    const char* name;
  };
  // The picked picture is a PNG in both cases and only the shrunk bytes differ. The JPEG case
  // fails if the type or name is taken from the picked picture instead of the bytes that go up.
  const Case cases[] = {
      {encoded(QSize(4, 4), "PNG"), "image/png", "cover.png"},
      {encoded(QSize(4, 4), "JPEG"), "image/jpeg", "cover.jpg"},
  };
  for (const Case& c : cases) {
    CoverWork work;
    work.shrunk = c.shrunk;
    auto ended = track(moments_hub::uploadCover(SocialApi(test_line::real(endpoints), session), encoded(QSize(4, 4), "PNG"), work));
    settle();
    ASSERT_TRUE(ended->value);
    EXPECT_EQ(work.type, QString::fromLatin1(c.type));
    EXPECT_EQ(work.name, QString::fromLatin1(c.name));
  }
  CoverWork unreadable;
  auto refused = track(moments_hub::uploadCover(SocialApi(test_line::real(endpoints), session), QByteArray("x"), unreadable));
  settle();
  ASSERT_TRUE(refused->refusal());
  EXPECT_EQ(refused->refusal()->message, QStringLiteral("图片打不开"));
  // upload always sets a name, so an empty one shows that it was never reached.
  EXPECT_TRUE(unreadable.name.isEmpty());
  // The language is global to the process, so the override is lifted for the tests that follow.
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
