#pragma once

#include <functional>

#include <QColor>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "core/notifier.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_page_state.h"
#include "kit/page_stack.h"
#include "kit/zk_style_views.h"

class QVariantAnimation;

// The cover rail's state: the window's root navigator, the record of the
// routes on it, and the home page of the signed-in account while one
// lives. Many refreshes in one event-loop turn make one `changed()`. Its
// owner keeps it past every home it lends it to.
class QvRail : public QObject, public HomeRail {
  Q_OBJECT

 public:
  QvRail() = default;
  ~QvRail() override;

  void refresh() override;
  void attach(HomePageState* home) override;
  // Only when `home` is the bound one.
  void detach(HomePageState* home) override;
  HomePageState* home() const { return home_; }

  // The root navigator, observed from now on: its routes are recorded
  // from the next change. Null stops observing.
  void setNavigator(PageStack* navigator);
  PageStack* navigator() const { return navigator_; }
  // The routes seen on the navigator, bottom first.
  const QList<PageRouteRef>& routes() const { return routes_; }
  // Pops the navigator down to its first route.
  void toRoot();
  // Whether a full page (not a dialog, menu or sheet) lies above `route`;
  // false for a route never seen.
  bool pageAbove(const PageRouteRef& route) const;

  // The Back button: enabled while the navigator can pop or the home can
  // go back a step; pops first, else the home's own step.
  bool canGoBack() const;
  void back();

 signals:
  void changed();

 private:
  void pushed(const PageRouteRef& route);
  void dropped(const PageRouteRef& route);
  void replaced(const PageRouteRef& route, const PageRouteRef& old);

  QPointer<HomePageState> home_;
  QPointer<PageStack> navigator_;
  QList<QMetaObject::Connection> watching_;
  QList<PageRouteRef> routes_;
  OncePerTurn pending_;
};

// A count pill: the number, "99+" from 100 on.
class QvRailCount : public ZkWidget {
  Q_OBJECT

 public:
  QvRailCount(int count, QColor color, bool small, QWidget* parent = nullptr);
  static QString text(int count);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int count_;
  QColor color_;
  bool small_;
};

// A 44 px round glass button of the rail. A press on an enabled button
// shrinks it a little; a disabled one neither shrinks nor acts. It takes
// the keyboard focus and acts on Enter and Space.
class GlassCircle : public ZkWidget {
  Q_OBJECT

 public:
  using Painter = std::function<void(QPainter&, const QRectF& box)>;
  GlassCircle(QString label, Painter child, std::function<void()> onTap, bool enabled, bool bare, int count,
              QWidget* parent = nullptr);
  bool isPressed() const { return pressed_; }
  double pressScale() const { return scale_; }
  bool enabledToTap() const { return enabled_; }
  void tap();
  QSize sizeHint() const override;

  static constexpr double kSize = 44, kPressed = 0.88;
  static constexpr int kPressMs = 120;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  void setPressed(bool pressed);
  QString label_;
  Painter child_;
  std::function<void()> onTap_;
  bool enabled_;
  bool bare_;
  int count_;
  bool pressed_ = false;
  double scale_ = 1;
  QVariantAnimation* anim_ = nullptr;
};

// The buttons of the rail's lower part on one glass background.
class GlassCapsule : public ZkWidget {
  Q_OBJECT

 public:
  explicit GlassCapsule(QList<QWidget*> children, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QList<QWidget*> children_;
};

// The rail in the frame's strip on the right: Back at the top and, while
// a home is attached, its quick buttons at the bottom. Rebuilt on every
// change of the rail.
class CoverRail : public ZkWidget {
  Q_OBJECT

 public:
  explicit CoverRail(QvRail& rail, QWidget* parent = nullptr);
  void setInsets(double top, double bottom);
  GlassCircle* backButton() const { return back_; }
  // The quick buttons: moments, recent chats, switch account; none while
  // no home is attached (the last absent without other accounts).
  QList<GlassCircle*> quickButtons() const { return quick_; }
  void rebuild();
  // Open the menus anchored at the given button.
  void showRecents(QWidget* button);
  void showAccounts(QWidget* button);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void place();
  QvRail& rail_;
  double top_ = 0;
  double bottom_ = 0;
  GlassCircle* back_ = nullptr;
  GlassCapsule* capsule_ = nullptr;
  QList<GlassCircle*> quick_;
  OncePerTurn later_;
};
