// The owner's lists of a channel's people, page by page: what is kept
// across pages, when more is offered and what the count shows.
#include <gtest/gtest.h>

#include "channels/channel_people.h"

namespace {

QList<ChannelSubscriber> people(int from, int count) {
  QList<ChannelSubscriber> out;
  for (int i = from; i < from + count; ++i) out.append({QStringLiteral("u%1").arg(i), QStringLiteral("n%1").arg(i), {}, i});
  return out;
}

TEST(ChannelPeople, PagesAreKeptOnceEachAndMoreFollowsAFullPage) {
  struct Case {
    const char* name;
    QList<QList<ChannelSubscriber>> pages;
    int rows;
    bool more;
  };
  const Case cases[] = {
      {"exactly one full page offers more", {people(0, 50)}, 50, true},
      {"a short page ends it", {people(0, 12)}, 12, false},
      {"a full page then a short one", {people(0, 50), people(50, 3)}, 53, false},
      {"a person on two pages is listed once", {people(0, 50), people(49, 5)}, 54, false},
      {"nobody at all", {QList<ChannelSubscriber>{}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPeople list(7);
    for (const auto& page : c.pages) {
      ASSERT_TRUE(list.mayLoad(false));
      const qint64 asked = list.nextPage(false);
      list.started();
      list.answered(asked, page, 60);
    }
    EXPECT_EQ(list.people().size(), c.rows);
    EXPECT_EQ(list.more(), c.more);
    EXPECT_EQ(list.mayLoad(false), c.more);
    EXPECT_TRUE(list.mayLoad(true)) << "a pull-down always starts over";
    EXPECT_EQ(list.page(), c.pages.size());
  }
}

TEST(ChannelPeople, StartingOverReplacesTheRowsAndOneLoadRunsAtATime) {
  ChannelPeople list;
  list.started();
  EXPECT_FALSE(list.mayLoad(true));
  list.answered(1, people(0, 50), 80);
  list.started();
  list.answered(2, people(50, 50), 80);
  EXPECT_EQ(list.people().size(), 100);
  EXPECT_EQ(list.nextPage(true), 1);
  list.started();
  list.answered(1, people(200, 2), 2);
  EXPECT_EQ(list.people().size(), 2);
  EXPECT_EQ(list.people().first().userID, QStringLiteral("u200"));
  list.started();
  list.failed(QStringLiteral("网络不可用"));
  EXPECT_FALSE(list.loading());
  EXPECT_EQ(list.error(), QStringLiteral("网络不可用"));
  EXPECT_EQ(list.people().size(), 2) << "a failed page keeps what was shown";
}

TEST(ChannelPeople, RemovalsLowerTheCountNeverBelowNothing) {
  // The service's count may already be below the rows it sent.
  ChannelPeople list(5);
  list.started();
  list.answered(1, people(0, 3), 1);
  list.dropped(QStringLiteral("u0"));
  EXPECT_EQ(list.total(), 0);
  list.dropped(QStringLiteral("u1"));
  EXPECT_EQ(list.total(), 0);
  EXPECT_EQ(list.people().size(), 1);
  // A list without a count of its own (the removed people) keeps the last.
  list.started();
  list.answered(2, people(9, 1), -1);
  EXPECT_EQ(list.total(), 0);
}

}  // namespace
