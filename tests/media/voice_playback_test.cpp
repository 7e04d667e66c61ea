// The application's voice player, hold-to-record control and sound names
// against a fake host on "pavlor/media".

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "app_ends.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "kit/l10n.h"
#include "media/native_gesture_stub.h"
#include "media/sounds.h"
#include "media/voice_playback.h"
#include "test_support.h"
#include "tests/core/run_task.h"

using engine::EncodableValue;
using namespace std::chrono_literals;
using native_gesture_stub::MicHold;

namespace {

// Lets every message already on its way through the pipe arrive.
void settle() {
  // A handler that runs in one pass may post a further message, so a single pass would stop half
  // way through a call and its answer. The passes do not wait, so tests use spinUntil for steps
  // that may take longer.
  for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The host's end of "pavlor/media": a voice engine and a recorder whose
// answers the test sets, fails or holds back.
class FakeHost : public ::testing::Test {
 protected:
  // The two messengers are joined before anything is built on them, so that the app's channels and
  // the host's handler sit at opposite ends of one pipe. Derived fixtures run this first because
  // their player or hold is built on appEnds_->media().
  void SetUp() override {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      // The call is noted before its answer is chosen, so held and failed calls count too. This
      // handler fills `calls` and `arguments` together, so one index fits both.
      calls.push_back(call.method);
      arguments.push_back(call.arguments);
      // Holding wins over failing, and failing over missing. A held result stays answerable after
      // the handler returns. The name stays in `holding`, so later calls of that method are held
      // as well until the test takes it out.
      if (holding.count(call.method)) {
        held.push_back(result);
      } else if (failing.count(call.method)) {
        result->error("voice", "这段语音打不开");
      } else if (missing.count(call.method)) {
        result->notImplemented();
      } else {
        result->success(answerTo(call.method));
      }
    });
  }

  // The fields are read when the call arrives, so a test sets them first and then lets the poll
  // ask. Methods without a branch here, such as voicePlay or voicePause, succeed with an empty
  // value.
  EncodableValue answerTo(const std::string& method) {
    if (method == "voiceState") {
      return engine::encodableMap(
          {{"playing", playing}, {"position", position}, {"duration", duration}, {"error", error}});
    }
    // This path differs on purpose from the one recordStop gives. Only the file at `recording` is
    // written by the fixture, so a hand-over with the right bytes shows that the path from the
    // stop was used.
    if (method == "recordStart") return "/recording.m4a";
    if (method == "recordStop") return engine::encodableMap({{"path", recording}, {"seconds", 3}});
    return {};
  }

  // How often `method` was called.
  int count(const std::string& method) const { return static_cast<int>(std::count(calls.begin(), calls.end(), method)); }
  // `from` is a calls.size() taken earlier. Clearing `calls` in between would make the range begin
  // past its end.
  std::vector<std::string> callsSince(std::size_t from) const { return {calls.begin() + static_cast<long>(from), calls.end()}; }

  // What the engine says.
  bool playing = true;
  double position = 0;
  double duration = 0;
  std::string error;
  QString recording;

  std::set<std::string> holding;  // answered by the test from `held`
  std::set<std::string> failing;  // answered with an error
  std::set<std::string> missing;  // answered not-implemented
  std::vector<engine::SharedMethodResult> held;
  std::vector<std::string> calls;
  std::vector<EncodableValue> arguments;

  // Members are destroyed in reverse order, so the messengers declared here outlive appEnds_ and
  // media_, which were given pointers to them.
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
};

class VoicePlaybackTest : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    // The player sleeps on the fake clock, so its poll moves only when a test advances the time.
    player = std::make_unique<VoicePlayback>(service, appEnds_->media(), clock);
    player->onError = [this](const QString& text) { errors.push_back(text); };
  }
  void TearDown() override {
    // A poll still asleep on the fake clock wakes to find its player gone.
    player.reset();
    // One second is longer than the 120 ms beat, so a sleeping poll wakes here, and settle() lets
    // it finish while the clock and the channel still exist.
    clock.advance(1s);
    settle();
  }

  // The key doubles as the URL. Tapping the same key again pauses or resumes, and another key
  // switches the item.
  void tap(const QString& key) { runTask(player->toggleUrl(key, key)); }
  // One beat of the poll, with the engine's answer taken in.
  void tick() {
    // 120 ms is the pause between two questions to the engine, so each tick of a playing item
    // should add one voiceState call.
    clock.advance(120ms);
    settle();
  }

  FakeClock clock;
  const Endpoints service{Endpoints::Config::built()};
  std::unique_ptr<VoicePlayback> player;
  std::vector<QString> errors;
};

TEST_F(VoicePlaybackTest, TapsPlayPauseResumeAndSwitchItems) {
  const QString first = QStringLiteral("http://127.0.0.1:10002/openim/a.m4a");
  tap(first);
  // Each start first stops whatever the engine was playing. The play call is therefore the second
  // entry, and its arguments are at index 1.
  EXPECT_EQ(calls, (std::vector<std::string>{"voiceStop", "voicePlay"}));
  // The engine gets the address as rewritten by service.media(), while the key stays the string
  // the caller passed.
  EXPECT_EQ(arguments[1].find("url")->asQString(), service.media(first));
  EXPECT_EQ(player->key(), first);
  EXPECT_TRUE(player->playing());
  EXPECT_EQ(player->progress(), 0);

  // Progress is position divided by duration: 1 / 4 gives 0.25 here, and 2 / 4 gives 0.5 after the
  // resume below.
  position = 1;
  duration = 4;
  tick();
  EXPECT_EQ(count("voiceState"), 1);
  EXPECT_DOUBLE_EQ(player->progress(), 0.25);

  tap(first);  // pauses where it is, and the poll rests
  EXPECT_EQ(calls.back(), "voicePause");
  EXPECT_FALSE(player->playing());
  EXPECT_DOUBLE_EQ(player->progress(), 0.25);
  // Two more beats pass while paused and the count stays at 1, so a paused item costs the engine
  // no questions.
  tick();
  tick();
  EXPECT_EQ(count("voiceState"), 1);

  tap(first);  // resumes from there
  EXPECT_EQ(calls.back(), "voiceResume");
  EXPECT_TRUE(player->playing());
  position = 2;
  tick();
  EXPECT_DOUBLE_EQ(player->progress(), 0.5);

  const std::size_t before = calls.size();
  tap(QStringLiteral("b"));  // another item starts from its beginning
  EXPECT_EQ(callsSince(before), (std::vector<std::string>{"voiceStop", "voicePlay"}));
  EXPECT_EQ(player->key(), QStringLiteral("b"));
  EXPECT_TRUE(player->playing());
  // The fake engine still reports position 2, but no beat has passed since the switch, so the new
  // item must not inherit the old progress.
  EXPECT_EQ(player->progress(), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(VoicePlaybackTest, AnItemAtItsEndOrPausedAtZeroStartsOver) {
  tap("a");
  // Position 4 of 4 with `playing` false reads as finished. The progress falls back to 0 instead
  // of staying at 1, and that zero makes the next tap start over rather than resume.
  duration = 4;
  position = 4;
  playing = false;  // played to its end
  tick();
  EXPECT_FALSE(player->playing());
  EXPECT_EQ(player->progress(), 0);
  std::size_t before = calls.size();
  tap("a");
  EXPECT_EQ(callsSince(before), (std::vector<std::string>{"voiceStop", "voicePlay"}));

  // Paused before the first answer: nothing to resume from.
  tap("a");
  // No beat ran since the restart, so the progress is still 0 when the item is paused. The next
  // tap then sends voiceStop and voicePlay, not voiceResume.
  EXPECT_EQ(calls.back(), "voicePause");
  before = calls.size();
  tap("a");
  EXPECT_EQ(callsSince(before), (std::vector<std::string>{"voiceStop", "voicePlay"}));
}

TEST_F(VoicePlaybackTest, ALengthOfZeroLeavesTheProgressAlone) {
  tap("a");
  position = 1;
  duration = 4;
  tick();
  // With a duration of 0 there is nothing to divide by, so the 0.25 from 1 / 4 stays and playback
  // goes on. Afterwards 9 / 4 would be 2.25 and is cut to 1.
  position = 3;
  duration = 0;
  tick();
  EXPECT_DOUBLE_EQ(player->progress(), 0.25);
  EXPECT_TRUE(player->playing());
  position = 9;  // past the end: held at 1
  duration = 4;
  tick();
  EXPECT_DOUBLE_EQ(player->progress(), 1.0);
}

TEST_F(VoicePlaybackTest, AnEngineErrorStopsThePlaybackAndIsReported) {
  tap("a");
  position = 1;
  duration = 4;
  tick();
  // The state call itself succeeds and carries the error as a field. It ends the playback although
  // `playing` is still true in the same answer, and its text reaches onError unchanged.
  error = "failed";
  tick();
  EXPECT_FALSE(player->playing());
  EXPECT_EQ(player->progress(), 0);
  EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("failed")});
  tick();
  EXPECT_EQ(count("voiceState"), 2) << "the poll ended";
}

TEST_F(VoicePlaybackTest, FailingEngineCallsEndThePlaybackThroughOnError) {
  // The app's own wording, expected where the host gives no message: for a method it does not
  // implement and when nobody answers the channel.
  const QString text = l10n::L(QStringLiteral("这段语音打不开"));
  // (the call that fails, how it fails, the taps that lead to it)
  const struct {
    const char* method;
    bool notImplemented;
    int taps;
  } cases[] = {{"voiceStop", false, 1},  {"voicePlay", false, 1},  {"voicePause", false, 2}, {"voiceResume", false, 3},
               {"voiceStop", true, 1},   {"voicePlay", true, 1},   {"voicePause", true, 2},  {"voiceResume", true, 3}};
  // The number of taps follows from what each one does: the first sends voiceStop and voicePlay,
  // the second voicePause, the third voiceResume.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << (c.notImplemented ? " missing" : " failing"));
    // The player is cleared and the pipe drained before the errors and the failing sets are
    // emptied, so nothing late from the previous case is counted in this one.
    player->clear();
    settle();
    errors.clear();
    failing.clear();
    missing.clear();
    (c.notImplemented ? missing : failing).insert(c.method);
    position = 1;
    duration = 4;
    for (int i = 0; i < c.taps; ++i) {
      tap("a");  // never throws
      // This beat lifts the progress to 0.25. Without it the item would be paused at zero, the
      // third tap would start over and voiceResume would never be called.
      if (i == 0 && c.taps > 1) tick();
    }
    ASSERT_EQ(errors.size(), 1u);
    // The host's own words where it gave some.
    if (c.notImplemented) EXPECT_EQ(errors[0], text);
    EXPECT_FALSE(errors[0].isEmpty());
    EXPECT_FALSE(player->playing());
    // The progress returns to 0 even where the beat had raised it to 0.25, so the next tap starts
    // from the beginning.
    EXPECT_EQ(player->progress(), 0);
  }
  // Without any host at all.
  host_.setMessageHandler(QString::fromLatin1(native_channels::kMedia), {});
  player->clear();
  settle();
  errors.clear();
  tap("a");
  EXPECT_EQ(errors, std::vector<QString>{text});
}

TEST_F(VoicePlaybackTest, AStateThatCannotBeHadEndsThePollQuietly) {
  tap("a");
  // Here the state call fails as a whole, unlike an answer that carries an error text. The poll
  // gives up after one question, but the sound may well go on, so the item still counts as playing
  // and nothing is reported.
  failing.insert("voiceState");
  tick();
  tick();
  EXPECT_EQ(count("voiceState"), 1);
  EXPECT_TRUE(player->playing());
  EXPECT_TRUE(errors.empty());
}

TEST_F(VoicePlaybackTest, TheDraftPlaysFromItsBytesUnderItsKey) {
  // The caller passes no key for bytes; the player files them under kDraftKey. The engine is
  // stopped first, just as for a URL.
  runTask(player->toggleBytes(QByteArray("voice"), QStringLiteral("audio/mp4")));
  EXPECT_EQ(calls, (std::vector<std::string>{"voiceStop", "voicePlayBytes"}));
  EXPECT_EQ(arguments[1].find("bytes")->asQByteArray(), QByteArray("voice"));
  EXPECT_EQ(arguments[1].find("mime")->asQString(), QStringLiteral("audio/mp4"));
  EXPECT_EQ(player->key(), VoicePlayback::kDraftKey);
}

TEST_F(VoicePlaybackTest, ClearForgetsTheItemAndStopsTheEngineWithoutComplaint) {
  tap("a");
  // The same failure is reported when a tap causes it. From clear() it is swallowed, since the
  // user asked for nothing that could fail.
  failing.insert("voiceStop");
  player->clear();
  settle();
  EXPECT_EQ(calls.back(), "voiceStop");
  EXPECT_FALSE(player->key());
  EXPECT_FALSE(player->playing());
  EXPECT_TRUE(errors.empty());
  tick();
  // The item was cleared before its first beat, so the sleeping poll must end without asking at
  // all.
  EXPECT_EQ(count("voiceState"), 0);
}

TEST_F(VoicePlaybackTest, OnePollLoopHoweverQuickTheTaps) {
  // Three starts and a pause happen within one beat. If each start left its own loop behind, the
  // single tick would bring several voiceState calls instead of one.
  runTask(player->toggleUrl("a", "a"));
  runTask(player->toggleUrl("a", "a"));  // pause
  runTask(player->toggleUrl("b", "b"));
  runTask(player->toggleUrl("c", "c"));
  tick();
  EXPECT_EQ(count("voiceState"), 1);
}

TEST_F(VoicePlaybackTest, AnAnswerAboutTheItemBeforeIsNotTakenForTheNewOne) {
  tap("a");
  holding.insert("voiceState");
  clock.advance(120ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 1; }));
  // Only later calls are affected; the question about "a" is already in `held` and stays
  // unanswered.
  holding.clear();
  // Queued behind the state asked for "a".
  auto tapping = player->toggleUrl("b", "b");
  // The key changes before the host has answered anything, which is how the late state can be told
  // apart from one about "b".
  EXPECT_EQ(player->key(), QStringLiteral("b"));
  // The answer speaks of "a", which had ended.
  held.front()->success(engine::encodableMap({{"playing", false}, {"position", 4.0}, {"duration", 4.0}, {"error", ""}}));
  // The first voicePlay was for "a", so the second shows that the start of "b" got through.
  ASSERT_TRUE(test_support::spinUntil([&] { return count("voicePlay") == 2; }));
  settle();
  // Had the late answer been applied, "b" would count as finished, with `playing` false.
  EXPECT_TRUE(player->playing());
  EXPECT_EQ(player->progress(), 0);
  position = 1;
  duration = 2;
  tick();  // the loop goes on with "b"
  EXPECT_DOUBLE_EQ(player->progress(), 0.5);
}

TEST_F(VoicePlaybackTest, APlayerThatGoesMidCallTouchesNothing) {
  holding.insert("voicePlay");
  auto tapping = player->toggleUrl("a", "a");
  ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 1; }));
  player.reset();  // the account view closes
  // The answer reaches a call whose player is gone. It must touch neither the player nor onError.
  held.front()->error("voice", "这段语音打不开");
  settle();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(calls.back(), "voiceStop") << "the engine stops with its owner";

  // Also while the poll waits for the engine's state.
  holding = {"voiceState"};
  held.clear();
  player = std::make_unique<VoicePlayback>(service, appEnds_->media(), clock);
  player->onError = [this](const QString& text) { errors.push_back(text); };
  tap("a");
  clock.advance(120ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 1; }));
  player.reset();
  // A living player would report this error, so an empty list shows that the poll noticed its
  // owner was gone.
  held.front()->success(engine::encodableMap({{"error", "failed"}}));
  settle();
  EXPECT_TRUE(errors.empty());
}

// ---- hold to record

class MicTapTest : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    ASSERT_TRUE(dir.isValid());
    // The file stands in for what the recorder wrote. Its 4000 bytes are enough to count as sound,
    // unlike the 599 bytes of the tiny file in a later test.
    recording = dir.filePath("qv-note.m4a");
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4000, 'v'));
    file.close();
    hold = std::make_unique<MicHold>(appEnds_->media(), clock);
    // A plain object is enough, because the hold uses the button only to tell whose press, release
    // or forget it is.
    button = std::make_unique<QObject>();
  }
  void TearDown() override {
    // A test may have dropped the hold already. Draining both before and after the reset lets a
    // stop sent by either step be answered while the channel exists.
    if (hold) hold->forget(button.get());
    settle();
    hold.reset();
    settle();
  }

  void press() {
    runTask(hold->press(
        button.get(),
        [this](std::optional<PickedFile> file, std::optional<QString> error) {
          done.push_back({std::move(file), std::move(error)});
        },
        [this](bool on) { shown.push_back(on); }));
  }
  void release() { runTask(hold->release(button.get())); }

  // What the button is told at the end. Both fields empty means a quick tap with nothing to send
  // or tell; an error that is present but empty differs from no error at all.
  struct Done {
    std::optional<PickedFile> file;
    std::optional<QString> error;
  };
  FakeClock clock;
  std::unique_ptr<MicHold> hold;
  QTemporaryDir dir;
  std::unique_ptr<QObject> button;
  std::vector<Done> done;
  std::vector<bool> shown;
};

TEST_F(MicTapTest, AHoldOf300msHandsTheRecordingOver) {
  press();
  // The recorder starts with the press, before it is known whether this is a tap or a hold, so the
  // beginning of the speech is not lost.
  EXPECT_EQ(calls, std::vector<std::string>{"recordStart"});
  clock.advance(299ms);
  EXPECT_TRUE(shown.empty()) << "a quick tap never shows the recording";
  clock.advance(1ms);
  EXPECT_EQ(shown, std::vector<bool>{true});
  release();
  EXPECT_EQ(calls.back(), "recordStop");
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  ASSERT_EQ(done.size(), 1u);
  ASSERT_TRUE(done[0].file);
  EXPECT_FALSE(done[0].error);
  // Name and type are set by the app and do not come from qv-note.m4a. The 3 seconds come from the
  // host's answer, not from the 300 ms on the clock.
  EXPECT_EQ(done[0].file->name, "voice.m4a");
  EXPECT_EQ(done[0].file->type, "audio/mp4");
  EXPECT_EQ(done[0].file->seconds, 3);
  EXPECT_EQ(done[0].file->bytes, QByteArray(4000, 'v'));
  // A recording that was handed over keeps its file; only dropped ones are removed.
  EXPECT_TRUE(QFile::exists(recording));
}

TEST_F(MicTapTest, AHoldUnder300msIsATapAndItsRecordingIsDropped) {
  press();
  clock.advance(299ms);
  release();
  EXPECT_EQ(calls.back(), "recordStop");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].file);
  EXPECT_FALSE(done[0].error);
  // The release reports false even though true was never shown, so the receiver must accept a
  // false on its own.
  EXPECT_EQ(shown, std::vector<bool>{false});
  EXPECT_TRUE(test_support::spinUntil([&] { return !QFile::exists(recording); }));
}

TEST_F(MicTapTest, TenMinutesAreHandedOverWhileHeldAndTheLaterReleaseIsIgnored) {
  press();
  // 599 s plus 1 s makes the 600 s limit. The recording is handed over without a release, and the
  // later release finds no hold and sends no call.
  clock.advance(599s);
  EXPECT_TRUE(done.empty());
  clock.advance(1s);
  ASSERT_TRUE(test_support::spinUntil([&] { return done.size() == 1; }));
  EXPECT_TRUE(done[0].file);
  const std::size_t before = calls.size();
  release();
  settle();
  EXPECT_EQ(calls.size(), before);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(MicTapTest, ARefusedStartTellsWhyAndRecordsNothing) {
  // Each case pairs the host's error code with what the button hears: an empty text while
  // permission is being asked, the code itself on denial, otherwise a readable text.
  const struct {
    const char* code;
    std::optional<QString> error;  // none: a text to show
  } cases[] = {{"mic_asking", QString("")}, {"mic_denied", QString("mic_denied")}, {"mic", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // This takes the place of the fixture's handler, so each call is refused with the code of the
    // current case.
    media_->setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult result) {
      calls.push_back(call.method);
      result->error(c.code, std::string(c.code) == "mic" ? "麦克风没有打开" : c.code);
    });
    done.clear();
    press();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].file);
    ASSERT_TRUE(done[0].error);
    if (c.error) {
      EXPECT_EQ(*done[0].error, *c.error);
    } else {
      EXPECT_FALSE(done[0].error->isEmpty());
      EXPECT_NE(*done[0].error, "mic_denied");
    }
    const std::size_t before = calls.size();
    release();
    // One second goes past the 300 ms mark, so a timer left over from the refused press would show
    // up in `shown`.
    clock.advance(1s);
    settle();
    EXPECT_EQ(calls.size(), before) << "nothing to stop";
    EXPECT_TRUE(shown.empty());
  }
}

TEST_F(MicTapTest, AHoldWithoutAUsableFileSaysNothingWasRecorded) {
  // Three ways to have no sound: no path, a path without a file, and a file of 599 bytes, which is
  // too small to count.
  for (const QString& path : {QString(), dir.filePath("missing.m4a"), dir.filePath("tiny.m4a")}) {
    QFile tiny(dir.filePath("tiny.m4a"));
    ASSERT_TRUE(tiny.open(QIODevice::WriteOnly));
    tiny.write(QByteArray(599, 'v'));
    tiny.close();
    recording = path;
    done.clear();
    press();
    // Two seconds make it a real hold. Under 300 ms the same file would be dropped silently
    // instead of bringing an error.
    clock.advance(2s);
    release();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].file);
    EXPECT_EQ(done[0].error, l10n::L(QStringLiteral("没有录到声音")));
  }
}

TEST_F(MicTapTest, AReleaseBeforeTheHostStartedStopsAndDropsTheRecording) {
  holding.insert("recordStart");
  auto pressing = hold->press(
      button.get(), [this](std::optional<PickedFile> file, std::optional<QString> error) { done.push_back({file, error}); },
      [this](bool on) { shown.push_back(on); });
  ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 1; }));
  // The clock passes 300 ms, but the host has not started, so neither the indicator nor a
  // hand-over may follow.
  clock.advance(1s);
  release();
  // The stop waits for the answer to the start, since there is no running recorder to stop yet.
  EXPECT_EQ(calls, std::vector<std::string>{"recordStart"});
  held.front()->success("/recording.m4a");
  ASSERT_TRUE(test_support::spinUntil([&] { return done.size() == 1; }));
  EXPECT_EQ(calls.back(), "recordStop");
  EXPECT_FALSE(done[0].file);
  EXPECT_FALSE(done[0].error);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(test_support::spinUntil([&] { return !QFile::exists(recording); }));
  // This passes the ten-minute limit, whose timer must not send a second stop.
  clock.advance(600s);
  settle();
  EXPECT_EQ(count("recordStop"), 1);
}

TEST_F(MicTapTest, AControlThatGoesWhileHeldStopsItsRecordingUnheard) {
  auto* tap = native_gesture_stub::micTap(
      *hold, new QWidget(), [this](std::optional<PickedFile> file, std::optional<QString> error) { done.push_back({file, error}); },
      [this](bool on) { shown.push_back(on); });
  tap->show();
  EXPECT_EQ(tap->size(), QSize(64, 64));
  QTest::mousePress(tap, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(test_support::spinUntil([&] { return count("recordStart") == 1; }));
  // The answer to recordStart has to be taken in before the clock moves, so that the wait for the
  // indicator is running when time advances.
  settle();
  clock.advance(2s);
  EXPECT_EQ(shown, std::vector<bool>{true});
  delete tap;
  ASSERT_TRUE(test_support::spinUntil([&] { return count("recordStop") == 1; }));
  settle();
  EXPECT_TRUE(done.empty());
  // No closing false arrives, because the control that would pass it on is gone.
  EXPECT_EQ(shown, std::vector<bool>{true});
  EXPECT_TRUE(test_support::spinUntil([&] { return !QFile::exists(recording); }));
  EXPECT_FALSE(hold->holding());
}

// The window's hold goes with its context, perhaps while the host starts
// the recorder or while it records: the recorder stops, its file goes and
// no button hears of it.
TEST_F(MicTapTest, AHoldThatGoesStopsItsRecordingUnheard) {
  for (bool starting : {true, false}) {
    SCOPED_TRACE(starting ? "while the host starts" : "while recording");
    // The first round ends with the hold destroyed and its file removed, so the second needs both
    // anew.
    if (!hold) hold = std::make_unique<MicHold>(appEnds_->media(), clock);
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4000, 'v'));
    file.close();
    calls.clear();
    done.clear();
    shown.clear();
    held.clear();
    if (starting) holding.insert("recordStart");
    auto pressing = hold->press(
        button.get(), [this](std::optional<PickedFile> got, std::optional<QString> error) { done.push_back({got, error}); },
        [this](bool on) { shown.push_back(on); });
    if (starting) ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 1; }));
    settle();
    // The hold is destroyed with a start or a recording still under way. The stop and the removal
    // of the file must therefore happen without it.
    hold.reset();
    if (starting) {
      EXPECT_EQ(count("recordStop"), 0) << "stopped once the start is answered";
      held.front()->success("/recording.m4a");
      holding.erase("recordStart");
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return count("recordStop") == 1; }));
    EXPECT_TRUE(test_support::spinUntil([&] { return !QFile::exists(recording); }));
    clock.advance(600s);
    settle();
    EXPECT_EQ(count("recordStop"), 1);
    EXPECT_TRUE(done.empty());
    // The clock never reached 300 ms before the hold went, and the 600 s that follow must not wake
    // its indicator.
    EXPECT_TRUE(shown.empty());
  }
}

// ---- sound names

TEST(SoundNamesTest, StoredSettingsBecomeKnownNames) {
  EXPECT_EQ(sounds::qvMessageSounds().size(), 20);
  EXPECT_EQ(sounds::qvMessageSounds().front(), "msg_ceres");
  EXPECT_EQ(sounds::qvMessageSounds().back(), "msg_xenon");
  EXPECT_EQ(sounds::qvMessageSound("msg_io"), "msg_io");
  // Names are matched exactly, with case: "MSG_IO" is as unknown as a ring name or an empty
  // setting, and each falls back to the first message sound.
  for (const char* other : {"ring_atria", "default", "none", "", "MSG_IO"}) {
    EXPECT_EQ(sounds::qvMessageSound(other), "msg_ceres") << other;
  }
  EXPECT_EQ(sounds::qvRingSounds().size(), 20);
  EXPECT_EQ(sounds::qvRingSounds().at(7), "ring_luna");
  EXPECT_EQ(sounds::qvRingSound("ring_luna"), "ring_luna");
  // The two lists do not mix: "msg_io" is a valid message sound, but as a ring it gives the
  // fallback.
  for (const char* other : {"", "soft", "msg_io"}) EXPECT_EQ(sounds::qvRingSound(other), "ring_atria") << other;
}

}  // namespace
