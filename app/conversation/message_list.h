#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QPointer>

#include "conversation/chat_bubbles.h"
#include "conversation/conversation_inputs.h"
#include "conversation/message_rows.h"
#include "conversation/row_motions.h"
#include "core/clock.h"
#include "kit/zk_selection.h"
#include "kit/zk_style_bubble.h"
#include "kit/zk_style_views.h"
#include "conversation/list_cells.h"

class ZkSelectionArea;
class QTimer;
class QVariantAnimation;
class ConversationState;

namespace message_list {
// The pane's own fields the rows read, from the pane's state; `dusting`
// are the rows the deletion effect is taking away.
message_rows::PaneFacts paneFacts(const ConversationState& state, const QSet<QString>& dusting = {});
}  // namespace message_list

// The message list of the open chat: one scroll area that lays out and
// paints every row itself, never a widget per message. It is laid out
// bottom-up (offset 0 shows the newest row at the bottom) and keeps its
// place as a row and an offset from the view's bottom edge, so rows landing
// above or below never move what the reader sees. Row heights are cached
// by message, width and content; rows not measured yet count with an
// estimate. Only rows in view and a small margin are laid out and painted,
// each from its own cached picture.
class MessageList : public QAbstractScrollArea, public ZkSelectionHost {
  Q_OBJECT

 public:
  explicit MessageList(QWidget* parent = nullptr, TimerSource& timers = systemClock());
  ~MessageList() override;

  // New inputs: the pane's rows, the home state's inputs and the pane's
  // own fields. Rows whose content did not change keep their layout.
  void setRows(const ConversationInputs& in, const QList<TextMessage>& shown, const message_rows::PaneFacts& pane);
  // The bubbles of other subsystems; the plain stand-in when none. The
  // painter tells the list which rows changed; it must outlive the list
  // or be set to none before it goes.
  void setForeign(ForeignBubbles* foreign);
  // The judge of the video cells' inline videos, which outlives the list;
  // none plays none. Set before the rows.
  void setInlineVideos(InlineVideos* videos) { cells_->setVideos(videos); }

  // The live picture cells of the rows laid out around the view.
  const ListCells::Cells& liveCells() const { return cells_->all(); }
  std::optional<QRectF> cellInViewport(const QString& cellId) const;
  // How many times rows were painted again since the count was reset.
  int renders() const { return renders_; }

  // The jump to a quoted message; the picture viewer of a group notice;
  // links of message texts.
  std::function<void(const TextMessage&)> onJumpToQuote;
  std::function<void(const QList<TextMessage>& items, int index)> onOpenViewer;
  std::function<void(const QString& link)> onOpenLink;

  // The place: the row at the view's bottom edge and how far its bottom
  // lies below that edge, in logical pixels.
  struct Position {
    QString id;
    double offset = 0;
  };
  Position position() const { return {anchorId_, offset_}; }
  void setPosition(const Position& position);
  void scrollToBottom();
  // Positive: toward older rows.
  void scrollBy(double logical);

  // The place as an offset from the newest end, in logical pixels: 0
  // shows the newest row at the bottom edge, the maximum offset the top of
  // the oldest row at the top edge. Exact near both ends, where the rows
  // are measured; elsewhere rows not measured yet count with the estimate.
  struct Metrics {
    double offset = 0;
    double maxOffset = 0;
    double viewport = 0;
  };
  Metrics metrics();
  void setOffset(double offset);
  // Eases to `offset` with an ease-out cubic; `done` runs at the end, or
  // not at all when another motion or the user takes over first.
  void animateToOffset(double offset, int ms, std::function<void()> done = {});
  // The offset that brings the row's bottom edge to the view's bottom.
  std::optional<double> offsetOfRow(const QString& id) const;
  // Eases a placed row to 45 % of the free height from the bottom in 320 ms.
  bool revealRow(const QString& id, std::function<void()> done);
  struct Box {
    QString id;
    double top = 0;
    double height = 0;
  };
  // The rows laid out around the view, oldest first, in logical pixels.
  QList<Box> placedBoxes();

  int rowCount() const { return static_cast<int>(shown_.size()); }
  const QList<TextMessage>& rows() const { return shown_; }
  // How many rows were laid out since the count was reset.
  int layoutCount() const { return layouts_; }
  void resetLayoutCount() { layouts_ = 0; }
  // The rows placed in the view now, oldest first.
  QList<int> placedRows();
  // A row's rectangle in viewport pixels; none when not placed.
  std::optional<QRectF> rowRect(int index);
  // The body's box (the bubble, the service line) in viewport pixels.
  std::optional<QRectF> bodyRect(int index);
  // The centre of a part of a row in viewport pixels; none when the row is
  // not placed or has no such part.
  std::optional<QPoint> pointOf(int index, RowHit::Kind kind, int partIndex = 0);
  RowHit hitAt(QPoint viewportPos);
  // A placed row's own picture, as the deletion effect captures it; null
  // when the row is not in view.
  QPixmap rowPicture(const QString& id);
  std::optional<message_rows::RowFacts> factsOf(int index);
  // The rows' moving states: press, rise, pop-in and collapse.
  RowMotions& motions() const { return *motions_; }
  ZkSelectionArea* selection() const { return area_; }

 signals:
  // The place changed: a scroll of the user's, a jump or a motion.
  void scrolled();

 public:

  // ZkSelectionHost
  int selectableCount() const override;
  QString selectableText(int item) const override;
  Placed selectableAt(QPointF logical) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool viewportEvent(QEvent*) override;
  bool event(QEvent*) override;
  void scrollContentsBy(int, int) override {}
  void keyPressEvent(QKeyEvent*) override;

 private:
  struct Row;
  struct Place {
    int index;
    double top;
  };

  double scale() const;
  double viewWidth() const;
  double viewHeight() const;
  const message_rows::RowFacts& facts(int index) const;
  Row* layoutRow(int index) const;
  double heightOf(int index) const;
  void normalize();
  void place();
  void syncScrollBar();
  void scrolledTo(int value);
  void paintRow(QPainter& p, Row& row, int index, double top) const;
  void renderRow(Row& row, int index) const;
  RowHit hitRow(Row& row, QPointF pos) const;
  void press(QMouseEvent* e);
  void activate(int index, const RowHit& hit);
  // A tap on a sticker opens its pack.
  void openPack(const TextMessage& m);
  void menuAt(int index, QPoint viewportPos);
  std::optional<Place> placeAt(double logicalY);
  QString clockOf(qint64 ms) const;

  void stopMotion();
  void applyOffset(double offset);
  TimerSource& timers_;
  QPointer<QVariantAnimation> glide_;
  std::function<void()> glideDone_;
  ConversationInputs in_;
  QList<TextMessage> shown_;
  message_rows::PaneFacts pane_;
  QHash<QString, int> indexOf_;
  mutable std::vector<std::optional<message_rows::RowFacts>> facts_;
  // Laid-out rows by message ID; heights outlive their layouts.
  mutable std::unordered_map<QString, std::unique_ptr<Row>> rows_;
  struct Measured {
    double width = 0;
    double height = 0;
  };
  mutable QHash<QString, Measured> heights_;
  mutable int layouts_ = 0;
  ForeignBubbles* foreign_ = nullptr;
  // Keeps the live cells of the placed rows: anchors for the viewer's
  // flights and inline video layers, made and dropped as rows come and go.
  void syncLive();
  std::optional<QRectF> rowRectInViewport(const QString& rowId, const QRectF& rect) const;
  void foreignChanged(const QStringList& ids, bool relayout);
  bool rowHolds(const Row& row, const QString& id) const;
  std::unique_ptr<ListCells> cells_;
  QString inViewer_;
  mutable int renders_ = 0;
  QString anchorId_;
  double offset_ = 0;
  std::vector<Place> placed_;
  bool syncing_ = false;
  ZkSelectionArea* area_ = nullptr;
  message_rows::ClickTracker clicks_;
  TimerHandle replyTimer_;
  // A tap on an animated sticker waiting to see whether a second follows.
  TimerHandle stickerTap_;
  QPoint pressAt_;
  int pressRow_ = -1;
  QTimer* motion_ = nullptr;
  double phase_ = 0;
  QSet<QString> askedPictures_;
  QMetaObject::Connection voiceLink_;
  // Swipe to reply with two fingers on a trackpad, one row at a time.
  ZkSwipeTracker swipe_;
  QString swipeId_;
  double wheelDx_ = 0;
  bool swipeWheel(QWheelEvent* e);
  // Touch: a tap, a swipe, or a long press that lifts the row for its menu.
  bool touch(QTouchEvent* e);
  void lift(int index);
  void setLifted(const QString& id);
  TimerHandle longPress_;
  QPointF touchAt_;
  int touchRow_ = -1;
  bool touchLongPressed_ = false;
  QString liftedLocal_;
  RowMotions* motions_ = nullptr;
  // Places the painter for a pressed or rising row drawn at `box`.
  void moveRow(QPainter& p, const Row& row, const QRectF& box) const;
  void clipOpening(QPainter& p, const Row& row, const QRectF& box) const;
};
