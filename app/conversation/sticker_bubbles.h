#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QSet>
#include <QObject>
#include <QRectF>

#include "core/clock.h"
#include "kit/foreign_bubbles.h"
#include "stickers/sticker_api.h"

class StickerArt;

// The sticker kind of the message list's painter: the sticker without a
// bubble, a reply quote above it and the time and status over its lower
// right corner. Each row keeps its art while the list paints it; rows
// that stop being painted stop their frames and resume when painted again.
// The list paints every placed moving row once per frame, so a row painted
// twice begins the next pass, and rows the last pass left out stop; a
// timer stops the rest once the list paints no sticker at all.
class StickerBubbles : public QObject, public ForeignBubbles {
  Q_OBJECT

 public:
  static constexpr double kQuoteMax = 220, kQuoteGap = 4, kStampInset = 2;
  // How long a row may go unpainted before its animation stops.
  static constexpr qint64 kOffScreenMs = 250;

  // Pictures come from the object storage of `endpoints`, which outlive
  // the bubbles.
  explicit StickerBubbles(const Endpoints& endpoints, TimerSource& timers = systemClock(),
                          QObject* parent = nullptr);
  ~StickerBubbles() override;

  // The chat row's sticker side follows the window.
  void setWindowWidth(double width);
  double side() const;

  QSizeF measure(const Args& args, double maxWidth) const override;
  void paint(QPainter& p, const QRectF& rect, const Args& args) const override;
  int tileAt(const Args&, const QRectF&, QPointF) const override { return -1; }
  std::optional<Kind> cardKind(const TextMessage& message) const override;
  bool framed(Kind kind) const override { return kind == Kind::sticker; }
  RowHit hit(const Args& args, const QRectF& rect, QPointF pos) const override;
  bool animated(const Args& args) const override;

  // A double tap on an animated sticker starts it again; false when the
  // sticker does not move.
  bool replay(const QString& messageID) override;
  int replays(const QString& messageID) const { return replays_.value(messageID); }
  // The art a row shows now (tests, benchmarks); none before its first paint.
  StickerArt* artOf(const QString& messageID) const;
  // Arts whose frames run now.
  int playing() const;

  // Where the parts of a row lie inside `rect`.
  struct Layout {
    QRectF quote, sticker, stamp, retry;
  };
  Layout layout(const Args& args, const QRectF& rect) const;

 private:
  struct Row {
    StickerArt* art = nullptr;
    QString key;  // the sticker's key and the replay count
    qint64 paintedMs = 0;
    quint64 pass = 0;
  };
  static std::optional<Sticker> stickerOf(const Args& args);
  StickerArt* artFor(const QString& id, const Sticker& sticker) const;
  void sweep() const;
  void endPass() const;

  const Endpoints& endpoints_;
  TimerSource& timers_;
  double windowWidth_ = 0;
  QHash<QString, int> replays_;
  mutable QHash<QString, Row> rows_;
  mutable TimerHandle sweeper_;
  mutable quint64 pass_ = 1;
  mutable QSet<QString> inPass_;
};
