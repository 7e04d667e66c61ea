#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QEasingCurve>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/clock.h"

class QVariantAnimation;

namespace async_detail {
template <typename T>
class Outcome;
}

// A modal layer inside the main window: a dialog, a menu or the message
// stage. It covers the window as a child widget (never an OS window), so it
// looks the same everywhere and runs headless. It belongs to the page it was
// opened from: when that page leaves its stack the route closes at once,
// without an answer. It dims what lies behind
// with its barrier, keeps keyboard focus among its own controls (Tab and
// the arrows move, Enter answers, Escape closes without an answer), and
// animates in and out. While it animates it paints snapshots of its boxes,
// which lets a box grow and fade as one picture; at rest the live widgets
// take input.
class ZkRoute : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QColor barrier = Qt::transparent;  // at full strength
    bool dismissible = true;           // a click outside closes it without an answer
    int durationMs = 150;
    // When true the answer is delivered after the closing animation, else
    // at once when the route is closed.
    bool settleAfterExit = false;
  };

  // Opened from `context`: it covers `context`'s window and ends with the
  // page `context` lies in, if any.
  ZkRoute(QWidget* context, Options options);
  ~ZkRoute() override;

  // Shows the route over its window and starts the opening animation.
  void open();
  // Closes the route with `value` (an empty value is "no answer"). Only the
  // first call counts.
  void pop(std::any value = {});
  bool popped() const { return popped_; }
  // The answer, once the route is closed; an empty value when closed
  // without one (also when the window goes away first).
  QCoro::Task<std::any> result();
  // The animation value: 0 closed, 1 open.
  double value() const { return value_; }
  // The route a widget lies in, or none.
  static ZkRoute* of(const QWidget* inside);
  // The logical-pixel length at the current interface scale.
  static double scale();

 protected:
  // The route's content boxes (direct children); their rectangles count as
  // inside for clicks, and their snapshots are painted while animating.
  void addBox(QWidget* box);
  const QList<QPointer<QWidget>>& boxes() const { return boxes_; }
  // Positions the boxes for the current size; called on open, on resize and
  // on scale changes.
  virtual void place() = 0;
  // Paints under the boxes (backdrop); the barrier is already drawn.
  virtual void paintUnder(QPainter& p);
  // Paints one box's snapshot during the animation; by default faded by
  // the value at its geometry.
  virtual void paintSnapshot(QPainter& p, int index, const QPixmap& shot);
  // Where focus goes when the route opens.
  virtual QWidget* firstFocus() const;
  // Whether a click at `pos` lies on the content (else it is outside).
  virtual bool onContent(QPoint pos) const;
  // Called for each animation frame.
  virtual void animated() {}
  // Snapshots are taken again when the content changed before closing.
  void retakeSnapshots();

  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void setAnimating(bool on);
  void settle();
  void finish();
  // Closes at once, without an answer: its page went.
  void dismiss();

  Options options_;
  QPointer<QWidget> window_;
  QPointer<QWidget> opener_;
  QPointer<QWidget> focusBefore_;
  QList<QPointer<QWidget>> boxes_;
  QList<QPixmap> shots_;
  QVariantAnimation* anim_ = nullptr;
  double value_ = 0;
  bool animating_ = false;
  bool popped_ = false;
  bool settled_ = false;
  std::any answer_;
  std::shared_ptr<async_detail::Outcome<std::any>> outcome_;
};

// A rounded card with a soft shadow. Its geometry includes room for the
// shadow; `setCard` takes the card's own rectangle.
class ZkCard : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    double radius = 16;
    double elevation = 8;
    QColor shadow = QColor(0, 0, 0, 102);
    std::function<QColor()> fill;
  };
  ZkCard(Look look, QWidget* parent = nullptr);
  void setCard(const QRect& card);
  QRect card() const;
  // The room kept around the card for its shadow, in pixels.
  int shadowRoom() const;
  QRect inner() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  Look look_;
  QImage shadowCache_;
  QSize shadowFor_;
};

// The answer of the message-deletion question.
struct DeleteMessagesChoice {
  bool first = false;
  bool second = false;
  bool operator==(const DeleteMessagesChoice&) const = default;
};

// One row of a choice list.
template <typename T>
struct ZkChoice {
  T value;
  QString label;
  bool danger = false;
};

// The centre toasts of one window: a child filling its window that lets
// every pointer through and shows the window's latest toast in the middle.
// Each window keeps its own, so a toast asked for in one window never shows
// in another, and its hiding runs on the timers it was given.
class ZkToastHost : public QWidget {
  Q_OBJECT

 public:
  // The host of `window` on `timers`, which outlive it. A host the window
  // has already keeps its toast and moves to `timers`.
  static ZkToastHost* install(QWidget* window, TimerSource& timers);
  // The host of the window `inside` lies in, none while it has none.
  static ZkToastHost* of(const QWidget* inside);
  ~ZkToastHost() override;

  // Shows `text` at once, replacing the shown toast.
  void post(const QString& text);
  // The text shown now, none once it has timed out.
  std::optional<QString> shown() const { return shown_; }
  // The shown toast's box in window coordinates (empty when none).
  QRect box() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  struct Face;
  ZkToastHost(QWidget* window, TimerSource& timers);
  QRectF boxOf(const Face& face) const;
  QRect toPixels(const QRectF& r) const;
  void animate(const std::shared_ptr<Face>& face, double to);
  void leaveCurrent();

  TimerSource* timers_;
  std::optional<QString> shown_;
  qint64 postedAt_ = -1;
  QList<std::shared_ptr<Face>> faces_;
  TimerHandle hideTimer_;
};

namespace zk_style {

// The short text in the middle of the window for 1.4 s. Raw service errors
// may be given: the text goes through `friendlyError`, and a text it turns
// into nothing shows no toast. A newer toast replaces the shown one.
void showCenterToast(QWidget* context, const QString& text);

// A yes/no question: true only when the action button closed it.
QCoro::Task<bool> showZkConfirm(QWidget* context, QString message, std::optional<QString> action = {},
                                QString title = {}, std::optional<QString> cancel = {}, bool danger = false);
// An irreversible action, confirmed twice; `title` is the action phrase.
QCoro::Task<bool> confirmTwice(QWidget* context, QString message, QString title,
                               std::optional<QString> action = {});
// A notice with one acknowledging button; only that button closes it.
QCoro::Task<void> showZkNotice(QWidget* context, QString message, QString title);
// The message-deletion question with up to two tick options.
QCoro::Task<std::optional<DeleteMessagesChoice>> askDeleteMessages(QWidget* context,
                                                                   std::optional<QString> firstLabel,
                                                                   QString title,
                                                                   std::optional<QString> secondLabel = {});

struct ZkChoiceRow {
  QString label;
  bool danger = false;
};
// The index of the chosen row, or none.
QCoro::Task<std::optional<int>> showZkChoiceIndex(QWidget* context, QList<ZkChoiceRow> rows, QString title,
                                                  std::optional<QString> body = {});

// A list of choices: the chosen value, or none.
template <typename T>
QCoro::Task<std::optional<T>> showZkChoices(QWidget* context, QList<ZkChoice<T>> choices, QString title,
                                            std::optional<QString> body = {}) {
  QList<ZkChoiceRow> rows;
  for (const auto& c : choices) rows.append({c.label, c.danger});
  const std::optional<int> picked = co_await showZkChoiceIndex(context, rows, title, body);
  if (!picked || *picked < 0 || *picked >= choices.size()) co_return std::nullopt;
  co_return choices[*picked].value;
}

// Closes the route `inside` lies in with `value`; false when there is none.
bool closeRoute(const QWidget* inside, std::any value = {});

// A value of a route's answer as T; none when empty or of another type.
template <typename T>
std::optional<T> answerAs(const std::any& answer) {
  if (const T* v = std::any_cast<T>(&answer)) return *v;
  return std::nullopt;
}

// The toolkit's standard curves, as the cubic Béziers they are; the
// elastic one overshoots and settles at 1 like a released spring.
enum class ZkCurve { easeOut, easeIn, easeOutCubic, easeOutBack, elasticOut };
QEasingCurve zkCurve(ZkCurve curve);

// `image` blurred with a Gaussian of `sigma` pixels (three box passes).
QImage blurred(const QImage& image, double sigma);

namespace testing {
// The text a toast shows now in `inside`'s window, none when nothing is
// shown or the window has no toast host. Without a widget: in whichever
// open window shows one.
std::optional<QString> toastShown(const QWidget* inside = nullptr);
}  // namespace testing

}  // namespace zk_style
