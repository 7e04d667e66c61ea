#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "kit/zk_style_views.h"

// The header of one section of the home search results: a small title and
// an optional view at its end (a progress ring while loading).
class SearchSection : public ZkWidget {
  Q_OBJECT

 public:
  explicit SearchSection(QString title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override { updateGeometry(); }

 private:
  QString title_;
  QWidget* trailing_;
};

// A small spinning ring, for loading places in lists.
class SearchSpinner : public ZkWidget {
  Q_OBJECT

 public:
  explicit SearchSpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  int phase_ = 0;
};

// One message hit: the chat's avatar, its title, the time, and the line
// behind its sender label, with the query's matches marked.
class MessageHitTile : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QWidget* avatar = nullptr;  // taken over
    QString title;
    QString time;
    QString sender;  // "" shows the line alone
    QString line;
    QString query;
    std::function<void()> onTap;
  };
  explicit MessageHitTile(Inputs in, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const Inputs& inputs() const { return in_; }
  // The line as drawn before the row's end cuts it: the sender label
  // and the line, flattened and shortened to the first match.
  QString shownLine() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void restyle() override { updateGeometry(); }

 private:
  QString markedSource() const;

  Inputs in_;
  bool hover_ = false;
};
