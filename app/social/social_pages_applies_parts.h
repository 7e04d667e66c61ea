#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "kit/zk_style_views.h"

class QAbstractButton;

// The bar of the two tabs: the chosen one in the accent, underlined.
class AppliesTabs : public ZkWidget {
  Q_OBJECT

 public:
  AppliesTabs(std::function<void(int)> onPick, QWidget* parent = nullptr);
  void setCurrent(int tab);
  int current() const { return current_; }
  // Where tab `index`'s label is drawn, in widget pixels.
  QRect tabRect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::function<void(int)> onPick_;
  int current_ = 0;
};

// One request: the other side's face and name, then at most four lines
// (the ID, the greeting, where it stands), cut with an ellipsis beyond.
class ApplyRow : public ZkWidget {
  Q_OBJECT

 public:
  ApplyRow(QString name, QString face, QStringList lines, QWidget* trailing, QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  const QStringList& lines() const { return lines_; }
  // The lines as drawn at the row's width.
  QStringList shownLines() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  static constexpr int kMostLines = 4;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  double textRoom(double width) const;
  QStringList shown(double width) const;

  QString name_;
  QStringList lines_;
  QWidget* avatar_;
  QWidget* trailing_;
};

namespace applies_parts {

// The sign of work on its way: `side` wide in a square of `box`; one that
// expands fills what it is given.
QWidget* spinner(double side, double box, bool expand);
// "同意" filled in the accent, or "拒绝" as text.
QAbstractButton* button(const QString& label, bool filled);

}  // namespace applies_parts
