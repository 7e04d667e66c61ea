/*
 * Sends videoFrame, videoThumbs and videoSeconds calls through the media channel fixture and
 * compares the answers with clips of known size and length. The clips are made once for the suite,
 * in a static folder that its tests share and also add their own files to. If ffmpeg is missing or
 * a clip fails, ok stays false and each test is skipped. Bad input is covered for each method,
 * since they differ: a missing file gives bad_args, an empty list or zero seconds.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/host/media_channel_fixture.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

// Fixtures are made once per run with the ffmpeg program from its test pattern.
class VideoProbeTest : public MediaChannelTest {
 protected:
  static void SetUpTestSuite() {
    folder = new QTemporaryDir();
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return;
    // The chain stops at the first failure, and turn() comes last because it reads flat.mp4. The
    // lengths 2.5 and 2.4 seconds lie on either side of the rounding rule, and 0.04 seconds at 25
    // frames a second is a single frame.
    ok = make("wide.mp4", "testsrc=size=1920x1080:rate=25:duration=2.5", {}) &&
         make("short.mp4", "testsrc=size=320x240:rate=25:duration=2.4", {}) &&
         make("tiny.mp4", "testsrc=size=160x120:rate=25:duration=0.04", {}) &&
         make("long.mp4", "testsrc=size=320x240:rate=10:duration=13", {}) &&
         make("flat.mp4", "testsrc=size=1280x720:rate=25:duration=1", {}) && turn("flat.mp4", "turned.mp4");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static bool make(const QString& name, const QString& source, const QStringList& extra) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", source} + extra +
                               QStringList{"-pix_fmt", "yuv420p", path(name)});
    // A timeout, a program that did not start and a non-zero exit code all count as failure.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
  }
  // Stored landscape and marked to be shown turned, as phones record portrait.
  static bool turn(const QString& from, const QString& to) {
    QProcess ffmpeg;
    // Copying the stream leaves the stored 1280x720 pixels alone and only adds the rotation mark,
    // so a reader that ignores the mark would show the clip lying on its side.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-i", path(from), "-c", "copy", "-metadata:s:v:0", "rotate=90", path(to)});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
  }
  static QString path(const QString& name) { return folder->filePath(name); }

  void SetUp() override {
    if (!ok) GTEST_SKIP() << "no video fixtures (ffmpeg missing)";
    MediaChannelTest::SetUp();
    answerMs = 30000;
  }
  // The frame's size, checked against its JPEG; an empty size for null.
  QSize frameSize(const EncodableValue& args) {
    const MethodResponse r = call("videoFrame", args);
    // The call has to succeed even when it finds no picture; null is an answer, not an error.
    EXPECT_TRUE(r.ok()) << r.errorCode;
    if (r.value.isNull()) return {};
    const QImage jpeg = QImage::fromData(takeAnswerFile(r.value.find("path")->asQString()), "JPEG");
    const QSize said(static_cast<int>(r.value.find("width")->asInteger()),
                     static_cast<int>(r.value.find("height")->asInteger()));
    EXPECT_EQ(jpeg.size(), said);
    return said;
  }

  static inline QTemporaryDir* folder = nullptr;
  static inline bool ok = false;
};

TEST_F(VideoProbeTest, PosterFrameFitsTheBoxUprightFromAFile) {
  // The longer side is brought down to 720, so 1920x1080 becomes 720 by 1080 * 720 / 1920 = 405.
  // The turned clip counts as 720x1280 and gives 405x720, while the tiny one is not enlarged.
  EXPECT_EQ(frameSize(engine::encodableMap({{"path", path("wide.mp4")}})), QSize(720, 405));
  EXPECT_EQ(frameSize(engine::encodableMap({{"path", path("turned.mp4")}})), QSize(405, 720));
  EXPECT_EQ(frameSize(engine::encodableMap({{"path", path("tiny.mp4")}})), QSize(160, 120));  // shorter than 0.1 s
  // A path wins over an address.
  EXPECT_EQ(frameSize(engine::encodableMap({{"path", path("short.mp4")}, {"url", "https://127.0.0.1:1/v.mp4"}})),
            QSize(320, 240));

  // An ordinary file that is no video: null.
  QFile text(path("text.mp4"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a video at all");
  text.close();
  EXPECT_EQ(frameSize(engine::encodableMap({{"path", text.fileName()}})), QSize());

  // No ordinary file, and no web address: refused.
  const QString fifo = path("frame-pipe.mp4");
  ASSERT_EQ(QProcess::execute("mkfifo", {fifo}), 0);
  // The relative wide.mp4 is refused although such a clip exists in the folder. The addresses with
  // file, concat and pipe name FFmpeg inputs that are not on the web, and a bare path is no
  // address either.
  for (const EncodableValue& args :
       {engine::encodableMap({{"path", ""}}), engine::encodableMap({{"path", path("none.mp4")}}),
        engine::encodableMap({{"path", "wide.mp4"}}), engine::encodableMap({{"path", folder->path()}}),
        engine::encodableMap({{"path", fifo}}), engine::encodableMap({{"url", path("wide.mp4")}}),
        engine::encodableMap({{"url", "file://" + path("wide.mp4").toStdString()}}),
        engine::encodableMap({{"url", "concat:" + path("wide.mp4").toStdString()}}),
        engine::encodableMap({{"url", "pipe:0"}})}) {
    EXPECT_EQ(call("videoFrame", args).errorCode, "bad_args");
  }
  // No answer file may remain, neither from the frames delivered above nor from the refused calls.
  EXPECT_EQ(answerFiles(), QStringList());
}

TEST_F(VideoProbeTest, ThumbnailsSpreadFromStartToEnd) {
  struct Case {
    EncodableValue count;
    size_t frames;
  };
  // A missing count, a fraction such as 2.5 and text such as "3" all give the default of 12. Whole
  // numbers below one are raised to 1, and 2.0 counts as the whole number 2.
  for (const Case& c : std::vector<Case>{{{}, 12}, {14, 14}, {1, 1}, {0, 1}, {-3, 1}, {2.0, 2}, {2.5, 12}, {"3", 12}}) {
    const MethodResponse r = call("videoThumbs", engine::encodableMap({{"path", path("long.mp4")}, {"count", c.count}}));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value.asList().size(), c.frames);
    for (const EncodableValue& jpeg : r.value.asList()) {
      const QImage frame = QImage::fromData(jpeg.asQByteArray(), "JPEG");
      // The 320x240 clip comes down to 96 wide, and 240 * 96 / 320 = 72 high.
      EXPECT_EQ(frame.size(), QSize(96, 72));
    }
  }
  // The first and the last frame differ: the pattern moves over the video.
  const MethodResponse two = call("videoThumbs", engine::encodableMap({{"path", path("long.mp4")}, {"count", 2}}));
  EXPECT_NE(two.value.asList()[0], two.value.asList()[1]);

  // A path that leads nowhere gives an empty list, while a call with no path at all is an error.
  EXPECT_EQ(call("videoThumbs", engine::encodableMap({{"path", path("none.mp4")}})).value,
            EncodableValue(engine::EncodableList{}));
  EXPECT_EQ(call("videoThumbs", engine::encodableMap({{"count", 3}})).errorCode, "bad_args");
  // A count far beyond any filmstrip is held to a bound rather than exhausting memory.
  const MethodResponse many = call("videoThumbs", engine::encodableMap({{"path", path("tiny.mp4")},
                                                                        {"count", EncodableValue::integer(1LL << 40)}}));
  ASSERT_TRUE(many.ok());
  // Only the upper bound is checked; how many pictures a clip of one frame yields is left open.
  EXPECT_LE(many.value.asList().size(), 1000u);
}

TEST_F(VideoProbeTest, SecondsAreRoundedHalfUp) {
  struct Case {
    EncodableValue path;
    std::int64_t seconds;
  };
  // Not videos, though FFmpeg would read them: text drawn as ANSI art, and a
  // pipe that would hold the worker until someone writes to it.
  {
    // The inner block closes the file, so its text is on disk before the probe reads it.
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("not a video\n").repeated(2000));
  }
  const QString fifo = path("pipe.mp4");
  ASSERT_EQ(QProcess::execute("mkfifo", {fifo}), 0);
  // The 2.5 second clip must give 3, where rounding half to even would give 2, and 2.4 gives 2.
  // The other paths, even a number in place of text, still get a successful answer of 0.
  for (const Case& c : std::vector<Case>{{path("wide.mp4"), 3},
                                         {path("short.mp4"), 2},
                                         {path("long.mp4"), 13},
                                         {path("none.mp4"), 0},
                                         {path("notes.txt"), 0},
                                         {fifo, 0},
                                         {folder->path(), 0},
                                         {"", 0},
                                         {5, 0}}) {
    const MethodResponse r = call("videoSeconds", engine::encodableMap({{"path", c.path}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.asInteger(), c.seconds);
  }
}

}  // namespace
