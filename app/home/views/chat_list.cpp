/*
 * Paints a scrolling list of chats as one widget, without a child widget per row, and turns mouse,
 * touch, wheel and key input into opening, swiping, panning and refreshing. ChatList puts the
 * header, search field and alerts slot above it and passes its inputs down; setInputs() replaces
 * the rows, and painting takes shaped text from a cache that is checked against each row's
 * revision. Swipes run through ChatSwipe, which knows rows by key, while focus, hover and press
 * are row indexes. Geometry is in logical units, widget pixels divided by scale().
 */
#include "home/views/chat_list.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>
#include <cmath>

#include "home/views/chat_list_marks.h"
#include "kit/app_theme.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_text_field.h"
#include "core/clock.h"

using l10n::L;

namespace {

// Logical units. The text column starts at 12 + 54 + 12 = 78, and kPullFire is how far the wheel
// has to pull past the top before a refresh starts.
constexpr double kRow = 72, kAvatar = 54, kPadX = 12, kTextLeft = kPadX + kAvatar + 12, kRightPad = 14;
constexpr double kSection = 32, kEmpty = 280, kPullFire = 120;
// Of a 16 ms frame, what laying out rows that come into view may take.
constexpr qint64 kLayoutBudgetMs = 6;

QColor accentWash(const QvTheme& t, double alpha) {
  QColor c = Zk::accent(t);
  c.setAlphaF(alpha);
  return c;
}

// The open row of a window's lists, kept by the window so that it ends with
// it and every other window keeps its own.
class WindowOpenRow : public QObject {
 public:
  explicit WindowOpenRow(QWidget* window) : QObject(window) { setObjectName(name()); }
  static QString name() { return QStringLiteral("chatSwipeOpenRow"); }
  // Finds the window's holder or makes it on first use. The cast rests on no other direct child of
  // the window carrying this name. The lookup goes by the window the widget is in at the time of
  // the call.
  static ChatSwipe::OpenRow* of(QWidget* inside) {
    QWidget* window = inside->window();
    auto* kept = static_cast<WindowOpenRow*>(window->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
    if (!kept) kept = new WindowOpenRow(window);
    return &kept->row;
  }
  ChatSwipe::OpenRow row;
};

}  // namespace

void ChatListView::setTypingPainter(TypingPainter painter) { typingPainter_ = std::move(painter); }

ChatListView::ChatListView(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("chatList"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Qt no longer clears the background with this set, so paintEvent() has to fill the whole dirty
  // area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Fingers swipe rows, tap them and pan the list.
  setAttribute(Qt::WA_AcceptTouchEvents);
  setAccessibleName(L(QStringLiteral("聊天")));
  typingTimer_.setInterval(400);
  connect(&typingTimer_, &QTimer::timeout, this, [this] { tickTyping(); });
  pullReset_.setSingleShot(true);
  pullReset_.setInterval(400);
  // Each wheel step past the top restarts this timer, so a pull left alone for 400 ms is
  // forgotten.
  connect(&pullReset_, &QTimer::timeout, this, [this] { pull_ = 0; });
  spinTimer_.setInterval(50);
  connect(&spinTimer_, &QTimer::timeout, this, [this] {
    ++spin_;
    // The spinner's disc reaches from 4 to 40 units, so the top 48 are all that needs repainting
    // at each tick.
    update(QRect(0, 0, width(), px(48)));
  });
  swipe_ = new ChatSwipe(this);
  swipe_->shareOpenRow([this] { return WindowOpenRow::of(this); });
  // ChatSwipe names rows by key and indexes shift when the rows are replaced, so the row is looked
  // up at each signal.
  connect(swipe_, &ChatSwipe::offsetChanged, this, [this](const QString& key) {
    for (int i = 0; i < in_.rows.size(); ++i)
      if (in_.rows[i].key == key) updateRow(i);
  });
  connect(swipe_, &ChatSwipe::openChanged, this, [this](const QString& key) {
    for (int i = 0; i < in_.rows.size(); ++i)
      if (in_.rows[i].key == key) updateRow(i);
  });
  // A wheel swipe without scroll phases ends when its events stop.
  wheelEnd_.setSingleShot(true);
  wheelEnd_.setInterval(150);
  connect(&wheelEnd_, &QTimer::timeout, this, [this] { endWheelSwipe(); });
}

// Hands ChatSwipe the present rows and their width, which in split mode loses the 6 units of
// margin on both sides. It has to run again whenever the rows or the width change, as setInputs()
// and resizeEvent() do.
void ChatListView::syncSwipe() {
  QList<ChatSwipe::RowInfo> rows;
  rows.reserve(in_.rows.size());
  for (const ChatRow& r : in_.rows) rows.append({r.key, r.builtIn});
  swipe_->setRows(rows, width() / scale() - (in_.split ? 12 : 0));
}

// The buttons from left to right. paintButtons() and buttonAt() both build on this list, so what
// is drawn and what is hit stay the same; a built-in row has two buttons instead of three. The
// first string of each is the word that onAction receives.
QList<ChatListView::SwipeButton> ChatListView::swipeButtons(const ChatRow& row) {
  QList<SwipeButton> out;
  if (!row.builtIn)
    out.append({QStringLiteral("delete"), L(row.group ? QStringLiteral("退出") : QStringLiteral("删除")), Zk::danger()});
  out.append({QStringLiteral("mute"), L(row.muted ? QStringLiteral("打开通知") : QStringLiteral("免打扰")),
              QColor::fromRgba(0xFF9AA4AE)});
  out.append({QStringLiteral("hide"), L(QStringLiteral("移除")), Zk::brand()});
  return out;
}

// The focused key has to be read before in_ is replaced, since focus_ only means something for the
// old rows. Scroll clamping, syncSwipe() and placeBelow() come last because they measure the new
// content.
void ChatListView::setInputs(Inputs in) {
  const QString focusKey = focus_ >= 0 && focus_ < in_.rows.size() ? in_.rows[focus_].key : QString();
  in_ = std::move(in);
  // Revisions are taken once per input, so that laidOut() can compare a stored number on every
  // paint instead of working it out again.
  revisions_.resize(in_.rows.size());
  for (int i = 0; i < in_.rows.size(); ++i) revisions_[i] = in_.rows[i].revision();
  // The focus follows its thread through a reorder.
  focus_ = -1;
  if (!focusKey.isEmpty()) {
    for (int i = 0; i < in_.rows.size(); ++i)
      if (in_.rows[i].key == focusKey) focus_ = i;
  }
  // Layouts of threads no longer listed go.
  if (cache_.size() > in_.rows.size() * 2 + 64) {
    QSet<QString> keys;
    for (const ChatRow& r : in_.rows) keys.insert(r.key);
    for (auto it = cache_.begin(); it != cache_.end();) it = keys.contains(it.key()) ? std::next(it) : cache_.erase(it);
  }
  const bool anyTyping =
      std::any_of(in_.rows.cbegin(), in_.rows.cend(), [](const ChatRow& r) { return !r.typing.isEmpty(); });
  // A running timer is left alone; starting it again at every input would keep pushing back the
  // next tick.
  if (anyTyping && !typingTimer_.isActive()) typingTimer_.start();
  if (!anyTyping) typingTimer_.stop();
  scroll_ = std::clamp(scroll_, 0.0, maxScroll());
  syncSwipe();
  placeBelow();
  update();
}

void ChatListView::setRowOffset(const QString& key, double dx) {
  // Zero is stored as no entry, which paintRow() reads back as 0 through value().
  if (dx == 0)
    offsets_.remove(key);
  else
    offsets_.insert(key, dx);
  for (int i = 0; i < in_.rows.size(); ++i)
    if (in_.rows[i].key == key) updateRow(i);
}

// A split row is 74 high, but paintRow() takes 1 off above and below, so the card itself keeps the
// 72.
double ChatListView::rowHeight() const { return kRow + (in_.split ? 2 : 0); }

double ChatListView::viewHeight() const { return height() / scale(); }

// The "聊天" header heads the matching threads only when there are any.
double ChatListView::topOf(int row) const {
  // While searching, row 3 starts at 32 + 3 * 72 = 248; otherwise at 216.
  return (in_.searching && !in_.rows.isEmpty() ? kSection : 0) + row * rowHeight();
}

// The height that scrolling is limited by. Without rows the placeholder text counts, except during
// a search, where only the widget below the threads does. That widget's hint is in widget pixels,
// hence the division.
double ChatListView::contentHeight() const {
  const bool rows = !in_.rows.isEmpty();
  double h = 0;
  if (rows)
    h = topOf(int(in_.rows.size()));
  else if (!in_.searching)
    h = kEmpty;
  if (in_.searching && in_.searchBelow) h += in_.searchBelow->sizeHint().height() / scale();
  return h + in_.bottomInset;
}

double ChatListView::maxScroll() const { return std::max(0.0, contentHeight() - viewHeight()); }

// In widget pixels, ready for update(). The rectangle is rounded outwards so that at a fractional
// scale no edge pixel is left unpainted.
QRect ChatListView::rowRect(int row) const {
  const double s = scale();
  const double y = topOf(row) - scroll_;
  return QRectF(0, y * s, width(), rowHeight() * s).toAlignedRect();
}

// Gives -1 over the search heading and below the last row. Scrolled by 100, a point at y 50 lies
// at 150 in the content, and 150 / 72 gives row 2.
int ChatListView::rowAt(QPointF logical) const {
  const double y = logical.y() + scroll_ - (in_.searching && !in_.rows.isEmpty() ? kSection : 0);
  // Tested before the cast, since int() rounds toward zero and would turn a point just above the
  // first row into row 0.
  if (y < 0) return -1;
  const int row = int(y / rowHeight());
  return row < in_.rows.size() ? row : -1;
}

// Scrolling by wheel, finger or key comes through here. scrolled() goes out only when the clamped
// position really changes; the clamping in setInputs() and resizeEvent() sets scroll_ directly and
// sends no signal.
void ChatListView::scrollTo(double y) {
  const double to = std::clamp(y, 0.0, maxScroll());
  if (to == scroll_) return;
  scroll_ = to;
  placeBelow();
  update();
  emit scrolled();
}

// Keeps the search results widget right under the last thread. It is a real child widget, not
// painted content, so it has to be moved after every change of scroll, rows or size.
void ChatListView::placeBelow() {
  if (!in_.searchBelow) return;
  QWidget* below = in_.searchBelow;
  if (!in_.searching) {
    below->hide();
    return;
  }
  if (below->parentWidget() != this) below->setParent(this);
  const double s = scale();
  const double y = topOf(int(in_.rows.size())) - scroll_;
  below->setGeometry(0, int(y * s), width(), below->sizeHint().height());
  // Needed after a change of parent too, because setParent() hides a widget.
  below->show();
}

// Whether the cached layout still fits everything it was shaped from: row content, width,
// language, theme, scale and split mode. A change in one of these needs no clearing of the cache,
// as the comparison fails and layoutOf() shapes the row again. Comparing the widths exactly works
// because both come from the same division. The row has to be a valid index.
bool ChatListView::laidOut(int row) const {
  const auto it = cache_.constFind(in_.rows[row].key);
  if (it == cache_.cend()) return false;
  const Layout& l = *it;
  const double s = scale();
  return l.revision == revisions_[row] && l.width == width() / s && l.lang == int(l10n::qvLang()) &&
         l.dark == theme()->dark && l.scale == s && l.split == in_.split;
}

// Returns the row's shaped text, making it first if laidOut() says no. The reference points into
// cache_, so use it up before laying out another row. The sizes reserved here have to match what
// paintRow() draws.
ChatListView::Layout& ChatListView::layoutOf(int row) {
  const ChatRow& r = in_.rows[row];
  Layout& l = cache_[r.key];
  if (laidOut(row)) return l;
  const QvThemeRef t = theme();
  const double s = scale();
  const double w = width() / s;
  const int lang = int(l10n::qvLang());
  const quint64 rev = revisions_[row];
  ++layouts_;
  l = Layout{};
  l.revision = rev;
  l.width = w;
  l.lang = lang;
  l.dark = t->dark;
  l.scale = s;
  l.split = in_.split;
  const double inset = in_.split ? 6 : 0;
  const double right = w - inset - kRightPad;
  const double left = inset + kTextLeft;

  const QTransform scaled = QTransform::fromScale(s, s);

  // Right column: the time over the marks; no cap on the row's count.
  l.timeWidth = r.time.isEmpty() ? 0 : shapeLine(l.time, r.time, zk_style::font(13), scaled, 1e9);
  // The width of the marks at the right of the second line, each icon with its gap of 4. The pill
  // has 7 units of padding on both sides and is at least 22 wide, so a muted row with an 8-wide
  // count needs 19 + 22 = 41, which is where the leftmost mark starts in paintRow().
  double marks = 0;
  if (r.muted) marks += 15 + 4;
  if (r.pinned) marks += 15 + 4;
  if (r.mentioned) marks += 20 + 4;
  if (r.unread > 0) {
    l.pillWidth = std::max(22.0, shapeLine(l.pill, QString::number(r.unread), zk_style::font(12, 600), scaled, 1e9) + 14);
    marks += l.pillWidth;
  }
  const double column = std::max(l.timeWidth, marks);

  // Title line.
  const double titleRoom = right - column - 8 - left - (r.channel ? 21 : 0) - (r.starred ? 20 : 0);
  l.titleWidth = shapeLine(l.title, r.title, zk_style::font(16, 600), scaled, titleRoom);

  // Second line: the marks before it, then typing, the draft or the preview.
  double lineLeft = left;
  // A 12-unit delivery mark or an 18-unit sender picture, each with a gap of 4; paintRow() steps
  // by the same amounts.
  if (r.delivery != 0) lineLeft += 16;
  if (!r.senderLabel.isEmpty()) lineLeft += 22;
  l.lineLeft = lineLeft;
  const QFont lineFont = zk_style::font(15);
  double room = std::max(0.0, right - marks - 8 - lineLeft);
  const QString draft = r.draft.trimmed();
  // A draft takes the place of the preview, and one made of blanks only counts as none. Its red
  // mark is shaped first and the text gets what room is left. With someone typing both stay empty,
  // because paintRow() draws that line live.
  if (r.typing.isEmpty() && !draft.isEmpty()) {
    room = std::max(0.0, room - shapeLine(l.draftMark, L(QStringLiteral("草稿：")), lineFont, scaled, room));
    QString oneLine = draft;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shapeLine(l.line, oneLine, lineFont, scaled, room);
  } else if (r.typing.isEmpty()) {
    shapeLine(l.line, r.preview, lineFont, scaled, room);
  }
  return l;
}

// Reports what painting would show, read from the same layout, so cut titles and previews come
// back cut. An index out of range gives an empty result.
ChatListView::Shown ChatListView::shown(int row) {
  Shown out;
  if (row < 0 || row >= in_.rows.size()) return out;
  const ChatRow& r = in_.rows[row];
  const Layout& l = layoutOf(row);
  const QvTheme& t = *theme();
  out.title = l.title.text();
  out.line = (l.draftMark.text().isEmpty() ? QString() : l.draftMark.text()) + l.line.text();
  out.draftMark = !l.draftMark.text().isEmpty();
  out.time = l.time.text();
  out.pill = l.pill.text();
  const bool grey = r.muted && !r.mentioned;
  out.timeColor = r.unread > 0 && !grey ? Zk::accent(t) : Zk::sub(t);
  out.pillColor = grey ? Zk::sub(t) : Zk::accent(t);
  return out;
}

void ChatListView::paintRow(QPainter& p, const QvTheme& t, int row, const QRectF& slot) {
  const ChatRow& r = in_.rows[row];
  Layout& l = layoutOf(row);
  ++painted_;
  const double inset = in_.split ? 6 : 0;
  QRectF box = in_.split ? slot.adjusted(6, 1, -6, -1) : slot;
  p.save();
  if (in_.split) {
    // The clip is set before the row is shifted, so a swiped card stays inside its rounded
    // outline.
    QPainterPath clip;
    clip.addRoundedRect(box, 14, 14);
    p.setClipPath(clip, Qt::IntersectClip);
  }
  // The action buttons are painted first and the row is then drawn over them, moved left by the
  // revealed width.
  const double revealed = swipe_->offset(r.key);
  if (revealed > 0) {
    paintButtons(p, r, box, revealed);
    p.translate(-revealed, 0);
  }
  const double dx = offsets_.value(r.key);
  // Background: current over pinned; hover and keyboard focus wash over either.
  QColor fill = Zk::surface(t);
  if (r.current)
    fill = Zk::pick(t);
  else if (r.pinned)
    fill = QColor::fromRgbF(fill.redF() * 0.94 + Zk::accent(t).redF() * 0.06,
                            fill.greenF() * 0.94 + Zk::accent(t).greenF() * 0.06,
                            fill.blueF() * 0.94 + Zk::accent(t).blueF() * 0.06);
  p.fillRect(box, fill);
  if ((row == hover_ || (row == focus_ && hasFocus())) && !r.current) p.fillRect(box, Zk::hoverWash(t));
  if (row == focus_ && hasFocus()) {
    p.setPen(QPen(accentWash(t, 0.6), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), in_.split ? 13 : 4, in_.split ? 13 : 4);
  }
  if (!r.current && !in_.split) p.fillRect(QRectF(72, slot.bottom() - 1, slot.width() - 72, 1), Zk::line(t));
  // From here on only the contents move by dx; background, focus ring and divider were drawn in
  // place.
  p.translate(dx, 0);

  const double top = box.top() + (box.height() - kRow) / 2;
  // Avatar or the built-in icon.
  const QRectF avatar(inset + kPadX, top + (kRow - kAvatar) / 2, kAvatar, kAvatar);
  if (r.icon != ChatRow::Icon::none) {
    QLinearGradient g(avatar.topLeft(), avatar.bottomRight());
    if (r.icon == ChatRow::Icon::campaign) {
      g.setColorAt(0, QColor::fromRgba(0xFFFFB347));
      g.setColorAt(1, QColor::fromRgba(0xFFFF7043));
    } else {
      g = Zk::brandGradient(avatar);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(avatar);
    const QRectF icon(avatar.center() - QPointF(13, 13), QSizeF(26, 26));
    if (r.icon == ChatRow::Icon::campaign)
      zk_icons::paint(p, zk_icons::Icon::megaphone, icon, Qt::white);
    else
      chat_list::paintFolder(p, icon, Qt::white);
  } else {
    chat_list::paintAvatar(p, avatar, r.title, r.face, r.colorIndex, this);
  }
  if (const QString mark = r.autoDeleteDays > 0 ? zk_style::autoDeleteMark(r.autoDeleteDays) : QString();
      !mark.isEmpty()) {
    // The kit's auto-delete badge in its large form, over the avatar's
    // corner and 2 px outside it.
    const bool three = mark.size() >= 3;
    const QFont f = zk_style::font(three ? 8 : 10, 700);
    // One or two characters use the larger font with less padding. At the least width of 22 the
    // badge is as wide as it is high, which makes it a circle.
    const double w = std::max(22.0, QFontMetricsF(f).horizontalAdvance(mark) + 2 * (three ? 4 : 2));
    const QRectF badge(avatar.right() + 2 - w, avatar.bottom() + 2 - 22, w, 22);
    const QColor ink = QColor::fromRgba(0xFF0F1623);
    p.setBrush(Qt::white);
    p.setPen(QPen(ink, 1.2));
    const QRectF pill = badge.adjusted(0.6, 0.6, -0.6, -0.6);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setPen(ink);
    p.setFont(f);
    p.drawText(pill, Qt::AlignCenter, mark);
  }

  // The same edge that layoutOf() measures to: in split mode the box already ends 6 units early,
  // giving the width less 20 in both places.
  const double right = box.right() - kRightPad - (in_.split ? 0 : inset);
  // Title line.
  double x = inset + kTextLeft;
  const double titleY = top + 13;
  if (r.channel) {
    zk_icons::paint(p, zk_icons::Icon::megaphone, QRectF(x, titleY + 2, 17, 17), Zk::sub(t));
    x += 21;
  }
  p.setPen(zk_style::isDeletedName(r.title) ? Zk::deletedGrey() : Zk::ink(t));
  p.setFont(zk_style::font(16, 600));
  p.drawStaticText(QPointF(x, titleY), l.title);
  if (r.starred) chat_list::paintStar(p, QRectF(x + l.titleWidth + 4, titleY + 3, 15, 15), Zk::accent(t));

  // Right column: time at the top, marks at the bottom.
  const bool grey = r.muted && !r.mentioned;
  if (!r.time.isEmpty()) {
    p.setPen(r.unread > 0 && !grey ? Zk::accent(t) : Zk::sub(t));
    p.setFont(zk_style::font(13));
    p.drawStaticText(QPointF(right - l.timeWidth, top + 15), l.time);
  }
  const double marksBottom = top + 15 + 42;
  // mx walks leftwards, so each mark sits next to the one before it and missing ones leave no gap.
  // Where it ends also limits the typing line below.
  double mx = right;
  if (r.unread > 0) {
    const QRectF pill(mx - l.pillWidth, marksBottom - 22, l.pillWidth, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(grey ? Zk::sub(t) : Zk::accent(t));
    p.drawRoundedRect(pill, 11, 11);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(12, 600));
    const QSizeF ts = l.pill.size();
    p.drawStaticText(QPointF(pill.center().x() - ts.width() / 2, pill.center().y() - ts.height() / 2), l.pill);
    mx -= l.pillWidth + 4;
  }
  if (r.mentioned) {
    const QRectF at(mx - 20, marksBottom - 21, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::accent(t));
    p.drawEllipse(at);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(13, 700));
    p.drawText(at.adjusted(0, -1, 0, -1), Qt::AlignCenter, QStringLiteral("@"));
    mx -= 24;
  }
  if (r.pinned) {
    chat_list::paintPin(p, QRectF(mx - 15, marksBottom - 18, 15, 15), Zk::sub(t));
    mx -= 19;
  }
  if (r.muted) {
    zk_icons::paint(p, zk_icons::Icon::speakerOff, QRectF(mx - 15, marksBottom - 18, 15, 15), Zk::sub(t));
    mx -= 19;
  }

  // Second line.
  const double lineY = top + 40;
  double lx = inset + kTextLeft;
  // Zero means no mark; -1 is a turning ring, -2 an error, 1 a single check, and other values a
  // double check.
  if (r.delivery != 0) {
    const QRectF mark(lx, lineY + 4, 12, 12);
    if (r.delivery == -1)
      chat_list::paintRing(p, mark, Zk::sub(t), spin_);
    else if (r.delivery == -2)
      zk_icons::paint(p, zk_icons::Icon::error, mark.adjusted(-1, -1, 1, 1), Zk::danger());
    else if (r.delivery == 1)
      zk_icons::paint(p, zk_icons::Icon::check, mark.adjusted(-1, -1, 1, 1), Zk::sub(t));
    else
      zk_icons::paint(p, zk_icons::Icon::doubleCheck, mark.adjusted(-1, -1, 1, 1), Zk::accent(t));
    lx += 16;
  }
  if (!r.senderLabel.isEmpty()) {
    chat_list::paintAvatar(p, QRectF(lx, lineY + 1, 18, 18), r.senderLabel, r.senderFace, -1, this);
    lx += 22;
  }
  if (!r.typing.isEmpty()) {
    // Typing text is cut at paint time instead of coming from the cache, because its dots change
    // with each tick.
    const QRectF area(lx, lineY, std::max(0.0, mx - 8 - lx), 20);
    if (typingPainter_) {
      typingPainter_(p, area, r.typing, typingPhase_, t);
    } else {
      p.setPen(Zk::accent(t));
      p.setFont(zk_style::font(15));
      // One to three dots in turn; phase 4 gives 4 % 3 + 1 = 2.
      const QString dots = QString(typingPhase_ % 3 + 1, QLatin1Char('.'));
      const QString text =
          r.typing.join(QStringLiteral("、")) + QLatin1Char(' ') + L(QStringLiteral("正在输入")) + dots;
      p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, area.width()));
    }
  } else {
    p.setFont(zk_style::font(15));
    if (!l.draftMark.text().isEmpty()) {
      p.setPen(Zk::danger());
      p.drawStaticText(QPointF(lx, lineY), l.draftMark);
      lx += l.draftMark.size().width();
      p.setPen(Zk::sub(t));
    } else {
      p.setPen(Zk::sub(t));
    }
    p.drawStaticText(QPointF(lx, lineY), l.line);
  }
  p.restore();
}

// The buttons keep their places at the right end of the row, and only the clip grows with the
// swipe, so they are uncovered from the right instead of sliding in.
void ChatListView::paintButtons(QPainter& p, const ChatRow& r, const QRectF& box, double revealed) {
  const QList<SwipeButton> buttons = swipeButtons(r);
  double x = box.right() - buttons.size() * ChatSwipe::kButton;
  p.save();
  p.setClipRect(QRectF(box.right() - revealed, box.top(), revealed, box.height()), Qt::IntersectClip);
  for (const SwipeButton& b : buttons) {
    const QRectF cell(x, box.top(), ChatSwipe::kButton, box.height());
    p.fillRect(cell, b.color);
    const double stack = 20 + 4 + 16;
    const double top = cell.center().y() - stack / 2;
    const QString icon = b.word == u"delete" ? QStringLiteral("delete")
                       : b.word == u"mute"   ? (r.muted ? QStringLiteral("notificationsOff") : QStringLiteral("notifications"))
                                             : QStringLiteral("visibilityOff");
    chat_list::paintActionIcon(p, icon, QRectF(cell.center().x() - 10, top, 20, 20), Qt::white);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(12, 600));
    p.drawText(QRectF(cell.left(), top + 24, cell.width(), 16), Qt::AlignCenter, b.label);
    x += ChatSwipe::kButton;
  }
  p.restore();
}

// The word of the button under a point, or an empty string. Only an open row answers, and only
// within its revealed part; the index is counted from the same left end at which paintButtons()
// starts. With three buttons, a point one and a half button widths in gives index 1.
QString ChatListView::buttonAt(int row, QPointF logical) const {
  if (row < 0 || row >= in_.rows.size()) return {};
  const ChatRow& r = in_.rows[row];
  if (!swipe_->isOpen(r.key)) return {};
  const double right = width() / scale() - (in_.split ? 6 : 0);
  const double revealed = swipe_->offset(r.key);
  if (logical.x() < right - revealed || logical.x() >= right) return {};
  const QList<SwipeButton> buttons = swipeButtons(r);
  const int index = int((logical.x() - (right - buttons.size() * ChatSwipe::kButton)) / ChatSwipe::kButton);
  return index >= 0 && index < buttons.size() ? buttons[index].word : QString();
}

void ChatListView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QvTheme& t = *theme();
  p.fillRect(e->rect(), Zk::surface(t));
  const double s = scale();
  p.scale(s, s);
  const double w = width() / s;
  // Back into logical units, the same as the painter after its scaling, so the rows can be
  // compared with it directly.
  const QRectF dirty(e->rect().x() / s, e->rect().y() / s, e->rect().width() / s, e->rect().height() / s);
  if (in_.searching && !in_.rows.isEmpty()) {
    const QRectF section(0, -scroll_, w, kSection);
    if (section.intersects(dirty)) {
      p.setPen(Zk::sub(t));
      p.setFont(zk_style::font(13, 600));
      p.drawText(section.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("聊天")));
    }
  }
  if (const QString text = emptyText(); !text.isEmpty()) {
    p.setPen(Zk::sub(t));
    p.setFont(zk_style::font(14));
    p.drawText(QRectF(0, -scroll_, w, kEmpty), Qt::AlignCenter, text);
  }
  const double h = rowHeight();
  // Starts at the first row that the dirty area can touch: scrolled by 300, a repaint from the top
  // begins at 300 / 72, row 4. The result is below zero while the search heading is in view, hence
  // the max.
  const int first = std::max(0, int((dirty.top() + scroll_ - topOf(0)) / h));
  // Rows are laid out within a part of the frame; the rest show their
  // background this frame and are laid out in the next ones.
  QElapsedTimer spent;
  spent.start();
  bool deferred = false;
  for (int i = first; i < in_.rows.size(); ++i) {
    const QRectF slot(0, topOf(i) - scroll_, w, h);
    if (slot.top() > dirty.bottom()) break;
    if (!slot.intersects(dirty)) continue;
    // Rows that are already laid out are painted whatever the time. The first row of the pass is
    // exempt from the budget, so a slow one cannot be put off again and again.
    if (!laidOut(i) && spent.elapsed() >= kLayoutBudgetMs && i > first) {
      deferred = true;
      continue;
    }
    paintRow(p, t, i, slot);
  }
  // The flag keeps it to one follow-up repaint at a time. The call is queued so that the repaint
  // is asked for after this one has ended, and it is dropped if the view is destroyed first.
  if (deferred && !layoutQueued_) {
    layoutQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          layoutQueued_ = false;
          update();
        },
        Qt::QueuedConnection);
  }
  if (refreshing_ || pull_ > 0) {
    // The arc grows with the pull up to 300 degrees: a pull of 60 gives half of that, 150. While
    // refreshing it stays full and turns by 40 degrees a tick; QPainter counts in sixteenths of a
    // degree.
    const double k = refreshing_ ? 1 : std::min(1.0, pull_ / kPullFire);
    const QRectF spinner(w / 2 - 12, 10, 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::card(t));
    p.drawEllipse(spinner.adjusted(-6, -6, 6, 6));
    p.setPen(QPen(Zk::accent(t), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(spinner, -spin_ * 40 * 16, int(300 * k) * 16);
  }
}

// Says nothing during a search, when the results widget below takes the space. The second wording
// is for a query without such a widget.
QString ChatListView::emptyText() const {
  if (!in_.rows.isEmpty() || in_.searching) return {};
  return in_.trimmedQuery.isEmpty() ? L(QStringLiteral("会话会出现在这里")) : L(QStringLiteral("没有找到"));
}

// A taller view or a changed width can leave scroll_ past the end, so it is clamped before
// placeBelow() uses it.
void ChatListView::resizeEvent(QResizeEvent*) {
  scroll_ = std::clamp(scroll_, 0.0, maxScroll());
  syncSwipe();
  placeBelow();
}

void ChatListView::restyle() {
  placeBelow();
  update();
}

void ChatListView::wheelEvent(QWheelEvent* e) {
  const double s = scale();
  // A horizontal trackpad scroll swipes the row under the pointer.
  const QPointF pixels = e->pixelDelta();
  // Once a swipe has begun, all wheel events belong to it until it ends, even mostly vertical
  // ones, so a slanted movement does not scroll the list halfway through.
  if (!wheelSwipe_.isEmpty() || (std::abs(pixels.x()) > std::abs(pixels.y()) && pixels.x() != 0)) {
    e->accept();
    if (wheelSwipe_.isEmpty()) {
      const int row = rowAt(e->position() / s);
      if (row < 0) return;
      wheelSwipe_ = in_.rows[row].key;
      samples_.clear();
      swipeX_ = 0;
      swipe_->dragStart(wheelSwipe_);
    }
    const double dx = pixels.x() / s;
    if (dx != 0) {
      swipeX_ += dx;
      trackSwipe(swipeX_, e->timestamp());
      swipe_->dragUpdate(wheelSwipe_, dx);
    }
    // Scroll phases end the swipe when the fingers lift or momentum begins. Without them each
    // event rearms wheelEnd_, which ends it after 150 ms of quiet.
    if (e->phase() == Qt::ScrollEnd || e->phase() == Qt::ScrollMomentum)
      endWheelSwipe();
    else
      wheelEnd_.start();
    return;
  }
  // One notch of a plain wheel, 120 in angle, makes 3 * 24 = 72 units, the height of one row
  // outside split mode.
  double dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() / s : e->angleDelta().y() / 120.0 * 3 * 24;
  if (dy == 0) {
    e->ignore();
    return;
  }
  e->accept();
  // At the top, upward scrolling adds to pull_ instead. One notch of 72 is not enough, and a
  // second within 400 ms reaches 144 and starts the refresh.
  if (dy > 0 && scroll_ <= 0 && !refreshing_) {
    // Past the top: the desktop's pull to refresh.
    pull_ += dy;
    pullReset_.start();
    if (pull_ >= kPullFire) {
      pull_ = 0;
      startRefresh();
    }
    update(QRect(0, 0, width(), px(48)));
    return;
  }
  pull_ = 0;
  scrollTo(scroll_ - dy);
}

// The wheel and F5 both come through here. A refresh under way is not started twice.
void ChatListView::startRefresh() {
  if (refreshing_ || !in_.onRefresh) return;
  runRefresh();
}

QCoro::Task<void> ChatListView::runRefresh() {
  QPointer<ChatListView> self(this);
  // The callback is copied into the coroutine, because setInputs() may replace in_ while the
  // refresh is still running.
  auto refresh = in_.onRefresh;
  refreshing_ = true;
  spinTimer_.start();
  update();
  co_await refresh();
  // The view may have been destroyed during the wait, so no member is touched before this test.
  if (!self) co_return;
  refreshing_ = false;
  spinTimer_.stop();
  update();
}

void ChatListView::updateRow(int row) {
  if (row >= 0 && row < in_.rows.size()) update(rowRect(row));
}

void ChatListView::tickTyping() {
  ++typingPhase_;
  // Only the rows with a typing line repaint.
  const double s = scale();
  for (int i = 0; i < in_.rows.size(); ++i) {
    if (in_.rows[i].typing.isEmpty()) continue;
    const QRect r = rowRect(i);
    // Rows outside the view are skipped, and of the others only the band of the second line is
    // repainted.
    if (r.bottom() < 0 || r.top() > height()) continue;
    update(QRect(0, r.top() + px(36), width(), int(std::ceil(24 * s))));
  }
}

// Scrolls no further than needed. The bottom inset does not count as visible: with a view of 600
// and an inset of 50, row 9 ends at 720 and the list scrolls to 720 - 550 = 170.
void ChatListView::ensureVisible(int row) {
  if (row < 0) return;
  const double top = topOf(row), bottom = top + rowHeight();
  const double view = viewHeight() - in_.bottomInset;
  if (top < scroll_)
    scrollTo(top);
  else if (bottom > scroll_ + view)
    scrollTo(bottom - view);
}

void ChatListView::moveFocus(int to) {
  if (in_.rows.isEmpty()) return;
  const int old = focus_;
  // Clamped, so Up on the first row and Down on the last stay where they are.
  focus_ = std::clamp(to, 0, int(in_.rows.size()) - 1);
  updateRow(old);
  ensureVisible(focus_);
  updateRow(focus_);
}

// A case that returns has used the key up; one that breaks hands it to the base class.
void ChatListView::keyPressEvent(QKeyEvent* e) {
  // A page leaves one row of overlap, and is never less than a row in a very low view.
  const double page = std::max(rowHeight(), viewHeight() - rowHeight());
  switch (e->key()) {
    case Qt::Key_Down:
      moveFocus(focus_ < 0 ? 0 : focus_ + 1);
      return;
    case Qt::Key_Up:
      moveFocus(focus_ < 0 ? 0 : focus_ - 1);
      return;
    case Qt::Key_Home:
      scrollTo(0);
      return;
    case Qt::Key_End:
      scrollTo(maxScroll());
      return;
    case Qt::Key_PageDown:
      scrollTo(scroll_ + page);
      return;
    case Qt::Key_PageUp:
      scrollTo(scroll_ - page);
      return;
    case Qt::Key_F5:
      startRefresh();
      return;
    case Qt::Key_Escape:
      if (!swipe_->openKey().isEmpty()) {
        swipe_->shut(swipe_->openKey());
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (focus_ >= 0 && focus_ < in_.rows.size() && in_.onOpen) in_.onOpen(in_.rows[focus_].key);
      return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
      // F10 opens the menu only together with Shift; the menu key needs no modifier.
      if (e->key() == Qt::Key_F10 && !(e->modifiers() & Qt::ShiftModifier)) break;
      if (focus_ >= 0 && focus_ < in_.rows.size() && in_.onMenu) {
        const QRect r = rowRect(focus_);
        in_.onMenu(in_.rows[focus_].key, QRect(mapToGlobal(r.center()), QSize(1, 1)));
      }
      return;
    default:
      break;
  }
  ZkWidget::keyPressEvent(e);
}

void ChatListView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  // A mouse drag can swipe a row but not pan the list, which is why the last argument is false. A
  // move used by a swipe leaves the hover as it is.
  if ((e->buttons() & Qt::LeftButton) && pointerMoved(at, e->timestamp(), false)) return;
  const int row = rowAt(at);
  if (row == hover_) return;
  updateRow(hover_);
  hover_ = row;
  updateRow(hover_);
}

// Decides what a held pointer is doing and returns whether the move was used. The first movement
// beyond 8 units settles it as a swipe or a pan, and it stays that until release. A press that
// began outside the rows cannot swipe.
bool ChatListView::pointerMoved(QPointF at, quint64 stamp, bool pans) {
  const QPointF moved = at - pressAt_;
  // A press moving sideways more than it moves down becomes a swipe.
  if (swiping_.isEmpty() && !panning_ && pressed_ >= 0 && pressed_ < in_.rows.size() && std::abs(moved.x()) > 8 &&
      std::abs(moved.x()) > std::abs(moved.y())) {
    swiping_ = in_.rows[pressed_].key;
    // Counting starts at the press, so the row also gets the distance covered before the swipe was
    // recognised: pressed at 200 and now at 188, the first update is -12.
    swipeX_ = pressAt_.x();
    samples_.clear();
    trackSwipe(swipeX_, stamp);
    swipe_->dragStart(swiping_);
  }
  if (!swiping_.isEmpty()) {
    const double dx = at.x() - swipeX_;
    swipeX_ = at.x();
    trackSwipe(swipeX_, stamp);
    swipe_->dragUpdate(swiping_, dx);
    return true;
  }
  // A finger moving down more than sideways pans the list.
  if (pans && !panning_ && std::abs(moved.y()) > 8) {
    panning_ = true;
    // A finger that panned must not open the row it lifts from, and without a pressed row
    // pointerReleased() does nothing.
    pressed_ = -1;
    panY_ = pressAt_.y();
  }
  if (panning_) {
    scrollTo(scroll_ - (at.y() - panY_));
    panY_ = at.y();
    return true;
  }
  return false;
}

// Keeps about the last 100 ms of positions for swipeVelocity(), but at least two, without which
// there would be no speed to work out.
void ChatListView::trackSwipe(double x, quint64 at) {
  samples_.append({at, x});
  while (samples_.size() > 2 && at - samples_.front().at > 100) samples_.removeFirst();
}

// px/s over the last 100 ms of movement; a pointer that stood still
// before its release flings nothing.
double ChatListView::swipeVelocity(quint64 releasedAt) const {
  if (samples_.size() < 2) return 0;
  const Sample& last = samples_.back();
  // Adding to the older time, not subtracting, keeps unsigned times from wrapping if the release
  // carries an earlier stamp.
  if (releasedAt > last.at + 40) return 0;
  const Sample& first = samples_.front();
  const double span = double(last.at - first.at);
  // From 200 to 140 in 60 ms gives -1000. Samples with the same stamp give 0 instead of a division
  // by zero.
  return span > 0 ? (last.x - first.x) / span * 1000 : 0;
}

void ChatListView::endWheelSwipe() {
  wheelEnd_.stop();
  // Taking the key out first makes a second call harmless, whether the timer or a scroll phase
  // ended the swipe.
  const QString key = std::exchange(wheelSwipe_, QString());
  if (key.isEmpty()) return;
  // The last sample's own time stands for the release, so the quiet time before wheelEnd_ fired
  // does not cancel the fling.
  const quint64 last = samples_.isEmpty() ? 0 : samples_.back().at;
  swipe_->dragEnd(key, swipeVelocity(last));
  samples_.clear();
}

bool ChatListView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // Touches are accepted here, so Qt does not also send them as mouse events, which would
      // handle the same press twice.
      return touched(static_cast<QTouchEvent*>(e));
    default:
      break;
  }
  // Escape reaches an open row before any window shortcut takes it.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape && !swipe_->openKey().isEmpty()) {
      // Accepting the override makes Qt send the key on as a normal press, and keyPressEvent()
      // then shuts the open row.
      e->accept();
      return true;
    }
  }
  return ZkWidget::event(e);
}

void ChatListView::leaveEvent(QEvent*) {
  updateRow(hover_);
  hover_ = -1;
}

void ChatListView::mousePressEvent(QMouseEvent* e) {
  // Secondary clicks reach the menu through the long-press wrapper.
  pointerPressed(e->position() / scale(), e->button() == Qt::LeftButton);
}

void ChatListView::menuAt(QPointF global) {
  // The finger that held the row for its menu moves nothing afterwards.
  pressed_ = -1;
  // With the finger forgotten, touched() skips the rest of its moves and its release, so no row
  // opens under the menu.
  touchId_.reset();
  panning_ = false;
  const int row = rowAt(mapFromGlobal(global) / scale());
  if (row < 0 || !in_.onMenu) return;
  in_.onMenu(in_.rows[row].key, QRect(global.toPoint(), QSize(1, 1)));
}

void ChatListView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    pointerReleased(e->position() / scale(), e->timestamp());
    return;
  }
  pressed_ = -1;
}

// Starts a gesture afresh. A press that is not primary leaves pressed_ at -1, so it can neither
// swipe nor open.
void ChatListView::pointerPressed(QPointF at, bool primary) {
  pressAt_ = at;
  swiping_.clear();
  panning_ = false;
  pressed_ = primary ? rowAt(pressAt_) : -1;
}

// Ends a gesture. A swipe settles by its speed; otherwise it counts as a tap only if it ends on
// the row where it began, and then goes to a revealed button, to closing an uncovered row, or to
// onOpen, in this order.
void ChatListView::pointerReleased(QPointF at, quint64 stamp) {
  panning_ = false;
  if (!swiping_.isEmpty()) {
    const QString key = std::exchange(swiping_, QString());
    pressed_ = -1;
    swipe_->dragEnd(key, swipeVelocity(stamp));
    samples_.clear();
    return;
  }
  const int row = rowAt(at);
  if (row >= 0 && row == pressed_) {
    pressed_ = -1;
    const QString key = in_.rows[row].key;
    // An open row: its buttons act once it sprang shut; a click on the
    // row itself only closes it.
    if (const QString word = buttonAt(row, at); !word.isEmpty()) {
      QPointer<ChatListView> self(this);
      // The closing runs on after this returns, so the view is held through a QPointer, and
      // onAction is read at that later time from the inputs then set.
      swipe_->closeThen(key, [self, key, word] {
        if (self && self->in_.onAction) self->in_.onAction(key, word);
      });
      return;
    }
    if (swipe_->offset(key) > ChatSwipe::kCovered) {
      swipe_->tapCovered(key);
      return;
    }
    if (in_.onOpen) in_.onOpen(key);
    return;
  }
  pressed_ = -1;
}

bool ChatListView::touched(QTouchEvent* e) {
  if (e->type() == QEvent::TouchCancel) {
    // The system took the touch: a swipe settles where its offset says.
    if (!swiping_.isEmpty()) swipe_->dragEnd(std::exchange(swiping_, QString()), 0);
    samples_.clear();
    touchId_.reset();
    pressed_ = -1;
    panning_ = false;
    return true;
  }
  // One finger drives the list; the others are ignored until it lifts.
  for (const QEventPoint& point : e->points()) {
    // Mapped from the global position, then to logical units as the mouse handlers do.
    const QPointF at = mapFromGlobal(point.globalPosition()) / scale();
    if (point.state() == QEventPoint::Pressed) {
      // A further finger is passed over while one is tracked.
      if (touchId_) continue;
      touchId_ = point.id();
      pointerPressed(at, true);
      continue;
    }
    if (!touchId_ || *touchId_ != point.id()) continue;
    if (point.state() == QEventPoint::Updated) {
      pointerMoved(at, e->timestamp(), true);
    } else if (point.state() == QEventPoint::Released) {
      touchId_.reset();
      pointerReleased(at, e->timestamp());
    }
  }
  e->accept();
  return true;
}

void ChatListView::focusInEvent(QFocusEvent*) {
  // Focus starts on the topmost row in view. rowAt() gives -1 when the search heading is there,
  // and the clamp turns that into the first row.
  if (focus_ < 0 && !in_.rows.isEmpty()) focus_ = std::clamp(rowAt(QPointF(0, 0)), 0, int(in_.rows.size()) - 1);
  updateRow(focus_);
}

void ChatListView::focusOutEvent(QFocusEvent*) { updateRow(focus_); }

void ChatListView::focusKey(const QString& key) {
  for (int i = 0; i < in_.rows.size(); ++i) {
    if (in_.rows[i].key != key) continue;
    // Done before setFocus(), so focusInEvent() finds a row already chosen and does not pick the
    // topmost.
    moveFocus(i);
    setFocus(Qt::OtherFocusReason);
    return;
  }
}

// ---------------------------------------------------------------- ChatList

namespace {

// The list field's Escape: a field holding text is emptied and keeps the
// focus; an empty one gives the focus up. Either way the key stops here.
class SearchEscape : public QObject {
 public:
  SearchEscape(QLineEdit* field, std::function<void()> cleared) : QObject(field), field_(field), cleared_(std::move(cleared)) {
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Escape) return false;
    if (!field_->text().isEmpty()) {
      // clear() does not emit textEdited, so the owner learns of the emptied query only through
      // cleared_.
      field_->clear();
      cleared_();
    } else {
      field_->clearFocus();
    }
    return true;
  }

 private:
  QLineEdit* field_;
  std::function<void()> cleared_;
};

}  // namespace

// Stacks header, search field, alerts slot and list; the list alone stretches. The callbacks
// connected here read in_ when they run, so setInputs() can replace the inputs without connecting
// anything again.
ChatList::ChatList(QWidget* parent, TimerSource& timers) : ZkWidget(parent) {
  setObjectName(QStringLiteral("chatListTab"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  header_ = new Header(this);
  search_ = new ZkTextField(L(QStringLiteral("搜索")), std::nullopt, this);
  search_->setObjectName(QStringLiteral("listSearch"));
  new SearchEscape(search_, [this] {
    if (in_.onClearQuery) in_.onClearQuery();
  });
  alerts_ = new QWidget(this);
  alerts_->setObjectName(QStringLiteral("alertsOffSlot"));
  auto* alertsBox = new QVBoxLayout(alerts_);
  alertsBox->setContentsMargins(0, 0, 0, 0);
  view_ = new ChatListView(this);
  // A touch held on a row, or a secondary click, opens the row's menu at
  // the pointer.
  auto at = std::make_shared<QPointF>();
  QvLongPress::Handlers press;
  // The long press itself brings no position, so its start leaves one in a point that both
  // handlers share.
  press.onLongPressStart = [at](QPointF global) { *at = global; };
  press.onLongPress = [this, at] { view_->menuAt(*at); };
  press.onRightClick = [this](QPointF global, QPointF) { view_->menuAt(global); };
  longPress_ = new QvLongPress(view_, std::move(press), this, timers);
  auto* searchRow = new QWidget(this);
  auto* searchBox = new QVBoxLayout(searchRow);
  searchBox->setContentsMargins(px(12), px(2), px(12), px(6));
  searchBox->addWidget(search_);
  box->addWidget(header_);
  box->addWidget(searchRow);
  box->addWidget(alerts_);
  box->addWidget(longPress_, 1);
  // Tab order: search field, list, then whatever follows the tab body.
  setTabOrder(search_, view_);
  // textEdited reports only the user's typing, so the setText() in setInputs() does not come back
  // as a new query.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (in_.onQuery) in_.onQuery(text);
  });
}

void ChatList::setInputs(Inputs in) {
  in_ = std::move(in);
  Header::Inputs h;
  h.title = L(QStringLiteral("聊天"));
  h.subtitle = in_.ownName;
  h.link = in_.link;
  h.onRetry = in_.onRetry;
  h.onAddFriend = in_.onAddFriend;
  h.onScan = in_.onScan;
  h.onCreateGroup = in_.onCreateGroup;
  h.onCreateChannel = in_.onCreateChannel;
  h.onDownloads = in_.onDownloads;
  h.hasDownloads = in_.hasDownloads;
  h.downloads = in_.downloads;
  header_->setInputs(std::move(h));
  // Set only when it differs, because setText() moves the cursor to the end and would disturb
  // someone typing in the middle.
  if (search_->text() != in_.query) search_->setText(in_.query);
  ChatListView::Inputs list = in_.list;
  // A handler set on the list itself goes before the general one.
  if (!list.onAction) list.onAction = in_.onAction;
  list.trimmedQuery = in_.query.trimmed();
  // Worked out here, whatever the list inputs said: a search needs both a results widget and a
  // query that is not just blanks.
  list.searching = list.searchBelow && !list.trimmedQuery.isEmpty();
  view_->setInputs(std::move(list));
}
