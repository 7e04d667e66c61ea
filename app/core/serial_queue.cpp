#include "core/serial_queue.h"

#include <deque>


struct SerialQueue::Core {
  struct Entry {
    std::function<QCoro::Task<void>()> start;
    std::function<void(std::exception_ptr)> cancel;
  };

  std::deque<Entry> waiting;
  bool running = false;
  bool pumping = false;
};

namespace {

void pump(const std::shared_ptr<SerialQueue::Core>& core);

// Holds the core, so a job that outlives its queue still ends cleanly.
QCoro::Task<void> runJob(std::shared_ptr<SerialQueue::Core> core, std::function<QCoro::Task<void>()> start) {
  co_await start();
  core->running = false;
  pump(core);
}

// A loop rather than recursion: jobs that end without suspending would
// otherwise nest one stack frame per job.
void pump(const std::shared_ptr<SerialQueue::Core>& core) {
  if (core->pumping) return;
  core->pumping = true;
  while (!core->running && !core->waiting.empty()) {
    auto start = std::move(core->waiting.front().start);
    core->waiting.pop_front();
    core->running = true;
    runJob(core, std::move(start));
  }
  core->pumping = false;
}

}  // namespace

SerialQueue::SerialQueue() : _core(std::make_shared<Core>()) {}

SerialQueue::~SerialQueue() {
  std::deque<Core::Entry> dropped;
  dropped.swap(_core->waiting);
  for (auto& entry : dropped) {
    auto fail = [cancel = std::move(entry.cancel)] { cancel(std::make_exception_ptr(QueueCancelled())); };
    if (!async_detail::postToEventLoop(fail)) fail();
  }
}

void SerialQueue::push(std::function<QCoro::Task<void>()> start, std::function<void(std::exception_ptr)> cancel) {
  _core->waiting.push_back({std::move(start), std::move(cancel)});
  pump(_core);
}

bool SerialQueue::busy() const { return _core->running || !_core->waiting.empty(); }

int SerialQueue::pending() const { return static_cast<int>(_core->waiting.size()); }
