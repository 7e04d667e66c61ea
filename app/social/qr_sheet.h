#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include "kit/zk_overlays.h"

class QScrollArea;
class ZkCard;

// A modal sheet rising from the bottom of the window with one body. A
// click outside or Escape closes it without an answer.
class QrSheet : public ZkRoute {
  Q_OBJECT

 public:
  struct Look {
    bool surface = true;     // on the theme's card colour; else the body paints itself
    double tallest = 1.0;    // share of the window's height, the body scrolling beyond it
    double widest = 480;     // logical pixels
  };
  QrSheet(QWidget* context, Look look);

  // The sheet takes `body`; call once, before `open`.
  void setBody(QWidget* body);
  QWidget* body() const { return body_; }
  QScrollArea* scroller() const { return scroll_; }

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  Look look_;
  ZkCard* card_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
};

// A pill button of the QR sheets: filled with its colour, or outlined.
class QrSheetButton : public QAbstractButton {
 public:
  QrSheetButton(QString label, bool filled, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void setColors(QColor color, QColor labelColor);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool filled_;
  QColor color_;
  QColor label_;
};
