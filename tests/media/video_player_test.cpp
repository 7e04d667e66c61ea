// The application's video players on the real media backend (offscreen),
// with clips made by ffmpeg: local files, objects streamed over byte
// ranges from the local service, and media that never loads.

#include <memory>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/clock.h"
#include "core/endpoints.h"
#include "host/qv_media_export.h"
#include "local_service.h"
#include "media/video_source_io.h"
#include "object_storage.h"
#include "test_support.h"
#include "tests/core/run_task.h"

// GStreamer's plug-ins, built without frame pointers, leave allocations
// whose stacks only a working symbolizer can match against the
// suppressions; this program alone runs without the exit-time leak check.
// The players' logic is leak-checked with fakes in media_core_tests.
extern "C" const char* pavlor_test_asan_options() { return "detect_leaks=0:detect_odr_violation=0"; }

namespace {

using localservice::ObjectStorage;

// Runs the ffmpeg program; false when it is missing or fails.
bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Whether the player loads; a failure is the answer false.
bool loads(VideoPlayer& player) {
  try {
    runTask(player.initialise());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

class VideoPlayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QVMediaExport::useMediaBackend();
    folder = new QTemporaryDir();
    clip = folder->filePath(QStringLiteral("clip.mp4"));
    // Two seconds of 320 x 240 H.264 at 25 frames a second, with a key
    // frame every half second so that seeks land where asked.
    made = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-g", "12",
                   "-pix_fmt", "yuv420p", "-movflags", "+faststart", clip});
    // Its index at the end, as a camera writes it: a streaming player must
    // ask for the end of the file before it can play the beginning.
    clipIndexLast = folder->filePath(QStringLiteral("index-last.mp4"));
    made = made && ffmpeg({"-i", clip, "-c", "copy", clipIndexLast});
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (!made) GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
  }

  static QByteArray clipBytes(const QString& path = clip) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  static inline QTemporaryDir* folder = nullptr;
  static inline QString clip;
  static inline QString clipIndexLast;
  static inline bool made = false;
};

TEST_F(VideoPlayers, ALocalClipLoadsWithItsSizeAndDurationLoopsAndSeeks) {
  const VideoPlayerRef player = video_source_io::controllerForPath(clip);
  ASSERT_TRUE(loads(*player));
  EXPECT_TRUE(player->initialised());
  EXPECT_EQ(player->size(), QSize(320, 240));
  EXPECT_NEAR(player->durationMs(), 2000, 200);
  EXPECT_NEAR(player->aspect(), 4.0 / 3, 0.01);

  player->setVolume(0);
  player->setLooping(true);
  player->play();
  // Past the end it starts again.
  qint64 furthest = 0;
  bool wrapped = false;
  ASSERT_TRUE(test_support::spinUntil([&] {
    const qint64 at = player->positionMs();
    if (furthest > 1200 && at < furthest - 800) wrapped = true;
    furthest = std::max(furthest, at);
    return wrapped;
  }));
  EXPECT_TRUE(player->playing());
  EXPECT_FALSE(player->currentFrame().isNull());

  player->pause();
  player->seek(1000);
  ASSERT_TRUE(test_support::spinUntil([&] { return std::abs(player->positionMs() - 1000) < 100; }));
  player->dispose();
  EXPECT_FALSE(player->initialised());
}

TEST_F(VideoPlayers, AStoredClipPlaysAndSeeksOverRangeRequests) {
  localservice::LocalService service;
  ASSERT_NE(service.listen(), 0);
  ObjectStorage& storage = ObjectStorage::of(service.state());
  storage.put(QStringLiteral("openim/clip.mp4"), clipBytes(clipIndexLast), QStringLiteral("video/mp4"));
  const QString address = QStringLiteral("http://127.0.0.1:%1/openim/openim/clip.mp4").arg(service.port());

  // The first download is cut early: the rest, the index at the end
  // included, can only come through requests for byte ranges.
  storage.stopGets = ObjectStorage::GetStop::cut;
  storage.stopGetsAfter = 4096;
  const VideoPlayerRef player = video_source_io::networkPlayer(address);
  ASSERT_TRUE(player);
  bool loaded = false;
  bool failed = false;
  auto load = [&]() -> QCoro::Task<void> {
    try {
      co_await player->initialise();
      loaded = true;
    } catch (const std::exception&) {
      failed = true;
    }
  };
  QCoro::Task<void> loading = load();
  ASSERT_TRUE(test_support::spinUntil(
      [&] { return storage.getsOf(QStringLiteral("openim/clip.mp4")) == 1 || loaded || failed; }));
  storage.stopGets = ObjectStorage::GetStop::none;
  ASSERT_TRUE(test_support::spinUntil([&] { return loaded || failed; }));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(player->size(), QSize(320, 240));
  player->setVolume(0);
  player->play();
  ASSERT_TRUE(test_support::spinUntil([&] { return player->positionMs() > 200; }));
  player->seek(1500);
  ASSERT_TRUE(test_support::spinUntil([&] { return player->positionMs() >= 1400; }));
  EXPECT_GE(storage.getsOf(QStringLiteral("openim/clip.mp4")), 1);
  EXPECT_GE(storage.partialGetsOf(QStringLiteral("openim/clip.mp4")), 1) << "the backend asked for byte ranges";
}

TEST_F(VideoPlayers, MediaThatCannotBeHadFailsToLoad) {
  FakeClock clock;
  localservice::LocalService service;
  ASSERT_NE(service.listen(), 0);
  ObjectStorage& storage = ObjectStorage::of(service.state());
  storage.put(QStringLiteral("openim/text.mp4"), QByteArray("this is no video\n").repeated(50), QStringLiteral("video/mp4"));
  storage.put(QStringLiteral("openim/stall.mp4"), clipBytes(), QStringLiteral("video/mp4"));
  const QString root = QStringLiteral("http://127.0.0.1:%1/openim/openim/").arg(service.port());

  {
    SCOPED_TRACE("missing object");
    const VideoPlayerRef player = video_source_io::networkPlayer(root + QStringLiteral("none.mp4"), clock);
    EXPECT_FALSE(loads(*player));
  }
  {
    SCOPED_TRACE("text named .mp4");
    const VideoPlayerRef player = video_source_io::networkPlayer(root + QStringLiteral("text.mp4"), clock);
    EXPECT_FALSE(loads(*player));
  }
  {
    SCOPED_TRACE("a GET that stalls after its first bytes");
    storage.stopGets = ObjectStorage::GetStop::hold;
    storage.stopGetsAfter = 64;
    const VideoPlayerRef player = video_source_io::networkPlayer(root + QStringLiteral("stall.mp4"), clock);
    bool failed = false;
    // Named: a coroutine lambda's captures live in the lambda object.
    auto wait = [&]() -> QCoro::Task<void> {
      try {
        co_await player->initialise();
      } catch (const std::exception&) {
        failed = true;
      }
    };
    QCoro::Task<void> waiting = wait();
    ASSERT_TRUE(test_support::spinUntil([&] { return storage.heldGets() >= 1; }));
    EXPECT_FALSE(failed);
    clock.advance(video_source_io::kInitialiseLimit);
    ASSERT_TRUE(test_support::spinUntil([&] { return failed; }));
    EXPECT_FALSE(player->initialised());
  }
}

// Frames become pictures off the UI thread; a player let go while one is
// being turned takes no picture back afterwards, and the ones released
// at once leave nothing behind. At 1080p a frame's turning takes a good
// part of each frame's time, so some of the lets-go fall within one.
TEST_F(VideoPlayers, APlayerLetGoWhileAFrameIsTurnedTakesNoPictureBack) {
  const QString big = folder->filePath(QStringLiteral("1080p.mp4"));
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", big})) {
    GTEST_SKIP() << "no 1080p fixture";
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    VideoPlayerRef player = video_source_io::controllerForPath(big);
    ASSERT_TRUE(loads(*player));
    player->setVolume(0);
    player->play();
    ASSERT_TRUE(test_support::spinUntil([&] { return !player->currentFrame().isNull(); }));
    // A little further each round, so the let-go falls at another point of
    // a frame's turning.
    QElapsedTimer further;
    further.start();
    test_support::spinUntil([&] { return further.elapsed() >= round * 7; });
    if (round % 2 == 0) {
      player.reset();
      continue;
    }
    player->dispose();
    EXPECT_TRUE(player->currentFrame().isNull());
    QElapsedTimer after;
    after.start();
    test_support::spinUntil([&] { return after.elapsed() >= 150; });
    EXPECT_TRUE(player->currentFrame().isNull()) << "a picture came back after the let-go";
  }
  test_support::drainEvents();
}

TEST_F(VideoPlayers, OnlyWebAddressesMakeNetworkPlayers) {
  for (const char* address : {"file:///etc/passwd", "fd:3", "rtsp://cam.example/live", "http:///nohost", ""}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(video_source_io::networkPlayer(QString::fromLatin1(address)), nullptr);
    EXPECT_EQ(playableAddress(Endpoints(Endpoints::Config::built()), QString::fromLatin1(address)), QString());
  }
  EXPECT_EQ(video_source_io::controllerForPath(QString()), nullptr);
}

}  // namespace
