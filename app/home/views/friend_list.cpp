/*
 * Builds, paints and drives the friends tab: a header, a search field, five entry tiles and a body
 * that is a spinner, the friends card or a hint. Data enters through FriendList::setInputs, which
 * keeps it in in_, refills the header, the field and the tiles, and lets placeBody swap the body
 * when its kind or its people changed. Taps, menus and typing leave through the handlers held in
 * those inputs. Tiles and rows share reveal and walk, so the arrow keys cross from one kind to the
 * other. A wheel pull past the top starts the refresh coroutine, one at a time.
 */
#include "home/views/friend_list.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "gates/gate_parts.h"
#include "home/views/chat_list.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "social/qv_id.h"

using gate_parts::GateButton;
using gate_parts::GateLabel;
using gate_parts::Spinner;
using l10n::L;

namespace {

// The entries' marks, drawn white into `box`.
void paintMark(QPainter& p, EntryTile::Mark mark, const QRectF& box) {
  // Marks are laid out in fractions of the box's width, on both axes, so the box has to be square.
  // In the tile's 18 wide box, 0.08 is 1.44.
  const double w = box.width();
  const auto at = [&](double x, double y) { return QPointF(box.left() + x * w, box.top() + y * w); };
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  switch (mark) {
    case EntryTile::Mark::campaign:
      zk_icons::paint(p, zk_icons::Icon::megaphone, box, Qt::white);
      break;
    case EntryTile::Mark::folder: {
      QPainterPath path;
      path.addRoundedRect(QRectF(at(0.08, 0.22), at(0.92, 0.82)), 0.08 * w, 0.08 * w);
      path.addRoundedRect(QRectF(at(0.08, 0.16), at(0.44, 0.32)), 0.06 * w, 0.06 * w);
      // The tab and the body of the folder overlap between 0.22 and 0.32. The path's default
      // odd-even fill would leave that band empty, so simplified() merges the two into one
      // outline.
      p.drawPath(path.simplified());
      break;
    }
    case EntryTile::Mark::addPerson: {
      p.drawEllipse(QRectF(at(0.20, 0.12), at(0.52, 0.44)));
      QPainterPath body;
      body.addRoundedRect(QRectF(at(0.06, 0.52), at(0.66, 0.86)), 0.16 * w, 0.16 * w);
      p.drawPath(body);
      p.drawRect(QRectF(at(0.74, 0.26), at(0.82, 0.58)));
      p.drawRect(QRectF(at(0.62, 0.38), at(0.94, 0.46)));
      break;
    }
    case EntryTile::Mark::groups: {
      p.drawEllipse(QRectF(at(0.36, 0.14), at(0.64, 0.42)));
      p.drawEllipse(QRectF(at(0.08, 0.26), at(0.28, 0.46)));
      p.drawEllipse(QRectF(at(0.72, 0.26), at(0.92, 0.46)));
      QPainterPath bodies;
      bodies.addRoundedRect(QRectF(at(0.26, 0.50), at(0.74, 0.82)), 0.12 * w, 0.12 * w);
      bodies.addRoundedRect(QRectF(at(0.02, 0.54), at(0.30, 0.78)), 0.08 * w, 0.08 * w);
      bodies.addRoundedRect(QRectF(at(0.70, 0.54), at(0.98, 0.78)), 0.08 * w, 0.08 * w);
      // The outer bodies overlap the middle one by 0.04 on either side, so these too are merged
      // before filling.
      p.drawPath(bodies.simplified());
      break;
    }
    case EntryTile::Mark::podcasts: {
      p.drawEllipse(QRectF(at(0.40, 0.36), at(0.60, 0.56)));
      p.drawRect(QRectF(at(0.46, 0.58), at(0.54, 0.90)));
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(Qt::white, 0.08 * w, Qt::SolidLine, Qt::RoundCap));
      // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. Each arc
      // starts at 210 at the lower left and runs 240 clockwise over the top to -30, which leaves
      // the lowest 120 degrees open around the stem.
      p.drawArc(QRectF(at(0.24, 0.20), at(0.76, 0.72)), 210 * 16, -240 * 16);
      p.drawArc(QRectF(at(0.08, 0.04), at(0.92, 0.88)), 210 * 16, -240 * 16);
      break;
    }
  }
  p.restore();
}

void paintStar(QPainter& p, const QRectF& box, const QColor& color) {
  QPainterPath star;
  const QPointF c = box.center();
  const double outer = box.width() / 2, inner = outer * 0.45;
  // Ten corners, 36 degrees apart, alternate between the outer and the inner radius. The first is
  // at -90 degrees, which points up because y grows downwards. A box 17 wide gives radii of 8.5
  // and 3.825.
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 ? inner : outer;
    const double a = (-90 + i * 36) * M_PI / 180;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0) star.moveTo(pt);
    else star.lineTo(pt);
  }
  star.closeSubpath();
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(star);
  p.restore();
}

}  // namespace

// --------------------------------------------------------------- EntryTile

EntryTile::EntryTile(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("entryTile"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void EntryTile::setInputs(Inputs in) {
  in_ = std::move(in);
  setAccessibleName(in_.title);
  update();
}

// Follows the same precedence as paintEvent: a count of 1 or more hides the value, and a count of
// 0 lets the value through.
QString EntryTile::trailing() const {
  if (in_.count >= 1) return QString::number(in_.count);
  return in_.value;
}

QSize EntryTile::sizeHint() const { return {px(320), px(54)}; }

void EntryTile::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  // Size in unscaled units, the ones in which the numbers below are given.
  const double w = width() / scale(), h = height() / scale();
  // The accent of the current page wins over the hover and focus fill, and the colours further
  // down switch to white on it.
  if (in_.current) {
    p.fillRect(QRectF(0, 0, w, h), Zk::accent(t));
  } else if (hover_ || hasFocus()) {
    p.fillRect(QRectF(0, 0, w, h), Zk::hover(t));
  }
  const QRectF tile(14, (h - 32) / 2, 32, 32);
  p.setPen(Qt::NoPen);
  p.setBrush(in_.tone.gradient(tile));
  p.drawRoundedRect(tile, 9.6, 9.6);
  paintMark(p, in_.icon, QRectF(tile.left() + 7, tile.top() + 7, 18, 18));

  // `right` is the edge still free, moved leftwards by each item drawn at the end; the title gets
  // what remains. At a width of 320 it starts at 310, the chevron leaves 288, and a 20 wide pill
  // spans 264 to 284 and leaves 256.
  double right = w - 10;
  if (!in_.current) {
    zk_icons::paint(p, zk_icons::Icon::chevronRight, QRectF(right - 22, (h - 22) / 2, 22, 22), Zk::faint(t));
    right -= 22;
  }
  if (in_.count >= 1) {
    QFont f = zk_style::font(12, 600);
    const QString n = QString::number(in_.count);
    // The pill is never narrower than its height of 20, so that a single digit sits in a circle
    // and longer numbers stretch it with 6 on each side.
    const double pw = std::max(20.0, QFontMetricsF(f).horizontalAdvance(n) + 12);
    const QRectF pill(right - 4 - pw, (h - 20) / 2, pw, 20);
    p.setBrush(in_.current ? QColor(Qt::white) : Zk::danger());
    p.drawRoundedRect(pill, 10, 10);
    p.setFont(f);
    p.setPen(in_.current ? Zk::accent(t) : QColor(Qt::white));
    p.drawText(pill, Qt::AlignCenter, n);
    right = pill.left() - 8;
  } else if (!in_.value.isEmpty()) {
    QFont f = zk_style::font(15, 400);
    const double vw = QFontMetricsF(f).horizontalAdvance(in_.value);
    const QRectF box(right - 4 - vw, 0, vw, h);
    p.setFont(f);
    QColor c = in_.current ? QColor(255, 255, 255, 178) : Zk::sub(t);
    p.setPen(c);
    p.drawText(box, Qt::AlignVCenter | Qt::AlignRight, in_.value);
    right = box.left() - 8;
  }
  const double left = tile.right() + 14;
  const QFont title = zk_style::font(16, 500);
  const QFontMetricsF fm(title);
  // Room for the star, a gap of 4 and its 17, is taken off before the title is shortened, so a
  // long title cannot push the star out.
  const double star = in_.starred ? 4 + 17 : 0;
  // A very narrow row can leave less than nothing for the title; the width is held at 0 then.
  const QString shown = fm.elidedText(in_.title, Qt::ElideRight, std::max(0.0, right - left - star));
  p.setFont(title);
  p.setPen(in_.current ? QColor(Qt::white) : Zk::ink(t));
  p.drawText(QRectF(left, 0, right - left, h), Qt::AlignVCenter | Qt::AlignLeft, shown);
  if (in_.starred) {
    // Measured on the shortened text, so the star follows directly after what is really drawn.
    const double x = left + fm.horizontalAdvance(shown) + 4;
    paintStar(p, QRectF(x, (h - 17) / 2, 17, 17), in_.current ? QColor(Qt::white) : Zk::accent(t));
  }
}

void EntryTile::mouseReleaseEvent(QMouseEvent* e) {
  // A tap counts on release and inside the tile: dragging off before letting go cancels it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && in_.onTap) in_.onTap();
}

namespace {

// A row that takes the keyboard comes into view.
void reveal(QWidget* w) {
  // Climbs to the nearest enclosing scroll area and stops there; without one nothing happens.
  for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) return scroll->ensureWidgetVisible(w, 0, 0);
  }
}

// Up and Down walk the entries and rows as Tab does.
bool walk(QWidget* w, QKeyEvent* e) {
  // Arrows on the keypad carry KeypadModifier, so that one is let through; with Shift, Ctrl or the
  // like the key is left to the caller.
  if (e->modifiers() & ~Qt::KeypadModifier) return false;
  if (e->key() != Qt::Key_Down && e->key() != Qt::Key_Up) return false;
  QWidget* next = w;
  // The focus chain is a ring through the whole window, so the loop steps over other widgets, such
  // as the search field, and over hidden tiles, and ends at the latest back at w. It also means
  // that Down on the last row wraps round to the first visible tile.
  do {
    next = e->key() == Qt::Key_Down ? next->nextInFocusChain() : next->previousInFocusChain();
  } while (next != w && !((qobject_cast<EntryTile*>(next) || qobject_cast<FriendRow*>(next)) && next->isVisible()));
  if (next != w) next->setFocus(e->key() == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // The key counts as used even when there was no other row to go to.
  return true;
}

}  // namespace

void EntryTile::keyPressEvent(QKeyEvent* e) {
  if (walk(this, e)) return;
  // Without a handler the key is passed on to the base class. Space taps a tile, but has no such
  // meaning on a FriendRow.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && in_.onTap) {
    in_.onTap();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void EntryTile::focusInEvent(QFocusEvent*) {
  reveal(this);
  update();
}

void EntryTile::focusOutEvent(QFocusEvent*) { update(); }

void EntryTile::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void EntryTile::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// --------------------------------------------------------------- FriendRow

FriendRow::FriendRow(Person person, std::function<void(const Person&)> onOpen,
                     std::function<void(const Person&, QRect)> onMenu, QWidget* parent)
    : ZkWidget(parent), person_(std::move(person)), onOpen_(std::move(onOpen)), onMenu_(std::move(onMenu)) {
  setObjectName(QStringLiteral("friendRow"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(person_.title());
  auto* avatar = new ZkAvatar(person_.title(), 22, person_.faceURL, std::nullopt, false, this);
  // Presses on the face go to the row beneath, so the avatar is part of the row's tap area.
  avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  avatar->setGeometry(px(14), px(10), px(44), px(44));
}

QString FriendRow::line() const { return L(QStringLiteral("用户 ID %s"), qv_id::qvPublicId(person_.customID, person_.userID)); }

QSize FriendRow::sizeHint() const { return {px(320), px(64)}; }

void FriendRow::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const double w = width() / scale(), h = height() / scale();
  if (hover_ || hasFocus()) p.fillRect(QRectF(0, 0, w, h), Zk::hover(t));
  // The text starts at 70, after the avatar's left edge of 14, its 44 and a gap of 12; this has to
  // change together with the geometry set in the constructor.
  const double left = 14 + 44 + 12, right = w - 14;
  const QFont title = zk_style::font(16, 500);
  p.setFont(title);
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(left, 11, right - left, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(title).elidedText(person_.title(), Qt::ElideRight, right - left));
  const QFont small = zk_style::font(13.5, 400);
  p.setFont(small);
  p.setPen(Zk::sub(t));
  p.drawText(QRectF(left, 34, right - left, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(small).elidedText(line(), Qt::ElideRight, right - left));
}

void FriendRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onOpen_) onOpen_(person_);
}

void FriendRow::contextMenuEvent(QContextMenuEvent* e) {
  if (!onMenu_) return;
  // Hands over the whole row's rectangle on the screen, not the pointer's place, so the menu key
  // below can give the same one.
  onMenu_(person_, QRect(mapToGlobal(QPoint(0, 0)), size()));
  e->accept();
}

void FriendRow::keyPressEvent(QKeyEvent* e) {
  if (walk(this, e)) return;
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onOpen_) {
    onOpen_(person_);
    return;
  }
  if (e->key() == Qt::Key_Menu && onMenu_) {
    onMenu_(person_, QRect(mapToGlobal(QPoint(0, 0)), size()));
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void FriendRow::focusInEvent(QFocusEvent*) {
  reveal(this);
  update();
}

void FriendRow::focusOutEvent(QFocusEvent*) { update(); }

void FriendRow::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void FriendRow::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// -------------------------------------------------------------- FriendList

FriendList::FriendList(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("friendListTab"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  header_ = new Header(this);
  search_ = new ZkTextField(L(QStringLiteral("搜索")), std::nullopt, this);
  search_->setObjectName(QStringLiteral("friendSearch"));
  auto* searchRow = new QWidget(this);
  auto* searchBox = new QVBoxLayout(searchRow);
  searchBox->setContentsMargins(px(12), px(2), px(12), px(6));
  searchBox->addWidget(search_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, px(16));
  column_->setSpacing(0);
  // The spinner of a refresh, above the entries while it runs.
  refreshMark_ = new QWidget;
  auto* markRow = new QHBoxLayout(refreshMark_);
  markRow->setContentsMargins(0, px(8), 0, px(4));
  markRow->addStretch(1);
  markRow->addWidget(new Spinner(22, refreshMark_));
  markRow->addStretch(1);
  refreshMark_->hide();
  // The column's order is fixed: refresh mark at 0, entries card at 1, then the stretch. placeBody
  // relies on this when it inserts the body at 2.
  column_->addWidget(refreshMark_);
  QList<QWidget*> tiles;
  for (int i = 0; i < 5; ++i) {
    // Kept in entries_ in the order in which setInputs lists its rows; the two are matched by
    // index.
    auto* tile = new EntryTile;
    entries_ << tile;
    tiles << tile;
  }
  auto* card = new ZkGroup(tiles, QString(), 60, {12, 6, 12, 6});
  // A card takes the width it is given; its hint is its last width.
  card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column_->addWidget(card);
  column_->addStretch(1);
  // Wheel events over the list arrive at the viewport, not at this widget, so they are watched
  // there.
  scroll_->viewport()->installEventFilter(this);
  // Each wheel step restarts this timer, so a pause of 400 ms drops the distance pulled so far.
  pullReset_.setSingleShot(true);
  pullReset_.setInterval(400);
  connect(&pullReset_, &QTimer::timeout, this, [this] { pull_ = 0; });
  // QScrollArea::setWidget turns the content's autoFillBackground on, so the flag has to be
  // cleared once more after this call.
  scroll_->setWidget(content);
  // The page colour shows through, in either appearance.
  content->setAutoFillBackground(false);
  box->addWidget(header_);
  box->addWidget(searchRow);
  box->addWidget(scroll_, 1);
  // textEdited fires for the user's typing and not for setText, so the text written by setInputs
  // does not come back as a new query.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (in_.onQuery) in_.onQuery(text);
  });
}

void FriendList::setInputs(Inputs in) {
  // Stored first, because `side` and placeBody below read from in_.
  in_ = std::move(in);
  Header::Inputs h;
  h.title = L(QStringLiteral("好友"));
  h.subtitle = L(QStringLiteral("%s 位好友"), QString::number(in_.friends.size()));
  h.onAddFriend = in_.onAddFriend;
  h.onScan = in_.onScan;
  h.onCreateGroup = in_.onCreateGroup;
  h.onCreateChannel = in_.onCreateChannel;
  header_->setInputs(std::move(h));
  // Set on a real difference only: setText moves the cursor to the end, which would disturb
  // someone typing in the middle of the word.
  if (search_->text() != in_.query) search_->setText(in_.query);

  const auto side = [this](const char* page) { return in_.sidePage && *in_.sidePage == QLatin1String(page); };
  // Each row is filled in the field order of EntryTile::Inputs, ending with count, value, current
  // and starred. With no requests the third row shows neither pill nor value.
  const QList<EntryTile::Inputs> rows{
      {ZkTone::orange, EntryTile::Mark::campaign, L(QStringLiteral("官方公告")), in_.onAnnounce, 0, QString(), false, true},
      {ZkTone::blue, EntryTile::Mark::folder, L(QStringLiteral("收藏夹")), in_.onSaved, 0, QString(), false, true},
      {ZkTone::green, EntryTile::Mark::addPerson, L(QStringLiteral("新的朋友")), in_.onApplies, in_.requests, QString(),
       side("applies"), false},
      {ZkTone::indigo, EntryTile::Mark::groups, L(QStringLiteral("群聊")), in_.onGroups, 0,
       QString::number(in_.groups), side("groups"), false},
      {ZkTone::teal, EntryTile::Mark::podcasts, L(QStringLiteral("频道")), in_.onChannels, 0,
       QString::number(in_.channelCount), side("channels"), false}};
  // An entry without a handler has no page behind it: it is left out.
  for (int i = 0; i < 5; ++i) {
    entries_[i]->setInputs(rows[i]);
    entries_[i]->setVisible(bool(rows[i].onTap));
  }
  placeBody();
}

void FriendList::placeBody() {
  QString kind;
  // Loading comes first, so the spinner shows even if friends are already given.
  if (in_.loading) {
    kind = QStringLiteral("spin");
  } else if (!in_.friends.isEmpty()) {
    kind = QStringLiteral("rows");
  } else {
    // The hint's text is part of the kind, so going from an empty query to one without matches
    // changes the kind and the label is built anew.
    kind = QStringLiteral("hint:") + (in_.query.trimmed().isEmpty()
                                          ? L(QStringLiteral("还没有好友。点右上角加号，用对方的用户 ID 添加。"))
                                          : L(QStringLiteral("没有找到")));
  }
  // Leaving the body alone when nothing changed keeps the rows' focus and hover. For rows the
  // people are compared as well, since each FriendRow holds its own Person from when it was built.
  if (body_ && kind == bodyKind_ && (kind != u"rows" || shown_ == in_.friends)) return;
  if (body_) {
    column_->removeWidget(body_);
    // Deleted later rather than at once, because this can run from inside a handler of one of
    // these very rows.
    body_->deleteLater();
  }
  bodyKind_ = kind;
  shown_ = kind == u"rows" ? in_.friends : QList<Person>{};
  QWidget* body = nullptr;
  if (kind == u"spin") {
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, px(24), 0, px(24));
    centre->addStretch(1);
    auto* spinner = new Spinner(24, holder);
    spinner->setObjectName(QStringLiteral("friendsSpinner"));
    centre->addWidget(spinner);
    centre->addStretch(1);
    body = holder;
  } else if (kind == u"rows") {
    QList<QWidget*> rows;
    // The rows look up the handler in in_ when they are used. Rows kept by the early return above
    // therefore still call the newest handlers, and a list that is gone is not touched.
    const QPointer<FriendList> self(this);
    for (const Person& person : in_.friends) {
      rows << new FriendRow(
          person,
          [self](const Person& p) {
            if (self && self->in_.onOpenFriend) self->in_.onOpenFriend(p);
          },
          [self](const Person& p, QRect global) {
            if (self && self->in_.onFriendMenu) self->in_.onFriendMenu(p, global);
          });
    }
    body = new ZkGroup(rows, L(QStringLiteral("好友")), 66, {12, 6, 12, 6});
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  } else {
    // Cuts off the five characters of "hint:".
    const QString text = kind.mid(5);
    const QPointer<FriendList> self(this);
    auto* hint = new GateLabel([text] { return text; }, 14, 400,
                               [self] { return self ? Zk::sub(*self->theme()) : QColor(); }, Qt::AlignCenter);
    hint->setObjectName(QStringLiteral("friendsHint"));
    hint->setContentsMargins(px(28), px(16), px(28), px(16));
    body = hint;
  }
  // Index 2 is right after the entries card and before the stretch; the old body must have left
  // the layout by now.
  column_->insertWidget(2, body);
  body_ = body;
}

QList<FriendRow*> FriendList::rows() const {
  // Spinner and hint have no rows, so the answer is empty then, as it is before the first
  // setInputs.
  if (!body_ || bodyKind_ != u"rows") return {};
  return body_->findChildren<FriendRow*>();
}

bool FriendList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Touchpads give pixels, which are divided by the scale; a plain wheel gives 120 per notch,
    // taken as three lines of 24, so one notch is 72.
    const double dy = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() / scale()
                                                    : wheel->angleDelta().y() / 120.0 * 3 * 24;
    // Past the top: the desktop's pull to refresh.
    if (dy > 0 && scroll_->verticalScrollBar()->value() <= 0 && !refreshing_ && in_.onRefresh) {
      pull_ += dy;
      pullReset_.start();
      // Two notches in quick succession reach 144 and start the refresh; one alone stays at 72 and
      // is forgotten by the timer.
      if (pull_ >= 120) {
        pull_ = 0;
        startRefresh();
      }
    }
  }
  return ZkWidget::eventFilter(watched, event);
}

void FriendList::startRefresh() {
  if (refreshing_ || !in_.onRefresh) return;
  // The coroutine runs at once up to its first wait, so refreshing_ is set before another call
  // could get past the check. The task is not awaited, and runRefresh clears up after itself.
  runRefresh();
}

QCoro::Task<void> FriendList::runRefresh() {
  const QPointer<FriendList> self(this);
  // A copy lives in the coroutine for as long as the refresh does. setInputs may replace in_
  // during the wait, and that would destroy the function object whose captures the running refresh
  // may still use.
  auto refresh = in_.onRefresh;
  refreshing_ = true;
  refreshMark_->show();
  try {
    co_await refresh();
  } catch (...) {
    // A refresh that failed ends the spinner all the same.
  }
  // The list can be destroyed during the wait, so no member may be touched before this check.
  if (!self) co_return;
  refreshing_ = false;
  refreshMark_->hide();
}

bool FriendList::spinnerShown() const { return bodyKind_ == u"spin"; }

// Empty also before the first setInputs, while bodyKind_ is still blank.
QString FriendList::emptyText() const { return bodyKind_.startsWith(u"hint:") ? bodyKind_.mid(5) : QString(); }

void FriendList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Painted here for the whole tab, since the scroll area's viewport and content fill no
  // background of their own.
  p.fillRect(rect(), Zk::page(*theme()));
}
