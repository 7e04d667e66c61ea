/*
 * Shows the chosen video, pictures and an add button as square cells, and lets pictures be dragged
 * onto one another. setCells is where content comes in: it drops stale thumbnails, starts decoding
 * new ones on worker threads and fixes the widget's size. Finished decodes return through
 * callbacks that check the grid and the picture are still there before storing anything. The mouse
 * handlers change only drag state and report the rest through actions_, so the cells stay as they
 * are until setCells is called again.
 */
#include "moments/moment_compose_grid.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "kit/app_theme.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "moments/moments_compose.h"

namespace {

constexpr double kRadius = 4;
constexpr double kRemove = 22, kRemoveMark = 15, kRemoveInset = 2;
constexpr double kPlay = 34, kPlus = 36, kRing = 22;

// Decoded at the longer side `side`: never the whole picture in memory.
QImage thumbOf(QByteArray bytes, int side) {
  // `bytes` is this call's own copy, so the buffer may point at it for the whole read on the
  // worker thread.
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  // Applies the orientation stored in the file, so phone photos stand upright.
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && std::max(full.width(), full.height()) > side) {
    // Expanding makes the shorter side reach `side`, which a cropped square needs: 4000 by 2000 at
    // 200 is read as 400 by 200. Pictures within `side` are read at their own size.
    reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
  }
  return reader.read();
}

// Everything is taken by value because the coroutine outlives the call that started it; a
// reference would dangle after the first suspension.
QCoro::Task<void> decodeOff(QPointer<QObject> owner, QByteArray bytes, int side, std::function<void(QImage)> done) {
  QImage image = co_await QtConcurrent::run(thumbOf, std::move(bytes), side);
  // Runs back on the thread that awaited, so `done` may touch widgets. The owner can have been
  // destroyed meanwhile, which the QPointer shows.
  if (owner) done(std::move(image));
}

void paintCover(QPainter& p, const QRect& box, const QImage& image, double opacity) {
  if (image.isNull()) return;
  // The largest centred part of the image with the box's proportions: a square box on 400 by 200
  // takes the 200 by 200 piece starting at x 100.
  QRect source(QPoint(0, 0), box.size().scaled(image.size(), Qt::KeepAspectRatio));
  source.moveCenter(image.rect().center());
  p.setOpacity(opacity);
  p.drawImage(box, image, source);
  p.setOpacity(1);
}

void paintCross(QPainter& p, const QRectF& box, const QColor& color, double width) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  const QRectF m = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
  p.drawLine(m.topLeft(), m.bottomRight());
  p.drawLine(m.topRight(), m.bottomLeft());
}

}  // namespace

MomentComposeGrid::MomentComposeGrid(Actions actions, TimerSource& clock, QWidget* parent)
    : ZkWidget(parent), actions_(std::move(actions)), clock_(clock) {
  setObjectName(QStringLiteral("composeGrid"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Moves arrive without a button held too, keeping pointer_ current.
  setMouseTracking(true);
}

void MomentComposeGrid::setCells(Cells cells, int width) {
  cells_ = std::move(cells);
  width_ = width;
  // Must come before the decodes below, which take their target size from side_.
  side_ = moments_compose::cellSide(width);
  // Thumbnails of pictures no longer on the page go with them.
  for (auto it = thumbs_.begin(); it != thumbs_.end();) {
    // Thumbnails are keyed by the picture's address. One left behind after its picture is freed
    // could be matched to a new picture at the same address.
    const bool kept = std::any_of(cells_.pictures.cbegin(), cells_.pictures.cend(),
                                  [&](const Picture& pic) { return pic.get() == it->first; });
    it = kept ? std::next(it) : thumbs_.erase(it);
  }
  for (const Picture& picture : cells_.pictures) decode(picture);
  // An unchanged cover is not decoded again. A new one clears the old image at once, so the dark
  // placeholder stands in until it is ready.
  if (cells_.cover != coverBytes_) {
    coverBytes_ = cells_.cover;
    cover_ = QImage();
    if (coverBytes_ && !coverBytes_->isEmpty()) {
      QPointer<MomentComposeGrid> self(this);
      const QByteArray wanted = *coverBytes_;
      decodeOff(QPointer<QObject>(this), wanted, std::lround(side_ * 2.0), [self, wanted](QImage image) {
        // A cover replaced while it decoded is not shown.
        if (!self || self->coverBytes_ != wanted) return;
        self->cover_ = std::move(image);
        self->update();
        emit self->thumbReady();
      });
    }
  }
  // paintEvent indexes the pictures with dragging_, so a drag of a picture that no longer exists
  // has to end here.
  if (dragging_ && *dragging_ >= cells_.pictures.size()) {
    dragging_.reset();
    target_.reset();
  }
  // A running timer is left alone so repeated calls do not stack or restart it. Each 16 ms tick
  // adds 0.02, so a turn takes 50 ticks, about 0.8 s.
  if (cells_.busy && !spin_.active()) {
    spin_ = clock_.repeating(std::chrono::milliseconds(16), [this] {
      turn_ = std::fmod(turn_ + 0.02, 1.0);
      update();
    });
  } else if (!cells_.busy) {
    spin_.cancel();
  }
  setFixedSize(width_, heightFor(cellCount()));
  updateGeometry();
  update();
}

void MomentComposeGrid::decode(const Picture& picture) {
  const PickedFile* key = picture.get();
  // Nothing to do for a picture without bytes, one already decoded or one still in work, so
  // setCells can call this for each picture every time.
  if (picture->bytes.isEmpty() || thumbs_.count(key) || decoding_.count(key)) return;
  // Holding the picture keeps its address from being reused while the worker runs, so `key` still
  // means the same picture when the result arrives.
  decoding_[key] = picture;
  const int at = std::lround(side_ * 2.0);
  QPointer<MomentComposeGrid> self(this);
  decodeOff(QPointer<QObject>(this), picture->bytes, at, [self, key](QImage image) {
    if (!self) return;
    const auto held = self->decoding_.find(key);
    if (held == self->decoding_.end()) return;
    const bool shown = std::any_of(self->cells_.pictures.cbegin(), self->cells_.pictures.cend(),
                                   [&](const Picture& pic) { return pic.get() == key; });
    self->decoding_.erase(held);
    // A picture removed during the decode is not stored. An unreadable one is stored as a null
    // image, which stops further attempts and paints as the placeholder.
    if (shown) self->thumbs_[key] = std::move(image);
    self->update();
    emit self->thumbReady();
  });
}

// True once an attempt has finished, even if the bytes could not be read.
bool MomentComposeGrid::decoded(int index) const {
  if (index < 0 || index >= cells_.pictures.size()) return false;
  return thumbs_.count(cells_.pictures[index].get()) > 0;
}

int MomentComposeGrid::cellCount() const {
  return (cells_.video ? 1 : 0) + static_cast<int>(cells_.pictures.size()) + (hasAddCell() ? 1 : 0);
}

// n cells need only n - 1 gaps, so one gap is added before dividing: width 320, side 100 and gap
// 10 give 330 / 110 = 3. At least 1, because cellRect divides by it.
int MomentComposeGrid::columns() const { return std::max(1, (width_ + kGap) / (side_ + kGap)); }

int MomentComposeGrid::heightFor(int cells) const {
  if (cells <= 0) return 0;
  // Rounds up: 4 cells in 3 columns are 2 rows, 210 high with side 100 and gap 10.
  const int rows = (cells + columns() - 1) / columns();
  return rows * side_ + (rows - 1) * kGap;
}

// Cells run left to right, then down: the video first if there is one, then the pictures, then the
// add cell. Painting and clicks count in the same order.
QRect MomentComposeGrid::cellRect(int cell) const {
  const int col = cell % columns(), row = cell / columns();
  return {col * (side_ + kGap), row * (side_ + kGap), side_, side_};
}

QRect MomentComposeGrid::removeRect(int cell) const {
  const QRect c = cellRect(cell);
  const int d = static_cast<int>(kRemove), inset = static_cast<int>(kRemoveInset);
  // QRect::right() is the last pixel inside, hence the + 1: a 100 wide cell at 0 puts the button
  // at 100 - 2 - 22 = 76.
  return {c.right() + 1 - inset - d, c.top() + inset, d, d};
}

QRect MomentComposeGrid::addRect() const { return hasAddCell() ? cellRect(cellCount() - 1) : QRect(); }

QSize MomentComposeGrid::sizeHint() const { return {width_, heightFor(cellCount())}; }

// The offered width is ignored; columns depend on the width given to setCells.
int MomentComposeGrid::heightForWidth(int) const { return heightFor(cellCount()); }

// Gives an index into the pictures, not a cell number, which is one higher when a video is
// present.
std::optional<int> MomentComposeGrid::pictureAt(QPointF at) const {
  for (int i = 0; i < cells_.pictures.size(); ++i) {
    if (pictureRect(i).contains(at.toPoint())) return i;
  }
  return std::nullopt;
}

// Grey with an icon until a usable thumbnail exists. Both branches leave the painter's opacity at
// 1.
void MomentComposeGrid::paintPicture(QPainter& p, const QRect& box, int index, double opacity) const {
  const QvTheme& t = *theme();
  const auto thumb = thumbs_.find(cells_.pictures[index].get());
  if (thumb != thumbs_.end() && !thumb->second.isNull()) {
    paintCover(p, box, thumb->second, opacity);
    return;
  }
  p.setOpacity(opacity);
  p.fillRect(box, t.dark ? QColor(0x37, 0x47, 0x4F) : QColor(0xE0, 0xE0, 0xE0));
  const double icon = box.width() * 0.36;
  zk_icons::paint(p, zk_icons::Icon::photoLibrary,
                  QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon), Zk::sub(t));
  p.setOpacity(1);
}

void MomentComposeGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QvTheme& t = *theme();
  auto clipTo = [&](const QRect& box) {
    QPainterPath path;
    path.addRoundedRect(QRectF(box), kRadius, kRadius);
    p.setClipPath(path);
  };
  auto removeButton = [&](int cell) {
    const QRectF r = removeRect(cell);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawEllipse(r);
    const QRectF mark(r.center().x() - kRemoveMark / 2, r.center().y() - kRemoveMark / 2, kRemoveMark, kRemoveMark);
    paintCross(p, mark, Qt::white, 1.8);
  };
  int cell = 0;
  if (cells_.video) {
    const QRect box = cellRect(cell);
    p.save();
    clipTo(box);
    if (cover_.isNull()) {
      p.fillRect(box, QColor(0x26, 0x32, 0x38));
    } else {
      paintCover(p, box, cover_, 1);
    }
    // The play glyph: a white triangle in the middle.
    const QPointF c = QRectF(box).center();
    const double h = kPlay * 0.62;
    QPainterPath play;
    play.moveTo(c.x() - h * 0.38, c.y() - h / 2);
    play.lineTo(c.x() + h * 0.55, c.y());
    play.lineTo(c.x() - h * 0.38, c.y() + h / 2);
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(play);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QRectF label = QRectF(box).adjusted(4, 4, -5, -4);
    const QString length = moments_compose::lengthLabel(cells_.seconds);
    p.setPen(QColor(0, 0, 0, 140));
    // A dark copy one pixel lower keeps the white length readable on bright covers.
    p.drawText(label.translated(0, 1), Qt::AlignRight | Qt::AlignBottom, length);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignRight | Qt::AlignBottom, length);
    p.restore();
    removeButton(cell);
    ++cell;
  }
  for (int i = 0; i < cells_.pictures.size(); ++i, ++cell) {
    const QRect box = cellRect(cell);
    p.save();
    clipTo(box);
    // The dragged picture stays faintly in its own cell while its copy follows the pointer.
    paintPicture(p, box, i, dragging_ == i ? 0.3 : 1.0);
    p.restore();
    if (target_ == i) {
      p.setPen(QPen(Zk::brand(), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
    removeButton(cell);
  }
  if (hasAddCell()) {
    const QRect box = cellRect(cell);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::field(t));
    p.drawRoundedRect(QRectF(box), kRadius, kRadius);
    const QPointF c = QRectF(box).center();
    if (cells_.busy) {
      p.setPen(QPen(Zk::brand(), 2.2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      const QRectF ring(c.x() - kRing / 2, c.y() - kRing / 2, kRing, kRing);
      // Angles are in sixteenths of a degree and positive ones run anticlockwise, so the minus
      // turns the ring clockwise; 270 degrees leave a quarter open.
      p.drawArc(ring, static_cast<int>(-turn_ * 360 * 16), 270 * 16);
    } else {
      p.setPen(QPen(Zk::sub(t), 2.4, Qt::SolidLine, Qt::RoundCap));
      const double h = kPlus * 0.36;
      p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
      p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
    }
  }
  if (dragging_) {
    // The picture under the pointer, faded so the target shows through.
    QRect box(QPoint(0, 0), QSize(side_, side_));
    box.moveCenter(pointer_.toPoint());
    p.save();
    clipTo(box);
    paintPicture(p, box, *dragging_, 0.85);
    p.restore();
  }
}

void MomentComposeGrid::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressAt_ = pointer_ = e->position();
  pressed_ = pictureAt(pressAt_);
  // Pressing the remove button starts no hold, so a slow click there still removes the picture.
  if (pressed_ && !removeRect((cells_.video ? 1 : 0) + *pressed_).contains(pressAt_.toPoint())) {
    hold_ = clock_.singleShot(kHold, [this] {
      if (!pressed_) return;
      dragging_ = pressed_;
      update();
    });
  }
}

void MomentComposeGrid::mouseMoveEvent(QMouseEvent* e) {
  // Recorded before the drag begins too, so when the hold fires the picture appears where the
  // pointer is now, not where it was pressed.
  pointer_ = e->position();
  if (!dragging_) return;
  const std::optional<int> over = pictureAt(pointer_);
  // A picture is no target for itself; letting go there or off the pictures moves nothing.
  target_ = over && *over != *dragging_ ? over : std::nullopt;
  update();
}

void MomentComposeGrid::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Comes first, or a quick click would turn into a drag after the button is already up.
  hold_.cancel();
  const QPoint at = e->position().toPoint();
  if (dragging_) {
    const int from = *dragging_;
    const std::optional<int> to = target_;
    // The drag is cleared before the action runs, which may call setCells. The return keeps the
    // end of a drag from also counting as a click.
    dragging_.reset();
    target_.reset();
    pressed_.reset();
    update();
    if (to && actions_.move) actions_.move(from, *to);
    return;
  }
  pressed_.reset();
  // A copy: an action may rebuild the grid.
  const Actions act = actions_;
  int cell = 0;
  if (cells_.video) {
    if (removeRect(0).contains(at) && act.removeVideo) act.removeVideo();
    // The rest of the video cell takes no action on a click.
    if (cellRect(0).contains(at)) return;
    ++cell;
  }
  for (int i = 0; i < cells_.pictures.size(); ++i, ++cell) {
    // Tested before the cell, since the button lies inside it and would otherwise open the
    // picture.
    if (removeRect(cell).contains(at)) {
      if (act.removePicture) act.removePicture(i);
      return;
    }
    if (cellRect(cell).contains(at)) {
      if (act.open) act.open(i);
      return;
    }
  }
  // While busy the cell shows the ring and ignores clicks.
  if (hasAddCell() && cellRect(cell).contains(at) && !cells_.busy && act.add) act.add();
}
