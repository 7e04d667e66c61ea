#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>

#include "kit/zk_style_views.h"

class QScrollArea;
class ZkAppBar;

// A mark at the end of a settings row: a radio dot, a switch or a check.
// The row takes the taps.
class SettingsMark : public ZkWidget {
  Q_OBJECT

 public:
  enum class Kind { radio, toggle, check };
  SettingsMark(Kind kind, bool on, QWidget* parent = nullptr);
  bool on() const { return on_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind kind_;
  bool on_;
};

// A row of a radio group: Up and Down move to the neighbour in the group
// and choose it.
class SettingsRadioRow : public ZkRow {
  Q_OBJECT

 public:
  SettingsRadioRow(QString title, bool on, std::function<void()> onChoose, QWidget* parent = nullptr);
  bool on() const { return on_; }

 protected:
  void keyPressEvent(QKeyEvent*) override;

 private:
  bool on_;
};

// A settings page: the bar with its back arrow (which closes the page on
// whatever stack holds it) and a scrolling column of groups.
class SettingsPageBase : public ZkWidget {
  Q_OBJECT

 public:
  SettingsPageBase(std::function<QString()> title, QWidget* parent = nullptr);
  // `onBack` runs for the bar's arrow (by default it closes the page);
  // `actions` go at the bar's end.
  SettingsPageBase(std::function<QString()> title, std::function<void()> onBack, QList<QWidget*> actions,
                   QWidget* parent = nullptr);
  ZkAppBar* bar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;
  // Puts a new column in place of the old one, keeping the keyboard's
  // place by object name and the scroll position.
  void setColumn(QWidget* column);
  void rebuildLater();
  virtual void rebuild() = 0;

 private:
  ZkAppBar* bar_;
  QScrollArea* scroll_;
  QPointer<QWidget> column_;
  bool rebuildPending_ = false;
};
