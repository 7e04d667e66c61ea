#pragma once

#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "calls/call_screen_rules.h"

class CallScreenSession;
class ZkShadow;

namespace call_controls {
// An opacity below 1 through an effect; none at 1, so video frames paint
// straight to the window.
void fade(QWidget& w, double opacity);
// The screens' lengths are logical pixels at the window's desk scale.
double scale();
int px(double logical);
QRect px(const QRectF& logical);
}  // namespace call_controls

// The call screens' pressables: focusable, pressed by Space and Enter as
// the window's other buttons are.
class CallPress : public QAbstractButton {
  Q_OBJECT

 public:
  using QAbstractButton::QAbstractButton;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// A 56 × 56 disc with its icon and the label below.
class CallRoundButton final : public CallPress {
  Q_OBJECT

 public:
  CallRoundButton(call_screen_rules::Control control, QWidget* parent = nullptr);
  const call_screen_rules::Control& control() const { return control_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  call_screen_rules::Control control_;
};

// An icon alone, such as the fold button.
class CallIconButton final : public CallPress {
  Q_OBJECT

 public:
  CallIconButton(call_screen_rules::Glyph glyph, double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  call_screen_rules::Glyph glyph_;
  double size_;
};

// The kit's card shadow under a card that is a sibling of it: it takes no
// input, so what lies around the card stays within reach.
class CallShadow final : public QWidget {
  Q_OBJECT

 public:
  explicit CallShadow(QWidget* parent);
  ~CallShadow() override;
  // The card's rectangle in the parent's pixels, its radius and elevation
  // in pixels.
  void place(const QRectF& card, double radius, double elevation);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::unique_ptr<ZkShadow> shadow_;
  QRectF card_;
  double radius_ = 0;
  double elevation_ = 0;
};

// The red bar over the controls while my microphone or camera is blocked.
class CallPermissionBar final : public QWidget {
  Q_OBJECT

 public:
  explicit CallPermissionBar(CallScreenSession& session, QWidget* parent = nullptr);
  QString text() const;
  call_screen_rules::Glyph glyph() const;
  QAbstractButton* settingsButton() const { return settings_; }
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QRectF textBox(double width) const;
  double logicalHeight(double width) const;
  CallScreenSession& session_;
  QAbstractButton* settings_ = nullptr;
};
