#include "kit/chat_skin_views.h"

#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QFutureWatcher>
#include <QPointer>
#include <QWindow>
#include <QtConcurrent>

ChatBackdrop::ChatBackdrop(QWidget* child, std::optional<PavlorStyle> style, QWidget* parent)
    : ZkWidget(parent), child_(child), style_(std::move(style)) {
  if (child_) child_->setParent(this);
  chat_skin::pavlorStyle().subscribe(this, [this](const PavlorStyle&) {
    if (!style_) restyle();
    update();
  });
  loadPicture();
}

PavlorStyle ChatBackdrop::style() const { return style_ ? *style_ : chat_skin::pavlorStyle().value(); }

int ChatBackdrop::decodeWidth() const {
  const QWidget* top = window();
  const QWindow* handle = top ? top->windowHandle() : nullptr;
  if (!handle) return chat_skin::backdropDecodeWidth(0, 0);
  return chat_skin::backdropDecodeWidth(top->width(), handle->devicePixelRatio());
}

void ChatBackdrop::loadPicture() {
  const PavlorStyle s = style();
  if (!s.usesPhoto()) {
    picture_ = QImage();
    picturePath_.clear();
    pictureThere_ = false;
    ++decodes_;
    return;
  }
  const int width = decodeWidth();
  if (s.photo == picturePath_ && width == pictureWidth_) return;
  picturePath_ = s.photo;
  pictureWidth_ = width;
  // The previous frame stays while the new picture decodes.
  QPointer<ChatBackdrop> self(this);
  const QString path = s.photo;
  const int decode = ++decodes_;
  // Whether the file is there is learnt here too, off the paint path. A
  // picture the user picks gets a new name, so a change of file is a change
  // of path and comes here.
  auto future = QtConcurrent::run([path, width] {
    Decoded decoded;
    decoded.there = QFileInfo::exists(path);
    if (!decoded.there) return decoded;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0)
      reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(qint64(size.height()) * width / size.width()))));
    decoded.image = reader.read();
    return decoded;
  });
  // The watcher belongs to the backdrop, so a backdrop that goes while its
  // picture still decodes simply never hears of the result (a continuation
  // bound to a destroyed context aborts in Qt 6.4).
  auto* watcher = new QFutureWatcher<Decoded>(this);
  connect(watcher, &QFutureWatcher<Decoded>::finished, this, [self, decode, watcher] {
    watcher->deleteLater();
    if (!self || self->decodes_ != decode) return;
    const Decoded decoded = watcher->result();
    self->pictureThere_ = decoded.there;
    self->picture_ = decoded.image;
    self->update();
  });
  watcher->setFuture(future);
}

void ChatBackdrop::restyle() {
  loadPicture();
  if (child_) child_->setGeometry(rect());
}

void ChatBackdrop::resizeEvent(QResizeEvent*) { restyle(); }

void ChatBackdrop::showEvent(QShowEvent*) {
  // The picture is decoded for the window's width: follow the window.
  QWidget* top = window();
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (top && top != this) top->installEventFilter(this);
  }
  loadPicture();
}

bool ChatBackdrop::eventFilter(QObject* watched, QEvent* e) {
  if (watched == watchedWindow_ && (e->type() == QEvent::Resize || e->type() == QEvent::ScreenChangeInternal)) {
    loadPicture();
  }
  return ZkWidget::eventFilter(watched, e);
}

void ChatBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool dark = theme()->dark;
  const PavlorStyle s = style();
  const bool photo = s.usesPhoto() && s.photo == picturePath_ && pictureThere_;
  if (photo && !picture_.isNull()) {
    // Cover: fill the area, crop the overflow.
    const QSizeF box = size();
    const double k = std::max(box.width() / picture_.width(), box.height() / picture_.height());
    const QSizeF drawn = QSizeF(picture_.size()) * k;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(),
                       drawn.height()),
                picture_);
    if (dark) p.fillRect(rect(), QColor::fromRgba(0x66000000));
    return;
  }
  // No picture, or one that cannot be read: the style's tone, else sky.
  p.scale(scale(), scale());
  const QvWallTone& tone = photo ? chat_skin::wallTones().front() : s.wallTone();
  chat_skin::paintWall(p, QSizeF(width() / scale(), height() / scale()), tone, dark);
}
