// The media composer from pick to the peer: A marks up a picture, trims a
// video at "low", types a caption and presses Enter in a home window over
// the local service, with the host's real media services and players; B's
// connection hears the album.
#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "home/ports/opening.h"
#include "home/ports/outbox.h"
#include "home_window_fixture.h"
#include "host/qv_media_export.h"
#include "host/qv_native.h"
#include "inbox_state.h"
#include "media/markup_page.h"
#include "media/media_composer.h"
#include "media/video_trim_page.h"
#include "media/video_trim_rules.h"
#include "object_storage.h"
#include "tests/host/av_probe.h"

// The host's video work and the players leave allocations of their
// libraries behind that only a symbolizer can match; the sheet's own
// lifetimes are leak-checked with fakes in media_composer_tests.
extern "C" const char* pavlor_test_asan_options() { return "detect_leaks=0:detect_odr_violation=0"; }

namespace {

using namespace std::chrono_literals;

bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray png(QColor color) {
  QImage image(320, 240, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class MediaComposerE2E : public home_fixture::HomeWindowE2E {
 protected:
  static void SetUpTestSuite() { QVMediaExport::useMediaBackend(); }
  void SetUp() override {
    HomeWindowE2E::SetUp();
    QVNative::reset();
    engine::BinaryMessenger::connectPair(&hostSide_, &appSide_);
    QVNative::registerMessenger(&hostSide_);
    appEnds_ = std::make_unique<AppEnds>(&appSide_);
    moreEnvironment = [this](HomeEnvironment& env) { env.media = appEnds_->media(); };
  }
  void TearDown() override {
    HomeWindowE2E::TearDown();
    appEnds_.reset();
    QVNative::reset();
  }
  // Real work (decoding, encoding, players) runs on its own clock; the
  // fake one only steps the home's timers.
  bool settle(const std::function<bool()>& done) { return drive(done, 0ms); }
  // The media messages B's connection heard.
  QList<TextMessage> heard;

 private:
  engine::BinaryMessenger hostSide_, appSide_;
  std::unique_ptr<AppEnds> appEnds_;
};

TEST_F(MediaComposerE2E, AMarkedUpPictureATrimmedVideoAndACaptionArriveAsOneAlbum) {
  QTemporaryDir folder;
  const QString clip = folder.filePath(QStringLiteral("walk.mp4"));
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=12", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=12", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
               clip})) {
    GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
  }
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  auto& inbox = localservice::InboxState::of(service.state());
  inbox.friends[a.userID].append({b.userID, QString(), 1});
  inbox.friends[b.userID].append({a.userID, QString(), 1});
  ImGateway& bob = online(b);
  QObject::connect(&bob, &ImGateway::messages, &bob, [this](const TextMessage& m) {
    if (!m.mediaKind.isEmpty()) heard << m;
  });

  open(a, QSize(900, 800));
  const QString key = QStringLiteral("u:") + b.userID;
  if (!hub().threads().find(key)) hub().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob")));
  hub().families().opening().openThread(key, false);
  test_support::drainEvents();

  const QByteArray first = png(QColor(0x3a, 0x8f, 0x5c));
  const QList<PickedFile> picked{
      {QStringLiteral("one.png"), QStringLiteral("image/png"), first, 0, {}, 0, {}},
      {QStringLiteral("two.png"), QStringLiteral("image/png"), png(QColor(0xc0, 0x60, 0x30)), 0, {}, 0, {}},
      {QStringLiteral("walk.mp4"), QStringLiteral("video/mp4"), {}, 12, clip, QFileInfo(clip).size(), {}},
  };
  const qsizetype mark = service.requestLog().size();
  auto composing = social_test::track(hub().families().outbox().openComposer(picked));
  ASSERT_TRUE(settle([&] { return find<MediaComposer>() && find<MediaComposer>()->value() >= 1.0; }));
  MediaComposer* sheet = find<MediaComposer>();
  EXPECT_EQ(sheet->title(), QStringLiteral("2 张图片 · 1 个视频"));

  // One stroke across the first picture, then "完成".
  sheet->markup();
  ASSERT_TRUE(settle([&] { return sheet->findChild<MarkupPage*>() && !sheet->findChild<MarkupPage*>()->loading(); }));
  MarkupPage* markup = sheet->findChild<MarkupPage*>();
  const QRectF on = markup->imageRect();
  markup->pressAt(on.center() - QPointF(on.width() / 3, 0));
  for (int i = 1; i <= 8; ++i) markup->moveTo(on.center() + QPointF(on.width() / 3 * (i / 4.0 - 1), i * 3));
  markup->release();
  markup->use(MarkupPage::Tool::finish);
  ASSERT_TRUE(settle([&] { return sheet->items().at(0).name == u"photo.png"; }));

  // The video cut to 3 to 9 s at "low".
  sheet->showPage(2);
  ASSERT_TRUE(settle([&] { return sheet->previewPlayer() != nullptr; }));
  EXPECT_EQ(sheet->items().at(2).seconds, 12);
  sheet->crop();
  ASSERT_TRUE(settle([&] { return sheet->findChild<VideoTrimPage*>() && !sheet->findChild<VideoTrimPage*>()->loading(); }));
  VideoTrimPage* trim = sheet->findChild<VideoTrimPage*>();
  const double w = trim->stripRect().width();
  trim->beginDrag(0);
  trim->dragTo(video_trim::xOf(trim->span(), 3'000, w));
  trim->endDrag();
  trim->beginDrag(w);
  trim->dragTo(video_trim::xOf(trim->span(), 9'000, w));
  trim->endDrag();
  EXPECT_NEAR(trim->span().start, 3'000, 100);
  EXPECT_NEAR(trim->span().end, 9'000, 100);
  trim->selectQuality(QStringLiteral("low"));
  trim->exportClip();
  ASSERT_TRUE(settle([&] { return sheet->items().at(2).ready; }));
  EXPECT_EQ(sheet->items().at(2).quality, QStringLiteral("low"));

  QPlainTextEdit* caption = sheet->captionField();
  caption->setFocus();
  QTest::keyClicks(caption, QStringLiteral("trip"));
  QTest::keyClick(caption, Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return composing->done; }));
  const Thread* thread = hub().threads().find(key);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(settle([&] {
    int out = 0;
    for (const TextMessage& m : thread->messages) out += !m.mediaURL.isEmpty() && m.localStatus.isEmpty() ? 1 : 0;
    return out == 3 && heard.size() == 3;
  }));

  // Three uploads and three messages of one album, the caption on the last.
  EXPECT_EQ(since(mark, QStringLiteral("/api/object/initiate_form_data")).size(), 3);
  ASSERT_EQ(heard.size(), 3);
  const QString album = heard.first().mediaAlbumID;
  EXPECT_FALSE(album.isEmpty());
  for (const TextMessage& m : heard) {
    EXPECT_EQ(m.mediaAlbumID, album);
    EXPECT_EQ(m.text, m.mediaAlbumIndex == 2 ? QStringLiteral("trip") : QString()) << m.mediaAlbumIndex;
  }

  // What the service keeps: the picture with its stroke, and a six-second clip.
  QList<QByteArray> pictures;
  QString video;
  // Only what this album uploaded: the service holds its own fixtures too.
  const auto& objects = localservice::ObjectStorage::of(service.state()).objects;
  for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
    const bool sent = std::any_of(heard.cbegin(), heard.cend(), [&](const TextMessage& m) { return m.mediaURL.endsWith(it.key()); });
    if (!sent) continue;
    const auto& o = it.value();
    QFile f(o.path);
    if (o.contentType.startsWith(QStringLiteral("image/")) && f.open(QIODevice::ReadOnly)) pictures << f.readAll();
    if (o.contentType.startsWith(QStringLiteral("video/"))) video = o.path;
  }
  ASSERT_EQ(pictures.size(), 2);
  const QImage picked0 = QImage::fromData(first).convertToFormat(QImage::Format_RGB32);
  int same = 0;
  for (const QByteArray& bytes : pictures) {
    const QImage sent = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
    same += sent == picked0 ? 1 : 0;
  }
  EXPECT_EQ(same, 0) << "the marked-up picture is not the picked one";
  ASSERT_FALSE(video.isEmpty());
  const std::optional<av_probe::Video> probed = av_probe::video(video);
  ASSERT_TRUE(probed);
  EXPECT_NEAR(probed->seconds, 6.0, 0.6);
}

}  // namespace
