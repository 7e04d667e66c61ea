#pragma once

#include <functional>

#include <QAbstractButton>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QList>
#include <QString>
#include <QWidget>

#include "kit/app_theme.h"

// Pieces the kit's overlays share: not for use outside app/kit.
namespace overlay_parts {

double scale();
// A logical length at the current interface scale, rounded up.
int px(double logical);
QvThemeRef theme();

// Enter and Return press `button` as Space does; false for any other key.
bool pressOnEnter(QAbstractButton& button, const QKeyEvent& e);
// Readies `p` to paint `widget` smoothly in logical pixels at the interface
// scale; the widget's area in those pixels.
QRectF logicalCanvas(QPainter& p, const QWidget& widget);

// A blurred rounded rectangle, `3 × sigma` larger on every side than `box`.
QImage roundedShadow(QSize box, double radius, double sigma, QColor color);

// Puts the toast host of `window`, if any, above everything else in it.
void raiseToast(QWidget* window);

// A wrapped paragraph in the kit's fonts that lays out in logical pixels.
class ZkText : public QWidget {
  Q_OBJECT

 public:
  ZkText(QString text, double size, int weight, std::function<QColor()> color, double lineHeight = 0,
         Qt::Alignment align = Qt::AlignLeft, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  double naturalWidth() const;
  // Height in logical pixels at a logical width.
  double heightFor(double width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Line {
    QString text;
    double width;
    double y;
  };
  QList<Line> lines(double width) const;

  QString text_;
  double size_;
  int weight_;
  std::function<QColor()> color_;
  double lineHeight_;
  Qt::Alignment align_;
};

// The dialogs' pressables: a text button of the action row, a full-width
// choice row, and a tick row. Focusable; Enter and Space press them.
class ZkPress : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { button, row, tick };
  ZkPress(QString label, Kind kind, QWidget* parent = nullptr);
  // Red label; with `strong`, semibold.
  void setDanger(bool danger, bool strong = false) {
    danger_ = danger;
    strong_ = strong;
  }
  bool danger() const { return danger_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  double labelSize() const;
  int labelWeight() const;
  QColor labelColor() const;
  Kind kind_;
  bool danger_ = false;
  bool strong_ = false;
};

}  // namespace overlay_parts
