#pragma once

#include <QString>

#include "home/ports/strangers.h"
#include "kit/zk_style_views.h"

class QAbstractButton;
class QTimer;

// The bar above a chat with someone who is no friend: where the
// friendship stands, and in `asked` the refuse and accept buttons. Tab
// reaches both, Enter and Space press them; while an answer is out both
// are disabled and accept spins.
class StrangerBarView : public ZkWidget {
  Q_OBJECT

 public:
  explicit StrangerBarView(StrangerBar bar, QWidget* parent = nullptr);

  const StrangerBar& bar() const { return bar_; }
  // The name line as shown: at most two lines, cut with an ellipsis.
  QString nameShown() const { return nameShown_; }
  QAbstractButton* refuseButton() const { return refuse_; }
  QAbstractButton* acceptButton() const { return accept_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  QString line() const;
  QString note() const;
  // The text column's width for the bar's width `w`.
  double textWidth(int w) const;
  void relayout();

  StrangerBar bar_;
  QString nameShown_;
  QAbstractButton* refuse_ = nullptr;
  QAbstractButton* accept_ = nullptr;
};
