#include "core/clock.h"
#include "core/shared_task.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimerEvent>

namespace {

using Callback = std::shared_ptr<const std::function<void()>>;

class Dispatcher;

struct SystemTimer final : clock_detail::TimerCore {
  QPointer<Dispatcher> owner;
  int id = 0;
  bool repeat = false;
  Callback callback;

  void cancel() override;
  bool active() const override { return id != 0 && !owner.isNull(); }
};

// One QObject per clock carries every Qt timer, so a firing timer never
// deletes the object whose event is being delivered.
class Dispatcher final : public QObject {
 public:
  using QObject::QObject;

  std::unordered_map<int, std::shared_ptr<SystemTimer>> timers;

 protected:
  void timerEvent(QTimerEvent* event) override {
    auto found = timers.find(event->timerId());
    if (found == timers.end()) return;
    std::shared_ptr<SystemTimer> timer = found->second;
    // A local reference keeps the callable alive while it runs, even if it
    // cancels its own timer or replaces the handle that owns it.
    Callback callback = timer->callback;
    if (!timer->repeat) {
      killTimer(timer->id);
      timers.erase(found);
      timer->id = 0;
      timer->callback.reset();
    }
    if (callback) (*callback)();
  }
};

void SystemTimer::cancel() {
  if (id != 0 && owner) {
    owner->killTimer(id);
    owner->timers.erase(id);
  }
  id = 0;
  callback.reset();
}

std::chrono::milliseconds atLeast(std::chrono::milliseconds value, std::chrono::milliseconds floor) {
  return std::max(value, floor);
}

}  // namespace

// ---- SystemClock ----

SystemClock::SystemClock() = default;

SystemClock::~SystemClock() {
  auto* dispatcher = static_cast<Dispatcher*>(_dispatcher.data());
  if (!dispatcher) return;
  for (auto& [id, timer] : dispatcher->timers) {
    dispatcher->killTimer(id);
    timer->id = 0;
    timer->callback.reset();
  }
  dispatcher->timers.clear();
  // The clock may go from inside one of its own callbacks, which runs in
  // the dispatcher's timer event: never delete the dispatcher there.
  if (QCoreApplication::instance()) {
    dispatcher->deleteLater();
  } else {
    delete dispatcher;
  }
}

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

qint64 SystemClock::nowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

qint64 SystemClock::monotonicMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TimerHandle SystemClock::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return start(atLeast(delay, std::chrono::milliseconds(0)), false, std::move(callback));
}

TimerHandle SystemClock::repeating(std::chrono::milliseconds interval, std::function<void()> callback) {
  return start(atLeast(interval, std::chrono::milliseconds(1)), true, std::move(callback));
}

TimerHandle SystemClock::start(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback) {
  if (!_dispatcher) _dispatcher = new Dispatcher(QCoreApplication::instance());
  auto* dispatcher = static_cast<Dispatcher*>(_dispatcher.data());
  auto timer = std::make_shared<SystemTimer>();
  timer->owner = dispatcher;
  timer->repeat = repeat;
  timer->callback = std::make_shared<const std::function<void()>>(std::move(callback));
  timer->id = dispatcher->startTimer(interval);
  if (timer->id == 0) return TimerHandle();  // no event loop on this thread
  dispatcher->timers.emplace(timer->id, timer);
  return TimerHandle(timer);
}

TimerSource& systemClock() {
  static SystemClock clock;
  return clock;
}

// ---- FakeClock ----

namespace {
using DueKey = std::pair<qint64, quint64>;  // due time, order of scheduling
struct FakeTimer;
}  // namespace

struct FakeClock::State {
  qint64 wall = 0;
  qint64 mono = 0;
  quint64 nextSeq = 0;
  std::map<DueKey, std::shared_ptr<FakeTimer>> due;

  void moveTo(qint64 monotonic) {
    if (monotonic <= mono) return;
    wall += monotonic - mono;
    mono = monotonic;
  }
};

namespace {

// The resumptions of settled tasks' waiters, which the event loop would run
// between two timers.
void runPosted() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && app->thread() == QThread::currentThread()) async_detail::runPostedCalls();
}

struct FakeTimer final : clock_detail::TimerCore {
  std::weak_ptr<FakeClock::State> state;
  DueKey key{0, 0};
  bool scheduled = false;
  qint64 interval = 0;  // 0 for a single-shot timer
  Callback callback;

  void schedule(FakeClock::State& s, const std::shared_ptr<FakeTimer>& self, qint64 at) {
    key = {at, s.nextSeq++};
    scheduled = true;
    s.due.emplace(key, self);
  }
  void cancel() override {
    if (auto s = state.lock(); s && scheduled) s->due.erase(key);
    scheduled = false;
    callback.reset();
  }
  bool active() const override { return scheduled && !state.expired(); }
};

TimerHandle scheduleFake(const std::shared_ptr<FakeClock::State>& state, qint64 delay, qint64 interval,
                         std::function<void()> callback) {
  auto timer = std::make_shared<FakeTimer>();
  timer->state = state;
  timer->interval = interval;
  timer->callback = std::make_shared<const std::function<void()>>(std::move(callback));
  timer->schedule(*state, timer, state->mono + delay);
  return TimerHandle(timer);
}

}  // namespace

FakeClock::FakeClock(qint64 wallMs, qint64 monotonicMs) : _state(std::make_shared<State>()) {
  _state->wall = wallMs;
  _state->mono = monotonicMs;
}

FakeClock::~FakeClock() {
  // Handles may outlive the clock; drop what their callbacks captured now.
  for (auto& [key, timer] : _state->due) {
    timer->scheduled = false;
    timer->callback.reset();
  }
}

qint64 FakeClock::nowMs() const { return _state->wall; }
qint64 FakeClock::monotonicMs() const { return _state->mono; }

TimerHandle FakeClock::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return scheduleFake(_state, std::max<qint64>(delay.count(), 0), 0, std::move(callback));
}

TimerHandle FakeClock::repeating(std::chrono::milliseconds interval, std::function<void()> callback) {
  const qint64 every = std::max<qint64>(interval.count(), 1);
  return scheduleFake(_state, every, every, std::move(callback));
}

void FakeClock::advance(std::chrono::milliseconds by) {
  // Hold the state: a callback may destroy the clock's owner's other parts.
  std::shared_ptr<State> state = _state;
  const qint64 target = state->mono + std::max<qint64>(by.count(), 0);
  // Between two timers the real event loop would run what the last one
  // posted (resumed coroutines above all): so does the fake one.
  runPosted();
  while (!state->due.empty() && state->due.begin()->first.first <= target) {
    auto first = state->due.begin();
    std::shared_ptr<FakeTimer> timer = first->second;
    state->due.erase(first);
    timer->scheduled = false;
    state->moveTo(timer->key.first);
    Callback callback = timer->callback;
    if (timer->interval > 0) {
      timer->schedule(*state, timer, state->mono + timer->interval);
    } else {
      timer->callback.reset();
    }
    if (callback) (*callback)();
    runPosted();
  }
  state->moveTo(target);
}

void FakeClock::setNowMs(qint64 wallMs) { _state->wall = wallMs; }

int FakeClock::pendingTimers() const { return static_cast<int>(_state->due.size()); }

qint64 FakeClock::msToNextTimer() const {
  if (_state->due.empty()) return -1;
  return std::max<qint64>(_state->due.begin()->first.first - _state->mono, 0);
}
