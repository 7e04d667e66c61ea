#pragma once

#include <optional>
#include <set>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "core/platform_bridge_media.h"

// What still keeps new-message alerts from arriving in time, in the order
// the guide fixes them.
enum class PushFix { notify, popUp, battery, autostart };

// The phone's push settings as the platform reports them.
struct AndroidPushHealth {
  bool notify = true;   // the application may post notifications
  bool channel = true;  // its message notifications may pop up
  bool battery = true;  // exempt from battery restrictions
  QString brand;        // the maker's brand, lower case, "" when unknown

  bool operator==(const AndroidPushHealth&) const = default;

  // None for none. A flag is true unless its value is exactly false; a
  // missing key counts as true.
  static std::optional<AndroidPushHealth> from(const std::optional<QVariantMap>& map);
  // From the platform; none where the host keeps no push settings (the
  // desktop's).
  static QCoro::Task<std::optional<AndroidPushHealth>> read(platform_bridge_io::HostMedia media, bool hostKeeps);

  // A maker whose system holds back alerts of apps it was not told about.
  bool strictMaker() const;
  QList<PushFix> fixes() const;
};

// The guide's state: the health shown, the keep-alive switch and the
// one-tap run, which opens each missing setting in turn and advances on
// every return to the foreground. Empty answers of the platform never
// clear what is shown; nothing changes once the guide is gone.
class PushGuide : public QObject {
  Q_OBJECT

 public:
  // `hostKeeps`: whether the host keeps push settings and a keep-alive
  // service worth asking about.
  PushGuide(std::optional<AndroidPushHealth> health, platform_bridge_io::HostMedia media, QObject* parent = nullptr,
            bool hostKeeps = false);

  const std::optional<AndroidPushHealth>& health() const { return health_; }
  std::optional<bool> keepAlive() const { return keepAlive_; }
  bool strictMaker() const { return health_ && health_->strictMaker(); }
  bool running() const { return opened_.has_value(); }

  // Reads the health and the keep-alive state again.
  QCoro::Task<void> read();
  // Each return to the foreground: read, then the run's next fix.
  QCoro::Task<void> back();
  // The one-tap button.
  void fixAll();
  void nextFix();
  QCoro::Task<void> setKeepAlive(bool on);

  // One row of the guide's steps: its state (none for unknown), what a tap
  // opens, and the label shown while it is done ("" for none).
  struct Step {
    QString key;  // "notify", "popUp", "battery", "autostart"
    QString title;
    QString body;
    std::optional<bool> state;
    QString done;
  };
  QList<Step> steps() const;
  void openStep(const QString& key) const;
  // The closing text under the steps.
  QString closing() const;

 signals:
  void changed();
  void toast(const QString& text);

 private:
  std::optional<AndroidPushHealth> health_;
  platform_bridge_io::HostMedia media_;
  bool hostKeeps_;
  std::optional<bool> keepAlive_;
  std::optional<std::set<PushFix>> opened_;
};
