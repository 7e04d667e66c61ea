#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>

#include "kit/zk_style_views.h"

class QAbstractButton;

// The bar at the top of a page: an optional back arrow at the start, the
// title in the middle and optional actions at the end, on the surface
// colour with the on-surface colour for text and icons, flat (no shadow,
// no tint). The title is read again on every language change.
class ZkAppBar : public ZkWidget {
  Q_OBJECT

 public:
  // Without `onBack` the bar has no back arrow. The bar takes `actions`
  // over and keeps them at its end, in order.
  explicit ZkAppBar(std::function<QString()> title, std::function<void()> onBack = {},
                    QList<QWidget*> actions = {}, QWidget* parent = nullptr);

  QString title() const { return title_ ? title_() : QString(); }
  // The back arrow; none when the bar has none.
  QAbstractButton* backButton() const { return back_; }
  // Where the title is drawn, in widget pixels.
  QRectF titleRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The back arrow was pressed; `onBack` has already run.
  void backClicked();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  void place();
  int actionsWidth() const;

  std::function<QString()> title_;
  QAbstractButton* back_ = nullptr;
  // An action its owner deletes simply leaves the bar.
  QList<QPointer<QWidget>> actions_;
};
