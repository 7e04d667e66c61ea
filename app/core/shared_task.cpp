#include "core/shared_task.h"

#include <deque>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace async_detail {

namespace {

// The calls waiting for the event loop. One queued flush runs them all, in
// the order they were posted, also those posted while it runs.
struct Posted {
  std::deque<std::function<void()>> calls;
  bool flushQueued = false;
  bool flushing = false;
};

Posted& posted() {
  static Posted queue;  // UI thread only
  return queue;
}

}  // namespace

bool postToEventLoop(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  Q_ASSERT(QThread::currentThread() == app->thread());
  Posted& queue = posted();
  queue.calls.push_back(std::move(call));
  if (!queue.flushQueued) {
    queue.flushQueued = true;
    QMetaObject::invokeMethod(
        app,
        [] {
          posted().flushQueued = false;
          runPostedCalls();
        },
        Qt::QueuedConnection);
  }
  return true;
}

void runPostedCalls() {
  Posted& queue = posted();
  // A call that runs the posted calls itself (a test advancing its fake
  // clock from a resumed coroutine) leaves them to the loop already
  // running.
  if (queue.flushing) return;
  queue.flushing = true;
  while (!queue.calls.empty()) {
    auto call = std::move(queue.calls.front());
    queue.calls.pop_front();
    call();
  }
  queue.flushing = false;
}

}  // namespace async_detail
