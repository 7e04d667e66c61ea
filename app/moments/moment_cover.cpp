/*
 * Shows the head of a person's moments and lets the owner replace its cover picture. A tap on
 * one's own cover runs `change`, which opens a menu with a file row and hands the pick to
 * `useFile`; that pushes the crop page, waits for its PNG, uploads it, saves the URL in the
 * preferences and then tells `onCover_`. The crop page keeps a zoom and an offset, and drawing and
 * saving both derive the same layout from them, so the saved part is the one on screen. Both
 * widgets start coroutines that can outlive them, so after a wait they check a `QPointer` or a
 * scope token before touching members.
 */
#include "moments/moment_cover.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "media/native_gesture_stub.h"
#include "moments/moment_cover_frame.h"
#include "moments/moment_feed_parts.h"
#include "moments/moment_media.h"
#include "moments/moment_menus.h"
#include "moments/moment_upload.h"
#include "moments/moments_hub.h"

using l10n::L;
using zk_style::showCenterToast;

namespace {

// Room under the cover's lower edge for the overhanging avatar; the bio starts below it. The crop
// page reserves the same 36 pixels in its `resizeEvent`, so the two must change together.
constexpr int kHang = 36;
constexpr int kGapBelow = 16;

// Cuts the height to whole pixels in one place, so that layout, painting and the tap area agree on
// the cover's edge.
int coverHeightOf(int width) { return static_cast<int>(moment_cover::coverHeight(width)); }

void paintGradient(QPainter& p, const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, QColor::fromRgba(0xFF5CB4FF));
  g.setColorAt(0.5, QColor::fromRgba(0xFF2C8CFF));
  g.setColorAt(1, QColor::fromRgba(0xFF1F5FEF));
  p.fillRect(r, g);
}

// Shared with the crop page, where `coverHeight` is the y of the frame's lower edge on the page,
// not a height. The text ends 12 pixels left of the avatar, which itself stands 16 from the right:
// at width 420 with an avatar 76 wide the box ends at 316, and the name is elided beyond 231
// pixels. The dark copy one pixel lower has to be drawn first to lie under the white one as its
// shadow.
void paintName(QPainter& p, const QString& name, int width, int coverHeight, int avatarSide) {
  QFont bold = zk_style::font(18, 700);
  p.setFont(bold);
  const QString shown = QFontMetrics(bold).elidedText(name, Qt::ElideRight, static_cast<int>(width * 0.55));
  const QRectF box(0, coverHeight - 50, width - 16 - avatarSide - 12, 30);
  p.setPen(QColor(0, 0, 0, 90));
  p.drawText(box.translated(0, 1), Qt::AlignRight | Qt::AlignVCenter, shown);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, shown);
}

}  // namespace

MomentCover::MomentCover(MomentsHub& hub, QString userID, QString name, QString face, QString cover, QString bio,
                         std::function<void(const QString&)> onCover, std::function<void()> onAvatar, QWidget* parent)
    : ZkWidget(parent),
      hub_(hub),
      name_(std::move(name)),
      face_(std::move(face)),
      cover_(std::move(cover)),
      bio_(std::move(bio)),
      mine_(userID == hub.session().userID),
      onCover_(std::move(onCover)) {
  // Anything that is not a web address leaves `picture_` null, which is what makes `paintEvent`
  // draw the gradient.
  if (cover_.startsWith(QLatin1String("http"))) {
    picture_ = new MomentPicture(cover_, std::nullopt, std::numeric_limits<double>::infinity(), 200, 0, this);
    // Taps have to reach this widget, since `mouseReleaseEvent` here is what starts the change.
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The band of the page's colour keeps the gradient ring apart from any
  // picture under it.
  auto* avatar = new MomentBandedFace(name_, 33, face_, 2.5, MomentBandedFace::Band::page);
  avatar_ = new ZkRing(avatar, 2.5, 0, this);
  ring_ = new MomentRing(32, Qt::white, this);
  ring_->hide();
  // The flat button lies over the whole avatar and takes its clicks, so they do not count as taps
  // on the cover beneath.
  if (onAvatar) {
    avatar_->setCursor(Qt::PointingHandCursor);
    auto* tap = new QPushButton(avatar_);
    tap->setFlat(true);
    tap->setStyleSheet(QStringLiteral("background:transparent;border:none"));
    tap->setFocusPolicy(Qt::NoFocus);
    connect(tap, &QPushButton::clicked, this, [onAvatar] { onAvatar(); });
    tap->setGeometry(avatar_->rect());
  }
  // A blank bio gets no label; height and layout take a null `bioLabel_` to mean that no room is
  // needed.
  if (!bio_.trimmed().isEmpty()) {
    bioLabel_ = new ZkLabel(bio_, this);
    bioLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    bioLabel_->setWordWrap(true);
    bioLabel_->setFont(zk_style::font(13));
  }
}

QRect MomentCover::coverRect() const { return {0, 0, width(), coverHeightOf(width())}; }

// Must add up the same parts as `resizeEvent` places. The bio wraps at the width less 16 on each
// side and counts for two lines at most: three lines of 18 pixels add 36, so the total is the
// cover's height + 36 + 36 + 16.
int MomentCover::heightForWidth(int width) const {
  int h = coverHeightOf(width) + kHang;
  if (bioLabel_) h += std::min(bioLabel_->heightForWidth(width - 32), 2 * QFontMetrics(bioLabel_->font()).lineSpacing());
  return h + kGapBelow;
}

QSize MomentCover::sizeHint() const { return {420, heightForWidth(420)}; }

void MomentCover::resizeEvent(QResizeEvent*) {
  const QRect cover = coverRect();
  if (picture_) picture_->setGeometry(cover);
  ring_->move(cover.center() - QPoint(ring_->width() / 2, ring_->height() / 2));
  const QSize ring = avatar_->sizeHint();
  avatar_->setGeometry(width() - 16 - ring.width(), cover.bottom() - 50, ring.width(), ring.height());
  // The tap button is in no layout, so it has to be fitted again whenever the avatar gets its
  // size.
  for (QWidget* child : avatar_->findChildren<QPushButton*>()) child->setGeometry(avatar_->rect());
  if (bioLabel_) {
    const int top = cover.height() + kHang;
    const int lines = 2 * QFontMetrics(bioLabel_->font()).lineSpacing();
    bioLabel_->setGeometry(16, top, width() - 32, std::min(bioLabel_->heightForWidth(width() - 32), lines));
  }
}

void MomentCover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect cover = coverRect();
  if (!picture_) {
    paintGradient(p, cover);
    if (mine_) {
      p.setPen(QColor(255, 255, 255, 230));
      p.setFont(zk_style::font(14));
      p.drawText(cover, Qt::AlignCenter, L(QStringLiteral("轻触设置相册封面")));
    }
  }
  if (busy_) p.fillRect(cover, QColor(0, 0, 0, 85));
  paintName(p, name_, width(), cover.height(), avatar_->width());
}

// Releases over the bio or the strip below the cover do nothing, nor do those on someone else's
// cover or during an upload.
void MomentCover::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !coverRect().contains(e->position().toPoint())) return;
  if (!mine_ || busy_) return;
  change();
}

// `busy_` also turns taps away, so every path out of an upload that leaves the widget alive has to
// reset it.
void MomentCover::setBusy(bool busy) {
  busy_ = busy;
  ring_->setVisible(busy);
  ring_->raise();
  update();
}

QCoro::Task<void> MomentCover::change() {
  using Picked = std::pair<std::optional<PickedFile>, std::optional<QString>>;
  // Held through shared pointers because the picker's callback may run when this coroutine's frame
  // is gone. The outer optional tells "no answer yet" from an answer without a file.
  auto picked = std::make_shared<std::optional<Picked>>();
  // Filled only after `fileTap` returns, as the callback needs the very widget that call creates.
  // Once the row is deleted the pointer reads null and the loop below ends at once.
  auto row = std::make_shared<QPointer<QWidget>>();
  // Without the feed's picker there is nothing to change the cover with.
  FilePicker* files = hub_.home().files;
  if (!files) co_return;
  QWidget* tap = native_gesture_stub::fileTap(*files, QStringLiteral("image/*"), zk_icons::Icon::photoLibrary,
                                              L(QStringLiteral("更换封面")),
                                              [picked, row](std::optional<PickedFile> file, std::optional<QString> error) {
                                                *picked = Picked{std::move(file), std::move(error)};
                                                // The menu closes if it is still open.
                                                for (QWidget* w = row->data(); w; w = w->parentWidget()) {
                                                  if (auto* route = qobject_cast<ZkRoute*>(w)) {
                                                    route->pop();
                                                    break;
                                                  }
                                                }
                                              });
  *row = tap;
  QPointer<MomentCover> self(this);
  co_await zk_style::showAnchoredMenuAny(this, momentAnchor(this, coverRect()), {tap});
  if (!self || !*picked) co_return;
  co_await useFile(std::move((*picked)->first), std::move((*picked)->second));
}

// No file and no error text ends quietly; only a message or an unreadable, empty file brings a
// toast.
QCoro::Task<void> MomentCover::useFile(std::optional<PickedFile> file, std::optional<QString> error) {
  QPointer<MomentCover> self(this);
  if (!file) {
    if (error && !error->isEmpty()) showCenterToast(this, *error);
    co_return;
  }
  if (file->bytes.isEmpty()) {
    showCenterToast(this, L(QStringLiteral("图片打不开")));
    co_return;
  }
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  const std::any framed = co_await stack->push(new MomentCoverCropPage(file->bytes, name_, face_));
  const std::optional<QByteArray> png = zk_style::answerAs<QByteArray>(framed);
  // The cover may have been destroyed while the crop page was open, so `self` is tested before any
  // member is used. Leaving that page without a framing ends here too, before the busy state is
  // set.
  if (!self || !png || png->isEmpty()) co_return;
  setBusy(true);
  const ScopeToken scope = scope_.token();
  try {
    const QString url = co_await moments_hub::uploadCover(hub_.social().scopedTo(scope), *png, hub_.uploadWork());
    // Checked after each wait, before `hub_` or `onCover_` is used again. `onCover_` runs only
    // once the preference is saved, so a failed save never announces the new URL.
    scope.check();
    co_await hub_.setPrefs(json_read::Json{{"cover", url.toStdString()}});
    scope.check();
    if (onCover_) onCover_(url);
  } catch (const ChatApiException& e) {
    if (self) showCenterToast(this, e.message);
  } catch (const ScopeCancelled&) {
    // The owner has ended its scope, so this path leaves the members alone, the busy state
    // included.
    co_return;
  } catch (...) {
    // A broken connection: the cover stays as it was and takes taps again.
    if (self) setBusy(false);
    // Rethrowing skips the reset at the end, which is why it is done just above.
    throw;
  }
  if (self) setBusy(false);
}

MomentCoverCropPage::MomentCoverCropPage(QByteArray bytes, QString name, QString face, QWidget* parent)
    : ZkWidget(parent), name_(std::move(name)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* use = new QPushButton(L(QStringLiteral("使用")));
  use->setFlat(true);
  use_ = use;
  QPointer<MomentCoverCropPage> self(this);
  bar_ = new ZkAppBar([] { return L(QStringLiteral("调整封面")); },
                      [self] {
                        if (self) PageStack::closePage(self);
                      },
                      {use}, this);
  column->addWidget(bar_);
  // The row shows what friends will see; it takes no input, so a drag on
  // it moves the picture.
  preview_ = new MomentBandedFace(name_, 34, face, 2, MomentBandedFace::Band::surface, this);
  preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
  loadingRing_ = new MomentRing(32, QColor::fromRgba(0xFF1A7FFB), this);
  // The preview is painted into this room, as high as the cover's header.
  previewRoom_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  column->addItem(previewRoom_);
  message_ = new ZkLabel(this);
  message_->setAlignment(Qt::AlignCenter);
  column->addWidget(message_);
  slider_ = new QSlider(Qt::Horizontal, this);
  // Hundredths of the zoom: 150 stands for 1.5.
  slider_->setRange(100, 400);
  auto* zoomRow = new QHBoxLayout;
  zoomRow->setContentsMargins(16, 12, 16, 4);
  for (const QString& glyph : {QStringLiteral("−"), QString()}) {
    if (glyph.isEmpty()) {
      zoomRow->addWidget(slider_, 1);
      continue;
    }
    zoomRow->addWidget(new ZkLabel(glyph, this));
  }
  zoomRow->addWidget(new ZkLabel(QStringLiteral("＋"), this));
  column->addLayout(zoomRow);
  auto* hint = new ZkLabel(L(QStringLiteral("拖动、双指缩放调整位置。上面就是朋友们看到的样子。")), this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setFont(zk_style::font(13));
  column->addWidget(hint);
  column->addStretch(1);
  connect(use_, &QAbstractButton::clicked, this, [this] { save(); });
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { setZoom(v / 100.0); });
  refresh();
  // Comes last because the coroutine starts running at once and its `refresh` touches the widgets
  // made above.
  load(std::move(bytes));
}

QSizeF MomentCoverCropPage::frame() const { return {double(width()), moment_cover::coverHeight(width())}; }

QRectF MomentCoverCropPage::frameRect() const {
  // `QRect::bottom()` is the last row inside the bar: a bar 56 high at 0 gives 55, so the frame
  // starts at 56.
  const double top = bar_->geometry().bottom() + 1;
  return {QPointF(0, top), frame()};
}

void MomentCoverCropPage::resizeEvent(QResizeEvent* e) {
  const int room = static_cast<int>(frame().height()) + 36;
  if (previewRoom_->sizeHint().height() != room) {
    previewRoom_->changeSize(0, room, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A changed spacer takes effect only when its layout is invalidated; the comparison above
    // spares a new layout when the height stays the same.
    layout()->invalidate();
  }
  ZkWidget::resizeEvent(e);
  const QRectF box = frameRect();
  const QSize face = preview_->sizeHint();
  preview_->setGeometry(width() - 16 - face.width(), static_cast<int>(box.bottom()) - 50, face.width(),
                        face.height());
  loadingRing_->move(width() / 2 - loadingRing_->width() / 2, static_cast<int>(box.center().y()) - 16);
  // A new width changes the frame, and an offset that was within bounds before may no longer be.
  if (image_) offset_ = moment_cover::clamp(offset_, image_->size(), frame(), zoom_);
}

QCoro::Task<void> MomentCoverCropPage::load(QByteArray bytes) {
  const ScopeToken scope = scope_.token();
  QPointer<MomentCoverCropPage> self(this);
  // A picture decoded after the page went goes with the coroutine.
  std::optional<QImage> decoded = co_await moment_cover::decode(std::move(bytes));
  if (!self || !scope) co_return;
  if (!decoded) error_ = L(QStringLiteral("这张图片打不开"));
  else image_ = std::move(decoded);
  refresh();
}

// Derives all widget states from `image_`, `error_` and `busy_`, so it must run after any of them
// changes. The ring turns while there is neither picture nor error. After a failed save both are
// set: the message shows and the button stays usable.
void MomentCoverCropPage::refresh() {
  use_->setText(busy_ ? L(QStringLiteral("处理中")) : L(QStringLiteral("使用")));
  use_->setEnabled(image_.has_value() && !busy_);
  message_->setText(error_.value_or(QString()));
  message_->setVisible(error_.has_value());
  loadingRing_->setVisible(!image_ && !error_);
  preview_->setVisible(image_.has_value());
  update();
}

void MomentCoverCropPage::gesture(QPointF by, double factor, QPointF focal) {
  if (!image_) return;
  const QSizeF f = frame();
  // Taken before `zoom_` changes, because keeping the focal point in place needs the old layout.
  // The focal point is then moved from page to frame coordinates, and the clamp comes last since
  // both the zoom and `by` can push the offset out of bounds.
  const moment_cover::Layout before = moment_cover::layout(image_->size(), f, zoom_, offset_);
  zoom_ = std::clamp(zoom_ * factor, moment_cover::kMinZoom, moment_cover::kMaxZoom);
  offset_ = moment_cover::zoomedAround(before, image_->size(), f, zoom_, focal - frameRect().topLeft()) + by;
  offset_ = moment_cover::clamp(offset_, image_->size(), f, zoom_);
  // Without this the slider would call `setZoom` with its rounded value: a zoom of 1.234 sets it
  // to 123 and would come back as 1.23.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(std::lround(zoom_ * 100)));
  update();
}

void MomentCoverCropPage::setZoom(double zoom) {
  zoom_ = std::clamp(zoom, moment_cover::kMinZoom, moment_cover::kMaxZoom);
  if (image_) offset_ = moment_cover::clamp(offset_, image_->size(), frame(), zoom_);
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(std::lround(zoom_ * 100)));
  update();
}

QCoro::Task<void> MomentCoverCropPage::save() {
  if (!image_ || busy_) co_return;
  busy_ = true;
  refresh();
  const QSizeF f = frame();
  // Fixed before the wait, so a drag during rendering does not alter which part is saved.
  const moment_cover::Layout at = moment_cover::layout(image_->size(), f, zoom_, offset_);
  QPointer<MomentCoverCropPage> self(this);
  const QByteArray png =
      co_await moment_cover::render(*image_, moment_cover::visibleSource(at, f), moment_cover::outputSize(at, f));
  if (!self) co_return;
  if (png.isEmpty()) {
    busy_ = false;
    error_ = L(QStringLiteral("这张图片打不开"));
    refresh();
    co_return;
  }
  // The PNG becomes the answer that `useFile` waits for on the cover.
  PageStack::closePage(this, png);
}

void MomentCoverCropPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF box = frameRect();
  const int top = static_cast<int>(box.top());
  const QSizeF f = box.size();
  p.fillRect(rect(), Zk::page(*app_theme::currentTheme()));
  if (!image_) return;
  const moment_cover::Layout at = moment_cover::layout(image_->size(), f, zoom_, offset_);
  // A zoomed picture is larger than the frame and would otherwise paint over the rest of the page.
  p.setClipRect(box);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(at.left, top + at.top, image_->width() * at.scale, image_->height() * at.scale), *image_);
  p.setClipping(false);
  paintName(p, name_, width(), top + static_cast<int>(f.height()), preview_->width());
}

void MomentCoverCropPage::mousePressEvent(QMouseEvent* e) { last_ = e->position(); }

void MomentCoverCropPage::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  gesture(e->position() - last_, 1, e->position());
  // Each move passes on only the step since the last one: a press at x 100 with moves to 110 and
  // 125 shifts by 10, then 15.
  last_ = e->position();
}

void MomentCoverCropPage::wheelEvent(QWheelEvent* e) {
  if (!(e->modifiers() & Qt::ControlModifier)) return;
  // A power makes equal turns up and down cancel out: 120 units up zoom by about 1.2, 120 down by
  // about 0.84.
  const double factor = std::pow(1.0015, e->angleDelta().y());
  gesture({}, factor, e->position());
}

bool MomentCoverCropPage::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::BeginNativeGesture) startZoom_ = zoom_;
    // The value is the change since the previous event, so 0.05 enlarges by 1.05 on top of the
    // current zoom.
    if (g->gestureType() == Qt::ZoomNativeGesture) gesture({}, 1 + g->value(), g->position());
    if (g->gestureType() == Qt::PanNativeGesture) gesture(g->delta(), 1, g->position());
    return true;
  }
  return ZkWidget::event(e);
}
