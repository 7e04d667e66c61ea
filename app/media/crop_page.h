#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_views.h"
#include "media/crop_rules.h"
#include "media/editing_views.h"

class QTimer;

// What both crop pages share: the picture decoded on a worker, the title
// bar with its back arrow and its one action, and the save that rasterises
// and encodes on a worker and closes the page with the PNG. Back and Escape
// close it with nothing.
class CropPageBase : public ZkWidget {
  Q_OBJECT

 public:
  // Rasterises and encodes on a worker; replaceable for tests.
  using Encoder = std::function<QByteArray(const QImage&)>;

  ~CropPageBase() override;

  bool loading() const { return image_.isNull() && !error_; }
  std::optional<QString> error() const { return error_; }
  bool saving() const { return saving_; }
  bool actionEnabled() const { return !image_.isNull() && !saving_; }
  QString actionText() const;
  const QImage& image() const { return image_; }
  // What the screen shows of it (smaller for a large photo).
  const QImage& shown() const { return shown_; }
  void setEncoder(Encoder encoder) { encoder_ = std::move(encoder); }

  void back();
  QCoro::Task<void> save();

 protected:
  CropPageBase(QByteArray bytes, QString title, QString action, bool dark, QWidget* parent);
  // The picture to encode, made on the worker from the decoded one.
  virtual std::function<QImage(const QImage&)> renderer() const = 0;
  virtual void loaded() {}
  virtual void paintBody(QPainter& p, const QRectF& body) = 0;

  QRectF body() const;
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

  bool dark_;

 private:
  QCoro::Task<void> load();
  QRectF backRect() const;
  QRectF actionRect() const;

  QByteArray bytes_;
  QString title_;
  QString action_;
  QImage image_;
  QImage shown_;
  std::optional<QString> error_;
  bool saving_ = false;
  Encoder encoder_;
  bool started_ = false;
  bool headerPress_ = false;
  QTimer* spinner_ = nullptr;
  double turn_ = 0;
};

// The square crop: the picture under a fixed 320 x 320 frame, panned by
// dragging and zoomed from 1 to 3 with the slider; the result is always a
// 512 x 512 PNG. Avatars, group and channel photos and stickers use it.
class CropPage : public CropPageBase {
  Q_OBJECT

 public:
  // `title` goes through the translation; the third option is taken for
  // the callers' sake and changes nothing.
  CropPage(QByteArray bytes, QString title, bool unused = false, QWidget* parent = nullptr);

  const crop::Square& square() const { return square_; }
  void pan(QPointF delta);
  void setZoom(double zoom);
  // The frame and the slider's track, in logical pixels.
  QRectF frameRect() const;
  QRectF sliderRect() const;

 protected:
  std::function<QImage(const QImage&)> renderer() const override;
  void loaded() override;
  void paintBody(QPainter& p, const QRectF& body) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  crop::Square square_;
  editing_views::FittedPicture fitted_{[this] { update(); }};
  enum class Press { none, frame, slider } press_ = Press::none;
  QPointF last_;
};

// The free crop: the whole picture shown, with a crop rectangle dragged by
// its edges, corners or inside; the result is the chosen source pixels at
// their own size.
class FrameCropPage : public CropPageBase {
  Q_OBJECT

 public:
  explicit FrameCropPage(QByteArray bytes, QWidget* parent = nullptr);

  const crop::Fractions& crop() const { return crop_; }
  void setCrop(const crop::Fractions& c) { crop_ = c; update(); }
  crop::Handle handle() const { return handle_; }
  QRectF view() const { return view_; }
  QRectF cropRect() const { return crop::cropRect(view_, crop_); }
  void dragStart(QPointF p);
  void dragBy(QPointF delta);
  void dragEnd();

 protected:
  std::function<QImage(const QImage&)> renderer() const override;
  void loaded() override;
  void paintBody(QPainter& p, const QRectF& body) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QRectF area() const;
  void layoutView();

  crop::Fractions crop_;
  editing_views::FittedPicture fitted_{[this] { update(); }};
  crop::Handle handle_ = crop::Handle::none;
  QRectF view_;
  std::optional<QPointF> last_;
};
