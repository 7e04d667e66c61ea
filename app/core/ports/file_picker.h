#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/ports/app_lock_port.h"

struct PickedFiles {
  QList<PickedFile> files;
  int more = 0;  // how many the user chose beyond the limit
};

// What lets the user choose files of this computer to send or show: the
// system's panel in the program, one the test answers in tests. A pick
// that failed in a way worth telling throws platform_bridge::PickException.
// The picker outlives every pick it runs.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The chosen file for `kind` (a MIME pattern, "camera", "file"), or
  // null when nothing was chosen.
  virtual QCoro::Task<std::optional<PickedFile>> pickOne(QString kind) = 0;
  // Up to `max` photos and videos.
  virtual QCoro::Task<PickedFiles> pickMany(int max) = 0;
};

// A panel never shown: nothing is chosen.
class NoPicker final : public FilePicker {
 public:
  QCoro::Task<std::optional<PickedFile>> pickOne(QString) override { co_return std::nullopt; }
  QCoro::Task<PickedFiles> pickMany(int) override { co_return PickedFiles{}; }
};

// The picks of `picker` as trips outside the application for `lock`: the
// system's panel takes the foreground, and the auto-lock must not start
// behind it. Both outlive the picker.
class TripPicker final : public FilePicker {
 public:
  TripPicker(FilePicker& picker, AppLockPort& lock) : picker_(picker), lock_(lock) {}
  QCoro::Task<std::optional<PickedFile>> pickOne(QString kind) override {
    const AppLockPort::Trip trip = lock_.outside();
    auto picked = co_await picker_.pickOne(std::move(kind));
    co_return picked;
  }
  QCoro::Task<PickedFiles> pickMany(int max) override {
    const AppLockPort::Trip trip = lock_.outside();
    auto picked = co_await picker_.pickMany(max);
    co_return picked;
  }

 private:
  FilePicker& picker_;
  AppLockPort& lock_;
};
