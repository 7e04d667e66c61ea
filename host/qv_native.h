#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

class MainWindow;
class ProcessActivity;

// The host's entry point for the application's native services: the
// "pavlor/media" and "pavlor/call" channels and the thread target that
// notification clicks and deep links leave for the application. Process-wide
// and used on the UI thread only, so it needs no lock.
class QVNative {
 public:
  QVNative() = delete;

  // One method of "pavlor/media": `args` is always a map (an empty one when
  // the call carried none or something else), and the handler answers
  // `result` exactly once.
  using MediaHandler = std::function<void(const engine::EncodableValue& args, engine::SharedMethodResult result)>;
  struct MediaMethod {
    std::string name;
    MediaHandler handler;
  };

  static inline constexpr const char* kMediaChannel = "pavlor/media";
  static inline constexpr const char* kCallChannel = "pavlor/call";
  static inline constexpr const char* kKeepAwakeReason = "Keep receiving messages";

  // Opens both channels on `messenger`, replacing any opened before, and
  // begins the keep-awake activity. Called from the window's set-up.
  static void registerMessenger(engine::BinaryMessenger* messenger);

  // "pavlor/media", or null before registerMessenger.
  static engine::MethodChannel* media();

  // The first top-level MainWindow, or null.
  static MainWindow* mainWindow();

  // Stores a thread target for "takeAlert" and, when the channel exists,
  // hands it to the application at once with "openThread".
  static void offerThread(const QString& target);

  // Serves one call of "pavlor/media" through the dispatch table.
  static void handleMedia(const engine::MethodCall& call, engine::SharedMethodResult result);

  // The methods the router serves, matched exactly and case-sensitively in
  // this order; every other name is answered not-implemented.
  static const std::vector<MediaMethod>& mediaMethods();

  // Forgets the channels, the activity and the pending target, as at the
  // start of the process: for tests, which run many windows in one process.
  static void reset();

  // The last target raised by a notification click or a deep link.
  static inline QString pendingThread;
  // True while pendingThread has not been taken by "takeAlert".
  static inline bool pendingFresh = false;

 private:
  static void handleCall(const engine::MethodCall& call, engine::SharedMethodResult result);
  static void startNetWatch();
};
