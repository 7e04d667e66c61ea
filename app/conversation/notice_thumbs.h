#pragma once

#include <functional>

#include <QImage>
#include <QList>

#include "kit/zk_style_views.h"
#include "social/group_room.h"

// The picture strip of a group notice: the first three as squares, the
// third veiled with the count of the rest.
class NoticeThumbs : public ZkWidget {
  Q_OBJECT

 public:
  NoticeThumbs(QList<NoticeImage> pictures, std::function<void(int)> onOpen, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The picture index under `at`, -1 for none.
  int indexAt(QPointF at) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QRectF squareRect(int i) const;

  QList<NoticeImage> pictures_;
  std::function<void(int)> onOpen_;
  QList<QImage> loaded_;
};
