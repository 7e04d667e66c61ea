/*
 * Paints message search results by hand: section headings, a loading ring and rows for single
 * hits. Layout constants are in unscaled units; px() turns them into widget geometry, while paint
 * code divides width() by scale() and draws in the same units. A hit row joins sender and line
 * into one string, lets chat_search::markedLine shorten it and find the matches, then cuts the
 * result to the row's width and colours the marks. Mouse release and the activation keys both end
 * in the row's onTap.
 */
#include "social/chat_search_views.h"

#include <algorithm>
#include <utility>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "kit/app_theme.h"
#include "kit/zk_style.h"
#include "social/chat_search.h"

namespace {
constexpr double kTileHeight = 72;
constexpr double kAvatar = 48;
constexpr double kPadX = 16;
// 16 + 48 + 12 = 76: title and line start here whether or not the tile has an avatar.
constexpr double kTextLeft = kPadX + kAvatar + 12;
}  // namespace

SearchSection::SearchSection(QString title, QWidget* trailing, QWidget* parent)
    : ZkWidget(parent), title_(std::move(title)), trailing_(trailing) {
  setObjectName(QStringLiteral("searchSection"));
  // Reparenting gives the section ownership and makes the geometry set in resizeEvent relative to
  // it.
  if (trailing_) trailing_->setParent(this);
}

QSize SearchSection::sizeHint() const { return QSize(px(240), px(34)); }

void SearchSection::resizeEvent(QResizeEvent*) {
  if (!trailing_) return;
  const QSize hint = trailing_->sizeHint();
  // The hint is already in widget pixels, so only the padding goes through px(). At scale 1, a 400
  // wide section puts a 16 wide ring at x = 400 - 16 - 16 = 368.
  trailing_->setGeometry(width() - px(kPadX) - hint.width(), (height() - hint.height()) / 2, hint.width(),
                         hint.height());
}

void SearchSection::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  p.fillRect(QRectF(0, 0, width() / scale(), height() / scale()), Zk::field(t));
  p.setPen(Zk::sub(t));
  p.setFont(zk_style::font(13, 600));
  p.drawText(QRectF(kPadX, 0, width() / scale() - 2 * kPadX, height() / scale()), Qt::AlignVCenter | Qt::AlignLeft,
             title_);
}

SearchSpinner::SearchSpinner(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("searchSpinner"));
  // Twelve steps of 80 ms make one turn in about a second.
  startTimer(80);
}

QSize SearchSpinner::sizeHint() const { return QSize(px(16), px(16)); }

void SearchSpinner::timerEvent(QTimerEvent*) {
  phase_ = (phase_ + 1) % 12;
  update();
}

void SearchSpinner::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const QRectF box(2, 2, 12, 12);
  p.setPen(QPen(Zk::accent(t), 2, Qt::SolidLine, Qt::RoundCap));
  // drawArc counts in sixteenths of a degree, counterclockwise, so the negative start turns the
  // ring clockwise. Phase 3 starts at -3 * 30 = -90 degrees; the arc spans 270 and leaves a
  // quarter open.
  p.drawArc(box, -phase_ * 30 * 16, 270 * 16);
}

MessageHitTile::MessageHitTile(Inputs in, QWidget* parent) : ZkWidget(parent), in_(std::move(in)) {
  setObjectName(QStringLiteral("messageHitTile"));
  // Tab reaches the tile but a click does not focus it, so a clicked row does not keep the focus
  // highlight.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  if (in_.avatar) in_.avatar->setParent(this);
  setAccessibleName(in_.title + QLatin1Char(' ') + in_.line);
}

QSize MessageHitTile::sizeHint() const { return QSize(px(240), px(kTileHeight)); }

// The one source for both shownLine and paintEvent. The sender label is part of it, so a match in
// the sender's name is marked too.
QString MessageHitTile::markedSource() const {
  return in_.sender.isEmpty() ? in_.line : in_.sender + QStringLiteral("：") + in_.line;
}

QString MessageHitTile::shownLine() const { return chat_search::markedLine(markedSource(), in_.query).text; }

void MessageHitTile::resizeEvent(QResizeEvent*) {
  if (!in_.avatar) return;
  in_.avatar->setGeometry(px(kPadX), (height() - px(kAvatar)) / 2, px(kAvatar), px(kAvatar));
}

void MessageHitTile::paintEvent(QPaintEvent*) {
  const double s = scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const double w = width() / s;
  if (hover_ || hasFocus()) p.fillRect(QRectF(0, 0, w, kTileHeight), Zk::line(t));
  const double right = w - kPadX;
  // The time, then the title in what is left of the first line.
  const QFont timeFont = zk_style::font(12);
  const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(in_.time);
  p.setFont(timeFont);
  p.setPen(Zk::sub(t));
  p.drawText(QRectF(right - timeWidth, 14, timeWidth, 20), Qt::AlignRight | Qt::AlignVCenter, in_.time);
  const QFont titleFont = zk_style::font(15.5, 500);
  p.setFont(titleFont);
  p.setPen(Zk::ink(t));
  // The time is measured first and the title takes the rest: at width 360 and a 40 wide time, 344
  // - 40 - 8 - 76 = 220. A very narrow row gives 0, not a negative width.
  const double titleRoom = std::max(0.0, right - timeWidth - 8 - kTextLeft);
  p.drawText(QRectF(kTextLeft, 13, titleRoom, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(titleFont).elidedText(in_.title, Qt::ElideRight, titleRoom));
  // The line: sender label, "：" and the text, with the matches in the
  // accent and cut with an ellipsis where the row ends.
  const double lineRoom = std::max(0.0, right - kTextLeft);
  const QFont lineFont = zk_style::font(14);
  const chat_search::MarkedLine marked = chat_search::markedLine(markedSource(), in_.query);
  QString text = marked.text;
  QList<std::pair<int, int>> marks = marked.marks;
  const QFontMetricsF metrics(lineFont);
  if (metrics.horizontalAdvance(text) > lineRoom) {
    const QString ellipsis = QStringLiteral("…");
    const double room = std::max(0.0, lineRoom - metrics.horizontalAdvance(ellipsis));
    // Lays the text out unwrapped to find which character lies at the x where the ellipsis must
    // begin. CursorOnCharacter gives the character under that point, and left(keep) drops it, so
    // no half character stays.
    QTextLayout probe(text, lineFont);
    QTextOption single;
    single.setWrapMode(QTextOption::NoWrap);
    probe.setTextOption(single);
    probe.beginLayout();
    QTextLine first = probe.createLine();
    probe.endLayout();
    const int keep = first.isValid() ? first.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
    text = text.left(std::max(0, keep)) + ellipsis;
    // Marks are trimmed to the kept text so none reaches over the ellipsis. With keep = 10, a mark
    // at 8 of length 5 shrinks to 2; one at 12 becomes 0 and is skipped below.
    for (auto& [start, length] : marks) length = std::clamp(keep - start, 0, length);
  }
  QTextLayout layout(text, lineFont);
  QList<QTextLayout::FormatRange> formats;
  for (const auto& [start, length] : marks) {
    if (length <= 0) continue;
    QTextLayout::FormatRange r;
    r.start = start;
    r.length = length;
    r.format.setForeground(Zk::accent(t));
    r.format.setFontWeight(QFont::DemiBold);
    formats << r;
  }
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine one = layout.createLine();
  if (one.isValid()) one.setPosition(QPointF(0, 0));
  layout.endLayout();
  p.save();
  // The cut was measured in the plain weight while matches are drawn DemiBold and so may run
  // wider; the clip holds them inside the row.
  p.setClipRect(QRectF(kTextLeft, 38, lineRoom, 22));
  p.setPen(Zk::sub(t));
  layout.draw(&p, QPointF(kTextLeft, 39));
  p.restore();
}

void MessageHitTile::mouseReleaseEvent(QMouseEvent* e) {
  // Releasing outside the tile cancels the tap, so a press can be taken back by sliding off.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && in_.onTap) in_.onTap();
}

void MessageHitTile::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void MessageHitTile::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void MessageHitTile::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && in_.onTap) {
    in_.onTap();
    return;
  }
  // Other keys, and the activation keys when there is no onTap, go on to the base class.
  ZkWidget::keyPressEvent(e);
}
