/*
 * Pure functions that turn the viewer's current state into rectangles, opacities, key outcomes,
 * zoom matrices and playback positions. Nothing is remembered between calls, so the caller owns
 * the state and passes it in again each time. Layout, drag and flight functions exchange plain
 * rects: the margins from chromeInsets suit fitRect, and the rect and radius from closeTarget suit
 * closingFlight. Linear progress values are clamped and eased in here, so callers need not ease
 * them first. onKey only names an action, and its zoomFactor follows the convention of zoomBy,
 * where 0 means reset.
 */
#include "media/media_viewer_rules.h"

#include <algorithm>
#include <cmath>

namespace media_viewer_rules {

namespace {

constexpr double kFallbackRatio = 0.75;
constexpr double kDragReach = 280;
constexpr double kUpwardDamping = 0.28;
constexpr double kDismissDistance = 88;
constexpr double kDismissSpeed = 760;
constexpr double kOpenFrom = 0.28;
constexpr double kOpenRadius = 14;
constexpr double kShrinkTo = 0.52;
constexpr double kShrinkRadius = 12;
constexpr double kZoomedAbove = 1.05;
constexpr double kResetBelow = 1.02;

double clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
double length(QPointF p) { return std::hypot(p.x(), p.y()); }
double lerp(double a, double b, double t) { return a + (b - a) * t; }
QRectF lerp(const QRectF& a, const QRectF& b, double t) {
  return {lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t), lerp(a.height(), b.height(), t)};
}
QRectF around(QPointF centre, double w, double h) { return {centre.x() - w / 2, centre.y() - h / 2, w, h}; }

}  // namespace

double easeOutCubic(double t) {
  const double u = 1 - clamp01(t);
  return 1 - u * u * u;
}

double easeInOutCubic(double t) {
  // Both halves meet at 0.5: 4 * 0.125 is 0.5, and with u = 1 the second half gives 1 - 1/2.
  t = clamp01(t);
  if (t < 0.5) return 4 * t * t * t;
  const double u = -2 * t + 2;
  return 1 - u * u * u / 2;
}

double easeIn(double t) {
  t = clamp01(t);
  return t * t;
}

double ratioOf(int width, int height, std::optional<double> learned) {
  // Both sides must be positive, so one missing side falls through to the learned ratio and height
  // never divides as zero.
  if (width > 0 && height > 0) return double(width) / height;
  if (learned && *learned > 0) return *learned;
  return kFallbackRatio;
}

QRectF containRect(QSizeF size, double ratio) {
  return containedRect(QRectF(QPointF(0, 0), size), ratio > 0 ? ratio : kFallbackRatio);
}

QRectF fitRect(QSizeF size, QMarginsF insets, double ratio) {
  const QRectF inner = QRectF(QPointF(0, 0), size).marginsRemoved(insets);
  // Insets larger than the screen would leave a negative size, so the result collapses to an empty
  // rect at the inset corner.
  if (inner.width() <= 0 || inner.height() <= 0) return {inner.topLeft(), QSizeF(0, 0)};
  return containRect(inner.size(), ratio).translated(inner.topLeft());
}

double chromeBottom(double safeBottom, bool video, bool caption) {
  // With a safe area of 20, a captioned video gives 20 + 48 + 56 + 64 = 188.
  return safeBottom + 48 + (video ? 56 : 0) + (caption ? 64 : 0);
}

QMarginsF chromeInsets(bool visible, double safeTop, double bottom) {
  if (!visible) return {};
  return {0, safeTop + kTopBar, 0, bottom};
}

double dragScale(QPointF drag) {
  const double t = clamp01(length(drag) / kDragReach);
  return std::clamp(1 - 0.18 * t, 0.82, 1.0);
}

QRectF draggedRect(const QRectF& rect, QPointF drag) {
  const double s = dragScale(drag);
  // Shrinking happens about the moved centre, so the centre shifts by exactly the drag whatever
  // the scale. A drag of 140 is half the reach and gives a scale of 0.91.
  return around(rect.center() + drag, rect.width() * s, rect.height() * s);
}

double veil(Phase phase, double openT, double closeT, double closeVeil, QPointF drag) {
  switch (phase) {
    case Phase::closing:
      // The fade starts from closeVeil rather than from 1, so a close begun in mid-drag need not
      // flash darker first. With closeVeil 0.56 and closeT 0.5 this is 0.125 * 0.56 = 0.07.
      return (1 - easeOutCubic(closeT)) * closeVeil;
    case Phase::opening:
      return easeOutCubic(openT);
    case Phase::settled:
      break;
  }
  // A drag of 140 gives 1 - 0.88 * 0.5 = 0.56; from 280 on the veil stays at 0.12 and doesn't
  // vanish until the close.
  return 1 - 0.88 * clamp01(length(drag) / kDragReach);
}

Flight openingFlight(const QRectF& fit, const std::optional<MediaOrigin>& origin, double t) {
  const double e = easeOutCubic(t);
  const QRectF start =
      origin ? origin->rect : around(fit.center(), fit.width() * kOpenFrom, fit.height() * kOpenFrom);
  const double radius = origin ? origin->radius : kOpenRadius;
  return {lerp(start, fit, e), lerp(radius, 0, e)};
}

Flight closingFlight(const QRectF& from, const QRectF& to, double closeRadius, double t) {
  // This curve is slower at first than the veil's: at t = 0.5 the rect is halfway while the veil
  // has already lost 87.5 % of its opacity.
  const double e = easeInOutCubic(t);
  return {lerp(from, to, e), lerp(0, closeRadius, e)};
}

bool onScreen(const QRectF& rect, QSizeF size) {
  // The comparisons are strict, so a rect that merely touches a screen edge counts as off screen.
  return rect.right() > 0 && rect.left() < size.width() && rect.bottom() > 0 && rect.top() < size.height();
}

CloseTarget closeTarget(const QRectF& from, const std::optional<MediaOrigin>& live,
                        const std::optional<MediaOrigin>& opening, QSizeF screen) {
  // A live origin wins even when it is off screen: the opening one is then not tried, and the
  // close shrinks in place. Landing on the opening origin leaves anchored false.
  const std::optional<MediaOrigin>& origin = live ? live : opening;
  CloseTarget out;
  out.anchored = live && onScreen(live->rect, screen);
  if (origin && onScreen(origin->rect, screen)) {
    out.rect = origin->rect;
    out.radius = origin->radius;
  } else {
    out.rect = around(from.center(), from.width() * kShrinkTo, from.height() * kShrinkTo);
    out.radius = kShrinkRadius;
  }
  return out;
}

QPointF dismissUpdate(QPointF drag, QPointF delta) {
  QPointF next = drag + delta;
  // Damping applies to the whole accumulated offset on each call, not just to the new delta. Two
  // steps of -10 from 0 give -2.8, then -12.8 * 0.28, about -3.58.
  if (next.y() < 0) next.setY(next.y() * kUpwardDamping);
  return next;
}

bool dismissCloses(QPointF drag, QPointF velocity) {
  // Only downward y counts, while x counts both ways, so a purely upward drag or fling doesn't
  // close. Either distance or speed is enough.
  return drag.y() > kDismissDistance || std::abs(drag.x()) > kDismissDistance || velocity.y() > kDismissSpeed ||
         std::abs(velocity.x()) > kDismissSpeed;
}

KeyOutcome onKey(const KeyPress& press, const KeyContext& context) {
  KeyOutcome out;
  if (press.release || context.closing) return out;
  const bool command = press.modifiers.testFlag(Qt::ControlModifier);
  const bool option = press.modifiers.testFlag(Qt::AltModifier);
  const bool shift = press.modifiers.testFlag(Qt::ShiftModifier);
  const bool visual = context.kind == u"image" || context.kind == u"video";
  const bool video = context.kind == u"video";
  // Returns a copy of the outcome, so zoomFactor has to be set before this is called.
  auto act = [&out](KeyAct a) {
    out.handled = true;
    out.act = a;
    return out;
  };
  if (command && !shift && !option && press.key == Qt::Key_S) {
    out.handled = true;
    // The shortcut stays handled even when nothing is saved, as during a running save or on
    // auto-repeat.
    if (!press.repeat && !context.saving && !context.readOnly) out.act = KeyAct::save;
    return out;
  }
  if (command && !shift && !option && press.key == Qt::Key_C && visual) {
    out.handled = true;
    if (!press.repeat && !context.readOnly) out.act = KeyAct::copy;
    return out;
  }
  // Other Ctrl or Alt combinations are left unhandled. Shift passes, since it turns arrows into
  // seeks for a video and may be needed to type a plus.
  if (command || option) return out;
  switch (press.key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const bool back = press.key == Qt::Key_Left;
      // In a list, plain arrows page even from a video and Shift makes them seek; a single video
      // seeks either way.
      if (video && (context.single || shift)) return act(back ? KeyAct::seekBack : KeyAct::seekForward);
      return act(back ? KeyAct::previous : KeyAct::next);
    }
    case Qt::Key_PageUp:
      return act(KeyAct::previous);
    case Qt::Key_PageDown:
      return act(KeyAct::next);
    case Qt::Key_Home:
      return act(KeyAct::first);
    case Qt::Key_End:
      return act(KeyAct::last);
    default:
      break;
  }
  // Paging and seeking above accept auto-repeat; from here on a held key acts once, or play would
  // toggle over and over.
  if (press.repeat) return out;
  if (press.key == Qt::Key_Escape) return act(KeyAct::close);
  if (press.key == Qt::Key_Space || press.key == Qt::Key_K) {
    out.handled = true;
    if (video) out.act = KeyAct::togglePlay;
    return out;
  }
  if (video) return out;
  switch (press.key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      out.zoomFactor = 1.25;
      return act(KeyAct::zoom);
    case Qt::Key_Minus:
      // 0.8 is the inverse of 1.25, so one step out undoes one step in unless a zoom limit cut it
      // short.
      out.zoomFactor = 0.8;
      return act(KeyAct::zoom);
    case Qt::Key_0:
      out.zoomFactor = 0;
      return act(KeyAct::zoom);
    default:
      return out;
  }
}

double scaleOf(const QTransform& m) {
  // Measures the lengths of the transformed unit axes, so rotation doesn't change the result and
  // translation is ignored.
  return std::max(std::hypot(m.m11(), m.m12()), std::hypot(m.m21(), m.m22()));
}

namespace {

// Scales `m` by `k` about `p` after what `m` already does.
QTransform scaledAbout(const QTransform& m, QPointF p, double k) {
  QTransform about;
  // The last call acts on a point first: p moves to the origin, the scale applies, then p moves
  // back. With k = 2 and p.x = 100, x = 150 becomes 50, 100 and finally 200.
  about.translate(p.x(), p.y());
  about.scale(k, k);
  about.translate(-p.x(), -p.y());
  return m * about;
}

}  // namespace

QTransform zoomBy(const QTransform& m, QPointF centre, double factor) {
  const double s = scaleOf(m);
  const double target = factor > 0 ? std::clamp(factor * s, kMinZoom, kMaxZoom) : 1.0;
  // A target of 1 or less returns the identity, which drops the pan as well. The check on s guards
  // the division below.
  if (target <= 1 || s <= 0) return {};
  // Dividing the clamped target by s keeps the limit exact: at scale 4 a factor of 1.5 aims for 6,
  // is cut to 5 and multiplies by 1.25.
  return scaledAbout(m, centre, target / s);
}

QTransform zoomAbout(const QTransform& m, QPointF anchor, double factor) {
  const double s = scaleOf(m);
  // Unlike in zoomBy, a factor of 0 or less leaves the matrix as it is instead of resetting it.
  if (s <= 0 || factor <= 0) return m;
  const double target = std::clamp(factor * s, kMinZoom, kMaxZoom);
  if (target <= 1) return {};
  return scaledAbout(m, anchor, target / s);
}

ZoomRead readZoom(double scale) {
  if (scale > kZoomedAbove) return ZoomRead::zoomed;
  // From 1.02 to 1.05 the scale reads as unzoomed without asking for a reset.
  return scale < kResetBelow ? ZoomRead::reset : ZoomRead::unzoomed;
}

QString clock(qint64 ms) {
  // Partial seconds are dropped and negative times read as 00:00. 3,661,000 ms gives 61:01.
  const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
  return QStringLiteral("%1:%2")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool resumes(qint64 resumeAtMs, qint64 durationMs) {
  // A position in the last second isn't resumed: of 10,000 ms, 8,999 resumes and 9,000 doesn't.
  // With an unknown duration any positive position does.
  return resumeAtMs > 0 && (durationMs <= 0 || resumeAtMs < durationMs - 1000);
}

// The last 250 ms count as the end, since a player may stop slightly short of its duration.
bool restarts(qint64 positionMs, qint64 durationMs) { return durationMs > 0 && positionMs >= durationMs - 250; }

qint64 stepTarget(qint64 positionMs, qint64 stepMs, qint64 durationMs) {
  qint64 target = std::max<qint64>(positionMs + stepMs, 0);
  if (durationMs > 0 && target > durationMs) target = durationMs;
  return target;
}

bool scrubSeekDue(qint64 nowMs, qint64 lastSeekMs) { return nowMs - lastSeekMs > kScrubSeekMs; }

// An unknown duration gives 1, so the slider's range is never empty and the clamp in sliderValue
// keeps valid bounds.
double sliderMax(qint64 durationMs) { return durationMs > 0 ? double(durationMs) : 1.0; }

double sliderValue(std::optional<double> scrubMs, qint64 positionMs, qint64 durationMs) {
  const double value = scrubMs ? *scrubMs : double(positionMs);
  return std::clamp(value, 0.0, sliderMax(durationMs));
}

QString subtitle(const QString& time, int index, int count) {
  if (count <= 1) return time;
  // The index is zero-based, so 2 of 7 shows 3/7. The time is joined outside the arg calls, so a
  // percent sign in it isn't taken for a placeholder.
  return time + QStringLiteral("  %1/%2").arg(index + 1).arg(count);
}

}  // namespace media_viewer_rules
