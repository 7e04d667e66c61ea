/*
 * Runs the scan page, from camera frames or a picked picture to the text the page closes with.
 * Frames go to reader_, whose texts enter hit(); album() sends the text chosen from a picture the
 * same way. handling() then closes the page with a result, resolves a card first, or shows foreign
 * content in a sheet. busy_ admits one text at a time, last_ and ignoreUntil_ hold back a repeat,
 * and closed_ drops whatever arrives once the page is leaving. The coroutines can outlive the
 * page, so they check a QPointer and closed_ before touching it after a wait. A change to error_
 * or cameraFailed_ shows only after refresh().
 */
#include "social/qr_scan.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "core/chat_api.h"
#include "core/clock.h"
#include "core/owner_scope.h"
#include "core/platform_bridge.h"
#include "core/platform_bridge_io.h"
#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/qr_camera.h"
#include "social/qr_content.h"
#include "social/qr_content_sheet.h"
#include "social/qr_decode.h"

using l10n::L;

namespace {

constexpr qint64 kHoldBackMs = 3000;
// These lengths are unscaled; each use multiplies them by ZkRoute::scale().
constexpr double kWindow = 236;
constexpr double kWindowRadius = 22;
constexpr double kCornerLength = 28;
constexpr double kCornerWidth = 4;
constexpr double kBar = 52;
constexpr double kButtonHeight = 48;
const QColor kBackground = QColor::fromRgb(0x0B1220);
const QColor kCorner = QColor::fromRgb(0x4DA3FF);
const QColor kErrorInk = QColor::fromRgb(0xFF8A80);

class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("scanClose"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(L(QStringLiteral("关闭")));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The cross takes 55% of the shorter side: a 52 x 52 button gets a box of 28.6, centred.
    const double side = std::min(width(), height()) * 0.55;
    const QRectF box(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
    zk_icons::paint(p, zk_icons::Icon::close, box, Qt::white);
    if (hasFocus()) {
      p.setPen(QPen(QColor(255, 255, 255, 140), 2));
      p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
  }
};

// White, with the accent label and a photo mark.
class AlbumButton : public QAbstractButton {
 public:
  explicit AlbumButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("scanAlbum"));
    setText(L(QStringLiteral("从相册选择")));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = ZkRoute::scale();
    const QColor accent = Zk::accent(*app_theme::currentTheme());
    // The focus pen lies half outside its outline, so at scale 1 this inset of 1 keeps a ring 2
    // wide within the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(hasFocus() ? QPen(accent, 2 * s) : Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(r, 14 * s, 14 * s);
    const QFont font = zk_style::font(16 * s, 600);
    const double textW = QFontMetricsF(font).horizontalAdvance(text());
    const double icon = 20 * s, gap = 8 * s;
    // Icon, gap and label are centred as one group. At scale 1 with a label 80 wide the group is
    // 108, so it starts 54 left of the centre and the text 28 after that.
    const double left = r.center().x() - (icon + gap + textW) / 2;
    zk_icons::paint(p, zk_icons::Icon::photoLibrary, QRectF(left, r.center().y() - icon / 2, icon, icon), accent);
    p.setPen(accent);
    p.setFont(font);
    p.drawText(QRectF(left + icon + gap, r.top(), textW + 2, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

ZkLabel* centred(QColor ink, double size, QWidget* parent) {
  auto* l = new ZkLabel(parent);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  l->setFont(zk_style::font(size * ZkRoute::scale(), 500));
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(ink.name()));
  return l;
}

}  // namespace

// The clock, files and urls are kept as plain pointers and must outlive the page. The endpoints
// are copied, so that pointer is needed only during construction.
QrScanPage::QrScanPage(ResolveCard resolveCard, Tools tools, QWidget* parent)
    : ZkWidget(parent),
      resolveCard_(std::move(resolveCard)),
      frames_(tools.frames ? std::move(tools.frames) : makeCameraSource()),
      clock_(tools.clock ? tools.clock : &systemClock()),
      files_(tools.files),
      media_(tools.media),
      urls_(tools.urls),
      endpoints_(tools.endpoints ? *tools.endpoints : Endpoints(Endpoints::Config{})) {
  setObjectName(QStringLiteral("qrScanPage"));
  // Qt no longer clears the background, so paintEvent has to cover every pixel itself; its opaque
  // first fill does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
  close_ = new CloseButton(this);
  album_ = new AlbumButton(this);
  errorLine_ = centred(kErrorInk, 14, this);
  errorLine_->setObjectName(QStringLiteral("scanError"));
  cameraLine_ = centred(QColor(255, 255, 255, 220), 14, this);
  cameraLine_->setObjectName(QStringLiteral("scanCameraError"));
  cameraLine_->hide();
  reader_ = new QrFrameReader([this](const QString& text) { hit(text); }, this);
  // Each frame serves twice, as the preview to paint and as input to the reader. Frames still
  // arriving after closing are dropped.
  connect(frames_.get(), &QrFrameSource::frame, this, [this](const QImage& image) {
    if (closed_) return;
    preview_ = image;
    reader_->feed(image);
    update();
  });
  connect(frames_.get(), &QrFrameSource::failed, this, [this] {
    cameraFailed_ = true;
    // Without this the last frame would stay on screen behind the error message.
    preview_ = QImage();
    refresh();
  });
  connect(close_, &QAbstractButton::clicked, this, [this] {
    // Set before the camera stops, so a frame or text that arrives during the closing is ignored.
    // No result is passed, unlike in finish().
    closed_ = true;
    frames_->stop();
    PageStack::closePage(this);
  });
  connect(album_, &QAbstractButton::clicked, this, [this] { album(); });
  // Comes last because refresh() uses both buttons and both labels.
  refresh();
}

QrScanPage::~QrScanPage() {
  closed_ = true;
  if (frames_) frames_->stop();
}

qint64 QrScanPage::now() const { return clock_->monotonicMs(); }

QString QrScanPage::cameraError() const { return cameraFailed_ ? cameraLine_->text() : QString(); }

// Shared by refresh() and paintEvent(), so the camera message and the hole in the mask agree. A
// 400 x 800 page at scale 1 gives a 236 square at (82, 218): centred across, its middle at 42% of
// the height.
QRectF QrScanPage::windowRect(QSizeF size) {
  const double s = ZkRoute::scale();
  const double side = kWindow * s;
  const double cy = size.height() * 0.42;
  return QRectF(size.width() / 2 - side / 2, cy - side / 2, side, side);
}

// Brings labels and geometry in line with the state, laying out from the bottom up. On a 400 x 800
// page at scale 1 the button is 352 x 48 at y = 800 - 24 - 48 = 728, and the error line is 40 high
// at y = 728 - 12 - 40 = 676.
void QrScanPage::refresh() {
  errorLine_->setText(error_.value_or(QString()));
  errorLine_->setVisible(error_.has_value());
  cameraLine_->setText(L(QStringLiteral("没有可用的摄像头")));
  cameraLine_->setVisible(cameraFailed_);
  const double s = ZkRoute::scale();
  const int w = width(), h = height();
  const int pad = static_cast<int>(std::lround(24 * s));
  const int bar = static_cast<int>(std::lround(kBar * s));
  close_->setGeometry(static_cast<int>(4 * s), 0, bar, bar);
  const int buttonH = static_cast<int>(std::lround(kButtonHeight * s));
  const int buttonY = h - pad - buttonH;
  // The page may be narrower than its two margins, as before its first layout; the width then
  // stays at 0 instead of going negative.
  album_->setGeometry(pad, buttonY, std::max(0, w - 2 * pad), buttonH);
  const int lineH = static_cast<int>(std::lround(40 * s));
  errorLine_->setGeometry(pad, buttonY - static_cast<int>(12 * s) - lineH, std::max(0, w - 2 * pad), lineH);
  const QRect window = windowRect(QSizeF(size())).toRect();
  cameraLine_->setGeometry(window.adjusted(static_cast<int>(12 * s), 0, -static_cast<int>(12 * s), 0));
  update();
}

void QrScanPage::restyle() { refresh(); }
void QrScanPage::resizeEvent(QResizeEvent*) { refresh(); }

void QrScanPage::showEvent(QShowEvent*) {
  // Starts the camera again when the page comes back from under another one, but not once it is
  // closing.
  if (!closed_) frames_->start();
}

// Covered by another page, or gone: the camera is let go.
void QrScanPage::hideEvent(QHideEvent*) { frames_->stop(); }

void QrScanPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF page(rect());
  p.fillRect(page, kBackground);
  if (!preview_.isNull()) {
    // Cover: the frame fills the page, its overflow cut off.
    const double k = std::max(page.width() / preview_.width(), page.height() / preview_.height());
    // The larger ratio wins: a 640 x 480 frame on a 400 x 800 page gets k = 800 / 480, is drawn
    // about 1067 x 800, and loses some 333 on each side.
    const QSizeF drawn = QSizeF(preview_.size()) * k;
    p.drawImage(QRectF(page.center().x() - drawn.width() / 2, page.center().y() - drawn.height() / 2, drawn.width(),
                       drawn.height()),
                preview_);
  }
  const double s = ZkRoute::scale();
  const QRectF window = windowRect(page.size());
  // The mask is only painted: the reader is fed the whole frame, so a code outside the window can
  // be read too.
  QPainterPath veil;
  veil.addRect(page);
  QPainterPath hole;
  hole.addRoundedRect(window, kWindowRadius * s, kWindowRadius * s);
  p.fillPath(veil.subtracted(hole), QColor(0, 0, 0, 153));

  p.setPen(QPen(kCorner, kCornerWidth * s, Qt::SolidLine, Qt::RoundCap));
  const double len = kCornerLength * s;
  const QPointF corners[] = {window.topLeft(), window.topRight(), window.bottomRight(), window.bottomLeft()};
  // Unit steps inward along the two edges that meet at each corner, in the same order as
  // `corners`. For the top right corner at (318, 218) and a length of 28 the lines end at (290,
  // 218) and (318, 246).
  const QPointF along[][2] = {{{1, 0}, {0, 1}}, {{-1, 0}, {0, 1}}, {{-1, 0}, {0, -1}}, {{1, 0}, {0, -1}}};
  for (int i = 0; i < 4; ++i) {
    p.drawLine(corners[i], corners[i] + along[i][0] * len);
    p.drawLine(corners[i], corners[i] + along[i][1] * len);
  }

  p.setPen(Qt::white);
  p.setFont(zk_style::font(17 * s, 600));
  p.drawText(QRectF(0, 0, page.width(), kBar * s), Qt::AlignCenter, L(QStringLiteral("扫一扫")));
  p.setFont(zk_style::font(15 * s, 500));
  // Hangs off the error line's geometry, which refresh() sets even while that line is hidden, so
  // the hint does not jump when an error appears.
  const QRectF hint(0, errorLine_->geometry().top() - 28 * s, page.width(), 24 * s);
  p.drawText(hint, Qt::AlignCenter, L(QStringLiteral("对准二维码")));
}

// The result travels as a std::any holding a QString, the type scanQvQr asks for; another type
// here would have to change there too. busy_ stays set, as the page takes no further text.
void QrScanPage::finish(const QString& result) {
  closed_ = true;
  frames_->stop();
  PageStack::closePage(this, std::any(result));
}

void QrScanPage::hit(const QString& text) {
  if (closed_) return;
  // The task is not awaited: it runs at once up to its first wait and goes on by itself. That is
  // why handling() takes its text by value.
  handling(text);
}

QCoro::Task<void> QrScanPage::handling(QString text) {
  // One text at a time: whatever arrives during a card lookup or while the sheet is open is
  // dropped, not queued.
  if (busy_ || text.trimmed().isEmpty()) co_return;
  // Only the same text is held back; a different one goes through at once.
  if (text == last_ && now() < ignoreUntil_) co_return;
  busy_ = true;
  const qr_content::ScanDecision decision = qr_content::decideScan(endpoints_, text);
  using Kind = qr_content::ScanDecision::Kind;
  if (decision.kind == Kind::done) {
    finish(decision.value);
    co_return;
  }
  // The page can be deleted during the waits below. `self` then turns null and must be tested
  // before any member, closed_ included, is read.
  QPointer<QrScanPage> self(this);
  if (decision.kind == Kind::card) {
    error_.reset();
    refresh();
    QString owner;
    std::optional<QString> failure;
    try {
      // A missing resolver takes the same path, and gives the same message, as a card whose owner
      // comes back empty.
      if (!resolveCard_) throw ChatApiException(L(QStringLiteral("这张名片已失效")));
      auto asking = resolveCard_(decision.value);
      owner = co_await std::move(asking);
    } catch (const ChatApiException& e) {
      failure = e.message;
    } catch (const ScopeCancelled&) {
      co_return;
    } catch (...) {
      failure = L(QStringLiteral("暂时连不上"));
    }
    if (!self || closed_) co_return;
    if (!failure && owner.isEmpty()) failure = L(QStringLiteral("这张名片已失效"));
    if (!failure) {
      finish(owner);
      co_return;
    }
    error_ = failure;
    last_ = text;
    // The hold starts once the answer is in, not when the code was seen: a failure at 10000 ms
    // ignores this text until 13000 ms, so a code still in view does not repeat the lookup at
    // once.
    ignoreUntil_ = now() + kHoldBackMs;
    busy_ = false;
    refresh();
    co_return;
  }
  error_.reset();
  last_ = text;
  refresh();
  auto showing = showQrContent(this, text, urls_);
  co_await std::move(showing);
  if (!self || closed_) co_return;
  // Counted from the closing of the sheet, however long it was open; until here busy_ kept texts
  // out.
  ignoreUntil_ = now() + kHoldBackMs;
  busy_ = false;
}

void QrScanPage::album() {
  if (closed_) return;
  reading();
}

QCoro::Task<void> QrScanPage::reading() {
  QPointer<QrScanPage> self(this);
  std::optional<PickedFile> picked;
  if (!files_) co_return;
  try {
    auto picking = files_->pickOne(QStringLiteral("image/*"));
    picked = co_await std::move(picking);
  } catch (const platform_bridge::PickException& e) {
    if (self && !closed_) zk_style::showCenterToast(this, e.message());
    co_return;
  }
  if (!self || closed_ || !picked) co_return;
  // The old error goes only now, so a pick that brings nothing leaves it standing.
  error_.reset();
  refresh();
  QByteArray bytes = picked->bytes;
  // Oversized bytes are emptied, and readPictureFile does the same for a large file, so both end
  // in the message that no code was found.
  if (bytes.size() > qr_decode::kMostPictureBytes) {
    bytes.clear();
  } else if (bytes.isEmpty() && !picked->path.isEmpty()) {
    auto loading = qr_decode::readPictureFile(picked->path);
    bytes = co_await std::move(loading);
    if (!self || closed_) co_return;
  }
  QStringList texts;
  // The host is asked only when bytes were obtained, so the size cap holds for it as well,
  // although it reads from the path.
  if (!bytes.isEmpty()) {
    if (!picked->path.isEmpty()) {
      try {
        auto asking = platform_bridge_io::bridgeReadQr(media_, picked->path);
        texts = co_await std::move(asking);
      } catch (...) {
        // A failed host read counts as finding nothing: the decoder tries.
        texts.clear();
      }
      if (!self || closed_) co_return;
    }
    // The page's own decoder runs only when the host gave no text, including when there was no
    // path to give it.
    if (texts.isEmpty()) {
      auto decoding = qr_decode::decodeQrPicture(bytes);
      const std::optional<QString> found = co_await std::move(decoding);
      if (!self || closed_) co_return;
      if (found) texts << *found;
    }
  }
  const std::optional<QString> chosen = qr_content::chooseText(endpoints_, texts);
  if (!chosen) {
    error_ = L(QStringLiteral("图片里没有找到二维码"));
    refresh();
    co_return;
  }
  // A picture is never held back by the camera's last text.
  last_.clear();
  // From here a picture's text is treated like one from the camera, so it is dropped if another
  // text is still being handled.
  hit(*chosen);
}

// A missing context, or one without a page stack, gives none, just as when the user closes the
// page.
QCoro::Task<std::optional<QString>> scanQvQr(QWidget* context, QrScanPage::ResolveCard resolveCard,
                                             QrScanPage::Tools tools) {
  PageStack* stack = context ? PageStack::of(context) : nullptr;
  if (!stack) co_return std::nullopt;
  auto* page = new QrScanPage(std::move(resolveCard), std::move(tools));
  auto pushing = stack->push(page, {QStringLiteral("/scan")});
  const std::any answer = co_await std::move(pushing);
  co_return zk_style::answerAs<QString>(answer);
}
