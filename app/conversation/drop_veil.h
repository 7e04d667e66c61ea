#pragma once

#include "kit/zk_style_views.h"

// Covers the pane while files are dragged over the window: the accent
// blue with a download mark and the words that letting go sends them.
// Every pointer event passes through it.
class DropVeil : public ZkWidget {
  Q_OBJECT

 public:
  explicit DropVeil(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};
