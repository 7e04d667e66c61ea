/*
 * Turns wheel, mouse, key and touch events over the message list into replies, menus, opened media
 * and selection changes. Positions arrive in viewport pixels and are divided by scale() into
 * logical units; placeAt then finds the row, hitRow names the part under the point, and activate
 * runs the callback that fits that part. A press or touch leaves its row and position in members,
 * and the release is compared with them before it counts as a tap. Replies that follow a gesture
 * or a delay look their message up again by id through indexOf_, because its index may have
 * changed by then.
 */
#include "conversation/message_list.h"

#include <algorithm>
#include <cmath>

#include <optional>

#include <QDateTime>
#include <QClipboard>
#include <QGuiApplication>
#include <QStyleHints>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include "channels/channel_card.h"
#include "conversation/chat_lines.h"
#include "conversation/chat_lines_views.h"
#include "conversation/conversation_state.h"
#include "core/ports/link_opener.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "kit/net_image.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "media/media_origin.h"
#include "media/voice_playback.h"
#include "stickers/sticker_api.h"
#include "kit/moment_card.h"

using l10n::L;
using message_rows::Body;

#include "conversation/message_list_row.h"

using namespace message_list_parts;

// A horizontal two-finger scroll to the left over a bubble that offers a
// reply drags it; far enough, the release replies. Anything else scrolls.
bool MessageList::swipeWheel(QWheelEvent* e) {
  // A gesture begins and ends with no movement of its own.
  if (e->phase() == Qt::NoScrollPhase || e->phase() == Qt::ScrollMomentum) return false;
  // An update without pixel movement goes back to wheelEvent, which can still use its angle delta.
  if (e->phase() == Qt::ScrollUpdate && e->pixelDelta().isNull()) return false;
  constexpr int kTrackpad = -7;
  // Logical units, with the sign turned so that fingers moving left give a negative x under either
  // scroll direction: at scale 2, a pixel delta of -30 when inverted and +30 when not both become
  // -15.
  const QPointF delta = QPointF(e->pixelDelta()) / scale() * (e->inverted() ? 1 : -1);
  if (e->phase() == Qt::ScrollBegin) {
    // A new gesture drops whatever the last one left, so its movement cannot reach an earlier row.
    swipe_.cancel();
    swipeId_.clear();
    wheelDx_ = 0;
    const auto pl = placeAt(e->position().y() / scale());
    if (pl) {
      const message_rows::RowFacts& f = facts(pl->index);
      const bool swipes = f.body == Body::text || f.body == Body::visual || f.body == Body::sticker;
      if (swipes && f.mayReply) {
        swipeId_ = shown_[pl->index].id;
        // A trackpad scroll has no finger position, so the tracker starts at the origin and is fed
        // distances from there. The calls to down, move and up must pass the same pointer id.
        swipe_.down(ZkSwipeTracker::Pointer::trackpad, kTrackpad, QPointF(0, 0));
      }
    }
  }
  // No row that can be swiped was under the pointer when the gesture began, so the rest of it
  // scrolls the list.
  if (swipeId_.isEmpty()) return false;
  bool reply = false;
  if (e->phase() == Qt::ScrollBegin || e->phase() == Qt::ScrollUpdate) {
    // The tracker wants the distance since the start, not the step: steps of -5, -8 and -4 reach
    // it as -5, -13 and -17.
    wheelDx_ += delta.x();
    swipe_.move(kTrackpad, QPointF(wheelDx_, 0));
  }
  if (e->phase() == Qt::ScrollEnd) reply = swipe_.up(kTrackpad);
  // Copied out because the next line may clear swipeId_ while the reply still needs the id.
  const QString id = swipeId_;
  if (e->phase() == Qt::ScrollEnd || !swipe_.tracking()) swipeId_.clear();
  viewport()->update();
  if (reply) {
    const int i = indexOf_.value(id, -1);
    if (i >= 0) fire(in_.onReply, TextMessage(shown_[i]));
    return true;
  }
  // Until the tracker accepts the drag, false lets wheelEvent scroll the list with this same
  // event.
  return swipe_.accepted();
}

void MessageList::wheelEvent(QWheelEvent* e) {
  if (swipeWheel(e)) {
    e->accept();
    return;
  }
  // Pixel deltas are used as they are; otherwise one wheel notch, an angle delta of 120, scrolls
  // 48 logical units, and a half notch of 60 scrolls 24.
  const double dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() / scale() : e->angleDelta().y() / 120.0 * 48;
  if (dy == 0) return;
  scrollBy(dy);
  e->accept();
}

// ------------------------------------------------------------ hit testing

RowHit MessageList::hitRow(Row& row, QPointF pos) const {
  // The point is in the row's own logical coordinates. The first part that matches wins, so the
  // small parts (mark, chips, avatar) are tried before the body, and a point inside the row that
  // meets none of them is reported as the bare row.
  const message_rows::RowFacts& f = row.f;
  if (pos.y() < 0 || pos.y() > row.height) return {};
  // Six units of slack on each side let a near miss still count as the mark.
  if (!row.mark.isNull() && row.mark.adjusted(-6, -6, 6, 6).contains(pos)) return {RowHit::mark, {}, -1};
  for (const Row::Chip& c : row.chips) {
    if (c.rect.contains(pos)) return {RowHit::chip, c.emoji, -1};
  }
  if (f.withAvatar && row.avatar.contains(pos)) return {RowHit::avatar, {}, -1};
  if (row.text) {
    // The text layout has its own origin: with textX 48 and bodyTop 30, the row point (60, 50)
    // becomes (12, 20). The notice tiles are kept in these coordinates too.
    const QPointF at = pos - QPointF(row.textX, row.bodyTop);
    for (int i = 0; i < row.noticeTiles.size(); ++i) {
      if (row.noticeTiles[i].contains(at)) return {RowHit::notice, {}, i};
    }
    const ZkBubbleHit h = row.text->hitTest(at);
    switch (h.kind) {
      case ZkBubbleHit::quote: return {RowHit::quote, {}, -1};
      case ZkBubbleHit::link: return {RowHit::link, h.value, h.index};
      case ZkBubbleHit::mention: return {RowHit::mention, h.value, h.index};
      case ZkBubbleHit::retry: return {RowHit::retry, {}, -1};
      case ZkBubbleHit::sender: return {RowHit::sender, {}, -1};
      case ZkBubbleHit::body: return {RowHit::body, {}, h.index};
      case ZkBubbleHit::box: return {RowHit::box, {}, -1};
      default: return {RowHit::row, {}, -1};
    }
  }
  // A box keeps the row's x coordinates, so only the body's top is taken off.
  if (row.box) return row.box->hit(pos - QPointF(0, row.bodyTop));
  return {RowHit::row, {}, -1};
}

// Finds the row under a logical y after bringing the placement up to date. The lower edge is
// exclusive, so with rows at 0 and 64, y = 64 belongs to the second, and a row of no height is
// never found.
std::optional<MessageList::Place> MessageList::placeAt(double y) {
  place();
  for (const Place& pl : placed_) {
    if (y >= pl.top && y < pl.top + heightOf(pl.index)) return pl;
  }
  return std::nullopt;
}

RowHit MessageList::hitAt(QPoint viewportPos) {
  const QPointF at = QPointF(viewportPos) / scale();
  const auto pl = placeAt(at.y());
  if (!pl) return {};
  Row* row = layoutRow(pl->index);
  // A text row with notice pictures is rendered before the test if its picture is stale, so hitRow
  // reads the notice tiles after that rendering.
  if (row->text && !row->f.noticePictures.isEmpty() && !row->pictureValid) renderRow(*row, pl->index);
  return hitRow(*row, at - QPointF(0, pl->top));
}

// The reverse of hitAt: finds a viewport point that lands on the given part of a row. It probes
// with hitRow itself, so the answer agrees with what a real press there would report. A row that
// is not placed, or that lacks the part, gives nothing.
std::optional<QPoint> MessageList::pointOf(int index, RowHit::Kind kind, int partIndex) {
  place();
  std::optional<Place> found;
  for (const Place& pl : placed_) {
    if (pl.index == index) found = pl;
  }
  if (!found) return std::nullopt;
  Row* row = layoutRow(index);
  if (!row->pictureValid) renderRow(*row, index);
  // Scan the row on a fine grid for the first point that hits the part.
  for (double y = 0.5; y < row->height; y += 1) {
    for (double x = 0.5; x < row->width; x += 2) {
      const RowHit h = hitRow(*row, QPointF(x, y));
      if (h.kind != kind) continue;
      // The part index matters for album tiles and notice pictures, where one row can hold several
      // parts of the same kind.
      if ((kind == RowHit::tile || kind == RowHit::notice) && h.index != partIndex) continue;
      // Prefer the middle of the part along this line.
      double x2 = x;
      while (x2 + 2 < row->width && hitRow(*row, QPointF(x2 + 2, y)).kind == kind) x2 += 2;
      double y2 = y;
      while (y2 + 1 < row->height && hitRow(*row, QPointF((x + x2) / 2, y2 + 1)).kind == kind) y2 += 1;
      // From the first hit the run is followed to the right, then down from its middle. A part hit
      // from x 10.5 to 30.5 and y 5.5 to 25.5 yields (20.5, 15.5), moved down by the row's top and
      // scaled to pixels.
      const QPointF mid((x + x2) / 2, (y + y2) / 2 + found->top);
      return (mid * scale()).toPoint();
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- selection

int MessageList::selectableCount() const { return static_cast<int>(shown_.size()); }

QString MessageList::selectableText(int item) const {
  if (item < 0 || item >= shown_.size()) return {};
  const message_rows::RowFacts& f = facts(item);
  if (f.body != Body::text) return {};
  auto it = rows_.find(shown_[item].id);
  // The laid-out text is preferred; a message without a layout answers from its facts, so it need
  // not be on screen to give its text.
  if (it != rows_.end() && it->second->text) return it->second->text->body().plainText();
  return f.display;
}

ZkSelectionHost::Placed MessageList::selectableAt(QPointF logical) const {
  if (placed_.empty()) return {};
  // A point between or beyond rows still gets a row: the last one whose top is at or above it.
  // With tops at 0, 64 and 150, y = 100 gives the second, y = 900 the third and y = -5 the first.
  const Place* best = &placed_.front();
  for (const Place& pl : placed_) {
    if (heightOf(pl.index) <= 0) continue;
    if (logical.y() >= pl.top) best = &pl;
  }
  auto it = rows_.find(shown_[best->index].id);
  Placed out;
  out.item = best->index;
  if (it != rows_.end() && it->second->text) {
    // This points into the cached row, so it must not be kept across anything that drops rows_.
    out.layout = &*it->second->text;
    out.origin = QPointF(it->second->textX, best->top + it->second->bodyTop);
  } else {
    out.origin = QPointF(0, best->top);
  }
  return out;
}

// ------------------------------------------------------------------ input

// The keyboard focus rests on the list, not on the viewport the selection
// area watches: its keys are taken here.
void MessageList::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::SelectAll)) {
    area_->selectAll();
    return;
  }
  // Without a selection, the copy key falls through to the base class.
  if (e->matches(QKeySequence::Copy) && area_->hasSelection()) {
    QGuiApplication::clipboard()->setText(area_->selectedText());
    return;
  }
  // The context-menu keys open the menu of the newest message wholly on
  // screen, at its bubble.
  if (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier))) {
    place();
    std::optional<int> pick;
    QRectF at;
    for (const Place& pl : placed_) {
      const std::optional<QRectF> r = bodyRect(pl.index);
      if (!r || r->top() < 0 || r->bottom() > viewport()->height()) continue;
      // Indexes grow towards the newest message, so the highest one wins whatever the order of
      // placed_.
      if (!pick || pl.index > *pick) {
        pick = pl.index;
        at = *r;
      }
    }
    if (pick) {
      menuAt(*pick, at.center().toPoint());
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(e);
}

// Texts follow the language, sizes the interface scale: every row is laid
// out again, its old height kept as the estimate until then.
bool MessageList::event(QEvent* e) {
  if (e->type() == QEvent::LanguageChange || e->type() == app_theme::scaleChangeEvent() ||
      e->type() == QEvent::PaletteChange) {
    rows_.clear();
    // One empty slot per message keeps facts_ as long as shown_, so indexing by message stays
    // valid while the facts are worked out again on demand.
    facts_.assign(shown_.size(), std::nullopt);
    viewport()->update();
  }
  return QAbstractScrollArea::event(e);
}

bool MessageList::viewportEvent(QEvent* e) {
  // Swallowed because press already opens the menu for the right button, and keyPressEvent for the
  // keys; passing it on could bring a second response.
  if (e->type() == QEvent::ContextMenu) {
    e->accept();
    return true;
  }
  if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate || e->type() == QEvent::TouchEnd ||
      e->type() == QEvent::TouchCancel) {
    return touch(static_cast<QTouchEvent*>(e));
  }
  return QAbstractScrollArea::viewportEvent(e);
}

// Handles the press half of a click: it remembers where the press fell, opens the menu for the
// right button and detects double clicks. What a single left click does waits for
// mouseReleaseEvent.
void MessageList::press(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  const auto pl = placeAt(at.y());
  pressAt_ = e->position().toPoint();
  // -1 marks a press on no row, which the release then ignores.
  pressRow_ = pl ? pl->index : -1;
  if (!pl) return;
  // Every press on an album cell tells which item it was, before any tap or menu.
  {
    const RowHit h = hitAt(pressAt_);
    const message_rows::RowFacts& f = facts(pl->index);
    if (h.kind == RowHit::tile && h.index >= 0 && h.index < f.albumItems.size() && in_.onPickTile) {
      const QString id = shown_[pl->index].id;
      fire(in_.onPickTile, TextMessage(f.albumItems[h.index]));
      // The callback may change the list. If the message no longer stands at this index, the index
      // is stale and the press ends here.
      if (indexOf_.value(id, -1) != pl->index) return;
    }
  }
  const TextMessage m = shown_[pl->index];
  const message_rows::RowFacts& f = facts(pl->index);
  if (e->button() == Qt::RightButton && e->buttons() == Qt::RightButton) {
    // The menu stays closed while messages are being selected, during a search and while text is
    // selected.
    if (in_.selected.isEmpty() && !pane_.searching && !zk_style::qvHasSelection(this)) menuAt(pl->index, pressAt_);
    return;
  }
  // In selection mode the row is toggled on release, so double clicks have no meaning here.
  if (f.selectable) return;
  // Mouse events synthesized from touch do not count, nor does a left press while another button
  // is held.
  const bool primaryAlone = e->source() == Qt::MouseEventNotSynthesized && e->button() == Qt::LeftButton &&
                            e->buttons() == Qt::LeftButton;
  // Past this line the press is the second of a double click on the same message.
  if (!clicks_.press(m.id, e->timestamp(), at, primaryAlone)) return;
  // A double tap on an animated sticker plays it again, and the tap before
  // it opens nothing.
  if (f.body == Body::sticker && foreign_ && hitAt(pressAt_).kind == RowHit::open && foreign_->replay(m.id)) {
    stickerTap_.cancel();
    return;
  }
  if (pane_.searching || in_.blocked || in_.replyOff || f.service || !in_.onReply) return;
  QPointer<MessageList> self(this);
  const QString id = m.id;
  // The reply waits 80 ms, so that a text selection made by the same double click can show itself
  // and call it off. The list may also have been destroyed, hidden or reordered by then, hence the
  // guarded pointer and the lookup by id.
  replyTimer_ = timers_.singleShot(std::chrono::milliseconds(80), [self, id] {
    if (!self || !self->isVisible() || zk_style::qvHasSelection(self)) return;
    const int i = self->indexOf_.value(id, -1);
    if (i >= 0) fire(self->in_.onReply, TextMessage(self->shown_[i]));
  });
}

void MessageList::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  press(e);
}

// Qt delivers the second press of a double click as this event instead of a press, so it must take
// the same path for clicks_ to see it.
void MessageList::mouseDoubleClickEvent(QMouseEvent* e) { press(e); }

void MessageList::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || pressRow_ < 0) return;
  const int pressed = pressRow_;
  // Cleared before the checks, so one press can lead to at most one activation.
  pressRow_ = -1;
  // The distance is the sum of both axes in viewport pixels: 3 across and 3 down is still a tap, 3
  // and 4 is a drag.
  if ((e->position().toPoint() - pressAt_).manhattanLength() > 6) return;
  const auto pl = placeAt(e->position().y() / scale());
  if (!pl || pl->index != pressed) return;
  activate(pl->index, hitAt(e->position().toPoint()));
}

void MessageList::activate(int index, const RowHit& hit) {
  // The message and its facts are copied, since a callback below may rebuild the list they come
  // from.
  const TextMessage m = shown_[index];
  const message_rows::RowFacts f = facts(index);
  // In selection mode a selectable row toggles wherever it is tapped.
  if (f.selectable) {
    fire(in_.onToggleSelect, m);
    return;
  }
  auto openMember = [&](const QString& id) {
    // The permission is tested before the optional callback is dereferenced.
    if (f.mayOpenMember) fire(*in_.onOpenMember, id);
  };
  switch (hit.kind) {
    case RowHit::quote:
      if (f.mayJumpToQuote) fire(onJumpToQuote, m);
      break;
    case RowHit::link:
      // A handler set on the list gets the link as it was hit; the link opener gets it after
      // linkTarget has converted it.
      if (onOpenLink) fire(onOpenLink, hit.value);
      else if (in_.links) in_.links->openLink(zk_style::linkTarget(hit.value));
      break;
    case RowHit::mention: openMember(hit.value); break;
    case RowHit::avatar: openMember(m.sendID); break;
    case RowHit::sender:
      if (!f.shownSender.isEmpty()) openMember(m.sendID);
      break;
    case RowHit::chip:
      if (f.mayReact) fire(in_.onToggleReaction, m, hit.value);
      break;
    case RowHit::retry:
      if (f.mayRetry) fire(in_.onRetry, m);
      break;
    case RowHit::notice:
      fire(onOpenViewer, message_rows::noticeViewerItems(m), hit.index);
      break;
    case RowHit::tile:
      if (f.mayOpen && hit.index >= 0 && hit.index < f.albumItems.size()) fire(in_.onOpenMedia, f.albumItems[hit.index]);
      break;
    case RowHit::voice:
      if (in_.voice && !m.mediaURL.isEmpty()) in_.voice->toggleUrl(m.mediaURL, m.mediaURL);
      break;
    case RowHit::open:
      if (!f.mayOpen) break;
      if (f.body == Body::invite) fire(in_.onOpenGroupCard, m);
      else if (f.body == Body::call) fire(in_.onCall, f.call->kind);
      else if (f.body == Body::visual) fire(in_.onOpenMedia, m);
      else if (f.body == Body::sticker) openPack(m);
      else if (f.body == Body::moment) {
        // A card that cannot be read as a moment opens nothing; the channel card below behaves the
        // same way.
        if (const auto share = MomentShare::from(m.card)) fire(in_.onOpenMoment, *share);
      } else if (f.body == Body::channelCard) {
        if (const auto card = ChannelCard::from(m.card)) fire(in_.onOpenChannelCard, *card);
      }
      break;
    default:
      break;
  }
}

void MessageList::openPack(const TextMessage& m) {
  const std::optional<Sticker> sticker = Sticker::fromCard(m.card);
  if (!sticker || sticker->pack.isEmpty() || !in_.onOpenPack) return;
  const QString pack = sticker->pack;
  if (!sticker->anim) {
    fire(in_.onOpenPack, pack);
    return;
  }
  // An animated sticker may be double-tapped: the pack opens only once the
  // second tap can no longer come.
  QPointer<MessageList> self(this);
  // The handle is kept so that press can cancel the opening when a second tap replays the sticker.
  stickerTap_ = timers_.singleShot(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
                                   [self, pack] {
                                     if (self && self->isVisible()) fire(self->in_.onOpenPack, pack);
                                   });
}

bool MessageList::touch(QTouchEvent* e) {
  // Qt sends the later events of a touch only if its beginning was accepted, so even a touch on no
  // row is taken.
  e->accept();
  // A second finger or a cancelled touch drops the long press, the swipe and the pending tap
  // together; touchRow_ at -1 keeps the later release from activating a row.
  if (e->type() == QEvent::TouchCancel || e->points().size() != 1) {
    longPress_.cancel();
    motions_->release();
    swipe_.cancel();
    swipeId_.clear();
    touchRow_ = -1;
    viewport()->update();
    return true;
  }
  const QEventPoint& pt = e->points().first();
  const QPointF at = pt.position() / scale();
  if (e->type() == QEvent::TouchBegin) {
    const auto pl = placeAt(at.y());
    touchAt_ = at;
    touchRow_ = pl ? pl->index : -1;
    touchLongPressed_ = false;
    swipe_.cancel();
    swipeId_.clear();
    if (touchRow_ < 0) return true;
    const message_rows::RowFacts& f = facts(touchRow_);
    if ((f.body == Body::text || f.body == Body::visual || f.body == Body::sticker) && f.mayReply) {
      swipeId_ = shown_[touchRow_].id;
      swipe_.down(ZkSwipeTracker::Pointer::touch, pt.id(), at);
    }
    // The long press opens the menu with the row lifted, outside selection
    // and search.
    if (in_.selected.isEmpty() && !pane_.searching) {
      // The press effect starts at once and must be released on each way out: movement, the long
      // press firing, the touch ending or being cancelled.
      motions_->arm(shown_[touchRow_].id);
      QPointer<MessageList> self(this);
      const int index = touchRow_;
      longPress_ = timers_.singleShot(std::chrono::milliseconds(400), [self, index] {
        // The finger may have left or moved on to another touch; a changed touchRow_ shows that
        // this long press is out of date.
        if (!self || self->touchRow_ != index) return;
        self->motions_->release();
        // Makes the coming TouchEnd skip the tap, so the row does not also open under its menu.
        self->touchLongPressed_ = true;
        self->swipe_.cancel();
        self->swipeId_.clear();
        self->lift(index);
      });
    }
    return true;
  }
  if (e->type() == QEvent::TouchUpdate) {
    // The limit is 10 logical units in a straight line: a move of (6, 8) measures exactly 10 and
    // keeps the long press, (7, 8) ends it.
    if (QLineF(at, touchAt_).length() > 10) {
      longPress_.cancel();
      motions_->release();
    }
    if (!swipeId_.isEmpty()) {
      swipe_.move(pt.id(), at);
      viewport()->update();
    }
    return true;
  }
  // TouchEnd
  longPress_.cancel();
  motions_->release();
  const int row = touchRow_;
  touchRow_ = -1;
  const QString swiped = swipeId_;
  swipeId_.clear();
  // The tracker is asked before the tap is considered, so a finished swipe replies and never
  // activates the row as well.
  const bool reply = !swiped.isEmpty() && swipe_.up(pt.id());
  viewport()->update();
  if (reply) {
    const int i = indexOf_.value(swiped, -1);
    if (i >= 0) fire(in_.onReply, TextMessage(shown_[i]));
    return true;
  }
  if (touchLongPressed_ || row < 0 || QLineF(at, touchAt_).length() > 10) return true;
  const auto pl = placeAt(at.y());
  // The finger must end on the row where it began. hitAt expects viewport pixels, so the logical
  // point is scaled back.
  if (pl && pl->index == row) activate(row, hitAt((at * scale()).toPoint()));
  return true;
}

// Marks one message as lifted, or none for an empty id. The facts of both the old and the new row
// are dropped, so each is worked out afresh with the new state.
void MessageList::setLifted(const QString& id) {
  const QString was = pane_.liftedID;
  liftedLocal_ = id;
  pane_.liftedID = id;
  for (const QString& x : {was, id}) {
    const int i = indexOf_.value(x, -1);
    if (i >= 0) facts_[static_cast<size_t>(i)].reset();
  }
  viewport()->update();
}

namespace {

// The pressed row's picture, for the message menu's stage.
class RowCard : public QWidget {
 public:
  explicit RowCard(QPixmap picture) : picture_(std::move(picture)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget takes the picture's size in device-independent pixels: 300 by 100 pixels at a
    // ratio of 2 makes a widget of 150 by 50.
    resize(picture_.deviceIndependentSize().toSize());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
};

}  // namespace

void MessageList::lift(int index) {
  // Checked first, because the card made below has no parent and is handed on only through this
  // callback.
  if (!in_.onMessageMenu) return;
  const TextMessage m = shown_[index];
  Row* row = layoutRow(index);
  if (row->height <= 0) return;
  if (!row->pictureValid) renderRow(*row, index);
  const message_rows::RowFacts& f = row->f;
  const auto top = rowRect(index);
  if (!top) return;
  MessagePeek peek;
  // The body alone, without the date chip above it or the reactions below, in viewport pixels; the
  // next line moves it into window coordinates.
  const QRectF rowPixels(0, top->top() + row->bodyTop * scale(), viewport()->width(), row->bodyH * scale());
  peek.rect = QRectF(QPointF(viewport()->mapTo(window(), rowPixels.topLeft().toPoint())), rowPixels.size());
  // The body with its avatar, cut from the row's picture.
  const qreal dpr = row->picture.devicePixelRatio();
  // QPixmap::copy counts in device pixels, so the logical top is multiplied by both factors:
  // bodyTop 30 at scale 1.5 and ratio 2 starts the cut at pixel 90.
  QPixmap cut = row->picture.copy(QRectF(0, row->bodyTop * scale() * dpr, row->picture.width(), row->bodyH * scale() * dpr).toRect());
  cut.setDevicePixelRatio(dpr);
  peek.card = new RowCard(cut);
  peek.mine = f.mine;
  peek.centered = f.service && !f.call;
  peek.inset = f.withAvatar && !f.mine ? 48 : 12;
  peek.lift = true;
  QWidget* pane = parentWidget() ? parentWidget() : this;
  peek.bounds = QRectF(QPointF(pane->mapTo(window(), QPoint(0, 0))), QSizeF(pane->size()));
  QPointer<MessageList> self(this);
  const QString id = m.id;
  peek.onOpen = [self, id] {
    if (self) self->setLifted(id);
  };
  peek.onClose = [self, id] {
    // Another row may have been lifted before this menu closes; its mark must then stay.
    if (self && self->pane_.liftedID == id) self->setLifted({});
  };
  fire(in_.onMessageMenu, m, peek);
}

// Opens the menu at a point, for the right button and the menu keys. Unlike lift, it hands over
// the whole row's picture, leaves the row in place and sets no open or close hooks.
void MessageList::menuAt(int index, QPoint viewportPos) {
  if (!in_.onMessageMenu) return;
  const TextMessage m = shown_[index];
  Row* row = layoutRow(index);
  if (!row->pictureValid) renderRow(*row, index);
  const message_rows::RowFacts& f = row->f;
  MessagePeek peek;
  const QPoint inWindow = viewport()->mapTo(window(), viewportPos);
  // A rectangle of one pixel stands for the pointer, so the menu is placed by the point and not by
  // the row.
  peek.rect = QRectF(QPointF(inWindow), QSizeF(1, 1));
  peek.card = new RowCard(row->picture);
  peek.mine = f.mine;
  peek.centered = f.service && !f.call;
  peek.inset = 12;
  peek.lift = false;
  fire(in_.onMessageMenu, m, peek);
}
