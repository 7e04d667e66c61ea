// Voice notes and trimming through the host's "pavlor/media" channel, with
// real sound: tests/support/with_pulse.sh gives each run a private sound
// server whose default input hears its default output.

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "engine/private_folder.h"
#include "host/qv_media_export.h"
#include "host/qv_trim_plan.h"
#include "tests/core/raw_http_server.h"
#include "tests/host/av_probe.h"
#include "tests/host/media_channel_fixture.h"

// GStreamer's plugins are built without frame pointers, so the fast
// unwinder loses GLib's frames above a plugin's allocation and the GLib
// suppression cannot match; this program unwinds the slow way instead.
// The dynamic TLS records stay off, as for every test program (test_main).
extern "C" const char* pavlor_test_asan_options() {
  return "detect_leaks=1:detect_odr_violation=0:fast_unwind_on_malloc=0:intercept_tls_get_addr=0";
}

// PulseAudio's client library tears its main loop down in its own exit
// handler, and on a loaded machine that sometimes aborts on an I/O event
// still queued, after every test has passed. Once the program's own exit
// work is done, the leak check runs here and the process ends without the
// libraries' exit handlers.
// Set up with the tests, after the test framework stands, so this runs
// before the framework's own exit work.
class EndBeforeTheSoundLibraries : public ::testing::Environment {
 public:
  void SetUp() override {
    std::atexit([] {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
      __lsan_do_leak_check();
#endif
#endif
      std::fflush(nullptr);
      std::_Exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    });
  }
};
[[maybe_unused]] ::testing::Environment* const kEndBeforeTheSoundLibraries =
    ::testing::AddGlobalTestEnvironment(new EndBeforeTheSoundLibraries);

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

bool soundServer(const char* mode) { return qEnvironmentVariable("PAVLOR_PULSE") == QLatin1String(mode); }

// Runs the ffmpeg program; false when it is missing or fails.
bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start("ffmpeg", QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList privateFiles(const QString& pattern) {
  return QDir(engine::PrivateFolder::shared().path()).entryList({pattern}, QDir::Files);
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets real work go on for `ms`: for what can only be seen by waiting.
void letRun(int ms) {
  QElapsedTimer t;
  t.start();
  test_support::spinUntil([&] { return t.elapsed() >= ms; }, ms + 60000);
}

QAudioFormat monoFormat(int rate) {
  QAudioFormat format;
  format.setSampleRate(rate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

// A sine tone on the default output while it lives.
class Tone {
 public:
  Tone(double frequency, int seconds) : sink_(QMediaDevices::defaultAudioOutput(), monoFormat(kRate)) {
    QByteArray pcm(static_cast<qsizetype>(kRate) * seconds * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<std::int16_t*>(pcm.data());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
      samples[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / kRate));
    }
    buffer_.setData(pcm);
    buffer_.open(QIODevice::ReadOnly);
    sink_.start(&buffer_);
  }
  ~Tone() { sink_.stop(); }
  bool sounding() const { return sink_.state() == QAudio::ActiveState; }

 private:
  static constexpr int kRate = 44100;
  QBuffer buffer_;
  QAudioSink sink_;
};

// What the default input hears while it lives, as 16 kHz mono.
class Listener {
 public:
  Listener() : source_(QMediaDevices::defaultAudioInput(), monoFormat(kRate)) {
    input_ = source_.start();
    if (input_ != nullptr) {
      QObject::connect(input_, &QIODevice::readyRead, input_, [this] {
        const QByteArray pcm = input_->readAll();
        const auto* s = reinterpret_cast<const std::int16_t*>(pcm.constData());
        for (qsizetype i = 0; i < pcm.size() / 2; ++i) samples_.push_back(s[i] / 32768.0f);
      });
    }
  }
  ~Listener() { source_.stop(); }
  double strongest() const { return av_probe::strongestFrequency(samples_, kRate); }
  double loudness() const { return av_probe::loudness(samples_); }

 private:
  static constexpr int kRate = 16000;
  QAudioSource source_;
  QIODevice* input_ = nullptr;
  std::vector<float> samples_;
};

struct VoiceState {
  bool playing = false;
  double position = 0;
  double duration = 0;
  std::string error;
};

class VoiceTest : public MediaChannelTest {
 protected:
  static void SetUpTestSuite() {
    QVMediaExport::useMediaBackend();
    folder = new QTemporaryDir();
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // A tone, made on first use: "tone<frequency>-<seconds>.<m4a or mp3>".
  static QString path(const QString& name) {
    const QString file = folder->filePath(name);
    if (QFile::exists(file)) return file;
    const QStringList parts = QFileInfo(name).completeBaseName().mid(4).split('-');
    const QString codec = name.endsWith(".mp3") ? "libmp3lame" : "aac";
    EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + parts.value(0) + ":duration=" + parts.value(1), "-c:a",
                        codec, file}))
        << name.toStdString();
    return file;
  }

  void SetUp() override {
    if (!soundServer("sink")) GTEST_SKIP() << "needs tests/support/with_pulse.sh";
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no sound fixtures (ffmpeg missing)";
    MediaChannelTest::SetUp();
    answerMs = test_support::kRealWorkMs;
  }
  void TearDown() override {
    QVMediaExport::setRecordClock({});
    MediaChannelTest::TearDown();
  }

  VoiceState state() {
    const MethodResponse r = call("voiceState");
    EXPECT_TRUE(r.ok());
    VoiceState s;
    if (!r.value.isMap()) return s;
    s.playing = r.value.find("playing")->asBool();
    s.position = r.value.find("position")->asDouble();
    s.duration = r.value.find("duration")->asDouble();
    s.error = r.value.find("error")->asString();
    return s;
  }
  // Asks for the state until `done` holds; the last state asked.
  VoiceState waitFor(const std::function<bool(const VoiceState&)>& done) {
    VoiceState last;
    test_support::spinUntil([&] {
      last = state();
      return done(last);
    });
    return last;
  }
  // Plays to the end, checking the way there; the positions seen.
  std::vector<double> playThrough() {
    std::vector<double> positions;
    VoiceState s = waitFor([&](const VoiceState& now) {
      if (now.playing) positions.push_back(now.position);
      return !now.error.empty() || (!now.playing && now.duration > 0 && now.position >= now.duration);
    });
    EXPECT_EQ(s.error, "");
    EXPECT_FALSE(s.playing);
    EXPECT_DOUBLE_EQ(s.position, s.duration) << "an item that ended stays at its end";
    return positions;
  }

  static inline QTemporaryDir* folder = nullptr;
};

// ---- recording

TEST_F(VoiceTest, AHeldToneIsRecordedAsAacAt16kHzMono) {
  Tone tone(440, 10);
  ASSERT_TRUE(test_support::spinUntil([&] { return tone.sounding(); }));
  letRun(300);  // the tone reaches the input
  qint64 fakeNow = 1000;
  QVMediaExport::setRecordClock([&] { return fakeNow; });

  QElapsedTimer asked;  // from the call that starts it to the answer that ends it
  asked.start();
  const MethodResponse started = call("recordStart");
  ASSERT_TRUE(started.ok()) << started.errorCode;
  QElapsedTimer held;  // from the answer that it runs to the call that stops it
  held.start();
  const QString file = started.value.asQString();
  EXPECT_EQ(QFileInfo(file).path(), engine::PrivateFolder::shared().path());
  EXPECT_TRUE(QFileInfo(file).fileName().startsWith("qv-") && file.endsWith(".m4a")) << file.toStdString();
  letRun(2500);
  fakeNow += 2500;
  const double heldSeconds = static_cast<double>(held.elapsed()) / 1000.0;
  const MethodResponse stopped = call("recordStop");
  const double askedSeconds = static_cast<double>(asked.elapsed()) / 1000.0;
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped.value.find("path")->asQString(), file);
  EXPECT_EQ(stopped.value.find("seconds")->asInteger(), 3);

  // Complete when answered: it decodes to the tone held.
  const std::optional<av_probe::Audio> note = av_probe::audio(file);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->codec, "aac");
  EXPECT_EQ(note->profile, 1);  // AAC-LC (FFmpeg counts from Main = 0)
  EXPECT_EQ(note->sampleRate, 16000);
  EXPECT_EQ(note->channels, 1);
  EXPECT_NEAR(note->bitRate, 24000, 6000);
  // As long as the hold: 2.5 s, give or take the calls' own time, which a
  // loaded machine stretches, and the encoder's last frame.
  EXPECT_GE(note->seconds, heldSeconds - 0.1);
  EXPECT_LE(note->seconds, askedSeconds + 0.2);
  EXPECT_NEAR(av_probe::strongestFrequency(note->samples, note->sampleRate), 440, 10);
}

TEST_F(VoiceTest, ASecondStartAbandonsTheFirstRecordingAndItsFile) {
  const MethodResponse first = call("recordStart");
  ASSERT_TRUE(first.ok());
  const QString firstFile = first.value.asQString();
  EXPECT_TRUE(QFile::exists(firstFile));
  const MethodResponse second = call("recordStart");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.value.asQString(), firstFile);
  EXPECT_TRUE(test_support::spinUntil([&] { return !QFile::exists(firstFile); }));
  letRun(300);
  const MethodResponse stopped = call("recordStop");
  EXPECT_EQ(stopped.value.find("path")->asQString(), second.value.asQString());
  EXPECT_TRUE(QFile::exists(second.value.asQString()));
  // Nothing records now.
  EXPECT_EQ(call("recordStop").value, engine::encodableMap({{"path", ""}, {"seconds", 1}}));
}

TEST_F(VoiceTest, LengthsRoundHalvesAwayFromZeroAndAreAtLeastOne) {
  qint64 fakeNow = 0;
  QVMediaExport::setRecordClock([&] { return fakeNow; });
  const struct {
    qint64 heldMs;
    std::int64_t seconds;
  } cases[] = {{0, 1}, {400, 1}, {1499, 1}, {2400, 2}, {2500, 3}, {3500, 4}};
  for (const auto& c : cases) {
    ASSERT_TRUE(call("recordStart").ok());
    fakeNow += c.heldMs;
    const MethodResponse stopped = call("recordStop");
    EXPECT_EQ(stopped.value.find("seconds")->asInteger(), c.seconds) << c.heldMs;
  }
}

class VoiceWithoutSoundTest : public MediaChannelTest {
 protected:
  void SetUp() override {
    if (!soundServer("none")) GTEST_SKIP() << "needs tests/support/with_pulse.sh --silent";
    MediaChannelTest::SetUp();
  }
};

TEST_F(VoiceWithoutSoundTest, WithoutAnInputRecordingAnswersMic) {
  const MethodResponse r = call("recordStart");
  EXPECT_EQ(r.errorCode, "mic");
  EXPECT_EQ(r.errorMessage, "麦克风没有打开");
  EXPECT_TRUE(r.errorDetails.isNull());
  EXPECT_EQ(call("recordStop").value, engine::encodableMap({{"path", ""}, {"seconds", 1}}));
  EXPECT_TRUE(privateFiles("qv-*.m4a").isEmpty());
}

// ---- playback

TEST_F(VoiceTest, TonesAreHeardAndEndPausedAtTheirLength) {
  const struct {
    const char* file;
    double frequency;
  } tones[] = {{"tone440-1.5.m4a", 440}, {"tone660-1.5.mp3", 660}};
  for (const auto& tone : tones) {
    SCOPED_TRACE(tone.file);
    Listener listener;
    ASSERT_TRUE(call("voicePlay", engine::encodableMap({{"url", path(tone.file)}})).ok());
    const std::vector<double> positions = playThrough();
    ASSERT_FALSE(positions.empty()) << "never seen playing";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    const VoiceState end = state();
    EXPECT_NEAR(end.duration, 1.5, 0.1);
    EXPECT_GT(listener.loudness(), 0.01);  // silence is 0
    EXPECT_NEAR(listener.strongest(), tone.frequency, 10);

    // At its end it stays there: a resume does not start it over.
    ASSERT_TRUE(call("voiceResume").ok());
    letRun(400);
    const VoiceState after = state();
    EXPECT_FALSE(after.playing);
    EXPECT_DOUBLE_EQ(after.position, after.duration);
  }
}

TEST_F(VoiceTest, PauseHoldsThePlaceAndResumeGoesOnFromIt) {
  ASSERT_TRUE(call("voicePlay", engine::encodableMap({{"url", path("tone550-3.m4a")}})).ok());
  waitFor([](const VoiceState& s) { return s.playing && s.position > 0.3; });
  ASSERT_TRUE(call("voicePause").ok());
  const VoiceState paused = waitFor([](const VoiceState& s) { return !s.playing; });
  letRun(400);
  EXPECT_NEAR(state().position, paused.position, 0.05);
  ASSERT_TRUE(call("voiceResume").ok());
  EXPECT_GT(waitFor([&](const VoiceState& s) { return s.playing && s.position > paused.position + 0.2; }).position,
            paused.position);
  // A rate of 0 pauses as well.
  ASSERT_TRUE(call("voiceRate", engine::encodableMap({{"rate", 0.0}})).ok());
  EXPECT_FALSE(state().playing);
  EXPECT_TRUE(call("voiceStop").ok());
  EXPECT_TRUE(call("voiceStop").ok());  // twice is harmless
  const VoiceState none = state();
  EXPECT_FALSE(none.playing);
  EXPECT_EQ(none.position, 0);
  EXPECT_EQ(none.duration, 0);
  EXPECT_EQ(none.error, "");
}

TEST_F(VoiceTest, ARateAboveOneShortensThePlay) {
  ASSERT_TRUE(call("voicePlay", engine::encodableMap({{"url", path("tone550-3.m4a")}})).ok());
  const VoiceState begun = waitFor([](const VoiceState& s) { return s.playing && s.position > 0.1; });
  ASSERT_TRUE(call("voicePause").ok());
  // Set while paused, it resumes at that rate.
  ASSERT_TRUE(call("voiceRate", engine::encodableMap({{"rate", 1.5}})).ok());
  QElapsedTimer wall;
  wall.start();
  playThrough();
  const double left = 3.0 - begun.position;
  // 1.5 times as fast takes two thirds of the time; real time would take all of it.
  EXPECT_LT(static_cast<double>(wall.elapsed()) / 1000.0, left * 0.9);
}

TEST_F(VoiceTest, BytesPlayFromAnOwnerOnlyCopyThatGoesWithThePlayback) {
  const struct {
    const char* mime;
    const char* extension;
  } types[] = {{"audio/mpeg", "mp3"}, {"AUDIO/MPEG", "mp3"}, {"audio/x-wav", "wav"}, {"audio/aac", "aac"},
               {"audio/mp4", "m4a"},  {"", "m4a"},           {"audio/mp3", "mp3"},   {"audio/ogg", "m4a"}};
  for (const auto& t : types) EXPECT_EQ(QVMediaExport::voiceExtension(t.mime), t.extension) << t.mime;

  const QByteArray mp3 = readAll(path("tone660-1.5.mp3"));
  ASSERT_TRUE(call("voicePlayBytes", engine::encodableMap({{"bytes", mp3}, {"mime", "audio/mpeg"}})).ok());
  const QStringList copies = privateFiles("qv-play-*.mp3");
  ASSERT_EQ(copies.size(), 1);
  const QString copy = QDir(engine::PrivateFolder::shared().path()).filePath(copies.front());
  EXPECT_EQ(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  EXPECT_EQ(readAll(copy), mp3);
  waitFor([](const VoiceState& s) { return s.playing && s.position > 0; });

  // The next play takes the place of this one and its copy.
  const QByteArray m4a = readAll(path("tone440-1.5.m4a"));
  ASSERT_TRUE(call("voicePlayBytes", engine::encodableMap({{"bytes", m4a}, {"mime", "audio/mp4"}})).ok());
  EXPECT_FALSE(QFile::exists(copy));
  ASSERT_EQ(privateFiles("qv-play-*").size(), 1);
  playThrough();
  // A copy that played to its end is done with.
  EXPECT_TRUE(privateFiles("qv-play-*").isEmpty());
  ASSERT_TRUE(call("voiceStop").ok());

  // Bytes that are no sound load as media that cannot be played.
  ASSERT_TRUE(call("voicePlayBytes", engine::encodableMap({{"bytes", QByteArray("not a voice note")}})).ok());
  EXPECT_EQ(waitFor([](const VoiceState& s) { return !s.error.empty(); }).error, "failed");
  ASSERT_TRUE(call("voiceStop").ok());
  EXPECT_TRUE(privateFiles("qv-play-*").isEmpty());
}

TEST_F(VoiceTest, OnlyWebAddressesAndLocalFilesArePlayed) {
  // A name that is no file fails soon, whatever scheme it looks like.
  for (const QString& name : {QStringLiteral("/no/such/note.m4a"), QStringLiteral("file://") + path("tone440-1.5.m4a"),
                              QStringLiteral("pipe:0"), QStringLiteral("/dev/zero")}) {
    ASSERT_TRUE(call("voicePlay", engine::encodableMap({{"url", name}})).ok());
    const VoiceState s = waitFor([](const VoiceState& now) { return !now.error.empty(); });
    EXPECT_EQ(s.error, "failed") << name.toStdString();
    EXPECT_FALSE(s.playing);
  }
  // Text beginning "http" that is no HTTP(S) address, and no text, play nothing.
  for (const char* url : {"httpx://127.0.0.1/a.m4a", "http://", "http:/no host", ""}) {
    ASSERT_TRUE(call("voicePlay", engine::encodableMap({{"url", url}})).ok());
    const VoiceState s = state();
    EXPECT_FALSE(s.playing) << url;
    EXPECT_EQ(s.error, "") << url;
    EXPECT_EQ(s.duration, 0) << url;
  }
}

TEST_F(VoiceTest, ALoopbackWebAddressPlays) {
  RawHttpServer server;
  const QByteArray tone = readAll(path("tone440-1.5.m4a"));
  server.respond = [&](const RawHttpServer::Request&) { return RawHttpServer::reply(200, tone, "audio/mp4"); };
  ASSERT_TRUE(call("voicePlay", engine::encodableMap({{"url", server.url("/voice/tone.m4a")}})).ok());
  EXPECT_FALSE(playThrough().empty());
  ASSERT_FALSE(server.requests.isEmpty());
  EXPECT_EQ(server.requests.front().target, "/voice/tone.m4a");
}

// ---- trimming

TEST(TrimPlanTest, SpansPresetsSizesAndRates) {
  const struct {
    std::int64_t start, end, startMs, endMs;
  } spans[] = {
      {0, 0, 0, 3000},          // the whole source
      {-500, 0, 0, 3000},       // a start before it counts as 0
      {1000, 1200, 1000, 3000}, // an end within 200 ms of the start runs to the end
      {1000, 1201, 1000, 1400}, // past 200 ms it counts, lengthened to 400 ms
      {1000, 9000, 1000, 3000}, // cut at the source's end
      {2900, 0, 2900, 3300},    // 400 ms even past the end
      {0, 2700, 0, 2700},
  };
  for (const auto& s : spans) {
    const qv_trim::Span span = qv_trim::spanOf(3000, s.start, s.end);
    EXPECT_EQ(span.startMs, s.startMs) << s.start << " " << s.end;
    EXPECT_EQ(span.endMs, s.endMs) << s.start << " " << s.end;
  }
  EXPECT_EQ(qv_trim::spanOf(100, 0, 0).endMs, 400);  // a source counts as at least 400 ms
  EXPECT_EQ(qv_trim::spanOf(3000, 0, INT64_MIN).endMs, 3000);
  EXPECT_EQ(qv_trim::spanOf(3000, INT64_MAX, 0).endMs, INT64_MAX);
  for (auto [ms, seconds] : {std::pair{2700, 3}, {400, 1}, {2500, 3}, {2499, 2}, {0, 1}}) {
    EXPECT_EQ(qv_trim::secondsOf({0, ms}), seconds) << ms;
  }

  EXPECT_EQ(qv_trim::presetOf("low").edge, 480);
  EXPECT_EQ(qv_trim::presetOf("medium").bitRate, 1400000);
  EXPECT_EQ(qv_trim::presetOf("original").edge, 1920);
  for (const char* other : {"high", "", "Low", "ORIGINAL"}) {
    EXPECT_EQ(qv_trim::presetOf(other).edge, 1080) << other;
    EXPECT_EQ(qv_trim::presetOf(other).bitRate, 3500000) << other;
  }

  const auto size = [](double w, double h, int edge) {
    const qv_trim::Size s = qv_trim::sizeOf(w, h, edge);
    return std::pair{s.width, s.height};
  };
  EXPECT_EQ(size(1080, 1920, 720), std::pair(406, 720));  // 405 rounds to the even 406
  EXPECT_EQ(size(640, 360, 1920), std::pair(640, 360));   // never enlarged
  EXPECT_EQ(size(641, 361, 1920), std::pair(642, 362));
  EXPECT_EQ(size(1, 1, 720), std::pair(2, 2));

  for (auto [nominal, rate] : {std::pair{29.97, 30}, {23.976, 24}, {0.0, 30}, {1.0, 30}, {1.5, 2}, {25.0, 25},
                               {NAN, 30}, {90000.0, qv_trim::kMostFrameRate}}) {
    EXPECT_EQ(qv_trim::frameRateOf(nominal), rate) << nominal;
  }
}

class TrimTest : public MediaChannelTest {
 protected:
  static void SetUpTestSuite() { folder = new QTemporaryDir(); }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // A fixture, made on first use: each test runs in a program of its own,
  // so only what it needs is made.
  static QString path(const QString& name) {
    const QString file = folder->filePath(name);
    if (QFile::exists(file)) return file;
    const QString tone = "sine=frequency=440:duration=3";
    const QStringList video = {"-pix_fmt", "yuv420p"};
    bool made = false;
    if (name == "flat.mp4") {
      // A red corner stored top-left...
      made = ffmpeg(QStringList{"-f", "lavfi", "-i",
                                "color=c=blue:s=1920x1080:d=1:r=25,drawbox=x=0:y=0:w=320:h=320:color=red:t=fill"} +
                    video + QStringList{file});
    } else if (name == "turned.mp4") {
      // ... marked to be shown turned, as a phone records upright.
      made = ffmpeg({"-i", path("flat.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", file});
    } else if (name == "sound.mp4") {
      made = ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=3", "-f", "lavfi", "-i",
                                tone, "-c:v", "libx264", "-c:a", "aac", "-ac", "2", "-shortest"} +
                    video + QStringList{file});
    } else if (name == "ntsc.mp4" || name == "film.mp4") {
      const QString rate = name == "ntsc.mp4" ? "30000/1001" : "24000/1001";
      // The index first, so that a damaged copy keeps it (below).
      made = ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=" + rate + ":duration=1"} + video +
                    QStringList{"-movflags", "+faststart", file});
    } else if (name == "bare.h264") {
      // A bare stream says nothing of its length.
      made = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-f", "h264",
                     file});
    } else if (name == "broken.mp4") {
      // Its index promises a second of video; its pictures are zeros, so
      // the failure comes after the clip's file was begun.
      QByteArray bytes = readAll(path("ntsc.mp4"));
      const qsizetype media = bytes.indexOf("mdat");
      if (media > 0) bytes.replace(media + 4, bytes.size() - media - 4, QByteArray(bytes.size() - media - 4, '\0'));
      QFile broken(file);
      made = media > 0 && broken.open(QIODevice::WriteOnly) && broken.write(bytes) == bytes.size();
    } else if (name == "notes.txt") {
      QFile text(file);
      made = text.open(QIODevice::WriteOnly) && text.write("Not a video at all.\n") > 0;
    } else {
      return file;  // no such fixture: a missing file
    }
    EXPECT_TRUE(made) << name.toStdString();
    return file;
  }

  void SetUp() override {
    if (soundServer("none")) GTEST_SKIP() << "runs with a sound server";
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no video fixtures (ffmpeg missing)";
    MediaChannelTest::SetUp();
    answerMs = test_support::kRealWorkMs;
  }

  MethodResponse trim(const QString& name, std::int64_t startMs = 0, std::int64_t endMs = 0, bool mute = false,
                      const char* quality = "original") {
    return call("trim", engine::encodableMap({{"path", path(name)},
                                              {"startMs", EncodableValue::integer(startMs)},
                                              {"endMs", EncodableValue::integer(endMs)},
                                              {"mute", mute},
                                              {"quality", quality}}));
  }
  // The clip a successful trim wrote.
  std::optional<av_probe::Video> clip(const MethodResponse& r) {
    EXPECT_TRUE(r.ok()) << r.errorCode << " " << r.errorMessage;
    if (!r.ok()) return std::nullopt;
    EXPECT_EQ(r.value.find("mime")->asString(), "video/mp4");
    EXPECT_EQ(r.value.find("name")->asString(), "clip.mp4");
    const QString file = r.value.find("path")->asQString();
    EXPECT_EQ(QFileInfo(file).path(), engine::PrivateFolder::shared().path());
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith("qv-") && file.endsWith(".mp4"));
    return av_probe::video(file);
  }

  static inline QTemporaryDir* folder = nullptr;
};

TEST_F(TrimTest, ATurnedVideoIsWrittenUprightAtThePresetsSize) {
  const std::optional<av_probe::Video> v = clip(trim("turned.mp4", 0, 0, false, "medium"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->profile, 77);  // Main
  EXPECT_EQ(v->width, 406);
  EXPECT_EQ(v->height, 720);
  EXPECT_FALSE(v->audio);
  // Turned a quarter to the left, as every player shows it: the corner
  // stored top-left now stands bottom-left.
  const QImage& frame = v->firstFrame;
  ASSERT_EQ(frame.size(), QSize(406, 720));
  const auto red = [&](int x, int y) {
    const QColor c = frame.pixelColor(x, y);
    return c.red() > 180 && c.blue() < 80;
  };
  EXPECT_TRUE(red(20, 700));
  EXPECT_FALSE(red(385, 700));
  EXPECT_FALSE(red(20, 20));
  EXPECT_FALSE(red(385, 20));
}

TEST_F(TrimTest, ASmallVideoKeepsItsSizeAndItsSoundBecomesMonoAac) {
  const std::optional<av_probe::Video> v = clip(trim("sound.mp4"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width, 640);
  EXPECT_EQ(v->height, 360);
  EXPECT_NEAR(v->frameRate, 25, 0.01);
  ASSERT_TRUE(v->audio);
  EXPECT_EQ(v->audio->codec, "aac");
  EXPECT_EQ(v->audio->sampleRate, 44100);
  EXPECT_EQ(v->audio->channels, 1);
  EXPECT_NEAR(v->audio->seconds, 3, 0.1);
  EXPECT_NEAR(av_probe::strongestFrequency(v->audio->samples, 44100), 440, 10);

  // Muted, or from a source without sound, the clip has none, and no error.
  const std::optional<av_probe::Video> muted = clip(trim("sound.mp4", 0, 0, true));
  ASSERT_TRUE(muted);
  EXPECT_FALSE(muted->audio);
  const std::optional<av_probe::Video> silent = clip(trim("ntsc.mp4"));
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->audio);
}

TEST_F(TrimTest, FrameRatesAreRounded) {
  for (auto [name, rate] : {std::pair{"ntsc.mp4", 30.0}, {"film.mp4", 24.0}}) {
    const std::optional<av_probe::Video> v = clip(trim(name));
    ASSERT_TRUE(v) << name;
    EXPECT_NEAR(v->frameRate, rate, 0.01) << name;
  }
}

TEST_F(TrimTest, TheSpanRulesShapeTheClip) {
  const struct {
    std::int64_t start, end;
    double seconds;  // the clip's length
    std::int64_t said;
  } cases[] = {
      {0, 0, 3, 3}, {-500, 0, 3, 3}, {1000, 1200, 2, 2}, {1000, 9000, 2, 2}, {1000, 1300, 0.4, 1},
      {0, 2700, 2.7, 3}, {0, 2500, 2.5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    const MethodResponse r = trim("sound.mp4", c.start, c.end);
    const std::optional<av_probe::Video> v = clip(r);
    ASSERT_TRUE(v);
    EXPECT_EQ(r.value.find("seconds")->asInteger(), c.said);
    EXPECT_NEAR(v->seconds, c.seconds, 0.15);
    ASSERT_TRUE(v->audio);
    EXPECT_NEAR(v->audio->seconds, c.seconds, 0.1);
  }
}

TEST_F(TrimTest, WhatIsNoVideoOfKnownLengthFailsAndLeavesNoFile) {
  const QStringList before = privateFiles("qv-*.mp4");
  for (const char* name : {"notes.txt", "bare.h264", "missing.mp4", "broken.mp4"}) {
    const MethodResponse r = trim(name);
    EXPECT_EQ(r.errorCode, "export") << name;
    EXPECT_EQ(r.errorMessage, "这段视频处理失败") << name;
    EXPECT_TRUE(r.errorDetails.isNull());
  }
  // Nor is a device, which would be read for ever.
  EXPECT_EQ(call("trim", engine::encodableMap({{"path", "/dev/zero"}})).errorCode, "export");
  EXPECT_EQ(privateFiles("qv-*.mp4"), before);
}

TEST_F(TrimTest, TwoTrimsAtOnceWriteTwoFiles) {
  std::vector<MethodResponse> answers;
  for (int i = 0; i < 2; ++i) {
    appMedia->invokeMethod("trim", engine::encodableMap({{"path", path("sound.mp4")}, {"quality", "low"}}),
                           [&](MethodResponse r) { answers.push_back(std::move(r)); });
  }
  ASSERT_TRUE(test_support::spinUntil([&] { return answers.size() == 2; }));
  ASSERT_TRUE(answers[0].ok() && answers[1].ok());
  const QString first = answers[0].value.find("path")->asQString();
  const QString second = answers[1].value.find("path")->asQString();
  EXPECT_NE(first, second);
  for (const QString& file : {first, second}) {
    const std::optional<av_probe::Video> v = av_probe::video(file);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->width, 480);
    EXPECT_EQ(v->height, 270);
  }
}

}  // namespace
