#pragma once

#include <any>
#include <functional>
#include <memory>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace async_detail {
template <typename T>
class Outcome;
}

// One entry of a page stack: a pushed page, or an overlay (dialog, menu,
// sheet) opened over the stack's window. Overlays are never opaque: what
// lies under them is still on screen.
class PageRoute {
 public:
  QWidget* page() const { return page_; }
  const QString& name() const { return name_; }
  bool opaque() const { return opaque_; }
  bool overlay() const { return overlay_; }
  // Still on its stack.
  bool active() const { return active_; }

 private:
  friend class PageStack;
  QPointer<QWidget> page_;
  const QObject* key_ = nullptr;  // the page's address, known also while it is destroyed
  QString name_;
  bool opaque_ = true;
  bool overlay_ = false;
  bool active_ = true;
  bool focus_ = true;
  std::function<bool()> willPop;
  // An overlay's: the pages it was opened from, nearest first, and how it
  // closes when one of them goes.
  QList<const QObject*> owners_;
  std::function<void()> dismiss_;
  QPointer<QWidget> focusBefore_;
  std::shared_ptr<async_detail::Outcome<std::any>> outcome_;
};
using PageRouteRef = std::shared_ptr<PageRoute>;

// How a page goes on a stack.
struct PageOptions {
  QString name;
  bool opaque = true;
  // Asked before a pop the page may refuse (back, Escape); true lets it go.
  std::function<bool()> willPop;
  // Whether the page takes the keyboard when it comes and hands it back
  // when it goes; a host that places the focus itself says no.
  bool focus = true;
};

// The navigator of one pane: pages lie over each other, the top one shown
// and the ones under an opaque page hidden but kept with their state. A
// pushed page takes the keyboard focus and hands it back to where it was
// when it closes. Each push ends with the page's result; a page that goes
// without one (its stack or window went first, it was replaced or removed)
// ends with an empty value, so no opener waits forever.
//
// The window's root stack also lists the overlays opened over its window,
// so an observer can tell what lies above a route.
class PageStack : public QWidget {
  Q_OBJECT

 public:
  using Options = PageOptions;

  explicit PageStack(QWidget* parent = nullptr);
  ~PageStack() override;

  // The window's navigator; overlays opened in its window become its routes.
  void setRoot(bool root);
  bool isRoot() const { return root_; }
  // The root stack of `w`'s window, or none: the outermost root stack `w`
  // lies in, else the one placed in `w`'s window. Known from the widget
  // tree alone, so a window without one has none.
  static PageStack* rootOf(const QWidget* w);
  // The nearest stack among `w`'s parents, or none: where a page pushed
  // from inside `w` belongs. A widget outside every stack has none; it
  // never borrows its window's.
  static PageStack* of(const QWidget* w) { return holding(w); }
  static PageStack* holding(const QWidget* w);

  // Puts `page` on top (the stack takes it) and ends with its result.
  QCoro::Task<std::any> push(QWidget* page, Options options = {});
  // The same, for an opener that learns the end some other way.
  PageRouteRef show(QWidget* page, Options options = {});
  // Closes the top page with `result`; false when it is the only page.
  bool pop(std::any result = {});
  // Asks the top page first; false when it refused or there is nothing to pop.
  bool maybePop(std::any result = {});
  void popToFirst();
  // Puts `page` in `old`'s place; `old` ends without a result. When `old`
  // is not on this stack the page goes on top.
  void replace(QWidget* old, QWidget* page, Options options = {});
  // Makes `page` the only page; every other page ends without a result.
  void replaceAll(QWidget* page, Options options = {});
  // Ends `page`'s route with `result`, wherever it lies.
  bool close(QWidget* page, std::any result = {});
  // `close` on the stack that holds `page`.
  static bool closePage(QWidget* page, std::any result = {});

  bool canPop() const { return pageCount() > 1; }
  int pageCount() const;
  QWidget* top() const;
  QWidget* first() const;
  // Every route, pages and overlays, bottom first.
  QList<PageRouteRef> routes() const { return routes_; }
  PageRouteRef routeOf(const QWidget* page) const;
  // Whether a full page lies above `route`; false for a route not listed.
  bool pageAbove(const PageRouteRef& route) const;
  // Whether `route` is the last one: nothing, not even a dialog, above it.
  bool isCurrent(const PageRouteRef& route) const;

  // An overlay opened over the window, listed until it closes or goes. One
  // opened from inside a page (`opener` lies in it) belongs to that page and
  // to the pages holding it: as soon as one of their routes ends (popped,
  // replaced, removed, or the page destroyed), the overlay is taken off and
  // `dismiss` closes it without an answer, so nothing it offers acts for a
  // page that went.
  void addOverlay(QWidget* overlay, const QWidget* opener = nullptr, std::function<void()> dismiss = {});
  void dropOverlay(QWidget* overlay);

 signals:
  void pushed(PageRouteRef route, PageRouteRef below);
  void popped(PageRouteRef route, PageRouteRef below);
  void removed(PageRouteRef route);
  void replaced(PageRouteRef route, PageRouteRef old);

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  PageRouteRef makeRoute(QWidget* page, Options options);
  void adopt(const PageRouteRef& route);
  // Takes the route off the list and ends it; `how` picks the signal.
  enum class How { popped, removed, silently };
  void end(const PageRouteRef& route, std::any result, How how);
  void settleView();
  PageRouteRef topPageRoute() const;
  void forget(QObject* gone);
  // Closes the overlays of this stack's window that belong to any of `pages`.
  void dismissOverlaysOf(const QList<const QObject*>& pages);

  QList<PageRouteRef> routes_;
  bool root_ = false;
};
