#pragma once

#include <QAbstractAnimation>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// A damped spring from one offset to another, moved by the application's
// animation driver so that tests can step its time.
class SpringMotion : public QAbstractAnimation {
  Q_OBJECT

 public:
  SpringMotion(double from, double to, double velocity, QObject* parent = nullptr);
  int duration() const override { return -1; }
  double value() const { return value_; }
  double target() const { return to_; }

  // Position and velocity at `seconds` after the start.
  double positionAt(double seconds) const;
  double velocityAt(double seconds) const;

 signals:
  void moved(double value);
  // The spring came to rest at its target; never sent for a stopped spring.
  void settled();

 protected:
  void updateCurrentTime(int ms) override;

 private:
  double to_;
  double x0_, v0_;  // relative to the target
  double value_;
  bool done_ = false;
};

// The horizontal swipe of the chat list's rows: each row's revealed width
// and spring, keyed by thread key, so a row keeps its swipe through a
// reorder. One row is open at a time among the swipes that share where it
// is kept (the lists of one window); a swipe that shares with none keeps
// its own.
class ChatSwipe : public QObject {
  Q_OBJECT

 public:
  static constexpr double kButton = 76;
  static constexpr double kFull = 3 * kButton;
  static constexpr double kShort = 2 * kButton;  // no delete button
  static constexpr double kThreshold = 0.42;
  static constexpr double kOpenFling = 700;
  static constexpr double kCloseFling = -280;
  static constexpr double kMass = 0.42, kStiffness = 280, kDamping = 21;
  // Above this offset the row only closes when clicked.
  static constexpr double kCovered = 24;

  static double maxOffsetFor(bool special, double width);

  // Where swipes that share keep their one open row.
  struct OpenRow {
    QPointer<ChatSwipe> owner;
    QString key;
    bool holds(const ChatSwipe* swipe, const QString& k) const { return owner == swipe && key == k; }
  };

  explicit ChatSwipe(QObject* parent = nullptr);
  ~ChatSwipe() override;

  // Where the shared open row is, asked each time it is needed (a list may
  // move to another window); none leaves the swipe its own.
  void shareOpenRow(std::function<OpenRow*()> shared);

  struct RowInfo {
    QString key;
    bool special = false;
  };
  // The rows now listed and the width they have. Rows no longer listed
  // drop their state: a spring under way ends and runs nothing.
  void setRows(const QList<RowInfo>& rows, double width);

  double offset(const QString& key) const;
  double maxOffset(const QString& key) const;
  bool isOpen(const QString& key) const;
  bool moving(const QString& key) const;
  // The shared open row, if it is one of these.
  QString openKey() const;

  // Drags: `dx` the horizontal movement (leftward negative); `velocity`
  // the horizontal velocity at release in px/s (leftward negative).
  void dragStart(const QString& key);
  void dragUpdate(const QString& key, double dx);
  void dragEnd(const QString& key, double velocity);
  // A click on a covered row: it closes.
  void tapCovered(const QString& key);
  // A button: the row springs shut, then `action` runs, if the row is
  // still listed by then.
  void closeThen(const QString& key, std::function<void()> action);
  // Another row claimed the open slot.
  void shut(const QString& key);
  // Shuts the open row this swipe shares, whichever swipe holds it; false
  // when none was.
  bool shutOpenRow();

 signals:
  void offsetChanged(const QString& key);
  void openChanged(const QString& key);

 private:
  struct Row {
    double offset = 0;
    double maxOffset = kFull;
    bool special = false;
    bool open = false;
    QPointer<SpringMotion> motion;
    std::function<void()> afterSettle;
  };
  OpenRow& openRow() const;
  Row& rowFor(const QString& key);
  void claim(const QString& key);
  void glide(const QString& key, double target, double velocity, std::function<void()> after = {});
  void stopMotion(Row& row);
  void setOpen(const QString& key, bool open);
  void release(const QString& key);

  QHash<QString, Row> rows_;
  QHash<QString, bool> special_;  // the listed rows
  double width_ = 0;
  std::function<OpenRow*()> shared_;
  mutable OpenRow ownOpenRow_;
};
