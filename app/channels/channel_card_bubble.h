#pragma once

#include <functional>

#include <QObject>

#include "channels/channel_card.h"
#include "kit/bubble_pictures.h"
#include "kit/foreign_bubbles.h"

// A channel shared into a chat, painted by the message list like any
// foreign bubble: what the card says and whether it is the reader's to act
// on. Whether the reader has joined is asked at each layout, so a card
// follows a join without being sent again.
class ChannelCardBubbles : public QObject, public ForeignBubbles {
  Q_OBJECT

 public:
  // Where the bubble's parts lie inside its box.
  struct Layout {
    double width = 0, height = 0;
    QRectF sender, kind, avatar, name, subtitle, about, strip, stamp;
    QStringList aboutLines;  // as painted, the last one elided
  };
  // What the strip says and how loud.
  struct Strip {
    QString label;
    bool accent = false;
  };

  explicit ChannelCardBubbles(QObject* parent = nullptr);

  void setJoined(std::function<bool(const QString& channelID)> joined) { joined_ = std::move(joined); }

  static double widthFor(double rowWidth);
  Layout layout(const Args& args, const ChannelCard& card, double width) const;
  // The kind line: public, my private invitation or one sent to me.
  static QString kindLine(const ChannelCard& card, bool mine);
  static QString shownName(const ChannelCard& card);
  Strip strip(const ChannelCard& card, bool mine) const;

  QSizeF measure(const Args& args, double maxWidth) const override;
  void paint(QPainter& p, const QRectF& rect, const Args& args) const override;
  int tileAt(const Args&, const QRectF&, QPointF) const override { return -1; }
  std::optional<Kind> cardKind(const TextMessage& message) const override;
  bool framed(Kind kind) const override { return kind == Kind::channelCard; }
  RowHit hit(const Args& args, const QRectF& rect, QPointF pos) const override;

 private:
  bool joined(const QString& channelID) const { return joined_ && joined_(channelID); }

  std::function<bool(const QString&)> joined_;
  // Asked for while painting, which is const.
  mutable BubblePictures pictures_;
};
