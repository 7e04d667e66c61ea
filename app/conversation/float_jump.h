/*
 * Declares a button widget that takes its icon, first count and tap callback at construction; the
 * count can be changed later, while the other two have no setter.
 */
#pragma once

#include <functional>

#include "kit/zk_style_views.h"

// The round floating jump button with a count badge.
class FloatJump : public ZkWidget {
  Q_OBJECT

 public:
  enum class Icon { mention, down };
  FloatJump(Icon icon, int count, std::function<void()> onTap, QWidget* parent = nullptr);
  void setCount(int count);
  int count() const { return count_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  Icon icon_;
  int count_;
  std::function<void()> onTap_;
};
