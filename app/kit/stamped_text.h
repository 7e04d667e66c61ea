#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;

// The style of one run of text. Sizes are logical pixels.
struct ZkTextStyle {
  QColor color = QColor::fromRgba(0xFF15202D);
  double size = 15.5;
  int weight = 400;
  // Line height as a multiple of the size; 0 takes the font's own height.
  double height = 0;
  bool underline = false;
  QColor decorationColor;  // invalid: the text colour
  // Drawn with the colour emoji font instead of the text font.
  bool emoji = false;
  double letterSpacing = 0;

  bool operator==(const ZkTextStyle&) const = default;
  QFont font() const;
};

// One run of a paragraph. A link run opens `link`; a mention run with a
// non-empty `mentionId` is one tap target and is never cut into links.
struct ZkRun {
  QString text;
  ZkTextStyle style;
  QString link;
  bool mention = false;
  QString mentionId;

  bool operator==(const ZkRun&) const = default;
  bool isPlain() const { return link.isEmpty() && !mention; }
};
using ZkRuns = QList<ZkRun>;

// A paragraph with a small trailing box, the stamp. The stamp stands at the
// right end of the last line when that line leaves room for it, else on a
// line of its own below. The decision rests on where the text really ends
// (the caret after the last character), not on an estimate.
class StampedText {
 public:
  static constexpr double kGap = 10;

  struct Geometry {
    QSizeF size;           // the whole paragraph with its stamp
    QSizeF body;           // the laid-out text alone
    QPointF stampAt;       // top-left of the stamp
    double lastEnd = 0;    // x where the text ends
    bool stampInline = true;
  };

  StampedText() = default;
  StampedText(ZkRuns runs, QSizeF stamp);

  const ZkRuns& runs() const { return runs_; }
  const QString& plainText() const { return plain_; }
  QSizeF stampSize() const { return stamp_; }

  // Lays out for a maximum width (infinity for none). Repeated calls with
  // the same width reuse the previous layout.
  const Geometry& layout(double maxWidth);
  // The width the paragraph takes with no limit.
  double maxIntrinsicWidth();

  // Where each arrangement rule puts the stamp; exposed for tests.
  static Geometry arrange(double maxWidth, QSizeF body, QSizeF stamp, double lastEnd);

  // Paints the text at `origin` (the stamp is the caller's), with the
  // characters [selStart, selEnd) highlighted in `selection`.
  void paint(QPainter& p, QPointF origin, int selStart = 0, int selEnd = 0,
             const QColor& selection = QColor()) const;

  // The character index at a point relative to the paragraph, or -1 when
  // the point is outside the text. `nearest` picks the closest caret
  // position instead (for drag selection).
  int indexAt(QPointF pos, bool nearest = false) const;
  // The middle of the caret before character `index`, relative to the
  // paragraph.
  QPointF caretAt(int index) const;
  // The run holding a character index, or -1.
  int runAt(int index) const;

 private:
  struct Laid;
  void ensureLayout(double maxWidth);

  ZkRuns runs_;
  QString plain_;
  QSizeF stamp_;
  std::shared_ptr<Laid> laid_;
  Geometry geometry_;
  double laidWidth_ = -1;
  double intrinsic_ = -1;
};
