#pragma once

#include <QWidget>

#include "kit/zk_style_views.h"

// The logo: the brand picture filling a square of `side` logical pixels,
// with optional rounded corners (the tab rail's).
class QvLogo : public ZkWidget {
  Q_OBJECT

 public:
  explicit QvLogo(double side, double cornerRadius = 0, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The brand picture from the application's resources.
  static const QImage& picture();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double side_;
  double corner_;
};

// The one view shown while the application is not ready: the logo (96)
// centred on 0xFF0A101A, filling its parent.
class QvSplash : public ZkWidget {
  Q_OBJECT

 public:
  explicit QvSplash(QWidget* parent = nullptr);
  QvLogo* logo() const { return logo_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  QvLogo* logo_;
};
