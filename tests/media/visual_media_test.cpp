// The process's visual media caches: keys, remembered files, first frames
// fetched once per job through a fake host, pictures decoded on workers.

#include <algorithm>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "core/native_channels.h"
#include "media/visual_media.h"
#include "frame_host.h"
#include "test_support.h"
#include "tests/core/run_task.h"

namespace {

using engine::EncodableValue;
using visual_media::VideoFrame;

using media_test::FrameHost;
using media_test::jpegOf;

// Kind, size and name are fixed, so the key without URL and id is video:4000:walk.mp4. Empty bytes
// leave localBytes unset, so that the message does not look like one sent from this device.
TextMessage video(const QString& url, const QString& id = QStringLiteral("c1"), QByteArray bytes = {}) {
  TextMessage m;
  m.id = id;
  m.mediaKind = QStringLiteral("video");
  m.mediaURL = url;
  m.mediaName = QStringLiteral("walk.mp4");
  m.mediaSize = 4000;
  if (!bytes.isEmpty()) m.localBytes = bytes;
  return m;
}

// A key no other case of this process used: the caches outlive each case.
QString fresh(const QString& name) {
  // Static, so the count runs on through all the cases of the process: walk-1, then walk-2, and so
  // on.
  static int made = 0;
  return QStringLiteral("%1-%2").arg(name).arg(++made);
}

// Each case gets a new fixture and so a new host and URL, while the caches belong to the process
// and keep what earlier cases left. Cases therefore work with unused keys or compare against a
// count taken first, and expect zero only after a clear.
class VisualMedia : public ::testing::Test {
 protected:
  FrameHost host;
  const QString kUrl = QStringLiteral("https://media.example/openim/openim/%1.mp4").arg(fresh(QStringLiteral("walk")));
  const Endpoints service{Endpoints::Config::built()};
};

TEST_F(VisualMedia, CacheKeyPrefersTheUrlThenTheIdThenKindSizeAndName) {
  struct Case {
    QString url, id;
    QString key;
  };
  // Each row takes away the part that decided the row before, so the next one in line has to
  // supply the key.
  const Case cases[] = {
      {kUrl, QStringLiteral("c1"), kUrl},
      {QString(), QStringLiteral("c1"), QStringLiteral("c1")},
      {QString(), QString(), QStringLiteral("video:4000:walk.mp4")},
  };
  for (const Case& c : cases) EXPECT_EQ(visual_media::mediaCacheKey(video(c.url, c.id)), c.key);
}

TEST_F(VisualMedia, RememberedFilesAreFoundUnderTheUrlsPathOnly) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("walk.mp4"));
  QFile made(file);
  ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  // An empty file will do: the lookup asks whether the file exists, not what it holds.
  made.close();
  const QString x = fresh(QStringLiteral("x"));
  const QString at = QStringLiteral("https://a.example/openim/%1/walk.mp4?sig=1").arg(x);
  // Earlier cases may have left entries, so the later check measures growth instead of a total.
  const int before = std::max(0, visual_media::cacheSizes().filePaths);
  visual_media::rememberMediaFile(at, file);
  EXPECT_EQ(visual_media::rememberedMediaFile(at), file);
  // Scheme, host, port and query all differ here; the path alone finds the file. This matters when
  // the same object is reached by another address or with a new signature.
  EXPECT_EQ(visual_media::rememberedMediaFile(QStringLiteral("http://b.example:9/openim/%1/walk.mp4?sig=2").arg(x)), file);
  EXPECT_EQ(visual_media::rememberedMediaFile(QStringLiteral("https://a.example/openim/%1/other.mp4").arg(x)), std::nullopt);
  EXPECT_EQ(visual_media::rememberedMediaFile(QString()), std::nullopt);

  // Nothing is stored without a URL or a path.
  const QString y = QStringLiteral("https://a.example/%1.mp4").arg(fresh(QStringLiteral("y")));
  visual_media::rememberMediaFile(y, QString());
  visual_media::rememberMediaFile(QString(), file);
  // Neither half-empty call above stored anything, which the count below confirms: two entries
  // from the first call and none from these.
  EXPECT_EQ(visual_media::rememberedMediaFile(y), std::nullopt);
  EXPECT_EQ(visual_media::cacheSizes().filePaths, before + 2) << "the URL and its path";

  // A file that went is no answer.
  QFile::remove(file);
  // The entry is still in the map, but the lookup checks the disk, so callers are not handed a
  // path that has gone.
  EXPECT_EQ(visual_media::rememberedMediaFile(at), std::nullopt);
}

TEST_F(VisualMedia, CallersOfOneFrameShareOneHostCall) {
  // Holding the answer keeps the first job unfinished while the second caller arrives. With an
  // immediate answer the test could pass on the finished result alone.
  host.holding = true;
  QCoro::Task<std::optional<VideoFrame>> first = visual_media::videoFrameOf(host.media(), video(kUrl), service);
  // Another message id but the same URL: jobs are keyed by the URL first, so both belong to one
  // job.
  QCoro::Task<std::optional<VideoFrame>> second = visual_media::videoFrameOf(host.media(), video(kUrl, QStringLiteral("other")), service);
  ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 1; }));
  // Gives a wrongly started second call time to reach the host before the calls are counted.
  test_support::drainEvents();
  EXPECT_EQ(host.frameCalls, 1);
  EXPECT_TRUE(host.lastUrl.startsWith(QStringLiteral("https://"))) << host.lastUrl.toStdString();
  host.answer(host.held.front());
  const std::optional<VideoFrame> a = runTask(std::move(first));
  const std::optional<VideoFrame> b = runTask(std::move(second));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->width, 64);
  EXPECT_EQ(b->bytes, a->bytes);
  // Finished, the job answers again without the host.
  EXPECT_TRUE(runTask(visual_media::videoFrameOf(host.media(), video(kUrl), service)));
  EXPECT_EQ(host.frameCalls, 1);
  EXPECT_TRUE(visual_media::cachedFrame(kUrl));
}

TEST_F(VisualMedia, AJustSentVideosFrameServesItOnceItHasItsUrl) {
  host.holding = true;
  // Sent from this device: bytes in hand, the URL known after the upload.
  QCoro::Task<std::optional<VideoFrame>> fromBytes = visual_media::videoFrameOf(host.media(), video(kUrl, QStringLiteral("c1"), "mp4 bytes"), service);
  // The bytes' job is already running for this video, so this caller waits behind it instead of
  // sending the host a second request with the URL.
  QCoro::Task<std::optional<VideoFrame>> fromUrl = visual_media::videoFrameOf(host.media(), video(kUrl), service);
  ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 1; }));
  test_support::drainEvents();
  EXPECT_TRUE(host.lastUrl.isEmpty()) << "the bytes' job asks with a file";
  host.answer(host.held.front());
  EXPECT_TRUE(runTask(std::move(fromBytes)));
  EXPECT_TRUE(runTask(std::move(fromUrl)));
  EXPECT_EQ(host.frameCalls, 1);
}

TEST_F(VisualMedia, NoFrameIsAskedForAgainUntilTheCachesAreCleared) {
  struct Case {
    const char* what;
    std::optional<VideoFrame> answer;
  };
  // Each of these counts as no frame, and that result is remembered like a good one, so the second
  // request in the loop does not reach the host.
  const Case cases[] = {
      {"no answer", std::nullopt},
      {"no bytes", VideoFrame{QByteArray(), 64, 36}},
      {"zero width", VideoFrame{jpegOf(8, 8), 0, 36}},
      {"negative height", VideoFrame{jpegOf(8, 8), 64, -2}},
      {"bytes that do not decode", VideoFrame{QByteArray("\xFF\xD8\xFF\xE0 not a picture"), 64, 36}},
  };
  // Declared outside the loop because the last case's URL is asked for again after the clear.
  QString url;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A different query makes a different cache key, so no case is answered from the result of the
    // one before.
    url = QStringLiteral("%1?case=%2").arg(kUrl, fresh(QStringLiteral("c")));
    host.frameCalls = 0;
    host.frame = c.answer;
    EXPECT_EQ(runTask(visual_media::videoFrameOf(host.media(), video(url), service)), std::nullopt);
    EXPECT_EQ(runTask(visual_media::videoFrameOf(host.media(), video(url), service)), std::nullopt);
    EXPECT_EQ(host.frameCalls, 1);
    EXPECT_FALSE(visual_media::cachedFrame(url));
  }
  host.frame = VideoFrame{jpegOf(64, 36), 64, 36};
  // Without this the remembered failure would still be the answer, although the host now has a
  // good frame.
  visual_media::clearVisualCaches();
  EXPECT_TRUE(runTask(visual_media::videoFrameOf(host.media(), video(url), service)));
  // The counter was last reset at the start of the final case: one call there and one after the
  // clear.
  EXPECT_EQ(host.frameCalls, 2);
}

TEST_F(VisualMedia, AVideoWithoutAUrlOrBytesAsksNothing) {
  EXPECT_EQ(runTask(visual_media::videoFrameOf(host.media(), video(QString()), service)), std::nullopt);
  // A peer's local address is not a web address: the host is not asked.
  EXPECT_EQ(runTask(visual_media::videoFrameOf(host.media(), video(QStringLiteral("file:///etc/passwd")), service)), std::nullopt);
  EXPECT_EQ(host.frameCalls, 0);
}

TEST_F(VisualMedia, APreviewStartsNothing) {
  // Taken first, because earlier cases may have left jobs behind; a preview must add none.
  const int jobs = visual_media::cacheSizes().frameJobs;
  EXPECT_EQ(visual_media::mediaPreview(video(kUrl)), nullptr);
  test_support::drainEvents();
  EXPECT_EQ(host.frameCalls, 0);
  EXPECT_EQ(visual_media::cacheSizes().frameJobs, jobs);

  // Once the frame is in the cache, the same preview call that gave null above finds a picture.
  ASSERT_TRUE(runTask(visual_media::videoFrameOf(host.media(), video(kUrl), service)));
  const PictureRef preview = visual_media::mediaPreview(video(kUrl));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->key(), QStringLiteral("v:") + kUrl);
  EXPECT_EQ(visual_media::mediaPreview(video(kUrl)), preview) << "made once per key";

  // A photo's preview is its provider, however many times it is asked for.
  TextMessage photo = video(QStringLiteral("https://media.example/%1.jpg").arg(fresh(QStringLiteral("p"))));
  // Only the kind changes; the URL then names the picture itself, so a preview exists without any
  // frame job.
  photo.mediaKind = QStringLiteral("image");
  const PictureRef first = visual_media::mediaPreview(photo);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source(), PictureProvider::Source::url);
  EXPECT_EQ(visual_media::mediaPreview(photo), first);
}

TEST_F(VisualMedia, PhotosComeFromBytesThenARememberedFileThenTheNetwork) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("p.jpg"));
  QFile made(file);
  ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  made.write(jpegOf(1440, 720));
  made.close();
  const QString url = QStringLiteral("https://media.example/openim/%1.jpg").arg(fresh(QStringLiteral("p")));
  const QString k = fresh(QStringLiteral("k"));
  // The key stays the same throughout while the sources improve. The prefix of the result tells
  // which one was used: u for the network, f for a remembered file, b for bytes in hand. Without
  // any source there is no picture.
  EXPECT_EQ(visual_media::photoOf(k, QByteArray(), QString()), nullptr);
  EXPECT_EQ(visual_media::photoOf(k, QByteArray(), url)->key(), QStringLiteral("u:") + k);
  visual_media::rememberMediaFile(url, file);
  const PictureRef fromFile = visual_media::photoOf(k, QByteArray(), url);
  EXPECT_EQ(fromFile->key(), QStringLiteral("f:") + k);
  EXPECT_EQ(visual_media::photoOf(k, jpegOf(10, 10), url)->key(), QStringLiteral("b:") + k);

  // Decoded on a worker, 720 wide, then kept in the bounded memory cache.
  QObject context;
  QImage shown;
  fromFile->load(&context, [&](const QImage& image) { shown = image; });
  ASSERT_TRUE(test_support::spinUntil([&] { return !shown.isNull(); }));
  // 1440 x 720 is halved to a width of 720, and the height follows the ratio.
  EXPECT_EQ(shown.size(), QSize(720, 360));
  EXPECT_EQ(fromFile->cached().size(), QSize(720, 360));

  // A smaller picture keeps its size.
  const PictureRef small = visual_media::photoOf(fresh(QStringLiteral("s")), jpegOf(100, 50), QString());
  QImage smallShown;
  small->load(&context, [&](const QImage& image) { smallShown = image; });
  ASSERT_TRUE(test_support::spinUntil([&] { return !smallShown.isNull(); }));
  // The width of 720 is an upper bound, so 100 x 50 is not enlarged.
  EXPECT_EQ(smallShown.size(), QSize(100, 50));
}

TEST_F(VisualMedia, ADamagedPictureFailsOnceAndForAll) {
  // The bytes begin like a PNG but hold no picture, so the failure shows only when a worker tries
  // to decode them.
  const PictureRef broken = visual_media::photoOf(fresh(QStringLiteral("bad")), QByteArray("\x89PNG truncated"), QString());
  QObject context;
  int errors = 0;
  broken->load(&context, [](const QImage&) { ADD_FAILURE() << "no picture expected"; }, [&] { ++errors; });
  ASSERT_TRUE(test_support::spinUntil([&] { return errors == 1; }));
  EXPECT_TRUE(broken->failed());
  // Asked again (a repaint): it fails at once, without another decode.
  broken->load(&context, [](const QImage&) {}, [&] { ++errors; });
  // No waiting before this check: the second error has to arrive within load() itself.
  EXPECT_EQ(errors, 2);
}

TEST_F(VisualMedia, ClearingEmptiesEveryMapAndTheByteCountSumsFramesAndSentPhotos) {
  const qint64 before = visual_media::visualCacheBytes();
  ASSERT_TRUE(runTask(visual_media::videoFrameOf(host.media(), video(kUrl), service)));
  const qint64 frameBytes = visual_media::cachedFrame(kUrl)->bytes.size();
  const QString sent = fresh(QStringLiteral("c2"));
  // This call and the next three each fill a different map, so that the zeros after the clear mean
  // something.
  visual_media::keepSentBytes(sent, QByteArray(1000, 'p'));
  visual_media::keepRatio(sent, 1.5);
  visual_media::photoOf(sent, QByteArray(1000, 'p'), QString());
  visual_media::rememberMediaFile(kUrl, QStringLiteral("/tmp/walk.mp4"));
  // The photo made from another 1000 bytes adds nothing: the sum covers the frame and the kept
  // sent bytes.
  EXPECT_EQ(visual_media::visualCacheBytes(), before + frameBytes + 1000);
  EXPECT_EQ(visual_media::ratioOf(sent), 1.5);

  visual_media::clearVisualCaches();
  // Compared with zero and not with the count from before, since a clear also drops what earlier
  // cases left.
  const visual_media::CacheSizes sizes = visual_media::cacheSizes();
  EXPECT_EQ(sizes.frames, 0);
  EXPECT_EQ(sizes.frameJobs, 0);
  EXPECT_EQ(sizes.sentBytes, 0);
  EXPECT_EQ(sizes.ratios, 0);
  EXPECT_EQ(sizes.providers, 0);
  EXPECT_EQ(sizes.filePaths, 0);
  EXPECT_EQ(visual_media::visualCacheBytes(), 0);
}

TEST_F(VisualMedia, AFrameArrivingAfterAClearIsNotKept) {
  host.holding = true;
  QCoro::Task<std::optional<VideoFrame>> asking = visual_media::videoFrameOf(host.media(), video(kUrl), service);
  ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 1; }));
  // The job is still waiting for the host. Its late answer must not refill the emptied maps, or a
  // cleared picture would come back.
  visual_media::clearVisualCaches();
  host.answer(host.held.front());
  EXPECT_TRUE(runTask(std::move(asking))) << "its caller still gets it";
  EXPECT_FALSE(visual_media::cachedFrame(kUrl));
  EXPECT_EQ(visual_media::visualCacheBytes(), 0);
}

// A job outlives whoever asked: here the host's ends go while the bytes'
// job writes its file on a worker and the URL's job waits behind it. Both
// then end on the event loop, where they must meet no host instead of the
// freed channel.
TEST_F(VisualMedia, AJobWhoseHostWentWhileItWaitedTouchesNoChannel) {
  // A host of its own on the heap, so that it can be destroyed in mid-test while the fixture's
  // host stays as a witness.
  auto going = std::make_unique<FrameHost>();
  QCoro::Task<std::optional<VideoFrame>> fromBytes =
      visual_media::videoFrameOf(going->media(), video(kUrl, QStringLiteral("c1"), "mp4 bytes"), service);
  // Same URL as the job above, so this one waits for it and would turn to the host only
  // afterwards.
  QCoro::Task<std::optional<VideoFrame>> fromUrl = visual_media::videoFrameOf(going->media(), video(kUrl), service);
  EXPECT_EQ(going->frameCalls, 0) << "the bytes' job still writes its file";
  // Nothing may run the event loop between the start of the jobs and this line, or the first job
  // could reach the host before it goes.
  going.reset();
  // Running the tasks now lets both jobs go on after the host's end; each must finish with no
  // frame instead of hanging or calling through the destroyed host.
  EXPECT_EQ(runTask(std::move(fromBytes)), std::nullopt);
  EXPECT_EQ(runTask(std::move(fromUrl)), std::nullopt);
  test_support::drainEvents();
  EXPECT_EQ(host.frameCalls, 0) << "nor does the job find another host";
  EXPECT_FALSE(visual_media::cachedFrame(kUrl));
}

}  // namespace
