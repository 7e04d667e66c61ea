/*
 * Runs the life of a crop page: decode the picture on a worker, let the user adjust the crop, then
 * rasterise and encode on a worker and close with the bytes. The base starts the decode on first
 * show and calls loaded() once the full picture is stored, which is when the subclasses can work
 * out their geometry. Painting, hit tests and drags use logical pixels, so mouse positions and
 * widget sizes are divided by scale() first. The subclasses hold the crop state and hand save() a
 * renderer carrying a copy of it. Widget state is touched on the GUI side of each co_await, after
 * checking that the page still exists.
 */
#include "media/crop_page.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_icons.h"
#include "media/editing_views.h"
#include "media/markup_rules.h"

using l10n::L;
namespace ev = editing_views;

namespace {

// Height of the title bar in logical pixels: presses above it count as header presses, and body()
// begins below it.
constexpr double kHeader = 52;

}  // namespace

// ------------------------------------------------------------ CropPageBase

CropPageBase::CropPageBase(QByteArray bytes, QString title, QString action, bool dark, QWidget* parent)
    : ZkWidget(parent),
      dark_(dark),
      bytes_(std::move(bytes)),
      title_(std::move(title)),
      action_(std::move(action)),
      encoder_([](const QImage& image) { return markup::pngOf(image); }) {
  setFocusPolicy(Qt::StrongFocus);
  spinner_ = new QTimer(this);
  spinner_->setInterval(50);
  // The timer stops itself at the first tick after loading() turns false, whether through a
  // picture or an error. Each tick adds 0.06 and wraps at 1, so a cycle takes about 17 ticks of 50
  // ms, some 0.83 s.
  connect(spinner_, &QTimer::timeout, this, [this] {
    if (!loading()) {
      spinner_->stop();
      return;
    }
    turn_ = std::fmod(turn_ + 0.06, 1.0);
    update();
  });
  spinner_->start();
}

// Both pictures are moved out, so the members destroyed after this body hold no pixels.
CropPageBase::~CropPageBase() { editing_views::dropOffThread({std::move(image_), std::move(shown_)}); }

QString CropPageBase::actionText() const { return saving_ ? L(QStringLiteral("处理中")) : L(action_); }

void CropPageBase::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  // A widget gets a show event each time it reappears; the flag keeps the decode to the first one.
  if (started_) return;
  started_ = true;
  load();
}

QCoro::Task<void> CropPageBase::load() {
  const QPointer<CropPageBase> self(this);
  QFuture<editing_views::DecodedPicture> decoding =
      QtConcurrent::run(editing_views::decodeForScreen, bytes_, editing_views::screenEdge(this));
  const editing_views::DecodedPicture decoded = co_await decoding;
  // The page may be closed and deleted while the worker decodes, so no member may be touched
  // before this check.
  if (!self) co_return;
  if (decoded.image.isNull()) {
    error_ = L(QStringLiteral("这张图片打不开"));
  } else {
    // Both pictures must be set before loaded(), since the overrides read image().size(). Setting
    // image_ also ends loading() and enables the action.
    image_ = decoded.image;
    shown_ = decoded.shown;
    loaded();
  }
  update();
}

void CropPageBase::back() { PageStack::closePage(this); }

QCoro::Task<void> CropPageBase::save() {
  // Refuses a save without a picture and a second one while the first runs, so callers need not
  // check.
  if (!actionEnabled()) co_return;
  saving_ = true;
  update();
  const QPointer<CropPageBase> self(this);
  // The renderer is made here on the calling thread, and the worker gets copies of the image,
  // renderer and encoder. It never reaches into the page, which may change or be deleted
  // meanwhile.
  QFuture<QByteArray> work =
      QtConcurrent::run([image = image_, render = renderer(), encoder = encoder_]() -> QByteArray {
        try {
          // An exception becomes empty bytes, so a throwing renderer or encoder ends in the same
          // retry path below as an empty result.
          return encoder(render(image));
        } catch (...) {
          return {};
        }
      });
  const QByteArray png = co_await work;
  if (!self) co_return;
  if (!png.isEmpty()) {
    PageStack::closePage(this, png);
    co_return;
  }
  // Stuck in its saving state the page could only be left: let the user
  // try again.
  saving_ = false;
  update();
  zk_style::showCenterToast(this, L(QStringLiteral("保存失败")));
}

QRectF CropPageBase::backRect() const { return {4, 4, 44, 44}; }
// Starts 96 from the right edge and is 88 wide, leaving a margin of 8: on a page 400 wide it spans
// 304 to 392.
QRectF CropPageBase::actionRect() const { return {width() / scale() - 96, 4, 88, 44}; }
QRectF CropPageBase::body() const {
  // The height is held at zero when the widget is shorter than the header, so layouts never see a
  // negative body.
  return {0, kHeader, width() / scale(), std::max(0.0, height() / scale() - kHeader)};
}

void CropPageBase::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const QvThemeRef theme = this->theme();
  const QColor page = dark_ ? ev::darkPage() : Zk::page(*theme);
  const QColor ink = dark_ ? QColor(Qt::white) : Zk::ink(*theme);
  p.fillRect(QRectF(0, 0, width() / scale(), height() / scale()), page);
  zk_icons::paint(p, zk_icons::Icon::back, backRect().adjusted(10, 10, -10, -10), ink);
  p.setPen(ink);
  p.setFont(zk_style::font(17, 600));
  p.drawText(QRectF(56, 0, width() / scale() - 112, kHeader), Qt::AlignCenter, L(title_));
  QColor action = Zk::brand();
  if (!actionEnabled()) action.setAlpha(110);
  p.setPen(action);
  p.setFont(zk_style::font(16, 600));
  p.drawText(actionRect().adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, actionText());
  const QRectF b = body();
  // paintBody() is reached only with a decoded picture, so overrides need not handle a null image.
  if (image_.isNull()) {
    if (error_) {
      p.setPen(ink);
      p.setFont(zk_style::font(15));
      p.drawText(b, Qt::AlignCenter, *error_);
    } else {
      ev::paintSpinner(p, b.center(), 14, turn_, Zk::brand());
    }
    return;
  }
  paintBody(p, b);
}

void CropPageBase::mousePressEvent(QMouseEvent* e) {
  headerPress_ = e->position().y() / scale() < kHeader;
}

void CropPageBase::mouseReleaseEvent(QMouseEvent* e) {
  // Acts only if the press also began in the header, so a crop drag released over a button does
  // nothing. The exchange clears the flag before back() or save() can close the page.
  if (!std::exchange(headerPress_, false)) return;
  const QPointF at = e->position() / scale();
  if (backRect().contains(at)) {
    back();
  } else if (actionRect().contains(at)) {
    save();
  }
}

void CropPageBase::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    back();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- CropPage

CropPage::CropPage(QByteArray bytes, QString title, bool, QWidget* parent)
    : CropPageBase(std::move(bytes), std::move(title), QStringLiteral("裁剪"), false, parent) {
  setObjectName(QStringLiteral("cropPage"));
}

// Takes the full picture's size, not that of the smaller shown() copy, because the crop is later
// cut from the full picture in its own pixels.
void CropPage::loaded() { square_.picture = image().size(); }

void CropPage::pan(QPointF delta) {
  square_.pan(delta);
  update();
}

void CropPage::setZoom(double zoom) {
  square_.setZoom(zoom);
  update();
}

std::function<QImage(const QImage&)> CropPage::renderer() const {
  // Copying the square fixes pan and zoom at the moment of saving.
  return [square = square_](const QImage& image) { return crop::renderSquare(image, square); };
}

QRectF CropPage::frameRect() const {
  const QRectF b = body();
  return {b.center().x() - crop::kFrame / 2, b.top() + 24, crop::kFrame, crop::kFrame};
}

QRectF CropPage::sliderRect() const {
  const QRectF f = frameRect();
  return {f.left() + 30, f.bottom() + 20, f.width() - 60, 28};
}

void CropPage::paintBody(QPainter& p, const QRectF&) {
  const QRectF f = frameRect();
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(f, 12, 12);
  // The rounded clip is set in page coordinates, before the translation that puts the frame's
  // corner at the origin Square works from. It affects the screen alone; the saved picture keeps
  // its square corners.
  p.setClipPath(clip);
  p.translate(f.topLeft());
  // The size asked for is in device pixels: logical size times scale() times the device pixel
  // ratio.
  crop::paintSquare(p, fitted_.at(shown(), square_.drawn().size() * scale() * devicePixelRatioF()), square_);
  p.restore();

  const QvThemeRef theme = this->theme();
  const QRectF s = sliderRect();
  ev::paintMark(p, ev::Mark::zoomOut, QRectF(s.left() - 26, s.center().y() - 9, 18, 18), Zk::sub(*theme));
  ev::paintMark(p, ev::Mark::zoomIn, QRectF(s.right() + 8, s.center().y() - 9, 18, 18), Zk::sub(*theme));
  // Maps zoom 1..3 to 0..1 along the track, the inverse of mouseMoveEvent(): zoom 2 puts the knob
  // half way.
  const double t = (square_.zoom - 1) / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::line(*theme));
  p.drawRoundedRect(QRectF(s.left(), s.center().y() - 2, s.width(), 4), 2, 2);
  p.setBrush(Zk::brand());
  p.drawRoundedRect(QRectF(s.left(), s.center().y() - 2, s.width() * t, 4), 2, 2);
  p.drawEllipse(QPointF(s.left() + s.width() * t, s.center().y()), 9, 9);
  p.setPen(Zk::sub(*theme));
  p.setFont(zk_style::font(13));
  p.drawText(QRectF(0, s.bottom() + 12, width() / scale(), 20), Qt::AlignCenter, L(QStringLiteral("拖动调整位置")));
}

void CropPage::mousePressEvent(QMouseEvent* e) {
  // The base goes first so that the header buttons respond even while the picture loads.
  CropPageBase::mousePressEvent(e);
  const QPointF at = e->position() / scale();
  last_ = at;
  press_ = Press::none;
  if (image().isNull() || saving()) return;
  if (frameRect().contains(at)) {
    // The grab area is wider than the track because the knob, of radius 9, sticks out past both
    // ends.
    press_ = Press::frame;
  } else if (sliderRect().adjusted(-10, -6, 10, 6).contains(at)) {
    press_ = Press::slider;
    // Applies the press as a move at once, so the knob jumps to where the track was clicked.
    mouseMoveEvent(e);
  }
}

void CropPage::mouseMoveEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  if (press_ == Press::frame) {
    // Steps are relative to the last event and clamped one by one, so after overshooting a limit
    // the picture follows again as soon as the pointer turns back.
    pan(at - last_);
  } else if (press_ == Press::slider) {
    const QRectF s = sliderRect();
    setZoom(1 + 2 * std::clamp((at.x() - s.left()) / s.width(), 0.0, 1.0));
  }
  last_ = at;
}

void CropPage::mouseReleaseEvent(QMouseEvent* e) {
  press_ = Press::none;
  CropPageBase::mouseReleaseEvent(e);
}

// ----------------------------------------------------------- FrameCropPage

FrameCropPage::FrameCropPage(QByteArray bytes, QWidget* parent)
    : CropPageBase(std::move(bytes), QStringLiteral("裁剪"), QStringLiteral("完成"), true, parent) {
  setObjectName(QStringLiteral("frameCropPage"));
}

std::function<QImage(const QImage&)> FrameCropPage::renderer() const {
  return [c = crop_](const QImage& image) { return crop::renderFree(image, c); };
}

QRectF FrameCropPage::area() const {
  const QRectF b = body();
  // Keeps 16 at the sides and 44 at the bottom, where paintBody() writes the hint.
  return b.adjusted(16, 8, -16, -44);
}

void FrameCropPage::layoutView() {
  const QRectF a = area();
  // Called from both loaded() and resizeEvent(), as either can come first; until there is a
  // picture and some room, view_ stays as it was. The crop is kept in fractions, so a new view
  // needs no change to it.
  if (image().isNull() || !(a.width() > 0) || !(a.height() > 0)) return;
  view_ = crop::fitView(image().size(), a);
}

void FrameCropPage::loaded() { layoutView(); }

void FrameCropPage::resizeEvent(QResizeEvent* e) {
  CropPageBase::resizeEvent(e);
  layoutView();
}

// A press that hits nothing stores Handle::none, which makes the following dragBy() calls leave
// the crop unchanged.
void FrameCropPage::dragStart(QPointF p) { handle_ = crop::hit(cropRect(), p); }

void FrameCropPage::dragBy(QPointF delta) {
  crop_ = crop::drag(crop_, handle_, delta, view_);
  update();
}

void FrameCropPage::dragEnd() { handle_ = crop::Handle::none; }

void FrameCropPage::paintBody(QPainter& p, const QRectF& b) {
  p.save();
  const QRectF canvas = area();
  p.setClipRect(canvas);
  crop::paintFree(p, fitted_.at(shown(), view_.size() * scale() * devicePixelRatioF()), view_, cropRect(), canvas);
  p.restore();
  p.setPen(QColor(255, 255, 255, 179));
  p.setFont(zk_style::font(13));
  p.drawText(QRectF(0, b.bottom() - 36, width() / scale(), 24), Qt::AlignCenter,
             L(QStringLiteral("拖动裁剪线调整范围")));
}

void FrameCropPage::mousePressEvent(QMouseEvent* e) {
  CropPageBase::mousePressEvent(e);
  const QPointF at = e->position() / scale();
  // The area is widened by the grip so that a crop edge lying on its border can also be taken from
  // outside.
  if (image().isNull() || saving() || !area().adjusted(-crop::kGrip, -crop::kGrip, crop::kGrip, crop::kGrip).contains(at))
    return;
  dragStart(at);
  // A set last_ marks a drag in progress; moves are ignored without it.
  last_ = at;
}

void FrameCropPage::mouseMoveEvent(QMouseEvent* e) {
  if (!last_) return;
  const QPointF at = e->position() / scale();
  dragBy(at - *last_);
  last_ = at;
}

void FrameCropPage::mouseReleaseEvent(QMouseEvent* e) {
  last_.reset();
  dragEnd();
  CropPageBase::mouseReleaseEvent(e);
}
