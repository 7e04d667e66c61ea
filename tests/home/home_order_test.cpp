// The chat list's order and filter over a real home state: built-in
// threads, pinned first, activity, code-unit titles, and the list query
// with the friend index.
#include <gtest/gtest.h>

#include "home/session/people_store.h"
#include "home/views/home_order.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

using home_fixture::HomeTest;
using l10n::L;

TextMessage message(qint64 at, QString kind = {}) {
  TextMessage m;
  m.id = QStringLiteral("m%1").arg(at);
  m.sendID = QStringLiteral("peer");
  m.text = QStringLiteral("hi");
  m.sendTime = at;
  m.serviceKind = std::move(kind);
  return m;
}

class ThreadOrder : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    hub = make(QStringLiteral("me"));
  }
  void TearDown() override {
    hub.reset();
    HomeTest::TearDown();
  }
  Thread& add(const QString& id, const QString& title, bool group = false) {
    return hub->threads().insert(thread_order::key(id, group), Thread(id, group, title));
  }
  QStringList titles(const QString& query = {}) {
    QStringList out;
    for (const Thread* t : HomeOrder(*hub).sortedThreads(query)) out << t->title;
    return out;
  }

  std::unique_ptr<HomePageState> hub;
};

TEST_F(ThreadOrder, PinnedThenActivityThenTitleByCodeUnits) {
  const QString saved = L(QStringLiteral("收藏夹"));
  const QString news = L(QStringLiteral("官方公告"));
  add(QStringLiteral("p"), QStringLiteral("pinned, silent")).pinned = true;
  add(QStringLiteral("a"), QStringLiteral("alice")).messages = {message(500)};
  add(QStringLiteral("b"), QStringLiteral("Bob")).messages = {message(500)};
  // A reaction after the newest message moves nothing: it is not shown.
  add(QStringLiteral("c"), QStringLiteral("carol")).messages = {message(900), message(2000, QStringLiteral("react"))};
  add(QStringLiteral("h"), QStringLiteral("hidden")).hidden = true;
  add(QStringLiteral("g1"), QStringLiteral("group"), true).messages = {message(700)};
  // A channel orders by its join time; a channel not joined is a preview.
  joined.insert(QStringLiteral("ch-00000000000a"));
  add(QStringLiteral("ch-00000000000a"), QStringLiteral("joined channel")).baseTime = 800;
  add(QStringLiteral("ch-00000000000b"), QStringLiteral("preview")).baseTime = 5000;

  EXPECT_EQ(titles(), (QStringList{QStringLiteral("pinned, silent"), QStringLiteral("carol"),
                                    QStringLiteral("joined channel"), QStringLiteral("group"), QStringLiteral("Bob"),
                                    QStringLiteral("alice"), std::min(saved, news, home_order::titleBefore),
                                    std::max(saved, news, home_order::titleBefore)}));
  EXPECT_EQ(HomeOrder::activity(*hub->threads().find(QStringLiteral("u:c"))), 900);
  EXPECT_EQ(HomeOrder::activity(*hub->threads().find(QStringLiteral("u:ch-00000000000a"))), 800);
  EXPECT_TRUE(home_order::titleBefore(QStringLiteral("Zed"), QStringLiteral("abe")));
  // A surrogate pair sorts by its code units, above every BMP letter below U+D800.
  EXPECT_TRUE(home_order::titleBefore(QStringLiteral("z"), QString::fromUtf8("😀")));
}

TEST_F(ThreadOrder, BuiltInThreadsAreMadeAndRenamedAndADismissedOneStaysHidden) {
  HomeOrder order(*hub);
  order.sortedThreads({});
  Thread* saved = hub->threads().edit(QStringLiteral("u:me"));
  Thread* news = hub->threads().edit(QStringLiteral("u:pavlor-official"));
  ASSERT_TRUE(saved && news);
  saved->title = QStringLiteral("renamed");
  saved->hidden = true;
  news->title = QStringLiteral("renamed");
  news->hidden = true;
  order.sortedThreads({});
  EXPECT_EQ(saved->title, L(QStringLiteral("收藏夹")));
  EXPECT_FALSE(saved->hidden);
  EXPECT_EQ(news->title, L(QStringLiteral("官方公告")));
  EXPECT_TRUE(news->hidden);  // only a reveal lists it again
  saved->hidden = true;
  saved->dismissedAt = 1;
  EXPECT_EQ(titles(), QStringList{});
  order.ensureAnnounce(true);
  EXPECT_EQ(titles(), QStringList{L(QStringLiteral("官方公告"))});
}

TEST_F(ThreadOrder, QueryMatchesTitlesIDsAndFriendsButNeverAGroupsMembers) {
  Person ann;
  ann.userID = QStringLiteral("U_Ann");
  ann.nickname = QStringLiteral("Annie");
  ann.customID = QStringLiteral("sunflower");
  Person stale = ann;
  stale.nickname = QStringLiteral("Old name");
  Person bea;
  bea.userID = QStringLiteral("U_Bea");
  bea.nickname = QStringLiteral("Bea");
  hub->people().setFriends({stale, ann, bea});  // the later Ann stands
  add(QStringLiteral("U_Ann"), QStringLiteral("A. friend"));
  add(QStringLiteral("U_Bea"), QStringLiteral("B. friend"));
  add(QStringLiteral("x1"), QStringLiteral("xAbc"));
  add(QStringLiteral("abuser"), QStringLiteral("by id"));
  add(QStringLiteral("grp"), QStringLiteral("Team"), true);
  add(QStringLiteral("gone"), QStringLiteral("abhidden")).hidden = true;
  struct Case {
    const char* query;
    QStringList expect;
  };
  const Case cases[] = {
      {"ab", {QStringLiteral("by id"), QStringLiteral("xAbc")}},  // a lower-cased title, an ID; never a hidden one
      {"  AB  ", {QStringLiteral("by id"), QStringLiteral("xAbc")}},
      // The IDs have capitals: only the friend index finds them, by the
      // public ID, which is the custom ID when there is one.
      {"u_bea", {QStringLiteral("B. friend")}},
      {"u_ann", {}},
      {"sunflow", {QStringLiteral("A. friend")}},
      {"annie", {QStringLiteral("A. friend")}},
      {"old", {}},
      {"flower", {QStringLiteral("A. friend")}},
      {"grp", {QStringLiteral("Team")}},
      {"tea", {QStringLiteral("Team")}},
  };
  for (const Case& c : cases) {
    QStringList got = titles(QString::fromUtf8(c.query));
    got.sort();
    QStringList want = c.expect;
    want.sort();
    EXPECT_EQ(got, want) << c.query;
  }
  // The separator itself: the nickname and the public ID are one entry.
  EXPECT_EQ(titles(QStringLiteral("annie") + QChar(u'\0') + QStringLiteral("sun")),
            QStringList{QStringLiteral("A. friend")});
}

}  // namespace
