#pragma once

#include <functional>

#include <QString>

#include "kit/zk_style_views.h"

class QScrollArea;
class QVBoxLayout;

// Pieces of the pages that open with a hero card: a page of one thing
// (an account, a folder) under its bar, and the switches of its rows.

// The switch at the end of a row; the row takes the taps.
class ZkSwitchMark : public ZkWidget {
  Q_OBJECT

 public:
  explicit ZkSwitchMark(bool on, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool on() const { return on_; }
  void setOn(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_;
};

// A small accent star after a title.
class ZkTitleStar : public ZkWidget {
  Q_OBJECT

 public:
  explicit ZkTitleStar(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The wide divider band of an information page, above its shared media.
class ZkBand : public ZkWidget {
  Q_OBJECT

 public:
  explicit ZkBand(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

namespace zk_hero {

// The page's frame: the bar titled `title` whose back closes the page,
// over a scrolling column that holds what the page adds to `column`.
struct Frame {
  QScrollArea* scroll = nullptr;
  QWidget* columnWidget = nullptr;
  QVBoxLayout* column = nullptr;
};
Frame frame(QWidget* page, std::function<QString()> title);
// Puts the filled column in its scroll; call once the column is complete.
void finish(const Frame& f);

// The hero's centred title with the star after it; the title and the
// star are named `titleName` and `starName`.
QLayout* starredTitle(const QString& title, const QString& titleName, const QString& starName);

}  // namespace zk_hero
