#pragma once

#include <functional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>

#include "kit/zk_settings.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"

class QScrollArea;
class ZkAppBar;
class ZkLabel;

// A page of the own account: the bar and a scrolling column that the page
// puts anew whenever what it shows changed.
class AccountPage : public SettingsPageBase {
  Q_OBJECT

 public:
  using SettingsPageBase::SettingsPageBase;
};

// A round button of one icon, with its tip.
class AccountIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  AccountIconButton(zk_icons::Icon icon, const QString& tip, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  zk_icons::Icon icon_;
};

// The mark at the end of a choice row: a radio dot or a switch. The row
// takes the taps.
class AccountMark : public QWidget {
  Q_OBJECT

 public:
  AccountMark(bool toggle, bool on, QWidget* parent = nullptr);
  bool on() const { return on_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool toggle_;
  bool on_;
};

namespace account_page {

// A column with the pages' margins; `parts` in order.
QWidget* column(const QList<QWidget*>& parts);
// A small note under a card, in the secondary colour; `name` for tests.
ZkLabel* note(const QString& text, const QString& name = {});
// The sign of a list still on its way, centred.
QWidget* spinner();
// Sets the object name and answers the widget.
QWidget* named(QWidget* w, const QString& name);

}  // namespace account_page
