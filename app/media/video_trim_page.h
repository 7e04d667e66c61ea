#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/platform_bridge_media.h"
#include "kit/zk_style_views.h"
#include "media/media_work.h"
#include "media/video_player.h"
#include "media/video_trim_rules.h"

class QTimer;

// The page on which the user cuts a span out of a local video, mutes it
// and picks a quality. It closes with the host's `TrimmedClip` after
// "完成", and with nothing when closed (its close button, Escape). The
// span is chosen on a strip of the host's thumbnails with two handles and
// a playhead; the preview loops within it.
class VideoTrimPage : public ZkWidget {
  Q_OBJECT

 public:
  using PlayerMaker = std::function<VideoPlayerRef(const QString& path)>;

  struct Inputs {
    QString path;
    QString quality = QStringLiteral("original");
    qint64 size = 0;   // bytes; 0 or less: unknown
    qint64 maxMs = 0;  // 0 or less: no maximum
  };

  // Players come from `makePlayer` (the application's local-file players
  // by default).
  // The host behind `media` reads the thumbnails and trims.
  VideoTrimPage(Inputs in, platform_bridge_io::HostMedia media, PlayerMaker makePlayer = {}, QWidget* parent = nullptr);
  ~VideoTrimPage() override;

  // ---- what the page shows
  bool loading() const { return !player_ && !error_; }
  std::optional<QString> error() const { return error_; }
  bool exporting() const { return exporting_; }
  const video_trim::Span& span() const { return span_; }
  video_trim::Drag dragMode() const { return drag_; }
  QString quality() const { return quality_; }
  bool muted() const { return muted_; }
  int thumbCount() const { return static_cast<int>(thumbs_.size()); }
  QString clockText() const { return video_trim::clockLine(span_); }
  // "最长 30 秒", or "" without a maximum.
  QString maxText() const;
  QString actionText() const;
  // The size line under each quality choice, in display order.
  QStringList chipSizes() const;
  const VideoPlayerRef& player() const { return player_; }

  // ---- what a user does (the pointer and keys run these)
  void close();
  void tapStrip(double x);
  void beginDrag(double x);
  void dragTo(double x);
  void endDrag();
  void togglePlay();
  void toggleMute();
  void selectQuality(const QString& key);
  QCoro::Task<void> exportClip();

  // Where the strip lies, in logical pixels of the page.
  QRectF stripRect() const;

  // The quality keys in display order.
  static const QStringList& qualityKeys();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  struct Layout {
    QRectF header, close, action, video, clock, maxLine, strip, mute, error;
    QList<QRectF> chips;
  };
  Layout layoutNow() const;
  QCoro::Task<void> open();
  QCoro::Task<void> loadThumbs();
  void keepInRange();
  void seekStart();
  void spin();
  void paintStrip(QPainter& p, const QRectF& strip) const;
  qint64 playhead() const;

  Inputs in_;
  platform_bridge_io::HostMedia media_;
  PlayerMaker makePlayer_;
  VideoPlayerRef player_;
  video_trim::Span span_;
  bool muted_ = false;
  QString quality_;
  bool exporting_ = false;
  video_trim::Drag drag_ = video_trim::Drag::none;
  std::optional<QString> error_;
  QList<QImage> thumbs_;
  bool started_ = false;
  // The pointer's press: on the strip (a tap or a drag) or elsewhere.
  std::optional<QPointF> press_;
  bool pressOnStrip_ = false;
  QTimer* spinner_ = nullptr;
  double turn_ = 0;
};
