/*
 * Shows a QR code on a white card inside a sheet and saves a picture of that card as a PNG. The
 * constructor lays out the widgets and starts `load`, which uses a ready link at once or asks the
 * service for the user's custom ID. State changes then go through `refresh`, which hands text or
 * error to the code area and sets the save button. Saving renders the face on the UI thread, then
 * encodes and writes it on a worker. Both coroutines watch the sheet through a QPointer, since it
 * may be gone when they resume.
 */
#include "social/qr_card.h"

#include <cmath>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "kit/l10n.h"
#include "kit/qv_logo.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/qv_id.h"

using l10n::L;

namespace {

const QColor kBrand = QColor::fromRgb(0x1A73C7);
const QColor kNavy = QColor::fromRgb(0x17324D);
const QColor kGrey = QColor::fromRgb(0x7A8699);
// Quiet margin and icon side are meant for a code 220 wide. `paintQrCode` scales them with the
// area, so an area 440 wide gets a margin of 20 and an icon of 88.
constexpr double kQrSide = 220;
constexpr double kQuiet = 10;
constexpr double kIconSide = 44;
constexpr double kFacePad = 28;
constexpr double kFaceRadius = 20;
// Bounds the search in `writeFree`: after " (1000).png" it gives up instead of looping on.
constexpr int kMostNames = 1000;

double scaleNow() { return ZkRoute::scale(); }
// Rounds to the nearest whole pixel, halves away from zero: 10 at a scale of 1.25 is 12.5 and
// becomes 13.
int n(double logical) { return static_cast<int>(std::lround(logical * scaleNow())); }

ZkLabel* line(const QString& text, QColor color, double size, int weight, QWidget* parent) {
  auto* l = new ZkLabel(text, parent);
  l->setAlignment(Qt::AlignHCenter);
  l->setWordWrap(true);
  l->setFont(zk_style::font(size * scaleNow(), weight));
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(color.name()));
  return l;
}

// The card's own white face: all of it, and nothing around it, is saved.
class Face : public QWidget {
 public:
  explicit Face(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("qrCardFace")); }

 protected:
  // The corners outside the rounded rectangle stay unpainted, which is what leaves them
  // transparent in the saved picture.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), kFaceRadius * scaleNow(), kFaceRadius * scaleNow());
  }
};

// Under the sheet's card: the face's soft shadow.
class Body : public QWidget {
 public:
  Body() { setObjectName(QStringLiteral("qrCardBody")); }
  // Set after construction, because the face needs this widget as its parent first; until then
  // nothing is painted.
  QWidget* face = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!face) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double s = scaleNow();
    const QRectF box = QRectF(face->geometry());
    // Six faint layers overlap, so the shadow is darkest beside the face and fades outwards. At
    // scale 1 the largest grows by 9 and shifts down by 3, reaching 6 above the face and 12 below
    // it.
    for (int i = 1; i <= 6; ++i) {
      p.setBrush(QColor(0, 0, 0, 10));
      const double grow = i * 1.5 * s;
      p.drawRoundedRect(box.adjusted(-grow, -grow + 3 * s, grow, grow + 3 * s), kFaceRadius * s + grow,
                        kFaceRadius * s + grow);
    }
  }
};

}  // namespace

// The 220-square place of the code: a spinner while it loads, the error
// with a retry, or the code.
class QrArea : public QWidget {
 public:
  QrArea(std::function<void()> retry, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrArea"));
    setFixedSize(n(kQrSide), n(kQrSide));
    error_ = line(QString(), kGrey, 14, 400, this);
    error_->setObjectName(QStringLiteral("qrError"));
    retry_ = new QrSheetButton(L(QStringLiteral("重试")), false, kBrand, this);
    retry_->setObjectName(QStringLiteral("qrRetry"));
    connect(retry_, &QAbstractButton::clicked, this, [retry = std::move(retry)] { retry(); });
    setState(std::nullopt, std::nullopt);
  }

  // Text wins over error: the error and the retry button show only while there is no text. With
  // neither, the spinner is painted.
  void setState(const std::optional<QString>& text, const std::optional<QString>& error) {
    // `refresh` calls this when a save starts and ends as well, so the text is encoded again only
    // when it has changed.
    if (text != text_) {
      text_ = text;
      modules_ = text ? qr_matrix::encode(*text) : std::nullopt;
    }
    const bool failed = !text && error;
    error_->setVisible(failed);
    retry_->setVisible(failed);
    error_->setText(error.value_or(QString()));
    setAccessibleName(modules_ ? QStringLiteral("qr code") : QString());
    const int w = width();
    // The message ends at the middle and the button starts just under it: at scale 1 the label
    // covers y 70 to 110 and the button begins at 118.
    error_->setGeometry(n(12), height() / 2 - n(40), w - n(24), n(40));
    const QSize b = retry_->sizeHint();
    retry_->setGeometry((w - b.width()) / 2, height() / 2 + n(8), b.width(), b.height());
    update();
  }
  bool hasCode() const { return modules_.has_value(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (modules_) {
      qr_card::paintQrCode(p, QRectF(rect()), *modules_, QvLogo::picture());
    } else if (!text_ && !error_->isVisible()) {
      const double side = 28 * scaleNow();
      zk_icons::paint(p, zk_icons::Icon::spinner,
                      QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side), kBrand);
    }
  }

 private:
  std::optional<QString> text_;
  std::optional<qr_matrix::QrModules> modules_;
  ZkLabel* error_;
  QAbstractButton* retry_;
};

namespace qr_card {

void paintQrCode(QPainter& p, const QRectF& area, const qr_matrix::QrModules& modules, const QImage& icon) {
  if (modules.size <= 0) return;
  p.save();
  p.setPen(Qt::NoPen);
  p.fillRect(area, Qt::white);
  const double quiet = area.width() * kQuiet / kQrSide;
  const QRectF code = area.adjusted(quiet, quiet, -quiet, -quiet);
  // Painted in device pixels: every module edge rounds to a whole pixel,
  // and a module ends where its neighbour begins.
  const QTransform device = p.deviceTransform();
  // The device transform is the world transform followed by the painter's own base (view and pixel
  // ratio), so taking the world part out leaves the base. Its inverse as the new world transform
  // cancels it, and the coordinates that follow are device pixels.
  const QTransform base = p.worldTransform().inverted() * device;
  const QRectF d = device.mapRect(code);
  p.setWorldTransform(base.inverted());
  p.setRenderHint(QPainter::Antialiasing, false);
  // Both sides of a shared edge come from this one formula, so rounding cannot open a gap. With 21
  // modules over 200 pixels the edges fall at 0, 10, 19 and 29: modules are 10, 9 and 10 wide, yet
  // they touch.
  const auto edge = [&modules](double origin, double length, int i) {
    return static_cast<int>(std::lround(origin + length * i / modules.size));
  };
  for (int y = 0; y < modules.size; ++y) {
    const int top = edge(d.top(), d.height(), y);
    const int bottom = edge(d.top(), d.height(), y + 1);
    int x = 0;
    while (x < modules.size) {
      if (!modules.at(x, y)) {
        ++x;
        continue;
      }
      // One rectangle per run of dark modules of one colour.
      const bool finder = modules.finder(x, y);
      int end = x + 1;
      while (end < modules.size && modules.at(end, y) && modules.finder(end, y) == finder) ++end;
      const int left = edge(d.left(), d.width(), x);
      const int right = edge(d.left(), d.width(), end);
      p.fillRect(QRect(left, top, right - left, bottom - top), finder ? kBrand : kNavy);
      x = end;
    }
  }
  // Brings the caller's transform back, because the icon below is placed in the coordinates of
  // `area`, not in device pixels.
  p.restore();
  if (icon.isNull()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double side = area.width() * kIconSide / kQrSide;
  const QRectF box(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
  // The white plate hides the modules under it. In an area 220 wide the pad is 3.52, so the
  // 44-wide icon covers about 51 in each direction.
  const double pad = side * 0.08;
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(box.adjusted(-pad, -pad, pad, pad), side * 0.22, side * 0.22);
  QPainterPath clip;
  clip.addRoundedRect(box, side * 0.18, side * 0.18);
  p.setClipPath(clip);
  p.drawImage(box, icon);
  p.restore();
}

QString fileNameFor(bool channel, const QString& shown, const QString& userID) {
  if (channel) return QStringLiteral("Pavlor-channel.png");
  const auto safe = [](const QString& id) {
    QString out;
    for (const QChar c : id) {
      if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
        out.append(c);
    }
    return out;
  };
  // Each fallback is taken only when filtering leaves nothing: a shown ID written wholly in
  // Chinese characters filters to empty, and a user ID "u_12" then supplies the name.
  QString id = safe(shown);
  if (id.isEmpty()) id = safe(userID);
  if (id.isEmpty()) id = QStringLiteral("user");
  return QStringLiteral("Pavlor-") + id + QStringLiteral(".png");
}

std::optional<QString> writeFree(const QByteArray& png, const QString& folder, const QString& name) {
  if (png.isEmpty() || folder.isEmpty() || !QDir().mkpath(folder)) return std::nullopt;
  const QDir dir(folder);
  // Relies on `name` ending in a four-character ".png": "card.png" gives the stem "card", and the
  // second try is "card (2).png".
  const QString stem = name.chopped(4);
  for (int i = 1; i <= kMostNames; ++i) {
    const QString file = i == 1 ? name : stem + QStringLiteral(" (%1).png").arg(i);
    QFile out(dir.filePath(file));
    // NewOnly never replaces a picture that is there already, even one
    // that appeared since the name was chosen.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // Only a taken name is worth another try. Any other failure, such as a folder that cannot be
      // written, would repeat for every name.
      if (out.exists()) continue;
      return std::nullopt;
    }
    // The flush belongs to the test because QFile buffers: a full disk may show only there. The
    // partial file is removed so that no broken picture stays behind.
    if (out.write(png) != png.size() || !out.flush()) {
      out.remove();
      return std::nullopt;
    }
    return out.fileName();
  }
  return std::nullopt;
}

}  // namespace qr_card

// `shown_` is read from `card_`, not from the parameter, which has been moved from by then; this
// relies on `card_` being declared before `shown_`. The public ID is shown until `loading` has a
// better answer.
QrCardSheet::QrCardSheet(QWidget* context, Card card)
    : QrSheet(context, Look{false, 1.0, 360}), card_(std::move(card)), shown_(card_.publicID) {
  setObjectName(QStringLiteral("qrCardSheet"));
  auto* body = new Body;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(n(20), n(20), n(20), n(24));
  column->setSpacing(n(18));

  face_ = new Face(body);
  body->face = face_;
  auto* inner = new QVBoxLayout(face_);
  inner->setContentsMargins(n(kFacePad), n(24), n(kFacePad), n(24));
  inner->setSpacing(n(8));
  inner->addWidget(new QvLogo(kIconSide, 10, face_), 0, Qt::AlignHCenter);
  auto* name = line(QStringLiteral("Pavlor"), kBrand, 24, 800, face_);
  inner->addWidget(name);
  const QString title = card_.title.trimmed();
  if (!title.isEmpty()) {
    auto* t = line(title, kGrey, 15, 400, face_);
    t->setObjectName(QStringLiteral("qrTitle"));
    inner->addWidget(t);
  }
  inner->addSpacing(n(4));
  area_ = new QrArea([this] { load(); }, face_);
  inner->addWidget(area_, 0, Qt::AlignHCenter);
  inner->addSpacing(n(4));
  // A link marks a channel or group card. `idLine_` stays null for those, which is why `refresh`
  // tests it.
  if (!card_.link.isEmpty()) {
    auto* kind = line(card_.kindLabel, kGrey, 14, 400, face_);
    kind->setObjectName(QStringLiteral("qrKind"));
    inner->addWidget(kind);
  } else {
    inner->addWidget(line(L(QStringLiteral("用户 ID")), kGrey, 12, 400, face_));
    idLine_ = line(shown_, kNavy, 22, 800, face_);
    idLine_->setObjectName(QStringLiteral("qrShownID"));
    inner->addWidget(idLine_);
  }
  column->addWidget(face_, 0, Qt::AlignHCenter);

  save_ = new QrSheetButton(L(QStringLiteral("保存到手机")), true, Zk::brand(), body);
  save_->setObjectName(QStringLiteral("qrSave"));
  connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
  column->addWidget(save_);
  setBody(body);
  // Must come last: the coroutine runs at once up to its first wait and calls `refresh`, which
  // uses `area_` and `save_`.
  load();
}

QrCardSheet::~QrCardSheet() = default;

void QrCardSheet::refresh() {
  area_->setState(qrText_, error_);
  if (idLine_) idLine_->setText(shown_);
  save_->setText(L(saving_ ? QStringLiteral("保存中") : QStringLiteral("保存到手机")));
  // An empty text draws no code: nothing worth saving.
  save_->setEnabled(!saving_ && qrText_ && !qrText_->isEmpty());
}

// The returned task is dropped and the coroutine carries on alone, so it has to check for itself
// that the sheet still lives.
void QrCardSheet::load() { loading(); }

QCoro::Task<void> QrCardSheet::loading() {
  // A user card without a service also ends here, with an empty link: the spinner stops, no code
  // is drawn and saving stays disabled.
  if (!card_.link.isEmpty() || !card_.social) {
    qrText_ = card_.link;
    refresh();
    co_return;
  }
  // After a failure this takes the error away, so a retry shows the spinner again.
  error_.reset();
  refresh();
  QPointer<QrCardSheet> self(this);
  // A local copy, because `value(userID)` below runs after the wait and before `self` is tested,
  // when `card_` may be gone.
  const QString userID = card_.userID;
  SocialApi api = card_.social->scopedTo(scope_.token());
  QString custom;
  try {
    auto reading = api.customIDsOf({userID}, true);
    custom = (co_await std::move(reading)).value(userID).trimmed();
  } catch (const ScopeCancelled&) {
    // A cancelled request is no error to show, and nothing of the sheet is touched, not even to
    // test it.
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    error_ = e.message;
    refresh();
    co_return;
  } catch (...) {
    if (!self) co_return;
    error_ = L(QStringLiteral("暂时连不上"));
    refresh();
    co_return;
  }
  if (!self) co_return;
  // Without a custom ID the user ID replaces the public ID shown so far. Link and ID line both use
  // `shown_`, so the printed ID matches the code.
  shown_ = custom.isEmpty() ? userID : custom;
  qrText_ = qv_id::qvUserLink(api.line().endpoints(), shown_);
  refresh();
}

QImage QrCardSheet::capture() const {
  if (!face_ || face_->size().isEmpty()) return {};
  // Three image pixels per logical one, whatever the screen: a face of 300 by 400 is saved as 900
  // by 1200. The ratio set on the image lets the widgets paint in their usual coordinates.
  constexpr int kRatio = 3;
  QImage image(face_->size() * kRatio, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(kRatio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // DrawChildren without the window background keeps the corners transparent.
  face_->render(&p, QPoint(), QRegion(face_->rect()), QWidget::DrawChildren);
  p.end();
  return image;
}

void QrCardSheet::save() {
  // Repeats the button's own condition, since `save` is public and can be called without the
  // button.
  if (saving_ || !qrText_ || qrText_->isEmpty()) return;
  savingNow();
}

QCoro::Task<void> QrCardSheet::savingNow() {
  // Set before the wait, so a second save is refused while this one runs.
  saving_ = true;
  refresh();
  QPointer<QrCardSheet> self(this);
  const QImage shot = capture();
  const QString name = qr_card::fileNameFor(!card_.link.isEmpty(), shown_, card_.userID);
  enum class Saved { nothing, saved, failed };
  // Captures copies and never the sheet, so the file is still written when the sheet closes
  // meanwhile. The rendering is already done, as widgets may be painted only on the UI thread.
  QFuture<Saved> writing = QtConcurrent::run([shot, name] {
    if (shot.isNull()) return Saved::nothing;
    QByteArray png;
    {
      QBuffer buffer(&png);
      if (!buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "PNG")) return Saved::nothing;
    }
    if (png.isEmpty()) return Saved::nothing;
    // Linux keeps no photo library apart from the pictures folder, and
    // asks no permission to write there.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return qr_card::writeFree(png, folder, name) ? Saved::saved : Saved::failed;
  });
  const Saved saved = co_await writing;
  if (!self) co_return;
  saving_ = false;
  refresh();
  // When no picture could be made there is no toast; a picture that could not be written is
  // reported below.
  if (saved == Saved::nothing) co_return;
  zk_style::showCenterToast(this, L(saved == Saved::saved ? QStringLiteral("已保存到相册") : QStringLiteral("保存没有成功")));
}

QCoro::Task<void> showUserQr(QWidget* context, std::optional<SocialApi> social, QString title, QString publicID,
                             QString userID) {
  if (!context || !context->window()) co_return;
  // The empty link makes this a user card. The parameters are taken by value because the coroutine
  // outlives the call.
  auto* sheet = new QrCardSheet(context, {std::move(social), std::move(userID), std::move(publicID), std::move(title), {}, {}});
  sheet->open();
  co_await sheet->result();
}

QCoro::Task<void> showChannelQr(QWidget* context, QString kindLabel, QString link, QString title) {
  // An empty link is refused here, because the sheet would otherwise take the card for a user's.
  if (!context || !context->window() || link.isEmpty()) co_return;
  auto* sheet = new QrCardSheet(context, {std::nullopt, {}, {}, std::move(title), std::move(link), std::move(kindLabel)});
  sheet->open();
  co_await sheet->result();
}
