#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/im_gateway.h"
#include "home/views/chat_list_header.h"
#include "home/views/chat_list_marks.h"
#include "home/views/chat_rows.h"
#include "home/views/chat_swipe.h"
#include "kit/zk_static_text.h"
#include "kit/zk_style_views.h"
#include "kit/app_theme.h"

class QPainter;
class QTouchEvent;
class QvLongPress;
class ZkTextField;
struct QvTheme;

// The painted list of chat rows: one viewport over the row model. Rows
// are laid out once per thread revision, width, language, theme and
// scale, and only visible rows are painted.
class ChatListView : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QList<ChatRow> rows;
    bool split = false;
    bool searching = false;  // a search text is typed and further results follow
    QString trimmedQuery;
    QPointer<QWidget> searchBelow;
    double bottomInset = 0;
    std::function<void(const QString& key)> onOpen;
    std::function<void(const QString& key, QRect global)> onMenu;
    std::function<QCoro::Task<void>()> onRefresh;
    // A swipe button: "delete", "mute" or "hide".
    std::function<void(const QString& key, const QString& word)> onAction;
  };
  // Paints the typing line of this list's rows; without one the rows show
  // animated dots.
  using TypingPainter =
      std::function<void(QPainter&, const QRectF&, const QStringList& names, int phase, const QvTheme&)>;
  void setTypingPainter(TypingPainter painter);

  explicit ChatListView(QWidget* parent = nullptr);
  void setInputs(Inputs in);
  const Inputs& inputs() const { return in_; }

  // Horizontal offset of a row, kept by thread key across reorders.
  void setRowOffset(const QString& key, double dx);
  double rowOffset(const QString& key) const { return offsets_.value(key); }
  ChatSwipe& swipe() { return *swipe_; }
  // The swipe buttons of a row, left to right: their words and labels.
  struct SwipeButton {
    QString word, label;
    QColor color;
  };
  static QList<SwipeButton> swipeButtons(const ChatRow& row);

  // ---- for tests and the benchmark
  int layouts() const { return layouts_; }
  // Rows that came into view and wait for their layout in a coming frame.
  bool layoutPending() const { return layoutQueued_; }
  int paintedRows() const { return painted_; }
  double scrollY() const { return scroll_; }
  double contentHeight() const;
  int focusRow() const { return focus_; }
  bool refreshing() const { return refreshing_; }
  QRect rowRect(int row) const;
  // The texts a row shows, as laid out.
  struct Shown {
    QString title, line, time, pill;
    QColor timeColor, pillColor;
    bool draftMark = false;
  };
  Shown shown(int row);
  void scrollTo(double y);
  // Takes the keyboard focus on the row of `key`, when it is listed.
  void focusKey(const QString& key);
  void startRefresh();
  // The row menu at a global point (a long press or a secondary click);
  // the press under way opens nothing more.
  void menuAt(QPointF global);
  // The centred text of an empty list; "" when rows or further results show.
  QString emptyText() const;

 signals:
  void scrolled();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  bool event(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void restyle() override;

 private:
  struct Layout {
    quint64 revision = 0;
    double width = 0;
    int lang = -1;
    bool dark = false;
    double scale = 0;
    bool split = false;
    ZkStaticText title, line, draftMark, time, pill;
    double titleWidth = 0, timeWidth = 0, pillWidth = 0, lineLeft = 0;
  };
  enum class Item { section, row, below, empty };
  double rowHeight() const;
  double topOf(int row) const;  // y of a row's slot in content coordinates
  int rowAt(QPointF logical) const;
  Layout& layoutOf(int row);
  bool laidOut(int row) const;
  void paintRow(QPainter& p, const QvTheme& t, int row, const QRectF& slot);
  void placeBelow();
  void moveFocus(int to);
  void ensureVisible(int row);
  void updateRow(int row);
  void tickTyping();
  QCoro::Task<void> runRefresh();
  void syncSwipe();
  void paintButtons(QPainter& p, const ChatRow& r, const QRectF& box, double revealed);
  // The swipe button under a point of a row, or "".
  QString buttonAt(int row, QPointF logical) const;
  // The mouse's left button and a finger share these: a press on a row,
  // a move (swiping the row, or panning the list when `pans`; true when
  // it was taken) and the release (a tap, a button or the swipe's end).
  void pointerPressed(QPointF at, bool primary);
  bool pointerMoved(QPointF at, quint64 stamp, bool pans);
  void pointerReleased(QPointF at, quint64 stamp);
  bool touched(QTouchEvent* e);
  void trackSwipe(double x, quint64 at);
  double swipeVelocity(quint64 releasedAt) const;
  void endWheelSwipe();
  double maxScroll() const;
  double viewHeight() const;

  Inputs in_;
  QHash<QString, Layout> cache_;
  QList<quint64> revisions_;  // of the rows, in order
  bool layoutQueued_ = false;
  QHash<QString, double> offsets_;
  double scroll_ = 0;
  int hover_ = -1;
  int focus_ = -1;
  int pressed_ = -1;
  int layouts_ = 0;
  int painted_ = 0;
  double pull_ = 0;
  bool refreshing_ = false;
  int typingPhase_ = 0;
  TypingPainter typingPainter_;
  int spin_ = 0;
  QTimer typingTimer_;
  QTimer pullReset_;
  QTimer spinTimer_;
  ChatSwipe* swipe_;
  // A press that may become a swipe: where it began, and the row it moves.
  QPointF pressAt_;
  QString swiping_;
  double swipeX_ = 0;
  // The finger that drives the list, and whether it pans it.
  std::optional<int> touchId_;
  bool panning_ = false;
  double panY_ = 0;
  struct Sample {
    quint64 at;
    double x;
  };
  QList<Sample> samples_;
  QString wheelSwipe_;
  QTimer wheelEnd_;
};

// The chats tab: header, search field, the alerts-off bar's place and the
// painted list.
class ChatList : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QString ownName;
    LinkState link = LinkState::connecting;
    std::function<void()> onRetry;
    ChatListView::Inputs list;  // rows, split, searchBelow, onOpen, onMenu, onRefresh
    QString query;
    std::function<void(const QString&)> onQuery;
    // Escape emptied the field: the query is cleared without a new search.
    std::function<void()> onClearQuery;
    std::function<void(const QString& key, const QString& word)> onAction;
    std::function<void()> onAddFriend, onScan, onCreateGroup, onCreateChannel, onDownloads;
    std::function<bool()> hasDownloads;
    DownloadCenter* downloads = nullptr;
  };
  explicit ChatList(QWidget* parent = nullptr, TimerSource& timers = systemClock());
  void setInputs(Inputs in);

  Header* header() const { return header_; }
  ZkTextField* searchField() const { return search_; }
  ChatListView* view() const { return view_; }
  QvLongPress* longPress() const { return longPress_; }
  // Where the alerts-off bar goes.
  QWidget* alertsSlot() const { return alerts_; }

 private:
  Inputs in_;
  Header* header_;
  ZkTextField* search_;
  QWidget* alerts_;
  ChatListView* view_;
  QvLongPress* longPress_;
};
