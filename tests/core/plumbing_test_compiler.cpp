// The coroutine forms an earlier compiler (GCC 12) destroyed twice or
// refused, kept here so a change of compiler that brings such a fault back
// fails under the sanitizers instead of in the field.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "run_task.h"

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::ordered_json;

QCoro::Task<std::string> echoLater(FakeClock& clock, std::string text) {
  co_await clock.sleep(1ms);
  co_return text + "!";
}

QCoro::Task<int> callLater(FakeClock& clock, std::function<int()> call) {
  co_await clock.sleep(1ms);
  co_return call();
}

QCoro::Task<std::string> dumpLater(FakeClock& clock, Json value) {
  co_await clock.sleep(1ms);
  co_return value.dump();
}

QCoro::Task<std::vector<std::string>> awaitEveryForm(FakeClock& clock, bool first) {
  std::vector<std::string> got;
  // A conditional choosing between tasks whose arguments own memory.
  got.push_back(co_await (first ? echoLater(clock, std::string(100, 'a')) : echoLater(clock, std::string(100, 'b'))));
  // A capturing lambda that owns memory, passed as a temporary.
  auto shared = std::make_shared<std::vector<int>>(1000, 7);
  const int counted = co_await callLater(
      clock, [shared, tail = std::string(300, 'x')] { return static_cast<int>(shared->size() + tail.size()); });
  got.push_back(std::to_string(counted));
  // Braced JSON with nested lists.
  got.push_back(co_await dumpLater(clock, {{"a", {1, 2, {3, 4}}}, {"b", {{"c", "d"}}}}));
  co_return got;
}

TEST(Compiler, TemporariesInsideCoAwaitLiveExactlyOnce) {
  for (bool first : {true, false}) {
    FakeClock clock;
    auto task = awaitEveryForm(clock, first);
    for (int i = 0; i < 3; ++i) clock.advance(1ms);
    const auto got = runTask(std::move(task));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::string(100, first ? 'a' : 'b') + "!");
    EXPECT_EQ(got[1], "1300");
    EXPECT_EQ(got[2], R"({"a":[1,2,[3,4]],"b":{"c":"d"}})");
  }
}

}  // namespace
