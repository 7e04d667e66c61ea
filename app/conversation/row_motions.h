#pragma once

#include <optional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "core/clock.h"

class QVariantAnimation;

// The moving states of the painted message list, kept per message ID (and
// per reaction chip key) instead of per widget: a pressed row sinks and
// springs back, a new row rises in, a new reaction chip pops up, a deleted
// row closes. Animations run on Qt's animation clock; the press's arming
// delay runs on the timer source. Each animation is made when its motion
// starts and let go when the list clears or the motion settles.
class RowMotions : public QObject {
  Q_OBJECT

 public:
  explicit RowMotions(TimerSource& timers, QObject* parent = nullptr);
  ~RowMotions() override;

  // A press on a row: it sinks to 0.95 once held for 180 ms; `release`
  // springs it back. Only one row is pressed at a time.
  void arm(const QString& id);
  void release();
  // The row's scale about its centre; 1 at rest.
  double pressScale(const QString& id) const;

  // A row of a new message rises in once, the first time it shows.
  void arrive(const QString& id);
  bool hasArrived(const QString& id) const { return arrived_.contains(id); }
  // The eased rise (0 just started, 1 in place) while it runs.
  std::optional<double> arriveValue(const QString& id) const;

  // A reaction chip pops in once per key.
  void popIn(const QString& key);
  bool hasPopped(const QString& key) const { return popped_.contains(key); }
  // The bounce's raw value while it runs.
  std::optional<double> popValue(const QString& key) const;
  // The chip's scale and lift at a bounce value.
  static double popScale(double v);
  static double popLift(double v);

  // A row being deleted closes to no height; one given back opens again.
  void setCollapsed(const QString& id, bool collapsed);
  // The share of its height a row takes: 1 shown, 0 closed.
  double heightFactor(const QString& id) const;

  // Whether anything of this row moves now (it is painted live then).
  bool moving(const QString& id) const;
  // A new thread: every state goes.
  void clear();

 signals:
  void changed();
  // A row's height share changed: the list places its rows again.
  void heightsChanged();

 private:
  void sinkNow();

  TimerSource& timers_;
  QString pressedID_;
  double pressValue_ = 1.0;
  QVariantAnimation* press_ = nullptr;
  TimerHandle armTimer_;
  QSet<QString> arrived_;
  QHash<QString, QVariantAnimation*> arriving_;
  QSet<QString> popped_;
  QHash<QString, QVariantAnimation*> popping_;
  QHash<QString, QVariantAnimation*> collapse_;
  QSet<QString> closed_;
};
