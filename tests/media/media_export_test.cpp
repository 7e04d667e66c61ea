// Trimming, fitting and slimming videos, and the trim strip's thumbnails,
// against a host that answers as the test says; then one trim through the
// host's real services on a clip made by ffmpeg.
#include <sys/stat.h>

#include <functional>

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/private_folder.h"
#include "host/qv_native.h"
#include "media/media_export.h"
#include "media/media_export_io.h"
#include "social_support.h"
#include "test_support.h"
#include "tests/host/av_probe.h"

namespace {

using engine::EncodableValue;
using social_test::track;

// A file of `size` bytes that takes no room: the clip sizes here are about
// the send limit.
QString sparseFile(const QString& path, qint64 size) {
  // Growing the truncated file by resize() writes no data, and its content reads as zeros. Size 0
  // gives a file that exists but is empty, which the cases below use as a clip the host failed to
  // fill.
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  EXPECT_TRUE(file.resize(size));
  return path;
}

// Only the permission bits are kept. A missing file gives -1, which no expected mode equals.
// stat() follows links, so a link has to be tested for separately.
int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Joins an app side and a host side in one process. Code under test calls through hostMedia(), the
// call crosses the messenger pair, and the channel on the host side records it and lets the
// current handler answer. Tests then compare the recorded calls, the returned clip and the files
// left on disk.
class MediaExport : public ::testing::Test {
 protected:
  using Handler = std::function<void(const engine::MethodCall&, engine::SharedMethodResult)>;

  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // Points the cache folder at a throwaway home before the app side is built, so nothing made
    // afterwards picks up the user's real one.
    qputenv("XDG_CACHE_HOME", (home_.path() + QStringLiteral("/cache")).toUtf8());
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      // Recorded before the handler runs, so a call that is answered with an error still counts as
      // asked.
      calls.push_back(call);
      // The handler is looked up anew for each call, so a test can swap it between runs without
      // touching the channel. With none set, an empty success keeps the caller from waiting.
      if (handler) {
        handler(call, std::move(result));
      } else {
        result->success();
      }
    });
  }
  void TearDown() override {
    // The app side goes first, while the messengers and the cache setting it was built with are
    // still there.
    appEnds_.reset();
    qunsetenv("XDG_CACHE_HOME");
  }

  // Turns a coroutine into a plain call: the event loop spins until the task ends, then its value
  // is returned. An exception from the task is thrown again here, which is what lets EXPECT_THROW
  // see the channel's failures.
  template <typename T>
  T run(QCoro::Task<T> task) {
    auto ended = track(std::move(task));
    EXPECT_TRUE(test_support::spinUntil([&] { return ended->done; }));
    if (ended->error) std::rethrow_exception(ended->error);
    return *ended->value;
  }

  // A host clip of `size` bytes, in a folder of the test's.
  QString clipOf(qint64 size) { return sparseFile(folder_.filePath(QStringLiteral("clip%1.mp4").arg(++clips_)), size); }
  // Answers "trim" with one clip per quality (none: no file).
  Handler trimAnswers(QHash<QString, qint64> sizes) {
    // The sizes are captured by copy because the handler is called long after trimAnswers() has
    // returned.
    return [this, sizes](const engine::MethodCall& call, engine::SharedMethodResult result) {
      const QString quality = call.arguments.find("quality")->asQString();
      // A quality missing from the table gives -1 and an error, while 0 answers with success and
      // an empty file. The two are different failures, and fitting has to get past both.
      const qint64 size = sizes.value(quality, -1);
      if (size < 0) {
        result->error("export", "这段视频处理失败");
        return;
      }
      const QString path = clipOf(size);
      // Each written clip is noted, so a test can check afterwards which files were kept and which
      // were deleted.
      answered << path;
      result->success(engine::encodableMap({{"path", EncodableValue(path.toStdString())},
                                            {"seconds", EncodableValue::integer(10)}}));
    };
  }
  // The qualities in the order the host was asked for them, so comparing the list also checks the
  // order of the attempts.
  QStringList qualities() const {
    QStringList out;
    for (const auto& c : calls) {
      if (c.method == "trim") out << c.arguments.find("quality")->asQString();
    }
    return out;
  }
  // A folder that does not exist also gives an empty list.
  QStringList scratchFiles() const { return QDir(media_export_io::scratchFolder()).entryList(QDir::Files); }

  QTemporaryDir home_;
  QTemporaryDir folder_;
  Handler handler;
  std::vector<engine::MethodCall> calls;
  QStringList answered;  // the clips the host wrote
  int clips_ = 0;

  // The media channel the host above answers on, as an owner hands it down.
  platform_bridge_io::HostMedia hostMedia() const { return appEnds_->media(); }

 private:
  // Members are destroyed in reverse order, so the channel and the app side, declared last, go
  // before the messengers they point to.
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
};

TEST_F(MediaExport, TrimReadsTheAnswerLeniently) {
  const QString clip = sparseFile(folder_.filePath(QStringLiteral("made.mp4")), 5000);
  const QString empty = sparseFile(folder_.filePath(QStringLiteral("empty.mp4")), 0);
  // One answer of the host, the span asked for, and the length the clip must report. Only the path
  // decides whether there is a clip at all, and a bad length is merely replaced.
  struct Case {
    const char* name;
    EncodableValue answer;
    qint64 startMs, endMs;
    std::optional<qint64> seconds;  // none: no clip
  };
  const auto map = [](std::initializer_list<std::pair<std::string, EncodableValue>> entries) {
    return engine::encodableMap(entries);
  };
  const EncodableValue path(clip.toStdString());
  // Without a usable length the span counts, rounded to whole seconds: 3500 - 1000 = 2500 ms gives
  // 3, and 9400 - 2000 = 7400 ms gives 7. A span of 0..0 gives 0.
  const Case cases[] = {
      {"seconds as an integer", map({{"path", path}, {"seconds", EncodableValue::integer(7)}}), 0, 0, 7},
      {"seconds as text", map({{"path", path}, {"seconds", EncodableValue("12")}}), 0, 0, 12},
      {"junk seconds: the span, halves away from zero", map({{"path", path}, {"seconds", EncodableValue("x")}}), 1000,
       3500, 3},
      {"no seconds over 0..0", map({{"path", path}}), 0, 0, 0},
      {"no seconds, a span", map({{"path", path}}), 2000, 9400, 7},
      {"no path", map({{"seconds", EncodableValue::integer(3)}}), 0, 0, std::nullopt},
      {"a path as a number", map({{"path", EncodableValue::integer(3)}}), 0, 0, std::nullopt},
      {"a missing file", map({{"path", EncodableValue("/nonexistent/clip.mp4")}}), 0, 0, std::nullopt},
      {"an empty file", map({{"path", EncodableValue(empty.toStdString())}}), 0, 0, std::nullopt},
      {"no map", EncodableValue("clip.mp4"), 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing the case by reference is fine because run() finishes the call within this turn of
    // the loop.
    handler = [&](const engine::MethodCall&, engine::SharedMethodResult result) { result->success(c.answer); };
    const std::optional<TrimmedClip> got =
        run(media_export_io::trimClip(hostMedia(), QStringLiteral("/v.mp4"), c.startMs, c.endMs, QStringLiteral("low"), true));
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (!got) continue;
    EXPECT_EQ(got->seconds, *c.seconds);
    EXPECT_EQ(got->bytes.size(), 5000);
    EXPECT_EQ(got->path, clip);
    EXPECT_EQ(got->mime, QStringLiteral("video/mp4"));
    // The answer carries no name or type, so the defaults apply. The file's own name, made.mp4, is
    // not used.
    EXPECT_EQ(got->name, QStringLiteral("clip.mp4"));
    EXPECT_TRUE(got->mute);
    EXPECT_EQ(got->quality, QStringLiteral("low"));
  }
  // This refers into calls, which may move its elements when the next run() adds one, so it must
  // be read before then.
  const auto& asked = calls.back().arguments;
  EXPECT_EQ(asked.find("path")->asQString(), QStringLiteral("/v.mp4"));
  EXPECT_EQ(asked.find("startMs")->asInteger(), 0);
  EXPECT_TRUE(asked.find("mute")->asBool());

  // The host's own names win; a large clip stays on disk.
  const QString big = sparseFile(folder_.filePath(QStringLiteral("big.mp4")), 30'000'000);
  handler = [&](const engine::MethodCall&, engine::SharedMethodResult result) {
    result->success(map({{"path", EncodableValue(big.toStdString())},
                         {"mime", EncodableValue("video/quicktime")},
                         {"name", EncodableValue("cut.mov")}}));
  };
  const auto large = run(media_export_io::trimClip(hostMedia(), QStringLiteral("/v.mp4"), 0, 0, QStringLiteral("high")));
  ASSERT_TRUE(large);
  EXPECT_TRUE(large->bytes.isEmpty());
  // With bytes empty, length() still gives the size of the file, so callers should ask it and not
  // bytes.size().
  EXPECT_EQ(large->length(), 30'000'000);
  EXPECT_EQ(large->mime, QStringLiteral("video/quicktime"));
  EXPECT_EQ(large->name, QStringLiteral("cut.mov"));
  EXPECT_FALSE(large->mute);

  // The channel's failures reach the caller.
  handler = [](const engine::MethodCall&, engine::SharedMethodResult result) { result->error("export", "no"); };
  // A refused call and one the host does not know both surface as the same exception, unlike an
  // unusable answer, which just gives no clip.
  EXPECT_THROW(run(media_export_io::trimClip(hostMedia(), clip, 0, 0, QStringLiteral("low"))), media_export_io::MediaExportError);
  handler = [](const engine::MethodCall&, engine::SharedMethodResult result) { result->notImplemented(); };
  EXPECT_THROW(run(media_export_io::trimClip(hostMedia(), clip, 0, 0, QStringLiteral("low"))), media_export_io::MediaExportError);
}

TEST_F(MediaExport, ThumbnailsKeepBytesTurnIntegerListsIntoBytesAndSkipTheRest) {
  // Two entries are usable: raw bytes, and a list made up of integers. The text, the list with one
  // text element and the null are dropped, each as a whole.
  engine::EncodableList list;
  list.emplace_back(EncodableValue(engine::EncodableBytes{1, 2, 3}));
  list.emplace_back(EncodableValue(engine::EncodableList{EncodableValue::integer(255), EncodableValue::integer(0)}));
  list.emplace_back(EncodableValue("junk"));
  list.emplace_back(EncodableValue(engine::EncodableList{EncodableValue::integer(1), EncodableValue("x")}));
  list.emplace_back(EncodableValue());
  handler = [&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    // The call below names no count, so 14 is the default.
    EXPECT_EQ(call.arguments.find("count")->asInteger(), 14);
    EXPECT_EQ(call.arguments.find("path")->asQString(), QStringLiteral("/v.mp4"));
    result->success(EncodableValue(list));
  };
  const QList<QByteArray> thumbs = run(media_export_io::videoThumbs(hostMedia(), QStringLiteral("/v.mp4")));
  // The length 2 is spelled out because the zero byte would otherwise end the string after one
  // character.
  EXPECT_EQ(thumbs, (QList<QByteArray>{QByteArray("\x01\x02\x03"), QByteArray("\xFF\x00", 2)}));

  // Unlike trimClip(), thumbnails never raise here: an error, an unknown method and an answer that
  // is no list all end as an empty list.
  for (const Handler& failing : std::vector<Handler>{
           [](const engine::MethodCall&, engine::SharedMethodResult r) { r->error("x", "y"); },
           [](const engine::MethodCall&, engine::SharedMethodResult r) { r->notImplemented(); },
           [](const engine::MethodCall&, engine::SharedMethodResult r) { r->success(EncodableValue("no list")); },
           [](const engine::MethodCall&, engine::SharedMethodResult r) { r->success(); }}) {
    handler = failing;
    EXPECT_TRUE(run(media_export_io::videoThumbs(hostMedia(), QStringLiteral("/v.mp4"))).isEmpty());
  }
}

TEST_F(MediaExport, FittingTriesLowerQualitiesAndDeletesEveryClipItDoesNotReturn) {
  // At 150,000,000 bytes the source is over the limit of 100,000,000, so it cannot be sent as it
  // is.
  const QString source = sparseFile(folder_.filePath(QStringLiteral("source.mp4")), 150'000'000);
  const QString hours = sparseFile(folder_.filePath(QStringLiteral("long.mp4")), 500'000'000);
  // A length of 0 means unknown: no estimate can rule out a quality, and the attempts start at
  // high. An empty source stands for the 150,000,000-byte file above.
  struct Case {
    const char* name;
    QHash<QString, qint64> sizes;  // what the host makes of each quality (absent: it fails)
    qint64 seconds;
    QStringList tried;
    std::optional<qint64> fitted;
    QString source = {};
  };
  // For the half-hour cases, the limit spread over 1800 s allows about 444,444 bit/s. The heavy
  // source runs at about 2,222,222 bit/s and the lighter one at about 666,667, so the first has to
  // shrink to a fifth and the second to two thirds.
  const Case cases[] = {
      {"the limit itself fits", {{"high", 100'000'000}}, 0, {"high"}, 100'000'000},
      {"one byte over moves on", {{"high", 100'000'001}, {"medium", 60'000'000}}, 0, {"high", "medium"}, 60'000'000},
      {"a failed quality moves on", {{"medium", 0}, {"low", 20'000'000}}, 0, {"high", "medium", "low"}, 20'000'000},
      {"nothing fits", {{"high", 200'000'000}, {"medium", 150'000'000}, {"low", 100'000'001}}, 0,
       {"high", "medium", "low"}, std::nullopt},
      // Half an hour: high and medium cannot reach the limit by the estimate.
      {"a long video goes straight to low", {{"low", 50'000'000}}, 1800, {"low"}, 50'000'000, hours},
      // The same length, smaller: medium can reach the limit.
      {"a lighter one tries medium", {{"medium", 50'000'000}}, 1800, {"medium"}, 50'000'000},
      {"a short one is tried high first", {{"high", 90'000'000}}, 60, {"high"}, 90'000'000},
      {"an empty clip moves on and is not kept", {{"high", 0}, {"medium", 1}}, 0, {"high", "medium"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists belong to the fixture and keep growing, so they are emptied for each case to hold
    // its own attempts alone.
    calls.clear();
    answered.clear();
    handler = trimAnswers(c.sizes);
    const std::optional<TrimmedClip> clip = run(media_export_io::fitVideo(hostMedia(), {}, c.source.isEmpty() ? source : c.source, c.seconds));
    EXPECT_EQ(qualities(), c.tried);
    ASSERT_EQ(clip.has_value(), c.fitted.has_value());
    for (const QString& path : answered) {
      // With no fitting clip the right side is false for every path, so clips that were too large
      // or empty must all be gone.
      EXPECT_EQ(QFileInfo::exists(path), clip && clip->path == path) << "only the answer is kept: " << path.toStdString();
    }
    if (!clip) continue;
    EXPECT_EQ(clip->length(), *c.fitted);
    EXPECT_EQ(clip->name, QStringLiteral("clip.mp4"));
    EXPECT_FALSE(clip->mute);
    // The last attempt still reads the picked file and not the clip of a higher quality tried
    // before it.
    EXPECT_EQ(calls.back().arguments.find("path")->asQString(), c.source.isEmpty() ? source : c.source);
    EXPECT_EQ(calls.back().arguments.find("endMs")->asInteger(), 0);
    EXPECT_TRUE(QFileInfo::exists(source)) << "the picked file is the user's";
  }

  // Emptied so that the check below speaks for these two calls only.
  calls.clear();
  EXPECT_FALSE(run(media_export_io::fitVideo(hostMedia(), {}, QStringLiteral("/nonexistent/v.mp4"), 10)));
  EXPECT_FALSE(run(media_export_io::fitVideo(hostMedia(), {}, {}, 10)));
  EXPECT_TRUE(calls.empty()) << "neither a file nor bytes: the host is not asked";
}

TEST_F(MediaExport, BytesGoToAnOwnerOnlyScratchFileThatIsGoneAfterEveryOutcome) {
  const QByteArray video(4000, 'v');
  struct Case {
    const char* name;
    std::function<void(engine::SharedMethodResult)> answer;
    bool fitted;
  };
  const Case cases[] = {
      {"fitted", [this](engine::SharedMethodResult r) {
         r->success(engine::encodableMap({{"path", EncodableValue(clipOf(3000).toStdString())}}));
       }, true},
      {"every quality fails", [](engine::SharedMethodResult r) { r->error("export", "no"); }, false},
      {"no file", [](engine::SharedMethodResult r) { r->success(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList seen;
    // The scratch file is examined inside the handler because it exists only while the host is
    // being asked.
    handler = [&](const engine::MethodCall& call, engine::SharedMethodResult result) {
      const QString path = call.arguments.find("path")->asQString();
      seen << path;
      EXPECT_EQ(QFileInfo(path).absolutePath(), media_export_io::scratchFolder());
      EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("qv-fit-")));
      // Readable and writable by the owner alone, in a folder that nobody else can enter.
      EXPECT_EQ(modeOf(path), 0600);
      EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700);
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), video);
      // Answered last, since the caller may delete the scratch file as soon as it has the answer.
      c.answer(std::move(result));
    };
    const std::optional<TrimmedClip> clip = run(media_export_io::fitVideo(hostMedia(), video, {}, 0));
    EXPECT_EQ(clip.has_value(), c.fitted);
    // Were the host never asked, the checks in the handler would not have run and the case would
    // pass unnoticed.
    ASSERT_FALSE(seen.isEmpty());
    // The fitted clip lies in the test's own folder, so even the successful case must leave the
    // scratch folder empty.
    EXPECT_TRUE(scratchFiles().isEmpty()) << scratchFiles().join(' ').toStdString();
  }
}

TEST_F(MediaExport, ScratchFilesNeverReuseAPlantedName) {
  // The file is created straight away, so scratchFolder() must return a folder that already
  // exists.
  const QString planted = media_export_io::scratchFolder() + QStringLiteral("/victim");
  sparseFile(planted, 10);
  // Whatever link an intruder leaves, a fresh file is made beside it.
  const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
  for (qint64 m = now; m < now + 3'000'000; m += 1000) {
    QFile::link(planted, media_export_io::scratchFolder() + QStringLiteral("/qv-slim-%1.mp4").arg(m));
  }
  const QString path = run(media_export_io::writeScratch(QStringLiteral("qv-slim-"), QByteArray("mine")));
  // modeOf() follows links, so the mode alone would not show whether the new file is one.
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  EXPECT_EQ(modeOf(path), 0600);
  QFile victim(planted);
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  // Writing through one of the links would have replaced these ten zero bytes with "mine".
  EXPECT_EQ(victim.readAll(), QByteArray(10, '\0'));
}

TEST_F(MediaExport, SlimmingKeepsOnlyAClipThatSavesAFifth) {
  const QString source = sparseFile(folder_.filePath(QStringLiteral("heavy.mp4")), 20'000'000);
  // The size is handed over apart from the file, which stays at 20,000,000 bytes throughout, so
  // the decision rests on the size given.
  struct Case {
    const char* name;
    qint64 size, seconds;
    std::optional<qint64> made;  // what the host makes (none: it fails)
    bool asked, kept;
  };
  // A clip is kept below four fifths of the size: 20,000,000 × 0.8 = 16,000,000. Whether to try at
  // all depends on the bit rate: 12,500,000 × 8 / 20 s is exactly 5,000,000 bit/s and is left
  // alone, while 20,000,000 bytes give 8,000,000 and are tried.
  const Case cases[] = {
      {"17,000,000 is not below 16,000,000", 20'000'000, 20, 17'000'000, true, false},
      {"12,000,000 is", 20'000'000, 20, 12'000'000, true, true},
      {"exactly 5,000,000 bit/s is left alone", 12'500'000, 20, 1'000'000, false, false},
      {"an unknown length is left alone", 20'000'000, 0, 1'000'000, false, false},
      {"a failed re-encode", 20'000'000, 20, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    answered.clear();
    QHash<QString, qint64> sizes;
    // Left out of the table, the quality makes trimAnswers() reply with an error.
    if (c.made) sizes.insert(QStringLiteral("high"), *c.made);
    handler = trimAnswers(sizes);
    const auto clip = run(media_export::slimVideo(hostMedia(), {}, c.size, source, c.seconds));
    EXPECT_EQ(!calls.empty(), c.asked);
    EXPECT_EQ(clip.has_value(), c.kept);
    if (c.asked) {
      // Slimming asks for high once and does not go on to lower qualities, even when the result
      // saves too little.
      EXPECT_EQ(qualities(), QStringList{"high"});
      EXPECT_FALSE(calls.back().arguments.find("mute")->asBool());
      EXPECT_EQ(calls.back().arguments.find("path")->asQString(), source);
    }
    // A clip that saves too little must be deleted, as nobody is handed its path.
    for (const QString& path : answered) EXPECT_EQ(QFileInfo::exists(path), c.kept);
  }

  // From bytes: a "qv-slim-" scratch file, gone afterwards.
  QString seen;
  handler = [&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    seen = call.arguments.find("path")->asQString();
    EXPECT_EQ(modeOf(seen), 0600);
    result->success(engine::encodableMap({{"path", EncodableValue(clipOf(1000).toStdString())}}));
  };
  // Only 20,000 bytes are passed with a stated size of 20,000,000, which is what makes the bit
  // rate high enough to try.
  EXPECT_TRUE(run(media_export::slimVideo(hostMedia(), QByteArray(20'000, 'v'), 20'000'000, {}, 20)));
  EXPECT_TRUE(QFileInfo(seen).fileName().startsWith(QStringLiteral("qv-slim-")));
  EXPECT_TRUE(scratchFiles().isEmpty());
  calls.clear();
  // With neither bytes nor a path there is nothing to read, so the host is not asked although the
  // size and length would call for it.
  EXPECT_FALSE(run(media_export::slimVideo(hostMedia(), {}, 20'000'000, {}, 20)));
  EXPECT_TRUE(calls.empty());
}

TEST_F(MediaExport, APictureTheHostCannotCompressIsScaledHereWithEachSideRounded) {
  // The host's refusal is what sends shrinkImage() to its own scaling.
  handler = [](const engine::MethodCall&, engine::SharedMethodResult result) { result->error("failed", "no codec"); };
  const auto png = [](int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  struct Case {
    int w, h;
    QSize want;  // empty: the input bytes themselves
  };
  // The longer side is brought down to 1600. For 3000x1001 the other is 1001 × 1600 / 3000 =
  // 533.87, so 534; for 2999x1999 it is 1066.49, so 1066. For 1x5000 it would be 0.32 and is held
  // at 1. A side of exactly 1600 is left alone.
  for (const Case& c : {Case{1200, 900, {}}, Case{1600, 10, {}}, Case{4000, 3000, {1600, 1200}},
                        Case{1, 5000, {1, 1600}}, Case{3000, 1001, {1600, 534}}, Case{2999, 1999, {1600, 1066}}}) {
    const QByteArray input = png(c.w, c.h);
    const std::optional<QByteArray> out = run(media_work::shrinkImage(hostMedia(), input, {}));
    ASSERT_TRUE(out) << c.w << "x" << c.h;
    if (c.want.isEmpty()) {
      // A picture within the limit must come back byte for byte, not encoded again.
      EXPECT_EQ(*out, input) << c.w << "x" << c.h;
    } else {
      EXPECT_EQ(QImage::fromData(*out).size(), c.want) << c.w << "x" << c.h;
    }
  }
  // Bytes that are no picture give no result, whereas empty input comes back as empty bytes.
  EXPECT_EQ(run(media_work::shrinkImage(hostMedia(), QByteArray("not a picture"), {})), std::nullopt);
  EXPECT_EQ(run(media_work::shrinkImage(hostMedia(), {}, {})), QByteArray());
}

// False when the program is missing, fails, crashes or takes more than two minutes, so the caller
// can skip its test.
bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(MediaExportHost, ASpanTrimmedMutedAtLowIsAnH264ClipOfThatLengthWithoutSound) {
  QTemporaryDir folder;
  const QString source = folder.filePath(QStringLiteral("sixty.mp4"));
  // Larger than the low quality allows and with a tone, so that both the scaling and the muting
  // have something to do.
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=10:duration=60", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
               "-c:a", "aac", "-shortest", source})) {
    GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
  }
  engine::BinaryMessenger host, app;
  // The host is cleared before it gets this messenger, so nothing registered earlier in the
  // process answers instead.
  QVNative::reset();
  engine::BinaryMessenger::connectPair(&host, &app);
  QVNative::registerMessenger(&host);
  auto appEnds = std::make_unique<AppEnds>(&app);
  auto ended = track(media_export_io::trimClip(appEnds->media(), source, 20000, 50000, QStringLiteral("low"), true));
  ASSERT_TRUE(test_support::spinUntil([&] { return ended->done; }));
  appEnds.reset();
  QVNative::reset();
  ASSERT_FALSE(ended->error);
  ASSERT_TRUE(ended->value && *ended->value);
  const TrimmedClip& clip = **ended->value;
  EXPECT_NEAR(clip.seconds, 30, 1);
  // The file itself is probed, because the length in the clip comes from the host's answer and
  // would not show a wrong cut.
  const std::optional<av_probe::Video> v = av_probe::video(clip.path);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->codec, QStringLiteral("h264"));
  EXPECT_NEAR(v->seconds, 30, 1);
  EXPECT_LE(std::max(v->width, v->height), 480);
  EXPECT_FALSE(v->audio);
  // The caller owns the finished clip, so the test deletes it.
  QFile::remove(clip.path);

  // A text file under a video's name: every quality fails, nothing fits,
  // and nothing is left behind in the host's folder.
  const QString fake = folder.filePath(QStringLiteral("notes.mp4"));
  {
    // The inner block closes the file, so its content is on disk before the host opens it.
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(200'000, 'x'));
  }
  // The folder is shared within the process and may hold other files, so it is compared with
  // itself and not expected to be empty.
  const QStringList before = QDir(engine::PrivateFolder::shared().path()).entryList(QDir::Files);
  // The reset above took the host's side down, so it is registered again on the same connected
  // pair.
  QVNative::registerMessenger(&host);
  appEnds = std::make_unique<AppEnds>(&app);
  auto fitted = track(media_export_io::fitVideo(appEnds->media(), {}, fake, 0));
  ASSERT_TRUE(test_support::spinUntil([&] { return fitted->done; }));
  appEnds.reset();
  QVNative::reset();
  // trimClip() throws when the host fails, but fitVideo() takes each failure as a reason to try
  // the next quality and ends with no clip and no exception.
  ASSERT_FALSE(fitted->error);
  EXPECT_EQ(*fitted->value, std::nullopt);
  EXPECT_EQ(QDir(engine::PrivateFolder::shared().path()).entryList(QDir::Files), before);
}

}  // namespace
