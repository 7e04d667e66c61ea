#pragma once

#include <QPointer>
#include <QSet>
#include <QVariantAnimation>
#include <array>
#include <functional>

#include "home/views/chat_list.h"
#include "kit/zk_style_views.h"
#include "core/clock.h"

class AppUpdate;
class AppUpdateBar;

// Badges of the tab rail and bar: the count, else a dot.
struct TabMarks {
  std::array<int, 4> counts{};
  std::array<bool, 4> dots{};
};

// What a rail button and a bar cell share: their tab, count and dot, and
// the look that fades between plain (0) and current (1) when it changes.
class TabMark : public ZkWidget {
 public:
  void set(bool current, int count, bool dot, std::function<void()> onTap);
  // The badge as painted: the count text, "" without one.
  QString badge() const;
  bool dotShown() const { return count_ <= 0 && dot_; }
  bool current() const { return current_; }

 protected:
  TabMark(int tab, QEasingCurve fade, QWidget* parent);

  int tab_;
  bool current_ = false;
  int count_ = 0;
  bool dot_ = false;
  double look_ = 0;  // 0 plain, 1 current
  std::function<void()> onTap_;

 private:
  bool placed_ = false;
  QVariantAnimation lookAnim_;
};

// One entry of the tab rail: icon and label, the accent box while current.
class RailButton : public TabMark {
  Q_OBJECT

 public:
  RailButton(int tab, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {px(58), px(56)}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
};

// The vertical tab strip of the two-pane layout.
class TabRail : public ZkWidget {
  Q_OBJECT

 public:
  explicit TabRail(QWidget* parent = nullptr);
  void set(int tab, const TabMarks& marks, QString ownName, QString ownFace, std::function<void(int)> onTab);
  // The tabs besides chats that show; the others leave no gap.
  void setTabs(const QSet<int>& tabs);
  QSize sizeHint() const override { return {px(72), px(400)}; }
  RailButton* button(int tab) const;
  QWidget* settingsButton() const { return settings_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  std::array<RailButton*, 3> buttons_{};  // chats, friends, moments
  QWidget* logo_;
  QWidget* settings_;
  QString ownName_, ownFace_;
  std::function<void(int)> onTab_;
  int tab_ = 0;
};

// One cell of the floating tab bar.
class TabCell : public TabMark {
  Q_OBJECT

 public:
  TabCell(int tab, QWidget* parent = nullptr);
  double pressScale() const { return pressScale_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void press(bool pressed);
  bool pressed_ = false;
  double pressScale_ = 1;
  QVariantAnimation pressAnim_;
};

// The floating bottom bar of the one-pane layout.
class TabBar : public ZkWidget {
  Q_OBJECT

 public:
  explicit TabBar(QWidget* parent = nullptr);
  void set(int tab, const TabMarks& marks, std::function<void(int)> onTab);
  // The tabs besides chats that show; the shown cells share the width.
  void setTabs(const QSet<int>& tabs);
  QSize sizeHint() const override { return {px(320), px(62)}; }
  TabCell* cell(int tab) const;
  // Where the highlight stands now, in cells of the inner width.
  double highlight() const { return highlight_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QList<TabCell*> shownCells() const;
  void place();
  std::array<TabCell*, 4> cells_{};  // bar order: chats, friends, moments, settings
  double highlight_ = 0;
  int tab_ = -1;
  QVariantAnimation slide_;
};

// The home window's tab body: the rail or the bar, the update bar and the
// current tab's view.
class Pane : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    int tab = 0;
    bool split = true;
    QString ownName;  // the user ID when the nickname is empty
    QString ownFace;
    TabMarks marks;
    std::function<void(int)> onTab;
    double bottomPadding = 0;  // the view's bottom padding (one pane)
    ChatList::Inputs chats;
    // The tabs besides chats whose views are built; only they show.
    QSet<int> tabs{1, 2, 3};
    // The view of a tab other than chats; none leaves the surface empty.
    QPointer<QWidget> otherTab;
  };
  // Under the list, the bar of `update` (which outlives the pane); none
  // shows no bar.
  explicit Pane(QWidget* parent = nullptr, TimerSource& timers = systemClock(), AppUpdate* update = nullptr);
  void setInputs(Inputs in);

  ChatList* chatList() const { return chats_; }
  TabRail* rail() const { return rail_; }
  TabBar* bar() const { return bar_; }
  AppUpdateBar* updateBar() const { return update_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  Inputs in_;
  TabRail* rail_;
  TabBar* bar_;
  ChatList* chats_;
  AppUpdateBar* update_ = nullptr;
};

namespace home_pane {
// Bottom gaps of the one-pane layout: the bar's (a) and the update bar's (b).
std::pair<double, double> barGaps(double bottomPadding);
}  // namespace home_pane
