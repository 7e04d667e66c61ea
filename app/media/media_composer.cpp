#include "media/media_composer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include <QAbstractButton>
#include <QBuffer>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent>

#include "core/alive_guard.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"

using l10n::L;

namespace {

struct Look {
  double width = 460, compactWidth = 400, inset = 40;
  double pad = 20, titleSize = 17, titleHeight = 26, gap = 14;
  double tile = 96, tileGap = 8, tileRadius = 10;
  double fieldHeight = 44, buttonHeight = 40, buttonPad = 18, buttonGap = 8;
  double radius = 20, elevation = 6;
  QColor barrier = QColor(0, 0, 0, 138);
};
constexpr Look kLook{};

double scaleNow() { return ZkRoute::scale(); }
int px(double logical) { return static_cast<int>(std::ceil(logical * scaleNow())); }

// A thumbnail read and scaled down on a worker: never decoded on the UI thread.
QImage thumbnailOf(const PickedFile& file, int edge) {
  QImageReader reader;
  QBuffer buffer;
  if (!file.bytes.isEmpty()) {
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
  } else if (!file.path.isEmpty()) {
    reader.setFileName(file.path);
  } else {
    return QImage();
  }
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && !size.isEmpty()) {
    reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatioByExpanding));
  }
  return reader.read();
}

QString titleOf(const QList<PickedFile>& files) {
  int images = 0, videos = 0, others = 0;
  for (const PickedFile& f : files) {
    const QString kind = picked_file::mediaKindOf(f);
    if (kind == u"image") ++images;
    else if (kind == u"video") ++videos;
    else ++others;
  }
  if (others > 0) return L(QStringLiteral("%s 个文件"), files.size());
  if (images > 0 && videos > 0) return L(QStringLiteral("%s 张图片 · %s 个视频"), images, videos);
  if (videos > 0) return L(QStringLiteral("%s 个视频"), videos);
  return L(QStringLiteral("%s 张图片"), images);
}

// The title line.
class TitleLine : public QWidget {
 public:
  TitleLine(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Zk::ink(*app_theme::currentTheme()));
    p.setFont(zk_style::font(kLook.titleSize * scaleNow(), 600));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  QString text_;
};

// The row of thumbnails; pictures fill in as their workers finish.
class Tiles : public QWidget {
 public:
  Tiles(QList<PickedFile> files, QWidget* parent) : QWidget(parent), files_(std::move(files)) {
    const int edge = px(kLook.tile) * 2;
    for (int i = 0; i < files_.size(); ++i) {
      const QString kind = picked_file::mediaKindOf(files_.at(i));
      if (kind != u"image") continue;
      const PickedFile file = files_.at(i);
      auto* watcher = new QFutureWatcher<QImage>(this);
      connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, i] {
        images_.insert(i, watcher->result());
        watcher->deleteLater();
        update();
      });
      watcher->setFuture(QtConcurrent::run([file, edge] { return thumbnailOf(file, edge); }));
    }
  }

  int rows(double width) const {
    const int perRow = std::max(1, static_cast<int>((width + kLook.tileGap) / (kLook.tile + kLook.tileGap)));
    return (static_cast<int>(files_.size()) + perRow - 1) / perRow;
  }
  double heightFor(double width) const {
    const int n = rows(width);
    return n * kLook.tile + std::max(0, n - 1) * kLook.tileGap;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = scaleNow();
    p.scale(s, s);
    const double width = this->width() / s;
    const int perRow = std::max(1, static_cast<int>((width + kLook.tileGap) / (kLook.tile + kLook.tileGap)));
    const QvTheme& t = *app_theme::currentTheme();
    for (int i = 0; i < files_.size(); ++i) {
      const QRectF box((i % perRow) * (kLook.tile + kLook.tileGap), (i / perRow) * (kLook.tile + kLook.tileGap),
                       kLook.tile, kLook.tile);
      QPainterPath clip;
      clip.addRoundedRect(box, kLook.tileRadius, kLook.tileRadius);
      p.save();
      p.setClipPath(clip);
      p.fillRect(box, Zk::sub(t).lighter(170));
      const QImage image = images_.value(i);
      if (!image.isNull()) {
        const QSizeF shown = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image);
      } else {
        const PickedFile& f = files_.at(i);
        const QString kind = picked_file::mediaKindOf(f);
        p.setPen(Zk::ink(t));
        p.setFont(zk_style::font(12, 500));
        const QString mark = kind == u"video" ? QStringLiteral("▶") : QStringLiteral("📄");
        p.drawText(box.adjusted(6, 6, -6, -box.height() / 2), Qt::AlignCenter, mark);
        p.drawText(box.adjusted(6, box.height() / 2, -6, -6), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                   p.fontMetrics().elidedText(f.name, Qt::ElideMiddle, static_cast<int>(box.width() - 12)));
      }
      p.restore();
    }
  }

 private:
  QList<PickedFile> files_;
  QHash<int, QImage> images_;
};

// A pill button of the sheet's action row; Enter and Space press it.
class SheetButton : public QAbstractButton {
 public:
  SheetButton(QString label, bool primary, QWidget* parent) : QAbstractButton(parent), primary_(primary) {
    setText(std::move(label));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const QFontMetricsF m(zk_style::font(15 * scaleNow(), 600));
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()) + px(2 * kLook.buttonPad))),
                 px(kLook.buttonHeight));
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = r.height() / 2;
    if (primary_) {
      p.setPen(Qt::NoPen);
      p.setBrush(isEnabled() ? Zk::brand() : Zk::sub(t));
      p.drawRoundedRect(r, radius, radius);
    }
    if (hasFocus()) {
      p.setPen(QPen(Zk::brand().lighter(130), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r, radius, radius);
    }
    p.setPen(primary_ ? QColor(Qt::white) : Zk::ink(t));
    p.setFont(zk_style::font(15 * scaleNow(), 600));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool primary_;
};

}  // namespace

MediaComposer::MediaComposer(QWidget* context, QList<PickedFile> files, bool compact, Send send)
    : ZkRoute(context, Options{kLook.barrier, true, 150, false}),
      files_(files.mid(0, kMaxFiles)),
      compact_(compact),
      send_(std::move(send)) {
  setObjectName(QStringLiteral("mediaComposer"));
  card_ = new ZkCard({kLook.radius, kLook.elevation, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  title_ = new TitleLine(titleOf(files_), card_);
  tiles_ = new Tiles(files_, card_);
  caption_ = new ZkTextField(L(QStringLiteral("添加说明…")), std::nullopt, card_);
  caption_->setObjectName(QStringLiteral("mediaCaption"));
  cancel_ = new SheetButton(L(QStringLiteral("取消")), false, card_);
  sendButton_ = new SheetButton(L(QStringLiteral("发送")), true, card_);
  sendButton_->setObjectName(QStringLiteral("mediaSend"));
  connect(cancel_, &QAbstractButton::clicked, this, [this] { pop(); });
  connect(sendButton_, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(caption_, &QLineEdit::returnPressed, this, [this] { submit(); });
  addBox(card_);
}

QCoro::Task<void> MediaComposer::show(QWidget* context, QList<PickedFile> files, bool compact, Send send) {
  if (!context || !context->window() || files.isEmpty()) co_return;
  auto* route = new MediaComposer(context, std::move(files), compact, std::move(send));
  route->open();
  co_await route->result();
}

QString MediaComposer::caption() const { return caption_->text(); }
void MediaComposer::setCaption(const QString& text) { caption_->setText(text); }

QWidget* MediaComposer::firstFocus() const { return caption_; }

void MediaComposer::submit() {
  if (busy_ || popped() || !send_) return;
  sending(caption_->text().trimmed(), files_);
}

QCoro::Task<void> MediaComposer::sending(QString caption, QList<PickedFile> files) {
  busy_ = true;
  sendButton_->setEnabled(false);
  QPointer<MediaComposer> self(this);
  const Send send = send_;
  const QString answer = co_await send(std::move(caption), std::move(files));
  if (!self) co_return;
  busy_ = false;
  sendButton_->setEnabled(true);
  if (answer.isEmpty()) {
    pop();
    co_return;
  }
  zk_style::showCenterToast(this, answer);
}

void MediaComposer::place() {
  const double s = scale();
  const QSizeF window = QSizeF(size()) / s;
  const Look& k = kLook;
  const double w = std::max(0.0, std::min(compact_ ? k.compactWidth : k.width, window.width() - 2 * k.inset));
  const double inner = std::max(0.0, w - 2 * k.pad);
  const double tilesH = static_cast<Tiles*>(tiles_)->heightFor(inner);
  const double h = k.pad + k.titleHeight + k.gap + tilesH + k.gap + k.fieldHeight + k.gap + k.buttonHeight + k.pad;
  const QRectF cardL((window.width() - w) / 2, std::max(0.0, (window.height() - h) / 2), w, h);
  card_->setCard(QRectF(cardL.topLeft() * s, cardL.size() * s).toRect());
  const QPoint o = card_->inner().topLeft();
  auto at = [&](double x, double y, double ww, double hh) {
    return QRect(o + QPoint(static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))),
                 QSize(static_cast<int>(std::lround(ww * s)), static_cast<int>(std::lround(hh * s))));
  };
  double y = k.pad;
  title_->setGeometry(at(k.pad, y, inner, k.titleHeight));
  y += k.titleHeight + k.gap;
  tiles_->setGeometry(at(k.pad, y, inner, tilesH));
  y += tilesH + k.gap;
  caption_->setGeometry(at(k.pad, y, inner, k.fieldHeight));
  y += k.fieldHeight + k.gap;
  const double sendW = sendButton_->sizeHint().width() / s;
  const double cancelW = cancel_->sizeHint().width() / s;
  sendButton_->setGeometry(at(w - k.pad - sendW, y, sendW, k.buttonHeight));
  cancel_->setGeometry(at(w - k.pad - sendW - k.buttonGap - cancelW, y, cancelW, k.buttonHeight));
}
