/*
 * Draws the whole member list in one widget and answers mouse, wheel and key input on it. Layout
 * and hit tests work in logical units, which are widget pixels divided by scale(), shifted by
 * scroll_. A paint finds the rows in view, asks textOf for their words, takes each row's shaped
 * text from a cache keyed by user ID, and last arms a timer for the next change among those rows.
 * That timer only asks for another paint, which arms the next one. Input turns a point into a row
 * with rowAt() and hands the member to onTap or onMenu.
 */
#include "social/member_list_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "kit/net_image.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/mute_time.h"

using group_members::RowText;

namespace {

// Logical units, before scale(). The avatar spans 14 to 54 in a row and the text starts at 72, so
// 18 lie between them.
constexpr double kInset = 12, kCorner = 16, kAvatar = 40, kPadX = 14, kTextLeft = 72, kGap = 8;
constexpr double kTitleSize = 15.5, kSubSize = 12.5, kRoleSize = 13, kBadgeSize = 10.5;

// A peer's name between isolates: its direction marks act inside it only.
QString isolated(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

}  // namespace

MemberListView::MemberListView(Rows rows, TimerSource& timers, QWidget* parent)
    : ZkWidget(parent), rows_(std::move(rows)), timers_(timers) {
  setObjectName(QStringLiteral("memberList"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

MemberListView::~MemberListView() = default;

// Focus stays with the row number, not the person: focus 9 in a new list of 4 becomes 3, and an
// empty list gives -1. The press is dropped so that one begun on the old list cannot tap a row of
// the new. The scroll is clamped last because maxScroll() reads the new members.
void MemberListView::setMembers(QList<GroupMember> members) {
  members_ = std::move(members);
  if (focus_ >= members_.size()) focus_ = members_.isEmpty() ? -1 : int(members_.size()) - 1;
  pressed_ = -1;
  scroll_ = std::clamp(scroll_, 0.0, maxScroll());
  update();
}

// Ten members take 2 * 12 + 64 * 10 = 664.
double MemberListView::contentHeight() const {
  return members_.isEmpty() ? 0 : 2 * kInset + kRow * double(members_.size());
}

// With 664 of content in a view 400 high this is 264; it is 0 when everything fits.
double MemberListView::maxScroll() const { return std::max(0.0, contentHeight() - height() / scale()); }

void MemberListView::scrollTo(double y) {
  const double next = std::clamp(y, 0.0, maxScroll());
  if (next == scroll_) return;
  scroll_ = next;
  update();
}

// Widget pixels, rounded outwards. At scale 1.25 an unscrolled row 0 starts at 15 and is 80 high.
// The row number is not checked, and a row scrolled away gives a rectangle outside the view.
QRect MemberListView::rowRect(int row) const {
  const double s = scale();
  const double top = kInset + kRow * row - scroll_;
  return QRectF(kInset * s, top * s, (width() / s - 2 * kInset) * s, kRow * s).toAlignedRect();
}

// The margins around the card and the space below the last row give -1. Unscrolled, y = 80 gives
// (80 - 12) / 64, so row 1.
int MemberListView::rowAt(QPointF logical) const {
  const double w = width() / scale();
  if (logical.x() < kInset || logical.x() > w - kInset) return -1;
  const double y = logical.y() + scroll_ - kInset;
  // Needed because int() cuts towards zero: -10 / 64 would otherwise count as row 0.
  if (y < 0) return -1;
  const int row = int(y / kRow);
  return row < members_.size() ? row : -1;
}

RowText MemberListView::shown(int row) const {
  if (row < 0 || row >= members_.size() || !rows_.textOf) return {};
  return rows_.textOf(members_[row], timers_.nowMs());
}

// Reshapes only when the words, width or style differ from what the entry was made for. A new
// entry has style 0 while style_ starts at 1, so it cannot match by chance. The reference points
// into the hash and must not be kept past the next call, which may insert and move entries.
MemberListView::Layout& MemberListView::layoutOf(int row, const RowText& text, double width) {
  const GroupMember& m = members_[row];
  Layout& l = cache_[m.userID];
  if (l.style == style_ && l.width == width && l.text.title == text.title && l.text.subtitle == text.subtitle &&
      l.text.role == text.role && l.text.muted == text.muted && l.text.staff == text.staff) {
    return l;
  }
  ++layouts_;
  l.text = text;
  l.width = width;
  l.style = style_;
  const QTransform k = QTransform::fromScale(scale(), scale());
  // The role is shaped first, since its width decides what the other texts get. A row 376 wide has
  // 376 - 72 - 14 = 290 of room; a role of 40 then leaves 290 - 40 - 8 = 242.
  const double room = width - kTextLeft - kPadX;
  const QFont roleFont = zk_style::font(kRoleSize, 500);
  const double roleWidth = shapeLine(l.role, text.role, roleFont, k, room / 3);
  const double textRoom = std::max(0.0, room - roleWidth - kGap);
  double badgeWidth = 0;
  if (text.muted) {
    // The 10 is the pill's padding, 5 on each side, and the 6 taken from the title below is the
    // gap before the pill. paintRow() draws with the same numbers, so change them together.
    badgeWidth = shapeLine(l.badge, l10n::L(QStringLiteral("禁言中")), zk_style::font(kBadgeSize, 600), k, 80) + 10;
  }
  shapeLine(l.title, isolated(text.title), zk_style::font(kTitleSize, 600), k,
            std::max(0.0, textRoom - (text.muted ? badgeWidth + 6 : 0)));
  shapeLine(l.subtitle, isolated(text.subtitle), zk_style::font(kSubSize), k, textRoom);
  return l;
}

// `now` is one instant for the whole paint, so the rows agree on the time.
void MemberListView::paintRow(QPainter& p, const QvTheme& t, int row, const QRectF& slot, qint64 now) {
  const GroupMember& m = members_[row];
  const RowText text = rows_.textOf ? rows_.textOf(m, now) : RowText{};
  Layout& l = layoutOf(row, text, slot.width());
  ++painted_;
  if (row == focus_ && hasFocus()) {
    p.fillRect(slot, Zk::hover(t));
  } else if (row == pressed_) {
    p.fillRect(slot, Zk::hoverWash(t));
  }
  // Avatar, with the kit's muted badge.
  const QRectF circle(slot.left() + kPadX, slot.top() + (kRow - kAvatar) / 2, kAvatar, kAvatar);
  // The circle goes down first and stays visible until a picture covers it.
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::avatarColor(text.title));
  p.drawEllipse(circle);
  const QString url = m.faceURL.trimmed();
  QImage face;
  if (url.startsWith(QLatin1String("http"))) {
    const int decode = zk_style::avatarPixels(kAvatar / 2, devicePixelRatioF() * scale());
    face = net_image::cached(url, decode);
    // Asked once per picture; the row repaints when it is there, and a
    // failure leaves the coloured circle.
    if (face.isNull() && !asked_.contains(url)) {
      // Without this mark every repaint during the load would send another request.
      asked_.insert(url);
      net_image::netImageSized(url, decode, this, [this](const QImage&) { update(); });
    }
  }
  if (!face.isNull()) {
    QPainterPath clip;
    clip.addEllipse(circle);
    // setClipPath() replaces the card's clip; restore() brings it back for the rest of the row.
    p.save();
    p.setClipPath(clip);
    p.drawImage(circle, face);
    p.restore();
  } else {
    p.setPen(Qt::white);
    p.setFont(zk_style::font(0.72 * kAvatar / 2, 600));
    p.drawText(circle, Qt::AlignCenter, Zk::initial(text.title));
  }
  if (text.muted) {
    const double b = 14;
    // Reaches 1 past the avatar's box on the right and at the bottom.
    const QRectF badge(circle.right() + 1 - b, circle.bottom() + 1 - b, b, b);
    p.setBrush(Zk::danger());
    p.setPen(QPen(Zk::card(t), 1.4));
    p.drawEllipse(badge);
    const double icon = 0.62 * b;
    zk_icons::paint(p, zk_icons::Icon::speakerOff,
                    QRectF(badge.center().x() - icon / 2, badge.center().y() - icon / 2, icon, icon), Qt::white);
  }

  // Each field in its own box, so no name pushes the others.
  const double left = slot.left() + kTextLeft;
  // The role sits against the right edge and the text box ends 8 before it.
  const double right = slot.right() - kPadX;
  const QSizeF role = l.role.size();
  p.setPen(text.staff ? Zk::accent(t) : Zk::sub(t));
  p.drawStaticText(QPointF(right - role.width(), slot.top() + (kRow - role.height()) / 2), l.role);
  const double textRight = right - role.width() - kGap;
  const QSizeF title = l.title.size();
  const QSizeF sub = l.subtitle.size();
  // Centres both lines and the 2 between them as one block: heights 20 and 16 give (64 - 38) / 2 =
  // 13.
  const double top = slot.top() + (kRow - title.height() - sub.height() - 2) / 2;
  p.save();
  p.setClipRect(QRectF(left, slot.top(), std::max(0.0, textRight - left), kRow));
  p.setPen(Zk::ink(t));
  p.drawStaticText(QPointF(left, top), l.title);
  if (text.muted) {
    const QSizeF b = l.badge.size();
    const QRectF pill(left + title.width() + 6, top + (title.height() - b.height() - 2) / 2, b.width() + 10,
                      b.height() + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::danger());
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setPen(Qt::white);
    p.drawStaticText(QPointF(pill.left() + 5, pill.top() + 1), l.badge);
  }
  p.setPen(text.muted ? Zk::danger() : Zk::sub(t));
  p.drawStaticText(QPointF(left, top + title.height() + 2), l.subtitle);
  p.restore();
}

void MemberListView::paintEvent(QPaintEvent*) {
  painted_ = 0;
  if (members_.isEmpty()) return;
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const double w = width() / scale();
  const double h = height() / scale();
  const qint64 now = timers_.nowMs();
  // Scrolled to 200 in a view 400 high, rows (200 - 12) / 64 = 2 to (600 - 12) / 64 = 9 are
  // painted. The bounds matter at the top, where the first value is negative, and in a short list.
  const int first = std::max(0, int((scroll_ - kInset) / kRow));
  const int last = std::min(int(members_.size()) - 1, int((scroll_ + h - kInset) / kRow));
  // One card: rounded at the list's first and last rows only.
  const QRectF card(kInset, kInset - scroll_, w - 2 * kInset, kRow * double(members_.size()));
  QPainterPath shape;
  shape.addRoundedRect(card, kCorner, kCorner);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::card(t));
  p.save();
  p.setClipRect(QRectF(0, 0, w, h));
  p.drawPath(shape);
  // Cuts the focus and press washes of the end rows to the rounded corners.
  p.setClipPath(shape, Qt::IntersectClip);
  for (int row = first; row <= last; ++row) {
    const QRectF slot(card.left(), card.top() + kRow * row, card.width(), kRow);
    paintRow(p, t, row, slot, now);
    // Drawn after the row so that its wash does not cover the line.
    if (row > 0) {
      p.fillRect(QRectF(slot.left() + kTextLeft, slot.top(), slot.width() - kTextLeft, 0.6), Zk::line(t));
    }
  }
  p.restore();
  armTick(now, first, last);
}

// Takes the shortest wait of the rows in view: 30000 and 420 give 420. Rows out of view need no
// timer, since scrolling to them repaints and comes here again.
void MemberListView::armTick(qint64 now, int first, int last) {
  std::optional<qint64> wait;
  for (int row = first; row <= last && row < members_.size(); ++row) {
    const std::optional<qint64> next = mute_time::nextTick(members_[row].muteEndMs(), now);
    if (next && (!wait || *next < *wait)) wait = next;
  }
  if (!wait) {
    tick_.cancel();
    return;
  }
  const qint64 due = now + *wait;
  // A timer due no later is kept, as its repaint arms the next one.
  if (tick_.active() && tickDue_ <= due) return;
  tickDue_ = due;
  tick_ = timers_.singleShot(std::chrono::milliseconds(*wait), [this] {
    // Emptied so that the coming armTick() does not take the fired timer for a running one.
    tick_ = {};
    update();
  });
}

void MemberListView::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  // A taller view lowers the limit: 664 of content goes from 264 to 64 when the height grows from
  // 400 to 600.
  scroll_ = std::clamp(scroll_, 0.0, maxScroll());
}

void MemberListView::restyle() {
  // Makes every cached layout stale at once; each is reshaped when its row is next painted.
  ++style_;
  update();
}

void MemberListView::wheelEvent(QWheelEvent* e) {
  const double s = scale();
  // Pixel deltas are used when the device sends them. Otherwise a notch of 120 moves three lines
  // of 24, or 72.
  const double dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() / s : e->angleDelta().y() / 120.0 * 3 * 24;
  const double before = scroll_;
  scrollTo(scroll_ - dy);
  // At either end the event stays unaccepted, so a parent can scroll instead.
  e->setAccepted(scroll_ != before);
}

// Scrolls just far enough to show the row and the margin beside it. In a view 400 high, row 6 ends
// at 12 + 384 + 64 = 460, so the scroll becomes 460 + 12 - 400 = 72.
void MemberListView::moveFocus(int to) {
  if (members_.isEmpty()) return;
  focus_ = std::clamp(to, 0, int(members_.size()) - 1);
  const double top = kInset + kRow * focus_;
  const double h = height() / scale();
  if (top < scroll_) {
    scrollTo(top - kInset);
  } else if (top + kRow > scroll_ + h) {
    scrollTo(top + kRow + kInset - h);
  }
  update();
}

void MemberListView::keyPressEvent(QKeyEvent* e) {
  const bool menuKey = e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier));
  switch (e->key()) {
    case Qt::Key_Down:
      moveFocus(focus_ + 1);
      return;
    case Qt::Key_Up:
      moveFocus(focus_ < 0 ? 0 : focus_ - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (focus_ >= 0 && rows_.onTap) rows_.onTap(members_[focus_]);
      return;
    default:
      break;
  }
  if (menuKey && focus_ >= 0) {
    // menuAt() finds the row again from this point, so the centre keeps it clear of the edges.
    menuAt(mapToGlobal(rowRect(focus_).center()));
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void MemberListView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mousePressEvent(e);
  pressed_ = rowAt(e->position() / scale());
  update();
}

void MemberListView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mouseReleaseEvent(e);
  const int row = rowAt(e->position() / scale());
  // A tap needs press and release on the same row; dragging off cancels it.
  const bool tapped = row >= 0 && row == pressed_;
  pressed_ = -1;
  update();
  if (!tapped) return;
  focus_ = row;
  // The callback may replace the list; it gets its own copy.
  const GroupMember member = members_[row];
  if (rows_.onTap) rows_.onTap(member);
}

void MemberListView::menuAt(QPointF global) {
  // Keeps the release that follows a long press from also counting as a tap.
  pressed_ = -1;
  const int row = rowAt(mapFromGlobal(global) / scale());
  if (row < 0) return;
  focus_ = row;
  update();
  const GroupMember member = members_[row];
  if (rows_.onMenu) rows_.onMenu(member, QRect(global.toPoint(), QSize(1, 1)));
}
