#pragma once

#include <functional>

#include <QObject>

#include "kit/bubble_pictures.h"
#include "kit/foreign_bubbles.h"
#include "moments/moment_share.h"

// The bubble of a post shared into a chat: the poster, the text and a
// thumbnail, painted by the message list like any foreign bubble. The
// poster's name is resolved at each layout, the face taken from the card.
class MomentShareBubbles : public QObject, public ForeignBubbles {
  Q_OBJECT

 public:
  // Where the bubble's parts lie inside its box.
  struct Layout {
    double width = 0, height = 0;
    QRectF sender, header, avatar, name, text, thumb, footer;
    int textLines = 0;
    QStringList lines;  // the text as painted, the last one elided
  };

  explicit MomentShareBubbles(QObject* parent = nullptr);

  // The poster's name as the conversation resolves it.
  void setNameOf(std::function<QString(const MomentShare&)> nameOf) { nameOf_ = std::move(nameOf); }

  static double widthFor(double rowWidth);
  Layout layout(const Args& args, const MomentShare& share, double width) const;
  // The text the bubble shows under the poster: the card's, else the
  // media's label, else none.
  static QString shownText(const MomentShare& share);

  QSizeF measure(const Args& args, double maxWidth) const override;
  void paint(QPainter& p, const QRectF& rect, const Args& args) const override;
  int tileAt(const Args&, const QRectF&, QPointF) const override { return -1; }
  std::optional<Kind> cardKind(const TextMessage& message) const override;
  bool framed(Kind kind) const override { return kind == Kind::moment; }
  RowHit hit(const Args& args, const QRectF& rect, QPointF pos) const override;
  bool animated(const Args& args) const override { return args.status == QLatin1String("pending"); }

 private:
  QString posterName(const MomentShare& share) const;
  std::function<QString(const MomentShare&)> nameOf_;
  // Asked for while painting, which is const.
  mutable BubblePictures pictures_;
};
