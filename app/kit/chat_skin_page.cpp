/*
 * Shows and edits the chat appearance through a live preview, colour swatches, a corner slider and
 * a page of wallpaper tiles. A tap or a finished drag saves a changed copy of the current style
 * through chat_skin, whose notifier then calls styleChanged in the section and the page to refresh
 * their widgets. Only an unfinished corner drag lives outside the saved style, in dragCorners_,
 * which shownStyle lays over it. Layout is computed in logical pixels and converted at the
 * interface scale where it meets Qt geometry.
 */
#include "kit/chat_skin_page.h"

#include <cmath>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"
#include "core/platform_bridge_io.h"
#include "kit/app_theme.h"
#include "kit/chat_skin_page_logic.h"
#include "kit/chat_skin_views.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/stamped_text.h"
#include "kit/zk_app_bar.h"
#include "kit/page_stack.h"
#include "kit/zk_tip.h"

using l10n::L;
namespace logic = chat_skin_page_logic;

namespace {

QColor c(quint32 argb) { return QColor::fromRgba(argb); }

// Replaces the colour's own alpha instead of multiplying it. The clamp keeps the value in the
// range setAlphaF accepts.
QColor withAlpha(QColor color, double a) {
  color.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
  return color;
}

double deskScale() { return app_theme::appDeskScale().value(); }
// Rounds up so that content is not cut. The small subtraction absorbs floating-point noise: a
// product of 20.000000000001 stays 20 instead of becoming 21.
int toPx(double logical) { return static_cast<int>(std::ceil(logical * deskScale() - 1e-9)); }
// The temporary pointer ends with this statement, so the reference lives only as long as another
// owner holds the theme. Use it at once and do not keep it across a rebuild.
const QvTheme& currentTheme() { return *app_theme::currentTheme(); }

// A painter in logical pixels at the desk's scale.
struct Scaled : ScaledPainter {
  explicit Scaled(QWidget* w) : ScaledPainter(w, deskScale()) {}
};

QSizeF logicalSize(const QWidget* w) { return QSizeF(w->size()) / deskScale(); }

// For widgets built on QAbstractButton instead of ZkWidget, which have to notice a change of
// scale, colours or language themselves.
bool isRestyleEvent(const QEvent* e) {
  return e->type() == app_theme::scaleChangeEvent() || e->type() == QEvent::PaletteChange ||
         e->type() == QEvent::LanguageChange;
}

// A small turning arc.
class Spinner : public ZkWidget {
 public:
  Spinner(double side, double stroke, QWidget* parent = nullptr) : ZkWidget(parent), side_(side), stroke_(stroke) {
    // The animation is a child of the widget and loops without end, so it keeps requesting
    // repaints until the spinner is destroyed.
    auto* turn = new QVariantAnimation(this);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(900);
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toDouble();
      update();
    });
    turn->start();
  }
  QSize sizeHint() const override { return QSize(px(side_), px(side_)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    Scaled s(this);
    // Half the stroke lies on each side of the arc's path, so this inset keeps the whole line
    // inside the widget.
    const double inset = stroke_ / 2;
    s.p.setPen(QPen(Zk::accent(*theme()), stroke_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
    // three-quarter arc turn clockwise as angle_ grows.
    s.p.drawArc(QRectF(inset, inset, side_ - stroke_, side_ - stroke_), static_cast<int>(-angle_ * 16), 270 * 16);
  }

 private:
  double side_, stroke_;
  double angle_ = 0;
};

// Clips what a widget and its children paint to a rounded rectangle with
// smooth edges (a widget mask would be jagged).
class RoundClip : public QGraphicsEffect {
 public:
  explicit RoundClip(double radius, QObject* parent = nullptr) : QGraphicsEffect(parent), radius_(radius) {}

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap shot = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (shot.isNull()) return;
    QImage image(shot.size(), QImage::Format_ARGB32_Premultiplied);
    // The image has the shot's device pixels and takes its ratio too, so the coordinates below are
    // widget pixels and the result stays sharp on dense screens.
    image.setDevicePixelRatio(shot.devicePixelRatio());
    image.fill(Qt::transparent);
    {
      QPainter clip(&image);
      clip.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      // This painter is not scaled like the others here, so the logical radius is multiplied by
      // hand.
      const double r = radius_ * deskScale();
      path.addRoundedRect(QRectF(QPointF(0, 0), shot.deviceIndependentSize()), r, r);
      // The rounded shape is painted opaque first. SourceIn then keeps the shot only where that
      // shape has alpha, including the partial alpha along its edge, which gives the smooth
      // corners.
      clip.fillPath(path, Qt::black);
      clip.setCompositionMode(QPainter::CompositionMode_SourceIn);
      clip.drawPixmap(0, 0, shot);
    }
    painter->drawImage(offset, image);
  }

 private:
  double radius_;
};

}  // namespace

// ------------------------------------------------------------- preview

struct ChatSkinPreview::Sample {
  bool mine = false;
  QRectF box;
  StampedText text;
  QPointF textAt;
  // Measured from textAt, unlike box and textAt, which are positions in the preview.
  QPointF stampAt;
  QString time;
};

// The bubbles in front of the preview's backdrop.
class ChatSkinPreview::Bubbles : public ZkWidget {
 public:
  explicit Bubbles(ChatSkinPreview* owner) : owner_(owner) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ChatSkinPreview* owner_;
};

namespace {

struct PreviewLook {
  bool dark;
  bool mineLight;    // the own bubble's content is drawn light
  bool theirsLight;  // the other side's content is drawn light
  QColor mineFill, theirsFill;
};

PreviewLook lookOf(const PavlorStyle& style, const QvTheme& t) {
  const QvBubbleTone& tone = style.bubbleTone();
  // Own content is light in dark appearance and also on a solid tone in light appearance, so
  // graphite gets white text in both. The other side's content depends on the appearance alone.
  return {t.dark, t.dark || tone.solid, t.dark, t.dark ? tone.dark : tone.light, Zk::theirs(t)};
}

constexpr double kFullMinHeight = 170;

}  // namespace

ChatSkinPreview::ChatSkinPreview(PavlorStyle style, bool compact, QWidget* parent)
    : ZkWidget(parent), style_(std::move(style)), compact_(compact) {
  // A compact preview fills whatever its tile gives it. The full one has a height that follows its
  // width, because its text wraps.
  QSizePolicy policy(QSizePolicy::Expanding, compact_ ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  policy.setHeightForWidth(!compact_);
  setSizePolicy(policy);
  makeBackdrop();
}

void ChatSkinPreview::makeBackdrop() {
  // The old bubbles are not deleted here, so this relies on the backdrop having taken them over.
  // bubbles_ is replaced straight away and must not be used between the two lines.
  delete backdrop_;
  bubbles_ = new Bubbles(this);
  // With currentBackground_ set no style is handed over, and setStyle then leaves the backdrop
  // alone when the wall changes.
  backdrop_ = new ChatBackdrop(bubbles_, currentBackground_ ? std::nullopt : std::optional(style_), this);
  backdrop_->setAttribute(Qt::WA_TransparentForMouseEvents);
  backdrop_->setGraphicsEffect(new RoundClip(compact_ ? 12 : 16, backdrop_));
  backdrop_->setGeometry(rect());
  backdrop_->show();
}

void ChatSkinPreview::setStyle(const PavlorStyle& style) {
  if (style == style_) return;
  // The backdrop takes its style once, so a new background needs a new one.
  // Only then: a backdrop must not go while its picture decodes.
  auto background = [](const PavlorStyle& s) {
    // Reduces a style to what the backdrop shows, so a new bubble tone or corner compares equal.
    // The prefixes keep a picture path from matching a tone id.
    return s.usesPhoto() ? QStringLiteral("photo:") + s.photo : QStringLiteral("tone:") + s.wallTone().id;
  };
  const bool newWall = !currentBackground_ && background(style) != background(style_);
  style_ = style;
  if (newWall) makeBackdrop();
  updateGeometry();
  if (bubbles_) bubbles_->update();
}

QList<ChatSkinPreview::Sample> ChatSkinPreview::sized(double width) const {
  QList<Sample> out;
  const PreviewLook look = lookOf(style_, *theme());
  if (compact_) {
    // Compact samples are plain shapes of fixed size without text, so they need no measuring and
    // the paint loop stops after the bubble.
    Sample theirs;
    theirs.box = QRectF(0, 0, 58, 16);
    Sample mine;
    mine.mine = true;
    mine.box = QRectF(0, 0, 48, 16);
    out << theirs << mine;
    return out;
  }
  // 24 is the two side margins of 12 and 20 the padding of 10 on each side of the text. The other
  // 48 keeps a bubble from spanning the full width: 375 leaves 283 for text.
  const double textMax = std::max(0.0, width - 24 - 48 - 20);
  const QFontMetricsF sfm(zk_style::font(11));
  auto make = [&](bool mine, const QString& text, const QString& time) {
    Sample s;
    s.mine = mine;
    s.time = time;
    const bool light = mine ? look.mineLight : look.theirsLight;
    const ZkTextStyle base = zk_style::textStyle(light ? QColor(Qt::white) : c(0xFF15202D), 15.5, 400, 1.25);
    QSizeF stamp(std::ceil(sfm.horizontalAdvance(time)), std::ceil(sfm.height()));
    // The own stamp also reserves a gap of 2 and a tick of 16 by 16. Bubbles::paintEvent draws the
    // tick with the same numbers, so change both together.
    if (mine) stamp = QSizeF(stamp.width() + 2 + 16, std::max(stamp.height(), 16.0));
    s.text = StampedText(emoji_data::emojiSpans(text, base), stamp);
    const StampedText::Geometry& g = s.text.layout(textMax);
    // The extra 20 by 10 is the padding around the text. samples places the text at 10, 6 in the
    // box, which leaves 4 below it.
    s.box = QRectF(0, 0, g.size.width() + 20, g.size.height() + 10);
    s.stampAt = g.stampAt;
    return s;
  };
  out << make(false, L(QStringLiteral("早上好！今天中午一起吃饭吗？")), QStringLiteral("12:01"))
      << make(true, L(QStringLiteral("好啊，12 点楼下见 👍")), QStringLiteral("12:02"));
  return out;
}

double ChatSkinPreview::contentHeight(double width) const {
  const QList<Sample> s = sized(width);
  // The margins and the gap must equal those in samples, or the bubbles will not fit the height
  // reported here. Compact gives 10 + 16 + 6 + 16 + 10 = 58.
  const double margin = compact_ ? 10 : 16;
  const double gap = compact_ ? 6 : 8;
  return margin + s[0].box.height() + gap + s[1].box.height() + margin;
}

QList<ChatSkinPreview::Sample> ChatSkinPreview::samples(double width) const {
  QList<Sample> out = sized(width);
  // Both at the bottom: the own bubble last, the other side's above it.
  const double side = compact_ ? 8 : 12;
  const double margin = compact_ ? 10 : 16;
  const double gap = compact_ ? 6 : 8;
  // When the widget is shorter than its content, the content height is used instead. The upper
  // bubble then keeps its top margin and the excess runs off the bottom.
  const double height =
      std::max(logicalSize(this).height(), margin + out[0].box.height() + gap + out[1].box.height() + margin);
  Sample& theirs = out[0];
  Sample& mine = out[1];
  // The own bubble is placed first because the other one is positioned from its top edge.
  mine.box.moveTopLeft(QPointF(width - side - mine.box.width(), height - margin - mine.box.height()));
  theirs.box.moveTopLeft(QPointF(side, mine.box.top() - gap - theirs.box.height()));
  for (Sample* s : {&theirs, &mine}) s->textAt = s->box.topLeft() + QPointF(10, 6);
  return out;
}

QRectF ChatSkinPreview::theirsRect() const { return samples(logicalSize(this).width()).value(0).box; }
QRectF ChatSkinPreview::mineRect() const { return samples(logicalSize(this).width()).value(1).box; }

int ChatSkinPreview::heightForWidth(int width) const {
  if (compact_) return -1;
  // Qt passes and expects widget pixels while the layout works in logical ones. At scale 1.25 a
  // width of 500 is laid out as 400, and the minimum of 170 becomes 213.
  return toPx(std::max(kFullMinHeight, contentHeight(width / deskScale())));
}

QSize ChatSkinPreview::sizeHint() const {
  // A width of 1 or less counts as not laid out yet, and 375 logical pixels are assumed instead.
  const int w = width() > 1 ? width() : toPx(375);
  return QSize(w, compact_ ? toPx(150) : heightForWidth(w));
}

void ChatSkinPreview::resizeEvent(QResizeEvent*) { restyle(); }

void ChatSkinPreview::restyle() {
  if (backdrop_) backdrop_->setGeometry(rect());
  if (bubbles_) bubbles_->update();
}

void ChatSkinPreview::Bubbles::paintEvent(QPaintEvent*) {
  const PavlorStyle& style = owner_->style_;
  const PreviewLook look = lookOf(style, *theme());
  // Corners shrink with the small tiles so they keep their look: 18 is drawn as 9.9.
  const double factor = owner_->compact_ ? 0.55 : 1;
  const double tail = owner_->compact_ ? 3 : 6;
  Scaled s(this);
  QPainter& p = s.p;
  // Positions are computed anew on each paint from the current size and style, so no cached layout
  // has to be kept in step.
  for (const Sample& sample : owner_->samples(logicalSize(this).width())) {
    const zk_style::Corners corners = zk_style::zkBubbleRadius(sample.mine, style.corners * factor, tail);
    p.setPen(Qt::NoPen);
    p.setBrush(sample.mine ? look.mineFill : look.theirsFill);
    p.drawPath(zk_style::cornersPath(sample.box, corners));
    if (owner_->compact_) continue;
    sample.text.paint(p, sample.textAt);
    const bool light = sample.mine ? look.mineLight : look.theirsLight;
    const QFont stampFont = zk_style::font(11);
    const QFontMetricsF sfm(stampFont);
    const QPointF at = sample.textAt + sample.stampAt;
    const double stampH = sample.text.stampSize().height();
    const QRectF timeRect(at.x(), at.y(), std::ceil(sfm.horizontalAdvance(sample.time)), stampH);
    p.setFont(stampFont);
    p.setPen(sample.mine && light ? withAlpha(Qt::white, 0.7) : Zk::stampGrey());
    p.drawText(timeRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sample.time);
    if (sample.mine) {
      // The tick sits 2 to the right of the time and is centred on the stamp's height, inside the
      // room sized reserved for it.
      const QRectF tick(timeRect.right() + 2, at.y() + (stampH - 16) / 2, 16, 16);
      zk_icons::paint(p, zk_icons::Icon::doubleCheck, tick, light ? c(0xFFD3E8FF) : Zk::brand());
    }
  }
}

// ------------------------------------------------------------ tone dot

namespace {

// The owner is both parent and connection context. The callback therefore stops with the owner,
// which keeps a captured `this` valid whenever it runs.
QVariantAnimation* strengthAnimation(QObject* owner, int ms, std::function<void(double)> apply) {
  auto* anim = new QVariantAnimation(owner);
  anim->setDuration(ms);
  QObject::connect(anim, &QVariantAnimation::valueChanged, owner,
                   [apply = std::move(apply)](const QVariant& v) { apply(v.toDouble()); });
  return anim;
}

void animateTo(QVariantAnimation* anim, double from, double to) {
  // Callers pass the strength shown at the moment as `from`, so a change that interrupts another
  // continues from there without a jump. The full duration still applies to the shorter way.
  anim->stop();
  anim->setStartValue(from);
  anim->setEndValue(to);
  anim->start();
}

// A swatch or tile: a checkable button announced with its label and
// whether it is the chosen one.
void setUpChoice(QAbstractButton* b, const QString& label, bool selected) {
  b->setCheckable(true);
  b->setChecked(selected);
  b->setAccessibleName(label);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
}

}  // namespace

// The ring starts at 0 or 1 to match `selected`, so nothing animates when the page is first built.
ChatToneDot::ChatToneDot(QColor color, bool light, QString label, bool selected, std::function<void()> onTap,
                         QWidget* parent)
    : QAbstractButton(parent), color_(color), light_(light), ring_(selected ? 1 : 0) {
  setUpChoice(this, label, selected);
  zk_tip::set(this, label);
  anim_ = strengthAnimation(this, 180, [this](double v) {
    ring_ = v;
    QWidget::update();
  });
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void ChatToneDot::setState(QColor color, bool light, QString label, bool selected) {
  color_ = color;
  light_ = light;
  zk_tip::set(this, label);
  setAccessibleName(label);
  if (selected != isChecked()) {
    setChecked(selected);
    animateTo(anim_, ring_, selected ? 1 : 0);
  }
  QWidget::update();
}

QSize ChatToneDot::sizeHint() const { return QSize(toPx(logic::kSwatch), toPx(logic::kSwatch)); }

void ChatToneDot::paintEvent(QPaintEvent*) {
  Scaled s(this);
  QPainter& p = s.p;
  const double side = logic::kSwatch;
  const QPointF centre(side / 2, side / 2);
  if (ring_ > 0) {
    p.setPen(QPen(withAlpha(Zk::accent(currentTheme()), ring_), 2));
    p.setBrush(Qt::NoBrush);
    // The stroke of 2 is centred 1 inside the edge, so the ring ends exactly at the widget's
    // border. The disc, 3 inside, leaves a gap of 1 between them.
    p.drawEllipse(centre, side / 2 - 1, side / 2 - 1);
  }
  const double disc = side / 2 - 3;
  p.setBrush(color_);
  p.setPen(light_ ? QPen(c(0x22000000), 1) : Qt::NoPen);
  // A light disc gets an outline of width 1, and its radius shrinks by half of that so both kinds
  // end at the same outer edge.
  p.drawEllipse(centre, light_ ? disc - 0.5 : disc, light_ ? disc - 0.5 : disc);
  if (isChecked()) {
    zk_icons::paint(p, zk_icons::Icon::check, QRectF(centre - QPointF(9, 9), QSizeF(18, 18)),
                    light_ ? c(0xFF15202D) : QColor(Qt::white));
  }
  if (hasFocus()) {
    p.setPen(QPen(withAlpha(Zk::accent(currentTheme()), 0.5), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, side / 2 - 0.5, side / 2 - 0.5);
  }
}

bool ChatToneDot::event(QEvent* e) {
  if (isRestyleEvent(e)) QWidget::update();
  return QAbstractButton::event(e);
}

// ------------------------------------------------------------ wall tile

// What lies over a tile's preview: the name chip, the border, the check.
class ChatWallTile::Marks : public ZkWidget {
 public:
  // The marks are a separate child because a widget's own painting lies below its children, and
  // the preview would cover anything the tile drew itself.
  explicit Marks(ChatWallTile* tile) : ZkWidget(tile), tile_(tile) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    Scaled s(this);
    QPainter& p = s.p;
    const QvTheme& t = *theme();
    const QSizeF size = logicalSize(this);
    const QString label = tile_->text();
    const QFont chipFont = zk_style::font(12, 600);
    const QFontMetricsF fm(chipFont);
    // The label gets 8 of padding on each side, and the chip leaves at least 8 of the tile's width
    // free. A tile 100 wide allows a chip of 92, beyond which the label is elided.
    const double chipW = std::min(size.width() - 8, std::ceil(fm.horizontalAdvance(label)) + 16);
    const QRectF chip((size.width() - chipW) / 2, 8, chipW, std::ceil(fm.height()) + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(c(0x66000000));
    p.drawRoundedRect(chip, 10, 10);
    p.setFont(chipFont);
    p.setPen(Qt::white);
    p.drawText(chip.adjusted(8, 2, -8, -2), Qt::AlignCenter | Qt::TextSingleLine,
               fm.elidedText(label, Qt::ElideRight, std::max(0.0, chip.width() - 16)));
    if (tile_->border_ > 0) {
      p.setPen(QPen(withAlpha(Zk::accent(t), tile_->border_), 3));
      p.setBrush(Qt::NoBrush);
      // Half of the stroke of 3 is 1.5, so this inset keeps the border inside the tile. The radius
      // of 10.5 is the compact preview's clip radius of 12 less that inset.
      p.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(1.5, 1.5, -1.5, -1.5), 10.5, 10.5);
    }
    if (tile_->isChecked()) {
      const QRectF disc(size.width() - 6 - 22, size.height() - 6 - 22, 22, 22);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(disc);
      p.setBrush(Zk::accent(t));
      // The accent disc is 2 smaller on each side than the white one below it, which leaves a
      // white rim that separates it from any wallpaper.
      p.drawEllipse(disc.adjusted(2, 2, -2, -2));
      zk_icons::paint(p, zk_icons::Icon::check, QRectF(disc.center() - QPointF(7, 7), QSizeF(14, 14)), Qt::white);
    }
    if (tile_->hasFocus()) {
      p.setPen(QPen(withAlpha(Zk::accent(t), 0.6), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(4.5, 4.5, -4.5, -4.5), 8, 8);
    }
  }

 private:
  ChatWallTile* tile_;
};

ChatWallTile::ChatWallTile(PavlorStyle style, QString label, bool selected, std::function<void()> onTap,
                           QWidget* parent)
    : QAbstractButton(parent), border_(selected ? 1 : 0) {
  setUpChoice(this, label, selected);
  setText(label);
  preview_ = new ChatSkinPreview(std::move(style), true, this);
  // Mouse events pass through the preview, and through the marks as well, so the button below both
  // receives the click.
  preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Must come after the preview: of two sibling widgets the later one lies on top.
  marks_ = new Marks(this);
  anim_ = strengthAnimation(this, 160, [this](double v) {
    border_ = v;
    marks_->update();
  });
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void ChatWallTile::setState(const PavlorStyle& style, QString label, bool selected) {
  preview_->setStyle(style);
  setText(label);
  setAccessibleName(label);
  if (selected != isChecked()) {
    setChecked(selected);
    animateTo(anim_, border_, selected ? 1 : 0);
  }
  marks_->update();
}

void ChatWallTile::resizeEvent(QResizeEvent*) {
  preview_->setGeometry(rect());
  marks_->setGeometry(rect());
}

// QAbstractButton leaves paintEvent pure virtual, so an override has to exist. The preview and the
// marks do all the painting.
void ChatWallTile::paintEvent(QPaintEvent*) {}

void ChatWallTile::focusInEvent(QFocusEvent* e) {
  QAbstractButton::focusInEvent(e);
  // The focus frame is drawn by the marks, so they need a repaint when the focus comes or goes.
  marks_->update();
}

void ChatWallTile::focusOutEvent(QFocusEvent* e) {
  QAbstractButton::focusOutEvent(e);
  marks_->update();
}

// --------------------------------------------------------------- section

namespace {

// The line over a control: a title at the left, a value at the right.
void paintHeading(QPainter& p, double width, const QvTheme& t, const QString& title, const QString& value) {
  const QFont titleFont = zk_style::font(16);
  const QFont valueFont = zk_style::font(14);
  // The value is measured first and shown in full, and the title is elided to what remains. A
  // width of 375 gives a line of 343, so a value 40 wide leaves 295 for the title after the gap of
  // 8.
  const double valueW = std::ceil(QFontMetricsF(valueFont).horizontalAdvance(value));
  const QRectF line(16, 14, std::max(0.0, width - 32), 20);
  p.setFont(valueFont);
  p.setPen(Zk::sub(t));
  p.drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, value);
  p.setFont(titleFont);
  p.setPen(Zk::ink(t));
  const double titleW = std::max(0.0, line.width() - valueW - 8);
  p.drawText(QRectF(line.left(), line.top(), titleW, line.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, titleW));
}

constexpr double kRowPad = 16;
// The top offset and line height used in paintHeading. The rows place their controls below this
// sum, so both must change together.
constexpr double kHeadingBottom = 14 + 20;

}  // namespace

// "我的气泡颜色" with the eight swatches below.
class ChatSkinSection::ToneRow : public ZkWidget {
 public:
  ToneRow() {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const auto& tones = chat_skin::bubbleTones();
    for (const QvBubbleTone& tone : tones) {
      const QString id = tone.id;
      // Dots are created blank and get colour, label and selection from refresh, which also serves
      // every later change.
      auto* dot = new ChatToneDot(QColor(), false, QString(), false, [id] {
        // The style is read at the tap and not when the dot is made, so wall or corner changes
        // made since then are kept.
        const PavlorStyle current = chat_skin::pavlorStyle().value();
        chat_skin::saveChatStyle(current.copyWith(id));
      }, this);
      dot->setObjectName(QStringLiteral("tone-") + id);
      dots_ << dot;
    }
    refresh();
  }

  // Follows the current style and appearance.
  void refresh() {
    const bool dark = theme()->dark;
    const QString current = chat_skin::pavlorStyle().value().bubble;
    const auto& tones = chat_skin::bubbleTones();
    // Dots were created in table order, so the same index pairs a dot with its tone.
    for (int i = 0; i < tones.size() && i < dots_.size(); ++i) {
      const QvBubbleTone& tone = tones[i];
      // The third test value asks for a dark check and an outline, which suits only the pale tones
      // of the light appearance. Dark appearance and the solid tones get a white check.
      dots_[i]->setState(dark ? tone.dark : tone.light, !dark && !tone.solid, L(tone.name), tone.id == current);
    }
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const double inner = width / scale() - 2 * kRowPad;
    // Adds the heading, a gap of 12, the swatches and 14 below. place starts the swatches at the
    // same offset and uses the same inner width, so the wrapped rows match this height.
    return px(kHeadingBottom + 12 + logic::swatchLayout(inner, static_cast<int>(dots_.size())).height + 14);
  }
  QSize sizeHint() const override {
    const int w = width() > 1 ? width() : px(375);
    return QSize(w, heightForWidth(w));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void restyle() override {
    // Appearance and language change what the dots show, and scale changes where they sit, so both
    // calls are needed.
    refresh();
    place();
  }
  void paintEvent(QPaintEvent*) override {
    Scaled s(this);
    paintHeading(s.p, logicalSize(this).width(), *theme(), L(QStringLiteral("我的气泡颜色")),
                 L(chat_skin::pavlorStyle().value().bubbleTone().name));
  }

 private:
  void place() {
    const double inner = logicalSize(this).width() - 2 * kRowPad;
    const logic::SwatchLayout layout = logic::swatchLayout(inner, static_cast<int>(dots_.size()));
    const double top = kHeadingBottom + 12;
    for (int i = 0; i < dots_.size(); ++i) {
      const QPointF at = layout.at.value(i) + QPointF(kRowPad, top);
      dots_[i]->setGeometry(px(at.x()), px(at.y()), px(logic::kSwatch), px(logic::kSwatch));
    }
  }

  QList<ChatToneDot*> dots_;
};

namespace {

// The corner slider: whole numbers from 4 to 22. A drag reports every new
// value and, once released, the value it ended on.
class CornerSlider : public ZkWidget {
 public:
  static constexpr double kMin = 4, kMax = 22, kHeight = 40, kThumb = 10;

  CornerSlider(std::function<void(double)> onDrag, std::function<void(double)> onEnd, QWidget* parent)
      : ZkWidget(parent), onDrag_(std::move(onDrag)), onEnd_(std::move(onEnd)) {
    setObjectName(QStringLiteral("corners"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  double value() const { return value_; }
  bool dragging() const { return dragging_; }
  void setValue(double v) {
    // During a drag the pointer decides the value. A refresh caused by some other style change
    // therefore cannot pull the thumb away.
    if (dragging_) return;
    // A stored fraction is kept as it is. Only a drag rounds to whole numbers, so a key press
    // takes 17.5 to 18.5.
    value_ = std::clamp(v, kMin, kMax);
    update();
  }
  // The x of a value, in logical pixels.
  double xOf(double v) const {
    // The travel leaves one thumb radius free at each end so the thumb is not cut. At a width of
    // 200 it is 180, and the middle value 13 lies at x 100.
    const double span = std::max(0.0, logicalSize(this).width() - 2 * kThumb);
    return kThumb + (v - kMin) / (kMax - kMin) * span;
  }
  QSize sizeHint() const override { return QSize(px(200), px(kHeight)); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    // A press jumps straight to the pointer. Event positions are widget pixels and have to be
    // divided by the scale first.
    follow(e->position().x() / scale());
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_) follow(e->position().x() / scale());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !dragging_) return;
    // Must be cleared before onEnd_ runs. That call saves the style and refreshes this slider
    // through setValue, which ignores values while a drag is on.
    dragging_ = false;
    update();
    if (onEnd_) onEnd_(value_);
  }
  void keyPressEvent(QKeyEvent* e) override {
    const int step = (e->key() == Qt::Key_Left || e->key() == Qt::Key_Down)  ? -1
                     : (e->key() == Qt::Key_Right || e->key() == Qt::Key_Up) ? 1
                                                                             : 0;
    // Other keys go on to the base class, and so do the arrows during a drag, so the keyboard and
    // the pointer never change the value together.
    if (step == 0 || dragging_) {
      ZkWidget::keyPressEvent(e);
      return;
    }
    const double next = std::clamp(value_ + step, kMin, kMax);
    // At either end a further step changes nothing, so it is neither reported nor saved.
    if (next == value_) return;
    value_ = next;
    update();
    // A key step is a complete change by itself, so it reports both the new value and the end.
    if (onDrag_) onDrag_(value_);
    if (onEnd_) onEnd_(value_);
  }
  void paintEvent(QPaintEvent*) override {
    Scaled s(this);
    QPainter& p = s.p;
    const QvTheme& t = *theme();
    const double mid = logicalSize(this).height() / 2;
    const double x = xOf(value_);
    const QColor accent = Zk::accent(t);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(accent, 0.24));
    p.drawRoundedRect(QRectF(xOf(kMin) - 2, mid - 2, xOf(kMax) - xOf(kMin) + 4, 4), 2, 2);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(xOf(kMin) - 2, mid - 2, x - xOf(kMin) + 4, 4), 2, 2);
    if (dragging_ || hasFocus()) {
      p.setBrush(withAlpha(accent, 0.12));
      // The halo's radius of 20 is half of kHeight, so it just fits the widget.
      p.drawEllipse(QPointF(x, mid), 2 * kThumb, 2 * kThumb);
    }
    p.setBrush(accent);
    p.drawEllipse(QPointF(x, mid), kThumb, kThumb);
  }

 private:
  void follow(double x) {
    // At least 1, because the next line divides by it and a very narrow slider has no travel left.
    const double span = std::max(1.0, logicalSize(this).width() - 2 * kThumb);
    const double raw = kMin + (x - kThumb) / span * (kMax - kMin);
    // At a width of 200 the pointer at x 64 gives 4 + 54 / 180 * 18 = 9.4, which becomes 9.
    // Positions beyond the ends are held to 4 and 22.
    const double next = std::clamp(std::round(raw), kMin, kMax);
    // Small moves within one whole number stop here, so the preview is not updated for each mouse
    // event.
    if (next == value_) return;
    value_ = next;
    update();
    if (onDrag_) onDrag_(value_);
  }

  std::function<void(double)> onDrag_, onEnd_;
  double value_ = 18;
  bool dragging_ = false;
};

}  // namespace

// "气泡圆角" with the shown value, over the slider between its two marks.
class ChatSkinSection::CornerRow : public ZkWidget {
 public:
  explicit CornerRow(ChatSkinSection* section) : section_(section) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slider_ = new CornerSlider([section](double v) { section->dragged(v); },
                               [section](double v) { section->dragEnded(v); }, this);
    slider_->setAccessibleName(L(QStringLiteral("气泡圆角")));
    refresh();
  }
  void refresh() {
    // Takes the shown style and not the saved one, so an unfinished drag is not set back.
    slider_->setValue(section_->shownStyle().corners);
    update();
  }
  // kSliderTop is 34 + 6 = 40, and the slider adds 40 with 8 below it, so the row is 88 high at
  // scale 1.
  QSize sizeHint() const override { return QSize(width() > 1 ? width() : px(375), px(kSliderTop + 40 + 8)); }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void restyle() override {
    slider_->setAccessibleName(L(QStringLiteral("气泡圆角")));
    place();
  }
  void paintEvent(QPaintEvent*) override {
    Scaled s(this);
    QPainter& p = s.p;
    const QvTheme& t = *theme();
    const double w = logicalSize(this).width();
    paintHeading(p, w, t, L(QStringLiteral("气泡圆角")),
                 QString::number(std::lround(section_->shownStyle().corners)));
    const double mid = kSliderTop + 20;
    zk_icons::paint(p, zk_icons::Icon::roundedSquare, QRectF(kRowPad, mid - 9, 18, 18), Zk::faint(t));
    zk_icons::paint(p, zk_icons::Icon::circle, QRectF(w - kRowPad - 18, mid - 9, 18, 18), Zk::faint(t));
  }

 private:
  static constexpr double kSliderTop = kHeadingBottom + 6;
  void place() {
    const double w = logicalSize(this).width();
    // Padding, icon and gap make 40, and the same is left free at the right for the second icon. A
    // row 375 wide gives the slider 295.
    const double left = kRowPad + 18 + 6;
    slider_->setGeometry(px(left), px(kSliderTop), std::max(0, px(w - 2 * left)), px(CornerSlider::kHeight));
  }

  ChatSkinSection* section_;
  CornerSlider* slider_;
};

namespace {

void save(PavlorStyle style) {
  // saveChatStyle has no suspension point, so the task has already finished and may be dropped.
  auto saving = chat_skin::saveChatStyle(std::move(style));
  Q_UNUSED(saving);
}

}  // namespace

ChatSkinSection::ChatSkinSection(QList<QWidget*> extras, QString wallpaperRoute, FilePicker* files, QWidget* parent)
    : ZkWidget(parent), wallpaperRoute_(std::move(wallpaperRoute)), files_(files) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  previewBox_ = new QVBoxLayout;
  preview_ = new ChatSkinPreview(shownStyle(), false);
  preview_->currentBackground_ = true;
  // The preview's constructor has already made a backdrop for the given style. It is made again
  // now that the flag is set, since only makeBackdrop reads the flag.
  preview_->makeBackdrop();
  previewBox_->addWidget(preview_);
  column_->addLayout(previewBox_);
  for (QWidget* extra : extras) column_->addWidget(extra);
  // Both rows start without a parent. rebuildGroup places them in the first group and carries them
  // over into each later one.
  toneRow_ = new ToneRow;
  cornerRow_ = new CornerRow(this);
  restyle();
  rebuildGroup();
  // Subscribed last, so styleChanged finds the preview, both rows and the group in place.
  chat_skin::pavlorStyle().subscribe(this, [this](const PavlorStyle&) { styleChanged(); });
}

PavlorStyle ChatSkinSection::shownStyle() const {
  const PavlorStyle current = chat_skin::pavlorStyle().value();
  // The dragged value is laid over a copy, so the preview follows the slider while the current
  // style, and all its other readers, stay unchanged.
  return dragCorners_ ? current.copyWith({}, {}, {}, *dragCorners_) : current;
}

void ChatSkinSection::restyle() { previewBox_->setContentsMargins(px(12), px(8), px(12), px(6)); }

bool ChatSkinSection::event(QEvent* e) {
  if (e->type() == QEvent::LanguageChange && !rebuildPending_) {
    // The rebuild waits for the event loop. QvThemeRoot sends this event along a list of raw
    // widget pointers collected beforehand, and deleting the group now would leave dead entries in
    // it. The flag folds repeated events into one rebuild.
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuildGroup(); }, Qt::QueuedConnection);
  }
  return ZkWidget::event(e);
}

void ChatSkinSection::styleChanged() {
  preview_->setStyle(shownStyle());
  toneRow_->refresh();
  cornerRow_->refresh();
  rebuildGroup();
}

void ChatSkinSection::rebuildGroup() {
  rebuildPending_ = false;
  if (group_) {
    // The two control rows live on; the group and its other rows go.
    for (QWidget* kept : {static_cast<QWidget*>(toneRow_), static_cast<QWidget*>(cornerRow_)}) {
      // They have to leave the group before it is deleted, because a widget deletes its children
      // with it.
      kept->hide();
      kept->setParent(this);
    }
    column_->removeWidget(group_);
    delete group_;
  }
  const PavlorStyle current = chat_skin::pavlorStyle().value();
  QList<QWidget*> rows{toneRow_, cornerRow_};
  // The wallpaper row needs both a route to open the page under and a picker to hand to it.
  // Without either one it is left out.
  if (!wallpaperRoute_.isEmpty() && files_) {
    auto* wall = new ZkRow({.icon = zk_icons::Icon::wallpaper,
                            .tone = ZkTone::teal,
                            .title = L(QStringLiteral("聊天背景")),
                            .value = current.usesPhoto() ? L(QStringLiteral("自己的图片")) : L(current.wallTone().name),
                            .onTap = [this] {
                              // The stack is looked up at the tap, when the section has its final
                              // place in the tree. Outside a stack the tap does nothing.
                              if (PageStack* stack = PageStack::holding(this))
                                stack->show(new ChatWallpaperPage(*files_), {wallpaperRoute_});
                            }});
    wall->setObjectName(QStringLiteral("wallpaper"));
    rows << wall;
  }
  // This row comes and goes with the style, and the wallpaper row shows the style's background
  // name. A style change therefore rebuilds the group instead of only repainting it.
  if (logic::differsFromDefault(current)) {
    auto* reset = new ZkRow({.title = L(QStringLiteral("恢复默认")), .onTap = [] { save(PavlorStyle{}); }, .accent = true});
    reset->setObjectName(QStringLiteral("skin-reset"));
    rows << reset;
  }
  group_ = new ZkGroup(rows, L(QStringLiteral("聊天")), 16, {12, 6, 12, 6}, this);
  // The group's own minimum is its current width; the section may narrow.
  group_->setMinimumWidth(1);
  column_->addWidget(group_);
  // Changing the parent hides a widget, and the two kept rows were also hidden on purpose, so each
  // row needs an explicit show.
  for (QWidget* row : rows) row->show();
  group_->show();
}

void ChatSkinSection::dragged(std::optional<double> value) {
  // Nothing is saved during the drag. Only the preview and the number in the heading follow it.
  dragCorners_ = value;
  preview_->setStyle(shownStyle());
  cornerRow_->update();
}

void ChatSkinSection::dragEnded(double value) {
  // Cleared before the save, so that the refreshes it triggers already show the saved style. The
  // two calls after it do not depend on save having notified anyone, as when a drag ends where it
  // began.
  dragCorners_.reset();
  save(chat_skin::pavlorStyle().value().copyWith({}, {}, {}, value));
  preview_->setStyle(shownStyle());
  cornerRow_->refresh();
}

// ---------------------------------------------------------- wallpaper page

// The wallpaper tiles: the own picture while there is one, then the tones.
class ChatWallpaperPage::Grid : public ZkWidget {
 public:
  Grid() {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const QvWallTone& tone : chat_skin::wallTones()) {
      const QString id = tone.id;
      auto* tile = new ChatWallTile(PavlorStyle{}, QString(), false, [id] {
        // Only the wall changes and the picture's path is kept, so the tile of the own picture
        // stays and can be chosen again.
        save(chat_skin::pavlorStyle().value().copyWith({}, id));
      }, this);
      tile->setObjectName(QStringLiteral("wall-") + id);
      tones_ << tile;
    }
    refresh();
  }

  QList<ChatWallTile*> tiles() const {
    QList<ChatWallTile*> out;
    if (photo_) out << photo_;
    // The own picture comes first, which moves each tone one place on in the grid while it exists.
    out << tones_;
    return out;
  }

  void refresh() {
    const PavlorStyle current = chat_skin::pavlorStyle().value();
    // The tile depends on there being a picture and not on whether it is in use, so it also stays
    // while a tone is the background.
    if (current.photo.isEmpty()) {
      delete photo_;
      photo_ = nullptr;
    } else {
      // The wall is forced to "photo" in this copy, so the tile shows the picture even while a
      // tone is current.
      const PavlorStyle shown = current.copyWith({}, QStringLiteral("photo"));
      if (!photo_) {
        photo_ = new ChatWallTile(shown, L(QStringLiteral("自己的图片")), current.usesPhoto(), [] {
          save(chat_skin::pavlorStyle().value().copyWith({}, QStringLiteral("photo")));
        }, this);
        photo_->setObjectName(QStringLiteral("wall-photo"));
        photo_->show();
      }
      photo_->setState(shown, L(QStringLiteral("自己的图片")), current.usesPhoto());
    }
    const auto& tones = chat_skin::wallTones();
    for (int i = 0; i < tones.size() && i < tones_.size(); ++i) {
      // Each tile keeps the user's bubble tone and corners and replaces just the wall, so it
      // previews the style a tap would give.
      tones_[i]->setState(current.copyWith({}, tones[i].id), L(tones[i].name),
                          !current.usesPhoto() && current.wall == tones[i].id);
    }
    // The picture's tile may have come or gone, which can change the number of tile rows and so
    // the height.
    updateGeometry();
    place();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // 24 is the margin of 12 on both sides and 10 the space above. place uses the same numbers,
    // and tiles() gives both the same count.
    return px(10 + logic::tileGrid(width / scale() - 24, static_cast<int>(tiles().size())).height);
  }
  QSize sizeHint() const override {
    const int w = width() > 1 ? width() : px(375);
    return QSize(w, heightForWidth(w));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void restyle() override { refresh(); }

 private:
  void place() {
    const QList<ChatWallTile*> all = tiles();
    const logic::TileGrid grid = logic::tileGrid(logicalSize(this).width() - 24, static_cast<int>(all.size()));
    for (int i = 0; i < all.size(); ++i) {
      const QPointF at = grid.at(i) + QPointF(12, 10);
      const QRectF r(at * scale(), grid.tile * scale());
      all[i]->setGeometry(r.toRect());
    }
  }

  QPointer<ChatWallTile> photo_;
  QList<ChatWallTile*> tones_;
};

// A short message at the bottom of the page that goes by itself.
class ChatWallpaperPage::Snack : public ZkWidget {
 public:
  static constexpr int kShownMs = 4000;

  explicit Snack(QWidget* page) : ZkWidget(page) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
      text_.clear();
      hide();
    });
  }
  QString text() const { return text_; }
  void showText(const QString& text) {
    text_ = text;
    // Placed before it is shown, because its height depends on the new text. raise puts it above
    // the scrolling column.
    place();
    raise();
    show();
    update();
    // Starting a running timer restarts it, so a second message gets its full 4000 ms.
    timer_->start(kShownMs);
  }
  void place() {
    const QWidget* page = parentWidget();
    const double w = std::max(0.0, page->width() / scale() - 24);
    const QFont f = zk_style::font(14);
    // Measures the wrapped text at the width paintEvent draws it in, 16 in from each side; the
    // huge height leaves the line count open. A page 375 wide gives a box of 351 and a text width
    // of 319.
    const QRectF text = QFontMetricsF(f).boundingRect(QRectF(0, 0, std::max(0.0, w - 32), 1e6),
                                                      Qt::TextWordWrap, text_);
    // 28 is the 14 above and the 14 below the text in paintEvent.
    const double h = std::ceil(text.height()) + 28;
    setGeometry(px(12), page->height() - px(12 + h), px(w), px(h));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    Scaled s(this);
    QPainter& p = s.p;
    const QvTheme& t = *theme();
    const QSizeF size = logicalSize(this);
    p.setPen(Qt::NoPen);
    p.setBrush(t.dark ? c(0xFFE4E9F0) : c(0xFF2B3340));
    p.drawRoundedRect(QRectF(QPointF(0, 0), size), 8, 8);
    p.setFont(zk_style::font(14));
    p.setPen(t.dark ? c(0xFF15202D) : QColor(Qt::white));
    p.drawText(QRectF(16, 14, size.width() - 32, size.height() - 28), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
               text_);
  }

 private:
  QString text_;
  QTimer* timer_;
};

// The scrolling column: 6 above, the pick group, the grid, 24 below.
class ChatWallpaperPage::Content : public QWidget {
 public:
  explicit Content(ChatWallpaperPage* page) : page_(page) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    int h = toPx(6) + toPx(24);
    // The checks matter while the page is being built: its constructor calls restyle, and so
    // relayout, before the pick group exists.
    if (page_->pickGroup_) h += page_->pickGroup_->heightForWidth(width);
    if (page_->grid_) h += page_->grid_->heightForWidth(width);
    return h;
  }
  QSize sizeHint() const override { return QSize(toPx(375), heightForWidth(toPx(375))); }
  void relayout() {
    // Reports the new height and also places the children at the present width, since a changed
    // height alone may bring no resize event.
    updateGeometry();
    place();
    // The scroll area sizes its widget on its own layout pass.
    if (QWidget* area = page_->scroll_) QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    const int w = width();
    int y = toPx(6);
    // Same order and heights as heightForWidth, which adds the space of 24 left free at the
    // bottom.
    if (ZkGroup* group = page_->pickGroup_) {
      const int h = group->heightForWidth(w);
      group->setGeometry(0, y, w, h);
      y += h;
    }
    if (page_->grid_) page_->grid_->setGeometry(0, y, w, page_->grid_->heightForWidth(w));
  }

  ChatWallpaperPage* page_;
};

ChatWallpaperPage::ChatWallpaperPage(FilePicker& files, std::function<void()> onBack, QWidget* parent)
    : ZkWidget(parent), files_(files), onBack_(std::move(onBack)) {
  setFocusPolicy(Qt::StrongFocus);
  bar_ = new ZkAppBar([] { return L(QStringLiteral("聊天背景")); }, [this] { back(); }, {}, this);
  bar_->setObjectName(QStringLiteral("bar"));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the viewport nor the content fills its background, so the colour painted by the page
  // shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  content_ = new Content(this);
  grid_ = new Grid;
  grid_->setParent(content_);
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);  // the page paints
  snack_ = new Snack(this);
  // Runs once the bar, scroll area, content and snack exist, since place and relayout use them
  // unchecked.
  restyle();
  rebuildPickGroup();
  chat_skin::pavlorStyle().subscribe(this, [this](const PavlorStyle&) { styleChanged(); });
}

QString ChatWallpaperPage::snackText() const { return snack_->text(); }

QList<ChatWallTile*> ChatWallpaperPage::tiles() const { return grid_->tiles(); }

void ChatWallpaperPage::styleChanged() {
  grid_->refresh();
  // A tile added or removed changes the grid's height, so the column and the scroll range have to
  // follow.
  content_->relayout();
}

void ChatWallpaperPage::rebuildPickGroupLater() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // Queued because pick is called by the tapped row itself, and the rebuild deletes that row. A
  // language change is also still being sent through the tree at this point. The flag merges
  // requests made before the rebuild runs.
  QMetaObject::invokeMethod(this, [this] { rebuildPickGroup(); }, Qt::QueuedConnection);
}

void ChatWallpaperPage::rebuildPickGroup() {
  rebuildPending_ = false;
  delete pickGroup_;
  // Each rebuild while busy makes a new spinner for its new row, so busy_ has to be set before the
  // rebuild is requested.
  QWidget* spinner = busy_ ? new Spinner(18, 2) : nullptr;
  auto* row = new ZkRow({.icon = zk_icons::Icon::photoLibrary,
                         .tone = ZkTone::blue,
                         .title = L(QStringLiteral("选择图片")),
                         .trailing = spinner,
                         .onTap = [this] { pick(); }});
  row->setObjectName(QStringLiteral("wall-pick"));
  pickGroup_ = new ZkGroup({row}, {}, 58, {12, 6, 12, 6}, content_);
  // The group is placed before it is shown, so it does not appear at a default position first.
  content_->relayout();
  pickGroup_->show();
  row->show();
  if (spinner) spinner->show();
}

bool ChatWallpaperPage::event(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) rebuildPickGroupLater();
  return ZkWidget::event(e);
}

void ChatWallpaperPage::restyle() {
  place();
  content_->relayout();
}

void ChatWallpaperPage::resizeEvent(QResizeEvent*) { place(); }

void ChatWallpaperPage::place() {
  // The size hint, not the height: on a scale change the page may hear of
  // it before its bar does.
  const int barHeight = bar_->sizeHint().height();
  bar_->setGeometry(0, 0, width(), barHeight);
  scroll_->setGeometry(rect().adjusted(0, barHeight, 0, 0));
  // A hidden snack is skipped, because showText places it anyway when the next message comes.
  if (snack_->isVisible()) snack_->place();
}

void ChatWallpaperPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void ChatWallpaperPage::back() {
  // A callback given by the owner replaces closing through the page stack, so only one of the two
  // runs.
  if (onBack_) {
    onBack_();
    return;
  }
  PageStack::closePage(this);
}

void ChatWallpaperPage::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    back();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void ChatWallpaperPage::showSnack(const QString& text) { snack_->showText(text); }

void ChatWallpaperPage::pick() {
  if (busy_) return;
  // Set before runPick, which runs at once up to its first suspension and clears the flag at its
  // end. In the other order a pick that finishes immediately would leave the page busy for good.
  busy_ = true;
  rebuildPickGroupLater();
  // The returned task is dropped, and the coroutine goes on by itself until it ends. It gets a
  // guarded pointer because the page may be destroyed before that.
  runPick(QPointer<ChatWallpaperPage>(this));
}

QCoro::Task<void> ChatWallpaperPage::runPick(QPointer<ChatWallpaperPage> self) {
  // Every local at function scope: see the coroutine notes of this tree.
  // The picker outlives the page, which may go while it asks.
  FilePicker& files = self->files_;
  bool failed = false;
  std::optional<PickedFile> picked;
  std::optional<QByteArray> kept;
  QString extension;
  QString path;
  try {
    auto picking = files.pickOne(QStringLiteral("image/*"));
    // An empty result means nothing was chosen. It counts as no failure, so no message appears and
    // the page just stops being busy.
    picked = co_await std::move(picking);
    if (picked) {
      extension = chat_skin_page_logic::pictureExtension(picked->name);
      // The picture is processed on a pool thread with its own copies of the arguments, so the
      // interface keeps responding and nothing is shared with the page.
      QFuture<std::optional<QByteArray>> decoding =
          QtConcurrent::run(&chat_skin_page_logic::keptPicture, *picked, extension);
      kept = co_await decoding;
      if (kept) {
        const QString name = platform_bridge_io::bridgeKeepWallpaper(*kept, extension);
        path = chat_skin_page_logic::wallpaperPath(platform_bridge_io::bridgeWallpaperFolder(), name);
      }
      // The path is still empty when no picture came back, so this one test covers that case as
      // well as a missing folder path or name as reported by wallpaperPath.
      failed = path.isEmpty();
      // The style is read after both waits, so changes made meanwhile are kept. Saving needs no
      // page, so a picture chosen just before the page closed still takes effect.
      if (!failed) save(chat_skin::pavlorStyle().value().copyWith({}, QStringLiteral("photo"), path));
    }
  } catch (...) {
    // Whatever was thrown ends up as the same message, and the code below still runs to release
    // the page.
    failed = true;
  }
  // The page may have gone during either wait, and everything below touches it.
  if (!self) co_return;
  if (failed) self->showSnack(L(QStringLiteral("这张图片用不了，换一张试试")));
  // Reached after success, cancel and failure alike, so the next tap is accepted and the rebuild
  // removes the spinner.
  self->busy_ = false;
  self->rebuildPickGroupLater();
}

