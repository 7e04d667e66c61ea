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
#include "core/url_gate.h"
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

namespace {

constexpr double kEstimate = 64;    // a row not measured yet
constexpr double kMargin = 120;     // laid out beyond the view's edges
constexpr double kChipHeight = 26;  // reaction chips
constexpr double kMarkSide = 40;    // the selection mark's column
constexpr double kAvatarRadius = 16;

// Calls a callback through a copy: the home state may repaint the pane
// inside it, replacing the inputs that held the callback.
template <typename F, typename... A>
void fire(F callback, A&&... args) {
  if (callback) callback(std::forward<A>(args)...);
}

// The selection mark stands in its own column at the right.
double contentWidth(double width, const message_rows::RowFacts& f, bool selecting) {
  return selecting && f.selectable ? width - kMarkSide : width;
}

size_t signature(const TextMessage& m, const message_rows::RowFacts& f, bool selecting, bool dark, double scale) {
  size_t h = qHashMulti(0, m.id, m.text, m.localStatus, m.mediaURL, m.mediaSeconds, f.display, f.quoteName,
                        f.quoteStamp, f.checks, f.shownSender, f.role, f.edited, f.views);
  h = qHashMulti(h, f.withAvatar, f.selectable, f.selected, f.highlighted, f.hidden, f.dateChip,
                 static_cast<int>(f.body), f.albumItems.size(), selecting, dark, scale, f.mine);
  for (const ReactionChip& c : f.reactions) h = qHashMulti(h, c.emoji, c.people.size(), c.mine, c.count);
  for (const TextMessage& x : f.albumItems) h = qHashMulti(h, x.id);
  return h;
}

// A row's picture: a widget from elsewhere in the pane painted once into it.
void renderWidget(QPainter& p, QWidget& w, double y, double scale) {
  p.save();
  p.scale(1 / scale, 1 / scale);
  w.render(&p, QPoint(0, static_cast<int>(std::lround(y * scale))), QRegion(), QWidget::DrawChildren);
  p.restore();
}

}  // namespace

// One laid-out row: the date chip, the body, the avatar, the reactions and
// the selection mark, in the row's own logical coordinates.
struct MessageList::Row {
  QString id;
  double width = 0;
  size_t sig = 0;
  double height = 0;
  message_rows::RowFacts f;
  double chipH = 0;
  double bodyTop = 0, bodyH = 0;
  std::optional<ZkBubbleLayout> text;
  double textX = 0;
  std::unique_ptr<BubbleBox> box;
  QString serviceText;
  double serviceH = 0;
  QRectF avatar;
  struct Chip {
    QRectF rect;
    QString emoji;
    QString key;
  };
  QList<Chip> chips;
  QRectF mark;
  QList<QRectF> noticeTiles;  // in the text layout's coordinates
  QPixmap picture;
  bool pictureValid = false;
  // The live picture cells, in the row's coordinates.
  QList<ForeignBubbles::Cell> cells;

  QRectF bodyBox() const {
    if (text) return text->box().translated(textX, bodyTop);
    if (box) return box->box().translated(0, bodyTop);
    return QRectF(0, bodyTop, width, bodyH);
  }
};

namespace message_list {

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
    phase_ = std::fmod(phase_ + 33.0 / 700.0, 1.0);
    viewport()->update();
  });
  motions_ = new RowMotions(timers_, this);
  connect(motions_, &RowMotions::changed, viewport(), [this] { viewport()->update(); });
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
    QPointer<MessageList> self(this);
    // Told after the current turn: a load may end while a row paints.
    foreign_->setChanged([self](const QStringList& ids, bool relayout) {
      QMetaObject::invokeMethod(
          self, [self, ids, relayout] { if (self) self->foreignChanged(ids, relayout); }, Qt::QueuedConnection);
    });
  }
  rows_.clear();
  viewport()->update();
}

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
  facts_.assign(shown_.size(), std::nullopt);
  // Rows that left the thread give up their layouts.
  for (auto it = rows_.begin(); it != rows_.end();) {
    it = indexOf_.contains(it->first) ? std::next(it) : rows_.erase(it);
  }
  // Rows landing above the reader keep the selection on its words.
  if (oldCount > 0 && !oldFirst.isEmpty() && indexOf_.contains(oldFirst)) {
    const int shift = indexOf_.value(oldFirst);
    if (shift > 0) area_->shiftItems(0, shift);
  } else if (oldCount > 0) {
    area_->clearSelection();  // another thread, or the history window moved away
  }
  if (anchorId_.isEmpty() || !indexOf_.contains(anchorId_)) {
    anchorId_ = shown_.isEmpty() ? QString() : shown_.last().id;
    offset_ = 0;
  }
  if (in_.voice != wasVoice) {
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
          default: return std::nullopt;
        }
      };
    }
    slot = message_rows::facts(shown_, index, in_, pane_, cards);
  }
  return *slot;
}

double MessageList::heightOf(int index) const {
  const QString& id = shown_[index].id;
  auto it = heights_.constFind(id);
  const double h = it != heights_.constEnd() ? it->height : kEstimate;
  return h * motions_->heightFactor(id);
}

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
    heights_.insert(m.id, {width, 0});
    Row* out = row.get();
    rows_[m.id] = std::move(row);
    return out;
  }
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
        b.noticeThumbsSize = QSizeF(n * 56 + (n - 1) * 4, 56);
        Row* target = row.get();
        const QList<group_notice::Picture> pictures = f.noticePictures;
        const QvThemeRef t = theme;
        b.noticeThumbs = [target, pictures, t](QPainter& p, const QRectF& r) {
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
      row->textX = f.withAvatar ? bubble_metrics::bubbles.avatarSide : 0;
      row->text.emplace(b, theme, cw - row->textX);
      row->bodyH = row->text->size().height();
      break;
    }
    case Body::service: {
      row->serviceText = chat_lines::serviceNoticeLabel(m);
      ServiceLine line(row->serviceText);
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
    row->avatar = QRectF(6, body.bottom() - 2 * kAvatarRadius, 2 * kAvatarRadius, 2 * kAvatarRadius);
  }
  if (!f.reactions.isEmpty()) {
    const double nearSide = f.mine ? 56 : (f.withAvatar ? 48 : 12);
    const double farSide = f.mine ? 16 : 48;
    const double room = std::max(60.0, cw - nearSide - farSide);
    const QFont ef = zk_style::font(15);
    const QFont nf = zk_style::font(12.5, 500);
    QList<QList<Row::Chip>> lines{{}};
    QList<double> lineWidths{0};
    for (const ReactionChip& c : f.reactions) {
      double w = 8 + QFontMetricsF(ef).horizontalAdvance(c.emoji) + 4;
      if (c.people.isEmpty() && c.count > 0) w += QFontMetricsF(nf).horizontalAdvance(QString::number(c.count)) + 4;
      const int faces = static_cast<int>(std::min<qsizetype>(c.people.size(), message_rows::kChipFaces));
      if (faces > 0) w += faces * 14 + 4 + 4;
      const QString more = message_rows::chipOverflow(c);
      if (!more.isEmpty()) w += QFontMetricsF(nf).horizontalAdvance(more) + 4;
      w += 4;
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
  heights_.insert(m.id, {width, row->height});
  Row* out = row.get();
  rows_[m.id] = std::move(row);
  return out;
}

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
  if (a == last && offset_ < 0) offset_ = 0;
  while (a > 0 && offset_ >= heightOf(a)) {
    offset_ -= heightOf(a);
    --a;
  }
  anchorId_ = shown_[a].id;
}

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
      layoutRow(i);
      const double h = heightOf(i);
      above.push_back({i, bottom - h});
      bottom -= h;
      if (bottom < -kMargin) break;
    }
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
  const int value = std::clamp(max - static_cast<int>(std::lround((below + offset_) * s)), 0, max);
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
    offset_ = heightOf(0) - viewHeight();
    place();
    syncScrollBar();
    viewport()->update();
    emit scrolled();
    return;
  }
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
  glide_ = nullptr;
  glide->stop();
  glide->deleteLater();
  // A motion cut short ends for whoever waited on it.
  if (auto done = std::exchange(glideDone_, nullptr)) done();
}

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
  m.maxOffset = std::max(m.offset, m.offset + above);
  return m;
}

void MessageList::setOffset(double offset) {
  stopMotion();
  applyOffset(offset);
}

void MessageList::applyOffset(double offset) {
  if (shown_.isEmpty()) return;
  double d = std::max(0.0, offset);
  int i = static_cast<int>(shown_.size()) - 1;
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
    if (glide_ == glide) applyOffset(v.toDouble());
  });
  glideDone_ = std::move(done);
  connect(glide, &QVariantAnimation::finished, this, [this, glide, target] {
    if (glide_ != glide) return;
    glide_ = nullptr;
    glide->deleteLater();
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

std::optional<double> MessageList::offsetOfRow(const QString& id) const {
  const int at = indexOf_.value(id, -1);
  if (at < 0) return std::nullopt;
  double below = 0;
  for (int i = at + 1; i < shown_.size(); ++i) below += heightOf(i);
  return below;
}

bool MessageList::revealRow(const QString& id, std::function<void()> done) {
  place();
  const int at = indexOf_.value(id, -1);
  const auto pl = std::find_if(placed_.begin(), placed_.end(), [at](const Place& p) { return p.index == at; });
  if (at < 0 || pl == placed_.end()) return false;
  const double h = layoutRow(at)->height;
  const double H = viewHeight();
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
    if (pl.top + h > 0 && pl.top < H && h > 0) out << pl.index;
  }
  return out;
}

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

QPixmap MessageList::rowPicture(const QString& id) {
  place();
  for (const Place& pl : placed_) {
    if (shown_[pl.index].id != id) continue;
    Row* row = layoutRow(pl.index);
    if (row->height <= 0) return {};
    if (!row->pictureValid) renderRow(*row, pl.index);
    return row->picture;
  }
  return {};
}

std::optional<message_rows::RowFacts> MessageList::factsOf(int index) {
  if (index < 0 || index >= shown_.size()) return std::nullopt;
  return facts(index);
}

void MessageList::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  place();
  syncScrollBar();
}

// A horizontal two-finger scroll to the left over a bubble that offers a
// reply drags it; far enough, the release replies. Anything else scrolls.
bool MessageList::swipeWheel(QWheelEvent* e) {
  // A gesture begins and ends with no movement of its own.
  if (e->phase() == Qt::NoScrollPhase || e->phase() == Qt::ScrollMomentum) return false;
  if (e->phase() == Qt::ScrollUpdate && e->pixelDelta().isNull()) return false;
  constexpr int kTrackpad = -7;
  const QPointF delta = QPointF(e->pixelDelta()) / scale() * (e->inverted() ? 1 : -1);
  if (e->phase() == Qt::ScrollBegin) {
    swipe_.cancel();
    swipeId_.clear();
    wheelDx_ = 0;
    const auto pl = placeAt(e->position().y() / scale());
    if (pl) {
      const message_rows::RowFacts& f = facts(pl->index);
      const bool swipes = f.body == Body::text || f.body == Body::visual || f.body == Body::sticker;
      if (swipes && f.mayReply) {
        swipeId_ = shown_[pl->index].id;
        swipe_.down(ZkSwipeTracker::Pointer::trackpad, kTrackpad, QPointF(0, 0));
      }
    }
  }
  if (swipeId_.isEmpty()) return false;
  bool reply = false;
  if (e->phase() == Qt::ScrollBegin || e->phase() == Qt::ScrollUpdate) {
    wheelDx_ += delta.x();
    swipe_.move(kTrackpad, QPointF(wheelDx_, 0));
  }
  if (e->phase() == Qt::ScrollEnd) reply = swipe_.up(kTrackpad);
  const QString id = swipeId_;
  if (e->phase() == Qt::ScrollEnd || !swipe_.tracking()) swipeId_.clear();
  viewport()->update();
  if (reply) {
    const int i = indexOf_.value(id, -1);
    if (i >= 0) fire(in_.onReply, TextMessage(shown_[i]));
    return true;
  }
  return swipe_.accepted();
}

void MessageList::wheelEvent(QWheelEvent* e) {
  if (swipeWheel(e)) {
    e->accept();
    return;
  }
  const double dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() / scale() : e->angleDelta().y() / 120.0 * 48;
  if (dy == 0) return;
  scrollBy(dy);
  e->accept();
}

// ------------------------------------------------------------------ paint

void MessageList::renderRow(Row& row, int index) const {
  ++renders_;
  const double s = scale();
  const qreal dpr = viewport()->devicePixelRatioF();
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(row.width * s * dpr))),
                     std::max(1, static_cast<int>(std::ceil(row.height * s * dpr))));
  row.picture = QPixmap(pixels);
  row.picture.setDevicePixelRatio(dpr);
  row.picture.fill(Qt::transparent);
  QPainter p(&row.picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(s, s);
  paintRow(p, row, index, 0);
  row.pictureValid = true;
}

void MessageList::paintRow(QPainter& p, Row& row, int index, double top) const {
  const TextMessage& m = shown_[index];
  const message_rows::RowFacts& f = row.f;
  const QvThemeRef theme = app_theme::currentTheme();
  const QvTheme& t = *theme;
  p.save();
  p.translate(0, top);
  if (row.chipH > 0) {
    DateChip chip(m.sendTime);
    chip.resize(static_cast<int>(std::lround(row.width * scale())), static_cast<int>(std::lround(row.chipH * scale())));
    renderWidget(p, chip, 0, scale());
  }
  if (f.highlighted) {
    p.fillRect(QRectF(0, row.bodyTop, row.width, row.bodyH), QColor(0x1A, 0x7F, 0xFB, t.dark ? 60 : 38));
  }
  if (!f.hidden) {
    const QPair<int, int> sel = area_->rangeOf(index);
    if (row.text) {
      row.text->paint(p, QPointF(row.textX, row.bodyTop), sel.first, sel.second, phase_);
    } else if (row.box) {
      row.box->setMotion(phase_, phase_);
      row.box->paint(p, QPointF(0, row.bodyTop));
    } else if (f.body == Body::service) {
      ServiceLine line(row.serviceText);
      line.resize(static_cast<int>(std::lround(contentWidth(row.width, f, !in_.selected.isEmpty()) * scale())),
                  static_cast<int>(std::lround(row.serviceH * scale())));
      renderWidget(p, line, row.bodyTop, scale());
    }
    if (f.withAvatar) {
      const QString name = f.senderLabel.isEmpty() ? QStringLiteral("?") : f.senderLabel;
      const QString url = in_.faces.value(m.sendID).face;
      paintAvatarAt(p, row.avatar, name, url, in_.mutedMembers.contains(m.sendID), t);
    }
  }
  for (const Row::Chip& c : row.chips) {
    const ReactionChip* chip = nullptr;
    for (const ReactionChip& x : f.reactions) {
      if (x.emoji == c.emoji) chip = &x;
    }
    if (!chip) continue;
    p.save();
    if (const auto pop = motions_->popValue(c.key)) {
      const QPointF mid = c.rect.center();
      const double k = RowMotions::popScale(*pop);
      p.translate(mid.x(), mid.y() - RowMotions::popLift(*pop));
      p.scale(k, k);
      p.translate(-mid);
    }
    p.setPen(chip->mine ? QPen(Zk::brand(), 1) : Qt::NoPen);
    p.setBrush(chip->mine ? QColor(0x1A, 0x7F, 0xFB, 40) : (t.dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 16)));
    p.drawRoundedRect(c.rect, c.rect.height() / 2, c.rect.height() / 2);
    QFont ef = zk_style::font(15);
    ef.setFamilies({QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji"),
                    QStringLiteral("Segoe UI Emoji")});
    double x = c.rect.left() + 8;
    const double ew = QFontMetricsF(ef).horizontalAdvance(c.emoji);
    p.setFont(ef);
    p.setPen(Zk::ink(t));
    p.drawText(QRectF(x, c.rect.top(), ew + 2, c.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, c.emoji);
    x += ew + 4;
    const QFont nf = zk_style::font(12.5, 500);
    if (chip->people.isEmpty() && chip->count > 0) {
      const QString n = QString::number(chip->count);
      p.setFont(nf);
      p.setPen(chip->mine ? Zk::brand() : Zk::sub(t));
      p.drawText(QRectF(x, c.rect.top(), 40, c.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, n);
      x += QFontMetricsF(nf).horizontalAdvance(n) + 4;
    }
    const int faces = static_cast<int>(std::min<qsizetype>(chip->people.size(), message_rows::kChipFaces));
    for (int i = 0; i < faces; ++i) {
      paintAvatarAt(p, QRectF(x + i * 14, c.rect.center().y() - 9, 18, 18), chip->people[i].name,
                    chip->people[i].face, false, t);
    }
    if (faces > 0) x += faces * 14 + 4 + 4;
    const QString more = message_rows::chipOverflow(*chip);
    if (!more.isEmpty()) {
      p.setFont(nf);
      p.setPen(Zk::sub(t));
      p.drawText(QRectF(x, c.rect.top(), 40, c.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, more);
    }
    p.restore();
  }
  if (!row.mark.isNull()) {
    if (f.selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::brand());
      p.drawEllipse(row.mark);
      zk_icons::paint(p, zk_icons::Icon::check, row.mark.adjusted(4, 4, -4, -4), Qt::white);
    } else {
      p.setPen(QPen(Zk::sub(t), 1.6));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(row.mark.adjusted(1, 1, -1, -1));
    }
  }
  p.restore();
}

// A row given back after a deletion opens from its top, showing only what
// its growing slot holds.
void MessageList::clipOpening(QPainter& p, const Row& row, const QRectF& box) const {
  const double share = motions_->heightFactor(row.id);
  if (share < 1) p.setClipRect(QRectF(box.topLeft(), QSizeF(box.width(), box.height() * share)), Qt::IntersectClip);
}

void MessageList::moveRow(QPainter& p, const Row& row, const QRectF& box) const {
  // A new row rises from just below its place while it fades in.
  if (const auto rise = motions_->arriveValue(row.id)) {
    p.setOpacity(p.opacity() * std::clamp(*rise, 0.0, 1.0));
    p.translate(0, (1 - *rise) * 1.05 * box.height());
  }
  // A pressed row sinks about its centre.
  const double k = motions_->pressScale(row.id);
  if (k != 1.0) {
    p.translate(box.center());
    p.scale(k, k);
    p.translate(-box.center());
  }
}

void MessageList::paintEvent(QPaintEvent*) {
  place();
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = scale();
  bool moving = false;
  for (const Place& pl : placed_) {
    Row* row = layoutRow(pl.index);
    // A row being deleted draws nothing while it closes.
    if (row->height <= 0 || pane_.dusting.contains(row->id)) continue;
    // A new row rises once, when it first comes into view.
    const bool inView = pl.top < viewHeight() && pl.top + row->height > 0;
    if (row->f.arrives && inView && !motions_->hasArrived(row->id)) motions_->arrive(row->id);
    bool popping = false;
    for (const Row::Chip& c : row->chips) {
      if (!motions_->hasPopped(c.key) && message_rows::chipBurst(in_, row->id, c.emoji, timers_.nowMs())) {
        motions_->popIn(c.key);
      }
      popping = popping || motions_->popValue(c.key).has_value();
    }
    const QRectF box(0, std::round(pl.top * s), viewport()->width(), row->height * s);
    const QPair<int, int> sel = area_->rangeOf(pl.index);
    // Moving parts tick; a selection paints over the text but stands still.
    const bool animated = (row->box && row->box->animated()) ||
                          (row->text && shown_[pl.index].localStatus == QLatin1String("pending"));
    const bool live = animated || sel.first != sel.second || popping;
    moving = moving || animated;
    if (live) {
      // A popping chip's picture would hold one frame of it.
      if (popping) row->pictureValid = false;
      p.save();
      clipOpening(p, *row, box);
      moveRow(p, *row, box);
      p.scale(s, s);
      paintRow(p, *row, pl.index, pl.top);
      p.restore();
      continue;
    }
    if (!row->pictureValid) renderRow(*row, pl.index);
    if (motions_->moving(row->id)) {
      p.save();
      clipOpening(p, *row, box);
      moveRow(p, *row, box);
      p.drawPixmap(box.topLeft(), row->picture);
      p.restore();
      continue;
    }
    const bool swiped = !swipeId_.isEmpty() && row->id == swipeId_ && swipe_.offset() < 0;
    p.drawPixmap(QPointF(swiped ? swipe_.offset() * s : 0, std::round(pl.top * s)), row->picture);
    if (swiped) {
      p.save();
      p.scale(s, s);
      paintSwipeMark(p, QRectF(0, pl.top, viewWidth(), row->height), swipe_.progress());
      p.restore();
    }
  }
  // Inline videos over their cells, above the rows' cached pictures.
  cells_->paint(p, s, pane_.dusting);
  // Avatars and notice pictures fetched while shown repaint their rows.
  for (const Place& pl : placed_) {
    const message_rows::RowFacts& f = facts(pl.index);
    QStringList urls;
    if (f.withAvatar) urls << in_.faces.value(shown_[pl.index].sendID).face;
    for (const auto& pic : f.noticePictures) urls << pic.url;
    for (const ReactionChip& c : f.reactions) {
      for (const auto& person : c.people) urls << person.face;
    }
    for (const QString& url : urls) {
      if (!url.startsWith(QLatin1String("http")) || askedPictures_.contains(url)) continue;
      askedPictures_.insert(url);
      QPointer<MessageList> self(this);
      net_image::netImageSized(url, 112, this, [self](const QImage&) {
        if (!self) return;
        for (auto& [id, row] : self->rows_) row->pictureValid = false;
        self->viewport()->update();
      });
    }
  }
  if (moving && !motion_->isActive()) motion_->start();
  if (!moving && motion_->isActive()) motion_->stop();
}

// ------------------------------------------------------------ hit testing

RowHit MessageList::hitRow(Row& row, QPointF pos) const {
  const message_rows::RowFacts& f = row.f;
  if (pos.y() < 0 || pos.y() > row.height) return {};
  if (!row.mark.isNull() && row.mark.adjusted(-6, -6, 6, 6).contains(pos)) return {RowHit::mark, {}, -1};
  for (const Row::Chip& c : row.chips) {
    if (c.rect.contains(pos)) return {RowHit::chip, c.emoji, -1};
  }
  if (f.withAvatar && row.avatar.contains(pos)) return {RowHit::avatar, {}, -1};
  if (row.text) {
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
  if (row.box) return row.box->hit(pos - QPointF(0, row.bodyTop));
  return {RowHit::row, {}, -1};
}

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
  if (row->text && !row->f.noticePictures.isEmpty() && !row->pictureValid) renderRow(*row, pl->index);
  return hitRow(*row, at - QPointF(0, pl->top));
}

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
      if ((kind == RowHit::tile || kind == RowHit::notice) && h.index != partIndex) continue;
      // Prefer the middle of the part along this line.
      double x2 = x;
      while (x2 + 2 < row->width && hitRow(*row, QPointF(x2 + 2, y)).kind == kind) x2 += 2;
      double y2 = y;
      while (y2 + 1 < row->height && hitRow(*row, QPointF((x + x2) / 2, y2 + 1)).kind == kind) y2 += 1;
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
  if (it != rows_.end() && it->second->text) return it->second->text->body().plainText();
  return f.display;
}

ZkSelectionHost::Placed MessageList::selectableAt(QPointF logical) const {
  if (placed_.empty()) return {};
  const Place* best = &placed_.front();
  for (const Place& pl : placed_) {
    if (heightOf(pl.index) <= 0) continue;
    if (logical.y() >= pl.top) best = &pl;
  }
  auto it = rows_.find(shown_[best->index].id);
  Placed out;
  out.item = best->index;
  if (it != rows_.end() && it->second->text) {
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
    facts_.assign(shown_.size(), std::nullopt);
    viewport()->update();
  }
  return QAbstractScrollArea::event(e);
}

bool MessageList::viewportEvent(QEvent* e) {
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

void MessageList::press(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  const auto pl = placeAt(at.y());
  pressAt_ = e->position().toPoint();
  pressRow_ = pl ? pl->index : -1;
  if (!pl) return;
  // Every press on an album cell tells which item it was, before any tap or menu.
  {
    const RowHit h = hitAt(pressAt_);
    const message_rows::RowFacts& f = facts(pl->index);
    if (h.kind == RowHit::tile && h.index >= 0 && h.index < f.albumItems.size() && in_.onPickTile) {
      const QString id = shown_[pl->index].id;
      fire(in_.onPickTile, TextMessage(f.albumItems[h.index]));
      if (indexOf_.value(id, -1) != pl->index) return;
    }
  }
  const TextMessage m = shown_[pl->index];
  const message_rows::RowFacts& f = facts(pl->index);
  if (e->button() == Qt::RightButton && e->buttons() == Qt::RightButton) {
    if (in_.selected.isEmpty() && !pane_.searching && !zk_style::qvHasSelection()) menuAt(pl->index, pressAt_);
    return;
  }
  if (f.selectable) return;
  const bool primaryAlone = e->source() == Qt::MouseEventNotSynthesized && e->button() == Qt::LeftButton &&
                            e->buttons() == Qt::LeftButton;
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
  replyTimer_ = timers_.singleShot(std::chrono::milliseconds(80), [self, id] {
    if (!self || !self->isVisible() || zk_style::qvHasSelection()) return;
    const int i = self->indexOf_.value(id, -1);
    if (i >= 0) fire(self->in_.onReply, TextMessage(self->shown_[i]));
  });
}

void MessageList::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  press(e);
}

void MessageList::mouseDoubleClickEvent(QMouseEvent* e) { press(e); }

void MessageList::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || pressRow_ < 0) return;
  const int pressed = pressRow_;
  pressRow_ = -1;
  if ((e->position().toPoint() - pressAt_).manhattanLength() > 6) return;
  const auto pl = placeAt(e->position().y() / scale());
  if (!pl || pl->index != pressed) return;
  activate(pl->index, hitAt(e->position().toPoint()));
}

void MessageList::activate(int index, const RowHit& hit) {
  const TextMessage m = shown_[index];
  const message_rows::RowFacts f = facts(index);
  // In selection mode a selectable row toggles wherever it is tapped.
  if (f.selectable) {
    fire(in_.onToggleSelect, m);
    return;
  }
  auto openMember = [&](const QString& id) {
    if (f.mayOpenMember) fire(*in_.onOpenMember, id);
  };
  switch (hit.kind) {
    case RowHit::quote:
      if (f.mayJumpToQuote) fire(onJumpToQuote, m);
      break;
    case RowHit::link:
      if (onOpenLink) fire(onOpenLink, hit.value);
      else url_gate::openWebAddress(zk_style::linkTarget(hit.value));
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
  stickerTap_ = timers_.singleShot(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
                                   [self, pack] {
                                     if (self && self->isVisible()) fire(self->in_.onOpenPack, pack);
                                   });
}

bool MessageList::touch(QTouchEvent* e) {
  e->accept();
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
      motions_->arm(shown_[touchRow_].id);
      QPointer<MessageList> self(this);
      const int index = touchRow_;
      longPress_ = timers_.singleShot(std::chrono::milliseconds(400), [self, index] {
        if (!self || self->touchRow_ != index) return;
        self->motions_->release();
        self->touchLongPressed_ = true;
        self->swipe_.cancel();
        self->swipeId_.clear();
        self->lift(index);
      });
    }
    return true;
  }
  if (e->type() == QEvent::TouchUpdate) {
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
  const bool reply = !swiped.isEmpty() && swipe_.up(pt.id());
  viewport()->update();
  if (reply) {
    const int i = indexOf_.value(swiped, -1);
    if (i >= 0) fire(in_.onReply, TextMessage(shown_[i]));
    return true;
  }
  if (touchLongPressed_ || row < 0 || QLineF(at, touchAt_).length() > 10) return true;
  const auto pl = placeAt(at.y());
  if (pl && pl->index == row) activate(row, hitAt((at * scale()).toPoint()));
  return true;
}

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
  if (!in_.onMessageMenu) return;
  const TextMessage m = shown_[index];
  Row* row = layoutRow(index);
  if (row->height <= 0) return;
  if (!row->pictureValid) renderRow(*row, index);
  const message_rows::RowFacts& f = row->f;
  const auto top = rowRect(index);
  if (!top) return;
  MessagePeek peek;
  const QRectF rowPixels(0, top->top() + row->bodyTop * scale(), viewport()->width(), row->bodyH * scale());
  peek.rect = QRectF(QPointF(viewport()->mapTo(window(), rowPixels.topLeft().toPoint())), rowPixels.size());
  // The body with its avatar, cut from the row's picture.
  const qreal dpr = row->picture.devicePixelRatio();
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
    if (self && self->pane_.liftedID == id) self->setLifted({});
  };
  fire(in_.onMessageMenu, m, peek);
}

void MessageList::menuAt(int index, QPoint viewportPos) {
  if (!in_.onMessageMenu) return;
  const TextMessage m = shown_[index];
  Row* row = layoutRow(index);
  if (!row->pictureValid) renderRow(*row, index);
  const message_rows::RowFacts& f = row->f;
  MessagePeek peek;
  const QPoint inWindow = viewport()->mapTo(window(), viewportPos);
  peek.rect = QRectF(QPointF(inWindow), QSizeF(1, 1));
  peek.card = new RowCard(row->picture);
  peek.mine = f.mine;
  peek.centered = f.service && !f.call;
  peek.inset = 12;
  peek.lift = false;
  fire(in_.onMessageMenu, m, peek);
}
