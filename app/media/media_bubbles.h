#pragma once

#include <optional>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>

#include "core/alive_guard.h"
#include "core/platform_bridge_media.h"
#include "kit/foreign_bubbles.h"
#include "media/media_bubble_rules.h"
#include "media/picture_provider.h"

class DownloadCenter;
class Endpoints;

// The chat's photo and video bubble, album mosaic and file row, painted
// into the message list's cached row pictures. The painter keeps what it
// learned per message (picture source, ratio, a failed frame) and the
// loads it runs; everything slow (decoding, frames, the network) happens
// on workers or the host, and a load that ends tells the list which rows
// to repaint, or to lay out again when a ratio arrived. One painter per
// list: it dies with the list and its late answers touch nothing.
class MediaBubbles : public QObject, public ForeignBubbles {
  Q_OBJECT

 public:
  // Videos' first frames come from the server of `endpoints`, which
  // outlive the painter.
  explicit MediaBubbles(const Endpoints& endpoints, DownloadCenter* downloads = nullptr,
                        QObject* parent = nullptr);
  ~MediaBubbles() override;
  // Where the videos' first frames are made; none makes none.
  void setHostMedia(platform_bridge_io::HostMedia media) { media_ = media; }

  QSizeF measure(const Args& args, double maxWidth) const override;
  void paint(QPainter& p, const QRectF& rect, const Args& args) const override;
  int tileAt(const Args& args, const QRectF& rect, QPointF pos) const override;
  std::optional<Kind> cardKind(const TextMessage&) const override { return std::nullopt; }
  bool framed(Kind kind) const override { return kind == Kind::visual || kind == Kind::album; }
  RowHit hit(const Args& args, const QRectF& rect, QPointF pos) const override;
  QList<Cell> cells(const Args& args, const QRectF& rect) const override;
  bool animated(const Args& args) const override;

  // What the bubble of a photo or video message stacks now, and its ratio.
  media_bubble_rules::VisualStack stackOf(const Args& args) const;
  std::optional<double> ratioOf(const TextMessage& message) const;
  // The status line a file row of the message shows now.
  media_bubble_rules::FileStatus fileStatusOf(const TextMessage& message) const;
  // Loads of pictures started, and frame requests asked, so far.
  int loadsStarted() const { return loads_; }
  int framesAsked() const { return framesAsked_; }

 private:
  // What one shown message (a bubble, an album cell) resolved.
  struct Seen {
    QString id, url, key;
    const char* bytes = nullptr;  // the identity of its local bytes
    bool video = false;
    PictureRef source;
    std::optional<double> ratio;
    bool frameFailed = false;
    // What the cell showed before its source changed, drawn while the new
    // picture loads; dropped once that one is shown.
    QImage previous;
  };
  struct Layout;

  Seen& seen(const TextMessage& message, bool probe) const;
  void resolve(Seen& s, const TextMessage& message, bool probe) const;
  QCoro::Task<void> askFrame(TextMessage message, bool probe) const;
  // The picture of a source now: ready, loading (a load is then running),
  // failed or none.
  media_bubble_rules::Load picture(const PictureRef& source, const QString& id, QImage* out) const;
  void loaded(const QString& providerKey, const QImage& image, bool ok) const;

  Layout visualLayout(const Args& args, double width) const;
  Layout albumLayout(const Args& args, double width) const;
  media_bubble_rules::VisualInputs inputsOf(const Args& args, const Seen& s) const;
  QImage haze(QSizeF size, bool dark, double dpr) const;

  void paintVisual(QPainter& p, const QRectF& rect, const Args& args) const;
  void paintAlbum(QPainter& p, const QRectF& rect, const Args& args) const;
  void paintFile(QPainter& p, const QRectF& rect, const Args& args) const;
  QSizeF measureFile(const Args& args, double maxWidth) const;

  const Endpoints& endpoints_;
  platform_bridge_io::HostMedia media_;
  QPointer<DownloadCenter> downloads_;
  mutable QHash<QString, Seen> seen_;
  // Provider key → the messages waiting for its picture, and where the
  // load started (the media key whose ratio it learns).
  struct Waiting {
    QSet<QString> ids;
    QString mediaKey;
    bool probe = false;
  };
  mutable QHash<QString, Waiting> loading_;
  mutable QSet<QString> failed_;
  mutable QHash<QString, QImage> hazes_;
  mutable QSet<QString> fileRows_;
  mutable int loads_ = 0;
  mutable int framesAsked_ = 0;
  AliveGuard alive_;
};
