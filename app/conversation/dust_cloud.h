#pragma once

#include <functional>
#include <vector>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/clock.h"

class MessageList;
class QPainter;
class QVariantAnimation;

// Deleted rows break up into small squares that fly up and to the right,
// shrink and fade, while the list closes the gap.
namespace dust_cloud {

inline constexpr int kMaxPieces = 30;
inline constexpr int kHideMs = 320;
inline constexpr int kCloudMs = 1100;
inline constexpr int kKeepHiddenMs = 4000;

// The picture of one row. `image` holds the row as drawn at `ratio` pixels
// per logical pixel, as straight RGBA bytes the grains sample; `drawn` is
// the same picture premultiplied, which the cloud turns into its sprite.
// `rect` is the row's place in window coordinates.
struct DustPiece {
  QImage image;
  QImage drawn;
  QRectF rect;
  double ratio = 1;

  DustPiece();
  DustPiece(const DustPiece&);
  DustPiece& operator=(const DustPiece&);
  ~DustPiece();
};

// One square of a row: where it lies in the picture (pixels) and in the
// window at rest (logical), how far it flies, and when it starts as a
// share of the cloud's time.
struct DustGrain {
  QRect source;
  QPointF origin;
  QPointF drift;
  double delay = 0;
};

// Pictures alive now, on any thread; tests check every path frees them.
int livePieces();

// Pictures are taken at the window's pixel ratio, but at most 2.
double ratioFor(double devicePixelRatio);
// Whether a row's rectangle overlaps the list's; touching edges do not.
bool overlaps(const QRectF& row, const QRectF& clip);
// The row's picture at `ratio` for `rect`; any thread.
DustPiece makePiece(const QImage& picture, const QRectF& rect, double ratio);
// The grain edge in logical pixels: coarser as the rows' area grows, so a
// cloud keeps to about 31,000 grains.
double grainEdge(const QList<DustPiece>& pieces);
// The squares of a piece, rows top to bottom and columns left to right;
// none where the centre pixel is nearly transparent. `random` gives
// doubles in [0, 1).
QList<DustGrain> grainsOf(const DustPiece& piece, const std::function<double()>& random, double edge);
// Every piece's grains from one generator.
QList<QList<DustGrain>> grainsOfAll(const QList<DustPiece>& pieces);
// One frame at `progress` (0 … 1), in window coordinates, clipped to the
// list; each piece's grains go in one sprite draw from its picture.
void paintFrame(QPainter& p, const QList<DustPiece>& pieces, const QList<QPixmap>& sprites,
                const QList<QList<DustGrain>>& grains, double progress, const QRectF& clip);

}  // namespace dust_cloud

// The cloud, in the window's overlay above everything else: it lets every
// pointer event through and plays on when the conversation closes or shows
// another thread. It removes itself when its 1100 ms clock ends, letting
// its pictures go at once.
class DustCloud : public QWidget {
  Q_OBJECT

 public:
  DustCloud(QWidget* window, QList<dust_cloud::DustPiece> pieces, QList<QList<dust_cloud::DustGrain>> grains,
            const QRectF& clip);
  ~DustCloud() override;
  double progress() const { return progress_; }
  const QList<dust_cloud::DustPiece>& pieces() const { return pieces_; }
  const QList<QList<dust_cloud::DustGrain>>& grains() const { return grains_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void finish();

  QList<dust_cloud::DustPiece> pieces_;
  QList<QPixmap> sprites_;
  QList<QList<dust_cloud::DustGrain>> grains_;
  QRectF clip_;
  double progress_ = 0;
  QVariantAnimation* clock_;
};

// The pane's part of the deletion effect: it captures the rows on screen,
// hides them while the list closes, and starts the cloud.
class PaneDust : public QObject {
  Q_OBJECT

 public:
  PaneDust(MessageList* list, std::function<void()> repaint, TimerSource& timers, QObject* parent = nullptr);
  ~PaneDust() override;

  // Returns 320 ms after the rows were hidden, or at once when there is
  // nothing to hide or no list on screen. The pane may go while it runs.
  QCoro::Task<> disintegrate(QStringList ids);
  // The rows hidden for a deletion.
  const QSet<QString>& dusting() const { return dusting_; }

 private:
  void hide(const QStringList& ids);

  QPointer<MessageList> list_;
  std::function<void()> repaint_;
  TimerSource& timers_;
  QSet<QString> dusting_;
  std::vector<TimerHandle> showAgain_;
};
