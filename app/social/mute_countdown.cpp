/*
 * Shows a built widget that is replaced at each tick of a mute's countdown. Each one-shot timer
 * rebuilds the content and schedules the next, until the end time passes and onEnd is queued. A
 * hidden view lets this chain stop, and showEvent() starts it again.
 */
#include "social/mute_countdown.h"

#include <chrono>
#include <optional>

#include <QVBoxLayout>

#include "social/mute_time.h"

MuteCountdown::MuteCountdown(qint64 until, Builder builder, std::function<void()> onEnd, TimerSource& timers,
                             QWidget* parent)
    : QWidget(parent), until_(until), builder_(std::move(builder)), onEnd_(std::move(onEnd)), timers_(timers) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  rebuild();
  schedule();
}

void MuteCountdown::setUntil(qint64 until) {
  // The same end time again does not repeat the report.
  if (until != until_) fired_ = false;
  until_ = until;
  rebuild();
  schedule();
}

void MuteCountdown::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A view hidden when its timer fired has words to catch up on.
  if (!tick_.active()) {
    rebuild();
    schedule();
  }
}

void MuteCountdown::rebuild() {
  QWidget* next = builder_ ? builder_() : nullptr;
  // Deleted later, so a call coming from the old content can still return into it.
  if (content_) content_->deleteLater();
  content_ = next;
  if (next) layout()->addWidget(next);
}

void MuteCountdown::schedule() {
  tick_.cancel();
  const qint64 now = timers_.nowMs();
  if (until_ - now <= 0) {
    // An end time of 0 means no mute and reports nothing.
    if (!fired_ && until_ > 0) {
      fired_ = true;
      // Never inside the caller's own build: after the current task.
      if (onEnd_) QMetaObject::invokeMethod(this, [end = onEnd_] { end(); }, Qt::QueuedConnection);
    }
    return;
  }
  const std::optional<qint64> wait = mute_time::nextTick(until_, now);
  if (!wait) return;
  tick_ = timers_.singleShot(std::chrono::milliseconds(*wait), [this] {
    tick_ = {};
    // An end passed while hidden is reported on the next show.
    if (!isVisible()) return;
    rebuild();
    schedule();
  });
}
