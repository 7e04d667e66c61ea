#pragma once

#include <any>
#include <functional>
#include <optional>

#include <QPixmap>
#include <QPointer>
#include <QString>

#include "home/views/home_layout.h"
#include "kit/zk_style_views.h"
#include "home/session/home_routes.h"

class PageStack;
class QVariantAnimation;

// The strip between the list and the right pane that changes the list's
// width. A drag reports each horizontal step and its end; a press that
// never moves reports nothing.
class SplitGrip : public QWidget {
 public:
  SplitGrip(std::function<void(double dx)> onDrag, std::function<void()> onEnd, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void finish();
  std::function<void(double)> onDrag_;
  std::function<void()> onEnd_;
  std::optional<double> lastX_;  // logical, while pressed
  bool moved_ = false;
};

// A settings or side page in the right pane, on a page stack of its own:
// a blank base and the page over it, so pages it opens stay in the pane.
// When the page closes, `onClose` hears its result once, after the frame.
// Tab stays inside the pane.
class SettingsDetail : public ZkWidget {
 public:
  SettingsDetail(QWidget* child, std::function<void(std::any result)> onClose, QWidget* parent = nullptr);
  PageStack* stack() const { return stack_; }
  QWidget* child() const { return child_; }
  bool closed() const { return closed_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool focusNextPrevChild(bool next) override;

 private:
  PageStack* stack_;
  QPointer<QWidget> child_;
  std::function<void(std::any)> onClose_;
  bool closed_ = false;
};

// The right pane of the two-pane layout. A new identity brings its
// content in over 260 ms, fading in from 6% of the width on the right,
// while a picture of the old content leaves the same way reversed.
class RightPane : public ZkWidget {
 public:
  explicit RightPane(QWidget* parent = nullptr);
  void setContent(QWidget* content, const QString& identity);
  // Brings the content in over the picture of what the pane showed before.
  void enterOver(const QPixmap& leaving);
  QWidget* content() const { return content_; }
  const QString& identity() const { return identity_; }
  bool animating() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  QPointer<QWidget> content_;
  QString identity_;
  QPixmap leaving_;
  double t_ = 1;  // 0 at the start of a change, 1 at rest
  QVariantAnimation* anim_;
};

// A layer of the one-pane layout sliding over what lies beneath: in from
// the right when opened, out when closed. A 44 px strip at its left edge
// takes horizontal mouse drags and trackpad scrolls: let go below 72%
// shown, or flung right faster than 700 px/s, and the layer asks to close;
// otherwise it returns. A page with a new identity slides in over the old
// one, which stays beneath until the slide ends.
class ChatSlide : public ZkWidget {
 public:
  explicit ChatSlide(std::function<void()> onClose, QWidget* parent = nullptr);
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  void setPage(QWidget* page, int identity);
  QWidget* page() const { return page_; }
  // How far the page is shown, 0 … 1.
  double shown() const { return shown_; }
  QWidget* strip() const { return strip_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void place();
  void animateTo(double target, int ms, bool returning);
  void release(double velocity);
  std::function<void()> onClose_;
  QPointer<QWidget> page_;
  QWidget* strip_;
  int identity_ = 0;
  bool built_ = false;
  bool open_ = false;
  double shown_ = 0;
  double pushIn_ = 1;  // 0 … 1 while a new page slides over the old
  QPixmap under_;
  QVariantAnimation* slide_;
  QVariantAnimation* push_;
  std::optional<double> dragFrom_;
  double dragStartShown_ = 1;
  quint64 lastT_ = 0;  // event time of the last drag step, ms
  double lastX_ = 0;
  double velocity_ = 0;
  double scrollTravel_ = 0;
};

// What one build of the home window shows: each pane's routes, bottom
// first, as views with an identity. The views are the caller's and are
// kept across builds; each build hands them in again. A route whose
// identity stays keeps its place on its stack; one that changes goes, with
// every route above it, and the new ones come on top.
struct HomeLayoutInput {
  struct Route {
    QString identity;
    QWidget* view = nullptr;
    // One pane: each new turn of the route (the next chat on the chat's
    // route) slides in over the view shown.
    int turn = 0;
  };
  // The tab body, then the one-pane groups layer.
  QList<Route> left;
  // The empty chat, then the chat, a settings section and a side page.
  // One pane shows what lies over the first one above the left stack.
  QList<Route> right;
  // Shown over everything while set.
  QWidget* callStage = nullptr;
  std::optional<double> listWidth;
  QList<QvDisplayFeature> features;
};

struct HomeLayoutCallbacks {
  std::function<void(double dx)> onGripDrag;
  std::function<void()> onGripEnd;
  // A swipe on the strip of the one-pane route on top of either stack.
  std::function<void()> onSwipeRight;
  std::function<void()> onSwipeLeft;
  std::function<void()> onBackButton;
};

// The home window: one or two panes by the window's size, the list
// width's grip, a page stack per pane and the call stage. Two panes place
// the stacks side by side, the right one's top changing with a fade; one
// pane lays the right stack over the left one, each route above a stack's
// first sliding in with a swipe strip of its own.
class HomeLayout : public ZkWidget {
 public:
  explicit HomeLayout(HomeLayoutCallbacks callbacks, QWidget* parent = nullptr);
  ~HomeLayout() override;
  void setInput(HomeLayoutInput input);
  const home_layout::Plan& plan() const { return plan_; }
  // The list width the last layout used.
  double listWidthNow() const { return plan_.listWidth; }
  PageStack* leftStack() const { return left_; }
  PageStack* rightStack() const { return right_; }
  // The frame on top of the right stack in two panes, or none.
  RightPane* rightPane() const;
  // The one-pane sliding route on top of the right (chat) or left (groups)
  // stack, or none.
  ChatSlide* chatLayer() const;
  ChatSlide* groupsLayer() const;
  SplitGrip* grip() const { return grip_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  struct Hosted {
    QString identity;
    QPointer<QWidget> frame;
  };
  void relayout();
  void host(PageStack* stack, QList<Hosted>& hosted, const QList<HomeLayoutInput::Route>& routes, bool left);
  QWidget* frameFor(PageStack* stack, const HomeLayoutInput::Route& route, bool left, bool base, bool animate);
  void park(QWidget* frame);
  HomeLayoutCallbacks cb_;
  HomeLayoutInput in_;
  home_layout::Plan plan_;
  PageStack* left_;
  PageStack* right_;
  QList<Hosted> leftHosted_;
  QList<Hosted> rightHosted_;
  SplitGrip* grip_;
  // Where views wait while no route shows them.
  QWidget* parking_;
  bool hostedOnce_ = false;
  bool framedSplit_ = false;
  QPointer<QWidget> callStage_;
};
