#pragma once

#include <optional>

#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/families/android_push_guide.h"
#include "kit/zk_style_views.h"

// The slim bar at the top of the chat list while system notifications are
// wanted but the system does not allow them, with the way to fix it. It
// reads the permission and the setting when first shown and on every
// return to the foreground; nothing polls.
class Endpoints;
class UrlOpener;

class AlertsOffBar : public ZkWidget {
  Q_OBJECT

 public:
  // The push guide it opens sends its links out through `urls`, moved
  // onto the server of `endpoints`; both outlive the bar.
  // `hostKeeps`: whether the host keeps push settings worth asking about.
  // It asks the host through `media`.
  AlertsOffBar(const UrlOpener& urls, const Endpoints& endpoints, platform_bridge_io::HostMedia media, QWidget* parent = nullptr,
               bool hostKeeps = false);

  const QString& status() const { return status_; }
  bool banners() const { return banners_; }
  // Whether the bar has something to say now.
  bool showing() const;
  // It shows the push tip: alerts are allowed but the phone's settings may
  // hold them back.
  bool tipShowing() const;
  // The bar's action (also a tap anywhere on it) and its close button.
  void act();
  void dismiss();
  // Runs the check now.
  void check();

  // Closing the bar lasts as long as its window, for every account shown
  // there.
  bool dismissed() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool event(QEvent* e) override;

 private:
  static QCoro::Task<void> runCheck(QPointer<AlertsOffBar> self);
  static QCoro::Task<void> runAct(QPointer<AlertsOffBar> self);
  void refresh();
  QString message() const;
  QString actionLabel() const;
  QRectF closeRect() const;

  bool permissionShowing() const;
  void closeTip();

  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  platform_bridge_io::HostMedia media_;
  bool hostKeeps_;
  QString status_;
  bool banners_ = false;
  std::optional<AndroidPushHealth> health_;
  bool tipDone_ = true;
};
