#pragma once

#include <functional>

#include "kit/zk_style_views.h"

// The information page of the official announcements: the account's card
// with the number of announcements shown, the mute switch, and the
// thread's shared media below.
class AnnounceInfoPage : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    int count = 0;
    bool muted = false;
    // Called with the new value; the page shows it at once.
    std::function<void(bool muted)> onMute;
    // Taken by the page; none leaves its place empty.
    QWidget* sharedTabs = nullptr;
  };
  explicit AnnounceInfoPage(Inputs in, QWidget* parent = nullptr);

  bool muted() const { return muted_; }
  void toggleMute();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<void(bool)> onMute_;
  bool muted_ = false;
  QWidget* mark_ = nullptr;
};
