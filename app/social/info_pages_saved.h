#pragma once

#include <QPointer>

#include "kit/zk_style_views.h"

// The information page of the saved-messages thread: how many messages
// are kept, and the thread's shared media below.
class SavedInfoPage : public ZkWidget {
  Q_OBJECT

 public:
  // `count`: the thread's shown messages that are no service events.
  // The page takes `sharedTabs`; none leaves its place empty.
  explicit SavedInfoPage(int count, QWidget* sharedTabs = nullptr, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};
