// The microphone and camera check before a call, the microphone dialog
// and the permission bar.
#include <gtest/gtest.h>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "../core/run_task.h"
#include "calls/call_controls.h"
#include "calls/call_permission.h"
#include "fake_call_screen.h"

namespace {

// The expected texts below are Chinese literals, so the language has to be set before the first
// test runs. Registering during static initialisation does that, and googletest takes ownership of
// the object. The variable exists only to have its initialiser run.
[[maybe_unused]] ::testing::Environment* const kChinese =
    ::testing::AddGlobalTestEnvironment(new call_fake::ChineseTexts);

using Status = call_native::MediaStatus;

// Takes the microphone first, while MediaStatus is initialised as active, cam, mic, so the two
// change places here. `active` is true for every status in the script.
Status status(const char* mic, const char* cam) {
  return {true, QString::fromLatin1(cam), QString::fromLatin1(mic)};
}

// The host and the dialogs as a script; `log` keeps what was asked.
struct Script {
  // `before` is what the host reports until a request was made, `after` from then on. `choice`
  // answers the camera dialog and `confirmAnswer` the microphone one.
  Status before;
  Status after;
  std::optional<QString> choice;
  bool confirmAnswer = false;
  QStringList log;
  std::function<void()> onRequest;

  // The callbacks capture `this`, so the Script has to stay in place until the task that uses them
  // has finished.
  call_permission::Prompts prompts() {
    call_permission::Prompts p;
    p.mediaStatus = [this]() -> QCoro::Task<Status> {
      // Whether a request was made is read from the log itself, so the switch from `before` to
      // `after` needs no extra flag.
      const bool asked = log.filter(QStringLiteral("request")).size() > 0;
      Status answer = asked ? after : before;
      co_return answer;
    };
    // Logged before onRequest runs, so the entry is there even when the callback destroys the
    // context. The answer is always true, which forces the code under test to judge by the second
    // status read: in the "no host" row the request says true and the result is still false.
    p.requestMedia = [this](bool video) -> QCoro::Task<bool> {
      log << QStringLiteral("request %1").arg(video ? 1 : 0);
      if (onRequest) onRequest();
      co_return true;
    };
    p.openSettings = [this](const QString& pane) { log << QStringLiteral("open ") + pane; };
    p.choose = [this](QWidget*, QList<ZkChoice<QString>> choices, QString title,
                      QString body) -> QCoro::Task<std::optional<QString>> {
      QStringList rows;
      // A choice marked as dangerous gets a "!" after its label. The strings the tests compare
      // with have none, so they also check that no choice is marked so.
      for (const auto& c : choices) rows << c.value + "=" + c.label + (c.danger ? "!" : "");
      log << QStringLiteral("choose ") + title + " | " + body + " | " + rows.join(',');
      std::optional<QString> picked = choice;
      co_return picked;
    };
    p.confirm = [this](QWidget*, QString message, QString action, QString title) -> QCoro::Task<bool> {
      log << QStringLiteral("confirm ") + title + " | " + message + " | " + action;
      co_return confirmAnswer;
    };
    return p;
  }
};

// Spells out title, body and choices in the form `choose` logs them, so a change of wording or of
// the order of the choices fails the comparison.
const QString kCamDialog = QStringLiteral(
    "choose 相机权限未开启 | 对方会看不到你的画面。可以在「系统设置 → 隐私与安全性 → 相机」里打开 Pavlor。 | "
    "settings=去设置,go=继续视频通话");
const QString kMicDialog = QStringLiteral(
    "confirm 需要麦克风权限 | 通话要用麦克风，对方才能听到你。请在系统设置里允许 Pavlor 使用麦克风。\n\n"
    "位置：系统设置 → 隐私与安全性 → 麦克风，打开 Pavlor。 | 去设置");

// Each row fixes both the verdict and the exact list of questions, so an extra request or a second
// dialog fails too.
TEST(CallPermission, ConfirmCallMediaAsksOnceAndJudgesTheSecondRead) {
  struct Row {
    const char* name;
    bool video;
    Status before;
    Status after;
    std::optional<QString> choice;
    bool confirmAnswer;
    QStringList log;
    bool answer;
  };
  const Status granted = status("granted", "granted");
  // Only an undetermined device leads to a request; denied and restricted go straight to a dialog,
  // so `after` plays no part in those rows. Without the microphone there is no call, while without
  // the camera "go" still continues. Choosing the settings gives false, since the pane opens
  // instead of the call. With both denied the microphone decides, and the camera dialog never
  // comes up.
  const QList<Row> rows = {
      {"voice, microphone granted: the camera does not count", false, status("granted", "undetermined"), granted,
       std::nullopt, false, {}, true},
      {"voice, microphone undetermined then granted", false, status("undetermined", "denied"),
       status("granted", "denied"), std::nullopt, false, {"request 0"}, true},
      {"video, both undetermined: one request for both", true, status("undetermined", "undetermined"), granted,
       std::nullopt, false, {"request 1"}, true},
      {"video, camera undetermined then granted", true, status("granted", "undetermined"), granted, std::nullopt,
       false, {"request 1"}, true},
      {"video, camera denied, go on without it", true, status("granted", "denied"), granted,
       QStringLiteral("go"), false, {kCamDialog}, true},
      {"video, camera denied, to the settings", true, status("granted", "denied"), granted,
       QStringLiteral("settings"), false, {kCamDialog, "open cam"}, false},
      {"video, camera restricted, cancelled", true, status("granted", "restricted"), granted, std::nullopt, false,
       {kCamDialog}, false},
      {"video, camera asked and still denied", true, status("granted", "undetermined"),
       status("granted", "denied"), QStringLiteral("go"), false, {"request 1", kCamDialog}, true},
      {"voice, microphone denied, settings chosen", false, status("denied", "granted"), granted, std::nullopt, true,
       {kMicDialog, "open mic"}, false},
      {"video, both denied: only the microphone dialog", true, status("denied", "denied"), granted, std::nullopt,
       false, {kMicDialog}, false},
      {"voice, microphone restricted", false, status("restricted", "granted"), granted, std::nullopt, false,
       {kMicDialog}, false},
      {"no host: undetermined after asking", true, status("undetermined", "undetermined"),
       status("undetermined", "undetermined"), std::nullopt, false, {"request 1", kMicDialog}, false},
  };
  // The context must be visible, as a hidden one is refused before anything is asked; a later test
  // checks that.
  QWidget context;
  context.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Filled in declaration order: before, after, choice, confirmAnswer, log, onRequest. A new
    // Script for each row starts with an empty log, on which the choice between `before` and
    // `after` depends.
    Script script{row.before, row.after, row.choice, row.confirmAnswer, {}, {}};
    const bool answer = runTask(call_permission::confirmCallMedia(&context, row.video, script.prompts()));
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(script.log, row.log);
  }
}

TEST(CallPermission, AContextGoneBeforeTheDialogGivesFalseAndShowsNothing) {
  // After the request the two values would lead to different dialogs: "granted" to the camera one,
  // as the camera is denied, and "denied" to the microphone one. Neither may open over a widget
  // that is gone.
  for (const char* mic : {"granted", "denied"}) {
    SCOPED_TRACE(mic);
    auto* context = new QWidget;
    context->show();
    Script script{status("undetermined", "denied"), status(mic, "denied"), QStringLiteral("go"), true, {}, {}};
    QPointer<QWidget> watch(context);
    // The widget dies while the request is running, between the two status reads. QPointer turns
    // null with it, so the code under test is the only one left holding the raw pointer.
    script.onRequest = [&] { delete watch.data(); };
    EXPECT_FALSE(runTask(call_permission::confirmCallMedia(context, true, script.prompts())));
    EXPECT_EQ(script.log, QStringList({"request 1"}));
  }
  // Never shown. With the microphone denied a visible context would get the dialog, so the empty
  // log comes from the visibility check.
  QWidget hidden;
  Script script{status("denied", "denied"), status("denied", "denied"), std::nullopt, true, {}, {}};
  EXPECT_FALSE(runTask(call_permission::confirmCallMedia(&hidden, false, script.prompts())));
  EXPECT_TRUE(script.log.isEmpty()) << "a view not shown is asked nothing";
}

TEST(CallPermission, TheMicrophoneDialogCarriesEachCallersMessage) {
  QWidget context;
  context.show();
  Script script;
  script.confirmAnswer = false;
  // The caller's message takes the place of the usual first sentence; the paragraph saying where
  // to find the setting is appended after a blank line. The confirm answers false, so no "open
  // mic" may follow in the log.
  runTask(call_permission::showMicSettings(&context, QStringLiteral("录语音要用麦克风。"), script.prompts()));
  EXPECT_EQ(script.log, QStringList({"confirm 需要麦克风权限 | 录语音要用麦克风。\n\n"
                                     "位置：系统设置 → 隐私与安全性 → 麦克风，打开 Pavlor。 | 去设置"}))
      << "cancelled: no pane opens";
}

TEST(CallPermission, TheBarNamesWhatIsBlockedAndItsButtonAsksTheSession) {
  struct Row {
    bool mic;
    bool cam;
    const char* text;
    call_screen_rules::Glyph glyph;
  };
  // With both devices blocked the text names both, but the bar has room for one glyph, and the
  // microphone's wins.
  const Row rows[] = {
      {true, true, "麦克风和相机权限未开启，对方听不到你、也看不到你", call_screen_rules::Glyph::micOff},
      {true, false, "麦克风权限未开启，对方听不到你的声音", call_screen_rules::Glyph::micOff},
      {false, true, "相机权限未开启，对方看不到你的画面", call_screen_rules::Glyph::videoOff},
  };
  for (const Row& row : rows) {
    call_fake::FakeScreenSession session;
    // The fields are written before the bar is built, so its first reading already finds them.
    session.f.phase = CallPhase::live;
    session.f.micBlocked = row.mic;
    session.f.camBlocked = row.cam;
    CallPermissionBar bar(session);
    bar.resize(360, bar.heightForWidth(360));
    EXPECT_EQ(bar.text(), QString::fromUtf8(row.text));
    EXPECT_EQ(bar.glyph(), row.glyph);
    EXPECT_EQ(bar.settingsButton()->text(), QStringLiteral("去设置"));
    // The bar itself opens nothing: the click ends as a call on the session, which is where the
    // log entry comes from.
    bar.settingsButton()->click();
    EXPECT_EQ(session.log, QStringList({"openSettings"}));
  }
}

}  // namespace
