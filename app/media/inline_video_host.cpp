/*
 * Bundles a widget and two callbacks into the answers a video layer asks for, worked out afresh at
 * each call.
 */
#include "media/inline_video_host.h"

#include <QPointer>
#include <QWidget>

#include "kit/page_stack.h"

namespace {

// False when the page of `stack` that holds `view` has something above it.
bool currentOn(const PageStack* stack, const QWidget* view) {
  if (!stack) return true;
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    // Climbs from the view until an ancestor is a page of this stack, so a deeply nested widget
    // finds its page too.
    if (const PageRouteRef route = stack->routeOf(w)) return stack->isCurrent(route);
  }
  return true;
}

}  // namespace

bool pageIsCurrent(const QWidget* view) {
  if (!view) return true;
  return currentOn(PageStack::of(view), view) && currentOn(PageStack::rootOf(view), view);
}

InlineVideoLayer::Host inlineVideoHost(QWidget* view, std::function<std::optional<QRectF>()> boxInView,
                                       std::function<void()> repaint) {
  // The lambdas may outlive the widget; the pointer turns null with it, and the cell then has no
  // place.
  const QPointer<QWidget> host(view);
  InlineVideoLayer::Host out;
  out.rect = [host, boxInView = std::move(boxInView)]() -> std::optional<QRectF> {
    if (!host || !host->isVisible() || !boxInView) return std::nullopt;
    const std::optional<QRectF> box = boxInView();
    if (!box) return std::nullopt;
    // A box at (10, 20) in a widget standing at (100, 50) in the window becomes (110, 70).
    return box->translated(QPointF(host->mapTo(host->window(), QPoint(0, 0))));
  };
  out.routeCurrent = [host] { return !host || pageIsCurrent(host); };
  out.tickerOn = [host] { return host && host->isVisible(); };
  out.changed = std::move(repaint);
  return out;
}
