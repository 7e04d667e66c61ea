#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "kit/stamped_text.h"
#include "kit/zk_style.h"

class QPainter;

// The bubble of a text message: everything passed in, no state of its own.
struct ZkBubble {
  QString text;  // mentions already in display form
  QString time;
  bool mine = false;
  QString noticeTitle;
  // The notice's pictures: a size and a painter, both optional.
  QSizeF noticeThumbsSize;
  std::function<void(QPainter&, const QRectF&)> noticeThumbs;
  QString quoteName;
  QString quoteText;
  QString sender;
  QString senderTag;
  int ticks = 0;
  QString status;  // "", "pending" or "failed"
  std::function<void()> onRetry;
  std::function<void()> onReply;
  std::function<void()> onQuoteTap;
  bool tight = false;
  bool edited = false;
  QString views;
  QList<zk_style::Range> mentionRanges;
  QStringList mentionIds;
  std::function<void(const QString&)> onMention;
  std::function<void()> onSender;
  // The corner radius; none takes the chat style's.
  std::optional<double> corners;
};

// What lies under a point of a laid-out bubble.
struct ZkBubbleHit {
  enum Kind { none, row, box, body, link, mention, quote, retry, sender };
  Kind kind = none;
  QString value;   // the link target or the mentioned user ID
  int index = -1;  // character of the body text
};

class ZkBubbleLayout;

// What the bubble's box looks like: the part of a bubble that changes
// smoothly rather than at once. The box stands against its aligned edge,
// so a row growing wider moves it without animating it.
struct ZkBubbleLook {
  QMarginsF margins;  // the outer margin
  QSizeF box;         // padding included
  QColor fill;
  zk_style::Corners corners{};

  static ZkBubbleLook of(const ZkBubbleLayout& layout);
  ZkBubbleLook lerp(const ZkBubbleLook& to, double t) const;
  // The box in a row of `rowWidth`: right-aligned for own messages.
  QRectF boxIn(double rowWidth, bool mine) const;
  bool operator==(const ZkBubbleLook&) const = default;
};

// Eases a bubble's look from what is shown toward each new look. The
// owner drives `setProgress` (0..1, already eased) from its animation;
// a list that paints many bubbles keeps one of these per animating row.
class ZkBubbleMotion {
 public:
  // The look to reach. Returns true when it starts a motion: the first
  // look is shown at once, and a look equal to the target changes nothing.
  bool retarget(const ZkBubbleLook& next);
  // Jumps to the look without motion.
  void settle(const ZkBubbleLook& look);
  // A look that must not ease in (a new row width): a motion under way
  // keeps going toward it, otherwise it is shown at once.
  void follow(const ZkBubbleLook& look);
  void setProgress(double t);
  bool moving() const { return target_.has_value() && progress_ < 1; }
  // What to paint now; none before the first look.
  std::optional<ZkBubbleLook> shown() const;

 private:
  std::optional<ZkBubbleLook> from_, target_;
  double progress_ = 1;
};

// A bubble laid out for one row width and theme. Layout and paint are
// separate from any widget: the conversation paints many of these in its
// one scroll area, and a stand-alone view hosts one.
class ZkBubbleLayout {
 public:
  ZkBubbleLayout(ZkBubble bubble, QvThemeRef theme, double rowWidth);

  const ZkBubble& bubble() const { return bubble_; }
  double rowWidth() const { return rowWidth_; }
  // The row: full width, the box with its outer margin in height.
  QSizeF size() const { return QSizeF(rowWidth_, box_.bottom() + margins_.bottom()); }
  QRectF box() const { return box_; }
  QMarginsF margins() const { return margins_; }
  QRectF bodyRect() const { return bodyRect_; }
  QRectF stampRect() const { return stampRect_; }
  QRectF retryRect() const { return retryRect_; }
  QRectF quoteRect() const { return quoteRect_; }
  QRectF senderRect() const { return senderRect_; }
  QRectF forwardRect() const { return forwardRect_; }
  QRectF noticeRect() const { return noticeRect_; }
  QRectF ticksRect() const { return ticksRect_; }
  QRectF spinnerRect() const { return spinnerRect_; }
  const StampedText& body() const { return body_; }
  // The theme the content paints under (own bubbles on deep tones take
  // the light-on-dark skin).
  const QvThemeRef& contentTheme() const { return content_; }
  QColor fill() const;
  QColor stampColor() const;
  zk_style::Corners corners() const { return corners_; }

  // Paints the row at `origin`, the body characters [selStart, selEnd)
  // highlighted. `spinnerTurn` (0..1) turns the pending spinner. A `look`
  // paints the box as it stands in the middle of a motion.
  void paint(QPainter& p, QPointF origin, int selStart = 0, int selEnd = 0, double spinnerTurn = 0,
             const ZkBubbleLook* look = nullptr) const;

  ZkBubbleHit hitTest(QPointF pos) const;
  // The body index nearest to a point, for drag selection.
  int bodyIndexNear(QPointF pos) const;

 private:
  struct Line {
    QString text;
    QFont font;
    QColor color;
    QRectF rect;
  };

  ZkBubble bubble_;
  QvThemeRef theme_;
  QvThemeRef content_;
  double rowWidth_;
  QMarginsF margins_;
  zk_style::Corners corners_{};
  QRectF box_, bodyRect_, stampRect_, retryRect_, quoteRect_, senderRect_, forwardRect_, noticeRect_,
      noticeThumbsRect_, ticksRect_, spinnerRect_, tagRect_;
  StampedText body_;
  QList<Line> lines_;  // sender, notice title, forwarded and quote lines
  struct StampItem {
    enum Kind { text, eye, spinner, error, check, doubleCheck } kind;
    QString label;
    QRectF rect;
  };
  QList<StampItem> stamp_;
  QColor stampColor_;
  QString tag_;
};
