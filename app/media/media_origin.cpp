/*
 * Keeps, per key, the places on screen where a picture is shown, and picks the one a viewer should
 * fly from. Each place is stored as a function giving its rectangle, which peek calls at the
 * moment of asking, so moved or scrolled places are seen where they are now. The free functions at
 * the end work on one shared registry.
 */
#include "media/media_origin.h"

#include <algorithm>

namespace {

// A thumbnail narrower or lower than this is a sliver, not a place to fly from.
constexpr double kLeastSide = 4;
// Visible sides beyond this count as this: areas of huge boxes stay comparable.
constexpr double kMostVisibleSide = 4000;
// In square units of the screen: a visible piece of 4 by 6 just passes, one of 4 by 5 does not.
constexpr double kLeastArea = 24;
// A picture filling less of its box than this on either axis sits letterboxed.
constexpr double kFilled = 0.97;

}  // namespace

QRectF containedRect(const QRectF& rect, double ratio) {
  if (ratio <= 0 || !(rect.left() < rect.right()) || !(rect.top() < rect.bottom())) return rect;
  const double w = rect.width();
  const double h = rect.height();
  // In a box of 200 by 100, a ratio of 4 gives 200 by 50 set 25 down, and a ratio of 1 gives 100
  // by 100 set 50 in.
  if (ratio > w / h) {
    const double height = w / ratio;
    return {rect.left(), rect.top() + (h - height) / 2, w, height};
  }
  const double width = ratio * h;
  return {rect.left() + (w - width) / 2, rect.top(), width, h};
}

void MediaOrigins::add(const QString& key, const void* site, SiteRect rect, std::optional<double> aspect,
                       double radius) {
  if (key.isEmpty()) return;
  std::vector<Anchor>& anchors = _anchors[key];
  // A site has one anchor per key: adding it again replaces the old one and moves it to the end,
  // which matters for ties in peek.
  std::erase_if(anchors, [site](const Anchor& a) { return a.site == site; });
  anchors.push_back({site, std::move(rect), aspect, radius});
}

void MediaOrigins::remove(const QString& key, const void* site) {
  const auto it = _anchors.find(key);
  if (it == _anchors.end()) return;
  std::erase_if(*it, [site](const Anchor& a) { return a.site == site; });
  if (it->empty()) _anchors.erase(it);
}

int MediaOrigins::sitesOf(const QString& key) const {
  const auto it = _anchors.constFind(key);
  return it == _anchors.constEnd() ? 0 : static_cast<int>(it->size());
}

std::optional<MediaOrigin> MediaOrigins::peek(const QString& key, QSizeF screenSize) const {
  const auto it = _anchors.constFind(key);
  if (it == _anchors.constEnd() || it->empty()) return std::nullopt;
  const QRectF screen(QPointF(0, 0), screenSize);
  std::optional<MediaOrigin> best;
  double bestArea = -1;
  for (const Anchor& anchor : *it) {
    const std::optional<QRectF> placed = anchor.rect ? anchor.rect() : std::nullopt;
    if (!placed) continue;
    const QRectF rect = *placed;
    if (rect.width() < kLeastSide || rect.height() < kLeastSide) continue;
    const double left = std::max(rect.left(), screen.left());
    const double right = std::min(rect.right(), screen.right());
    const double top = std::max(rect.top(), screen.top());
    const double bottom = std::min(rect.bottom(), screen.bottom());
    // Off screen the differences turn negative; clamping each side first keeps two negatives from
    // multiplying into a large area.
    const double area = std::clamp(right - left, 0.0, kMostVisibleSide) * std::clamp(bottom - top, 0.0, kMostVisibleSide);
    // Equal areas pass, so among ties the anchor added last wins.
    if (area < bestArea) continue;
    const QRectF shown = anchor.aspect ? containedRect(rect, *anchor.aspect) : rect;
    // In a box 200 wide and 100 high, a ratio of 1.5 shows 150 of the width, under the 194 needed,
    // so the flight starts from the picture itself with square corners. A ratio of 1.96 shows 196
    // and takes the whole box with its radius.
    if (shown.width() < kFilled * rect.width() || shown.height() < kFilled * rect.height()) {
      best = MediaOrigin{shown, 0};
    } else {
      best = MediaOrigin{rect, anchor.radius};
    }
    bestArea = area;
  }
  if (bestArea < kLeastArea) return std::nullopt;
  return best;
}

MediaOrigins& mediaOrigins() {
  static MediaOrigins origins;
  return origins;
}

Notifier<QString>& mediaInViewer() { return mediaOrigins().inViewer(); }

std::optional<MediaOrigin> peekMediaOrigin(const QString& key, QSizeF screenSize) {
  return mediaOrigins().peek(key, screenSize);
}
