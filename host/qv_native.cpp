#include "qv_native.h"

#include <QApplication>
#include <QDBusConnection>

#include "host_log.h"
#include "main_window.h"
#include "process_activity.h"

namespace {

struct Router {
  std::unique_ptr<engine::MethodChannel> media;
  std::unique_ptr<engine::MethodChannel> call;
  // Held for the rest of the process, never ended.
  std::unique_ptr<ProcessActivity> noNap;
};

Router& router() {
  static Router instance;
  return instance;
}

void takeAlert(const engine::EncodableValue&, engine::SharedMethodResult result) {
  const QString target = QVNative::pendingFresh ? QVNative::pendingThread : QString();
  QVNative::pendingFresh = false;
  qCDebug(lcHost).noquote() << "takeAlert ->" << (target.isEmpty() ? QStringLiteral("(nothing)") : target);
  result->success(target);
}

}  // namespace

void QVNative::registerMessenger(engine::BinaryMessenger* messenger) {
  // The desktop's notification service needs no delegate installed up front.
  Router& r = router();
  r.media = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kMediaChannel));
  r.media->setMethodCallHandler(&QVNative::handleMedia);
  r.call = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kCallChannel));
  r.call->setMethodCallHandler(&QVNative::handleCall);
  startNetWatch();
  r.noNap.reset();
  r.noNap = std::make_unique<ProcessActivity>(QDBusConnection::systemBus(), QString::fromLatin1(kKeepAwakeReason));
  // Only local notifications are shown: there is no push registration to undo.
}

void QVNative::reset() {
  router() = Router{};
  pendingThread.clear();
  pendingFresh = false;
}

engine::MethodChannel* QVNative::media() { return router().media.get(); }

MainWindow* QVNative::mainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWindow*>(widget)) return window;
  }
  return nullptr;
}

void QVNative::offerThread(const QString& target) {
  pendingThread = target;
  pendingFresh = true;
  if (auto* channel = media()) channel->invokeMethod("openThread", target);
}

const std::vector<QVNative::MediaMethod>& QVNative::mediaMethods() {
  static const std::vector<MediaMethod> table = {
      {"takeAlert", &takeAlert},
  };
  return table;
}

void QVNative::handleMedia(const engine::MethodCall& call, engine::SharedMethodResult result) {
  static const engine::EncodableValue kNoArguments{engine::EncodableMap{}};
  const engine::EncodableValue& args = call.arguments.isMap() ? call.arguments : kNoArguments;
  for (const MediaMethod& method : mediaMethods()) {
    if (method.name == call.method) {
      method.handler(args, std::move(result));
      return;
    }
  }
  result->notImplemented();
}

void QVNative::handleCall(const engine::MethodCall&, engine::SharedMethodResult result) {
  // Call audio and ringing have no native side yet; saying so lets the
  // application fall back instead of waiting.
  result->notImplemented();
}

void QVNative::startNetWatch() {
  // The network watch starts here. Until it exists "netState" is answered
  // not-implemented and "netChanged" is never sent, so the application keeps
  // its own view of the network.
}
