#pragma once

#include "kit/zk_style_views.h"

// The slim position meter beside the pin bar.
class PinMeter : public ZkWidget {
  Q_OBJECT

 public:
  PinMeter(int count, int index, QWidget* parent = nullptr);
  void setPosition(int count, int index);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int count_;
  int index_;
};
