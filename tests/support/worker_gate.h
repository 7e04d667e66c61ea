#pragma once

#include <condition_variable>
#include <mutex>

namespace test_support {

// Holds work handed to a worker at a point of the test's choosing: a
// worker that passes it while it is closed waits until it opens. For
// seeing what the UI shows while that work runs, however fast the
// machine.
class WorkerGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    opened_.notify_all();
  }
  // Called on the worker.
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return !closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
};

}  // namespace test_support
