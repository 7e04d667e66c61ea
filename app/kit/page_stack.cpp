/*
 * Manages pages lying over each other as one list of routes, bottom first, with overlays mixed in
 * on the window's root stack. Pages enter through makeRoute and adopt, and settleView then works
 * out from the list which are visible. Routes leave through end(), which unlists the route, closes
 * overlays belonging to it, hands back focus, completes the opener's result and emits the signal;
 * only the destructor bypasses it. Since nested stacks keep their own pages but overlays sit on
 * the root, ending a page anywhere reaches the root through rootOf.
 */
#include "kit/page_stack.h"

#include <QApplication>

#include "core/shared_task.h"

PageStack::PageStack(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("pageStack")); }

PageStack::~PageStack() {
  // The pages go with this widget: their openers hear an empty result, and
  // none of their destruction reaches this half-destroyed stack.
  const auto all = routes_;
  // Emptied before any opener is told, so code that calls back into this stack finds no routes to
  // act on.
  routes_.clear();
  QList<const QObject*> pages;
  for (const PageRouteRef& route : all) {
    if (route->key_) QObject::disconnect(route->key_, nullptr, this, nullptr);
    route->active_ = false;
    route->outcome_->succeed(std::any{});
    if (!route->overlay_) pages.append(route->key_);
  }
  // For a stack nested in another root, this closes its pages' overlays listed there. When rootOf
  // gives this very stack, its list is already empty and nothing happens.
  dismissOverlaysOf(pages);
}

namespace {

// The window's own record of its root stack: the widget tree knows it, no
// list outside the window does.
constexpr const char* kRootKey = "pavlorRootStack";

// The record can be out of date, so it counts only while the stack is still a root and still in
// this window. The QPointer turns null by itself once the stack is destroyed.
PageStack* recordedRoot(const QWidget* window) {
  // Held as a plain object: the stack may be half destroyed by now.
  auto* root = qobject_cast<PageStack*>(window->property(kRootKey).value<QPointer<QObject>>().data());
  return root && root->isRoot() && root->window() == window ? root : nullptr;
}

}  // namespace

// Giving up the role clears the window's record only if it names this stack, so another root's
// record survives.
void PageStack::setRoot(bool root) {
  root_ = root;
  QWidget* w = window();
  if (root) w->setProperty(kRootKey, QVariant::fromValue(QPointer<QObject>(this)));
  else if (recordedRoot(w) == this) w->setProperty(kRootKey, QVariant());
}

bool PageStack::event(QEvent* e) {
  // A root stack placed in a window after it was made one tells that window.
  if (e->type() == QEvent::ParentChange && root_) setRoot(true);
  return QWidget::event(e);
}

PageStack* PageStack::rootOf(const QWidget* w) {
  if (!w) return nullptr;
  PageStack* outer = nullptr;
  // The walk goes on to the top of the widget tree, so the last match, the outermost root, wins;
  // holding() stops at the nearest stack instead.
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (auto* stack = qobject_cast<const PageStack*>(p); stack && stack->root_) outer = const_cast<PageStack*>(stack);
  if (outer) return outer;
  // An overlay lies beside the root stack in the window, not inside it.
  return recordedRoot(w->window());
}

PageStack* PageStack::holding(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (auto* stack = qobject_cast<const PageStack*>(p)) return const_cast<PageStack*>(stack);
  return nullptr;
}

PageRouteRef PageStack::makeRoute(QWidget* page, Options options) {
  auto route = std::make_shared<PageRoute>();
  route->page_ = page;
  route->key_ = page;
  route->name_ = std::move(options.name);
  route->opaque_ = options.opaque;
  route->willPop = std::move(options.willPop);
  route->focus_ = options.focus;
  route->outcome_ = std::make_shared<async_detail::Outcome<std::any>>();
  return route;
}

// Changing the parent hides a widget, so each caller has to show the page afterwards.
void PageStack::adopt(const PageRouteRef& route) {
  QWidget* page = route->page_;
  connect(page, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); });
  page->setParent(this);
  page->setGeometry(rect());
}

// This is a plain function and not a coroutine: the page is on screen as soon as it is called,
// even if the returned task is awaited later. The task waits on the shared outcome.
QCoro::Task<std::any> PageStack::push(QWidget* page, Options options) {
  PageRouteRef route = show(page, std::move(options));
  return async_detail::awaitOutcome<std::any, true>(route->outcome_);
}

PageRouteRef PageStack::show(QWidget* page, Options options) {
  PageRouteRef route = makeRoute(page, std::move(options));
  PageRouteRef under = routes_.isEmpty() ? nullptr : routes_.last();
  // Read before the page is adopted and others are hidden, as both can move the focus.
  if (route->focus_) route->focusBefore_ = QApplication::focusWidget();
  adopt(route);
  routes_.append(route);
  page->show();
  page->raise();
  settleView();
  if (route->focus_) page->setFocus(Qt::OtherFocusReason);
  emit pushed(route, under);
  return route;
}

bool PageStack::pop(std::any result) {
  if (!canPop()) return false;
  end(topPageRoute(), std::move(result), How::popped);
  return true;
}

bool PageStack::maybePop(std::any result) {
  if (!canPop()) return false;
  PageRouteRef top = topPageRoute();
  // The local reference keeps the route alive even if the question closes the page.
  if (top->willPop && !top->willPop()) return false;
  // The question may have closed the page already.
  if (!top->active_) return true;
  end(top, std::move(result), How::popped);
  return true;
}

// Pages go one at a time, each with its own popped signal and an empty result, and willPop is not
// asked.
void PageStack::popToFirst() {
  while (canPop()) pop();
}

void PageStack::replace(QWidget* old, QWidget* page, Options options) {
  PageRouteRef oldRoute = routeOf(old);
  if (!oldRoute || oldRoute->overlay_) {
    PageRouteRef route = makeRoute(page, std::move(options));
    route->focusBefore_ = QApplication::focusWidget();
    adopt(route);
    routes_.append(route);
    page->show();
    page->raise();
    settleView();
    page->setFocus(Qt::OtherFocusReason);
    emit replaced(route, nullptr);
    return;
  }
  const bool wasTop = oldRoute == topPageRoute();
  PageRouteRef route = makeRoute(page, std::move(options));
  // The new page inherits the old one's return point, so closing it later sends the focus to where
  // it was before the old page came.
  route->focusBefore_ = oldRoute->focusBefore_;
  adopt(route);
  // Goes in directly below the old route, so the stack holds both until the old one ends and is
  // never briefly empty.
  routes_.insert(routes_.indexOf(oldRoute), route);
  // Keeps the widgets' stacking in the routes' order.
  page->stackUnder(oldRoute->page_);
  page->show();
  end(oldRoute, std::any{}, How::silently);
  settleView();
  // Ending the old page may have handed the focus back to its opener, so the new top page takes it
  // here.
  if (wasTop) page->setFocus(Qt::OtherFocusReason);
  emit replaced(route, oldRoute);
}

void PageStack::replaceAll(QWidget* page, Options options) {
  QList<PageRouteRef> old;
  for (const PageRouteRef& r : routes_)
    if (!r->overlay_) old.append(r);
  PageRouteRef route = makeRoute(page, std::move(options));
  PageRouteRef under = routes_.isEmpty() ? nullptr : routes_.last();
  adopt(route);
  routes_.append(route);
  page->show();
  page->raise();
  emit pushed(route, under);
  // The old pages end only after the new one is listed, so observers of each removal still find a
  // page on the stack. Overlays stay unless they belong to one of these pages.
  for (const PageRouteRef& r : old) end(r, std::any{}, How::removed);
  settleView();
  page->setFocus(Qt::OtherFocusReason);
}

// Unlike pop(), this may end the only page and leave the stack empty. The top page reports as
// popped, one further down as removed.
bool PageStack::close(QWidget* page, std::any result) {
  PageRouteRef route = routeOf(page);
  if (!route || route->overlay_) return false;
  end(route, std::move(result), route == topPageRoute() ? How::popped : How::removed);
  return true;
}

bool PageStack::closePage(QWidget* page, std::any result) {
  // Starts at the parent, so a page that is itself a stack is looked up in the stack around it.
  // Only the nearest stack is asked.
  for (QWidget* p = page ? page->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* stack = qobject_cast<PageStack*>(p)) return stack->close(page, std::move(result));
  return false;
}

void PageStack::end(const PageRouteRef& route, std::any result, How how) {
  const qsizetype at = routes_.indexOf(route);
  // A route ends once: a second call, perhaps from a handler run by the first, stops here, so its
  // outcome is completed a single time.
  if (at < 0 || !route->active_) return;
  const bool wasTop = !route->overlay_ && route == topPageRoute();
  routes_.removeAt(at);
  route->active_ = false;
  PageRouteRef under = at > 0 ? routes_.value(at - 1) : nullptr;
  if (QWidget* page = route->page_; page && !route->overlay_) {
    // Without this, the later deletion of the page would come back through forget().
    QObject::disconnect(page, nullptr, this, nullptr);
    page->hide();
    // The page may be the one asking (its own button or signal).
    page->deleteLater();
  }
  // An overlay's own end skips this, since owners are always pages.
  if (!route->overlay_) dismissOverlaysOf({route->key_});
  settleView();
  if (wasTop && route->focus_) {
    QWidget* before = route->focusBefore_;
    // The remembered widget may have been deleted or hidden meanwhile; then the focus is left
    // alone.
    if (before && before->isVisible() && !before->window()->isHidden()) before->setFocus(Qt::OtherFocusReason);
  }
  // Completed after the list, visibility and focus are settled, so a resumed opener can push or
  // pop at once.
  route->outcome_->succeed(std::move(result));
  if (how == How::popped) emit popped(route, under);
  if (how == How::removed) emit removed(route);
}

// Walks from the top down; pages show until an opaque one has been met, and those below it are
// hidden. With A and B opaque and C on top not opaque, C and B show and A is hidden.
void PageStack::settleView() {
  bool covered = false;
  for (auto it = routes_.crbegin(); it != routes_.crend(); ++it) {
    const PageRouteRef& r = *it;
    if (r->overlay_ || !r->page_) continue;
    // Compares with the page's own hidden flag, not isVisible(), which would also be false
    // whenever the stack itself is not on screen.
    if (r->page_->isHidden() != covered) r->page_->setVisible(!covered);
    if (r->opaque_) covered = true;
  }
}

PageRouteRef PageStack::topPageRoute() const {
  for (auto it = routes_.crbegin(); it != routes_.crend(); ++it)
    if (!(*it)->overlay_) return *it;
  return nullptr;
}

int PageStack::pageCount() const {
  int n = 0;
  for (const PageRouteRef& r : routes_) n += r->overlay_ ? 0 : 1;
  return n;
}

QWidget* PageStack::top() const {
  PageRouteRef r = topPageRoute();
  return r ? r->page_.data() : nullptr;
}

QWidget* PageStack::first() const {
  for (const PageRouteRef& r : routes_)
    if (!r->overlay_) return r->page_;
  return nullptr;
}

// Compares addresses only, so it still finds a route whose page pointer has already been cleared.
PageRouteRef PageStack::routeOf(const QWidget* page) const {
  if (!page) return nullptr;
  for (const PageRouteRef& r : routes_)
    if (r->key_ == page) return r;
  return nullptr;
}

bool PageStack::pageAbove(const PageRouteRef& route) const {
  const qsizetype at = routes_.indexOf(route);
  if (at < 0) return false;
  for (qsizetype i = at + 1; i < routes_.size(); ++i)
    if (routes_.at(i)->opaque_ && !routes_.at(i)->overlay_) return true;
  return false;
}

bool PageStack::isCurrent(const PageRouteRef& route) const { return !routes_.isEmpty() && routes_.last() == route; }

void PageStack::addOverlay(QWidget* overlay, const QWidget* opener, std::function<void()> dismiss) {
  if (!overlay || routeOf(overlay)) return;
  PageRouteRef route = makeRoute(overlay, Options{overlay->objectName(), false, {}});
  route->overlay_ = true;
  route->dismiss_ = std::move(dismiss);
  // Climbs from the opener and records each ancestor that is a listed page of the stack directly
  // around it. For a button in page P of a stack inside page Q of the root, the owners are P, then
  // Q.
  for (const QWidget* w = opener; w; w = w->parentWidget()) {
    const auto* stack = qobject_cast<const PageStack*>(w->parentWidget());
    const PageRouteRef held = stack ? stack->routeOf(w) : nullptr;
    if (held && !held->overlay_) route->owners_.append(w);
  }
  connect(overlay, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); });
  PageRouteRef under = routes_.isEmpty() ? nullptr : routes_.last();
  routes_.append(route);
  emit pushed(route, under);
}

void PageStack::dropOverlay(QWidget* overlay) {
  PageRouteRef route = routeOf(overlay);
  if (!route || !route->overlay_) return;
  // The overlay is closing by its own doing, so dismiss_ is not called and its later destruction
  // need not be heard.
  QObject::disconnect(overlay, nullptr, this, nullptr);
  end(route, std::any{}, How::popped);
}

void PageStack::dismissOverlaysOf(const QList<const QObject*>& pages) {
  PageStack* root = rootOf(this);
  if (!root || pages.isEmpty()) return;
  // Collected first, because ending a route and running its dismiss function both change the
  // root's list.
  QList<PageRouteRef> doomed;
  for (const PageRouteRef& r : root->routes_) {
    if (!r->overlay_) continue;
    for (const QObject* owner : r->owners_)
      if (pages.contains(owner)) {
        doomed.append(r);
        break;
      }
  }
  for (const PageRouteRef& r : doomed) {
    if (!r->active_) continue;  // closing an earlier one took it along
    QWidget* overlay = r->page_;
    if (!overlay) continue;  // already being destroyed: it goes by itself
    QObject::disconnect(overlay, nullptr, root, nullptr);
    // The route ends before dismiss_ runs, so a dropOverlay() set off by the closing overlay finds
    // nothing left to end.
    root->end(r, std::any{}, How::removed);
    if (r->dismiss_) r->dismiss_();
  }
}

void PageStack::forget(QObject* gone) {
  for (const PageRouteRef& r : routes_) {
    if (r->key_ != gone) continue;
    // A copy is needed: end() removes the element from the list, and a reference into it would
    // dangle. The page's pointer is already null at this point, so end() does not touch the
    // widget.
    PageRouteRef route = r;
    end(route, std::any{}, How::removed);
    return;
  }
}

void PageStack::resizeEvent(QResizeEvent*) {
  // Hidden pages are resized too, so they fit when uncovered; overlays keep their own geometry.
  for (const PageRouteRef& r : routes_)
    if (!r->overlay_ && r->page_) r->page_->setGeometry(rect());
}
