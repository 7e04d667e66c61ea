#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/ports/app_lock_port.h"
#include "core/notifier.h"
#include "core/platform_bridge_media.h"

// What the lock asks of the host program: the biometric sensor and prompt,
// and covering the window while a passcode is set. Every function must
// answer (an error reads as "no sensor", "refused" or is ignored) and never
// throw. Tests replace it with a fake.
struct LockHost {
  // The sensor kind ("face", "touch", "bio", "hello"), "" for none.
  std::function<QCoro::Task<QString>()> bioKind;
  // True when the user passed the biometric check.
  std::function<QCoro::Task<bool>(QString reason, QString fallback)> bioUnlock;
  // Fire and forget.
  std::function<void(bool on)> lockCover;
  std::function<void()> lockUncover;

  // The host behind `media`. A host that does not implement a method, or
  // no channel, reads as no biometrics.
  static LockHost mediaChannel(platform_bridge_io::HostMedia media);
};

// The application-wide passcode lock: a 4- or 6-digit passcode kept only as
// a salted PBKDF2-HMAC-SHA256 digest in the preferences store under
// "pavlor.lock", optional biometric unlock through the host, automatic
// locking after a chosen time away from the foreground, and a growing
// lockout after repeated wrong passcodes that survives restarts.
//
// The passcode itself is never stored, logged or kept after a call ends.
// Derivations run off the UI thread, one worker task per derivation; all
// other work and every timer belong to the UI thread and to the injected
// timer source.
class AppLock : public QObject, public AppLockPort {
  Q_OBJECT

 public:
  // The preferences key of the record.
  static inline const QString kKey = QStringLiteral("pavlor.lock");
  // The iteration count every new digest is made with.
  static constexpr int kIterations = 60000;
  // The auto-lock delays a user may choose, in seconds.
  static constexpr int kAfterChoices[] = {0, 60, 300, 1800};
  // Wrong passcodes between two lockouts.
  static constexpr int kTriesPerLockout = 5;

  enum class Lifecycle { resumed, inactive, hidden, paused, detached };

  explicit AppLock(TimerSource& timers = systemClock(), LockHost host = LockHost::mediaChannel({}),
                   QObject* parent = nullptr);
  ~AppLock() override;

  // ---- state

  bool enabled() const { return !hash_.isEmpty(); }
  bool locked() const override { return locked_; }
  bool passcodeSet() const override { return enabled(); }
  Trip outside() override { return trip(); }
  // Biometric unlock is offered: wanted by the user and a sensor reported.
  bool bio() const { return useBio_ && !bioKind_.isEmpty(); }
  QString bioName() const;
  QString bioKind() const { return bioKind_; }
  // Whole seconds left of the current lockout, rounded up; 0 when none.
  int waitLeft() const;
  int digits() const { return digits_; }
  int after() const { return after_; }
  bool useBio() const { return useBio_; }
  int failures() const { return failures_; }
  std::int64_t waitUntil() const { return waitUntil_; }
  // Counts lock events that may offer a biometric prompt.
  int lockEpoch() const { return lockEpoch_; }
  bool bioBusy() const { return bioBusy_; }
  // The last lifecycle state reported; resumed until told otherwise.
  Lifecycle lifecycle() const { return lifecycle_; }
  // The clock the lock's rules run on; the lock's views count down on it.
  TimerSource& timers() const { return timers_; }

  // Called when a passcode is set for the first time or turned off.
  std::function<void()> onEnabledChanged;

  // ---- operations

  // Reads the record, starts locked when a passcode is set, follows the
  // application's state from now on and asks the host for its sensor.
  QCoro::Task<void> load();

  // Runs `action` (a callable returning a QCoro::Task) as a trip outside
  // the application, such as a system file panel: leaving the foreground
  // meanwhile does not start the auto-lock.
  template <typename Action>
  auto outside(Action action) -> std::invoke_result_t<Action&> {
    using Result = typename std::invoke_result_t<Action&>::value_type;
    const Trip held = trip();
    if constexpr (std::is_void_v<Result>) {
      co_await action();
    } else {
      co_return co_await action();
    }
  }
  // The same trip outside, for as long as the returned value lives.
  Trip trip();

  void lockNow();
  QCoro::Task<bool> tryPasscode(QString code);
  // Compares without counting a failure.
  QCoro::Task<bool> matches(QString code);
  QCoro::Task<bool> tryBio();
  // A biometric check that unlocks nothing.
  QCoro::Task<bool> confirmWithBio();
  QCoro::Task<void> setPasscode(QString code);
  QCoro::Task<void> turnOff();
  QCoro::Task<void> setBio(bool on);
  QCoro::Task<void> setAfter(int seconds);
  QCoro::Task<void> refreshBio();
  void didChangeAppLifecycleState(Lifecycle state);
  // A platform request to go back is swallowed while the lock is up.
  bool didPopRoute() const { return locked_; }

  // ---- the digest

  // PBKDF2-HMAC-SHA256, one 32-byte block, as standard padded Base64. The
  // key is the passcode's UTF-8, the salt the Base64-decoded `saltText`.
  static QString pbkdf2Sha256(const QString& code, const QString& saltText, int iterations);
  // Equal texts, in time that depends only on the length.
  static bool sameDigest(const QString& a, const QString& b);
  // The lockout after the `failures`-th wrong passcode in a row, seconds.
  static int lockoutSeconds(int failures);

 signals:
  // Coalesced: at most once per event-loop turn.
  void changed();
  // At once when the lock takes the keyboard focus away from the pages.
  void focusDropped();

 private:
  void read();
  void save();
  void open();
  void notify();
  void dropFocus();
  void startAutoLock();
  QCoro::Task<QString> derive(QString code, QString salt, int iterations);
  QCoro::Task<bool> askBio(QString reason);

  TimerSource& timers_;
  LockHost host_;

  int digits_ = 4;
  QString salt_;
  QString hash_;
  int iter_ = kIterations;
  int after_ = 60;
  bool useBio_ = false;
  int failures_ = 0;
  std::int64_t waitUntil_ = 0;

  bool locked_ = false;
  QString bioKind_;
  int lockEpoch_ = 0;
  std::optional<qint64> awaySince_;  // monotonic ms
  int outsideDepth_ = 0;
  bool bioBusy_ = false;
  std::optional<qint64> bioEndedAt_;  // monotonic ms; none = long ago
  Lifecycle lifecycle_ = Lifecycle::resumed;
  bool lifecycleHooked_ = false;
  OncePerTurn notifyOnce_;
  TimerHandle autoLockTimer_;  // after what its callback uses
};
