#pragma once

#include <optional>

#include <QImage>
#include <QPointF>
#include <QString>

#include "kit/zk_style_views.h"

// A person's picture over a black page: fitted, zoomed by the wheel or a
// pinch, dragged about while zoomed, and a broken-picture mark when it
// cannot be loaded.
class FacePage : public ZkWidget {
  Q_OBJECT

 public:
  FacePage(QString url, QString name, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  bool loaded() const { return !picture_.isNull(); }
  bool failed() const { return failed_; }
  double zoom() const { return zoom_; }
  QPointF offset() const { return offset_; }
  // Zooms by `factor` about `at` (widget pixels), within 1..5.
  void zoomBy(double factor, QPointF at);
  // Where the picture is drawn, in widget pixels.
  QRectF pictureRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool event(QEvent*) override;

 private:
  QRectF stage() const;
  QRectF fitted() const;
  void clampOffset();

  QString name_;
  QImage picture_;
  bool failed_ = false;
  double zoom_ = 1;
  QPointF offset_;
  std::optional<QPointF> dragFrom_;
};

namespace info_pages_face {

// The bar's height over the picture, in logical pixels.
inline constexpr double kBarHeight = 56;

// Pushes the picture's page on the stack `context` lies in; nothing unless
// the trimmed URL begins with "http". The pushed page, or none.
FacePage* openFace(QWidget* context, const QString& url, const QString& name);

}  // namespace info_pages_face
