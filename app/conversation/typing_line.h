#pragma once

#include <QStringList>
#include <QTimer>

#include "kit/zk_style_views.h"

// Who is typing, with dots that step every 420 ms while the line shows.
class TypingLine : public ZkWidget {
  Q_OBJECT

 public:
  TypingLine(QStringList names, double fontSize, QWidget* parent = nullptr);
  void setNames(QStringList names);
  int dots() const { return dots_; }
  // One step of the dots, as the timer takes it.
  void stepDots();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QStringList names_;
  double fontSize_;
  int dots_ = 1;
  QTimer timer_;
};
