#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"

namespace test_support {

// A file picker the test answers: nothing is chosen where it says nothing.
class FakePicker final : public FilePicker {
 public:
  std::function<QCoro::Task<std::optional<PickedFile>>(QString kind)> one;
  std::function<QCoro::Task<PickedFiles>(int max)> many;

  QCoro::Task<std::optional<PickedFile>> pickOne(QString kind) override {
    if (!one) co_return std::nullopt;
    auto picked = co_await one(std::move(kind));
    co_return picked;
  }
  QCoro::Task<PickedFiles> pickMany(int max) override {
    if (!many) co_return PickedFiles{};
    auto picked = co_await many(max);
    co_return picked;
  }
};

}  // namespace test_support
