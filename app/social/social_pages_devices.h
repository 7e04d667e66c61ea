#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/im_records.h"
#include "core/owner_scope.h"
#include "social/social_api.h"
#include "social/social_pages_base.h"

// The devices signed in to the account, as its registry records them,
// read again every 4 s while the page stands. Each device can be renamed;
// the others' sessions end one by one, all at once, or those idle for 30
// days. Whichever answer arrives last is the list shown.
class DevicesPage : public AccountPage {
  Q_OBJECT

 public:
  struct Inputs {
    SocialApi social;
    QString deviceID;  // "" when this device has none
    TimerSource* timers = nullptr;  // the system's when unset
  };
  explicit DevicesPage(Inputs in, QWidget* parent = nullptr);

  static constexpr std::chrono::milliseconds kRefresh{4000};

  bool loading() const { return loading_; }
  const QList<LoginDevice>& devices() const { return devices_; }

  QCoro::Task<void> load(bool quiet);
  void openDevice(const LoginDevice& device);
  void rename(const LoginDevice& device);
  void dropOne(const LoginDevice& device);
  void dropOthers();
  void dropStale();

 protected:
  void rebuild() override;

 private:
  QCoro::Task<void> opening(LoginDevice device);
  QCoro::Task<void> renaming(LoginDevice device);
  QCoro::Task<void> dropping(QString title, QString message, std::function<QCoro::Task<QList<LoginDevice>>(SocialApi)> call);
  QWidget* tile(const LoginDevice& device, bool current);
  qint64 now() const;

  Inputs in_;
  TimerSource& timers_;
  bool loading_ = true;
  QList<LoginDevice> devices_;
  TimerHandle refresh_;
  // Last: requests end before the rest goes.
  OwnerScope scope_;
};
