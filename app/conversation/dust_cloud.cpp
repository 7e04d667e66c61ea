/*
 * Turns pictures of deleted rows into flying grains. PaneDust captures the rows on the GUI thread,
 * a worker cuts them into pieces and grains, and back on the pane's side the rows are hidden and a
 * DustCloud is put over the window. The cloud then only advances one progress value; each frame
 * derives every grain's place, size and opacity from that value and the grain's fixed delay and
 * drift. Pieces, sprites and grains are parallel lists matched by index.
 */
#include "conversation/dust_cloud.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>

#include <QFuture>
#include <QHash>
#include <QPainter>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "conversation/message_list.h"
#include "kit/zk_overlays.h"

using namespace std::chrono_literals;

namespace dust_cloud {

namespace {

// Atomic because pieces are created and destroyed on the worker as well as on the GUI thread.
std::atomic<int> piecesAlive{0};

// A grain flies for this share of the cloud's time.
constexpr double kFlight = 0.44;
// Grains at a row's right edge start this share later than at its left.
constexpr double kSweep = 0.42;
// Random extra delay. The three shares add up to 0.42 + 0.14 + 0.44 = 1, so even the last grain
// lands by the time progress reaches 1; raising one of them means lowering another.
constexpr double kJitter = 0.14;
constexpr int kMinAlpha = 24;

// The kit's ease-out cubic, read from a table: a frame evaluates it for
// every grain.
double easeOutCubic(double t) {
  // The table has 1025 entries so that both ends are exact; the clamp keeps the index within 0 to
  // 1024, and t = 0.5 reads entry 512.
  constexpr int kSteps = 1024;
  static const std::array<float, kSteps + 1> table = [] {
    std::array<float, kSteps + 1> out{};
    const QEasingCurve curve = zk_style::zkCurve(zk_style::ZkCurve::easeOutCubic);
    for (int i = 0; i <= kSteps; ++i) out[static_cast<size_t>(i)] = static_cast<float>(curve.valueForProgress(double(i) / kSteps));
    return out;
  }();
  return table[static_cast<size_t>(std::lround(std::clamp(t, 0.0, 1.0) * kSteps))];
}

}  // namespace

DustPiece::DustPiece() { ++piecesAlive; }
// With the copy operations declared there is no implicit move, so moving a piece also lands here
// and the count stays one per object. The images are implicitly shared, which keeps such a copy
// cheap.
DustPiece::DustPiece(const DustPiece& other) : image(other.image), drawn(other.drawn), rect(other.rect), ratio(other.ratio) {
  ++piecesAlive;
}
// Both objects are already counted, so assignment leaves the count alone.
DustPiece& DustPiece::operator=(const DustPiece&) = default;
DustPiece::~DustPiece() { --piecesAlive; }

int livePieces() { return piecesAlive.load(); }

double ratioFor(double devicePixelRatio) { return std::min(devicePixelRatio, 2.0); }

bool overlaps(const QRectF& row, const QRectF& clip) {
  return !(row.right() <= clip.left() || clip.right() <= row.left() || row.bottom() <= clip.top() ||
           clip.bottom() <= row.top());
}

DustPiece makePiece(const QImage& picture, const QRectF& rect, double ratio) {
  DustPiece piece;
  piece.rect = rect;
  piece.ratio = ratio;
  // The small subtraction absorbs floating-point error: a product of 200.0000001 gives 200 pixels,
  // not 201. At least one pixel is kept each way.
  const QSize size(std::max(1, static_cast<int>(std::ceil(rect.width() * ratio - 1e-6))),
                   std::max(1, static_cast<int>(std::ceil(rect.height() * ratio - 1e-6))));
  QImage drawn = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // A picture drawn at a higher ratio is drawn again at the one we keep.
  if (drawn.size() != size) drawn = drawn.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  drawn.setDevicePixelRatio(1);
  piece.image = drawn.convertToFormat(QImage::Format_RGBA8888);
  piece.drawn = std::move(drawn);
  return piece;
}

double grainEdge(const QList<DustPiece>& pieces) {
  double area = 0;
  for (const DustPiece& p : pieces) area += p.rect.width() * p.rect.height();
  // The grain count is about area / edge², which is 14000 / 0.45 ≈ 31,100. An area of 800 × 600
  // gives an edge of about 3.9; below 280,000 square units the floor of 3 applies and there are
  // fewer grains.
  return std::max(3.0, std::sqrt(area * 0.45 / 14000));
}

QList<DustGrain> grainsOf(const DustPiece& piece, const std::function<double()>& random, double edge) {
  QList<DustGrain> out;
  const QImage& img = piece.image;
  const int w = img.width(), h = img.height();
  if (w <= 0 || h <= 0 || img.format() != QImage::Format_RGBA8888) return out;
  // From here on sizes are in picture pixels: an edge of 3 at ratio 2 makes squares of 6 pixels.
  const int d = std::max(2, static_cast<int>(std::lround(edge * piece.ratio)));
  const int half = d / 2;
  for (int top = 0; top < h; top += d) {
    // One pixel at the centre stands for the whole square; the clamp keeps the sample inside the
    // picture for cut-off squares at the bottom, as the one below does at the right.
    const uchar* line = img.constScanLine(std::min(h - 1, top + half));
    for (int left = 0; left < w; left += d) {
      const int column = std::min(w - 1, left + half);
      if (line[column * 4 + 3] < kMinAlpha) continue;
      DustGrain g;
      g.source = QRect(left, top, d, d);
      g.origin = QPointF(piece.rect.left() + left / piece.ratio, piece.rect.top() + top / piece.ratio);
      const double r1 = random(), r2 = random(), r3 = random();
      // Logical pixels: 24 to 94 to the right and 18 to 82 up, since y grows downwards.
      g.drift = QPointF(24 + 70 * r1, -(18 + 64 * r2));
      // A grain halfway across with r3 = 0.5 waits 0.21 + 0.07 = 0.28 of the cloud's time.
      g.delay = double(left) / w * kSweep + kJitter * r3;
      out << g;
    }
  }
  return out;
}

QList<QList<DustGrain>> grainsOfAll(const QList<DustPiece>& pieces) {
  std::mt19937_64 generator(std::random_device{}());
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const std::function<double()> random = [&] { return uniform(generator); };
  // The edge comes from the area of all pieces together, so the grain budget is shared by the
  // cloud and not granted to each row.
  const double edge = grainEdge(pieces);
  QList<QList<DustGrain>> out;
  for (const DustPiece& p : pieces) out << grainsOf(p, random, edge);
  return out;
}

void paintFrame(QPainter& p, const QList<DustPiece>& pieces, const QList<QPixmap>& sprites,
                const QList<QList<DustGrain>>& grains, double progress, const QRectF& clip) {
  p.save();
  p.setClipRect(clip, Qt::IntersectClip);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  std::vector<QPainter::PixmapFragment> fragments;
  const qsizetype n = std::min({pieces.size(), sprites.size(), grains.size()});
  for (qsizetype i = 0; i < n; ++i) {
    const QPixmap& sprite = sprites[i];
    const double ratio = pieces[i].ratio;
    const int W = sprite.width(), H = sprite.height();
    fragments.clear();
    fragments.reserve(static_cast<size_t>(grains[i].size()));
    for (const DustGrain& g : grains[i]) {
      // Before its delay a grain has t = 0 and is drawn at rest, full size and opaque, so the
      // row's picture stands in for the hidden row. With delay 0.28 and progress 0.5, t is 0.5:
      // the grain has covered 87.5 % of its drift, at three quarters of its size and half opacity.
      const double t = std::clamp((progress - g.delay) / kFlight, 0.0, 1.0);
      if (t >= 1) continue;
      // The squares at the right and bottom edges reach past the picture.
      const int sw = std::min(g.source.width(), W - g.source.left());
      const int sh = std::min(g.source.height(), H - g.source.top());
      if (sw <= 0 || sh <= 0) continue;
      const double e = easeOutCubic(t);
      // Dividing by the ratio turns picture pixels into logical ones: at ratio 2 a resting grain
      // is drawn at scale 0.5.
      const double k = (1 - 0.5 * t) / ratio;
      const double x = g.origin.x() + g.drift.x() * e;
      const double y = g.origin.y() + g.drift.y() * e;
      // A fragment is placed by its centre; the grain shrinks toward its top-left corner.
      fragments.push_back(QPainter::PixmapFragment::create(QPointF(x + sw * k / 2, y + sh * k / 2),
                                                           QRectF(g.source.left(), g.source.top(), sw, sh), k, k,
                                                           0, 1 - t));
    }
    if (!fragments.empty()) p.drawPixmapFragments(fragments.data(), static_cast<int>(fragments.size()), sprite);
  }
  p.restore();
}

}  // namespace dust_cloud

// ------------------------------------------------------------ DustCloud

DustCloud::DustCloud(QWidget* window, QList<dust_cloud::DustPiece> pieces, QList<QList<dust_cloud::DustGrain>> grains,
                     const QRectF& clip)
    : QWidget(window), pieces_(std::move(pieces)), grains_(std::move(grains)), clip_(clip),
      clock_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("dustCloud"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  for (dust_cloud::DustPiece& p : pieces_) {
    // The cloud draws from its own sprites; the premultiplied copy goes.
    sprites_ << QPixmap::fromImage(std::move(p.drawn), Qt::NoFormatConversion);
    p.drawn = QImage();
  }
  // Drawn only over the list: the cloud covers no more of the window.
  setGeometry(clip.toAlignedRect());
  clock_->setStartValue(0.0);
  clock_->setEndValue(1.0);
  clock_->setDuration(dust_cloud::kCloudMs);
  connect(clock_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    update();
  });
  connect(clock_, &QVariantAnimation::finished, this, [this] { finish(); });
  raise();
  show();
  clock_->start();
}

DustCloud::~DustCloud() = default;

void DustCloud::finish() {
  progress_ = 1;
  pieces_.clear();
  sprites_.clear();
  grains_.clear();
  hide();
  // This runs inside a signal of the clock, which is a child of the cloud; deleting at once would
  // destroy the sender while it is still emitting.
  deleteLater();
}

void DustCloud::paintEvent(QPaintEvent*) {
  if (pieces_.isEmpty()) return;
  QPainter p(this);
  // The grains are in window coordinates: with the cloud at (300, 60), window point (310, 70) must
  // land on (10, 10).
  p.translate(-pos());
  dust_cloud::paintFrame(p, pieces_, sprites_, grains_, progress_, clip_);
}

// ------------------------------------------------------------ PaneDust

namespace {

// Holds a QImage because the worker reads it, and a QPixmap belongs to the GUI thread.
struct Shot {
  QImage picture;
  QRectF rect;
};

struct Made {
  QList<dust_cloud::DustPiece> pieces;
  QList<QList<dust_cloud::DustGrain>> grains;
};

}  // namespace

PaneDust::PaneDust(MessageList* list, std::function<void()> repaint, TimerSource& timers, QObject* parent)
    : QObject(parent), list_(list), repaint_(std::move(repaint)), timers_(timers) {}

PaneDust::~PaneDust() = default;

QCoro::Task<> PaneDust::disintegrate(QStringList ids) {
  QStringList order;
  QSet<QString> seen;
  for (const QString& id : ids) {
    if (!seen.contains(id)) {
      seen.insert(id);
      order << id;
    }
  }
  MessageList* list = list_;
  QWidget* window = list ? list->window() : nullptr;
  // Nothing to hide, or no list laid out on screen: the caller deletes
  // without the effect.
  if (order.isEmpty() || !list || !window || !list->isVisible() || list->viewport()->width() <= 0 ||
      list->viewport()->height() <= 0) {
    co_return;
  }
  // The whole list box, its scroll bar included, is the cloud's room.
  const QRectF clip(QPointF(list->mapTo(window, QPoint(0, 0))), QSizeF(list->size()));
  const QPointF rowOrigin(list->viewport()->mapTo(window, QPoint(0, 0)));
  const double ratio = dust_cloud::ratioFor(window->devicePixelRatioF());
  list->placedRows();
  QHash<QString, int> index;
  for (int i = 0; i < list->rows().size(); ++i) index.insert(list->rows()[i].id, i);
  QList<Shot> shots;
  for (const QString& id : order) {
    // The cap limits the pictures only; ids past it are still hidden below.
    if (shots.size() >= dust_cloud::kMaxPieces) break;
    // A row already leaving stays where it is going.
    if (dusting_.contains(id) || !index.contains(id)) continue;
    const std::optional<QRectF> at = list->rowRect(index.value(id));
    if (!at || at->isEmpty()) continue;
    const QRectF rect = at->translated(rowOrigin);
    if (!dust_cloud::overlaps(rect, clip)) continue;
    const QPixmap picture = list->rowPicture(id);
    if (picture.isNull()) continue;
    shots << Shot{picture.toImage(), rect};
  }

  // Converting and cutting the pictures runs on a worker.
  QPointer<PaneDust> self(this);
  TimerSource* timers = &timers_;
  QFuture<Made> making = QtConcurrent::run([shots, ratio] {
    Made made;
    for (const Shot& s : shots) made.pieces << dust_cloud::makePiece(s.picture, s.rect, ratio);
    made.grains = dust_cloud::grainsOfAll(made.pieces);
    return made;
  });
  Made made = co_await making;
  making = QFuture<Made>();  // the future's copy of the pictures goes now
  // The pane went meanwhile: its pictures go with `made`, nothing hides.
  if (!self || !self->list_) co_return;

  // Every requested id is hidden, also those without a picture. There is no suspension between
  // this and the cloud's start, so the grains take over as the rows go.
  self->hide(order);
  if (!made.pieces.isEmpty()) {
    QWidget* top = self->list_->window();
    new DustCloud(top, std::move(made.pieces), std::move(made.grains), clip);
  }
  // The wait is shorter than the cloud's 1100 ms, so the caller carries on while grains are still
  // flying.
  co_await timers->sleep(std::chrono::milliseconds(dust_cloud::kHideMs));
}

void PaneDust::hide(const QStringList& ids) {
  for (const QString& id : ids) dusting_.insert(id);
  if (repaint_) repaint_();
  // A row whose deletion failed shows again.
  std::erase_if(showAgain_, [](const TimerHandle& h) { return !h.active(); });
  showAgain_.push_back(timers_.singleShot(std::chrono::milliseconds(dust_cloud::kKeepHiddenMs), [this, ids] {
    for (const QString& id : ids) dusting_.remove(id);
    if (repaint_) repaint_();
  }));
}
