#pragma once

#include <functional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>

#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"

class QScrollArea;
class ZkAppBar;
class ZkLabel;

// A page of the own account: the bar and a scrolling column that the page
// puts anew whenever what it shows changed.
class AccountPage : public ZkWidget {
  Q_OBJECT

 public:
  // `onBack` runs for the bar's arrow; by default it closes the page.
  AccountPage(std::function<QString()> title, std::function<void()> onBack, QList<QWidget*> actions,
              QWidget* parent = nullptr);
  ZkAppBar* bar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;
  // Keeps the scroll position.
  void setColumn(QWidget* column);
  void rebuildLater();
  virtual void rebuild() = 0;

 private:
  ZkAppBar* bar_;
  QScrollArea* scroll_;
  QPointer<QWidget> column_;
  bool rebuildPending_ = false;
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
