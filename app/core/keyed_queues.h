#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/serial_queue.h"

// One SerialQueue per key (a group, an account): jobs of one key run one
// at a time in order, jobs of different keys side by side. A key's queue
// is made by its first job and freed as soon as it is idle (no job
// running or waiting), so a process that writes thousands of groups keeps
// queues only for those being written now. UI thread only.
class KeyedQueues {
 public:
  KeyedQueues() : _state(std::make_shared<State>()) {}
  KeyedQueues(const KeyedQueues&) = delete;
  KeyedQueues& operator=(const KeyedQueues&) = delete;

  template <typename Job>
  QCoro::Task<async_detail::FactoryResult<Job>> enqueue(const QString& key, Job job) {
    using R = async_detail::FactoryResult<Job>;
    std::shared_ptr<Lane> lane = _state->lanes.value(key);
    if (!lane) {
      lane = std::make_shared<Lane>();
      _state->lanes.insert(key, lane);
    }
    ++lane->jobs;
    // The factory holds no lane: a waiting job must not keep its own
    // queue alive.
    std::function<void()> release = [weakState = std::weak_ptr<State>(_state), weakLane = std::weak_ptr<Lane>(lane),
                                     key] {
      const std::shared_ptr<State> state = weakState.lock();
      const std::shared_ptr<Lane> held = weakLane.lock();
      if (!held || --held->jobs > 0 || !state) return;
      const auto it = state->lanes.constFind(key);
      if (it != state->lanes.cend() && *it == held) state->lanes.erase(it);
    };
    auto shared = std::make_shared<Job>(std::move(job));
    return lane->queue.enqueue([shared, release] { return runThenRelease<R>(shared, release); });
  }

  // Queues alive now: the keys with a job running or waiting.
  int size() const { return static_cast<int>(_state->lanes.size()); }

 private:
  struct Lane {
    SerialQueue queue;
    int jobs = 0;  // running or waiting
  };
  struct State {
    QHash<QString, std::shared_ptr<Lane>> lanes;
  };
  struct Release {
    std::function<void()> run;
    ~Release() { run(); }
  };

  // The lane is let go however the job ends, thrown or returned.
  template <typename R, typename Job>
  static QCoro::Task<R> runThenRelease(std::shared_ptr<Job> job, std::function<void()> release) {
    const Release guard{std::move(release)};
    if constexpr (std::is_void_v<R>) {
      co_await (*job)();
    } else {
      R value = co_await (*job)();
      co_return value;
    }
  }

  std::shared_ptr<State> _state;
};
