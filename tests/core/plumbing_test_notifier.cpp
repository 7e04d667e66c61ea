/*
 * Checks how a notifier merges changes and when it tells its observers. set() changes value() at
 * once, while observers hear of it only when posted events run, and only if the value then differs
 * from the one they last heard. The tests therefore set, drain the events and compare what
 * arrived. A subscription lasts as long as its QObject context unless it is disconnected earlier.
 */
#include "core/notifier.h"

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Records what observers heard, one entry per notification.
template <typename T>
struct Heard {
  // The callback captures this, which stays valid because the QObject member makes the struct
  // impossible to copy or move.
  explicit Heard(Notifier<T>& n) { connection = n.subscribe(&context, [this](const T& v) { values.push_back(v); }); }
  QObject context;
  QMetaObject::Connection connection;
  std::vector<T> values;
};

TEST(Notifier, OneTurnOfSetsNotifiesOnceWithTheFinalValueOrNotAtAll) {
  struct Case {
    const char* name;
    std::vector<int> sets;  // all within one turn, starting from 0
    // Left empty where no notification at all is expected.
    std::vector<int> heard;
  };
  const std::vector<Case> cases = {
      {"burst", {1, 2, 3}, {3}},
      {"equal to current", {0}, {}},
      {"away and back", {5, 0}, {}},
      {"away, back, away", {5, 0, 7}, {7}},
      {"repeated same", {4, 4, 4}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notifier<int> n(0);
    Heard<int> heard(n);
    for (int v : c.sets) n.set(v);
    // The newest value is readable at once, before anyone is told.
    EXPECT_EQ(n.value(), c.sets.back());
    EXPECT_TRUE(heard.values.empty());
    test_support::drainEvents();
    EXPECT_EQ(heard.values, c.heard);
  }
}

TEST(Notifier, EachTurnIsJudgedAgainstWhatObserversLastHeard) {
  Notifier<QString> n(QStringLiteral("a"));
  Heard<QString> heard(n);
  n.set(QStringLiteral("b"));
  test_support::drainEvents();
  n.set(QStringLiteral("b"));
  test_support::drainEvents();
  // Passes through "c" but ends the turn on "b", which observers already have, so nothing is sent.
  n.set(QStringLiteral("c"));
  n.set(QStringLiteral("b"));
  test_support::drainEvents();
  // Heard although it equals the starting value, because the last value sent was "b".
  n.set(QStringLiteral("a"));
  test_support::drainEvents();
  EXPECT_EQ(heard.values, (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a")}));
}

TEST(Notifier, SubscriptionsEndWithTheirContextOrWhenCancelled) {
  Notifier<int> n(0);
  int kept = 0;
  int cancelled = 0;
  int dead = 0;
  QObject keeper;
  n.subscribe(&keeper, [&](int) { ++kept; });
  QObject other;
  const auto connection = n.subscribe(&other, [&](int) { ++cancelled; });
  {
    QObject shortLived;
    n.subscribe(&shortLived, [&](int) { ++dead; });
  }
  QObject::disconnect(connection);
  // By now one context is destroyed and one connection cut, so only the first subscription is left
  // to hear this.
  n.set(1);
  test_support::drainEvents();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(dead, 0);
}

TEST(Notifier, ObserverThatSetsAgainIsHeardNextTurnNotRecursively) {
  Notifier<int> n(0);
  std::vector<int> heard;
  QObject context;
  n.subscribe(&context, [&](int v) {
    heard.push_back(v);
    if (v < 3) n.set(v + 1);
  });
  n.set(1);
  QCoreApplication::sendPostedEvents();  // one turn
  // A recursive notification would have added 2 here already; value() shows that the inner set
  // took effect.
  EXPECT_EQ(heard, (std::vector<int>{1}));
  EXPECT_EQ(n.value(), 2);
  test_support::drainEvents();
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
}

TEST(Notifier, DestroyedWithANotificationPendingTellsNoOne) {
  int heard = 0;
  // Outlives the notifier, so the silence comes from the notifier's end and not from a lost
  // context.
  QObject context;
  {
    auto n = std::make_unique<Notifier<int>>(0);
    n->subscribe(&context, [&](int) { ++heard; });
    n->set(9);
  }
  test_support::drainEvents();
  EXPECT_EQ(heard, 0);
}

}  // namespace
