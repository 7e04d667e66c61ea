#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "kit/zk_style_views.h"

class AppUpdate;
namespace gate_parts {
class GateButton;
class GateLabel;
class VersionRow;
}  // namespace gate_parts

// The whole window while the running version must be replaced: no way
// back or onwards except updating, through `update`, which outlives the
// page.
class ForceUpdatePage : public ZkWidget {
 public:
  explicit ForceUpdatePage(AppUpdate& update, QWidget* parent = nullptr);
  gate_parts::GateButton* button() const { return button_; }
  gate_parts::VersionRow* latestRow() const { return latest_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  AppUpdate& update_;
  gate_parts::GateButton* button_ = nullptr;
  gate_parts::VersionRow* current_ = nullptr;
  gate_parts::VersionRow* latest_ = nullptr;
};

// The one-line banner of a known newer version of `update`, which outlives
// the bar; takes no space while none is known. Red when the update is
// forced.
class AppUpdateBar : public ZkWidget {
 public:
  explicit AppUpdateBar(AppUpdate& update, QMargins insets = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QString text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void follow();
  AppUpdate& update_;
  QMargins insets_;
};

namespace update_views {

// Lets `update` offer its install and report problems over `window` while
// it lives.
void installWindowHooks(AppUpdate& update, QWidget* window);

}  // namespace update_views
