#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Makes theme mode, chat style, interface scale and language apply live to
// a running window: on each change it rebuilds the themes, sets the
// window's palette and font, and sends the scale or language event through
// the whole tree so every view re-applies its metrics or retranslates. Its
// fields, buttons, dividers and menus take the theme's component look.
class QvThemeRoot : public QObject {
  Q_OBJECT

 public:
  explicit QvThemeRoot(QWidget* root);
  // Applies the current values at once.
  void apply();
  int applied() const { return applied_; }

 protected:
  // Follows the desktop's palette while the theme mode is "system".
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void sendToTree(QEvent::Type type);
  QPointer<QWidget> root_;
  double scale_ = 0;
  int applied_ = 0;
};
