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
// reorder. One row of the whole application is open at a time.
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

  explicit ChatSwipe(QObject* parent = nullptr);
  ~ChatSwipe() override;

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
  // The row that is open in the application, if it is one of these.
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
  // Shuts the application's open row, wherever it is; false when none was.
  static bool shutOpenRow();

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
  Row& rowFor(const QString& key);
  void claim(const QString& key);
  void glide(const QString& key, double target, double velocity, std::function<void()> after = {});
  void stopMotion(Row& row);
  void setOpen(const QString& key, bool open);
  void release(const QString& key);

  QHash<QString, Row> rows_;
  QHash<QString, bool> special_;  // the listed rows
  double width_ = 0;
};
