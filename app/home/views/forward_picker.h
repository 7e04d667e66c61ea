#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/families/forward_pick.h"
#include "home/session/home_page_state.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "home/session/home_window.h"
#include "threads/thread.h"

class QAbstractButton;
class QScrollArea;
class QVariantAnimation;
class ZkTextField;
namespace gate_parts {
class GateButton;
}

class ForwardTabBar;
class ForwardTargetList;
class ForwardStrip;
class ForwardSummary;

// The page on which the chats to forward or share to are chosen: tabs of
// recent chats, friends and groups, a search, single or multiple choice
// up to a maximum with select-all, the strip of chosen chats, what will be
// sent where, and the confirm button. It closes its route with the chosen
// chats (a QList<Thread>), or without an answer when closed.
//
// Keys: the search field has the focus first; Down enters the list, Up and
// Down move in it, Space toggles the row, Enter in single choice picks the
// row and confirms, Ctrl+Enter confirms, Ctrl+A selects what is listed,
// Left and Right switch tabs on the focused tab bar, Escape closes.
class ForwardPicker : public ZkWidget {
  Q_OBJECT

 public:
  ForwardPicker(ForwardPick pick, bool inSheet, QWidget* parent = nullptr);

  const ForwardPickModel& model() const { return model_; }
  bool inSheet() const { return inSheet_; }
  ZkTextField* searchField() const { return search_; }
  ForwardTabBar* tabBar() const { return tabs_; }
  ForwardTargetList* list() const { return list_; }
  QAbstractButton* selectAllButton() const { return selectAll_; }
  QAbstractButton* closeButton() const { return close_; }
  gate_parts::GateButton* confirmButton() const { return confirm_; }
  QScrollArea* strip() const { return stripScroll_; }
  // The texts as shown, for tests.
  QString counterShown() const;
  QString summaryShown() const;
  QString confirmShown() const;
  QString emptyShown() const;
  QString totalShown() const;

  // The choosing, as a tap on a row or a chip does it.
  void toggle(int index);
  void pickAll();
  void setTab(ForwardTab tab);
  void confirm();
  void dismiss();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void sync();
  void scrollStripToEnd();

  ForwardPick pick_;
  ForwardPickModel model_;
  bool inSheet_;
  QWidget* counter_ = nullptr;
  QAbstractButton* close_ = nullptr;
  ZkTextField* search_ = nullptr;
  ForwardTabBar* tabs_ = nullptr;
  QWidget* allRow_ = nullptr;
  QWidget* total_ = nullptr;
  QAbstractButton* selectAll_ = nullptr;
  QScrollArea* listScroll_ = nullptr;
  ForwardTargetList* list_ = nullptr;
  QWidget* empty_ = nullptr;
  QScrollArea* stripScroll_ = nullptr;
  ForwardStrip* stripView_ = nullptr;
  ForwardSummary* summary_ = nullptr;
  QWidget* note_ = nullptr;
  gate_parts::GateButton* confirm_ = nullptr;
  QVariantAnimation* stripAnim_ = nullptr;
};

// The three equal segments of the picker's tabs; Left and Right switch.
class ForwardTabBar : public ZkWidget {
  Q_OBJECT

 public:
  ForwardTabBar(ForwardPicker& picker, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  friend class ForwardPicker;
  // Slides the raised segment to the current tab.
  void follow();
  ForwardPicker& picker_;
  QVariantAnimation* slide_ = nullptr;
  double at_ = -1;  // the raised segment's place, 0 to 2
};

// The candidates' rows and captions, painted; one row is current while
// the list has the focus.
class ForwardTargetList : public ZkWidget {
  Q_OBJECT

 public:
  ForwardTargetList(ForwardPicker& picker, QWidget* parent = nullptr);
  void rebuild();
  // The line under the keyboard, -1 for none.
  int current() const { return current_; }
  void setCurrent(int line);
  // The candidate of the current line, -1 for none.
  int currentIndex() const;
  QRect lineRect(int line) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  friend class ForwardPicker;
  void step(int by);
  // The candidate's tick eases to its new state.
  void easeTick(int index);
  double tickLevel(int index) const;
  ForwardPicker& picker_;
  QVariantAnimation* tick_ = nullptr;
  int ticking_ = -1;
  QList<ForwardPickModel::Line> lines_;
  QList<int> tops_;
  int height_ = 0;
  int current_ = -1;
};

namespace forward_picker {

// Whether a window this wide (logical px) shows the picker as a dialog.
bool asDialog(double windowWidth);
// The dialog's content height for a window this high (logical px).
double dialogHeight(double windowHeight);

// Shows the picker over `context`'s window, as a dialog from 600 logical
// px wide, else as a bottom sheet; the chats chosen, empty when closed.
QCoro::Task<QList<Thread>> present(QWidget* context, ForwardPick pick);

}  // namespace forward_picker
