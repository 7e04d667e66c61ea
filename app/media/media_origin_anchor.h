#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

class MediaOrigins;
class QGraphicsOpacityEffect;

// Wraps a thumbnail widget (a shared-media tile, a notice picture) so that
// the media viewer can fly from it and back: registered under its media key
// while shown, and its child drawn transparent, keeping its place, while the
// viewer shows that key. Lists that paint their cells register sites of
// their own instead.
class MediaOriginAnchor : public QWidget {
  Q_OBJECT

 public:
  MediaOriginAnchor(QWidget* child, QString mediaKey, double radius, std::optional<double> aspect = std::nullopt,
                    QWidget* parent = nullptr, MediaOrigins* origins = nullptr);
  ~MediaOriginAnchor() override;

  void setMediaKey(const QString& key);
  void setShape(double radius, std::optional<double> aspect);
  const QString& mediaKey() const { return _key; }
  QWidget* child() const { return _child; }
  // Whether the child is drawn transparent now.
  bool childHidden() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void enlist();
  void leave();
  void followViewer();

  MediaOrigins& _origins;
  QPointer<QWidget> _child;
  QString _key;
  double _radius;
  std::optional<double> _aspect;
  bool _listed = false;
  QGraphicsOpacityEffect* _fade = nullptr;
};
