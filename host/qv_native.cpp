/*
 * Connects the application's method calls to the host's services. A media call is looked up by
 * name in a table, and its handler reads the arguments, filling gaps with defaults or refusing
 * with "bad_args", then answers itself or passes the result on to the service that will. Calls on
 * the other channel go whole to QVCall. The shared state is the router, which owns the channels,
 * and the pending thread target, which offerThread stores and takeAlert gives out once. Until
 * registerMessenger has run there is no channel, so offerThread can do no more than store.
 */
#include "qv_native.h"

#include "qv_call.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QStandardPaths>

#include "host_log.h"
#include "main_window.h"
#include "process_activity.h"
#include "qv_args.h"
#include "qv_call.h"
#include "qv_lock_auth.h"
#include "qv_media_export.h"
#include "qv_net_watch.h"
#include "qv_notes.h"
#include "qv_sound.h"

namespace {

// Owns what registerMessenger creates. Empty members mean that nothing is registered yet, which
// media() passes on as null, and assigning a fresh Router drops everything together.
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

using engine::EncodableValue;
using engine::SharedMethodResult;

// Gives a target out once: after offerThread("u:42") the first call answers "u:42" and the next an
// empty string, because the flag is cleared while pendingThread keeps its text. The flag must be
// read before it is cleared.
void takeAlert(const EncodableValue&, SharedMethodResult result) {
  const QString target = QVNative::pendingFresh ? QVNative::pendingThread : QString();
  QVNative::pendingFresh = false;
  qCDebug(lcHost).noquote() << "takeAlert ->" << (target.isEmpty() ? QStringLiteral("(nothing)") : target);
  result->success(target);
}

// Serves methods that need no work on this host, such as "keepAlive" and "lockCover". The plain
// success keeps callers from getting not-implemented.
void answerNull(const EncodableValue&, SharedMethodResult result) { result->success(); }

// Answers the call, so a handler has to return straight after it: a result may be answered just
// once.
void badArgs(const SharedMethodResult& result) { result->error("bad_args", "参数不对"); }

// Success here means that the request was taken, not that anything was shown: QVNotes works
// asynchronously and returns early without a bus. A call without "sound" still plays "default";
// silence needs the exact text "none".
void notify(const EncodableValue& args, SharedMethodResult result) {
  const QString title = qv_args::text(args, "title").value_or(QStringLiteral("Pavlor"));
  const QString body = qv_args::text(args, "body").value_or(QString());
  const QString icon = qv_args::text(args, "icon").value_or(QString());
  const QString thread = qv_args::text(args, "thread").value_or(QString());
  const QString faceName = qv_args::text(args, "faceName").value_or(QString());
  const QString sound = qv_args::text(args, "sound").value_or(QStringLiteral("default"));
  // The sound is ours, not the notification's: it sounds whatever the desktop allows.
  if (sound != QLatin1String("none")) QVSound::ping(sound);
  QVNotes::shared().notify(title, body, icon, thread, faceName);
  result->success();
}

void clearAlerts(const EncodableValue& args, SharedMethodResult result) {
  // A missing thread becomes an empty string, which clearAlerts takes as "withdraw them all".
  QVNotes::shared().clearAlerts(qv_args::text(args, "thread").value_or(QString()));
  result->success();
}

void setBadge(const EncodableValue& args, SharedMethodResult result) {
  const std::int64_t count = qv_args::number(args, "count").value_or(0);
  QVNotes::shared().setBadge(count);
  // The window's attention request stands in for the label while there is unread mail.
  if (count > 0) {
    // The window can be null, before it is made or while closing. Qt shows no alert for a window
    // that is already active.
    if (MainWindow* window = QVNative::mainWindow()) QApplication::alert(window);
  }
  result->success();
}

void ping(const EncodableValue& args, SharedMethodResult result) {
  QVSound::ping(qv_args::text(args, "sound").value_or(QStringLiteral("default")));
  result->success();
}

void compressImage(const EncodableValue& args, SharedMethodResult result) {
  const std::optional<QString> path = qv_args::text(args, "path");
  if (!path) {
    badArgs(result);
    return;
  }
  // A call with a path alone goes on as 1600 and 0.82. The result is moved away here, which is why
  // the refusal above returns first.
  QVMediaExport::compressImage(*path, qv_args::number(args, "maxEdge").value_or(1600),
                               qv_args::numberReal(args, "quality").value_or(0.82), std::move(result));
}

void readQr(const EncodableValue& args, SharedMethodResult result) {
  const std::optional<QString> path = qv_args::text(args, "path");
  if (!path) {
    badArgs(result);
    return;
  }
  QVMediaExport::readQr(*path, std::move(result));
}

// The lambda keeps its own copy of the shared result, because the answer may come after this
// handler has returned: at once without a bus, otherwise after one or two bus replies.
// "requestNotify" is served by this handler too, so asking for permission just reports the state.
void notifyState(const EncodableValue&, SharedMethodResult result) {
  QVNotes::shared().state([result](const QString& state) { result->success(state); });
}

void netState(const EncodableValue&, SharedMethodResult result) { result->success(QVNetWatch::shared().reachable()); }

void bioKind(const EncodableValue&, SharedMethodResult result) {
  QVLockAuth::kind([result](const QString& kind) { result->success(kind); });
}

void bioUnlock(const EncodableValue& args, SharedMethodResult result) {
  QVLockAuth::unlock(qv_args::text(args, "reason").value_or(QString()),
                     qv_args::text(args, "fallback").value_or(QString()),
                     [result](bool passed) { result->success(passed); });
}

void videoFrame(const EncodableValue& args, SharedMethodResult result) {
  const std::optional<QString> path = qv_args::text(args, "path");
  const std::optional<QString> url = qv_args::text(args, "url");
  // Either source is enough. Whichever is absent travels on as an empty string, and a call with
  // both passes both.
  if (!path && !url) {
    badArgs(result);
    return;
  }
  QVMediaExport::videoFrame(path.value_or(QString()), url.value_or(QString()), std::move(result));
}

void videoThumbs(const EncodableValue& args, SharedMethodResult result) {
  const std::optional<QString> path = qv_args::text(args, "path");
  if (!path) {
    badArgs(result);
    return;
  }
  QVMediaExport::thumbs(*path, qv_args::integer(args, "count").value_or(12), std::move(result));
}

// Unlike the handlers that refuse with "bad_args", this one passes a missing path on as an empty
// string and leaves the answer to QVMediaExport; saveMedia, copyFile and openWith do the same.
void videoSeconds(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::videoSeconds(qv_args::text(args, "path").value_or(QString()), std::move(result));
}

void saveMedia(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::saveMedia(qv_args::text(args, "path").value_or(QString()),
                           qv_args::text(args, "kind").value_or(QStringLiteral("image")),
                           qv_args::text(args, "name").value_or(QString()), std::move(result));
}

void copyFile(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::copyFile(qv_args::text(args, "path").value_or(QString()),
                          qv_args::text(args, "kind").value_or(QString()), std::move(result));
}

void openWith(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::openWith(qv_args::text(args, "path").value_or(QString()), std::move(result));
}

void trim(const EncodableValue& args, SharedMethodResult result) {
  const std::optional<QString> path = qv_args::text(args, "path");
  if (!path) {
    badArgs(result);
    return;
  }
  QVMediaExport::trim(*path, qv_args::number(args, "startMs").value_or(0), qv_args::number(args, "endMs").value_or(0),
                      qv_args::boolean(args, "mute").value_or(false),
                      qv_args::text(args, "quality").value_or(QStringLiteral("original")), std::move(result));
}

void recordStart(const EncodableValue&, SharedMethodResult result) { QVMediaExport::startRecording(std::move(result)); }
void recordStop(const EncodableValue&, SharedMethodResult result) { QVMediaExport::stopRecording(std::move(result)); }

void voicePlay(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::playVoice(qv_args::text(args, "url").value_or(QString()), std::move(result));
}

void voicePlayBytes(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::playVoiceBytes(qv_args::bytes(args, "bytes").value_or(QByteArray()),
                                qv_args::text(args, "mime").value_or(QString()), std::move(result));
}

// pauseVoice takes no result, so the handler has to answer here, as it does after resuming and
// setting the rate.
void voicePause(const EncodableValue&, SharedMethodResult result) {
  QVMediaExport::pauseVoice();
  result->success();
}

void voiceResume(const EncodableValue&, SharedMethodResult result) {
  QVMediaExport::resumeVoice();
  result->success();
}

void voiceRate(const EncodableValue& args, SharedMethodResult result) {
  QVMediaExport::setVoiceRate(qv_args::real(args, "rate").value_or(1.0));
  result->success();
}

void voiceStop(const EncodableValue&, SharedMethodResult result) { QVMediaExport::stopVoice(result); }
void voiceState(const EncodableValue&, SharedMethodResult result) { QVMediaExport::voiceState(std::move(result)); }

QString appFolder(QStandardPaths::StandardLocation location) {
  const QString base = QStandardPaths::writableLocation(location);
  // Without this check QDir would build the relative path "Pavlor", which depends on the working
  // directory. The caller gets an empty string instead. The folder is named here, not created.
  if (base.isEmpty()) return {};
  return QDir(base).filePath(QStringLiteral("Pavlor"));
}

void appDirs(const EncodableValue&, SharedMethodResult result) {
  result->success(engine::encodableMap({{"docs", appFolder(QStandardPaths::GenericDataLocation)},
                                        {"cache", appFolder(QStandardPaths::GenericCacheLocation)}}));
}

}  // namespace

void QVNative::registerMessenger(engine::BinaryMessenger* messenger) {
  // The desktop's notification service needs no delegate installed up front.
  Router& r = router();
  r.media = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kMediaChannel));
  // The handlers are static functions, so a channel holds no pointer to an object that could go
  // away before it.
  r.media->setMethodCallHandler(&QVNative::handleMedia);
  r.call = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kCallChannel));
  r.call->setMethodCallHandler(&QVNative::handleCall);
  startNetWatch();
  // Ends the earlier activity before the next begins; assignment alone would build the new one
  // while the old was still held.
  r.noNap.reset();
  r.noNap = std::make_unique<ProcessActivity>(QDBusConnection::systemBus(), QString::fromLatin1(kKeepAwakeReason));
  // Only local notifications are shown: there is no push registration to undo.
}

void QVNative::reset() {
  // Goes first, so that media() is null and nothing in the rest of the reset can reach a channel.
  router() = Router{};
  QVNetWatch::shared().resetForTest();
  QVMediaExport::resetVoice();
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

// Stores before it sends, so a "takeAlert" made in response finds the target. Sending does not
// clear pendingFresh: an application that was not yet listening for "openThread" can still collect
// the target later.
void QVNative::offerThread(const QString& target) {
  pendingThread = target;
  pendingFresh = true;
  if (auto* channel = media()) channel->invokeMethod("openThread", target);
}

const std::vector<QVNative::MediaMethod>& QVNative::mediaMethods() {
  static const std::vector<MediaMethod> table = {
      {"notify", &notify},
      {"clearAlerts", &clearAlerts},
      {"setBadge", &setBadge},
      {"notifyState", &notifyState},
      {"requestNotify", &notifyState},
      {"openNotifySettings", &answerNull},
      {"ping", &ping},
      {"takeAlert", &takeAlert},
      {"netState", &netState},
      {"keepAlive", &answerNull},
      {"stopAlive", &answerNull},
      {"lockCover", &answerNull},
      {"lockUncover", &answerNull},
      {"bioKind", &bioKind},
      {"bioUnlock", &bioUnlock},
      {"recordStart", &recordStart},
      {"recordStop", &recordStop},
      {"voicePlay", &voicePlay},
      {"voicePlayBytes", &voicePlayBytes},
      {"voicePause", &voicePause},
      {"voiceResume", &voiceResume},
      {"voiceStop", &voiceStop},
      {"voiceRate", &voiceRate},
      {"voiceState", &voiceState},
      {"compressImage", &compressImage},
      {"readQr", &readQr},
      {"videoFrame", &videoFrame},
      {"videoThumbs", &videoThumbs},
      {"videoSeconds", &videoSeconds},
      {"trim", &trim},
      {"saveMedia", &saveMedia},
      {"copyFile", &copyFile},
      {"openWith", &openWith},
      {"appDirs", &appDirs},
  };
  return table;
}

void QVNative::handleMedia(const engine::MethodCall& call, engine::SharedMethodResult result) {
  static const engine::EncodableValue kNoArguments{engine::EncodableMap{}};
  const engine::EncodableValue& args = call.arguments.isMap() ? call.arguments : kNoArguments;
  for (const MediaMethod& method : mediaMethods()) {
    if (method.name == call.method) {
      // The result is gone after this move, so the return is needed to keep the loop and the
      // not-implemented answer from touching it.
      method.handler(args, std::move(result));
      return;
    }
  }
  result->notImplemented();
}

// The arguments are not normalised to a map here, as they are for media calls; QVCall receives
// them as they came.
void QVNative::handleCall(const engine::MethodCall& call, engine::SharedMethodResult result) {
  QVCall::shared().handle(call, std::move(result));
}

void QVNative::startNetWatch() { QVNetWatch::shared().start(); }
