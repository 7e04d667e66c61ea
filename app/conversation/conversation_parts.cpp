/*
 * Draws the small widgets of the chat pane's header and bottom: icon buttons, the avatar, the
 * title with its second row, centred texts and a hairline. Setters store what they are given and
 * ask for a repaint, and the paint handlers work from those fields alone. Metrics are in logical
 * units, which px() turns into widget pixels for layout while the scaled painter draws in them
 * directly. A tap goes through released() and then runs a copy of the stored callback. The avatar
 * and the title column also own child widgets, which they place by hand.
 */
#include "conversation/conversation_parts.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "conversation/chat_lines.h"
#include "conversation/chat_lines_views.h"
#include "kit/l10n.h"
#include "kit/zk_tip.h"

using l10n::L;
using conv_icons::Icon;

namespace conversation_parts {

namespace {

using Scaled = ScaledPainter;

// Widget sizes are in pixels but the scaled painter works in logical units, so painting code
// divides by the scale first: 54 pixels at scale 1.5 are 36 units.
double logicalWidth(const QWidget* w, double k) { return w->width() / k; }
double logicalHeight(const QWidget* w, double k) { return w->height() / k; }

void drawElided(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& text,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, align, QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width()));
}

// Qt sends the release to the widget that took the press, even when the pointer has left it. The
// rectangle test therefore lets a user cancel a tap by dragging off before letting go.
bool released(QMouseEvent* e, const QWidget* w) {
  return e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint());
}

}  // namespace

// ------------------------------------------------------------------ buttons

IconButton::IconButton(int icon, QString tip, std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), icon_(icon), tip_(std::move(tip)), onTap_(std::move(onTap)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  restyle();
}

// An empty tone is allowed: painting then falls back to the theme's ink. The function is asked at
// every paint with the current theme, so its colour follows a theme change.
void IconButton::setTone(std::function<QColor(const QvTheme&)> tone) {
  tone_ = std::move(tone);
  update();
}

// The tip is stored untranslated and goes through L() each time, so running this again gives it in
// the language then in force.
void IconButton::restyle() { zk_tip::set(this, tip_.isEmpty() ? QString() : L(tip_)); }

QSize IconButton::sizeHint() const {
  const int side = px(conv_metrics::header.iconButton);
  return QSize(side, side);
}

void IconButton::tap() {
  // A copy: the action may repaint the pane, which gives this button its
  // callback anew while it runs.
  const std::function<void()> action = onTap_;
  if (action) action();
}

void IconButton::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  const double side = conv_metrics::header.icon;
  const QRectF box((logicalWidth(this, scale()) - side) / 2, (logicalHeight(this, scale()) - side) / 2, side, side);
  conv_icons::paint(s.p, static_cast<Icon>(icon_), box, tone_ ? tone_(*theme()) : Zk::ink(*theme()));
}

void IconButton::mouseReleaseEvent(QMouseEvent* e) {
  if (!released(e, this)) return ZkWidget::mouseReleaseEvent(e);
  e->accept();
  tap();
}

BackButton::BackButton(std::function<void()> onTap, QWidget* parent)
    : IconButton(static_cast<int>(Icon::back), QString(), std::move(onTap), parent) {}

void BackButton::setCount(int count) {
  if (count == count_) return;
  count_ = count;
  update();
}

QString BackButton::badge() const { return badgeText(count_); }

// Counts below 1 give no text, which also hides the badge. 99 stays "99", while 100 and above
// become "99+", so the pill never has to hold more than three characters.
QString BackButton::badgeText(int count) {
  if (count < 1) return QString();
  return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

void BackButton::paintEvent(QPaintEvent* e) {
  // The icon goes first, so that the badge lies over it.
  IconButton::paintEvent(e);
  const QString text = badge();
  if (text.isEmpty()) return;
  const auto& m = conv_metrics::header;
  Scaled s(this, scale());
  const QFont f = zk_style::font(m.badgeSize, 600);
  // The text gets 4 units of padding on each side, but the pill is never narrower than it is high,
  // so a single digit sits in a circle. With a height of 16, a 6-unit digit would need 14 and gets
  // 16, while a 20-unit text gets 28.
  const double w = std::max(m.badgeHeight, QFontMetricsF(f).horizontalAdvance(text) + 8);
  const QRectF pill(logicalWidth(this, scale()) - w, 0, w, m.badgeHeight);
  s.p.setPen(Qt::NoPen);
  s.p.setBrush(Zk::danger());
  s.p.drawRoundedRect(pill, m.badgeHeight / 2, m.badgeHeight / 2);
  s.p.setFont(f);
  s.p.setPen(Qt::white);
  s.p.drawText(pill, Qt::AlignCenter, text);
}

// ------------------------------------------------------------------- avatar

HeaderAvatar::HeaderAvatar(QWidget* parent) : ZkWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

std::optional<QColor> HeaderAvatar::indexColor(int index) {
  // The table has seven entries, 0 to 6. Anything else, such as the inputs' default of -1, gives
  // no colour instead of reading past the end.
  if (index < 0 || index > 6) return std::nullopt;
  static const QRgb colors[7] = {0xFFE17076, 0xFFFAA774, 0xFFA695E7, 0xFF7BC862,
                                 0xFF6EC9CB, 0xFF65AADD, 0xFFEE7AAE};
  return QColor::fromRgba(colors[index]);
}

void HeaderAvatar::set(Kind kind, const QString& name, const QString& face, int colorIndex, int autoDeleteDays) {
  const std::optional<QColor> color = indexColor(colorIndex);
  // Compared before the fields are overwritten below. The child is rebuilt when something it shows
  // has changed, so a repaint with equal inputs keeps the existing one. Kinds other than a person
  // have no child, so for them the last test is true every time and the block merely deletes a
  // null pointer.
  const bool avatarChanged = kind != kind_ || name != name_ || face != face_ || color != color_ || !avatar_;
  const bool badgeChanged = autoDeleteDays != days_;
  kind_ = kind;
  name_ = name;
  face_ = face;
  color_ = color;
  days_ = autoDeleteDays;
  if (avatarChanged) {
    delete avatar_;
    avatar_ = nullptr;
    if (kind_ == Kind::person) {
      avatar_ = new ZkAvatar(name_, conv_metrics::header.avatarRadius, face_, color_, false, this);
      // Clicks pass through to this widget, whose release handler decides between the two actions
      // by position. The badge below is set up the same way.
      avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
      // A child made after its parent is already on screen stays hidden until it is shown
      // explicitly.
      avatar_->show();
    }
  }
  if (badgeChanged || !badge_) {
    delete badge_;
    badge_ = nullptr;
    if (days_ > 0) {
      badge_ = new AutoDeleteBadge(days_, false, this);
      badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
      badge_->show();
    }
  }
  place();
  update();
}

void HeaderAvatar::setTaps(std::function<void()> onInfo, std::function<void()> onAutoDelete) {
  onInfo_ = std::move(onInfo);
  onAutoDelete_ = std::move(onAutoDelete);
}

QSize HeaderAvatar::sizeHint() const {
  // The side is 4 units more than the circle's diameter. place() keeps the circle at the top left
  // and the badge in the bottom right corner, so the badge reaches past the circle's edge: a
  // radius of 18 gives a 36-unit circle in a 40-unit widget.
  const int side = px(2 * conv_metrics::header.avatarRadius + 4);
  return QSize(side, side);
}

void HeaderAvatar::place() {
  const int d = px(2 * conv_metrics::header.avatarRadius);
  if (avatar_) avatar_->setGeometry(0, 0, d, d);
  if (badge_) {
    const QSize b = badge_->sizeHint();
    badge_->setGeometry(width() - b.width(), height() - b.height(), b.width(), b.height());
    // set() may rebuild the avatar alone, and a new child is stacked above its older siblings, so
    // the badge has to be lifted again.
    badge_->raise();
  }
}

void HeaderAvatar::resizeEvent(QResizeEvent*) { place(); }

void HeaderAvatar::restyle() { place(); }

void HeaderAvatar::paintEvent(QPaintEvent*) {
  // A person's picture is painted by the child widget; the other kinds are drawn here as a brand
  // disc with a white icon.
  if (kind_ == Kind::person) return;
  Scaled s(this, scale());
  const double r = conv_metrics::header.avatarRadius;
  s.p.setPen(Qt::NoPen);
  s.p.setBrush(Zk::brand());
  s.p.drawEllipse(QRectF(0, 0, 2 * r, 2 * r));
  // The icon is as wide as the radius and centred on the disc: with a radius of 18 its box starts
  // at 9 and ends at 27.
  const double icon = r;
  conv_icons::paint(s.p, kind_ == Kind::saved ? Icon::folder : Icon::megaphone,
                    QRectF(r - icon / 2, r - icon / 2, icon, icon), Qt::white);
}

void HeaderAvatar::mouseReleaseEvent(QMouseEvent* e) {
  if (!released(e, this)) return ZkWidget::mouseReleaseEvent(e);
  e->accept();
  // The badge's geometry is in this widget's coordinates, as is the event position, so they
  // compare directly. The choice is copied because the action may lead to setTaps() while it runs.
  const std::function<void()> action =
      badge_ && badge_->geometry().contains(e->position().toPoint()) ? onAutoDelete_ : onInfo_;
  if (action) action();
}

// ------------------------------------------------------------- title column

TitleColumn::TitleColumn(QWidget* parent) : ZkWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void TitleColumn::set(const ConversationInputs& in) {
  title_ = in.title;
  subtitle_ = in.subtitle;
  typers_ = in.typers;
  online_ = in.peerOnline;
  onInfo_ = in.onOpenInfo;
  // The star wins over the channel mark: a saved chat gets it even with a channel ID, and a
  // read-only chat gets it when it has none.
  if (in.isSaved || (in.readOnly && in.channelID.isEmpty())) {
    mark_ = Mark::star;
  } else if (!in.channelID.isEmpty()) {
    mark_ = Mark::channel;
  } else {
    mark_ = Mark::none;
  }
  const std::function<void()> retry = in.onRetryLink;
  // A label from linkGrace takes the second row ahead of typers and subtitle; without one, typers
  // come before the subtitle.
  linkGrace(in.link, [&](const std::optional<QString>& label) {
    if (label) {
      row_ = Row::link;
      // Kept while the link stays down: a tap on it may repaint the pane
      // before its handler returns.
      if (!link_ || link_->text() != *label) {
        delete link_;
        link_ = new LinkLine(*label, true, {}, this);
        link_->show();
      }
      link_->setRetry(retry);
      return;
    }
    row_ = typers_.isEmpty() ? Row::subtitle : Row::typing;
    if (link_) {
      // Deletion is deferred because the line's own tap handler may still be running when the
      // repaint it caused arrives here. Hiding it first keeps it from covering the row until then.
      link_->hide();
      link_->deleteLater();
      link_ = nullptr;
    }
  });
  // A new link line has no geometry yet, and the column's own size need not change, so no resize
  // event can be counted on. The handler ignores its argument, which makes null fine.
  resizeEvent(nullptr);
  update();
}

QString TitleColumn::rowText() const {
  switch (row_) {
    case Row::link:
      return link_ ? link_->text() : QString();
    case Row::typing: {
      QStringList names;
      // The cut to three comes before blank names are dropped, so four typers "A", " ", "B", "C"
      // show as A and B, and C is not considered.
      for (const QString& name : typers_.mid(0, 3)) {
        if (!name.trimmed().isEmpty()) names << name.trimmed();
      }
      return names.join(L(QStringLiteral("和"))) + L(QStringLiteral("正在输入%s"), QStringLiteral("..."));
    }
    case Row::subtitle:
      return subtitle_;
  }
  return QString();
}

QColor TitleColumn::rowColor() const {
  switch (row_) {
    case Row::link:
      return Zk::danger();
    case Row::typing:
      return Zk::accent(*theme());
    case Row::subtitle:
      return online_ ? Zk::accent(*theme()) : Zk::sub(*theme());
  }
  return Zk::sub(*theme());
}

// The normal weight is for the subtitle of a peer who is not online; link, typing and online rows
// are heavier.
int TitleColumn::rowWeight() const { return row_ == Row::subtitle && !online_ ? 400 : 500; }

bool TitleColumn::titleGrey() const { return zk_style::isDeletedName(title_); }

QSize TitleColumn::sizeHint() const {
  const auto& m = conv_metrics::header;
  // The gap of 2 between the rows is repeated in resizeEvent() and paintEvent(); the three must
  // change together or the second row is cut off or shifted.
  const double h = QFontMetricsF(zk_style::font(m.titleSize, 700)).height() + 2 +
                   QFontMetricsF(zk_style::font(m.subtitleSize)).height();
  return QSize(px(160), px(h));
}

// The small minimum width lets a layout squeeze the column; the painter then elides the texts.
QSize TitleColumn::minimumSizeHint() const { return QSize(px(40), sizeHint().height()); }

void TitleColumn::resizeEvent(QResizeEvent*) {
  if (!link_) return;
  const auto& m = conv_metrics::header;
  const double top = QFontMetricsF(zk_style::font(m.titleSize, 700)).height() + 2;
  link_->setGeometry(0, px(top), width(), height() - px(top));
}

void TitleColumn::paintEvent(QPaintEvent*) {
  const auto& m = conv_metrics::header;
  Scaled s(this, scale());
  const QvTheme& t = *theme();
  const double w = logicalWidth(this, scale());
  const QFont tf = zk_style::font(m.titleSize, 700);
  const QFontMetricsF tfm(tf);
  const double th = tfm.height();
  const double markRoom = mark_ == Mark::none ? 0 : m.markSize + 4;
  // Room for the mark and its gap of 4 is taken off before the title is elided, so a long title
  // cannot push the mark out. At width 200 with a 14-unit mark the title gets at most 182, and the
  // mark runs from 186 to 200. The lower bound of 0 covers a column narrower than the mark.
  const double titleW = std::min(tfm.horizontalAdvance(title_), std::max(0.0, w - markRoom));
  // The spare unit of width keeps rounding from eliding a title that just fits.
  drawElided(s.p, QRectF(0, 0, titleW + 1, th), tf, titleGrey() ? Zk::deletedGrey() : Zk::ink(t), title_);
  if (mark_ != Mark::none) {
    const QRectF box(titleW + 4, (th - m.markSize) / 2, m.markSize, m.markSize);
    conv_icons::paint(s.p, mark_ == Mark::star ? Icon::star : Icon::megaphone, box,
                      mark_ == Mark::star ? Zk::brand() : Zk::sub(t));
  }
  // The link line is a child widget lying over this row and paints itself.
  if (row_ == Row::link) return;
  const QFont sf = zk_style::font(m.subtitleSize, rowWeight());
  drawElided(s.p, QRectF(0, th + 2, w, logicalHeight(this, scale()) - th - 2), sf, rowColor(), rowText());
}

void TitleColumn::mouseReleaseEvent(QMouseEvent* e) {
  if (!released(e, this)) return ZkWidget::mouseReleaseEvent(e);
  e->accept();
  const std::function<void()> action = onInfo_;
  if (action) action();
}

// -------------------------------------------------------------- small parts

CenterText::CenterText(double size, int weight, QWidget* parent) : ZkWidget(parent), size_(size), weight_(weight) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CenterText::setText(QString text) {
  if (text == text_) return;
  text_ = std::move(text);
  update();
}

QSize CenterText::sizeHint() const {
  const QFontMetricsF fm(zk_style::font(size_, weight_));
  return QSize(px(fm.horizontalAdvance(text_)), px(fm.height()));
}

void CenterText::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  drawElided(s.p, QRectF(0, 0, logicalWidth(this, scale()), logicalHeight(this, scale())),
             zk_style::font(size_, weight_), Zk::ink(*theme()), text_, Qt::AlignCenter);
}

TextBar::TextBar(QWidget* parent) : ZkWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TextBar::set(QString label, std::function<void()> onTap) {
  label_ = std::move(label);
  onTap_ = std::move(onTap);
  // Without a callback the bar is a plain label: arrow cursor here, the subdued colour in
  // paintEvent(), and a tap that does nothing.
  setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void TextBar::tap() {
  const std::function<void()> action = onTap_;
  if (action) action();
}

QSize TextBar::sizeHint() const { return QSize(px(200), px(conv_metrics::bottom.barHeight)); }

void TextBar::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  const QColor blue = onTap_ ? Zk::accent(*theme()) : Zk::sub(*theme());
  drawElided(s.p, QRectF(0, 0, logicalWidth(this, scale()), logicalHeight(this, scale())),
             zk_style::font(conv_metrics::bottom.labelSize, 500), blue, label_, Qt::AlignCenter);
}

void TextBar::mouseReleaseEvent(QMouseEvent* e) {
  if (!released(e, this)) return ZkWidget::mouseReleaseEvent(e);
  e->accept();
  tap();
}

Divider::Divider(QWidget* parent) : ZkWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // One widget pixel, deliberately not passed through px(), so the line does not thicken with the
  // scale. For the same reason paintEvent() uses a plain painter and fills rect() as it is.
  setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::line(*theme()));
}

}  // namespace conversation_parts
