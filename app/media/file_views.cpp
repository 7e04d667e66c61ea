/*
 * Draws the pieces that show files and downloads: the badge, the shortened name, the list row and
 * the button with its ring. A row is built for the state its item has at that moment, and its
 * painting, subtitle and percentage then read the item afresh. The downloads button instead
 * listens to the centre and sums the running items into one ring, which turns only while no total
 * is known. Painting works in logical units under a scaled painter, while geometry and size hints
 * are converted with px(). Rows and buttons hold the centre weakly and check it before use.
 */
#include "media/file_views.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "core/platform_bridge_io.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_tip.h"
#include "media/files.h"

using l10n::L;

namespace {

QColor accent() { return Zk::brand(); }

// A round icon button with a tooltip, as the rows' trailing actions.
class RowAction : public QAbstractButton {
 public:
  RowAction(zk_icons::Icon icon, QString tip, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent), icon_(icon) {
    zk_tip::set(this, tip);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
      if (onTap) onTap();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The hover circle and the icon are sized by the shorter side and centred, so they stay round
    // if the button is not square.
    const double side = std::min(width(), height());
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::hoverWash(*app_theme::currentTheme()));
      p.drawEllipse(QRectF(0, 0, side, side).translated((width() - side) / 2, (height() - side) / 2));
    }
    const double icon = side * 0.5;
    zk_icons::paint(p, icon_, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon),
                    Zk::sub(*app_theme::currentTheme()));
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  zk_icons::Icon icon_;
};

// The running line of a transfer: "downloading 1.2 MB" while the size is
// unknown, else "1.2 MB / 5.0 MB".
QString runningLine(const DownloadItem& item) {
  if (item.total < 1) return L(QStringLiteral("正在下载 %s"), files::fileSizeLabel(item.received));
  return files::fileSizeLabel(item.received) + QStringLiteral(" / ") + files::fileSizeLabel(item.total);
}

// An arc of the ring: the whole turn to `value`, or a quarter turning with
// `phase` (0..1) while the amount is unknown.
void paintRing(QPainter& p, const QRectF& box, double stroke, const QColor& color, std::optional<double> value,
               double phase, const QColor& track = Qt::transparent) {
  p.save();
  // The full circle under the arc is drawn only for a visible track colour; the default is
  // transparent and skips it.
  if (track.alpha() > 0) {
    p.setPen(QPen(track, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box);
  }
  QPen pen(color, stroke);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (value) {
    // Arcs start at twelve o'clock, and the negative span runs clockwise in sixteenths of a
    // degree: 0.25 gives -1440, a quarter turn.
    p.drawArc(box, 90 * 16, -int(std::round(std::clamp(*value, 0.0, 1.0) * 360 * 16)));
  } else {
    // The same clockwise sense holds for the turning quarter: at a phase of 0.5 it starts at six
    // o'clock.
    p.drawArc(box, int(90 * 16 - phase * 360 * 16), -90 * 16);
  }
  p.restore();
}

}  // namespace

// ------------------------------------------------------------ badge

QColor fileBadgeColor(const QString& extension) {
  // The comparison is case-sensitive, so the extension has to come in lower case, as
  // files::fileExtension returns it. An empty or unlisted one gets the last colour.
  const auto in = [&extension](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&extension](const char* n) { return extension == QLatin1String(n); });
  };
  if (in({"pdf"})) return QColor::fromRgba(0xFFE53935);
  if (in({"doc", "docx", "pages"})) return QColor::fromRgba(0xFF3D7BE5);
  if (in({"xls", "xlsx", "csv", "numbers"})) return QColor::fromRgba(0xFF2E9E5B);
  if (in({"ppt", "pptx", "key"})) return QColor::fromRgba(0xFFEF7B2C);
  if (in({"zip", "rar", "7z"})) return QColor::fromRgba(0xFF8D6E63);
  return QColor::fromRgba(0xFF1A7FFB);
}

void paintFileBadge(QPainter& p, const QRectF& circle, const QString& name) {
  const QString extension = files::fileExtension(name);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(fileBadgeColor(extension));
  p.drawEllipse(circle);
  const double d = circle.width();
  if (extension.isEmpty()) {
    const double icon = 0.5 * d;
    zk_icons::paint(p, zk_icons::Icon::file,
                    QRectF(circle.center().x() - icon / 2, circle.center().y() - icon / 2, icon, icon), Qt::white);
  } else {
    // Longer extensions get smaller letters to stay inside the circle. At a diameter of 42, "PDF"
    // is set at 11.34 and "DOCX" at 9.24.
    p.setFont(zk_style::font(extension.size() < 4 ? 0.27 * d : 0.22 * d, 700));
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, extension.toUpper());
  }
  p.restore();
}

FileBadge::FileBadge(QString name, double diameter, QWidget* parent)
    : ZkWidget(parent), name_(std::move(name)), diameter_(diameter) {
  setFixedSize(px(diameter_), px(diameter_));
}

QSize FileBadge::sizeHint() const { return {px(diameter_), px(diameter_)}; }

void FileBadge::paintEvent(QPaintEvent*) {
  ScaledPainter s(this, scale());
  paintFileBadge(s.p, QRectF(0, 0, diameter_, diameter_), name_);
}

// ------------------------------------------------------------ middle ellipsis

QString middleEllipsis(const QString& text, const QFontMetricsF& metrics, double maxWidth) {
  const auto fits = [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) <= maxWidth; };
  if (fits(text)) return text;
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  // The extension is kept whole when it takes at most eight characters with its dot. A dot in
  // first place, as in ".profile", does not start one, so such a name is shortened like plain
  // text.
  const QString tail = dot > 0 && text.size() - dot <= 8 ? text.mid(dot) : QString();
  const QString stem = text.left(text.size() - tail.size());
  const QString ellipsis = QStringLiteral("…");
  // The fallback when no character of the stem fits. It is returned even if it is itself wider
  // than `maxWidth`.
  QString best = ellipsis + tail;
  const qsizetype n = stem.size();
  // Binary search for the largest number `k` of stem characters that fits, relying on the text
  // getting wider as `k` grows. It takes a handful of measurements where trying each length could
  // take hundreds.
  qsizetype low = 1, high = n;
  while (low <= high) {
    const qsizetype k = (low + high) / 2;
    // The front gets the odd character. For "abcdefghij.pdf" the first `k` is 5, so three
    // characters stay in front and two behind: "abc…ij.pdf". If that fits, the next try is `k` =
    // 8, four and four.
    const qsizetype head = std::clamp<qsizetype>((k + 1) / 2, 1, n);
    const qsizetype rest = std::clamp<qsizetype>(k - head, 0, n - head);
    const QString candidate = stem.left(head) + ellipsis + stem.right(rest) + tail;
    if (fits(candidate)) {
      best = candidate;
      low = k + 1;
    } else {
      high = k - 1;
    }
  }
  return best;
}

// ------------------------------------------------------------ download row

namespace {
constexpr double kRowPad = 12;
constexpr double kBadge = 42;
// Left margin, badge and gap add up to 70, where the title, bar and subtitle start.
constexpr double kTextLeft = 16 + kBadge + 12;
// The column kept free on the right holds either the percentage or the action button, whose 36
// units and 8 of margin fit within it.
constexpr double kTrailing = 52;
constexpr double kLine = 17;
}  // namespace

DownloadRow::Opener DownloadRow::hostOpener(platform_bridge_io::HostMedia media) {
  // `media` is captured by value because the opener outlives this call; the row stores it and may
  // run it much later.
  return [media](QString path) { return platform_bridge_io::bridgeOpenPath(media, std::move(path)); };
}

DownloadRow::DownloadRow(DownloadCenter& center, DownloadRef item, Opener open, QWidget* parent)
    : ZkWidget(parent), center_(&center), item_(std::move(item)), open_(std::move(open)) {
  // A row always ends up with something to call, so openFile() needs no check for an empty opener.
  if (!open_) open_ = hostOpener({});
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QPointer<DownloadRow> self(this);
  // The action and the cursor are chosen once, here. If the item changes state later, this row
  // keeps what it has, and a new row is needed to show the right action. A running item gets no
  // action.
  if (item_->state == DownloadState::done) {
    action_ = new RowAction(zk_icons::Icon::close, L(QStringLiteral("移除")), [self] {
      if (self && self->center_) self->center_->remove(self->item_);
    }, this);
  } else if (item_->state == DownloadState::failed) {
    action_ = new RowAction(zk_icons::Icon::refresh, L(QStringLiteral("重新下载")), [self] {
      if (self && self->center_) self->center_->retry(self->item_);
    }, this);
  }
  // The hand cursor appears under the same conditions that let activate() open the file.
  if (item_->state == DownloadState::done && !item_->path.isEmpty()) setCursor(Qt::PointingHandCursor);
}

QString DownloadRow::subtitle() const {
  switch (item_->state) {
    case DownloadState::running:
      return runningLine(*item_);
    case DownloadState::done: {
      QStringList parts;
      // An unknown size has an empty label and is left out, so no separator is left dangling in
      // front of the path.
      if (const QString size = files::fileSizeLabel(item_->total); !size.isEmpty()) parts << size;
      parts << (item_->path.isEmpty() ? L(QStringLiteral("已下载")) : item_->path);
      return parts.join(QStringLiteral(" · "));
    }
    case DownloadState::failed:
      return L(QStringLiteral("下载失败"));
  }
  return {};
}

QString DownloadRow::trailingText() const {
  if (item_->state != DownloadState::running) return {};
  return QString::number(std::lround(item_->progress() * 100)) + QLatin1Char('%');
}

QSize DownloadRow::sizeHint() const {
  const double bar = item_->state == DownloadState::running ? 8 : 0;
  // This sum has to match the steps in paintEvent: padding 12, title 20, gap 3, two lines of 17
  // and padding 12 make 81, and the progress bar adds 8 for a running item. Change both together.
  return {px(320), px(kRowPad + 20 + 3 + bar + 2 * kLine + kRowPad)};
}

void DownloadRow::resizeEvent(QResizeEvent*) {
  if (!action_) return;
  const int side = px(36);
  action_->setGeometry(width() - px(8) - side, (height() - side) / 2, side, side);
}

void DownloadRow::paintEvent(QPaintEvent*) {
  const double k = scale();
  ScaledPainter s(this, k);
  QPainter& p = s.p;
  const QvTheme& t = *theme();
  const double w = width() / k, h = height() / k;
  paintFileBadge(p, QRectF(16, (h - kBadge) / 2, kBadge, kBadge), item_->name);

  // A row narrower than the 122 units of the fixed columns would give a negative width, so it is
  // held at zero.
  const double textWidth = std::max(0.0, w - kTextLeft - kTrailing);
  double y = kRowPad;
  QFont title = zk_style::font(15, 500);
  p.setFont(title);
  p.setPen(Zk::ink(t));
  const QFontMetricsF tm(title);
  p.drawText(QRectF(kTextLeft, y, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             tm.elidedText(item_->name, Qt::ElideRight, textWidth));
  // The title's 20 units and the gap of 3.
  y += 23;
  if (item_->state == DownloadState::running) {
    const QRectF bar(kTextLeft, y + 2, textWidth, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::line(t));
    p.drawRoundedRect(bar, 1.5, 1.5);
    p.setBrush(accent());
    if (item_->total >= 1) {
      p.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * item_->progress(), bar.height())), 1.5, 1.5);
    } else {
      // Unknown size: a short piece standing for "busy".
      p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * 0.3, bar.height()), 1.5, 1.5);
    }
    y += 8;
  }
  const QFont small = zk_style::font(13);
  p.setFont(small);
  p.setPen(item_->state == DownloadState::failed ? Zk::danger() : Zk::sub(t));
  p.save();
  // The path may break anywhere and can need more than two lines; the clip cuts the rest off
  // before it runs into the row's padding.
  p.setClipRect(QRectF(kTextLeft, y, textWidth, 2 * kLine));
  p.drawText(QRectF(kTextLeft, y, textWidth, 2 * kLine), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
             subtitle());
  p.restore();

  if (const QString percent = trailingText(); !percent.isEmpty()) {
    p.setFont(zk_style::font(13, 500));
    p.setPen(Zk::sub(t));
    p.drawText(QRectF(w - kTrailing, 0, kTrailing - 12, h), Qt::AlignRight | Qt::AlignVCenter, percent);
  }
}

void DownloadRow::mouseReleaseEvent(QMouseEvent* e) {
  // The release has to be inside the row, so pressing and then dragging off it cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) activate();
}

void DownloadRow::activate() {
  if (item_->state != DownloadState::done || item_->path.isEmpty()) return;
  // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
  // without its handle.
  openFile(item_->path);
}

QCoro::Task<void> DownloadRow::openFile(QString path) {
  // The row can be deleted while the opener is awaited, for instance by a rebuild of the list. The
  // weak pointer is therefore tested after the wait, before any member is touched.
  const QPointer<DownloadRow> self(this);
  // A copy in the coroutine's frame keeps the opener and its captures alive during the wait, even
  // when the row and its `open_` are gone.
  const Opener open = open_;
  const std::optional<QString> error = co_await open(std::move(path));
  // No value and an empty string both end quietly; only a real message is shown as a toast.
  if (!self || !error || error->isEmpty()) co_return;
  zk_style::showCenterToast(self, *error);
}

// ------------------------------------------------------------ downloads button

DownloadsButton::DownloadsButton(DownloadCenter& center, std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), center_(&center), onTap_(std::move(onTap)) {
  zk_tip::set(this, L(QStringLiteral("下载管理")));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  connect(&center, &DownloadCenter::changed, this, &DownloadsButton::follow);
  // The animation has to exist before follow() is called below, since that starts or stops it. It
  // loops without end until stopped, and each step asks for a repaint.
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(1.0);
  spin_->setDuration(1200);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  follow();
}

void DownloadsButton::follow() {
  if (!center_) return;
  const QList<DownloadRef> shown = center_->visible();
  qint64 total = 0, received = 0;
  running_ = false;
  for (const DownloadRef& item : shown) {
    if (item->state != DownloadState::running) continue;
    running_ = true;
    total += item->total;
    received += item->received;
  }
  // Two running downloads at 2 of 10 MB and 3 of 10 MB give 5 / 20, a ring of 0.25. The clamp
  // holds the ring at full if the received bytes exceed the summed totals.
  ring_ = running_ && total >= 1 ? std::optional<double>(std::clamp(double(received) / double(total), 0.0, 1.0))
                                 : std::nullopt;
  // With nothing to list the button hides itself, and the next change of the centre can bring it
  // back.
  setVisible(!shown.isEmpty());
  // Only an amount that is not known turns.
  if (running_ && !ring_) {
    // follow() runs on each change, so an animation already under way is left alone; starting it
    // anew would throw the arc back to its first position.
    if (spin_->state() != QAbstractAnimation::Running) spin_->start();
  } else {
    spin_->stop();
  }
  update();
}

QSize DownloadsButton::sizeHint() const { return {px(40), px(40)}; }

void DownloadsButton::paintEvent(QPaintEvent*) {
  const double k = scale();
  ScaledPainter s(this, k);
  const QRectF whole(0, 0, width() / k, height() / k);
  if (underMouse()) {
    s.p.setPen(Qt::NoPen);
    s.p.setBrush(Zk::hoverWash(*theme()));
    s.p.drawEllipse(whole.adjusted(2, 2, -2, -2));
  }
  const QRectF box(whole.center() - QPointF(13, 13), QSizeF(26, 26));
  // The icon shrinks from 22 to 16 while something runs, to make room for the ring around it.
  const double icon = running_ ? 16 : 22;
  zk_icons::paint(s.p, zk_icons::Icon::download,
                  QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                  Zk::accent(*theme()));
  if (running_) {
    const double phase = spin_->state() == QAbstractAnimation::Running ? spin_->currentValue().toDouble() : 0;
    // The inset of 1 is half the stroke of 2, so the outer edge of the ring just touches the 26
    // unit box.
    paintRing(s.p, box.adjusted(1, 1, -1, -1), 2, accent(), ring_, phase);
  }
}

void DownloadsButton::enterEvent(QEnterEvent*) { update(); }
void DownloadsButton::leaveEvent(QEvent*) { update(); }

void DownloadsButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
}
