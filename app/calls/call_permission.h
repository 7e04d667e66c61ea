#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "calls/call_native.h"
#include "kit/zk_overlays.h"

class CallScreenSession;

// Asking for the microphone and the camera around a call.
namespace call_permission {

// What the prompts reach: the host's permission calls and the kit's
// dialogs. Production takes `hostPrompts(...)`; tests hand in recorders.
struct Prompts {
  std::function<QCoro::Task<call_native::MediaStatus>()> mediaStatus;
  std::function<QCoro::Task<bool>(bool video)> requestMedia;
  std::function<void(const QString& pane)> openSettings;
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QList<ZkChoice<QString>> choices, QString title,
                                                    QString body)>
      choose;
  std::function<QCoro::Task<bool>(QWidget* context, QString message, QString action, QString title)> confirm;
};
// The host's (none: what a host without permissions answers, so the
// microphone stays undecided and nothing is asked); `host` outlives them.
Prompts hostPrompts(CallNative* host);

// Whether a call may go on: asks the host for an undecided permission,
// stops without the microphone and lets the user go on without a camera.
// False, showing nothing, once `context` is no longer shown.
QCoro::Task<bool> confirmCallMedia(QWidget* context, bool video, Prompts prompts);
// Explains a refused microphone and offers the system settings.
QCoro::Task<void> showMicSettings(QWidget* context, QString message, Prompts prompts);

// The permission bar's text for what is blocked ("" when nothing is).
QString barText(bool micBlocked, bool camBlocked);

}  // namespace call_permission
