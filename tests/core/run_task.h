#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QEventLoop>

#include <qcoro/qcorotask.h>

// Runs a task to its end in a nested event loop and hands back its result
// or rethrows its failure. (QCoro's own waitFor never returns when the
// task throws.)
template <typename T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  auto body = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
      } else {
        result = co_await task;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = body();
  if (!done) loop.exec();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}
