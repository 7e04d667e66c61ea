#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include "kit/zk_label.h"
#include "kit/zk_style_views.h"

// Small views the gate pages share: texts that follow language, theme and
// scale, the filled action button, the label-and-value line, the link row
// and the spinner.
namespace gate_parts {

double scale();
int px(double logical);
QvThemeRef theme();

// A wrapped plain text whose words, font and colour are re-read on every
// change of language, theme or scale.
class GateLabel : public ZkLabel {
 public:
  GateLabel(std::function<QString()> text, double size, int weight, std::function<QColor()> color,
            Qt::Alignment align = Qt::AlignLeft, QWidget* parent = nullptr);
  void refresh();

 protected:
  bool event(QEvent* e) override;

 private:
  std::function<QString()> text_;
  double size_;
  int weight_;
  std::function<QColor()> color_;
};

// A full-width button: filled in the brand blue, or, `plain`, a text
// button in the secondary colour.
class GateButton : public QAbstractButton {
 public:
  GateButton(std::function<QString()> text, double height, bool plain = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void refresh() { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  std::function<QString()> text_;
  double height_;
  bool plain_;
};

// One line: the label takes the free width, the value sits in bold at its
// end.
class VersionRow : public ZkWidget {
 public:
  VersionRow(std::function<QString()> label, std::function<QString()> value, std::function<QColor()> color,
             QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QString valueText() const { return value_(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<QString()> label_, value_;
  std::function<QColor()> color_;
};

// A tappable line in the accent colour with an open-outside mark.
class LinkRow : public QAbstractButton {
 public:
  LinkRow(std::function<QString()> label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  std::function<QString()> label_;
};

// A small turning mark.
class Spinner : public ZkWidget {
 public:
  explicit Spinner(double side, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  double side_;
  int turn_ = 0;
};

// Paints the open-outside mark (a box with an arrow out of its corner).
void paintOpenOutside(QPainter& p, const QRectF& box, const QColor& color);
// Paints a document with lines.
void paintDocument(QPainter& p, const QRectF& box, const QColor& color);
// Paints a ring with an exclamation mark (the forced-update mark).
void paintAlertMark(QPainter& p, const QRectF& box, const QColor& color);
// Paints a downward arrow into a tray (the update mark).
void paintUpdateMark(QPainter& p, const QRectF& box, const QColor& color);

}  // namespace gate_parts
