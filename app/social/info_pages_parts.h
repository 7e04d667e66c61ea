#pragma once

#include <functional>

#include <QColor>
#include <QString>

#include "kit/zk_style_views.h"

class QScrollArea;

// Pieces the information pages share.
namespace info_pages_parts {

// The page's one scrolling column, without a frame or a sideways bar.
QScrollArea* pageScroll(QWidget* page);

// An information page's frame: the bar titled `title` whose back closes
// the page, over the scrolling column it answers. The shared tabs the
// page was handed become its child, hidden until a rebuild places them.
QScrollArea* pageFrame(QWidget* page, std::function<QString()> title, QWidget* sharedTabs,
                       QList<QWidget*> actions = {});

// Where the reader was before a rebuild: the scroll position and the
// focused control, by its name, so the keyboard keeps its place.
struct KeptPlace {
  int scrolled = 0;
  QString focusName;
};
KeptPlace keepPlace(const QScrollArea* scroll);
// Puts `column` in `scroll` and the reader back where `kept` says.
void restorePlace(QScrollArea* scroll, QWidget* column, const KeptPlace& kept);

// Runs `onTap` on a left click released inside `target`.
void onTap(QWidget* target, std::function<void()> onTap);

// One line of plain text, centred and cut with an ellipsis when long.
class ElidedLine : public ZkWidget {
  Q_OBJECT

 public:
  ElidedLine(QString text, double size, int weight, std::function<QColor()> color, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  double size_;
  int weight_;
  std::function<QColor()> color_;
};

}  // namespace info_pages_parts
