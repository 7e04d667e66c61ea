// The groups' read marks on their way to the own profile, on the fake
// clock: one write a minute at most, none when no mark rose.
#include <chrono>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "social/read_mark_batch.h"
#include "social_support.h"

using namespace std::chrono_literals;
using Marks = QMap<QString, qint64>;

namespace {

class Batch : public ::testing::Test {
 protected:
  void mark(const QString& groupID, qint64 seq) { batch->mark(groupID, seq); }
  void pass(std::chrono::milliseconds span) {
    clock.advance(span);
    social_test::settle();
  }

  FakeClock clock;
  QList<Marks> writes;
  bool failing = false;
  std::unique_ptr<ReadMarkBatch> batch = std::make_unique<ReadMarkBatch>(clock, [this](Marks marks) -> QCoro::Task<void> {
    writes << marks;
    if (failing) throw std::runtime_error("unreachable");
    co_return;
  });
};

TEST_F(Batch, MarksGoInOneWriteAMinuteAfterTheFirstThatRose) {
  mark(QStringLiteral("g"), 5);
  pass(30s);
  mark(QStringLiteral("g"), 7);
  mark(QStringLiteral("h"), 2);
  mark(QStringLiteral("g"), 6);  // lower than gathered
  mark(QString(), 9);
  mark(QStringLiteral("k"), 0);
  pass(29'999ms);
  EXPECT_TRUE(writes.isEmpty());
  pass(1ms);
  EXPECT_EQ(writes, (QList<Marks>{{{"g", 7}, {"h", 2}}}));

  // Nothing rose: no wait starts, nothing is written.
  mark(QStringLiteral("g"), 7);
  mark(QStringLiteral("h"), 1);
  EXPECT_EQ(clock.pendingTimers(), 0);
  pass(5min);
  EXPECT_EQ(writes.size(), 1);

  // The next rise waits its own minute.
  mark(QStringLiteral("h"), 3);
  pass(59s);
  EXPECT_EQ(writes.size(), 1);
  pass(1s);
  EXPECT_EQ(writes.value(1), (Marks{{"h", 3}}));
}

TEST_F(Batch, AFailedWriteLetsTheSameMarkGatherAgain) {
  failing = true;
  mark(QStringLiteral("g"), 4);
  pass(60s);
  ASSERT_EQ(writes.size(), 1);
  failing = false;
  mark(QStringLiteral("g"), 4);
  pass(60s);
  EXPECT_EQ(writes.value(1), (Marks{{"g", 4}}));
}

TEST_F(Batch, MarksStillGatheredWhenTheOwnerGoesAreDropped) {
  mark(QStringLiteral("g"), 4);
  batch.reset();
  pass(5min);
  EXPECT_TRUE(writes.isEmpty());
}

}  // namespace
