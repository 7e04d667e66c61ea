/*
 * Lays out its rows once, in the constructor, and then serves painting, selection and the tests'
 * click positions from the same layouts and row tops. These are kept in logical pixels and
 * multiplied by the desk scale where widget pixels are needed. The widget's own size is computed
 * only once, so the scale has to be set before the list is built.
 */
#pragma once
// A small list that paints bubbles the way the conversation does (one
// widget, no widget per message) and hosts the kit's selection area.
// Rows without a bubble stand for day separators and media rows.
#include <optional>

#include <QPainter>

#include "kit/app_theme.h"
#include "kit/zk_selection.h"
#include "kit/zk_style_bubble.h"

class BubbleList : public QWidget, public ZkSelectionHost {
 public:
  static constexpr double kSeparator = 28;

  BubbleList(const QList<std::optional<ZkBubble>>& rows, double logicalWidth) {
    const double s = app_theme::appDeskScale().value();
    double y = 0;
    for (const auto& row : rows) {
      // Both lists grow together, one entry per row. A bubble 40 high, a separator and another
      // bubble get the tops 0, 40 and 68.
      tops_ << y;
      if (row) {
        layouts_.append(ZkBubbleLayout(*row, app_theme::currentTheme(), logicalWidth));
        y += layouts_.back()->size().height();
      } else {
        layouts_.append(std::nullopt);
        y += kSeparator;
      }
    }
    // Rounding the height up keeps the last row from losing a fraction of a pixel.
    setFixedSize(static_cast<int>(logicalWidth * s), static_cast<int>(std::ceil(y * s)));
    area = zk_style::qvSelectable(this, this);
  }

  int selectableCount() const override { return static_cast<int>(layouts_.size()); }
  QString selectableText(int item) const override {
    return layouts_[item] ? layouts_[item]->body().plainText() : QString();
  }
  Placed selectableAt(QPointF p) const override {
    // The point is in logical pixels, like tops_. A point above the first row counts as row 0 and
    // one below the last as the last row.
    if (layouts_.isEmpty()) return {};
    int i = 0;
    while (i + 1 < tops_.size() && p.y() >= tops_[i + 1]) ++i;
    // The pointer leads into layouts_, which does not change after construction, so it holds for
    // as long as the list lives. It is null for a separator.
    return {i, layouts_[i] ? &*layouts_[i] : nullptr, QPointF(0, tops_[i])};
  }

  // A body character's position in widget pixels.
  QPoint charAt(int item, int index) const {
    // The row must hold a bubble, since the optional is read without a check.
    const ZkBubbleLayout& l = *layouts_[item];
    const QPointF logical = QPointF(0, tops_[item]) + l.bodyRect().topLeft() + l.body().caretAt(index) + QPointF(1, 3);
    return (logical * app_theme::appDeskScale().value()).toPoint();
  }
  QPoint separatorAt(int item) const {
    return (QPointF(40, tops_[item] + kSeparator / 2) * app_theme::appDeskScale().value()).toPoint();
  }

  ZkSelectionArea* area = nullptr;
  int clicks = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double s = app_theme::appDeskScale().value();
    p.scale(s, s);
    for (int i = 0; i < layouts_.size(); ++i) {
      if (!layouts_[i]) {
        p.setPen(Zk::sub(*app_theme::currentTheme()));
        p.drawText(QRectF(0, tops_[i], width() / s, kSeparator), Qt::AlignCenter, QStringLiteral("— 09:00 —"));
        continue;
      }
      // The range comes from the selection area at each paint, so the list keeps no copy of the
      // selection.
      const auto [a, b] = area->rangeOf(i);
      layouts_[i]->paint(p, QPointF(0, tops_[i]), a, b);
    }
  }
  void mouseReleaseEvent(QMouseEvent*) override { ++clicks; }

 private:
  QList<std::optional<ZkBubbleLayout>> layouts_;
  QList<double> tops_;
};
