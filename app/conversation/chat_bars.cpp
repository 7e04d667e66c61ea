/*
 * Draws the pin, notice and search bars and turns clicks and keys on them into the callbacks their
 * owner supplies. The pin and notice bars keep the values of the last set() and paint them by
 * hand, while the search bar arranges child widgets and pushes values into them. Text positions
 * are worked out at paint time from the current scale and width, so a resize needs no stored
 * layout. Stored callbacks are copied to a local before they run, because a callback may lead to
 * set() and replace the very function that is executing.
 */
#include "conversation/chat_bars.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "conversation/chat_lines_views.h"
#include "conversation/conversation_parts.h"
#include "conversation/pin_meter.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/zk_style.h"
#include "kit/zk_tip.h"

using l10n::L;

namespace chat_bars {

namespace {

constexpr double kPinHeight = 52;
constexpr double kNoticeHeight = 56;
constexpr double kThumb = 36;

// QRect::bottom() is top + height - 1, so the line fills the last pixel row inside the bar: row 51
// for a bar 52 high.
void divider(QPainter& p, const QRect& r, const QvTheme& t) {
  p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), Zk::line(t));
}

// A chevron pointing up or down, for the step buttons.
class ArrowButton : public ZkWidget {
 public:
  ArrowButton(bool up, QString tip, std::function<void()> onTap, QWidget* parent)
      : ZkWidget(parent), up_(up), onTap_(std::move(onTap)) {
    // The tip is looked up before the move on the next line empties it. The stored text stays
    // untranslated so restyle() can look it up again.
    zk_tip::set(this, L(tip));
    tip_ = std::move(tip);
    setCursor(Qt::PointingHandCursor);
  }
  void setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  QSize sizeHint() const override { return QSize(px(36), px(36)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = on_ ? Zk::brand() : Zk::sub(*theme());
    p.setPen(QPen(c, 2 * scale(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF m = QRectF(rect()).center();
    // Half extents of the chevron. At scale 1 the up arrow runs from 3.5 below the centre at the
    // left to 3.5 above it in the middle and back down, 12 wide; the down arrow swaps the signs.
    const double w = 6 * scale(), h = 3.5 * scale();
    QPainterPath path;
    path.moveTo(m.x() - w, m.y() + (up_ ? h : -h));
    path.lineTo(m.x(), m.y() + (up_ ? -h : h));
    path.lineTo(m.x() + w, m.y() + (up_ ? h : -h));
    p.drawPath(path);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && on_ && rect().contains(e->position().toPoint()) && onTap_) {
      const auto tap = onTap_;
      tap();
    }
  }
  void restyle() override { zk_tip::set(this, L(tip_)); }

 private:
  bool up_;
  bool on_ = false;
  QString tip_;
  std::function<void()> onTap_;
};

}  // namespace

// ------------------------------------------------------------- pin bar

PinBar::PinBar(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("pinBar"));
  setCursor(Qt::PointingHandCursor);
  meter_ = new PinMeter(0, 0, this);
}

void PinBar::set(QString title, QString line, int count, int index, bool flash, Handlers handlers) {
  title_ = std::move(title);
  line_ = std::move(line);
  count_ = count;
  index_ = index;
  flash_ = flash;
  handlers_ = std::move(handlers);
  meter_->setPosition(count, index);
  update();
}

QSize PinBar::sizeHint() const { return QSize(px(320), px(kPinHeight)); }

// Shared by painting and hit testing, so the drawn cross and the clickable area agree. At scale 1
// in a 320 by 52 bar it is the square from x 280 to 312 and y 10 to 42.
QRectF PinBar::closeRect() const {
  const double side = 32 * scale();
  return QRectF(width() - side - 8 * scale(), (height() - side) / 2, side, side);
}

void PinBar::tap() {
  if (const auto onTap = handlers_.onTap) onTap();
}

void PinBar::hold() {
  if (const auto onHold = handlers_.onHold) onHold();
}

void PinBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvThemeRef theme = this->theme();
  const QvTheme& t = *theme;
  const double s = scale();
  p.fillRect(rect(), flash_ ? (t.dark ? QColor(0x1A, 0x7F, 0xFB, 56) : QColor::fromRgba(0xFFE8F1FF)) : Zk::surface(t));
  // The meter is placed here, as its size and the scale may have changed, and before the text's
  // left edge is derived from its width.
  meter_->setGeometry(static_cast<int>(14 * s), (height() - meter_->sizeHint().height()) / 2,
                      meter_->sizeHint().width(), meter_->sizeHint().height());
  const double left = 14 * s + meter_->width() + 10 * s;
  // With a 320 wide bar at scale 1 the text ends at 272, 8 short of the close square, or at 306
  // when there is no close handler.
  const double right = width() - (handlers_.onClose ? closeRect().width() + 16 * s : 14 * s);
  const double w = std::max(0.0, right - left);
  QFont tf = zk_style::font(13, 600);
  tf.setPixelSize(std::max(1, static_cast<int>(std::lround(13 * s))));
  p.setFont(tf);
  p.setPen(Zk::accent(t));
  const QFontMetricsF tm(tf);
  p.drawText(QRectF(left, 8 * s, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, w));
  QFont lf = zk_style::font(13.5);
  lf.setPixelSize(std::max(1, static_cast<int>(std::lround(13.5 * s))));
  p.setFont(lf);
  p.setPen(Zk::ink(t));
  const QFontMetricsF lm(lf);
  // The preview has one row, so line breaks become spaces before eliding.
  QString one = line_;
  one.replace(QLatin1Char('\n'), QLatin1Char(' '));
  p.drawText(QRectF(left, 8 * s + tm.height() + 2 * s, w, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             lm.elidedText(one, Qt::ElideRight, w));
  if (handlers_.onClose) conv_icons::paint(p, conv_icons::Icon::close, closeRect().adjusted(8 * s, 8 * s, -8 * s, -8 * s), Zk::sub(t));
  divider(p, rect(), t);
}

void PinBar::mousePressEvent(QMouseEvent* e) {
  // Each press starts afresh. A right press while the left button is down sets the flag, so the
  // left release that follows no longer counts as a tap.
  held_ = false;
  if (e->button() == Qt::RightButton) {
    held_ = true;
    hold();
  }
}

void PinBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || held_ || !rect().contains(e->position().toPoint())) return;
  // The close square lies inside the bar, so it is tested before the general tap.
  if (handlers_.onClose && closeRect().contains(e->position())) {
    const auto close = handlers_.onClose;
    close();
    return;
  }
  tap();
}

bool PinBar::event(QEvent* e) {
  // A touch long press reaches widgets as a context menu request.
  if (e->type() == QEvent::ContextMenu) {
    // A mouse right click has already called hold() from mousePressEvent, so that reason is
    // skipped here to avoid a second call. The event is accepted either way and does not travel on
    // to the parent.
    if (static_cast<QContextMenuEvent*>(e)->reason() != QContextMenuEvent::Mouse) hold();
    e->accept();
    return true;
  }
  return ZkWidget::event(e);
}

// ---------------------------------------------------------- notice bar

NoticeBar::NoticeBar(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("noticeBar"));
  setCursor(Qt::PointingHandCursor);
}

void NoticeBar::set(QString line, QString pictureUrl, std::function<void()> onTap) {
  line_ = std::move(line);
  onTap_ = std::move(onTap);
  // The picture is dropped and fetched again only when the address changes, so repeated updates
  // with the same one do not flicker. An address that does not start with http keeps the plain
  // placeholder.
  if (pictureUrl != url_) {
    url_ = std::move(pictureUrl);
    picture_ = QImage();
    if (url_.startsWith(QLatin1String("http"))) {
      QPointer<NoticeBar> self(this);
      const QString url = url_;
      net_image::netImageSized(url_, 72, this, [self, url](const QImage& image) {
        // The answer may come after the bar is gone or after set() chose another picture; both
        // cases are dropped so an old image cannot replace a newer one.
        if (!self || self->url_ != url) return;
        self->picture_ = image;
        self->update();
      });
    }
  }
  update();
}

QSize NoticeBar::sizeHint() const { return QSize(px(320), px(kNoticeHeight)); }

void NoticeBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvThemeRef theme = this->theme();
  const QvTheme& t = *theme;
  const double s = scale();
  p.fillRect(rect(), Zk::surface(t));
  const double tile = 34 * s;
  ZkTile::paintTile(p, QRectF(14 * s, (height() - tile) / 2, tile, tile), zk_icons::Icon::megaphone, ZkTone::pink);
  const double left = 14 * s + tile + 10 * s;
  // Text room is cut from the right. At scale 1 and width 320 it runs from 58 to 290, and a
  // picture moves the end to 242: 290 - 36 - 4 - 8.
  double right = width() - 30 * s;
  if (!url_.isEmpty()) {
    const QRectF thumb(right - kThumb * s - 4 * s, (height() - kThumb * s) / 2, kThumb * s, kThumb * s);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 6 * s, 6 * s);
    p.save();
    p.setClipPath(clip);
    if (picture_.isNull()) {
      p.fillRect(thumb, Zk::field(t));
    } else {
      // The picture is scaled to cover the square and its middle is cut out: 72 by 36 in a 36 px
      // square skips 18 columns on the left.
      const QImage scaled = picture_.scaled(thumb.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(thumb.topLeft(), scaled, QRectF(QPointF((scaled.width() - thumb.width()) / 2, (scaled.height() - thumb.height()) / 2), thumb.size()));
    }
    // Drops the rounded clip, which would otherwise cut off the text drawn next.
    p.restore();
    right = thumb.left() - 8 * s;
  }
  const double w = std::max(0.0, right - left);
  QFont tf = zk_style::font(13, 600);
  tf.setPixelSize(std::max(1, static_cast<int>(std::lround(13 * s))));
  const QFontMetricsF tm(tf);
  p.setFont(tf);
  p.setPen(Zk::accent(t));
  p.drawText(QRectF(left, 9 * s, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("群公告")));
  QFont lf = zk_style::font(13.5);
  lf.setPixelSize(std::max(1, static_cast<int>(std::lround(13.5 * s))));
  const QFontMetricsF lm(lf);
  p.setFont(lf);
  p.setPen(Zk::sub(t));
  p.drawText(QRectF(left, 9 * s + tm.height() + 2 * s, w, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             lm.elidedText(line_, Qt::ElideRight, w));
  zk_icons::paint(p, zk_icons::Icon::chevronRight, QRectF(width() - 26 * s, (height() - 16 * s) / 2, 16 * s, 16 * s),
                  Zk::sub(t));
  divider(p, rect(), t);
}

void NoticeBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) {
    const auto tap = onTap_;
    tap();
  }
}

// ---------------------------------------------------------- search bar

SearchBar::SearchBar(Handlers handlers, QWidget* parent) : ZkWidget(parent), handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("searchBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(4);
  auto* back = new conversation_parts::IconButton(static_cast<int>(conv_icons::Icon::back), QStringLiteral("关闭"),
                                                  [this] {
                                                    if (const auto close = handlers_.onClose) close();
                                                  },
                                                  this);
  back->setObjectName(QStringLiteral("searchClose"));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setFrame(false);
  field_->setPlaceholderText(L(QStringLiteral("搜索")));
  // Lets eventFilter() see Escape before the field does.
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (const auto query = handlers_.onQuery) query(text);
  });
  result_ = new conversation_parts::CenterText(13, 500, this);
  result_->setObjectName(QStringLiteral("searchResult"));
  auto* older = new ArrowButton(true, QStringLiteral("上一条"), [this] {
    if (const auto step = handlers_.onOlder) step();
  }, this);
  older->setObjectName(QStringLiteral("searchOlder"));
  auto* newer = new ArrowButton(false, QStringLiteral("下一条"), [this] {
    if (const auto step = handlers_.onNewer) step();
  }, this);
  newer->setObjectName(QStringLiteral("searchNewer"));
  // Kept as plain widgets since ArrowButton is known in this source alone; set() casts them back.
  older_ = older;
  newer_ = newer;
  row->addWidget(back);
  row->addWidget(field_, 1);
  row->addWidget(result_);
  row->addWidget(older);
  row->addWidget(newer);
  restyle();
}

void SearchBar::set(const QString& text, const QString& label, bool olderOn, bool newerOn) {
  // Setting equal text again would move the cursor to the end while the user types. The blocker
  // keeps text set from here from coming back through onQuery.
  if (field_->text() != text) {
    const QSignalBlocker quiet(field_);
    field_->setText(text);
  }
  label_ = label;
  result_->setText(label);
  result_->setVisible(!label.isEmpty());
  olderOn_ = olderOn;
  newerOn_ = newerOn;
  static_cast<ArrowButton*>(older_)->setOn(olderOn);
  static_cast<ArrowButton*>(newer_)->setOn(newerOn);
}

QSize SearchBar::sizeHint() const { return QSize(px(320), px(56)); }
QSize SearchBar::minimumSizeHint() const { return QSize(0, px(56)); }

bool SearchBar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == field_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    if (const auto escape = handlers_.onEscape) escape();
    // Escape is swallowed even without a handler, so the field does not act on it.
    return true;
  }
  return ZkWidget::eventFilter(watched, e);
}

void SearchBar::restyle() {
  const QvThemeRef theme = this->theme();
  QFont f = zk_style::font(15);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(15 * scale()))));
  field_->setFont(f);
  field_->setPlaceholderText(L(QStringLiteral("搜索")));
  QPalette pal = field_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Zk::ink(*theme));
  pal.setColor(QPalette::PlaceholderText, Zk::sub(*theme));
  field_->setPalette(pal);
}

}  // namespace chat_bars
