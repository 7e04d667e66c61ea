#pragma once

#include "kit/zk_style_views.h"

// The conversation pane's placeholder while no chat is open.
class EmptyChat : public ZkWidget {
  Q_OBJECT

 public:
  explicit EmptyChat(QWidget* parent = nullptr);
};
