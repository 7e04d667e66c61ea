#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "core/clock.h"

// A view that shows what `builder` makes while a mute runs, made again each
// time its words change (see mute_time::nextTick), and that reports the
// mute's end once per end time. It holds at most one timer, which ends
// with it.
class MuteCountdown : public QWidget {
  Q_OBJECT

 public:
  using Builder = std::function<QWidget*()>;
  MuteCountdown(qint64 until, Builder builder, std::function<void()> onEnd, TimerSource& timers = systemClock(),
                QWidget* parent = nullptr);

  // A new end time arms the end report again.
  void setUntil(qint64 until);
  qint64 until() const { return until_; }
  QWidget* content() const { return content_; }
  bool waiting() const { return tick_.active(); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void rebuild();
  void schedule();

  qint64 until_;
  Builder builder_;
  std::function<void()> onEnd_;
  TimerSource& timers_;
  QPointer<QWidget> content_;
  bool fired_ = false;
  TimerHandle tick_;
};
