#pragma once

#include <optional>

#include <QLineEdit>

#include "kit/app_theme.h"
#include "kit/zk_style_icons.h"

// The application's filled text field: the theme's field fill, no border
// at rest, a 1.4 px ring in the primary colour while focused, corners of
// 20, the hint in the secondary text colour, and room for a leading icon
// before the text. An error turns the ring red (thin at rest, full while
// focused). It is a QLineEdit, so validators, echo modes and trailing
// actions (an eye button) work as on any field.
//
//   auto* mail = new ZkTextField(L("邮箱"), zk_icons::Icon::mail);
//   auto* code = new ZkTextField;
//   code->setLeadingIcon(zk_icons::Icon::key);
class ZkTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit ZkTextField(QWidget* parent = nullptr);
  explicit ZkTextField(const QString& hint, std::optional<zk_icons::Icon> leading = std::nullopt,
                       QWidget* parent = nullptr);

  void setLeadingIcon(std::optional<zk_icons::Icon> icon);
  std::optional<zk_icons::Icon> leadingIcon() const { return leading_; }
  void setError(bool error);
  bool hasError() const { return error_; }

  // The pieces as painted, in widget pixels, for tests.
  QRectF frameRect() const;
  QRectF leadingIconRect() const;
  // The ring now: none at rest, else its colour and width (logical px).
  struct Ring {
    QColor color;
    double width = 0;
  };
  std::optional<Ring> ring() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void restyle();
  std::optional<zk_icons::Icon> leading_;
  bool error_ = false;
  bool restyling_ = false;
};

namespace zk_style {
// The component settings of the theme for one widget: filled text fields
// (QLineEdit, QTextEdit, QPlainTextEdit; a true `zkError` property turns
// the ring red), buttons (QPushButton, flat ones as text buttons),
// dividers (QFrame lines), scroll bars and pop-up menus; "" for any other
// widget.
QString componentSheet(const QWidget* w, const QvTheme& t, double scale);
// Gives a widget its component sheet unless the widget carries a sheet of
// its own making; true when it has ours. The theme root calls it for every
// widget of the window as it is first shown and on every theme change.
bool applyComponentStyle(QWidget* w, const QvTheme& t, double scale);
}  // namespace zk_style
