#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "core/shared_task.h"
#include "home/ports/devices.h"
#include "home/session/home_page_state.h"

// This device's entry in the account's device registry: written at
// start-up and refreshed while the account is shown, new devices of the
// account announced, and a sign-out only when the entry is really gone.
class HomeDevice : public Devices {
 public:
  // The network place: an English country name and an address, "" when
  // unknown.
  struct Place {
    QString country;
    QString ip;
    bool operator==(const Place&) const = default;
  };

  // Looks places up at the build's geolocation endpoint, or at `placeAddress`
  // ("" asks nobody).
  explicit HomeDevice(HomePageState& hub);
  HomeDevice(HomePageState& hub, QString placeAddress) : hub_(hub), placeAddress_(std::move(placeAddress)) {}

  QCoro::Task<void> syncDevice() override;
  void touchDevice() override;
  void noticeNewDevices(const QList<LoginDevice>& devices) override;
  QString deviceSettingsLine() const override;
  // A list without this device signs out only once a fresh read of the
  // registry a few seconds later agrees; else this device's entry is
  // written again.
  QCoro::Task<std::optional<QList<LoginDevice>>> confirmGone(QList<LoginDevice> devices) override;
  // Shared while it runs and reused for 10 minutes after a lookup that
  // answered; a network change drops it.
  QCoro::Task<Place> networkPlace();
  void dropPlace() override;
  // The subtitle of the settings' devices entry for these devices.
  static QString deviceSettingsLine(const QList<LoginDevice>& devices, const QString& deviceId);

 private:
  QCoro::Task<Place> lookUpPlace();
  // The work behind the methods of the same name; each ends by the owner
  // going, which those keep from their callers.
  QCoro::Task<void> writeEntry();
  QCoro::Task<void> touchEntry();
  QCoro::Task<std::optional<QList<LoginDevice>>> readAgain(QList<LoginDevice> devices);
  // The record for `listed` (this device's entry before the write).
  LoginDevice record(const std::optional<LoginDevice>& listed) const;
  std::optional<LoginDevice> listedEntry() const;
  void takeList(const QList<LoginDevice>& devices);

  HomePageState& hub_;
  const QString placeAddress_;
  SharedTask<Place> lookup_;
  std::optional<qint64> placeAt_;  // when the kept lookup started, ms
  std::optional<Place> place_;     // its answer
  bool confirming_ = false;
};
