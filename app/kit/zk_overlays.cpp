/*
 * Draws and runs the modal layer of a window: blur and shadow pictures, scaled text and buttons,
 * cards, routes with their answers, centre toasts, and the dialogs built on them. A dialog creates
 * a route as a child of the window, fills its card, calls open() and awaits result(). While a
 * route fades, its boxes are hidden and pictures of them are painted; between fades the live boxes
 * take over. pop() or dismiss() ends the route, and the answer reaches the awaiting coroutine
 * through a shared outcome, posted to the event loop. Toasts live in a separate host per window
 * that is raised above the routes.
 */
#include "kit/zk_overlays.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>

#include "core/clock.h"
#include "core/friendly_error.h"
#include "core/shared_task.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"

// ------------------------------------------------------------ helpers

QEasingCurve zk_style::zkCurve(ZkCurve curve) {
  // A one-segment spline from (0,0) to (1,1). The closing point has to be exactly (1,1), or the
  // curve would not end at full progress.
  auto bezier = [](double x1, double y1, double x2, double y2) {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return c;
  };
  switch (curve) {
    case ZkCurve::easeOut:
      return bezier(0.25, 0.1, 0.25, 1.0);
    case ZkCurve::easeIn:
      return bezier(0.42, 0.0, 1.0, 1.0);
    case ZkCurve::easeOutCubic:
      return bezier(0.215, 0.61, 0.355, 1.0);
    case ZkCurve::easeOutBack:
      // The second control point lies above 1, so the curve overshoots its target before it
      // settles; a caller using the value as an opacity has to clamp it.
      return bezier(0.175, 0.885, 0.32, 1.275);
    case ZkCurve::elasticOut: {
      // 2^(-10t) sin((t - p/4) 2π/p) + 1 with a period of 0.4.
      QEasingCurve c(QEasingCurve::OutElastic);
      c.setAmplitude(1.0);
      c.setPeriod(0.4);
      return c;
    }
  }
  // Reached just for a value outside the enum, since each case above returns.
  return QEasingCurve(QEasingCurve::Linear);
}

namespace zk_style {

namespace {

// One horizontal then one vertical box pass of radius `r` over a
// premultiplied image.
void boxPass(QImage& img, int r, bool horizontal) {
  // `lines` counts the rows or columns to work through and `len` the pixels in one of them, so one
  // loop serves both directions.
  const int w = img.width(), h = img.height();
  const int lines = horizontal ? h : w, len = horizontal ? w : h;
  // Results are written back into the image, so the sums read from this copy. Reading the image
  // itself would mix already blurred pixels into the later sums.
  std::vector<quint32> line(static_cast<size_t>(len));
  const int window = 2 * r + 1;
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> quint32& {
      return horizontal ? reinterpret_cast<quint32*>(img.scanLine(l))[i]
                        : reinterpret_cast<quint32*>(img.scanLine(i))[l];
    };
    for (int i = 0; i < len; ++i) line[static_cast<size_t>(i)] = at(i);
    int sum[4] = {0, 0, 0, 0};
    auto add = [&](int i, int sign) {
      // An index beyond either end takes the edge pixel, so the window always holds 2r + 1 samples
      // and the edges are not darkened by missing ones.
      const quint32 px = line[static_cast<size_t>(std::clamp(i, 0, len - 1))];
      // Each of the four bytes is summed alone. This is right for premultiplied pixels, where a
      // transparent pixel carries no colour to bleed into its neighbours.
      for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((px >> (8 * c)) & 0xFF);
    };
    // Fills the window around pixel 0. With r = 2 that is indices -2 to 2, of which -2 and -1
    // repeat pixel 0.
    for (int i = -r; i <= r; ++i) add(i, 1);
    for (int i = 0; i < len; ++i) {
      quint32 out = 0;
      for (int c = 0; c < 4; ++c) out |= static_cast<quint32>(sum[c] / window) << (8 * c);
      at(i) = out;
      // Slides the window one pixel on: the sample entering on the right is added and the one
      // leaving on the left removed, so the cost per pixel does not grow with r. With r = 2, going
      // from i = 5 to 6 adds pixel 8 and drops pixel 3.
      add(i + r + 1, 1);
      add(i - r, -1);
    }
  }
}

}  // namespace

// Approximates a Gaussian blur and returns a picture of the same pixel size. A null image, or a
// sigma of 0.3 or less, comes back as it was, without the format conversion below.
QImage blurred(const QImage& image, double sigma) {
  if (image.isNull() || sigma <= 0.3) return image;
  // Blur a smaller copy: a wide Gaussian loses nothing a quarter-size
  // picture holds, and it costs a sixteenth.
  const int factor = sigma >= 8 ? 4 : sigma >= 3 ? 2 : 1;
  // boxPass() reads pixels as 32-bit words of four premultiplied bytes, so any other format has to
  // be converted first.
  QImage small = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QSize full = small.size();
  if (factor > 1)
    small = small.scaled(std::max(1, full.width() / factor), std::max(1, full.height() / factor),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Sigma shrinks with the picture. A sigma of 8 gives factor 4 and s = 2; the radius is then
  // (sqrt(17) - 1) / 2 = 1.56, rounded to 2, a window of 5 pixels.
  const double s = sigma / factor;
  // Three box passes of this width approximate the Gaussian.
  const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * s * s + 1) - 1) / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(small, r, true);
    boxPass(small, r, false);
  }
  // Scales back to the remembered size rather than multiplying by the factor: 101 pixels halve to
  // 50, and doubling those would give 100.
  if (factor > 1) small = small.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The work above is in device pixels; restoring the ratio makes the result cover the same
  // logical area as the input.
  small.setDevicePixelRatio(image.devicePixelRatio());
  return small;
}

}  // namespace zk_style

namespace overlay_parts {

double scale() { return app_theme::appDeskScale().value(); }
// Rounds up so that a widget is not smaller than its logical size. The tiny subtraction absorbs
// floating-point noise: 100 at scale 1.1 computes to slightly more than 110 and would otherwise
// become 111.
int px(double logical) { return static_cast<int>(std::ceil(logical * scale() - 1e-9)); }
QvThemeRef theme() { return app_theme::currentTheme(); }

// Qt buttons answer Space by themselves; this adds Return and Enter. A false result means the key
// was not used and the caller should pass it to its base class.
bool pressOnEnter(QAbstractButton& button, const QKeyEvent& e) {
  if (e.key() != Qt::Key_Return && e.key() != Qt::Key_Enter) return false;
  button.click();
  return true;
}

// Prepares a painter so that the drawing code can use logical units, and returns the widget's
// rectangle in them. A widget 150 pixels wide at scale 1.5 yields a width of 100.
QRectF logicalCanvas(QPainter& p, const QWidget& widget) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = scale();
  p.scale(s, s);
  return QRectF(0, 0, widget.width() / s, widget.height() / s);
}

QImage roundedShadow(QSize box, double radius, double sigma, QColor color) {
  // The blur spreads beyond the box, so three sigmas of room are left on each side. The image is
  // larger than `box` by twice that, and whoever draws it must shift it up and left by the same
  // room.
  const int room = static_cast<int>(std::ceil(sigma * 3));
  QImage img(box + QSize(2 * room, 2 * room), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(room, room, box.width(), box.height()), radius, radius);
  }
  return zk_style::blurred(img, sigma);
}

// ---------------------------------------------------------------- ZkText

ZkText::ZkText(QString text, double size, int weight, std::function<QColor()> color, double lineHeight,
               Qt::Alignment align, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      size_(size),
      weight_(weight),
      color_(std::move(color)),
      lineHeight_(lineHeight),
      align_(align) {
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes layouts ask heightForWidth(), so wrapped text gets the height its real width calls for.
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  // Presses go through the text to the widget beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Breaks the text into lines for a logical width. heightFor() and paintEvent() both rely on it, so
// the measured height and the painted lines agree as long as they use the same width and step.
QList<ZkText::Line> ZkText::lines(double width) const {
  QList<Line> out;
  const QFont f = zk_style::font(size_, weight_);
  QTextLayout layout(text_, f);
  QTextOption opt;
  // Breaks between words where possible and inside a word that is wider than the line, so a long
  // unbroken string does not run out of the box.
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.beginLayout();
  const QFontMetricsF fm(f);
  // A line height of zero or less means the font's own height. Otherwise it multiplies the font
  // size: 15 at 1.4 gives a step of 21.
  const double step = lineHeight_ > 0 ? size_ * lineHeight_ : fm.height();
  double y = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A width of at least 1 keeps the layout usable when the widget has not been given any room
    // yet.
    line.setLineWidth(std::max(1.0, width));
    out.append({text_.mid(line.textStart(), line.textLength()), line.naturalTextWidth(), y});
    y += step;
  }
  layout.endLayout();
  return out;
}

// The width at which no line has to wrap: the widest of the parts between line breaks, rounded up
// so that a fraction of a pixel does not force a wrap.
double ZkText::naturalWidth() const {
  double w = 0;
  for (const QString& part : text_.split(QLatin1Char('\n')))
    w = std::max(w, QFontMetricsF(zk_style::font(size_, weight_)).horizontalAdvance(part));
  return std::ceil(w);
}

// Counts at least one line, so an empty text still takes up the height of a line. Three lines at a
// step of 21 need 63.
double ZkText::heightFor(double width) const {
  const QFontMetricsF fm(zk_style::font(size_, weight_));
  const double step = lineHeight_ > 0 ? size_ * lineHeight_ : fm.height();
  return std::ceil(step * static_cast<double>(std::max<qsizetype>(1, lines(width).size())));
}

// Qt passes and expects device pixels, while heightFor() works in logical ones: the width is
// divided by the scale and the height goes back through px().
int ZkText::heightForWidth(int w) const { return px(heightFor(w / scale())); }

QSize ZkText::sizeHint() const { return {px(std::min(naturalWidth(), 400.0)), px(heightFor(naturalWidth()))}; }

void ZkText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = scale();
  p.scale(s, s);
  const double width = this->width() / s;
  const QFont f = zk_style::font(size_, weight_);
  const QFontMetricsF fm(f);
  const double step = lineHeight_ > 0 ? size_ * lineHeight_ : fm.height();
  p.setFont(f);
  p.setPen(color_());
  for (const Line& line : lines(width)) {
    double x = 0;
    if (align_ & Qt::AlignHCenter) x = (width - line.width) / 2;
    else if (align_ & Qt::AlignRight) x = width - line.width;
    // Centres the font's height within the line step, then goes down by the ascent, because
    // drawText() at a point places the baseline there. If the step exceeds the font height by 4,
    // the text moves down by 2.
    const double baseline = line.y + (step - fm.height()) / 2 + fm.ascent();
    p.drawText(QPointF(x, baseline), line.text);
  }
}

// ---------------------------------------------------------------- ZkPress

ZkPress::ZkPress(QString label, Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setText(std::move(label));
  setFocusPolicy(Qt::StrongFocus);
  // A tick keeps its checked state between clicks; the other kinds just report the click.
  setCheckable(kind == Kind::tick);
  setAttribute(Qt::WA_Hover);
}

double ZkPress::labelSize() const { return kind_ == Kind::button ? 15 : 16; }
int ZkPress::labelWeight() const {
  // A danger button has to be marked strong as well to get the heavier weight; sizeHint() measures
  // with the same weight, so the bolder label still fits.
  if (kind_ == Kind::button) return danger_ && strong_ ? 600 : 500;
  return 500;
}

// The paddings mirror paintEvent(): 12 on each side for a button, 16 for a row, and for a tick 8
// before the box, 20 for the box, 12 up to the label and 8 after it. Changing one side alone makes
// labels elide or sit off centre.
QSize ZkPress::sizeHint() const {
  const double textW = QFontMetricsF(zk_style::font(labelSize(), labelWeight())).horizontalAdvance(text());
  switch (kind_) {
    case Kind::button:
      return {px(std::ceil(textW) + 24), px(40)};
    case Kind::row:
      return {px(std::ceil(textW) + 32), px(48)};
    case Kind::tick:
      return {px(std::ceil(textW) + 16 + 20 + 12), px(44)};
  }
  return {};
}

// Danger wins over the kind, so a destructive row or tick is coloured as well as a button.
QColor ZkPress::labelColor() const {
  const QvTheme& t = *theme();
  if (danger_) return Zk::danger();
  if (kind_ == Kind::button) return Zk::accent(t);
  return Zk::ink(t);
}

void ZkPress::keyPressEvent(QKeyEvent* e) {
  if (!overlay_parts::pressOnEnter(*this, *e)) QAbstractButton::keyPressEvent(e);
}

void ZkPress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = overlay_parts::logicalCanvas(p, *this);
  const QvTheme& t = *theme();
  if (isDown() || underMouse() || hasFocus()) {
    QColor wash = Zk::hoverWash(t);
    // A press deepens the hover wash by raising its alpha 2.2 times, capped at 1 because
    // setAlphaF() takes nothing higher.
    if (isDown()) wash.setAlphaF(std::min(1.0f, wash.alphaF() * 2.2f));
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 10, 10);
  }
  const QFont f = zk_style::font(labelSize(), labelWeight());
  p.setFont(f);
  p.setPen(labelColor());
  const QFontMetricsF fm(f);
  switch (kind_) {
    case Kind::button:
      p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
      break;
    case Kind::row:
      p.drawText(r.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 fm.elidedText(text(), Qt::ElideRight, r.width() - 32));
      break;
    case Kind::tick: {
      // The box spans 8 to 28 and is centred vertically; the check mark's points are offsets
      // within these 20 units.
      const QRectF box(8, (r.height() - 20) / 2, 20, 20);
      if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(Zk::brand());
        p.drawRoundedRect(box, 4, 4);
        QPen pen(Qt::white, 2.2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath mark;
        mark.moveTo(box.left() + 5, box.center().y());
        mark.lineTo(box.left() + 8.5, box.bottom() - 5.5);
        mark.lineTo(box.right() - 4.5, box.top() + 6);
        p.drawPath(mark);
      } else {
        p.setPen(QPen(Zk::faint(t), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
      }
      // The branches above leave the pen set for the box or the mark, so the label's colour has to
      // be set again.
      p.setPen(labelColor());
      // Starts at 28 + 12 = 40 and is 48 narrower than the widget, which is exactly the room
      // sizeHint() adds around the text.
      const QRectF label(box.right() + 12, 0, r.width() - box.right() - 20, r.height());
      p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 fm.elidedText(text(), Qt::ElideRight, label.width()));
      break;
    }
  }
}

}  // namespace overlay_parts

using overlay_parts::px;
using overlay_parts::theme;

// ---------------------------------------------------------------- ZkCard

ZkCard::ZkCard(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
  // The widget is larger than the visible card by the shadow's room, and the content margins keep
  // a layout inside the card itself.
  const int room = shadowRoom();
  setContentsMargins(room, room, room, room);
}

// The blur reaches three sigmas, with sigma half the elevation, and the shadow is shifted down by
// another half. For elevation 6 that is 9 + 3 = 12 on each side, just enough for the lower edge.
int ZkCard::shadowRoom() const { return px(std::ceil(look_.elevation * 1.5 + look_.elevation / 2)); }

// Takes the visible card in the parent's coordinates and grows the widget around it. The margins
// are set again because the room changes with the interface scale.
void ZkCard::setCard(const QRect& card) {
  const int room = shadowRoom();
  setContentsMargins(room, room, room, room);
  setGeometry(card.adjusted(-room, -room, room, room));
}

// The inverse of setCard(): the visible card in the parent's coordinates, which ZkRoute uses to
// tell content from shadow.
QRect ZkCard::card() const {
  const int room = shadowRoom();
  return geometry().adjusted(room, room, -room, -room);
}

// The same card in the widget's own coordinates, for painting and for placing children.
QRect ZkCard::inner() const {
  const int room = shadowRoom();
  return rect().adjusted(room, room, -room, -room);
}

void ZkCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = overlay_parts::scale();
  const QRect box = inner();
  if (look_.elevation > 0 && look_.shadow.alpha() > 0) {
    // Blurring is costly, so the picture is kept until the card's size changes.
    if (shadowFor_ != box.size() || shadowCache_.isNull()) {
      shadowFor_ = box.size();
      shadowCache_ = overlay_parts::roundedShadow(box.size(), look_.radius * s, look_.elevation * 0.5 * s, look_.shadow);
    }
    // Has to equal the room roundedShadow() left around the box, because it is what brings the
    // blurred picture back into line with the card. At scale 1 and elevation 6 it is 9, and the
    // picture then sits 3 lower.
    const int room = static_cast<int>(std::ceil(look_.elevation * 0.5 * s * 3));
    p.drawImage(box.topLeft() - QPoint(room, room) + QPoint(0, px(look_.elevation / 2)), shadowCache_);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(look_.fill ? look_.fill() : QColor(Qt::white));
  p.drawRoundedRect(QRectF(box), look_.radius * s, look_.radius * s);
}

// ---------------------------------------------------------------- ZkRoute

ZkRoute::ZkRoute(QWidget* context, Options options)
    : QWidget(context ? context->window() : nullptr),
      options_(std::move(options)),
      window_(parentWidget()),
      opener_(context),
      outcome_(std::make_shared<async_detail::Outcome<std::any>>()) {
  // Stays hidden until open(), so a subclass can build its boxes without anything showing.
  hide();
  // Focus comes by code only: a click on the barrier or a card's padding
  // leaves it on the control that had it.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setAccessibleName(l10n::L(QStringLiteral("关闭")));
  // The window's resizes are seen through this filter; the route has to follow them by hand, since
  // no layout manages it.
  if (window_) window_->installEventFilter(this);
  anim_ = new QVariantAnimation(this);
  // Every step of the fade lands in value_, from 0 for closed to 1 for open. pop() starts its exit
  // from whatever value it finds there.
  QObject::connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    value_ = v.toDouble();
    animated();
    update();
  });
  QObject::connect(anim_, &QVariantAnimation::finished, this, [this] {
    // One handler serves both directions: after the exit the route is torn down, after the entry
    // the live boxes replace their pictures and the first control gets the focus.
    if (popped_) {
      finish();
    } else {
      setAnimating(false);
      if (QWidget* first = firstFocus()) first->setFocus(Qt::TabFocusReason);
    }
  });
}

ZkRoute::~ZkRoute() {
  // Off the navigator's list before anything of it is gone.
  if (!popped_)
    if (PageStack* root = PageStack::rootOf(this)) root->dropOverlay(this);
  // A route destroyed with its window before anyone answered still resolves, with an empty value,
  // so the coroutine awaiting it is not left suspended. The lambda holds the outcome and not the
  // route, which is gone by then.
  if (!settled_) {
    settled_ = true;
    // Resumed from the event loop, never from inside a destructor.
    auto outcome = outcome_;
    QMetaObject::invokeMethod(qApp, [outcome] { outcome->succeed(std::any{}); }, Qt::QueuedConnection);
  }
}

double ZkRoute::scale() { return overlay_parts::scale(); }

// Walks up the parents, starting with the widget itself, to the nearest enclosing route; null when
// there is none.
ZkRoute* ZkRoute::of(const QWidget* inside) {
  for (const QWidget* w = inside; w; w = w->parentWidget())
    if (auto* route = dynamic_cast<const ZkRoute*>(w)) return const_cast<ZkRoute*>(route);
  return nullptr;
}

// Boxes stay hidden until the entry has finished; until then their pictures stand in for them. The
// order of adding is the index given to paintSnapshot().
void ZkRoute::addBox(QWidget* box) {
  boxes_.append(box);
  box->hide();
}

void ZkRoute::open() {
  if (!window_) return;
  // The size comes first because place() lays the boxes out within it, and the pictures below are
  // taken from the placed boxes.
  setGeometry(window_->rect());
  place();
  // Read before the route takes the focus for itself; finish() gives it back to this widget.
  focusBefore_ = QApplication::focusWidget();
  show();
  raise();
  overlay_parts::raiseToast(window_);
  // Observers of the window's navigator count the overlay among its routes.
  if (PageStack* root = PageStack::rootOf(window_)) root->addOverlay(this, opener_, [this] { dismiss(); });
  // The boxes are hidden during the fade, so the route holds the focus itself and keys typed
  // meanwhile do not reach the page behind.
  setFocus(Qt::OtherFocusReason);
  retakeSnapshots();
  setAnimating(true);
  anim_->setStartValue(0.0);
  anim_->setEndValue(1.0);
  anim_->setDuration(options_.durationMs);
  anim_->start();
}

void ZkRoute::retakeSnapshots() {
  shots_.clear();
  for (const auto& box : boxes_) {
    // A box deleted meanwhile gets an empty picture, which keeps the indices of shots_ and boxes_
    // in step.
    if (!box) {
      shots_.append(QPixmap());
      continue;
    }
    // A hidden widget may not have been styled or laid out yet, and would be pictured with stale
    // positions. Both are forced here.
    box->ensurePolished();
    if (box->layout()) box->layout()->activate();
    // Rendered onto transparency: grab() would fill in the window colour,
    // which shows as a pale box around a fading card.
    const qreal dpr = devicePixelRatioF();
    // The picture is made in device pixels and tagged with the ratio, so it stays sharp and still
    // draws at the box's logical size.
    QPixmap shot(box->size() * dpr);
    shot.setDevicePixelRatio(dpr);
    shot.fill(Qt::transparent);
    {
      QPainter painter(&shot);
      box->render(&painter, QPoint(), QRegion(box->rect()), QWidget::DrawChildren | QWidget::IgnoreMask);
    }
    shots_.append(shot);
  }
}

// Ends the route with an answer and plays the exit. The first call wins: a second click or an
// Escape during the exit changes nothing.
void ZkRoute::pop(std::any value) {
  if (popped_) return;
  popped_ = true;
  if (PageStack* root = PageStack::rootOf(this)) root->dropOverlay(this);
  answer_ = std::move(value);
  // By default the caller resumes while the card is still fading out. With settleAfterExit the
  // answer waits for finish().
  if (!options_.settleAfterExit) settle();
  // Live boxes may have changed since the entry, such as a tick that was toggled, so they are
  // pictured anew. During a fade the existing pictures are still on screen and are kept.
  if (!animating_) retakeSnapshots();
  setFocus(Qt::OtherFocusReason);
  setAnimating(true);
  // Stopping a half-played entry does not emit finished(), so the handler runs for the exit alone.
  anim_->stop();
  anim_->setStartValue(value_);
  anim_->setEndValue(0.0);
  // The exit takes time in proportion to how far the route had opened: popped at 0.4 of a 150 ms
  // entry, it closes in 60 ms. The lower bound keeps the duration above zero.
  anim_->setDuration(std::max(1, static_cast<int>(std::lround(options_.durationMs * value_))));
  anim_->start();
}

void ZkRoute::settle() {
  if (settled_) return;
  settled_ = true;
  // The answer resumes the caller from the event loop: it may close the
  // window or open the next dialog, which must not happen inside this
  // route's own event handler.
  auto outcome = outcome_;
  // The lambda owns both the outcome and the moved answer, so it works even if the route is
  // deleted before the event loop gets to it.
  QMetaObject::invokeMethod(
      qApp, [outcome, answer = std::move(answer_)]() mutable { outcome->succeed(std::move(answer)); },
      Qt::QueuedConnection);
}

// Closes at once, with an empty answer and no exit fade. The window's navigator holds this as the
// callback it was given in open().
void ZkRoute::dismiss() {
  if (popped_) return;
  popped_ = true;
  if (PageStack* root = PageStack::rootOf(this)) root->dropOverlay(this);
  answer_.reset();
  settle();
  anim_->stop();
  hide();
  deleteLater();
}

void ZkRoute::finish() {
  // Has an effect just for routes that settle after the exit; the others have already answered in
  // pop().
  settle();
  if (PageStack* root = PageStack::rootOf(this)) root->dropOverlay(this);
  // The focus goes back only while the route still holds it: the answer
  // may have opened a page whose field took it meanwhile, and keys typed
  // there must not land on the control that opened the route.
  QWidget* now = QApplication::focusWidget();
  const bool held = !now || now == this || isAncestorOf(now);
  if (held && focusBefore_ && focusBefore_->isVisible()) focusBefore_->setFocus(Qt::OtherFocusReason);
  hide();
  deleteLater();
}

// Hands the coroutine a share of the outcome, so the wait does not depend on the route's lifetime.
QCoro::Task<std::any> ZkRoute::result() { return async_detail::awaitOutcome<std::any, true>(outcome_); }

// Switches between live boxes and their pictures. Exactly one of the two is to be seen: showing
// both would paint a solid card under its fading picture.
void ZkRoute::setAnimating(bool on) {
  animating_ = on;
  for (const auto& box : boxes_)
    if (box) box->setVisible(!on);
  update();
}

// Called by paintEvent() after the barrier and before the pictures; draws nothing here.
void ZkRoute::paintUnder(QPainter&) {}

void ZkRoute::paintSnapshot(QPainter& p, int index, const QPixmap& shot) {
  const QWidget* box = boxes_.value(index);
  if (!box) return;
  p.save();
  p.setOpacity(zk_style::zkCurve(zk_style::ZkCurve::easeOut).valueForProgress(value_));
  p.drawPixmap(box->geometry().topLeft(), shot);
  p.restore();
}

// Takes a visible child that accepts Tab. During a fade the boxes are hidden, so this finds
// nothing inside them.
QWidget* ZkRoute::firstFocus() const {
  for (QWidget* w : findChildren<QWidget*>())
    if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) return w;
  return nullptr;
}

bool ZkRoute::onContent(QPoint pos) const {
  for (const auto& box : boxes_) {
    if (!box) continue;
    // For a card the visible rectangle counts, not the widget's geometry: a press on the shadow
    // around it is a press outside.
    const auto* card = dynamic_cast<const ZkCard*>(box.data());
    if ((card ? card->card() : box->geometry()).contains(pos)) return true;
  }
  return false;
}

bool ZkRoute::event(QEvent* e) {
  // Placing waits for open(): before it a subclass may still be building.
  if (isVisible() && (e->type() == app_theme::scaleChangeEvent() || e->type() == QEvent::PaletteChange ||
                      e->type() == QEvent::LanguageChange)) {
    place();
    update();
  }
  if (e->type() == QEvent::Wheel) {
    // Modal: nothing scrolls behind the route.
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

bool ZkRoute::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_ && e->type() == QEvent::Resize && isVisible()) {
    // Size before place(), as in open(). Pictures on screen are retaken because the boxes may have
    // been given new sizes.
    setGeometry(window_->rect());
    place();
    if (animating_) retakeSnapshots();
  }
  return QWidget::eventFilter(watched, e);
}

void ZkRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (options_.barrier.alpha() > 0) {
    QColor c = options_.barrier;
    // The dimming follows the fade: a barrier alpha of 0.54 is painted as 0.27 when value_ is 0.5.
    c.setAlphaF(static_cast<float>(c.alphaF() * std::clamp(value_, 0.0, 1.0)));
    p.fillRect(rect(), c);
  }
  paintUnder(p);
  // Once open, the boxes are real child widgets and paint themselves.
  if (!animating_) return;
  for (int i = 0; i < shots_.size(); ++i) paintSnapshot(p, i, shots_[i]);
}

void ZkRoute::mousePressEvent(QMouseEvent* e) {
  // Accepted even when nothing closes, so the press does not travel on to the window behind.
  e->accept();
  if (popped_ || !options_.dismissible) return;
  if (!onContent(e->position().toPoint())) pop();
}

// Gets the keys that the focused control left unused, as well as those typed while the route
// itself has the focus.
void ZkRoute::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      if (options_.dismissible) pop();
      break;
    case Qt::Key_Up:
    case Qt::Key_Left:
      focusNextPrevChild(false);
      break;
    case Qt::Key_Down:
    case Qt::Key_Right:
      focusNextPrevChild(true);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); button && isAncestorOf(button)) {
        button->click();
      } else if (auto* first = qobject_cast<QAbstractButton*>(firstFocus()); first && QApplication::focusWidget() == this) {
        // Nothing focused: Enter answers as the default control would.
        first->click();
      }
      break;
    default:
      break;
  }
  // Keys never reach the page behind a modal route.
  e->accept();
}

// Keeps Tab inside the route. Qt passes a child's request up through its parents, so it arrives
// here, and answering true even with nothing to focus stops it from moving on to the page behind.
bool ZkRoute::focusNextPrevChild(bool next) {
  QList<QWidget*> chain;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
  if (chain.isEmpty()) return true;
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  qsizetype to;
  // With the focus on none of the controls, forward starts at the first and backward at the last.
  // Otherwise it wraps: of three, backward from 0 gives (0 + 2) % 3 = 2, forward from 2 gives 3 %
  // 3 = 0.
  if (at < 0) to = next ? 0 : chain.size() - 1;
  else to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

namespace zk_style {

// Lets a control deep inside a route answer for it without holding a pointer. False means that no
// route encloses the widget and the value was dropped.
bool closeRoute(const QWidget* inside, std::any value) {
  ZkRoute* route = ZkRoute::of(inside);
  if (!route) return false;
  route->pop(std::move(value));
  return true;
}

}  // namespace zk_style

// ------------------------------------------------------------ centre toast

namespace {

struct ToastLook {
  double maxWidth = 280, radius = 16, padX = 18, padY = 12, textSize = 15;
  int textWeight = 600;
  double shadowDy = 6, shadowBlur = 18;
  QColor shadow = QColor(0, 0, 0, 89);
  int fadeMs = 180;
  std::chrono::milliseconds shownFor{1400};
  QColor box(bool dark) const { return QColor::fromRgba(dark ? 0xF2E6EAF0 : 0xF2252E3D); }
  QColor text(bool dark) const { return QColor::fromRgba(dark ? 0xFF10161F : 0xFFFFFFFF); }
};
constexpr ToastLook kToast{};

}  // namespace

// One toast on its way in or out. `t` is the linear progress from 0 to 1, eased at painting time;
// `shadow` is made on first paint, and `anim` is cleared once the face has left.
struct ZkToastHost::Face {
  QString text;
  double t = 0;
  bool leaving = false;
  QImage shadow;
  QVariantAnimation* anim = nullptr;
};

ZkToastHost::ZkToastHost(QWidget* window, TimerSource& timers) : QWidget(window), timers_(&timers) {
  setObjectName(QStringLiteral("zkToastHost"));
  // The host covers the whole window, so it must let every press through to what lies below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  window->installEventFilter(this);
  setGeometry(window->rect());
  raise();
  show();
}

ZkToastHost::~ZkToastHost() = default;

// Keeps one host per window, whichever widget is passed. An existing host is switched to the new
// timers, and a pending hide starts over with its full 1400 ms.
ZkToastHost* ZkToastHost::install(QWidget* window, TimerSource& timers) {
  if (!window) return nullptr;
  window = window->window();
  if (ZkToastHost* host = of(window)) {
    // A hide scheduled on the old timers would never be heard of again.
    host->timers_ = &timers;
    if (host->hideTimer_.active()) {
      host->hideTimer_ = timers.singleShot(kToast.shownFor, [host] {
        host->shown_.reset();
        host->leaveCurrent();
      });
    }
    return host;
  }
  return new ZkToastHost(window, timers);
}

ZkToastHost* ZkToastHost::of(const QWidget* inside) {
  // Looks among the window's direct children alone, which is where the constructor puts the host.
  const QWidget* window = inside ? inside->window() : nullptr;
  return window ? window->findChild<ZkToastHost*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ZkToastHost::post(const QString& text) {
  // Two callers reporting one fault in the same instant show it once.
  const qint64 now = timers_->nowMs();
  if (shown_ == text && postedAt_ == now) return;
  postedAt_ = now;
  shown_ = text;
  // The old face leaves before the new one is added, so the two cross-fade and at most one face is
  // not leaving. box() depends on that.
  leaveCurrent();
  auto face = std::make_shared<Face>();
  face->text = text;
  faces_.append(face);
  animate(face, 1);
  raise();
  // Replaces the handle of the previous toast's hide. The shown text is cleared first, so the same
  // message can be posted again.
  hideTimer_ = timers_->singleShot(kToast.shownFor, [this] {
    shown_.reset();
    leaveCurrent();
  });
  update();
}

QRect ZkToastHost::box() const {
  for (const auto& face : faces_)
    if (!face->leaving) return toPixels(boxOf(*face));
  return {};
}

bool ZkToastHost::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, e);
}

void ZkToastHost::paintEvent(QPaintEvent*) {
  if (faces_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = overlay_parts::scale();
  const bool dark = theme()->dark;
  for (const auto& face : faces_) {
    const double t = face->t;
    const double eased =
        zk_style::zkCurve(face->leaving ? zk_style::ZkCurve::easeIn : zk_style::ZkCurve::easeOut).valueForProgress(t);
    const QRectF b = boxOf(*face);
    p.save();
    p.scale(s, s);
    p.setOpacity(std::clamp(eased, 0.0, 1.0));
    // The box grows from 96 % to full size around its own centre; the two translations keep that
    // centre in place.
    const double grow = 0.96 + 0.04 * eased;
    p.translate(b.center());
    p.scale(grow, grow);
    p.translate(-b.center());
    // The shadow is rendered once per face in device pixels, then drawn at its logical size, so it
    // is as sharp as the box.
    if (face->shadow.isNull()) {
      face->shadow = overlay_parts::roundedShadow((b.size() * s).toSize(), kToast.radius * s,
                                                  kToast.shadowBlur * 0.57735 * s + 0.5, kToast.shadow);
    }
    // Recovers the room roundedShadow() added from the picture's size. At scale 1 the sigma is
    // about 10.9 and the room 33, so the picture is 66 wider than the box.
    const double room = (face->shadow.width() / s - b.width()) / 2;
    p.drawImage(QRectF(b.left() - room, b.top() - room + kToast.shadowDy, face->shadow.width() / s,
                       face->shadow.height() / s),
                face->shadow);
    p.setPen(Qt::NoPen);
    p.setBrush(kToast.box(dark));
    p.drawRoundedRect(b, kToast.radius, kToast.radius);
    p.setFont(zk_style::font(kToast.textSize, kToast.textWeight));
    p.setPen(kToast.text(dark));
    p.drawText(b.adjusted(kToast.padX, kToast.padY, -kToast.padX, -kToast.padY), Qt::AlignCenter | Qt::TextWordWrap,
               face->text);
    p.restore();
  }
}

// The box in logical pixels, centred in the window.
QRectF ZkToastHost::boxOf(const Face& face) const {
  const double s = overlay_parts::scale();
  const QSizeF window = QSizeF(size()) / s;
  // Text wraps at 280 - 36 = 244, or less in a narrow window, and the huge height leaves the
  // number of lines open. A text 100.3 wide gives a box of 101 + 36 = 137.
  const double maxW = std::min(kToast.maxWidth, window.width());
  const QFontMetricsF fm(zk_style::font(kToast.textSize, kToast.textWeight));
  const QRectF text = fm.boundingRect(QRectF(0, 0, std::max(1.0, maxW - 2 * kToast.padX), 1e6),
                                      Qt::AlignCenter | Qt::TextWordWrap, face.text);
  const QSizeF box(std::min(maxW, std::ceil(text.width()) + 2 * kToast.padX),
                   std::ceil(text.height()) + 2 * kToast.padY);
  return {QPointF((window.width() - box.width()) / 2, (window.height() - box.height()) / 2), box};
}

QRect ZkToastHost::toPixels(const QRectF& r) const {
  const double s = overlay_parts::scale();
  return QRectF(r.topLeft() * s, r.size() * s).toAlignedRect();
}

// Moves a face from wherever it stands to `to`, so a toast replaced halfway through its entry
// turns round without a jump.
void ZkToastHost::animate(const std::shared_ptr<Face>& face, double to) {
  if (face->anim) face->anim->stop();
  else face->anim = new QVariantAnimation(this);
  QVariantAnimation* anim = face->anim;
  // The animation object is reused for the way out; without this the handlers from the way in
  // would run a second time.
  QObject::disconnect(anim, nullptr, this, nullptr);
  anim->setStartValue(face->t);
  anim->setEndValue(to);
  // Time follows the distance left: from 0.5 down to 0 takes 90 ms. The minimum of 1 matters for a
  // face replaced before its first step: with a duration of 0 the animation would end inside
  // start() and remove the face while leaveCurrent() is still walking the list.
  anim->setDuration(std::max(1, static_cast<int>(std::lround(kToast.fadeMs * std::abs(to - face->t)))));
  // The handlers hold the face weakly, so faces_ decides how long it lives.
  std::weak_ptr<Face> weak = face;
  QObject::connect(anim, &QVariantAnimation::valueChanged, this, [this, weak](const QVariant& v) {
    if (auto f = weak.lock()) f->t = v.toDouble();
    update();
  });
  QObject::connect(anim, &QVariantAnimation::finished, this, [this, weak] {
    auto f = weak.lock();
    // A finished entry needs nothing more. After the exit the animation and the face are dropped,
    // and paintEvent() has less to draw.
    if (!f || !f->leaving) return;
    f->anim->deleteLater();
    f->anim = nullptr;
    faces_.removeAll(f);
    update();
  });
  anim->start();
}

void ZkToastHost::leaveCurrent() {
  for (const auto& face : faces_) {
    // A face already fading out is left alone, so its exit does not start over.
    if (face->leaving) continue;
    face->leaving = true;
    animate(face, 0);
  }
  update();
}

void overlay_parts::raiseToast(QWidget* window) {
  if (ZkToastHost* host = ZkToastHost::of(window)) host->raise();
}

namespace zk_style {

namespace {

void postToast(QWidget* context, const QString& shown) {
  // The root overlay is the window itself: every page and dialog lies in
  // it, so the toast stands above an open dialog too. A window the root did
  // not furnish (a test's, a stray top-level) runs its toasts on the
  // system's timers.
  ZkToastHost* host = ZkToastHost::of(context);
  if (!host) host = ZkToastHost::install(context->window(), systemClock());
  host->post(shown);
}

}  // namespace

void showCenterToast(QWidget* context, const QString& text) {
  const QString shown = friendly_error::friendlyError(text);
  // An error that translates to nothing shows no toast, and without a context there is no window
  // to show one in.
  if (shown.isEmpty() || !context) return;
  // A page still being built (its first load failed at once) is placed in
  // its window right after: its toast waits a turn to show there, centred
  // and on that window's timers, rather than inside the page.
  if (!context->parentWidget() && !context->isVisible()) {
    QPointer<QWidget> later(context);
    QTimer::singleShot(0, context, [later, shown] {
      if (later) postToast(later, shown);
    });
    return;
  }
  postToast(context, shown);
}

namespace testing {

std::optional<QString> toastShown(const QWidget* inside) {
  // Hosts anywhere in the window count: a page that toasted before it was
  // placed keeps the host it made as a window of its own.
  const QList<QWidget*> windows = inside ? QList<QWidget*>{inside->window()} : QApplication::topLevelWidgets();
  for (const QWidget* window : windows) {
    for (const ZkToastHost* host : window->findChildren<ZkToastHost*>())
      if (host->shown()) return host->shown();
  }
  return std::nullopt;
}

}  // namespace testing

}  // namespace zk_style

// ------------------------------------------------------------ dialogs

namespace {

using overlay_parts::ZkPress;
using overlay_parts::ZkText;

struct DialogLook {
  double minWidth = 280, maxWidth = 400, insetX = 40, insetY = 24;
  double radius = 20, elevation = 6;
  double pad = 24, titleSize = 18, titleGap = 12, messageSize = 15, messageLine = 1.4;
  double actionsGap = 18, actionsPad = 12, buttonGap = 4, buttonHeight = 40;
  double bodySize = 16, bodyLine = 1.35;
  QColor barrier = QColor(0, 0, 0, 138);
  QColor deleteBarrier = QColor(0, 0, 0, 153);
  int durationMs = 150;
};
constexpr DialogLook kDialog{};

// The standard alert layout: a title, an optional content column that
// scrolls when the window is short, and a row of text buttons at the end.
class AlertRoute : public ZkRoute {
 public:
  AlertRoute(QWidget* context, QColor barrier, bool dismissible, const QString& title)
      : ZkRoute(context, Options{barrier, dismissible, kDialog.durationMs, false}) {
    card_ = new ZkCard({kDialog.radius, kDialog.elevation, QColor(0, 0, 0, 64), [] { return theme()->dialog; }},
                       this);
    if (!title.isEmpty())
      title_ = new ZkText(title, kDialog.titleSize, 600, [] { return Zk::ink(*theme()); }, 0, Qt::AlignLeft, card_);
    scroll_ = new QScrollArea(card_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // place() sizes the column itself, since its height has to follow from the width it was given.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    column_ = new QWidget;
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    scroll_->setWidget(column_);
    // The scroll area paints its widget's background unless told not to.
    column_->setAutoFillBackground(false);
    // Stays hidden until addContent() puts something into it, so a dialog with just a title has no
    // empty scroll area.
    scroll_->hide();
    addBox(card_);
  }

  // Horizontal room between the card's edge and the content column.
  void setContentInset(double inset) { contentInset_ = inset; }

  void addContent(QWidget* w) {
    columnLayout_->addWidget(w);
    scroll_->show();
  }

  ZkPress* addButton(const QString& label, std::function<std::any()> answer, bool danger = false,
                     bool strong = false) {
    auto* b = new ZkPress(label, ZkPress::Kind::button, card_);
    b->setDanger(danger, strong);
    // The answer is computed at the click and not when the button is made, so it can read controls
    // the user has changed meanwhile.
    QObject::connect(b, &QAbstractButton::clicked, this, [this, answer = std::move(answer)] { pop(answer()); });
    buttons_.append(b);
    return b;
  }

  void setFocusTarget(QWidget* w) { focus_ = w; }

 protected:
  // The chosen target counts even while the card is hidden by a fade, so Enter pressed during the
  // entry clicks it.
  QWidget* firstFocus() const override { return focus_ ? focus_.data() : ZkRoute::firstFocus(); }

  void place() override {
    const double s = scale();
    const QSizeF window = QSizeF(size()) / s;
    const DialogLook& d = kDialog;
    double natural = title_ ? title_->naturalWidth() : 0;
    for (int i = 0; i < columnLayout_->count(); ++i)
      if (QWidget* w = columnLayout_->itemAt(i)->widget()) {
        const auto* text = dynamic_cast<const ZkText*>(w);
        natural = std::max(natural, text ? text->naturalWidth() : w->sizeHint().width() / s);
      }
    double buttonsW = 0;
    for (auto* b : buttons_) buttonsW += b->sizeHint().width() / s + d.buttonGap;
    // The wider of the texts and the button row decides. Texts of 100 need 148, which the clamp
    // raises to 280; in a window 300 wide the limit of 300 - 80 = 220 then wins.
    natural = std::max(natural + 2 * d.pad, buttonsW + 2 * d.actionsPad);
    const double w = std::min(std::clamp(natural, d.minWidth, d.maxWidth), std::max(window.width() - 2 * d.insetX, 0.0));

    const double innerW = std::max(0.0, w - 2 * d.pad);
    const double titleH = title_ ? title_->heightFor(innerW) : 0;
    const bool hasContent = columnLayout_->count() > 0;
    const double columnW = std::max(0.0, w - 2 * contentInset_);
    const double contentH =
        hasContent && columnLayout_->hasHeightForWidth()
            ? columnLayout_->totalHeightForWidth(px(columnW)) / s
            : (hasContent ? columnLayout_->totalSizeHint().height() / s : 0);
    // All that does not scroll. These gaps must match the steps of `y` further down, or the
    // buttons leave the card's lower edge. With title and content it is 106 plus the title's
    // height.
    const double fixedH = d.pad + titleH + (title_ && hasContent ? d.titleGap : 0) + (hasContent ? d.actionsGap : 0) +
                          d.buttonHeight + d.actionsPad + (!title_ && !hasContent ? d.actionsGap : 0);
    const double maxH = std::max(window.height() - 2 * d.insetY, 0.0);
    // In a window 400 high the card may take 352. With a title 25 high, 131 of that is fixed, so
    // the content shows at most 221 and scrolls beyond that.
    const double shownContentH = std::max(0.0, std::min(contentH, maxH - fixedH));
    const double h = fixedH + shownContentH;

    const QRectF cardL((window.width() - w) / 2, (window.height() - h) / 2, w, h);
    card_->setCard(QRectF(cardL.topLeft() * s, cardL.size() * s).toRect());
    // Children are placed relative to the visible card, which starts inside the widget by the
    // shadow's room.
    const QPoint o = card_->inner().topLeft();
    auto at = [&](double x, double y, double ww, double hh) {
      return QRect(o + QPoint(static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))),
                   QSize(static_cast<int>(std::lround(ww * s)), static_cast<int>(std::lround(hh * s))));
    };
    double y = d.pad;
    if (title_) {
      title_->setGeometry(at(d.pad, y, innerW, titleH));
      y += titleH + (hasContent ? d.titleGap : 0);
    }
    if (hasContent) {
      scroll_->setGeometry(at(contentInset_, y, columnW, shownContentH));
      // When the content does not fit, the column gives up the scroll bar's width so that the bar
      // does not cover it. The half unit of tolerance keeps rounding from causing this.
      column_->resize(px(columnW) - (contentH > shownContentH + 0.5 ? scroll_->verticalScrollBar()->sizeHint().width() : 0),
                      px(contentH));
      y += shownContentH + d.actionsGap;
    } else if (!title_) {
      y += d.actionsGap;
    }
    double x = w - d.actionsPad;
    // Laid from the right edge backwards, so the button added last is rightmost. In a card 280
    // wide it ends at 268; if it is 54 wide, the one before it ends at 210.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
      const double bw = (*it)->sizeHint().width() / s;
      x -= bw;
      (*it)->setGeometry(at(x, y, bw, d.buttonHeight));
      x -= d.buttonGap;
    }
  }

 private:
  ZkCard* card_ = nullptr;
  ZkText* title_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QList<ZkPress*> buttons_;
  QPointer<QWidget> focus_;
  double contentInset_ = kDialog.pad;
};

QString L(const char16_t* source) { return l10n::L(QString::fromUtf16(source)); }

ZkText* messageText(const QString& message) {
  return new ZkText(message, kDialog.messageSize, 400, [] { return Zk::sub(*theme()); }, kDialog.messageLine);
}

std::any answerTrue() { return true; }
// An empty value, the same as a click outside gives, so callers need not tell the two apart.
std::any noAnswer() { return {}; }

}  // namespace

namespace zk_style {

QCoro::Task<bool> showZkConfirm(QWidget* context, QString message, std::optional<QString> action, QString title,
                                std::optional<QString> cancel, bool danger) {
  // Without a window to lie in, no dialog is made and the answer is no. The text arguments are
  // taken by value, because the coroutine outlives the call that started it.
  if (!context || !context->window()) co_return false;
  auto* route = new AlertRoute(context, kDialog.barrier, true, title);
  if (!message.isEmpty()) route->addContent(messageText(message));
  ZkPress* no = route->addButton(cancel.value_or(L(u"取消")), [] { return std::any(false); });
  ZkPress* yes = route->addButton(action.value_or(L(u"确认")), answerTrue, danger, danger);
  // An irreversible action is never one Enter away.
  route->setFocusTarget(danger ? no : yes);
  route->open();
  const std::any answer = co_await route->result();
  // A click outside or Escape leaves no bool in the answer, and that counts as a refusal.
  co_return answerAs<bool>(answer).value_or(false);
}

QCoro::Task<bool> confirmTwice(QWidget* context, QString message, QString title, std::optional<QString> action) {
  QPointer<QWidget> caller(context);
  const QString act = action.value_or(L(u"删除"));
  const bool first = co_await showZkConfirm(context, message, act, title, std::nullopt, true);
  // The page may have been destroyed or hidden while the first question was open. The second is
  // then not asked and nothing is confirmed.
  if (!first || !caller || !caller->isVisible()) co_return false;
  const bool second = co_await showZkConfirm(caller, l10n::L(QString::fromUtf16(u"确定%s？此操作不能撤销。"), title),
                                             act, L(u"再次确认"), std::nullopt, true);
  co_return second;
}

QCoro::Task<void> showZkNotice(QWidget* context, QString message, QString title) {
  if (!context || !context->window()) co_return;
  // Not dismissible, so Escape and clicks outside do nothing and the user has to press the button.
  auto* route = new AlertRoute(context, kDialog.barrier, false, title);
  if (!message.isEmpty()) route->addContent(messageText(message));
  route->setFocusTarget(route->addButton(L(u"知道了"), answerTrue));
  route->open();
  co_await route->result();
}

QCoro::Task<std::optional<int>> showZkChoiceIndex(QWidget* context, QList<ZkChoiceRow> rows, QString title,
                                                  std::optional<QString> body) {
  if (!context || !context->window()) co_return std::nullopt;
  auto* route = new AlertRoute(context, kDialog.barrier, true, title);
  // The rows pad their own text by 16, so 8 + 16 = 24 lines it up with the title, while their wash
  // reaches further out.
  route->setContentInset(8);
  // Only an empty body is left out: one of blanks still takes its place.
  if (body && !body->isEmpty()) {
    auto* holder = new QWidget;
    auto* lay = new QVBoxLayout(holder);
    lay->setContentsMargins(px(16), 0, px(16), px(8));
    lay->addWidget(new ZkText(*body, kDialog.bodySize, 400, [] { return Zk::sub(*theme()); }, kDialog.bodyLine));
    route->addContent(holder);
  }
  QWidget* first = nullptr;
  for (int i = 0; i < rows.size(); ++i) {
    auto* row = new ZkPress(rows[i].label, ZkPress::Kind::row);
    row->setDanger(rows[i].danger);
    // The answer is the row's index as an int, which is the type asked for below; another type
    // would read as no choice.
    QObject::connect(row, &QAbstractButton::clicked, route, [route, i] { route->pop(i); });
    route->addContent(row);
    if (!first) first = row;
  }
  ZkPress* cancel = route->addButton(L(u"取消"), noAnswer);
  // Without rows the focus falls to the cancel button.
  route->setFocusTarget(first ? first : cancel);
  route->open();
  const std::any answer = co_await route->result();
  co_return answerAs<int>(answer);
}

QCoro::Task<std::optional<DeleteMessagesChoice>> askDeleteMessages(QWidget* context,
                                                                   std::optional<QString> firstLabel, QString title,
                                                                   std::optional<QString> secondLabel) {
  if (!context || !context->window()) co_return std::nullopt;
  auto* route = new AlertRoute(context, kDialog.deleteBarrier, true, title);
  // A tick draws its box 8 in, so 16 + 8 = 24 puts it under the title's left edge.
  route->setContentInset(16);
  QPointer<ZkPress> firstTick, secondTick;
  if (firstLabel) {
    firstTick = new ZkPress(*firstLabel, ZkPress::Kind::tick);
    firstTick->setChecked(true);
    route->addContent(firstTick);
  }
  if (secondLabel) {
    secondTick = new ZkPress(*secondLabel, ZkPress::Kind::tick);
    secondTick->setChecked(false);
    route->addContent(secondTick);
  }
  ZkPress* cancel = route->addButton(L(u"取消"), noAnswer);
  route->addButton(
      L(u"删除"),
      [firstTick, secondTick] {
        // Read when the button is clicked. A tick that was not offered counts as false.
        return std::any(DeleteMessagesChoice{firstTick && firstTick->isChecked(), secondTick && secondTick->isChecked()});
      },
      true, true);
  // The focus starts on the first tick, where Enter toggles it, or else on cancel. Deleting takes
  // a deliberate move to its button.
  route->setFocusTarget(firstTick ? static_cast<QWidget*>(firstTick) : cancel);
  route->open();
  const std::any answer = co_await route->result();
  co_return answerAs<DeleteMessagesChoice>(answer);
}

}  // namespace zk_style
