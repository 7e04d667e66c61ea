#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QTransform>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/endpoints.h"
#include "core/owner_scope.h"
#include "media/picture_provider.h"

// Where a viewer's picture page gets what it shows besides the message
// itself: the finished download of a URL and a one-off fetch of its bytes.
struct PhotoPaneSources {
  std::function<std::optional<QString>(const QString& url)> cachedPath;
  // The pane's scope aborts a fetch still running when the pane goes.
  std::function<QCoro::Task<std::optional<QByteArray>>(QString url, ScopeToken scope)> fetch;
  // Where stored URLs are fetched from: the build's service unless given.
  Endpoints endpoints{Endpoints::Config::built()};
};

// One picture page of the media viewer. It shows the preview at once and
// the picture, decoded on a worker at the size it is shown (device pixels),
// once it is there; decoded larger only as far as the zoom needs. While it
// is the current page it zooms (1..5, a trackpad pinch or Ctrl+wheel under
// the pointer, keys about its centre) and pans while zoomed; unzoomed, the
// pointer's presses go to the viewer beneath.
class PhotoPane : public QWidget {
  Q_OBJECT

 public:
  enum class Source { none, bytes, pulled, file, network };

  PhotoPane(QString key, QString url, std::optional<QByteArray> bytes, PictureRef preview, PhotoPaneSources sources,
            QWidget* parent = nullptr);
  ~PhotoPane() override;

  // Whether the pane is the viewer's current page; a pane that stops being
  // it goes back to the whole picture.
  void setActive(bool active);
  bool active() const { return _active; }
  // A preview the opener already holds, in place of the shared one.
  void setPreviewImage(const QImage& image);
  // New message media: what was pulled for the old one is forgotten.
  void setMedia(QString url, std::optional<QByteArray> bytes);

  // Called with the new zoomed flag when it changes.
  std::function<void(bool zoomed)> onZoomChanged;
  // Zooms about the pane's centre, keeping the pan; 0 resets.
  void zoomBy(double factor);
  bool zoomed() const { return _zoomed; }
  const QTransform& transform() const { return _transform; }

  Source source() const;
  bool pulling() const { return _pulling; }
  bool pullFailed() const { return _pullFailed; }
  // The picture shown now: the loaded one, else the preview; null for none.
  QImage shownImage() const;
  // The failure text is on screen.
  bool showsFailure() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void load();
  void loaded(int generation, int width, const QImage& image);
  void loadFailed(int generation);
  void pullIfNeeded();
  QCoro::Task<void> pull();
  void readZoom();
  void setZoomed(bool zoomed);
  void interact(const QTransform& next);
  // Device pixels wide the picture is wanted at now.
  int wantedWidth() const;
  // `shown` at `size` (logical pixels), scaled once and kept while neither
  // changes.
  const QImage& fittedTo(const QImage& shown, QSizeF size);

  QString _key;
  QString _url;
  std::optional<QByteArray> _bytes;
  PictureRef _preview;
  PhotoPaneSources _sources;
  bool _active = false;

  QTransform _transform;
  bool _zoomed = false;
  std::optional<QPointF> _panFrom;

  QImage _image;
  QImage _previewImage;
  int _imageWidth = 0;  // the width asked when `_image` came
  // The picture as it stands unzoomed, in device pixels: a page sliding in
  // or out, or repainted under the bars, draws it without scaling again.
  QImage _fitted;
  qint64 _fittedFrom = 0;  // the cache key of the picture it was made of
  bool _loadFailed = false;
  int _generation = 0;
  std::optional<QByteArray> _pulled;
  bool _pulling = false;
  bool _pullFailed = false;
  OwnerScope _scope;  // last: the fetch is aborted before the rest goes
};
