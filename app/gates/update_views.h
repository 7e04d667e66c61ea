#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "kit/zk_style_views.h"

namespace gate_parts {
class GateButton;
class GateLabel;
class VersionRow;
}  // namespace gate_parts

// The whole window while the running version must be replaced: no way
// back or onwards except updating.
class ForceUpdatePage : public ZkWidget {
 public:
  explicit ForceUpdatePage(QWidget* parent = nullptr);
  gate_parts::GateButton* button() const { return button_; }
  gate_parts::VersionRow* latestRow() const { return latest_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  gate_parts::GateButton* button_ = nullptr;
  gate_parts::VersionRow* current_ = nullptr;
  gate_parts::VersionRow* latest_ = nullptr;
};

// The one-line banner of a known newer version; takes no space while none
// is known. Red when the update is forced.
class AppUpdateBar : public ZkWidget {
 public:
  explicit AppUpdateBar(QMargins insets = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QString text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void follow();
  QMargins insets_;
};

namespace update_views {

// Lets the update offer its install and report problems over `window`
// while it lives.
void installWindowHooks(QWidget* window);

}  // namespace update_views
