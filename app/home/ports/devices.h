#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct LoginDevice;

// This device's entry in the account's device registry, and the account's
// other devices.
class Devices {
 public:
  virtual ~Devices() = default;
  // Writes this device's entry at start-up.
  virtual QCoro::Task<void> syncDevice() = 0;
  // Writes it again while the account is shown.
  virtual void touchDevice() = 0;
  virtual void noticeNewDevices(const QList<LoginDevice>& devices) = 0;
  // The subtitle of the settings' devices entry.
  virtual QString deviceSettingsLine() const = 0;
  // The list to end the session with when `devices` misses this device and
  // a fresh read a few seconds later agrees (at once when there is no entry
  // to look for, or `devices` holds it); none when the read lists it again
  // (the entry is then written again), fails, or the session already ends.
  virtual QCoro::Task<std::optional<QList<LoginDevice>>> confirmGone(QList<LoginDevice> devices) = 0;
  // The network changed: the network place is looked up again.
  virtual void dropPlace() = 0;
};
