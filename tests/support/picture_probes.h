#pragma once

#include <cstdlib>

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QWidget>

// Cheap checks of what a picture shows: the surface's brightness, a colour
// somewhere in an area, a widget that drew more than a flat fill. Loose
// enough to survive font and antialiasing changes, firm enough to fail when a
// view draws nothing or the wrong appearance.
namespace picture_probes {

inline bool looksDark(const QColor& c) { return c.lightness() < 128; }

// The colour at a point in logical pixels, whatever the picture's pixel ratio.
inline QColor at(const QImage& shot, QPoint logical) {
  const qreal dpr = shot.devicePixelRatio();
  return shot.pixelColor(int(logical.x() * dpr), int(logical.y() * dpr));
}

// Where `w` lies in a picture grabbed from `root`, in logical pixels.
inline QRect rectIn(const QWidget* root, const QWidget* w) {
  return QRect(w->mapTo(root, QPoint(0, 0)), w->size()).intersected(root->rect());
}

inline bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `area` (logical) lie within `tolerance` of `want`.
inline int countNear(const QImage& shot, const QRect& area, const QColor& want, int tolerance = 24) {
  const qreal dpr = shot.devicePixelRatio();
  const QRect px = QRect(int(area.x() * dpr), int(area.y() * dpr), int(area.width() * dpr), int(area.height() * dpr))
                       .intersected(shot.rect());
  int n = 0;
  for (int y = px.top(); y <= px.bottom(); ++y)
    for (int x = px.left(); x <= px.right(); ++x)
      if (near(shot.pixelColor(x, y), want, tolerance)) ++n;
  return n;
}

// How many distinct colours `area` (logical) holds: one for a flat fill, many
// once text, icons or pictures were drawn there.
inline int distinctColours(const QImage& shot, const QRect& area) {
  const qreal dpr = shot.devicePixelRatio();
  const QRect px = QRect(int(area.x() * dpr), int(area.y() * dpr), int(area.width() * dpr), int(area.height() * dpr))
                       .intersected(shot.rect());
  QSet<QRgb> seen;
  for (int y = px.top(); y <= px.bottom(); ++y)
    for (int x = px.left(); x <= px.right(); ++x) seen.insert(shot.pixel(x, y));
  return int(seen.size());
}

// The colour most of `area` (logical) is painted in: the surface of a view.
inline QColor dominant(const QImage& shot, const QRect& area) {
  const qreal dpr = shot.devicePixelRatio();
  const QRect px = QRect(int(area.x() * dpr), int(area.y() * dpr), int(area.width() * dpr), int(area.height() * dpr))
                       .intersected(shot.rect());
  QHash<QRgb, int> counts;
  for (int y = px.top(); y <= px.bottom(); ++y)
    for (int x = px.left(); x <= px.right(); ++x) ++counts[shot.pixel(x, y)];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) most = it.value(), best = it.key();
  return QColor::fromRgba(best);
}

// How many pixels two pictures of one size differ in.
inline int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

}  // namespace picture_probes
