#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/shared_task.h"

// What awaiters of jobs still waiting in a destroyed SerialQueue get.
class QueueCancelled : public std::runtime_error {
 public:
  QueueCancelled() : std::runtime_error("the queue was destroyed before the job ran") {}
};

// Runs jobs one at a time, in the order they were enqueued: a job starts
// only when the previous one has ended, however it ended (value or
// exception). For "one at a time" rules: sends in order, saves that must
// not interleave.
//
//   SerialQueue _saves;
//   QCoro::Task<bool> save(Thread t) {
//     return _saves.enqueue([this, t] { return writeThread(t); });
//   }
//
// `enqueue` takes a factory returning QCoro::Task<R> and calls it when the
// job's turn comes (at once when the queue is idle); the returned task ends
// with the job's value or exception. The factory is kept until its job ends,
// so a coroutine lambda may use its captures after its first co_await.
//
// Destroying the queue drops the jobs still waiting without calling their
// factories; their awaiters get QueueCancelled from the event loop, after
// the owner's destruction has finished, so none of them resumes inside a
// half-destroyed owner. A job already running is not interrupted: it runs
// to its end and its awaiter gets its result.
// UI thread only.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  template <typename Job>
  QCoro::Task<async_detail::FactoryResult<Job>> enqueue(Job job) {
    using R = async_detail::FactoryResult<Job>;
    static_assert(std::is_same_v<std::invoke_result_t<Job&>, QCoro::Task<R>>, "a job must return QCoro::Task<R>");
    auto outcome = std::make_shared<async_detail::Outcome<R>>();
    auto factory = std::make_shared<Job>(std::move(job));
    push([outcome, factory] { return async_detail::start(outcome, [factory] { return (*factory)(); }); },
         [outcome](std::exception_ptr error) { outcome->fail(std::move(error)); });
    return async_detail::awaitOutcome<R, true>(std::move(outcome));
  }

  // A job is running or waiting.
  bool busy() const;
  // Jobs waiting for their turn, the running one not counted.
  int pending() const;

  struct Core;

 private:
  // `start` runs the job to its end, its awaiter told; `cancel` fails the
  // job's awaiter without running it.
  void push(std::function<QCoro::Task<void>()> start, std::function<void(std::exception_ptr)> cancel);

  std::shared_ptr<Core> _core;
};
