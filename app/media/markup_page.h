#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_views.h"
#include "media/editing_views.h"
#include "media/markup_rules.h"

// The pen colour bar of the markup page: a rainbow track from red through
// pink, brown, black and grey to white, with a thumb holding a dot of the
// chosen colour. A press or a drag reports the position (0..1).
class ColorBar : public ZkWidget {
  Q_OBJECT

 public:
  static constexpr double kHeight = 34;
  static constexpr double kThumb = 28;

  explicit ColorBar(std::function<void(double)> onChange = {}, QWidget* parent = nullptr);

  void setValue(double value);
  double value() const { return value_; }
  void setEnabledInput(bool on) { input_ = on; }
  // The thumb's left edge, in logical pixels.
  double thumbLeft() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  void report(double x);

  std::function<void(double)> onChange_;
  double value_ = 0;
  bool input_ = true;
};

// The page for drawing on a photo before it is sent: pen strokes in a
// colour from the bar, an eraser that takes whole strokes, undo and redo.
// "完成" closes it with a PNG of the photo at its own pixels with the
// strokes burnt in (the very input bytes when nothing was drawn); "取消",
// Escape and every other way out close it with nothing.
class MarkupPage : public ZkWidget {
  Q_OBJECT

 public:
  enum class Tool { cancel, undo, redo, pen, eraser, finish };
  // Rasterises and encodes on a worker; replaceable for tests.
  using Encoder = std::function<QByteArray(const QImage&)>;

  explicit MarkupPage(QByteArray bytes, QWidget* parent = nullptr);
  ~MarkupPage() override;

  bool loading() const { return image_.isNull() && !error_; }
  std::optional<QString> error() const { return error_; }
  bool busy() const { return busy_; }
  const markup::Board& board() const { return board_; }
  QColor penColor() const { return markup::markupColor(colorPos_); }
  QRectF imageRect() const { return board_.imageRect; }
  ColorBar* colorBar() const { return bar_; }
  void setEncoder(Encoder encoder) { encoder_ = std::move(encoder); }

  // ---- what a user does (the pointer runs these, in logical pixels)
  void pressAt(QPointF p);
  void moveTo(QPointF p);
  void release();
  void use(Tool tool);
  bool enabled(Tool tool) const;
  QCoro::Task<void> finish();
  // The tool bar's slot of `tool`, in logical pixels.
  QRectF slotRect(Tool tool) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QCoro::Task<void> load();
  QRectF drawingArea() const;
  QRectF toolBar() const;
  void relayout();

  QByteArray bytes_;
  QImage image_;
  QImage shown_;  // what the screen shows of it
  editing_views::FittedPicture fitted_{[this] { update(); }};
  std::optional<QString> error_;
  bool busy_ = false;
  double colorPos_ = 0;
  markup::Board board_;
  ColorBar* bar_ = nullptr;
  Encoder encoder_;
  bool started_ = false;
  bool pressedTool_ = false;
};
