/*
 * Keeps one wrapped widget registered as a place the media viewer can fly to and from, for as long
 * as the widget is shown. Show and hide events add and remove the registration, while a
 * subscription to the viewer's current key decides whether the child is drawn at zero opacity.
 * Registration and fade depend on the same key, so changing it refreshes both.
 */
#include "media/media_origin_anchor.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include "media/media_origin.h"

MediaOriginAnchor::MediaOriginAnchor(QWidget* child, QString mediaKey, double radius, std::optional<double> aspect,
                                     QWidget* parent, MediaOrigins* origins)
    : QWidget(parent),
      _origins(origins ? *origins : mediaOrigins()),
      _child(child),
      _key(std::move(mediaKey)),
      _radius(radius),
      _aspect(aspect) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    layout->addWidget(child);
    _fade = new QGraphicsOpacityEffect(child);
    _fade->setOpacity(1);
    child->setGraphicsEffect(_fade);
  }
  _origins.inViewer().subscribe(this, [this](const QString&) { followViewer(); });
  // Called once directly because the viewer may already show this key when the anchor is built.
  followViewer();
}

MediaOriginAnchor::~MediaOriginAnchor() { leave(); }

void MediaOriginAnchor::setMediaKey(const QString& key) {
  if (key == _key) return;
  // The old registration goes before the key changes, since remove() finds the site under the key
  // it was added with.
  leave();
  _key = key;
  if (isVisible()) enlist();
  followViewer();
}

void MediaOriginAnchor::setShape(double radius, std::optional<double> aspect) {
  _radius = radius;
  _aspect = aspect;
  // Adding the same site again replaces its earlier entry, so no leave() is needed first.
  if (_listed) enlist();
}

bool MediaOriginAnchor::childHidden() const { return _fade && _fade->opacity() == 0; }

void MediaOriginAnchor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  enlist();
}

void MediaOriginAnchor::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  leave();
}

void MediaOriginAnchor::enlist() {
  if (_key.isEmpty()) return;
  QPointer<QWidget> self(this);
  _origins.add(
      _key, this,
      [self]() -> std::optional<QRectF> {
        if (!self || !self->isVisible()) return std::nullopt;
        const QWidget* window = self->window();
        return QRectF(QPointF(self->mapTo(window, QPoint(0, 0))), QSizeF(self->size()));
      },
      _aspect, _radius);
  _listed = true;
}

void MediaOriginAnchor::leave() {
  if (!_listed) return;
  _origins.remove(_key, this);
  _listed = false;
}

void MediaOriginAnchor::followViewer() {
  if (!_fade) return;
  const QString& shown = _origins.inViewer().value();
  const bool hidden = !shown.isEmpty() && shown == _key;
  _fade->setOpacity(hidden ? 0.0 : 1.0);
  // An effect at full opacity would still paint the child through a
  // picture of its own each time; only the hidden child needs it.
  _fade->setEnabled(hidden);
}
