#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include "engine/method_channel.h"

class QSettings;

// The native side of "pavlor/call": the ring and the call cues, bringing
// the window forward for an incoming call, the capture-device questions
// and keeping the screen awake during a call. The host uses one shared
// instance on the UI thread; only device look-ups run on workers.
class QVCall : public QObject {
  Q_OBJECT
 public:
  static inline constexpr const char* kRingtoneKey = "pavlor.ringtone";
  static inline constexpr const char* kFallbackRing = "ring_atria";
  static inline constexpr const char* kWho = "Pavlor";
  static inline constexpr const char* kWhy = "Pavlor call";
  static inline constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
  static inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
  static inline constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
  static inline constexpr const char* kLogindService = "org.freedesktop.login1";
  static inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
  static inline constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";

  enum class Capture { mic, cam };
  // What a capture device of the kind allows: "granted" when one exists and
  // opens, "restricted" when none exists, "denied" when none opens. Called
  // on a worker thread.
  using DeviceProbe = std::function<QString(Capture kind)>;

  static QVCall& shared();

  // Serves one call of "pavlor/call".
  void handle(const engine::MethodCall& call, engine::SharedMethodResult result);

  // A ring name the host can play: a "ring_" name with a sound file, else
  // the fallback ring.
  static QString ringKey(const QString& name);
  // The ring to play, read from the host's settings on first use.
  QString ringName();
  void setRingtone(const QString& name);

  // Shows the main window without taking the focus from where it is, and
  // asks for the user's attention while the program is not active.
  void surface();
  void endAttention();
  bool wantsAttention() const { return attention_; }

  void requestMedia(bool video, std::function<void(bool granted)> done);
  void keepAwake(bool on);
  // True while an inhibition of the screen saver or of idleness is held.
  bool awake() const { return cookie_.has_value() || idleLock_.isValid(); }
  // True while an inhibition was asked for and its answer has not come.
  bool askingAwake() const { return askingAwake_; }

  // ---- seams for tests
  // The file of the host's settings ("" = the user's "Pavlor/host.ini");
  // forgets the ring read from the old one.
  void useSettingsFile(const QString& file);
  void useBuses(const QDBusConnection& session, const QDBusConnection& system);
  void setDeviceProbe(DeviceProbe probe);
  // Whether the program is the active one; the platform's application
  // state unless a test says otherwise.
  void setActiveCheck(std::function<bool()> active);
  // Back to the state at the start of the process.
  void reset();

 private:
  QVCall();
  ~QVCall() override;

  QSettings& settings();
  void answerStatus(engine::SharedMethodResult result);
  void inhibitScreenSaver();
  void inhibitIdle();
  void releaseAwake();

  std::unique_ptr<QSettings> settings_;
  QString settingsFile_;
  std::optional<QString> ringName_;
  bool attention_ = false;
  QDBusConnection session_;
  QDBusConnection system_;
  DeviceProbe probe_;
  std::function<bool()> active_;
  // Keep-awake: what the last call asked, whether an answer is awaited, and
  // what is held (the screen saver's cookie or logind's descriptor).
  bool wantAwake_ = false;
  bool askingAwake_ = false;
  std::optional<uint> cookie_;
  QDBusUnixFileDescriptor idleLock_;
};
