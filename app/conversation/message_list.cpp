/*
 * Shows a long thread while laying out just the rows near the view. The scroll position is a row
 * ID, anchorId_, and offset_, the distance its bottom lies below the view's bottom edge, so
 * changes elsewhere in the thread do not move what is being read. setRows() takes new data,
 * place() measures and positions rows around the anchor, and syncScrollBar() derives the bar from
 * the result. Rows not measured yet count with an estimated height. Positions are in logical units
 * and are multiplied by scale() for the viewport.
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

namespace {

// Stands for the inputs a row's layout was built from; layoutRow() rebuilds the row when the value
// differs. A new fact that changes a row's size or look has to be hashed here, or the old layout
// stays in use.
size_t signature(const TextMessage& m, const message_rows::RowFacts& f, bool selecting, bool dark, double scale) {
  size_t h = qHashMulti(0, m.id, m.text, m.localStatus, m.mediaURL, m.mediaSeconds, f.display, f.quoteName,
                        f.quoteStamp, f.checks, f.shownSender, f.role, f.edited, f.views);
  h = qHashMulti(h, f.withAvatar, f.selectable, f.selected, f.highlighted, f.hidden, f.dateChip,
                 static_cast<int>(f.body), f.albumItems.size(), selecting, dark, scale, f.mine);
  for (const ReactionChip& c : f.reactions) h = qHashMulti(h, c.emoji, c.people.size(), c.mine, c.count);
  for (const TextMessage& x : f.albumItems) h = qHashMulti(h, x.id);
  return h;
}

}  // namespace


namespace message_list {

// Flattens the optional IDs to strings, with an empty string meaning that no row is meant.
message_rows::PaneFacts paneFacts(const ConversationState& state, const QSet<QString>& dusting) {
  message_rows::PaneFacts pane;
  pane.edited = state.edited();
  pane.reactions = state.reactions();
  pane.jumpedID = state.jumpedID.value_or(QString());
  pane.hitID = state.hitID.value_or(QString());
  pane.liftedID = state.liftedID.value_or(QString());
  pane.dusting = dusting;
  pane.searching = state.searching;
  pane.openedAt = state.openedAt;
  return pane;
}

}  // namespace message_list

MessageList::MessageList(QWidget* parent, TimerSource& timers) : QAbstractScrollArea(parent), timers_(timers) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  cells_ = std::make_unique<ListCells>(
      viewport(), [this](const QString& rowId, const QRectF& rect) { return rowRectInViewport(rowId, rect); });
  viewport()->setMouseTracking(false);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  area_ = zk_style::qvSelectable(viewport(), this);
  connect(area_, &ZkSelectionArea::selectionChanged, viewport(), [this] { viewport()->update(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) { scrolledTo(v); });
  // Moving parts (a playing waveform, a pending spinner) tick while shown.
  motion_ = new QTimer(this);
  motion_->setInterval(33);
  connect(motion_, &QTimer::timeout, this, [this] {
    // Each tick adds 33/700, so the phase runs once through [0, 1) in about 700 ms.
    phase_ = std::fmod(phase_ + 33.0 / 700.0, 1.0);
    viewport()->update();
  });
  motions_ = new RowMotions(timers_, this);
  connect(motions_, &RowMotions::changed, viewport(), [this] { viewport()->update(); });
  // Unlike a plain change, a change in height moves the neighbouring rows as well, so they are
  // placed anew and the bar follows.
  connect(motions_, &RowMotions::heightsChanged, this, [this] {
    place();
    syncScrollBar();
  });
  // The viewer lifting a picture out of the list, or putting it back,
  // repaints only the rows that show it.
  inViewer_ = mediaInViewer().value();
  mediaInViewer().subscribe(this, [this](const QString& now) {
    const QString was = std::exchange(inViewer_, now);
    for (auto& [id, row] : rows_) {
      if ((!was.isEmpty() && rowHolds(*row, was)) || (!now.isEmpty() && rowHolds(*row, now))) row->pictureValid = false;
    }
    viewport()->update();
  });
}

MessageList::~MessageList() {
  // Takes back the callback installed by setForeign().
  if (foreign_) foreign_->setChanged({});
}

double MessageList::scale() const { return app_theme::appDeskScale().value(); }
double MessageList::viewWidth() const { return viewport()->width() / scale(); }
double MessageList::viewHeight() const { return viewport()->height() / scale(); }

QString MessageList::clockOf(qint64 ms) const {
  if (in_.clock) return in_.clock(ms);
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

void MessageList::setForeign(ForeignBubbles* foreign) {
  if (foreign_) foreign_->setChanged({});
  foreign_ = foreign;
  if (foreign_) {
    // The call is queued and may run after the list is gone, so it holds a guarded pointer and
    // tests it again on arrival.
    QPointer<MessageList> self(this);
    // Told after the current turn: a load may end while a row paints.
    foreign_->setChanged([self](const QStringList& ids, bool relayout) {
      QMetaObject::invokeMethod(
          self, [self, ids, relayout] { if (self) self->foreignChanged(ids, relayout); }, Qt::QueuedConnection);
    });
  }
  // Existing layouts were built with the previous provider, so they are dropped.
  rows_.clear();
  viewport()->update();
}

// An album is one row under one ID but shows several messages, so a picture ID has to be looked
// for among its items too.
bool MessageList::rowHolds(const Row& row, const QString& id) const {
  if (row.id == id) return true;
  for (const TextMessage& x : row.f.albumItems) {
    if (x.id == id) return true;
  }
  return false;
}

void MessageList::foreignChanged(const QStringList& ids, bool relayout) {
  QStringList relaid;
  for (auto& [rowId, row] : rows_) {
    for (const QString& id : ids) {
      if (!rowHolds(*row, id)) continue;
      if (relayout) relaid << rowId;
      row->pictureValid = false;
      break;
    }
  }
  // A new size lays the row out again; the place, a row and an offset,
  // keeps what the reader sees.
  for (const QString& id : relaid) rows_.erase(id);
  if (!relaid.isEmpty()) {
    place();
    syncScrollBar();
  }
  viewport()->update();
}

std::optional<QRectF> MessageList::cellInViewport(const QString& cellId) const { return cells_->inViewport(cellId); }

// An unknown row gets index -1, which no placed row has, so the answer is none. At scale 1.5 a
// rect 10 below the top of a row placed at 100 comes out at y 165.
std::optional<QRectF> MessageList::rowRectInViewport(const QString& rowId, const QRectF& rect) const {
  const int index = indexOf_.value(rowId, -1);
  for (const Place& pl : placed_) {
    if (pl.index != index) continue;
    const double k = scale();
    const QRectF r = rect.translated(0, pl.top);
    return QRectF(r.topLeft() * k, r.size() * k);
  }
  return std::nullopt;
}

// Runs one keep and end pass over the placed rows, so cells of rows that left the placed window
// lose their origins and video layers.
void MessageList::syncLive() {
  for (const Place& pl : placed_) {
    auto found = rows_.find(shown_[pl.index].id);
    if (found == rows_.end()) continue;
    const Row& row = *found->second;
    for (int i = 0; i < row.cells.size(); ++i) cells_->keep(row.id, i, row.cells[i]);
  }
  cells_->end();
}

void MessageList::setRows(const ConversationInputs& in, const QList<TextMessage>& shown,
                          const message_rows::PaneFacts& pane) {
  // Read before in_ is overwritten, like the old dusting set below; both are compared with the new
  // values further down.
  VoicePlayback* wasVoice = in_.voice;
  if (in.threadKey != in_.threadKey) motions_->clear();
  const QSet<QString> wasDusting = pane_.dusting;
  in_ = in;
  pane_ = pane;
  // Rows being deleted close; rows given back open again.
  for (const QString& id : pane_.dusting) motions_->setCollapsed(id, true);
  for (const QString& id : wasDusting) {
    if (!pane_.dusting.contains(id)) motions_->setCollapsed(id, false);
  }
  // A row lifted by the list's own long press stays lifted until its menu closes.
  if (pane_.liftedID.isEmpty()) pane_.liftedID = liftedLocal_;
  const int oldCount = static_cast<int>(shown_.size());
  QString oldFirst = shown_.isEmpty() ? QString() : shown_.first().id;
  shown_ = shown;
  indexOf_.clear();
  for (int i = 0; i < shown_.size(); ++i) indexOf_.insert(shown_[i].id, i);
  // Facts depend on the neighbours, inputs and pane just replaced, so all are forgotten here and
  // worked out again on demand by facts().
  facts_.assign(shown_.size(), std::nullopt);
  // Rows that left the thread give up their layouts.
  for (auto it = rows_.begin(); it != rows_.end();) {
    it = indexOf_.contains(it->first) ? std::next(it) : rows_.erase(it);
  }
  // Rows landing above the reader keep the selection on its words.
  if (oldCount > 0 && !oldFirst.isEmpty() && indexOf_.contains(oldFirst)) {
    // The new index of the former first row is the number of rows put before it: three older
    // messages loaded above give a shift of 3.
    const int shift = indexOf_.value(oldFirst);
    if (shift > 0) area_->shiftItems(0, shift);
  } else if (oldCount > 0) {
    area_->clearSelection();  // another thread, or the history window moved away
  }
  // An anchor still in the thread is left alone, so messages arriving below do not move the
  // reader. When it is gone, the view falls back to the newest row at the bottom edge. This test
  // relies on indexOf_ having been rebuilt above.
  if (anchorId_.isEmpty() || !indexOf_.contains(anchorId_)) {
    anchorId_ = shown_.isEmpty() ? QString() : shown_.last().id;
    offset_ = 0;
  }
  if (in_.voice != wasVoice) {
    // The old player is disconnected before the new one is linked, or its changes would keep
    // invalidating pictures here.
    disconnect(voiceLink_);
    if (in_.voice) {
      voiceLink_ = connect(in_.voice, &VoicePlayback::changed, this, [this] {
        for (auto& [id, row] : rows_) {
          if (row->box && row->f.body == Body::visual) row->pictureValid = false;
        }
        viewport()->update();
      });
    }
  }
  place();
  syncScrollBar();
  viewport()->update();
}

// Computes the facts of a row once and keeps them until the next setRows(), which also ends the
// life of the returned reference.
const message_rows::RowFacts& MessageList::facts(int index) const {
  auto& slot = facts_[static_cast<size_t>(index)];
  if (!slot) {
    const ForeignBubbles* foreign = foreign_;
    message_rows::CardClassifier cards;
    if (foreign) {
      cards = [foreign](const TextMessage& m) -> std::optional<Body> {
        switch (foreign->cardKind(m).value_or(ForeignBubbles::Kind::visual)) {
          case ForeignBubbles::Kind::sticker: return Body::sticker;
          case ForeignBubbles::Kind::channelCard: return Body::channelCard;
          case ForeignBubbles::Kind::moment: return Body::moment;
          // A message the provider has no special kind for yields none, which leaves the choice of
          // body to message_rows::facts().
          default: return std::nullopt;
        }
      };
    }
    slot = message_rows::facts(shown_, index, in_, pane_, cards);
  }
  return *slot;
}

// The last measured height, or kEstimate for a row never laid out, times the factor of a running
// open or close motion. Heights are kept by ID apart from the layouts, so they remain known after
// a layout is freed.
double MessageList::heightOf(int index) const {
  const QString& id = shown_[index].id;
  auto it = heights_.constFind(id);
  const double h = it != heights_.constEnd() ? it->height : kEstimate;
  return h * motions_->heightFactor(id);
}

// Returns the cached layout if width and signature still match, and otherwise builds a new one,
// records its height and replaces the old. A pointer from an earlier call for the same row is
// dangling after such a rebuild. Despite being const it fills caches, and it must not be called
// while rows_ is being iterated.
MessageList::Row* MessageList::layoutRow(int index) const {
  const TextMessage& m = shown_[index];
  const message_rows::RowFacts& f = facts(index);
  const QvThemeRef theme = app_theme::currentTheme();
  const bool selecting = !in_.selected.isEmpty();
  const double width = viewWidth();
  size_t sig = signature(m, f, selecting, theme->dark, scale());
  // A new reaction burst rebuilds its chip.
  for (const ReactionChip& c : f.reactions) sig = qHashMulti(sig, message_rows::chipKey(in_, m.id, c.emoji));
  auto found = rows_.find(m.id);
  if (found != rows_.end() && found->second->width == width && found->second->sig == sig) return found->second.get();

  ++layouts_;
  // A channel post coming into view is seen; the home state batches these.
  // Told after the frame: the home state may repaint the pane in it.
  if (!in_.channelID.isEmpty() && m.seq > 0 && in_.onSawPost && *in_.onSawPost) {
    QMetaObject::invokeMethod(
        const_cast<MessageList*>(this), [saw = *in_.onSawPost, seq = m.seq] { saw(seq); }, Qt::QueuedConnection);
  }
  auto row = std::make_unique<Row>();
  row->id = m.id;
  row->width = width;
  row->sig = sig;
  row->f = f;
  if (f.body == Body::empty) {
    // The zero is recorded on purpose: without an entry heightOf() would use the estimate and
    // leave a gap for a row that shows nothing.
    heights_.insert(m.id, {width, 0});
    Row* out = row.get();
    rows_[m.id] = std::move(row);
    return out;
  }
  // Running height inside the row in logical units: date chip first, then body, then reaction
  // lines.
  double y = 0;
  if (f.dateChip && !chat_lines::dayLabel(m.sendTime).isEmpty()) {
    DateChip chip(m.sendTime);
    row->chipH = chip.sizeHint().height() / scale();
    y += row->chipH;
  }
  row->bodyTop = y;
  const double cw = contentWidth(width, f, selecting);
  const QString status = m.localStatus;
  switch (f.body) {
    case Body::text: {
      ZkBubble b;
      b.text = f.display;
      b.time = clockOf(m.sendTime);
      b.mine = f.mine;
      if (f.notice) b.noticeTitle = L(QStringLiteral("群公告"));
      if (!f.noticePictures.isEmpty()) {
        const int n = static_cast<int>(std::min<qsizetype>(f.noticePictures.size(), 4));
        // Tiles are 56 wide with gaps of 4, so three pictures take 3 * 56 + 2 * 4 = 176; the
        // drawing below steps by the same 60.
        b.noticeThumbsSize = QSizeF(n * 56 + (n - 1) * 4, 56);
        // Moving the unique_ptr into rows_ later does not move the Row itself, so this raw pointer
        // stays right for the closure.
        Row* target = row.get();
        const QList<group_notice::Picture> pictures = f.noticePictures;
        const QvThemeRef t = theme;
        b.noticeThumbs = [target, pictures, t](QPainter& p, const QRectF& r) {
          // The tile rects are collected again on each paint, so the list is emptied first to keep
          // them from piling up.
          target->noticeTiles.clear();
          const int shown = static_cast<int>(std::min<qsizetype>(pictures.size(), 4));
          for (int i = 0; i < shown; ++i) {
            const QRectF tile(r.left() + i * 60, r.top(), 56, 56);
            target->noticeTiles << tile;
            const QImage img = net_image::cached(pictures[i].url, 112);
            p.setPen(Qt::NoPen);
            p.setBrush(t->dark ? QColor(0x3A, 0x44, 0x50) : QColor(0xD5, 0xDB, 0xE2));
            p.drawRoundedRect(tile, 6, 6);
            if (!img.isNull()) p.drawImage(tile, img);
            // The last tile tells how many pictures are not shown: six pictures give four tiles,
            // the fourth marked "+2".
            if (i == shown - 1 && pictures.size() > shown) {
              p.setBrush(QColor(0, 0, 0, 110));
              p.drawRoundedRect(tile, 6, 6);
              p.setPen(Qt::white);
              p.setFont(zk_style::font(15, 600));
              p.drawText(tile, Qt::AlignCenter, QStringLiteral("+") + QString::number(pictures.size() - shown));
            }
          }
        };
      }
      b.quoteName = f.quoteName;
      b.quoteText = f.quoteStamp;
      b.sender = f.shownSender;
      b.senderTag = f.role;
      b.ticks = f.mine ? f.checks : 0;
      b.status = status;
      // The handlers set here do nothing when run; they are present just where the facts allow the
      // action.
      if (f.mayRetry) b.onRetry = [] {};
      if (f.mayReply) b.onReply = [] {};
      if (f.mayJumpToQuote) b.onQuoteTap = [] {};
      b.tight = f.withAvatar;
      b.edited = f.edited;
      b.views = f.views;
      for (const auto& r : f.mentionRanges) b.mentionRanges << zk_style::Range(r.first, r.second);
      b.mentionIds = f.mentionIDs;
      if (f.mayOpenMember) b.onMention = [](const QString&) {};
      if (!f.shownSender.isEmpty() && f.mayOpenMember) b.onSender = [] {};
      // Space for the avatar is taken off the left, and the text gets what remains of the content
      // width.
      row->textX = f.withAvatar ? bubble_metrics::bubbles.avatarSide : 0;
      row->text.emplace(b, theme, cw - row->textX);
      row->bodyH = row->text->size().height();
      break;
    }
    case Body::service: {
      row->serviceText = chat_lines::serviceNoticeLabel(m);
      ServiceLine line(row->serviceText);
      // The line widget measures in whole pixels, so the width is scaled up for the call and the
      // height scaled back down.
      row->serviceH = line.heightForWidth(static_cast<int>(std::lround(cw * scale()))) / scale();
      row->bodyH = row->serviceH;
      break;
    }
    case Body::call:
      row->box = callBubble({*f.call, f.mine, clockOf(m.sendTime), f.checks}, theme, cw);
      row->bodyH = row->box->size().height();
      break;
    case Body::invite:
      row->box = inviteBubble({f.invite->name, f.invite->face, f.invite->members, f.mine, clockOf(m.sendTime), f.mine,
                               in_.groupKnown ? in_.groupKnown(f.invite->groupID) : false, f.card},
                              theme, cw);
      row->bodyH = row->box->size().height();
      break;
    case Body::visual:
    case Body::sticker:
    case Body::channelCard:
    case Body::moment: {
      MediaBubbleArgs a;
      a.message = m;
      if (f.body == Body::visual && !f.albumItems.isEmpty()) {
        // The caption comes from the album's first item with text.
        for (const TextMessage& x : f.albumItems) {
          if (!x.text.trimmed().isEmpty()) {
            a.message.text = x.text;
            break;
          }
        }
      }
      a.time = clockOf(m.sendTime);
      a.mine = f.mine;
      a.sender = f.shownSender;
      a.role = f.role;
      a.quoteName = f.quoteName;
      a.quoteStamp = f.quoteStamp;
      a.checks = f.mine ? f.checks : 0;
      a.status = status;
      a.withAvatar = f.withAvatar;
      a.edited = f.edited;
      a.views = f.views;
      a.playback = in_.voice;
      a.foreign = foreign_;
      a.items = f.albumItems;
      if (f.body == Body::sticker) a.kind = ForeignBubbles::Kind::sticker;
      if (f.body == Body::channelCard) a.kind = ForeignBubbles::Kind::channelCard;
      if (f.body == Body::moment) a.kind = ForeignBubbles::Kind::moment;
      if (f.body == Body::visual) {
        // The caption is the first item with text, its mentions as shown.
        TextMessage item = m;
        for (const TextMessage& x : f.albumItems) {
          if (!x.text.trimmed().isEmpty()) {
            item = x;
            break;
          }
        }
        a.caption = item.text;
        if (!item.text.trimmed().isEmpty() && in_.mentionView) {
          const auto [ids, ranges, text] = in_.mentionView(item);
          a.caption = text;
          a.mentionRanges = ranges;
          a.mentionIds = ids;
        }
      }
      row->box = mediaBubble(a, theme, cw);
      row->bodyH = row->box->size().height();
      for (ForeignBubbles::Cell c : row->box->cells()) {
        // The box gives its cells relative to itself. Adding bodyTop makes them relative to the
        // row, which is what rowRectInViewport() expects when it adds the row's top.
        c.rect.translate(0, row->bodyTop);
        row->cells << c;
      }
      break;
    }
    case Body::empty:
      break;
  }
  y += row->bodyH;
  if (f.withAvatar) {
    const QRectF body = row->bodyBox();
    // The avatar's bottom is level with the body's bottom, not with the row's, so reaction lines
    // hang below it.
    row->avatar = QRectF(6, body.bottom() - 2 * kAvatarRadius, 2 * kAvatarRadius, 2 * kAvatarRadius);
  }
  if (!f.reactions.isEmpty()) {
    const double nearSide = f.mine ? 56 : (f.withAvatar ? 48 : 12);
    const double farSide = f.mine ? 16 : 48;
    // The width for a line of chips. With a content width of 400, my own row has 400 - 56 - 16 =
    // 328 and another's row with an avatar has 400 - 48 - 48 = 304; narrow panes still get 60.
    const double room = std::max(60.0, cw - nearSide - farSide);
    const QFont ef = zk_style::font(15);
    const QFont nf = zk_style::font(12.5, 500);
    QList<QList<Row::Chip>> lines{{}};
    QList<double> lineWidths{0};
    for (const ReactionChip& c : f.reactions) {
      // The width adds up part by part. An emoji 20 wide with two faces and no overflow text takes
      // 8 + 20 + 4, then 2 * 14 + 8, then 4, which is 72.
      double w = 8 + QFontMetricsF(ef).horizontalAdvance(c.emoji) + 4;
      if (c.people.isEmpty() && c.count > 0) w += QFontMetricsF(nf).horizontalAdvance(QString::number(c.count)) + 4;
      const int faces = static_cast<int>(std::min<qsizetype>(c.people.size(), message_rows::kChipFaces));
      if (faces > 0) w += faces * 14 + 4 + 4;
      const QString more = message_rows::chipOverflow(c);
      if (!more.isEmpty()) w += QFontMetricsF(nf).horizontalAdvance(more) + 4;
      w += 4;
      // Wraps only when the line already holds a chip, so one wider than the room stands on a line
      // of its own and leaves no empty line before it.
      if (lineWidths.last() > 0 && lineWidths.last() + 6 + w > room) {
        lines << QList<Row::Chip>{};
        lineWidths << 0;
      }
      const double x = lineWidths.last() + (lineWidths.last() > 0 ? 6 : 0);
      lines.last() << Row::Chip{QRectF(x, 0, w, kChipHeight - 4), c.emoji,
                                message_rows::chipKey(in_, m.id, c.emoji)};
      lineWidths.last() = x + w;
    }
    for (int l = 0; l < lines.size(); ++l) {
      // My chips are set against the right side, others against the left. With a content width of
      // 400 and a line of 100, my line starts at 284 and ends 16 before the edge.
      const double shift = f.mine ? cw - farSide - lineWidths[l] : nearSide;
      for (Row::Chip c : lines[l]) {
        c.rect.translate(shift, y + 4 + l * kChipHeight);
        row->chips << c;
      }
    }
    y += 4 + lines.size() * kChipHeight;
  }
  if (selecting && f.selectable) {
    const QRectF body = row->bodyBox();
    row->mark = QRectF(width - kMarkSide + 9, body.center().y() - 11, 22, 22);
  }
  row->height = std::ceil(y);
  // Must be stored together with the row, as place() reads the height through heightOf() straight
  // after the layout.
  heights_.insert(m.id, {width, row->height});
  Row* out = row.get();
  rows_[m.id] = std::move(row);
  return out;
}

// Moves the anchor to the row that crosses the view's bottom edge without moving the content, so
// that offset_ ends in [0, height of the anchor) except at the oldest row, where it may be larger.
// An offset of -10 with a newer row 40 high becomes that row at 30; an offset of 70 on a row 50
// high becomes the older row at 20.
void MessageList::normalize() {
  if (shown_.isEmpty()) {
    anchorId_.clear();
    offset_ = 0;
    return;
  }
  int a = static_cast<int>(indexOf_.value(anchorId_, static_cast<int>(shown_.size()) - 1));
  const int last = static_cast<int>(shown_.size()) - 1;
  while (offset_ < 0 && a < last) {
    ++a;
    offset_ += heightOf(a);
  }
  // There is nothing below the newest row, so a remaining negative offset is cut to 0.
  if (a == last && offset_ < 0) offset_ = 0;
  while (a > 0 && offset_ >= heightOf(a)) {
    offset_ -= heightOf(a);
    --a;
  }
  anchorId_ = shown_[a].id;
}

// Fills placed_ with the rows within kMargin of the view, oldest first. It walks up from the
// anchor and then down from it. Laying rows out replaces estimates with real heights, which can
// show that the position was past the oldest row; the offset is then corrected and another pass is
// made, three at most. Without rows or width, placed_ stays empty.
void MessageList::place() {
  placed_.clear();
  if (shown_.isEmpty() || viewport()->width() <= 0) return;
  const double H = viewHeight();
  for (int pass = 0; pass < 3; ++pass) {
    normalize();
    placed_.clear();
    const int a = indexOf_.value(anchorId_);
    double bottom = H + offset_;
    std::vector<Place> above;
    for (int i = a; i >= 0; --i) {
      // Laid out before its height is read, so the position comes from a measured height and not
      // an estimate.
      layoutRow(i);
      const double h = heightOf(i);
      above.push_back({i, bottom - h});
      bottom -= h;
      if (bottom < -kMargin) break;
    }
    // Collected from new to old and turned round here: the check below and metrics() both take
    // front() as the oldest placed row.
    std::reverse(above.begin(), above.end());
    placed_ = above;
    double top = H + offset_;
    for (int i = a + 1; i < shown_.size() && top < H + kMargin; ++i) {
      layoutRow(i);
      const double h = heightOf(i);
      placed_.push_back({i, top});
      top += h;
    }
    // Never scrolled past the oldest row: the first row's top stays at the
    // view's top unless everything fits, and then the rows sit at the bottom.
    const Place& first = placed_.front();
    if (first.index == 0 && first.top > 0.5) {
      const double distance = offset_ + [&] {
        double below = 0;
        for (int i = a + 1; i < shown_.size(); ++i) below += heightOf(i);
        return below;
      }();
      // The distance is how far the view stands from the newest end. A first row at 30 with a
      // distance of 100 is pulled up by 30; when the whole thread fits and the view is at the
      // newest end, the distance is 0 and the rows stay at the bottom.
      const double pull = std::min(first.top, distance);
      if (pull <= 0.5) break;
      offset_ -= pull;
      continue;
    }
    break;
  }
  // The anchor is told by the rows as measured now.
  normalize();
  syncLive();
  // Layouts of rows far from the view are let go; their heights stay.
  // Pictures go as soon as a row leaves the placed window: a wheel pass
  // over a long thread would otherwise hold a screenful of pixels for each
  // of the 64 kept layouts, and a row coming back is drawn again anyway
  // when its pictures changed meanwhile.
  QSet<QString> keep;
  for (const Place& pl : placed_) keep.insert(shown_[pl.index].id);
  // With 12 rows placed, layouts are thrown out once more than 76 are held; up to then just the
  // pictures of unplaced rows go.
  if (rows_.size() > placed_.size() + 64) {
    for (auto it = rows_.begin(); it != rows_.end();) it = keep.contains(it->first) ? std::next(it) : rows_.erase(it);
  } else {
    for (auto& [id, row] : rows_) {
      if (row->pictureValid && !keep.contains(id)) {
        row->picture = QPixmap();
        row->pictureValid = false;
      }
    }
  }
}

void MessageList::syncScrollBar() {
  if (shown_.isEmpty()) {
    syncing_ = true;
    verticalScrollBar()->setRange(0, 0);
    syncing_ = false;
    return;
  }
  double total = 0, below = 0;
  const int a = indexOf_.value(anchorId_);
  for (int i = 0; i < shown_.size(); ++i) {
    const double h = heightOf(i);
    total += h;
    if (i > a) below += h;
  }
  const double s = scale();
  const int max = std::max(0, static_cast<int>(std::lround((total - viewHeight()) * s)));
  // The bar counts from the top but the position from the bottom. At scale 1, a total of 2000 in a
  // view of 600 gives a maximum of 1400, and 100 left below gives the value 1300.
  const int value = std::clamp(max - static_cast<int>(std::lround((below + offset_) * s)), 0, max);
  // Setting range and value emits valueChanged at once. The flag makes scrolledTo() ignore that,
  // or it would take the update for a user's scroll and stop a running glide.
  syncing_ = true;
  verticalScrollBar()->setRange(0, max);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(static_cast<int>(40 * s));
  verticalScrollBar()->setValue(value);
  syncing_ = false;
}

void MessageList::scrolledTo(int value) {
  if (syncing_ || shown_.isEmpty()) return;
  if (value <= 0) {
    // The thumb at the top shows the oldest row at the top edge, whatever
    // the estimates of the rows not measured yet said.
    stopMotion();
    anchorId_ = shown_.first().id;
    // This offset puts the bottom of the oldest row one row height below the view's top, so its
    // top is at 0; place() then moves the anchor down to the bottom edge.
    offset_ = heightOf(0) - viewHeight();
    place();
    syncScrollBar();
    viewport()->update();
    emit scrolled();
    return;
  }
  // The value is turned into a logical distance from the newest end and walked off row by row. The
  // bar is not synced afterwards, so newly measured heights do not shift a thumb being dragged.
  double d = (verticalScrollBar()->maximum() - value) / scale();
  int i = static_cast<int>(shown_.size()) - 1;
  while (i > 0 && d >= heightOf(i)) {
    d -= heightOf(i);
    --i;
  }
  stopMotion();
  anchorId_ = shown_[i].id;
  offset_ = d;
  place();
  viewport()->update();
  emit scrolled();
}

void MessageList::setPosition(const Position& position) {
  // An unknown row leaves the position and any running motion as they are, and nothing is emitted.
  if (!indexOf_.contains(position.id)) return;
  stopMotion();
  anchorId_ = position.id;
  offset_ = position.offset;
  place();
  syncScrollBar();
  viewport()->update();
  emit scrolled();
}

void MessageList::scrollToBottom() {
  if (shown_.isEmpty()) return;
  setPosition({shown_.last().id, 0});
}

// Positive values go toward older rows. The offset may leave the anchor's range here, as place()
// normalizes it.
void MessageList::scrollBy(double logical) {
  stopMotion();
  offset_ += logical;
  place();
  syncScrollBar();
  viewport()->update();
  emit scrolled();
}

void MessageList::stopMotion() {
  if (!glide_) return;
  QVariantAnimation* glide = glide_;
  // Cleared before stop(), so that a signal sent while stopping fails the handlers' comparison
  // with glide_.
  glide_ = nullptr;
  glide->stop();
  glide->deleteLater();
  // A motion cut short ends for whoever waited on it.
  if (auto done = std::exchange(glideDone_, nullptr)) done();
}

// Gives the position as a distance from the newest end, with the largest distance possible. It
// places the rows first and can lay out more of them, so it costs more than a plain read.
MessageList::Metrics MessageList::metrics() {
  place();
  Metrics m;
  m.viewport = viewHeight();
  if (shown_.isEmpty() || placed_.empty()) return m;
  const int a = indexOf_.value(anchorId_);
  double below = offset_;
  for (int i = a + 1; i < shown_.size(); ++i) below += heightOf(i);
  // Above the view: the placed rows tell exactly; the rows before them are
  // measured while they lie near the top, where the thresholds look.
  const Place& first = placed_.front();
  double above = -first.top;
  for (int i = first.index - 1; i >= 0; --i) above += above < 400 ? layoutRow(i)->height : heightOf(i);
  m.offset = std::max(0.0, below);
  // When all rows fit, the first top is positive and above is negative; the maximum then stays at
  // the offset instead of falling below it.
  m.maxOffset = std::max(m.offset, m.offset + above);
  return m;
}

// For callers outside a glide: it ends a running motion first. The glide's own steps call
// applyOffset() directly, since they must not stop themselves.
void MessageList::setOffset(double offset) {
  stopMotion();
  applyOffset(offset);
}

void MessageList::applyOffset(double offset) {
  if (shown_.isEmpty()) return;
  double d = std::max(0.0, offset);
  int i = static_cast<int>(shown_.size()) - 1;
  // With 130 and newest rows of 50, 60 and 80, this takes off 50 and 60 and ends on the third row
  // at offset 20.
  while (i > 0 && d >= heightOf(i)) {
    d -= heightOf(i);
    --i;
  }
  anchorId_ = shown_[i].id;
  offset_ = d;
  place();
  syncScrollBar();
  viewport()->update();
  emit scrolled();
}

void MessageList::animateToOffset(double target, int ms, std::function<void()> done) {
  stopMotion();
  const double from = metrics().offset;
  auto* glide = new QVariantAnimation(this);
  glide_ = glide;
  glide->setDuration(ms);
  glide->setEasingCurve(QEasingCurve::OutCubic);
  glide->setStartValue(from);
  glide->setEndValue(target);
  connect(glide, &QVariantAnimation::valueChanged, this, [this, glide](const QVariant& v) {
    // Steps from a glide that has been replaced are ignored.
    if (glide_ == glide) applyOffset(v.toDouble());
  });
  glideDone_ = std::move(done);
  connect(glide, &QVariantAnimation::finished, this, [this, glide, target] {
    if (glide_ != glide) return;
    glide_ = nullptr;
    glide->deleteLater();
    // Heights measured on the way, or rows added meanwhile, can leave the last step short of the
    // end, so a glide to the bottom is finished by anchoring on the newest row.
    if (target <= 0 && !shown_.isEmpty()) {
      anchorId_ = shown_.last().id;
      offset_ = 0;
      place();
      syncScrollBar();
      viewport()->update();
      emit scrolled();
    }
    if (auto finish = std::exchange(glideDone_, nullptr)) finish();
  });
  glide->start();
}

// The offset that puts the row's bottom on the view's bottom edge, being the heights of all newer
// rows. It is approximate while some of those are still estimates.
std::optional<double> MessageList::offsetOfRow(const QString& id) const {
  const int at = indexOf_.value(id, -1);
  if (at < 0) return std::nullopt;
  double below = 0;
  for (int i = at + 1; i < shown_.size(); ++i) below += heightOf(i);
  return below;
}

// Eases a row that is already placed toward the middle. For any other row it returns false, and
// done is then not called, so the caller has to act on the result.
bool MessageList::revealRow(const QString& id, std::function<void()> done) {
  place();
  const int at = indexOf_.value(id, -1);
  const auto pl = std::find_if(placed_.begin(), placed_.end(), [at](const Place& p) { return p.index == at; });
  if (at < 0 || pl == placed_.end()) return false;
  const double h = layoutRow(at)->height;
  const double H = viewHeight();
  // The free space is split 55 above to 45 below. A row of 100 in a view of 600 gets its bottom at
  // 600 - 225 = 375; a row taller than the view is aligned with the bottom edge.
  const double wantedBottom = H - 0.45 * std::max(0.0, H - h);
  const double delta = wantedBottom - (pl->top + h);
  // Eased over the rows as they stand: moving the content down by delta is
  // that much toward the older end.
  stopMotion();
  auto* glide = new QVariantAnimation(this);
  glide_ = glide;
  glide->setDuration(320);
  glide->setEasingCurve(QEasingCurve::OutCubic);
  glide->setStartValue(0.0);
  glide->setEndValue(delta);
  auto moved = std::make_shared<double>(0);
  connect(glide, &QVariantAnimation::valueChanged, this, [this, glide, moved](const QVariant& v) {
    if (glide_ != glide) return;
    // Adds the difference since the last step rather than setting a value, because place() may
    // change the anchor and with it the meaning of offset_ between steps.
    const double step = v.toDouble() - *moved;
    *moved = v.toDouble();
    offset_ += step;
    place();
    syncScrollBar();
    viewport()->update();
    emit scrolled();
  });
  glideDone_ = std::move(done);
  connect(glide, &QVariantAnimation::finished, this, [this, glide] {
    if (glide_ != glide) return;
    glide_ = nullptr;
    glide->deleteLater();
    if (auto finish = std::exchange(glideDone_, nullptr)) finish();
  });
  glide->start();
  return true;
}

QList<MessageList::Box> MessageList::placedBoxes() {
  place();
  QList<Box> out;
  for (const Place& pl : placed_) out << Box{shown_[pl.index].id, pl.top, heightOf(pl.index)};
  return out;
}

QList<int> MessageList::placedRows() {
  place();
  QList<int> out;
  const double H = viewHeight();
  for (const Place& pl : placed_) {
    const double h = heightOf(pl.index);
    // placed_ also holds rows in the margin around the view, and rows closed to height 0; both are
    // left out here.
    if (pl.top + h > 0 && pl.top < H && h > 0) out << pl.index;
  }
  return out;
}

// Answers from the last placement without placing anew, unlike bodyRect(), and gives pixels.
std::optional<QRectF> MessageList::rowRect(int index) {
  for (const Place& pl : placed_) {
    if (pl.index == index) {
      const double k = scale();
      return QRectF(0, pl.top * k, viewWidth() * k, heightOf(index) * k);
    }
  }
  return std::nullopt;
}

std::optional<QRectF> MessageList::bodyRect(int index) {
  place();
  for (const Place& pl : placed_) {
    if (pl.index == index) {
      const QRectF r = layoutRow(index)->bodyBox().translated(0, pl.top);
      return QRectF(r.topLeft() * scale(), r.size() * scale());
    }
  }
  return std::nullopt;
}

std::optional<message_rows::RowFacts> MessageList::factsOf(int index) {
  // facts() indexes without a check, so the range is tested here.
  if (index < 0 || index >= shown_.size()) return std::nullopt;
  return facts(index);
}

void MessageList::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // A new width makes layoutRow() rebuild the rows it meets, while the anchor and offset hold the
  // bottom of the view in place.
  place();
  syncScrollBar();
}

