#pragma once

#include <functional>

#include <QDBusConnection>
#include <QString>

// Fingerprint unlock through fprintd on the system bus. fprintd has no user
// interface, so a check shows a small prompt of our own with the reason, the
// application's fallback button and a cancel button. Used on the UI thread
// only; every D-Bus call is asynchronous and bounded in time, so no answer
// ever hangs, and a claimed reader is always released.
class QVLockAuth {
 public:
  QVLockAuth() = delete;

  static inline constexpr const char* kService = "net.reactivated.Fprint";
  static inline constexpr const char* kManagerPath = "/net/reactivated/Fprint/Manager";
  static inline constexpr const char* kManagerInterface = "net.reactivated.Fprint.Manager";
  static inline constexpr const char* kDeviceInterface = "net.reactivated.Fprint.Device";
  // Object names of the prompt and its buttons.
  static inline constexpr const char* kPromptName = "pavlorBioPrompt";
  static inline constexpr const char* kFallbackName = "bioFallback";
  static inline constexpr const char* kCancelName = "bioCancel";

  // "touch" when there is a fingerprint reader and the user has enrolled
  // fingers on it, else "". Answered later, on the UI thread.
  static void kind(std::function<void(const QString&)> done);

  // One fingerprint check. Answers true only for a match; everything else
  // (no reader or finger, the reader busy or gone, no match, the fallback
  // or cancel button, the time limit) answers false. A check asked for while
  // another waits for a finger answers false at once.
  static void unlock(const QString& reason, const QString& fallback, std::function<void(bool)> done);

  // The system bus unless a test chose another one.
  static void useBus(const QDBusConnection& bus);
  // How long a check waits for a finger once the reader listens.
  static void setVerifyLimitMs(int ms);
  // Abandons a running check and returns to the system bus and the usual limit.
  static void resetForTest();
};
