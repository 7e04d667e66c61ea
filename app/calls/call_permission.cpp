/*
 * Decides whether a call may use the microphone and camera, and asks the user when it may not. The
 * checks, system requests and dialogs go through a set of replaceable functions, Prompts;
 * confirmCallMedia() awaits them in turn and hands a missing microphone permission to
 * showMicSettings(). Dialogs need a visible widget, which is tested again after waiting.
 */
#include "calls/call_permission.h"

#include <memory>

#include <QPointer>

#include "kit/l10n.h"

using l10n::L;

namespace call_permission {

namespace {

// The guarded pointer turns null when the widget is destroyed, so this also holds for one deleted
// during a wait.
bool shown(const QPointer<QWidget>& context) { return context && context->isVisible(); }

}  // namespace

Prompts hostPrompts(CallNative* host) {
  Prompts p;
  // Without a host, a call side that reaches none answers, kept as long
  // as the prompts are.
  std::shared_ptr<CallNative> none = host ? nullptr : std::make_shared<CallNative>(nullptr);
  CallNative* side = host ? host : none.get();
  // Each function holds a share of the fallback, which lives as long as any of them. A real host
  // is only pointed to and must outlive the prompts.
  p.mediaStatus = [side, none] { return side->mediaStatus(); };
  p.requestMedia = [side, none](bool video) { return side->requestMedia(video); };
  p.openSettings = [side, none](const QString& pane) { side->openSettings(pane); };
  p.choose = [](QWidget* context, QList<ZkChoice<QString>> choices, QString title, QString body) {
    return zk_style::showZkChoices<QString>(context, std::move(choices), std::move(title), std::move(body));
  };
  p.confirm = [](QWidget* context, QString message, QString action, QString title) {
    return zk_style::showZkConfirm(context, std::move(message), std::move(action), std::move(title));
  };
  return p;
}

QCoro::Task<bool> confirmCallMedia(QWidget* context, bool video, Prompts prompts) {
  const QPointer<QWidget> view(context);
  const QString granted = QStringLiteral("granted");
  const QString undetermined = QStringLiteral("undetermined");
  call_native::MediaStatus status = co_await prompts.mediaStatus();
  // The system is asked only about what is still undecided, and about the camera only for video.
  // The status is then read again, as the request's own result is not used.
  if (status.mic == undetermined || (video && status.cam == undetermined)) {
    co_await prompts.requestMedia(video);
    status = co_await prompts.mediaStatus();
  }
  if (!shown(view)) co_return false;
  if (status.mic == granted) {
    if (!video || status.cam == granted) co_return true;
    const std::optional<QString> choice = co_await prompts.choose(
        view.data(),
        {{QStringLiteral("settings"), L(QStringLiteral("去设置"))},
         {QStringLiteral("go"), L(QStringLiteral("继续视频通话"))}},
        L(QStringLiteral("相机权限未开启")),
        L(QStringLiteral("对方会看不到你的画面。可以在「系统设置 → 隐私与安全性 → 相机」里打开 Pavlor。")));
    if (choice == QStringLiteral("settings")) prompts.openSettings(QStringLiteral("cam"));
    // Only "go" continues without a camera; choosing the settings or closing the dialog without a
    // choice returns false.
    co_return choice == QStringLiteral("go");
  }
  co_await showMicSettings(view.data(),
                           L(QStringLiteral("通话要用麦克风，对方才能听到你。请在系统设置里允许 Pavlor 使用麦克风。")),
                           prompts);
  co_return false;
}

QCoro::Task<void> showMicSettings(QWidget* context, QString message, Prompts prompts) {
  const QPointer<QWidget> view(context);
  if (!shown(view)) co_return;
  const QString text = message + QStringLiteral("\n\n") +
                       L(QStringLiteral("位置：系统设置 → 隐私与安全性 → 麦克风，打开 Pavlor。"));
  const bool open = co_await prompts.confirm(view.data(), text, L(QStringLiteral("去设置")),
                                             L(QStringLiteral("需要麦克风权限")));
  if (open) prompts.openSettings(QStringLiteral("mic"));
}

// The empty string means that nothing is blocked.
QString barText(bool micBlocked, bool camBlocked) {
  if (micBlocked && camBlocked) return L(QStringLiteral("麦克风和相机权限未开启，对方听不到你、也看不到你"));
  if (micBlocked) return L(QStringLiteral("麦克风权限未开启，对方听不到你的声音"));
  if (camBlocked) return L(QStringLiteral("相机权限未开启，对方看不到你的画面"));
  return QString();
}

}  // namespace call_permission
