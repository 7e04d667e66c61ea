/*
 * Builds the tabbed section in which a chat's pictures and videos, files, voice messages, links
 * and shared groups can be browsed. One rebuild path does the work: it asks for the messages
 * again, filters them for the current shelf, replaces the whole content widget and lays it out,
 * and a tab switch, a finished group load and a deletion all go through it. Media tiles form a
 * three-column grid, while the other shelves are stacked rows whose height follows from the width.
 * Message items are wrapped for long press and right click, which lead to one shared menu. The tab
 * bar is a sibling of the content, moved on scrolling so that it stays at the top of the enclosing
 * scroll area. Asynchronous steps hold a guarded pointer to their widget and test it before using
 * it again.
 */
#include "media/shared_media_tabs.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include "core/endpoints.h"
#include "core/ports/url_opener.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "media/file_views.h"
#include "media/files.h"
#include "media/media_origin_anchor.h"
#include "media/picture_provider.h"
#include "media/visual_media.h"
#include "media/voice_playback.h"

using l10n::L;
using shared_media::Shelf;

namespace {

// The width handed to the picture provider for thumbnails, whatever size the tile has on screen.
constexpr double kThumbWidth = 400;
constexpr double kGap = 2;
// Free space below the content, in logical units; the section's height, the content's geometry and
// the bar's lowest position all subtract or add it, so they must keep using the same value.
constexpr double kUnder = 24;
constexpr double kSide = 16;
constexpr double kRowHeight = 64;
constexpr double kHeaderHeight = 32;
constexpr double kNoteHeight = 160;
const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);
const QColor kPlate = QColor::fromRgba(0x8C000000);

// A picture drawn to fill `box`, its overflow cut evenly on both sides.
void paintCover(QPainter& p, const QImage& image, const QRectF& box) {
  // An empty image would make the divisions below divide by zero; returning early leaves the
  // placeholder that was painted before.
  if (image.isNull() || box.isEmpty()) return;
  // The larger ratio makes the picture cover the box in both directions. A 200x100 image in a
  // 100x100 box gives k = max(0.5, 1) = 1, so 100x100 image pixels are shown, starting at x = 50.
  const double k = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF shown(box.width() / k, box.height() / k);
  const QRectF source(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
  p.save();
  p.setClipRect(box);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(box, image, source);
  p.restore();
}

void paintPlay(QPainter& p, const QRectF& box, const QColor& color) {
  QPainterPath mark;
  const double w = box.width();
  // Offsets are fractions of the width even vertically, so the mark keeps its shape only in a
  // square box.
  mark.moveTo(box.left() + w * 0.22, box.top() + w * 0.12);
  mark.lineTo(box.left() + w * 0.88, box.center().y());
  mark.lineTo(box.left() + w * 0.22, box.bottom() - w * 0.12);
  mark.closeSubpath();
  p.fillPath(mark, color);
}

void paintPause(QPainter& p, const QRectF& box, const QColor& color) {
  const double w = box.width();
  const double bar = w * 0.26;
  p.fillRect(QRectF(box.left() + w * 0.16, box.top() + w * 0.1, bar, w * 0.8), color);
  p.fillRect(QRectF(box.right() - w * 0.16 - bar, box.top() + w * 0.1, bar, w * 0.8), color);
}

void paintForwardIcon(QPainter& p, const QRectF& box, const QColor& color) {
  // Pen and brush are changed here, so the caller's painter state is saved and put back.
  p.save();
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  QPainterPath bend;
  bend.moveTo(box.left() + w * 0.15, box.bottom() - w * 0.15);
  bend.cubicTo(box.left() + w * 0.15, box.top() + w * 0.45, box.left() + w * 0.4, box.top() + w * 0.4,
               box.right() - w * 0.15, box.top() + w * 0.4);
  p.drawPath(bend);
  QPainterPath head;
  head.moveTo(box.right() - w * 0.4, box.top() + w * 0.15);
  head.lineTo(box.right() - w * 0.15, box.top() + w * 0.4);
  head.lineTo(box.right() - w * 0.4, box.top() + w * 0.65);
  p.drawPath(head);
  p.restore();
}

void paintChatIcon(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  const QRectF body(box.left() + w * 0.1, box.top() + w * 0.15, w * 0.8, w * 0.55);
  QPainterPath bubble;
  bubble.addRoundedRect(body, w * 0.15, w * 0.15);
  QPainterPath tail;
  tail.moveTo(body.left() + w * 0.2, body.bottom());
  tail.lineTo(body.left() + w * 0.15, box.bottom() - w * 0.1);
  tail.lineTo(body.left() + w * 0.42, body.bottom());
  // Uniting the two shapes drops the edge where the tail meets the bubble, so one continuous
  // outline is stroked.
  p.drawPath(bubble.united(tail));
  p.restore();
}

// A menu row that closes its menu with `value`, drawn by `icon`.
ZkMenuAction* menuRow(ZkIconPainter icon, const QString& label, const QString& value, bool danger = false) {
  // The callback needs the row it belongs to, which does not exist until the constructor returns.
  // Both share this holder, filled right after construction; the guarded pointer inside goes null
  // if the row is destroyed, and the callback then does nothing.
  auto self = std::make_shared<QPointer<ZkMenuAction>>();
  auto* row = new ZkMenuAction(std::move(icon), label, [self, value] {
    if (*self) zk_style::closeRoute(*self, value);
  }, danger);
  *self = row;
  return row;
}

// Up to `most` lines of `text` within `width`, the last cut with an ellipsis
// when the text goes on.
QStringList wrapLines(const QString& text, const QFont& font, double width, int most) {
  // Empty text or a width with no room gives no lines, so a row without a body adds no height for
  // one.
  QStringList out;
  if (text.isEmpty() || width <= 0) return out;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last permitted line takes all the remaining text, not just its own part, and elides
    // that. With a limit of 2, the second entry is everything after the first line, cut to the
    // width; text that fits comes back whole.
    if (out.size() == most - 1) {
      const QFontMetricsF metrics(font);
      out.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    out.append(text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return out;
}

QString elided(const QString& text, const QFont& font, double width) {
  // A very narrow row can leave a negative text width, which is raised to zero here.
  return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

}  // namespace

// ------------------------------------------------------------ thumb

// The painted face inside the tile's origin anchor.
class ThumbFace : public ZkWidget {
 public:
  explicit ThumbFace(Thumb* thumb) : ZkWidget(nullptr), thumb_(thumb) {
    // Mouse events pass through the face to the widgets behind it, so the release reaches the
    // tile's own handler.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    // The size is divided by the scale because paintFace works in logical units, which the painter
    // scales up.
    thumb_->paintFace(sp.p, QSizeF(width() / scale(), height() / scale()));
  }

 private:
  Thumb* thumb_;
};

Thumb::Thumb(const Endpoints& endpoints, platform_bridge_io::HostMedia media, TextMessage message,
             std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), endpoints_(endpoints), media_(media), message_(std::move(message)), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  // Must be set before load(): a video frame that is already cached is delivered while the
  // constructor still runs, and that path repaints through the anchor's child.
  anchor_ = new MediaOriginAnchor(new ThumbFace(this), message_.id, 2, std::nullopt, this);
  load();
}

QColor Thumb::placeholder(bool dark) { return QColor::fromRgba(dark ? 0xFF1F2B38 : 0xFFDDE5EC); }

void Thumb::load() {
  // Videos branch off first, since their tile needs a frame made from the video and not the
  // message's own bytes or address.
  if (message_.mediaKind == u"video") {
    loadFrame();
    return;
  }
  const QString key = visual_media::mediaCacheKey(message_);
  PictureRef provider;
  const QByteArray bytes = message_.localBytes.value_or(QByteArray());
  // Bytes held locally win over the address, so such a picture needs no download. The two key
  // prefixes keep the providers of both sources apart for the same message.
  if (!bytes.isEmpty()) {
    provider = std::make_shared<PictureProvider>(QStringLiteral("thumb:b:") + key, PictureProvider::Source::bytes,
                                                 bytes, QString(), int(kThumbWidth));
  } else if (!message_.mediaURL.isEmpty()) {
    provider = std::make_shared<PictureProvider>(QStringLiteral("thumb:u:") + key, PictureProvider::Source::url,
                                                 QByteArray(), message_.mediaURL, int(kThumbWidth));
  }
  // With neither bytes nor an address the tile simply stays a placeholder.
  if (!provider) return;
  // A picture already in memory shows at once, so a rebuilt grid has no gap.
  const QImage cached = provider->cached();
  if (!cached.isNull()) {
    picture_ = cached;
    return;
  }
  const QPointer<Thumb> self(this);
  provider->load(this, [self](const QImage& image) {
    // The tile may be gone when the picture arrives, as a rebuild deletes all tiles; a null image
    // leaves the placeholder in place.
    if (!self || image.isNull()) return;
    self->picture_ = image;
    self->anchor_->child()->update();
  });
}

// Runs straight through when the frame is cached and suspends only while one is being made. Either
// way the frame then goes through a picture provider, whose cache is tried before its load.
QCoro::Task<void> Thumb::loadFrame() {
  const QPointer<Thumb> self(this);
  // A copy in the coroutine's own frame, so the message outlives the tile if that is deleted
  // during the wait.
  const TextMessage message = message_;
  const QString key = visual_media::mediaCacheKey(message);
  // A frame another view already made shows without asking the host again.
  std::optional<visual_media::VideoFrame> frame = visual_media::cachedFrame(key);
  if (!frame) {
    std::optional<visual_media::VideoFrame> made = co_await visual_media::videoFrameOf(media_, message, endpoints_);
    // Has to come before any further use of members: the tile can be destroyed while the frame is
    // being made.
    if (!self) co_return;
    frame = std::move(made);
  }
  // Without a frame the tile keeps its placeholder, still with the play mark and length on top.
  if (!frame) co_return;
  const PictureRef provider = visual_media::frameProviderOf(key, *frame);
  if (!provider) co_return;
  const QImage cached = provider->cached();
  if (!cached.isNull()) {
    self->picture_ = cached;
    // The tile may already have been painted as a placeholder during the wait, so a cached picture
    // needs a repaint here too.
    self->anchor_->child()->update();
    co_return;
  }
  provider->load(self, [self](const QImage& image) {
    if (!self || image.isNull()) return;
    self->picture_ = image;
    self->anchor_->child()->update();
  });
}

void Thumb::paintFace(QPainter& p, const QSizeF& size) const {
  const QRectF box(QPointF(0, 0), size);
  // The placeholder goes down first and shows through when there is no picture yet or the picture
  // has transparent parts.
  p.fillRect(box, placeholder(theme()->dark));
  paintCover(p, picture_, box);
  if (message_.mediaKind != u"video") return;
  // A length of zero or less counts as unknown, and the plate then holds the play mark alone.
  const bool timed = message_.mediaSeconds > 0;
  const QString length = timed ? shared_media::duration(message_.mediaSeconds) : QString();
  const QFont font = zk_style::font(11, 500);
  const double textWidth = timed ? QFontMetricsF(font).horizontalAdvance(length) : 0;
  const double plateH = 20;
  // Padding 7, mark 13, gap 4, text, padding 7. Without a length the plate is 27 wide; a text 24
  // wide makes it 55. The text is drawn from offset 24, which is 7 + 13 + 4, so these numbers must
  // change together.
  const double plateW = 7 + 13 + (timed ? 4 + textWidth : 0) + 7;
  const QRectF plate(4, size.height() - 4 - plateH, plateW, plateH);
  p.setPen(Qt::NoPen);
  p.setBrush(kPlate);
  p.drawRoundedRect(plate, 8, 8);
  paintPlay(p, QRectF(plate.left() + 7, plate.center().y() - 6.5, 13, 13), Qt::white);
  if (timed) {
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(plate.left() + 24, plate.top(), textWidth + 1, plateH), Qt::AlignVCenter | Qt::AlignLeft, length);
  }
}

void Thumb::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the tile does not count as a tap, so a press can be cancelled by dragging
  // off.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (onTap_) onTap_();
}

// The anchor covers the whole tile, and the face is painted inside it.
void Thumb::resizeEvent(QResizeEvent*) { anchor_->setGeometry(rect()); }

// ------------------------------------------------------------ shelf bar

ShelfBar::ShelfBar(QWidget* child, QWidget* parent) : ZkWidget(parent), child_(child) {
  if (child_) child_->setParent(this);
  setAutoFillBackground(false);
}

QSize ShelfBar::sizeHint() const { return QSize(px(320), px(kHeight)); }

void ShelfBar::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  const QvThemeRef t = theme();
  const double w = width() / scale();
  sp.p.fillRect(QRectF(0, 0, w, kHeight), Zk::surface(*t));
  sp.p.fillRect(QRectF(0, kHeight - 1, w, 1), Zk::line(*t));
}

void ShelfBar::resizeEvent(QResizeEvent*) {
  // One logical unit is left free at the bottom for the line painted by the bar itself, which the
  // child would otherwise cover.
  if (child_) child_->setGeometry(0, 0, width(), px(kHeight - 1));
}

namespace {

// The tab titles in equal parts of the bar; only a tap switches.
class ShelfStrip : public ZkWidget {
 public:
  ShelfStrip(SharedMediaTabs* tabs) : ZkWidget(nullptr), tabs_(tabs) { setCursor(Qt::PointingHandCursor); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    const QvThemeRef t = theme();
    const auto& shelves = tabs_->shelves();
    // Also keeps the division by the number of shelves below from dividing by zero.
    if (shelves.isEmpty()) return;
    const double w = width() / scale() / shelves.size();
    const double h = height() / scale();
    for (int i = 0; i < shelves.size(); ++i) {
      const bool on = shelves[i].first == tabs_->current();
      const QFont font = zk_style::font(15, on ? 600 : 400);
      sp.p.setFont(font);
      sp.p.setPen(on ? kAccent : Zk::sub(*t));
      const QRectF cell(i * w, 0, w, h);
      sp.p.drawText(cell, Qt::AlignCenter, shelves[i].second);
      if (on) {
        const double text = QFontMetricsF(font).horizontalAdvance(shelves[i].second);
        // The marker is 8 units wider than the title but stays 8 units narrower than its cell, so
        // the markers of neighbouring tabs do not touch.
        const double bar = std::min(w - 8, text + 8);
        sp.p.setPen(Qt::NoPen);
        sp.p.setBrush(kAccent);
        sp.p.drawRoundedRect(QRectF(cell.center().x() - bar / 2, h - 3, bar, 3), 1.5, 1.5);
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || tabs_->shelves().isEmpty()) return;
    const double w = double(width()) / tabs_->shelves().size();
    // Equal cells make the tab a plain division: in a strip 400 pixels wide with 4 tabs, a release
    // at x = 250 gives int(2.5) = 2, the third tab. Both sides are in device pixels, so no scale
    // is involved.
    const int i = int(e->position().x() / w);
    if (i >= 0 && i < tabs_->shelves().size()) tabs_->selectTab(i);
  }

 private:
  SharedMediaTabs* tabs_;
};

// The accent spinner of a list still loading.
class Spinner : public ZkWidget {
 public:
  Spinner() {
    turn_ = new QVariantAnimation(this);
    turn_->setStartValue(0.0);
    turn_->setEndValue(1.0);
    turn_->setDuration(1000);
    // Loops without end; the animation is a child of the spinner and stops when a rebuild deletes
    // it with the old content.
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    turn_->start();
  }
  int heightForWidth(int) const override { return px(kNoteHeight); }
  bool hasHeightForWidth() const override { return true; }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    const QPointF c(width() / scale() / 2, kNoteHeight / 2);
    sp.p.setPen(QPen(kAccent, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the minus sign makes the
    // spinner turn clockwise. A quarter through the loop the start is -90 * 16 = -1440, and the
    // arc spans 270 degrees.
    const int start = int(-turn_->currentValue().toDouble() * 360 * 16);
    sp.p.drawArc(QRectF(c.x() - 12, c.y() - 12, 24, 24), start, 270 * 16);
  }

 private:
  QVariantAnimation* turn_;
};

// One row of the lists: a month header, an empty note, or an item with
// its leading mark, title, subtitle and, for links, body and links.
class ShelfRow : public ZkWidget {
 public:
  enum class Kind { header, note, file, voice, link, group };
  Kind kind;
  QString title, subtitle;
  shared_media::LinkRow link;
  QString fileName;
  // Compared with the playback's current key to tell whether this very row is the one playing; the
  // tap handler therefore passes the address as the key too.
  QString voiceUrl;
  QPointer<VoicePlayback> voice;
  std::function<void()> onTap;
  std::function<void(const QString&)> onLink;
  QWidget* leading = nullptr;  // the group's avatar

  explicit ShelfRow(Kind k) : kind(k) {
    if (kind != Kind::header && kind != Kind::note) setCursor(Qt::PointingHandCursor);
  }

  bool hasHeightForWidth() const override { return true; }
  // Heights are worked out in logical units and converted once at the end, so the width is first
  // divided by the scale.
  int heightForWidth(int width) const override { return px(logicalHeight(width / scale())); }

  double logicalHeight(double width) const {
    switch (kind) {
      case Kind::header:
        return kHeaderHeight;
      case Kind::note:
        return kNoteHeight;
      case Kind::link: {
        const double lines = bodyLines(width).size() + link.links.size();
        // Padding of 10 above and below, a 20-unit title, 18 per line and 2 spare, but never less
        // than the 46-unit tile. One line gives 40, raised to 46, so 66 in all; three lines give
        // 76, so 96. Painting and hit testing use the same steps.
        return 10 + std::max(46.0, 20 + lines * 18 + 2) + 10;
      }
      default:
        return kRowHeight;
    }
  }

 protected:
  double textLeft() const { return kSide + (kind == Kind::link ? 46 : 44) + 12; }

  // Shared by measuring, painting and hit testing; all of them must pass the full logical row
  // width, or the links would be drawn in one place and tapped in another.
  QStringList bodyLines(double width) const {
    return wrapLines(link.body, zk_style::font(13), width - textLeft() - kSide, 2);
  }

  void resizeEvent(QResizeEvent*) override {
    if (leading) leading->setGeometry(px(kSide), px(10), px(44), px(44));
  }

  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    QPainter& p = sp.p;
    const QvThemeRef t = theme();
    const double w = width() / scale();
    const double h = height() / scale();
    if (kind == Kind::header) {
      p.setFont(zk_style::font(13, 600));
      p.setPen(Zk::sub(*t));
      p.drawText(QRectF(kSide, 0, w - 2 * kSide, h), Qt::AlignLeft | Qt::AlignVCenter, title);
      return;
    }
    if (kind == Kind::note) {
      p.setFont(zk_style::font(14));
      p.setPen(Zk::sub(*t));
      p.drawText(QRectF(kSide, 0, w - 2 * kSide, h), Qt::AlignCenter, title);
      return;
    }
    const double textW = w - textLeft() - kSide;
    if (kind == Kind::file) {
      paintFileBadge(p, QRectF(kSide, 10, 44, 44), fileName);
    } else if (kind == Kind::voice) {
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawEllipse(QRectF(kSide, 10, 44, 44));
      // Read from the live playback at each paint, so a repaint is enough to switch the mark and
      // no row state has to be kept in step.
      const bool playing = voice && voice->playing() && voice->key() == voiceUrl;
      const QRectF mark(kSide + 13, 10 + 13, 18, 18);
      // The triangle's weight lies left of its box's centre, so it is nudged one unit right to
      // look centred in the circle.
      playing ? paintPause(p, mark, Qt::white) : paintPlay(p, mark.translated(1, 0), Qt::white);
    } else if (kind == Kind::link) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::field(*t));
      p.drawRoundedRect(QRectF(kSide, 10, 46, 46), 10, 10);
      p.setFont(zk_style::font(20, 600));
      p.setPen(kAccent);
      p.drawText(QRectF(kSide, 10, 46, 46), Qt::AlignCenter, link.initial);
    }
    const QFont titleFont = zk_style::font(15, 500);
    p.setFont(titleFont);
    p.setPen(Zk::ink(*t));
    // All item kinds but links share the two-line layout and return here; the code below is for
    // links only.
    if (kind != Kind::link) {
      p.drawText(QRectF(textLeft(), 12, textW, 20), Qt::AlignLeft | Qt::AlignVCenter, elided(title, titleFont, textW));
      const QFont subFont = zk_style::font(13);
      p.setFont(subFont);
      p.setPen(Zk::sub(*t));
      p.drawText(QRectF(textLeft(), 34, textW, 18), Qt::AlignLeft | Qt::AlignVCenter,
                 elided(subtitle, subFont, textW));
      return;
    }
    double y = 10;
    p.drawText(QRectF(textLeft(), y, textW, 20), Qt::AlignLeft | Qt::AlignVCenter, elided(link.host, titleFont, textW));
    y += 20;
    const QFont small = zk_style::font(13);
    p.setFont(small);
    p.setPen(Zk::sub(*t));
    for (const QString& line : bodyLines(w)) {
      p.drawText(QRectF(textLeft(), y, textW, 18), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += 18;
    }
    p.setPen(zk_style::linkColor(*t));
    for (const QString& one : link.links) {
      p.drawText(QRectF(textLeft(), y, textW, 18), Qt::AlignLeft | Qt::AlignVCenter, elided(one, small, textW));
      y += 18;
    }
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    if (kind == Kind::link && onLink) {
      const QPointF at = e->position() / scale();
      const double w = width() / scale();
      const double top = 10 + 20 + bodyLines(w).size() * 18;
      if (at.x() >= textLeft()) {
        // Links start below the padding, the title and the body lines. With one body line top is
        // 48, so a release at y = 70 gives floor(22 / 18) = 1, the second link.
        const int i = int(std::floor((at.y() - top) / 18));
        if (at.y() >= top && i >= 0 && i < link.links.size()) {
          onLink(link.links[i]);
          return;
        }
      }
    }
    // For a links row this is reached by a release on the tile, title or body, or below the last
    // link.
    if (onTap) onTap();
  }
};

// The height of a list entry at `width`; a long-press wrapper takes its row's.
int entryHeight(QWidget* entry, int width) {
  // The wrapper is unwrapped because the height rule belongs to the row inside. Measuring and
  // placing both call this function, so their totals agree.
  if (auto* press = qobject_cast<QvLongPress*>(entry); press && press->child()) entry = press->child();
  return entry->hasHeightForWidth() ? entry->heightForWidth(width) : entry->sizeHint().height();
}

}  // namespace

// ------------------------------------------------------------ the section

SharedMediaTabs::SharedMediaTabs(SharedTabsInputs inputs, const UrlOpener& urls, const Endpoints& endpoints,
                                 QWidget* parent, const Clock& clock)
    : ZkWidget(parent), in_(std::move(inputs)), urls_(urls), endpoints_(endpoints), clock_(clock), voice_(in_.voice) {
  shelves_ = shared_media::shelves(bool(in_.commonGroups));
  strip_ = new ShelfStrip(this);
  bar_ = new ShelfBar(strip_, this);
  if (voice_) {
    // Each item is repainted, since one change can stop one row and start another. Only the child
    // inside the wrapper draws, so that is what gets updated.
    connect(voice_, &VoicePlayback::changed, this, [this] {
      for (const QPointer<QWidget>& item : items_) {
        if (auto* press = qobject_cast<QvLongPress*>(item.data())) press->child()->update();
      }
    });
  }
  rebuild();
}

SharedMediaTabs::~SharedMediaTabs() = default;

void SharedMediaTabs::selectTab(int index) {
  // An index outside the shelves is ignored. Choosing the current tab again is allowed and
  // rebuilds it from fresh messages.
  if (index < 0 || index >= shelves_.size()) return;
  current_ = shelves_[index].first;
  rebuild();
}

void SharedMediaTabs::rebuild() {
  // Set for the whole build and restored on return, so a group load that finishes within it does
  // not start a nested rebuild.
  const QScopedValueRollback<bool> building(building_, true);
  // Deletes the old tiles, rows and any spinner at once, as they are its children. Pending
  // callbacks into them find their guarded pointers null.
  delete content_;
  content_ = new QWidget(this);
  items_.clear();
  groupRows_.clear();
  headers_.clear();
  emptyNote_.clear();
  // Stays false unless the media shelf has items, so empty shelves use the stacked layout.
  grid_ = false;
  const QList<TextMessage> basis =
      shared_media::newest(in_.messages ? in_.messages() : QList<TextMessage>(), in_.senderFilter);
  switch (current_) {
    case Shelf::media:
      buildMedia(shared_media::itemsOf(Shelf::media, basis));
      break;
    case Shelf::files:
    case Shelf::voice:
    case Shelf::links:
      buildRows(shared_media::itemsOf(current_, basis));
      break;
    case Shelf::groups:
      buildGroups();
      break;
  }
  // A child created after its parent became visible stays hidden until shown; this also brings up
  // the rows created under it.
  content_->show();
  strip_->update();
  // The new content was created after the bar and so lies above it; without raising, it would
  // cover the bar once that moves down over the items.
  bar_->raise();
  updateGeometry();
  // A rebuild may leave the section's size unchanged, in which case no resize event comes to lay
  // out the new widgets.
  place();
}

QWidget* SharedMediaTabs::pressable(QWidget* row, const TextMessage& message) {
  const QPointer<SharedMediaTabs> self(this);
  // The long-press callback gets no position, so the start callback stores it in this shared point
  // for the menu to open at.
  auto at = std::make_shared<QPointF>();
  QvLongPress::Handlers handlers;
  handlers.onLongPressStart = [at](QPointF global) { *at = global; };
  handlers.onLongPress = [self, at, message] {
    if (self) self->itemMenu(message, *at);
  };
  handlers.onRightClick = [self, message](QPointF global, QPointF) {
    if (self) self->itemMenu(message, global);
  };
  auto* press = new QvLongPress(row, std::move(handlers), content_);
  // Items are kept in build order without headers; the grid computes each tile's column and row
  // from its index here.
  items_.append(press);
  return press;
}

void SharedMediaTabs::buildMedia(const QList<TextMessage>& items) {
  if (items.isEmpty()) {
    addNote(L(QStringLiteral("还没有图片和视频")));
    return;
  }
  // Set only past the empty check, because the note must be laid out as a row and not as a tile.
  grid_ = true;
  for (const TextMessage& m : items) {
    const QPointer<SharedMediaTabs> self(this);
    auto* tile = new Thumb(endpoints_, in_.media, m, [self, m] {
      if (self && self->in_.openMedia) self->in_.openMedia(m);
    });
    pressable(tile, m);
  }
}

void SharedMediaTabs::buildRows(const QList<TextMessage>& items) {
  if (items.isEmpty()) {
    const QString note = current_ == Shelf::files   ? L(QStringLiteral("还没有文件"))
                         : current_ == Shelf::voice ? L(QStringLiteral("还没有语音"))
                                                    : L(QStringLiteral("还没有链接"));
    addNote(note);
    return;
  }
  const QPointer<SharedMediaTabs> self(this);
  // Taken once per build, so the decision to show the year is the same for all rows.
  const qint64 now = clock_.nowMs();
  for (const shared_media::Entry& entry : shared_media::byMonth(items)) {
    // A negative index marks a month header. Headers go straight into the content without a press
    // wrapper, so they have no menu and no place in the item indices.
    if (entry.item < 0) {
      auto* header = new ShelfRow(ShelfRow::Kind::header);
      header->title = entry.header;
      header->setParent(content_);
      headers_.append(entry.header);
      continue;
    }
    const TextMessage& m = items[entry.item];
    const QString day = shared_media::day(m.sendTime, now);
    ShelfRow* row = nullptr;
    if (current_ == Shelf::files) {
      row = new ShelfRow(ShelfRow::Kind::file);
      row->fileName = m.mediaName;
      row->title = m.mediaName.isEmpty() ? L(QStringLiteral("文件")) : m.mediaName;
      // A size of zero or less is treated as unknown, leaving only the day.
      row->subtitle = m.mediaSize > 0 ? files::fileSizeLabel(m.mediaSize) + QStringLiteral(" · ") + day : day;
      row->onTap = [self, m] {
        if (self && self->in_.openMedia) self->in_.openMedia(m);
      };
    } else if (current_ == Shelf::voice) {
      row = new ShelfRow(ShelfRow::Kind::voice);
      row->voice = voice_;
      row->voiceUrl = m.mediaURL;
      row->title = in_.nameOf ? in_.nameOf(m.sendID) : m.sendID;
      row->subtitle = shared_media::duration(m.mediaSeconds) + QStringLiteral(" · ") + day;
      row->onTap = [self, url = m.mediaURL] {
        if (self && self->voice_) self->voice_->toggleUrl(url, url);
      };
    } else {
      row = new ShelfRow(ShelfRow::Kind::link);
      row->link = *shared_media::linkRowOf(m);
      // Opens one link, after turning it into a target and passing that through the endpoints. The
      // row uses it twice: for the link tapped, and with the first link for a tap elsewhere.
      auto openOutside = [urls = &urls_, endpoints = &endpoints_](const QString& link) {
        urls->openWebAddress(endpoints->media(zk_style::linkTarget(link)));
      };
      row->onLink = openOutside;
      row->onTap = [openOutside, first = row->link.first] { openOutside(first); };
    }
    pressable(row, m);
  }
}

void SharedMediaTabs::buildGroups() {
  if (!groupsAsked_) {
    // Set before the call because the load starts running inside it. It is not reset by a rebuild,
    // so returning to this tab reuses the first answer.
    groupsAsked_ = true;
    loadGroups();
  }
  // Tested after the load was started: a loader that answers at once has already set the flag, and
  // the list is built in this same pass. Otherwise the spinner stands until the load triggers a
  // rebuild.
  if (!groupsDone_) {
    (new Spinner())->setParent(content_);
    return;
  }
  // A failed load leaves groups_ unset and shows the same note as an empty list.
  if (!groups_ || groups_->isEmpty()) {
    addNote(L(QStringLiteral("没有共同的群组")));
    return;
  }
  const QPointer<SharedMediaTabs> self(this);
  const auto& colors = Zk::avatarColors();
  for (const CommonGroup& room : *groups_) {
    auto* row = new ShelfRow(ShelfRow::Kind::group);
    row->title = room.title;
    row->subtitle = L(QStringLiteral("%s 位成员"), room.memberCount);
    std::optional<QColor> color;
    // Indices outside the palette, such as the default -1, pass no colour on to the avatar.
    if (room.colorIndex >= 0 && room.colorIndex < qint64(colors.size())) color = colors[size_t(room.colorIndex)];
    row->leading = new ZkAvatar(room.title, 22, room.faceURL, color, false, row);
    if (in_.openGroup) {
      row->onTap = [self, room] {
        if (!self) return;
        const auto open = self->in_.openGroup;
        self->closeHoldingPage();
        open(room);
      };
    }
    row->setParent(content_);
    groupRows_.append(row);
  }
}

QCoro::Task<void> SharedMediaTabs::loadGroups() {
  const QPointer<SharedMediaTabs> self(this);
  // A copy of the loader lives in this coroutine's frame, so the callable outlasts the section if
  // that is destroyed during the wait.
  const auto load = in_.commonGroups;
  std::optional<QList<CommonGroup>> got;
  try {
    QList<CommonGroup> list = co_await load();
    got = std::move(list);
  } catch (...) {
    // A failed load reads as no common groups.
  }
  // The section may have been deleted during the load; the results are stored only if it still
  // exists.
  if (!self) co_return;
  self->groupsDone_ = true;
  self->groups_ = std::move(got);
  // A loader that answers at once does so inside the build that asked,
  // which then shows the answer itself.
  if (self->current_ == Shelf::groups && !self->building_) self->rebuild();
}

void SharedMediaTabs::addNote(const QString& text) {
  emptyNote_ = text;
  auto* note = new ShelfRow(ShelfRow::Kind::note);
  note->title = text;
  note->setParent(content_);
}

// Takes the message by value, because the coroutine goes on after the callback that started it has
// returned and may outlive the item. It builds the entries, waits for a choice and acts on the
// returned string.
QCoro::Task<void> SharedMediaTabs::itemMenu(TextMessage message, QPointF global) {
  const QPointer<SharedMediaTabs> self(this);
  // Without a mayDelete function nothing can be deleted, and the divider is left out along with
  // the entry.
  const bool deletable = in_.mayDelete && in_.mayDelete(message);
  QList<QWidget*> entries;
  if (in_.forward) entries << menuRow(paintForwardIcon, L(QStringLiteral("转发")), QStringLiteral("forward"));
  entries << menuRow(paintChatIcon, L(QStringLiteral("显示消息")), QStringLiteral("show"));
  if (deletable) {
    entries << new ZkMenuDivider();
    entries << menuRow([](QPainter& p, const QRectF& box,
                          const QColor& color) { zk_icons::paint(p, zk_icons::Icon::trash, box, color); },
                       L(QStringLiteral("删除")), QStringLiteral("delete"), true);
  }
  QWidget* top = window();
  // The menu is anchored to a 1x1 rectangle at the pointer, given in the window's coordinates.
  const QPointF at = top ? top->mapFromGlobal(global) : global;
  const std::optional<QString> picked =
      co_await zk_style::showAnchoredMenu<QString>(this, QRectF(at, QSizeF(1, 1)), entries);
  // Nothing is picked when the menu is dismissed, and the section may have been destroyed while it
  // was open.
  if (!self || !picked) co_return;
  if (*picked == u"forward") {
    if (self->in_.forward) self->in_.forward(message, true);
  } else if (*picked == u"show") {
    // Copied first, because closing the page can destroy this section and in_ with it; the jump
    // then uses only what the coroutine holds.
    const auto jump = self->in_.jumpTo;
    self->closeHoldingPage();
    if (jump) jump(message);
  } else if (*picked == u"delete" && self->in_.remove) {
    const auto remove = self->in_.remove;
    // Awaited before rebuilding, so the new build reads the messages as they are after the
    // removal. The local copy of the function keeps the callable alive meanwhile.
    co_await remove(message);
    if (!self) co_return;
    self->rebuild();
  }
}

void SharedMediaTabs::closeHoldingPage() {
  PageStack* stack = PageStack::holding(this);
  if (!stack) return;
  // The stack knows only its page widgets, so the walk goes up from the section to the first
  // ancestor that has a route, and closes that one. Outside a page stack nothing happens.
  for (QWidget* w = this; w && w != stack; w = w->parentWidget()) {
    if (stack->routeOf(w)) {
      stack->close(w);
      return;
    }
  }
}

QList<QvLongPress*> SharedMediaTabs::pressables() const {
  QList<QvLongPress*> out;
  for (const QPointer<QWidget>& item : items_) {
    if (auto* press = qobject_cast<QvLongPress*>(item.data())) out.append(press);
  }
  return out;
}

QStringList SharedMediaTabs::itemTexts(int index) const {
  if (index < 0 || index >= items_.size() || !items_[index]) return {};
  auto* press = qobject_cast<QvLongPress*>(items_[index].data());
  // ShelfRow declares no Q_OBJECT, so qobject_cast cannot be used for it. Media tiles fail this
  // cast and give an empty list.
  auto* row = press ? dynamic_cast<ShelfRow*>(press->child()) : nullptr;
  if (!row) return {};
  if (row->kind != ShelfRow::Kind::link) return {row->title, row->subtitle};
  QStringList out{row->link.host};
  if (!row->link.body.isEmpty()) out << row->link.body;
  return out << row->link.links;
}

QList<QWidget*> SharedMediaTabs::groupRows() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& row : groupRows_) {
    if (row) out.append(row);
  }
  return out;
}

// ------------------------------------------------------------ layout

double SharedMediaTabs::visibleHeight() const {
  // Zero until a scroll area has been found, which switches off the minimum height based on it.
  if (scroller_) return scroller_->viewport()->height() / scale();
  return 0;
}

int SharedMediaTabs::contentHeight(int width) const {
  if (!content_) return 0;
  if (grid_) {
    const double w = width / scale();
    const double tile = (w - 2 * kGap) / 3;
    // Rounds up to whole rows: 7 items give (7 + 2) / 3 = 3. At a logical width of 364 a tile is
    // (364 - 4) / 3 = 120, so the grid is 3 * 120 + 2 * 2 = 364 high.
    const int rows = int((items_.size() + 2) / 3);
    return px(rows * tile + std::max(0, rows - 1) * kGap);
  }
  int h = 0;
  for (QObject* o : content_->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    h += entryHeight(w, width);
  }
  return h;
}

int SharedMediaTabs::heightForWidth(int width) const {
  // Even a nearly empty shelf fills the viewport below the bar, so the page can still scroll far
  // enough to bring the bar to the top, and switching to a short shelf need not shift it.
  const int least = px(std::max(0.0, visibleHeight() - ShelfBar::kHeight));
  return px(ShelfBar::kHeight) + std::max(contentHeight(width), least) + px(kUnder);
}

QSize SharedMediaTabs::sizeHint() const {
  // Before the first layout the width is zero, and a nominal 360 stands in so that the height can
  // be computed.
  const int w = width() > 0 ? width() : px(360);
  return QSize(w, heightForWidth(w));
}

void SharedMediaTabs::place() {
  if (!content_) return;
  const int w = width();
  const int top = px(ShelfBar::kHeight);
  // The content also takes up any height beyond its need, down to the free space at the bottom.
  content_->setGeometry(0, top, w, std::max(contentHeight(w), height() - top - px(kUnder)));
  if (grid_) {
    const double lw = w / scale();
    const double tile = (lw - 2 * kGap) / 3;
    for (int i = 0; i < items_.size(); ++i) {
      if (!items_[i]) continue;
      const int col = i % 3, row = i / 3;
      const QPointF at(col * (tile + kGap), row * (tile + kGap));
      const QPoint p0(int(std::round(at.x() * scale())), int(std::round(at.y() * scale())));
      // Both edges are rounded from exact positions, not the size, so rounding errors do not add
      // up across the row. QRect's second corner is inclusive, hence the one pixel taken off
      // below: edges 122 and 242 give a tile 120 wide.
      const QPoint p1(int(std::round((at.x() + tile) * scale())), int(std::round((at.y() + tile) * scale())));
      items_[i]->setGeometry(QRect(p0, p1 - QPoint(1, 1)));
    }
  } else {
    int y = 0;
    // Stacks children in creation order, which is the order on screen. Calling raise() or lower()
    // on one of them would change Qt's child order and so move the row.
    for (QObject* o : content_->children()) {
      auto* child = qobject_cast<QWidget*>(o);
      if (!child) continue;
      const int h = entryHeight(child, w);
      child->setGeometry(0, y, w, h);
      y += h;
    }
  }
  follow();
}

// Keeps the bar at the viewport's top while the page has scrolled the
// section's top out of sight, and no lower than the section's end.
void SharedMediaTabs::follow() {
  int offset = 0;
  if (scroller_) {
    const int top = mapTo(scroller_->viewport(), QPoint(0, 0)).y();
    // The top is negative once the section has scrolled past the viewport's edge: at -300 the bar
    // moves 300 pixels down and so appears at the edge. The inner max keeps the upper bound from
    // falling below zero, which std::clamp requires.
    offset = std::clamp(-top, 0, std::max(0, height() - px(ShelfBar::kHeight) - px(kUnder)));
  }
  bar_->setGeometry(0, offset, width(), px(ShelfBar::kHeight));
  bar_->raise();
}

void SharedMediaTabs::resizeEvent(QResizeEvent*) { place(); }

void SharedMediaTabs::showEvent(QShowEvent*) {
  // The scroll area is looked up on showing, since the section may be put into one only after
  // construction. The nearest such ancestor wins.
  QAbstractScrollArea* found = nullptr;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
      found = area;
      break;
    }
  }
  if (found != scroller_) {
    if (scroller_) {
      // Moving to another scroll area first drops the filter and connections of the old one, so
      // its scrolling no longer moves the bar.
      scroller_->viewport()->removeEventFilter(this);
      disconnect(scroller_->verticalScrollBar(), nullptr, this, nullptr);
    }
    scroller_ = found;
    if (scroller_) {
      scroller_->viewport()->installEventFilter(this);
      connect(scroller_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SharedMediaTabs::follow);
    }
    // The minimum height depends on the viewport just found, so the layout has to ask for the
    // height again.
    updateGeometry();
  }
  place();
}

bool SharedMediaTabs::eventFilter(QObject* watched, QEvent* event) {
  // A viewport resize changes the minimum height even if the section's width stays the same. The
  // event is passed on and not consumed, so the scroll area still handles it.
  if (scroller_ && watched == scroller_->viewport() && event->type() == QEvent::Resize) {
    updateGeometry();
    follow();
  }
  return ZkWidget::eventFilter(watched, event);
}

void SharedMediaTabs::restyle() {
  // Heights and positions are computed from the scale and fonts, so the layout is redone along
  // with the repaint.
  updateGeometry();
  place();
  update();
}
