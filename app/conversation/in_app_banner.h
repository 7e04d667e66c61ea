#pragma once

#include <functional>

#include "kit/zk_style_views.h"

// The new-message card at the top of the window: a tap opens, the cross
// closes.
class InAppBanner : public ZkWidget {
  Q_OBJECT

 public:
  InAppBanner(QString title, QString body, QString faceName, QString faceURL, std::function<void()> onOpen,
              std::function<void()> onClose, QWidget* parent = nullptr);
  // The close button's area, in this widget's coordinates.
  QRect closeRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QString title_;
  QString body_;
  std::function<void()> onOpen_;
  std::function<void()> onClose_;
  ZkAvatar* avatar_;
};
