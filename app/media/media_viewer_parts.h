/*
 * Draws the viewer's overlays and pages and turns pointer input into calls on MediaViewer, which
 * holds the page, drag, zoom and playback state. The widgets keep only their own text, fade level
 * or gesture data and ask the viewer for the rest at each paint or event, so a change in the
 * viewer shows once they repaint. A press the video page does not use is ignored and goes on to
 * its parent. ViewerMediaArea, ViewerFlight and ViewerVideoPage are friends of the viewer and
 * touch its private members, so renaming or retiming those members affects this code too.
 */
#pragma once

// The widgets the media viewer's screen is made of and the painting they
// share. Only the viewer includes this: each part reaches into it.

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include "core/platform_bridge.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "media/download_center.h"
#include "media/files.h"
#include "media/inline_video.h"
#include "media/media_origin.h"
#include "media/media_viewer.h"
#include "media/media_viewer_rules.h"
#include "media/visual_media.h"

namespace viewer_parts {

inline const QColor kBarColor = QColor::fromRgba(0xFF161618);
// The colours are written as alpha, red, green, blue. This one has alpha 0x8C, 140 of 255, so
// about 45 percent of what lies beneath shows through; fromRgba is needed because the QColor
// constructor taking a QRgb drops the alpha.
inline const QColor kDisc = QColor::fromRgba(0x8C000000);
inline const QColor kDarkBox = QColor::fromRgba(0xFF1C1C1E);
inline constexpr double kControlsRow = 56;
inline constexpr double kCaptionBox = 64;
inline constexpr double kPageDisc = 44;
inline constexpr double kPlayDisc = 72;
// Movement before a press counts as a drag rather than a tap.
inline constexpr double kSlop = 4;
// A page drag released faster than this goes on to the next page.
inline constexpr double kPageFling = 500;

// The part of `image` that covers a box of `box` size, cut in the middle.
inline QRectF coverSource(QSize image, QSizeF box) {
  if (image.isEmpty() || box.isEmpty()) return QRectF(QPointF(), image);
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF part(box.width() / scale, box.height() / scale);
  return {(image.width() - part.width()) / 2, (image.height() - part.height()) / 2, part.width(), part.height()};
}

inline void drawCover(QPainter& p, const QImage& image, const QRectF& box) {
  if (!image.isNull()) p.drawImage(box, image, coverSource(image.size(), box.size()));
}

inline void drawContain(QPainter& p, const QImage& image, const QRectF& box) {
  if (image.isNull()) return;
  // The ratio is width over height, and the whole image is drawn into the rectangle found for it.
  // The cast to double keeps the division from being cut to a whole number.
  p.drawImage(containedRect(box, double(image.width()) / std::max(1, image.height())), image);
}

inline void paintSpinner(QPainter& p, QPointF centre) {
  const double disc = 40;
  p.setPen(Qt::NoPen);
  p.setBrush(kDisc);
  p.drawEllipse(centre, disc / 2, disc / 2);
  zk_icons::paint(p, zk_icons::Icon::spinner, QRectF(centre.x() - 11, centre.y() - 11, 22, 22), Qt::white);
}

// All offsets, vertical ones too, are shares of the width, so the box has to be square for the
// mark to sit in its middle. In a box of 40 the corners are (13.6, 9.6), (13.6, 30.4) and (31.2,
// 20).
inline void paintPlayMark(QPainter& p, const QRectF& box, const QColor& color) {
  const double w = box.width();
  QPolygonF tri{{box.left() + w * 0.34, box.top() + w * 0.24},
                {box.left() + w * 0.34, box.top() + w * 0.76},
                {box.left() + w * 0.78, box.top() + w * 0.5}};
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(tri);
}

inline void paintPauseMark(QPainter& p, const QRectF& box, const QColor& color) {
  const double w = box.width();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // The bars span 0.30 to 0.44 and 0.56 to 0.70 of the width, which puts them evenly about the
  // middle.
  p.drawRect(QRectF(box.left() + w * 0.3, box.top() + w * 0.24, w * 0.14, w * 0.52));
  p.drawRect(QRectF(box.left() + w * 0.56, box.top() + w * 0.24, w * 0.14, w * 0.52));
}

inline void paintCamera(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(QPen(color, 2.4));
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  p.drawRoundedRect(QRectF(box.left() + w * 0.08, box.top() + w * 0.28, w * 0.6, w * 0.44), w * 0.08, w * 0.08);
  p.drawPolygon(QPolygonF{{box.left() + w * 0.68, box.top() + w * 0.44},
                          {box.left() + w * 0.92, box.top() + w * 0.32},
                          {box.left() + w * 0.92, box.top() + w * 0.68},
                          {box.left() + w * 0.68, box.top() + w * 0.56}});
}

// An icon mirrored left to right (the kit draws its arrows one way only).
inline void paintMirrored(QPainter& p, zk_icons::Icon icon, const QRectF& box, const QColor& color) {
  p.save();
  // Together with the scale this maps x to twice the centre minus x, so the icon flips in place:
  // with the centre at 50, a point at 40 lands at 60. The translation has to come first, and save
  // and restore keep the flip from reaching later painting.
  p.translate(box.center().x() * 2, 0);
  p.scale(-1, 1);
  zk_icons::paint(p, icon, box, color);
  p.restore();
}

}  // namespace viewer_parts

// ---- parts of the screen

// A round icon button of the bars; a ring turns in place of the icon while busy.
class ViewerButton : public QAbstractButton {
 public:
  using Paint = std::function<void(QPainter&, const QRectF&, const QColor&)>;
  ViewerButton(Paint paint, QWidget* parent) : QAbstractButton(parent), _paint(std::move(paint)) {
    // A click must not take the keyboard focus, since the viewer handles keys itself.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    resize(40, 40);
  }
  // Only changes what is painted: a busy button still takes clicks unless its owner disables it as
  // well.
  void setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    update();
  }
  bool busy() const { return _busy; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 90);
    const double side = 22;
    const QRectF box(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
    if (_busy) {
      zk_icons::paint(p, zk_icons::Icon::spinner, box, color);
    } else {
      _paint(p, box, color);
    }
  }

 private:
  Paint _paint;
  bool _busy = false;
};

// The bars' opaque dark strip; its content stays at full height and is cut
// as the strip collapses towards its own edge.
class ViewerBar : public QWidget {
 public:
  ViewerBar(bool top, QWidget* parent) : QWidget(parent), _top(top) {
    content = new QWidget(this);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }
  void place(const QRectF& full, double level) {
    // The level is the shown share of the full height, from 0 for collapsed to 1 for open.
    // Rounding gives whole pixels, and a height of 0 hides the widget altogether.
    const int h = static_cast<int>(std::round(full.height() * level));
    const int y = _top ? static_cast<int>(full.top()) : static_cast<int>(full.top());
    setGeometry(static_cast<int>(full.left()), y, static_cast<int>(full.width()), h);
    // The top strip's content moves up by the hidden height, so its lower part stays in view: a
    // height of 56 at level 0.5 gives h 28 and content at -28. The bottom strip's content stays at
    // 0 and loses its lower part.
    content->setGeometry(0, _top ? h - static_cast<int>(full.height()) : 0, static_cast<int>(full.width()),
                         static_cast<int>(full.height()));
    setVisible(h > 0);
  }
  // Optional painting beneath the child widgets, in the coordinates of content, so that it moves
  // with them while the strip collapses.
  std::function<void(QPainter&)> paintContent;
  QWidget* content = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), viewer_parts::kBarColor);
    if (paintContent) {
      p.translate(content->pos());
      paintContent(p);
    }
  }

 private:
  bool _top;
};

// The elapsed or total time; every figure in a cell of the widest one so
// that the numbers keep their width as they count.
class ViewerClockLabel : public QWidget {
 public:
  explicit ViewerClockLabel(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    update();
  }
  const QString& text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QColor(255, 255, 255, 220));
    const QFontMetricsF fm(font());
    double cell = 0;
    // Measured from the current font at each paint, so another font needs no further change here.
    for (char c = '0'; c <= '9'; ++c) cell = std::max(cell, fm.horizontalAdvance(QLatin1Char(c)));
    double total = 0;
    for (const QChar c : _text) total += c.isDigit() ? cell : fm.horizontalAdvance(c);
    // Centres the row by the sum of its cells, not by the natural text width. With a cell of 8 and
    // a colon of 4, "1:05" takes 28, and in a width of 40 it starts at 6; "8:88" starts at the
    // same place.
    double x = (width() - total) / 2;
    for (const QChar c : _text) {
      const double w = c.isDigit() ? cell : fm.horizontalAdvance(c);
      p.drawText(QRectF(x, 0, w, height()), Qt::AlignCenter, QString(c));
      x += w;
    }
  }

 private:
  QString _text;
};

// The caption: plain text of size 16 with lines 1.35 high, at most three
// lines shown; a longer one scrolls under the wheel.
class ViewerCaption : public QWidget {
 public:
  explicit ViewerCaption(QWidget* parent) : QWidget(parent) {
    setObjectName("caption");
    QFont f = font();
    f.setPixelSize(16);
    setFont(f);
  }
  void setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    // A new text starts at its top; the old offset could lie beyond the end of a shorter one.
    _scroll = 0;
    update();
  }
  const QString& text() const { return _text; }
  // The 16 has to match the pixel size set in the constructor; each line then takes 21.6.
  static double lineHeight() { return 16 * 1.35; }

 protected:
  // Lays the text out at the widget's width; the height of all its lines.
  double layOut(std::vector<std::unique_ptr<QTextLayout>>& out) const {
    double y = 0;
    // QTextLayout does not break at a newline character, so each paragraph gets a layout of its
    // own. An empty paragraph still yields one line, which keeps blank lines in the caption.
    const QStringList paragraphs = _text.split(QLatin1Char('\n'));
    for (const QString& para : paragraphs) {
      auto layout = std::make_unique<QTextLayout>(para, font());
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout->setTextOption(option);
      layout->beginLayout();
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width());
        // Centres the font's natural line height within the fixed one, and y runs on across
        // paragraphs, so the layouts can all be drawn from one common origin.
        line.setPosition(QPointF(0, y + (lineHeight() - line.height()) / 2));
        y += lineHeight();
      }
      layout->endLayout();
      out.push_back(std::move(layout));
    }
    return y;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Qt::white);
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    layOut(layouts);
    for (const auto& l : layouts) l->draw(&p, QPointF(0, -_scroll));
  }
  void wheelEvent(QWheelEvent* event) override {
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    const double total = layOut(layouts);
    // The furthest offset at which the last line still touches the bottom. Five lines are 108
    // high, so a widget of 64 scrolls by at most 44; a text that fits gives 0 and stays put.
    const double most = std::max(0.0, total - height());
    // Trackpads report pixels, which are used as they are. A wheel reports angle units, 120 for a
    // usual notch, which become 30 pixels.
    const QPoint d = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    _scroll = std::clamp(_scroll - d.y(), 0.0, most);
    update();
  }

 private:
  QString _text;
  double _scroll = 0;
};

// A page strip at the left or right edge with its round chevron button,
// fading in and out; while hidden it lets the pointer through.
class ViewerPageButton : public QWidget {
 public:
  // The side is -1 for the left strip and 1 for the right one. It serves as the page step given to
  // go() and is compared with hoverSide(), so other values would break both.
  ViewerPageButton(MediaViewer* viewer, int side, TimerSource& timers)
      : QWidget(viewer), _viewer(viewer), _side(side), _fade(timers) {
    setFocusPolicy(Qt::NoFocus);
    setObjectName(side < 0 ? "previousPage" : "nextPage");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMouseTracking(true);
  }
  void want(bool shown) {
    if (shown == _target) return;
    _target = shown;
    zk_tip::set(this, shown ? l10n::L(_side < 0 ? QStringLiteral("上一个") : QStringLiteral("下一个")) : QString());
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // The fade starts from the level now shown, so turning round midway does not jump: hiding at
    // level 0.4 passes 0.2 when t is 0.5.
    const double from = _level;
    _fade.run(media_viewer_rules::kButtonFadeMs, [this, from](double t) {
      _level = from + ((_target ? 1.0 : 0.0) - from) * t;
      update();
    });
  }
  bool shown() const { return _target; }
  double level() const { return _level; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_level <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_level);
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(viewer_parts::kDisc);
    p.drawEllipse(c, viewer_parts::kPageDisc / 2, viewer_parts::kPageDisc / 2);
    const QRectF box(c.x() - 12, c.y() - 12, 24, 24);
    if (_side < 0) {
      viewer_parts::paintMirrored(p, zk_icons::Icon::chevronRight, box, Qt::white);
    } else {
      zk_icons::paint(p, zk_icons::Icon::chevronRight, box, Qt::white);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Tests the wanted state and not the level, so a strip that is still fading out no longer
    // pages.
    if (event->button() != Qt::LeftButton || !_target) return event->ignore();
    _viewer->go(_side);
  }
  // Once shown, the strip takes the pointer from the media area beneath, so it has to report the
  // hover itself. It gives a fixed point, the middle of its top edge, wherever the pointer came
  // in.
  void enterEvent(QEnterEvent*) override { _viewer->pointerAt(mapTo(_viewer, QPointF(width() / 2.0, 0).toPoint())); }
  void leaveEvent(QEvent*) override {
    // Clears the hover only while it still belongs to this side, so a late leave does not wipe out
    // the other strip's hover.
    if (_viewer->hoverSide() == _side) _viewer->pointerAt(std::nullopt);
  }

 private:
  MediaViewer* _viewer;
  int _side;
  ViewerTween _fade;
  bool _target = false;
  double _level = 0;
};

// The media area: its pages lie side by side at the pager's position. A tap
// toggles the bars; drags dismiss or page; a sideways trackpad scroll pages.
class ViewerMediaArea : public QWidget {
 public:
  explicit ViewerMediaArea(MediaViewer* viewer) : QWidget(viewer), _viewer(viewer) {
    setObjectName("media");
    setMouseTracking(true);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return event->ignore();
    // Global positions stay comparable even if widgets move under the pointer during the drag.
    _press = event->globalPosition();
    _last = *_press;
    _lastTime = event->timestamp();
    _velocity = {};
    _mode = Mode::undecided;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Mouse tracking delivers moves without a button too; these are passed on to the parent, as no
    // press is under way here.
    if (!_press) return event->ignore();
    const QPointF now = event->globalPosition();
    const QPointF total = now - *_press;
    const QPointF step = now - _last;
    // At least 1 ms, since two events may carry the same timestamp and the velocity divides by
    // this. A step of 10 pixels in 8 ms gives 1250 pixels a second.
    const qint64 dt = std::max<qint64>(1, static_cast<qint64>(event->timestamp() - _lastTime));
    _velocity = step * (1000.0 / dt);
    _last = now;
    _lastTime = event->timestamp();
    const bool canDismiss = _viewer->settled() && !_viewer->zoomed() && !_viewer->scrubbing();
    // The direction is decided once, when the pointer is more than 4 pixels from the press, and
    // holds until release. A movement of (3, 4) has length 5 and is taken as vertical; equal parts
    // count as sideways. A drag that is not allowed becomes none, not undecided, so its release
    // does not toggle the bars.
    if (_mode == Mode::undecided && std::hypot(total.x(), total.y()) > viewer_parts::kSlop) {
      if (std::abs(total.y()) > std::abs(total.x())) {
        _mode = canDismiss ? Mode::dismissVertical : Mode::none;
      } else if (_viewer->single()) {
        _mode = canDismiss ? Mode::dismissSideways : Mode::none;
      } else {
        _mode = _viewer->pagerLocked() ? Mode::none : Mode::paging;
      }
      // The first update carries the whole movement since the press, so the picture does not lag
      // behind by the slop; later updates carry single steps.
      if (_mode == Mode::dismissVertical) _viewer->dismissUpdate({0, total.y()});
      if (_mode == Mode::dismissSideways) _viewer->dismissUpdate({total.x(), 0});
      return;
    }
    switch (_mode) {
      case Mode::dismissVertical:
        _viewer->dismissUpdate({0, step.y()});
        break;
      case Mode::dismissSideways:
        _viewer->dismissUpdate({step.x(), 0});
        break;
      case Mode::paging:
        if (width() > 0) {
          // Counted from the press and not step by step, so clamping at the ends adds no drift. On
          // page 1 with a width of 800, dragging 200 to the left gives 1.25.
          _viewer->_pageAt = std::clamp(_viewer->_index - total.x() / width(), 0.0, double(_viewer->_items.size() - 1));
          _viewer->relayout();
        }
        break;
      default:
        break;
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!_press || event->button() != Qt::LeftButton) return event->ignore();
    _press.reset();
    switch (_mode) {
      case Mode::undecided:
        // Still undecided means that the pointer never went past the slop, so this was a tap.
        _viewer->toggleChrome();
        break;
      case Mode::dismissVertical:
        _viewer->dismissEnd({0, _velocity.y()});
        break;
      case Mode::dismissSideways:
        _viewer->dismissEnd({_velocity.x(), 0});
        break;
      case Mode::paging: {
        // A slow release goes to the nearest page, a fast one to the neighbour in its direction,
        // however short the drag. From page 1, position 1.25 returns to 1, but at -600 pixels a
        // second it goes to 2. The clamp below keeps a fling at either end on an existing page.
        int target = static_cast<int>(std::lround(_viewer->_pageAt));
        if (_velocity.x() < -viewer_parts::kPageFling) target = _viewer->_index + 1;
        if (_velocity.x() > viewer_parts::kPageFling) target = _viewer->_index - 1;
        _viewer->animatePagerTo(std::clamp(target, 0, int(_viewer->_items.size()) - 1));
        break;
      }
      case Mode::none:
        break;
    }
    _mode = Mode::none;
  }
  void wheelEvent(QWheelEvent* event) override {
    const QPoint d = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
    // Mainly vertical scrolls and those with a modifier key held go on to the parent.
    if (std::abs(d.x()) <= std::abs(d.y()) || event->modifiers() != Qt::NoModifier) return event->ignore();
    if (_viewer->pagerLocked() || _viewer->_pager.running()) {
      // Movement that arrives while paging is locked or a page is still sliding is swallowed and
      // forgotten; otherwise the tail of one swipe would turn further pages.
      _wheel = 0;
      return;
    }
    _wheel += d.x();
    // Small steps add up until they reach 60: three of 20 make one page back, three of -20 one
    // page forward. The sum then restarts, so one event turns at most one page.
    if (std::abs(_wheel) >= 60) {
      _viewer->go(_wheel > 0 ? -1 : 1);
      _wheel = 0;
    }
  }

 private:
  enum class Mode { undecided, dismissVertical, dismissSideways, paging, none };
  MediaViewer* _viewer;
  // Holds a value only between a left press and its release.
  std::optional<QPointF> _press;
  QPointF _last;
  quint64 _lastTime = 0;
  QPointF _velocity;
  Mode _mode = Mode::none;
  int _wheel = 0;
};

// The flying picture of the opening and the close.
class ViewerFlight : public QWidget {
 public:
  explicit ViewerFlight(MediaViewer* viewer) : QWidget(viewer), _viewer(viewer) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_viewer->settled()) return;
    const media_viewer_rules::Flight f = _viewer->flight();
    if (f.rect.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(f.rect, f.radius, f.radius);
    p.setClipPath(clip);
    const TextMessage& item = _viewer->item();
    const QImage preview = _viewer->previewImageOf(item);
    if (preview.isNull()) {
      // The preview, or a dark box without one, is the bottom layer. During the close the picture
      // or video frame goes over it; drawCover skips a null image, so the layer beneath then stays
      // visible.
      p.fillRect(f.rect, viewer_parts::kDarkBox);
    } else {
      viewer_parts::drawCover(p, preview, f.rect);
    }
    if (!_viewer->closing()) return;
    if (!_viewer->isVideo()) {
      if (PhotoPane* pane = _viewer->currentPane()) viewer_parts::drawCover(p, pane->shownImage(), f.rect);
      return;
    }
    VideoPlayer* player = _viewer->video();
    // Before the video counts as painted its frame is left out and the preview stands alone.
    if (player && player->initialised() && _viewer->painted()) {
      // The frame fades out over the preview as the close goes on: where easeIn gives 0.25, the
      // frame is drawn at 0.75. The clamp guards against easing values outside 0 to 1.
      p.setOpacity(std::clamp(1 - media_viewer_rules::easeIn(_viewer->_close.value()), 0.0, 1.0));
      viewer_parts::drawCover(p, player->currentFrame(), f.rect);
    }
  }

 private:
  MediaViewer* _viewer;
};

// The strip along the left edge whose sideways drags dismiss, while the
// pager owns sideways drags elsewhere.
class ViewerEdge : public QWidget {
 public:
  explicit ViewerEdge(MediaViewer* viewer) : QWidget(viewer), _viewer(viewer) { setObjectName("edge"); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return event->ignore();
    _last = event->globalPosition();
    _lastTime = event->timestamp();
    _velocity = 0;
    _down = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!_down) return;
    const double dx = event->globalPosition().x() - _last.x();
    const qint64 dt = std::max<qint64>(1, static_cast<qint64>(event->timestamp() - _lastTime));
    _velocity = dx * 1000.0 / dt;
    _last = event->globalPosition();
    _lastTime = event->timestamp();
    // There is no slop here: each move goes to the viewer at once as a step, with its vertical
    // part dropped.
    _viewer->dismissUpdate({dx, 0});
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!_down) return;
    _down = false;
    // Also runs after a press without any movement, then with velocity 0, so each accepted press
    // gets its dismissEnd.
    _viewer->dismissEnd({_velocity, 0});
  }

 private:
  MediaViewer* _viewer;
  QPointF _last;
  quint64 _lastTime = 0;
  double _velocity = 0;
  bool _down = false;
};

// A video's page: the current one shows the player with its poster,
// spinners and play button; the others a camera mark.
class ViewerVideoPage : public QWidget {
 public:
  ViewerVideoPage(MediaViewer* viewer, int page, QWidget* parent) : QWidget(parent), _viewer(viewer), _page(page) {
    setMouseTracking(true);
  }

 protected:
  // Compared anew at each use, so the same widget turns from camera mark to player when the
  // viewer's index reaches its page.
  bool current() const { return _viewer->_index == _page; }
  // The player's own ratio counts once it is known, before that the one the viewer holds for the
  // item, and 0.75 if neither is above 0. Both come from the viewer's current item, so the result
  // only means something on the current page.
  QRectF box() const {
    VideoPlayer* player = _viewer->video();
    double ratio = player && player->initialised() && player->aspect() > 0 ? player->aspect()
                                                                           : _viewer->ratioOf(_viewer->item());
    if (ratio <= 0) ratio = 0.75;
    return containedRect(QRectF(rect()), ratio);
  }
  // Painting and the press test share this condition, so the button can be pressed exactly when it
  // is drawn.
  bool playShown() const {
    VideoPlayer* player = _viewer->video();
    return current() && player && player->initialised() && !player->playing() && !_viewer->scrubbing() &&
           !player->buffering();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!current()) {
      const double side = 64;
      viewer_parts::paintCamera(p, QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side),
                  QColor(255, 255, 255, 150));
      return;
    }
    VideoPlayer* player = _viewer->video();
    const bool ready = player && player->initialised();
    QFont f = p.font();
    f.setPixelSize(15);
    p.setFont(f);
    // Without a usable player a failure replaces the whole page, poster included.
    if (_viewer->videoFailed() && !ready) {
      p.setPen(Qt::white);
      p.drawText(rect(), Qt::AlignCenter, l10n::L(QStringLiteral("视频打不开")));
      return;
    }
    const QRectF b = box();
    if (player) viewer_parts::drawContain(p, player->currentFrame(), b);
    const QImage preview = _viewer->previewImageOf(_viewer->item());
    // The poster lies over the frame until the player is ready and its picture counts as painted,
    // which hides a blank or missing first frame.
    if (!_viewer->painted() || !ready) {
      if (!preview.isNull()) {
        viewer_parts::drawContain(p, preview, b);
      } else {
        p.fillRect(b, viewer_parts::kDarkBox);
        if (_viewer->videoFailed()) {
          p.setPen(Qt::white);
          p.drawText(b, Qt::AlignCenter, l10n::L(QStringLiteral("视频打不开")));
        } else {
          viewer_parts::paintSpinner(p, b.center());
        }
      }
    }
    // Covers loading over a poster; without a poster the dark box above already has its spinner.
    // The next line needs painted, so no two of the three spinners are drawn in one pass.
    if (!ready && !preview.isNull()) viewer_parts::paintSpinner(p, b.center());
    if (ready && player->buffering() && _viewer->painted()) viewer_parts::paintSpinner(p, b.center());
    if (playShown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(viewer_parts::kDisc);
      p.drawEllipse(b.center(), viewer_parts::kPlayDisc / 2, viewer_parts::kPlayDisc / 2);
      viewer_parts::paintPlayMark(p, QRectF(b.center().x() - 20, b.center().y() - 20, 40, 40), Qt::white);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    const QPointF d = event->position() - box().center();
    // The hit area is the round disc, not its square: with radius 36 an offset of (20, 29) hits
    // and (20, 30) misses. A hit is accepted here, so the parent does not also see the start of a
    // tap or drag.
    if (event->button() == Qt::LeftButton && playShown() && std::hypot(d.x(), d.y()) <= viewer_parts::kPlayDisc / 2) {
      _viewer->togglePlay();
      return;
    }
    event->ignore();
  }

 private:
  MediaViewer* _viewer;
  int _page;
};
