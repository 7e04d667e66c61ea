/*
 * Draws the visible rows of the message list, mostly from a cached picture per row. paintEvent
 * places and lays out the rows, then either paints a row directly, when something in it changes
 * from frame to frame, or has renderRow fill its picture and draws that. Both ways go through
 * paintRow, which works in logical units, so cached and live rows look alike. pictureValid links
 * the two: whatever changes a row's look must clear it, or the old picture stays on screen.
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

// A row's picture: a widget from elsewhere in the pane painted once into it.
void renderWidget(QPainter& p, QWidget& w, double y, double scale) {
  // The widget is already sized in scaled pixels, so the painter's scale is undone first and the
  // offset multiplied instead: y = 30 at scale 1.25 lands at 38. DrawChildren alone leaves out the
  // window background, keeping the row transparent.
  p.save();
  p.scale(1 / scale, 1 / scale);
  w.render(&p, QPoint(0, static_cast<int>(std::lround(y * scale))), QRegion(), QWidget::DrawChildren);
  p.restore();
}

}  // namespace

// Gives the picture of a row that is currently placed, rendering it if stale. An id that is not
// placed, or a row of no height, gives a null pixmap.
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


// ------------------------------------------------------------------ paint

void MessageList::renderRow(Row& row, int index) const {
  ++renders_;
  const double s = scale();
  const qreal dpr = viewport()->devicePixelRatioF();
  // Rounded up so that no edge is cut off: a height of 64.3 at scale 1.25 and ratio 2 is 160.75
  // and takes 161 pixels. The minimum of 1 avoids a null pixmap, on which a painter cannot begin.
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(row.width * s * dpr))),
                     std::max(1, static_cast<int>(std::ceil(row.height * s * dpr))));
  row.picture = QPixmap(pixels);
  row.picture.setDevicePixelRatio(dpr);
  // A new pixmap's content is undefined, so it is cleared before anything is drawn.
  row.picture.fill(Qt::transparent);
  QPainter p(&row.picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(s, s);
  // Painted at top 0, since the picture holds the row alone; paintEvent adds the place when
  // drawing it.
  paintRow(p, row, index, 0);
  row.pictureValid = true;
}

// Paints one row with its top at the given logical y, from back to front: date chip, highlight,
// body, avatar, reactions, selection mark. A hidden row loses its body and avatar but keeps its
// space and the rest.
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
    // The selected range of characters in this row; equal ends mean that nothing is selected.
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
    // The chip was laid out earlier; if its reaction is no longer among the facts, it is skipped.
    if (!chip) continue;
    p.save();
    if (const auto pop = motions_->popValue(c.key)) {
      const QPointF mid = c.rect.center();
      const double k = RowMotions::popScale(*pop);
      // Moving to the chip's centre, scaling and moving back makes the chip grow about its middle
      // and not from the row's corner.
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
    // The number is drawn only when no people are known for the reaction; otherwise their faces
    // stand for it.
    if (chip->people.isEmpty() && chip->count > 0) {
      const QString n = QString::number(chip->count);
      p.setFont(nf);
      p.setPen(chip->mine ? Zk::brand() : Zk::sub(t));
      p.drawText(QRectF(x, c.rect.top(), 40, c.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, n);
      x += QFontMetricsF(nf).horizontalAdvance(n) + 4;
    }
    const int faces = static_cast<int>(std::min<qsizetype>(chip->people.size(), message_rows::kChipFaces));
    for (int i = 0; i < faces; ++i) {
      // Faces are 18 wide but only 14 apart, so they overlap by 4.
      paintAvatarAt(p, QRectF(x + i * 14, c.rect.center().y() - 9, 18, 18), chip->people[i].name,
                    chip->people[i].face, false, t);
    }
    // The last face ends 4 beyond its step, and 4 more are left as a gap: three faces end at x +
    // 46, and the text goes on at x + 50.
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
      // Drawn one unit inside the mark, so the outer half of the 1.6 pen, 0.8, stays within it.
      p.drawEllipse(row.mark.adjusted(1, 1, -1, -1));
    }
  }
  p.restore();
}

// A row given back after a deletion opens from its top, showing only what
// its growing slot holds.
void MessageList::clipOpening(QPainter& p, const Row& row, const QRectF& box) const {
  // The share is that of the height now open: 0.25 of a 100-pixel box shows its top 25 pixels. The
  // clip must be set before moveRow changes the transform, or it would travel with the row.
  const double share = motions_->heightFactor(row.id);
  if (share < 1) p.setClipRect(QRectF(box.topLeft(), QSizeF(box.width(), box.height() * share)), Qt::IntersectClip);
}

void MessageList::moveRow(QPainter& p, const Row& row, const QRectF& box) const {
  // A new row rises from just below its place while it fades in.
  if (const auto rise = motions_->arriveValue(row.id)) {
    p.setOpacity(p.opacity() * std::clamp(*rise, 0.0, 1.0));
    // At 0 the row starts 1.05 heights below its place, at 0.5 an 80-pixel row is 42 lower, and at
    // 1 it is home. The opacity is clamped but this offset is not, so a value above 1 carries the
    // row slightly past its place.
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
      // A chip pops once per key, and only while chipBurst still holds for its reaction at the
      // present time.
      if (!motions_->hasPopped(c.key) && message_rows::chipBurst(in_, row->id, c.emoji, timers_.nowMs())) {
        motions_->popIn(c.key);
      }
      popping = popping || motions_->popValue(c.key).has_value();
    }
    // In viewport pixels, not logical units, so clipOpening and moveRow have to run before the
    // painter is scaled.
    const QRectF box(0, std::round(pl.top * s), viewport()->width(), row->height * s);
    const QPair<int, int> sel = area_->rangeOf(pl.index);
    // Moving parts tick; a selection paints over the text but stands still.
    const bool animated = (row->box && row->box->animated()) ||
                          (row->text && shown_[pl.index].localStatus == QLatin1String("pending"));
    const bool live = animated || sel.first != sel.second || popping;
    // Only animated content counts here; a selection or a popping chip does not keep the motion_
    // timer running.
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
    // The content stands still while the row itself moves, so the cached picture is drawn under
    // the changing transform and nothing is rendered again.
    if (motions_->moving(row->id)) {
      p.save();
      clipOpening(p, *row, box);
      moveRow(p, *row, box);
      p.drawPixmap(box.topLeft(), row->picture);
      p.restore();
      continue;
    }
    const bool swiped = !swipeId_.isEmpty() && row->id == swipeId_ && swipe_.offset() < 0;
    // The top is rounded as in box, so a row does not jump when its movement ends. A swipe to the
    // left has a negative offset, in logical units, hence the scaling.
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
      // Noted before the request goes out, so later paints do not ask for the same address again.
      askedPictures_.insert(url);
      QPointer<MessageList> self(this);
      net_image::netImageSized(url, 112, this, [self](const QImage&) {
        if (!self) return;
        // The same face can appear in many rows, so all cached pictures are marked stale; the
        // layouts stay, and a row is rendered again when next drawn.
        for (auto& [id, row] : self->rows_) row->pictureValid = false;
        self->viewport()->update();
      });
    }
  }
  // The timer follows what is on screen: it runs while an animated row is among those painted and
  // stops at the first paint without one.
  if (moving && !motion_->isActive()) motion_->start();
  if (!moving && motion_->isActive()) motion_->stop();
}
