#pragma once

#include <functional>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"

class QAbstractScrollArea;

// A small turning progress ring; it turns only while it is shown.
class MomentRing : public ZkWidget {
  Q_OBJECT

 public:
  // Without `color` the ring takes the accent of the theme.
  explicit MomentRing(int side = 24, QColor color = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int side_;
  QColor color_;
  int turn_ = 0;
  QTimer spin_;
};

// An icon button of the feed's bars; a count above 0 shows as a red badge
// over its corner. Without `color` the icon takes the subdued text colour.
class MomentIconButton : public QToolButton {
  Q_OBJECT

 public:
  MomentIconButton(zk_icons::Icon icon, QColor color = {}, QWidget* parent = nullptr);
  void setCount(int count);
  int count() const { return count_; }
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  zk_icons::Icon icon_;
  QColor color_;
  int count_ = 0;
};

// An avatar set in a band of a plain colour (the page's, the surface's), so
// it stands apart from the picture under it.
class MomentBandedFace : public ZkWidget {
  Q_OBJECT

 public:
  enum class Band { page, surface };
  MomentBandedFace(const QString& name, double radius, const QString& face, double band, Band colour,
                   QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* avatar_;
  double band_;
  Band colour_;
};

// A list pulled past its top refreshes, as the chat list does on the
// desktop: wheel turns upwards at the top add up, and once they reach a
// set distance `refresh` runs with a ring over the list's top; a pause
// lets the pull go. One refresh at a time.
class MomentPull : public QObject {
  Q_OBJECT

 public:
  static constexpr double kFire = 120;

  MomentPull(QAbstractScrollArea* area, std::function<QCoro::Task<void>()> refresh);
  ~MomentPull() override;

  // What a wheel turn of `dy` logical pixels upwards does at the top.
  void pull(double dy);
  bool refreshing() const { return refreshing_; }
  MomentRing* ring() const { return ring_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QCoro::Task<void> run();
  void place();

  QAbstractScrollArea* area_;
  QObject* viewport_ = nullptr;
  std::function<QCoro::Task<void>()> refresh_;
  MomentRing* ring_;
  double pulled_ = 0;
  bool refreshing_ = false;
  QTimer reset_;
};
