#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "core/text_message.h"
#include "kit/app_theme.h"

class QPainter;

// What lies under a point of a painted row.
struct RowHit {
  enum Kind { none, row, box, body, quote, link, mention, avatar, sender, chip, retry, tile, notice, open, voice, mark };
  Kind kind = none;
  QString value;   // link target, mentioned user ID, reaction emoji
  int index = -1;  // body character, album tile or notice picture
};

// The bubbles that subsystems other than the conversation draw: photo and
// video, the album mosaic, stickers, moment shares, channel cards and the
// file row. They enter the message list through this painter, which lays
// out, paints and hit-tests apart from any widget.
class ForeignBubbles {
 public:
  enum class Kind { visual, album, sticker, channelCard, moment, file };
  struct Args {
    Kind kind = Kind::visual;
    QList<TextMessage> items;
    bool mine = false;
    QString time;
    QString sender, role, quoteName, quoteStamp;
    int checks = 0;
    QString status;
    bool edited = false;
    QString views;
    double textWidth = 0;  // the file row's room for the name
    QvThemeRef theme;
    QColor color;  // the bubble's fill
    bool withAvatar = false;
    // The caption as shown, mentions rewritten, with the mentions' ranges
    // and user IDs by position.
    QString caption;
    QList<QPair<int, int>> mentionRanges;
    QStringList mentionIds;
    // The moving parts' turn, 0..1, for a row painted live.
    double turn = 0;
  };

  // A picture cell the list keeps live while its row is placed: an anchor
  // for the viewer's flights and, for a playable video, an inline layer.
  struct Cell {
    QString id;   // the message's client message ID
    QString url;  // the inline video's; "" for none
    QRectF rect;  // in the content's coordinates
    double radius = 0;
    std::optional<double> aspect;
    bool cover = false;  // the inline video covers the cell
  };

  // Something a painter shows changed for the rows of `ids`; `relayout`
  // when their size may change too.
  using Changed = std::function<void(const QStringList& ids, bool relayout)>;

  virtual ~ForeignBubbles() = default;
  // The content's size for at most `maxWidth`. For a framed kind this is
  // the whole bubble, and `maxWidth` the width the row offers.
  virtual QSizeF measure(const Args& args, double maxWidth) const = 0;
  virtual void paint(QPainter& p, const QRectF& rect, const Args& args) const = 0;
  // The album tile under a point of the content, -1 for none.
  virtual int tileAt(const Args& args, const QRectF& rect, QPointF pos) const = 0;
  // Whether a message's card is one of the card kinds, and which.
  virtual std::optional<Kind> cardKind(const TextMessage& message) const = 0;
  // Whether the content carries its own frame (stickers, photos).
  virtual bool framed(Kind kind) const = 0;
  // What lies under a point of a framed bubble; by default its tiles.
  virtual RowHit hit(const Args& args, const QRectF& rect, QPointF pos) const;
  // The live cells of the content painted at `rect`.
  virtual QList<Cell> cells(const Args&, const QRectF&) const { return {}; }
  // Whether the content has moving parts (a spinner): the row is then
  // painted live, with `Args::turn`, instead of from its cached picture.
  virtual bool animated(const Args&) const { return false; }
  // A double tap on the content of a message; true when it did something
  // there (an animated sticker starts again).
  virtual bool replay(const QString& /*messageID*/) { return false; }
  // Who hears of changes; the list that shows this painter's bubbles.
  virtual void setChanged(Changed changed) { changed_ = std::move(changed); }

 protected:
  void tell(const QStringList& ids, bool relayout) const {
    if (changed_) changed_(ids, relayout);
  }

 private:
  Changed changed_;
};

// Hands each kind to the painter that draws it, the stand-in where none.
class ForeignByKind : public ForeignBubbles {
 public:
  explicit ForeignByKind(ForeignBubbles& fallback) : fallback_(fallback) {}
  // `painter` draws `kinds` and classifies cards into them; added later
  // painters win.
  void add(ForeignBubbles& painter, QList<Kind> kinds);

  QSizeF measure(const Args& args, double maxWidth) const override { return of(args.kind).measure(args, maxWidth); }
  void paint(QPainter& p, const QRectF& rect, const Args& args) const override { of(args.kind).paint(p, rect, args); }
  int tileAt(const Args& args, const QRectF& rect, QPointF pos) const override {
    return of(args.kind).tileAt(args, rect, pos);
  }
  std::optional<Kind> cardKind(const TextMessage& message) const override;
  bool framed(Kind kind) const override { return of(kind).framed(kind); }
  RowHit hit(const Args& args, const QRectF& rect, QPointF pos) const override {
    return of(args.kind).hit(args, rect, pos);
  }
  QList<Cell> cells(const Args& args, const QRectF& rect) const override { return of(args.kind).cells(args, rect); }
  bool animated(const Args& args) const override { return of(args.kind).animated(args); }
  bool replay(const QString& messageID) override;
  void setChanged(Changed changed) override;

 private:
  ForeignBubbles& of(Kind kind) const;
  ForeignBubbles& fallback_;
  QList<QPair<ForeignBubbles*, QList<Kind>>> painters_;
};
