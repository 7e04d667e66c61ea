// Reading a channel thread: the read position, view counts kept fresh,
// seen posts reported once in batches, neighbouring pages, and the chips
// and pinned bar drawn from the channel's marks.
#include "../core/run_task.h"
#include "channel_test_kit.h"
#include "home/families/channel_reading.h"
#include "channels/channel_records.h"
#include "conversation/conversation_inputs.h"
#include "social/group_room.h"

using namespace channel_kit;
using namespace std::chrono_literals;

namespace {

// Works like the posting tests: a reading method runs, its request is held until the test answers
// or refuses it, and timed work moves only with clock.advance. Results show in the thread, in the
// book's marks and in what home was told.
class ChannelReadTest : public ChannelTest {
 protected:
  // The reading uses the family, home and clock, so it is destroyed before the base class ends the
  // home.
  void endHome() override {
    reading.reset();
    ChannelTest::endHome();
  }
  std::unique_ptr<ChannelReading> reading = std::make_unique<ChannelReading>(api, *family, home, clock);
};

// The newest loaded post has seq 5, and a request goes out only for a subscriber whose known
// position is lower: 4 asks, 5 and 9 do not. The local unread count drops to 0 in each row, asked
// or not.
TEST_F(ChannelReadTest, ReadIsToldOnlyForSubscribersReadingFurtherThanTheServiceKnows) {
  struct Case {
    const char* name;
    const char* role;  // "" a preview
    qint64 read;
    bool asks;
  } cases[] = {
      {"owner", "owner", 0, false},
      {"preview", "", 0, false},
      {"read already", "sub", 5, false},
      {"read beyond", "sub", 9, false},
      {"behind", "sub", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so calls and records are cleared before each. The row that asks
    // must stay last, because the checks after the loop use the request and record it leaves
    // behind.
    api.calls.clear();
    family->book().joined.clear();
    family->book().previews.clear();
    if (*c.role) join(kA, c.role, {{"read", c.read}, {"unread", 3}});
    else preview(kA);
    load(kA, 1, 5);
    home.threads[kA].unread = 3;
    reading->markChannelSeen(kA);
    EXPECT_EQ(home.threads[kA].unread, 0);
    EXPECT_EQ(api.count("read"), c.asks ? 1 : 0);
  }
  // The record moved on before the answer; the push-read waits for it.
  EXPECT_EQ(family->book().joined[kA].read, 5);
  EXPECT_EQ(family->book().joined[kA].unread, 0);
  EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}, {"seq", 5}}));
  EXPECT_TRUE(home.told.isEmpty());
  api.answerLast(Json::object());
  // Home is told under "u:" plus the channel's id, and only after the service has accepted the
  // position.
  EXPECT_EQ(home.told, (QList<QPair<QString, qint64>>{{"u:" + kA, 5}}));

  // A refusal keeps the local position and tells nobody.
  load(kA, 6, 6);
  reading->markChannelSeen(kA);
  api.refuseLast();
  EXPECT_EQ(family->book().joined[kA].read, 6);
  EXPECT_EQ(home.told.size(), 1);
}

// The second argument forces a refresh regardless of the spacing. Without it, a refresh is skipped
// until a full 15 seconds have passed since the last one, forced or not.
TEST_F(ChannelReadTest, ViewCountsAreAskedForTheNewestPostsAtMostEveryFifteenSeconds) {
  join(kA, "sub");
  // No delivered post: nothing to ask.
  reading->refreshViews(kA, true);
  EXPECT_EQ(api.count("views"), 0);

  load(kA, 1, 250);
  reading->refreshViews(kA, true);
  ASSERT_EQ(api.count("views"), 1);
  const QList<qint64> asked = ints(api.calls.last().body["seqs"]);
  ASSERT_EQ(asked.size(), 200);
  // Of 250 posts only the newest 200 are asked for, so the list starts at 250 - 200 + 1 = 51.
  EXPECT_EQ(asked.first(), 51);
  EXPECT_EQ(asked.last(), 250);
  // Refreshing the counts does not claim that anybody saw the posts: seen stays empty here and is
  // filled only from sawChannelPost.
  EXPECT_TRUE(api.calls.last().body["seen"].empty());
  // A failure counts as a refresh for the spacing.
  api.refuseLast();

  clock.advance(10s);
  reading->refreshViews(kA);
  EXPECT_EQ(api.count("views"), 1);
  reading->refreshViews(kA, true);
  EXPECT_EQ(api.count("views"), 2);
  // The forced refresh at 10 seconds restarted the spacing. 14999 ms after it is still too early,
  // and the one further millisecond is enough.
  clock.advance(14999ms);
  reading->refreshViews(kA);
  EXPECT_EQ(api.count("views"), 2);
  clock.advance(1ms);
  reading->refreshViews(kA);
  EXPECT_EQ(api.count("views"), 3);
}

TEST_F(ChannelReadTest, CountsAreStoredByPostAndRepaintOnlyWhenChanged) {
  join(kA, "sub");
  load(kA, 1, 3);
  // Loading may have repainted already, so the checks compare with this number and not with zero.
  const int before = home.repaints;
  // Unknown seqs and keys that are no numbers are dropped.
  reading->applyViews(kA, {{1, 10}, {2, 20}, {99, 5}});
  EXPECT_EQ(family->book().views.value(kA), (QHash<QString, qint64>{{"p1", 10}, {"p2", 20}, {"p3", 0}}));
  EXPECT_EQ(home.repaints, before + 1);
  // An unchanged count, an empty answer and a channel without a record all pass without a repaint,
  // and the last must not create an entry for kB either.
  reading->applyViews(kA, {{1, 10}});
  reading->applyViews(kA, {});
  reading->applyViews(kB, {{1, 4}});
  EXPECT_EQ(home.repaints, before + 1);
  EXPECT_FALSE(family->book().views.contains(kB));
}

// Posts are gathered for 1200 ms and then sent 100 at a time, so 250 posts make chunks of 100, 100
// and 50. Each chunk waits until the one before it is settled.
TEST_F(ChannelReadTest, ShownPostsGoOnceInAscendingChunksOneRequestAfterTheOther) {
  join(kA, "sub");
  load(kA, 1, 250);
  // Shown from the newest to the oldest, so the ascending order in the request must come from
  // sorting.
  for (qint64 seq = 250; seq >= 1; --seq) reading->sawChannelPost(kA, seq);
  // Seq 7 is already waiting and seq 0 is no delivered post. Neither adds to the total, or the
  // third chunk would not come out at exactly 50.
  reading->sawChannelPost(kA, 7);
  reading->sawChannelPost(kA, 0);
  clock.advance(1199ms);
  EXPECT_EQ(api.count("views"), 0);
  clock.advance(1ms);
  ASSERT_EQ(api.count("views"), 1);
  QList<qint64> first = ints(api.calls.last().body["seen"]);
  EXPECT_EQ(first.size(), 100);
  EXPECT_EQ(first.first(), 1);
  EXPECT_EQ(first.last(), 100);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  // The answer to a seen report brings counts too, and they are stored just like those of a
  // refresh.
  api.answerLast(Json{{"views", {{"1", 3}}}});
  EXPECT_EQ(family->book().views.value(kA).value("p1"), 3);
  ASSERT_EQ(api.count("views"), 2);
  EXPECT_EQ(ints(api.calls.last().body["seen"]).first(), 101);
  // The second chunk fails: its posts may be reported again, the third
  // still goes.
  api.refuseLast();
  ASSERT_EQ(api.count("views"), 3);
  const QList<qint64> third = ints(api.calls.last().body["seen"]);
  EXPECT_EQ(third.size(), 50);
  EXPECT_EQ(third.first(), 201);
  EXPECT_EQ(third.last(), 250);
  api.answerLast(Json::object());

  reading->sawChannelPost(kA, 150);  // failed before: again
  reading->sawChannelPost(kA, 50);   // went through: not again
  reading->sawChannelPost(kA, 220);
  clock.advance(1200ms);
  ASSERT_EQ(api.count("views"), 4);
  // Only the post from the failed chunk goes again. Posts 50 and 220 were in chunks that went
  // through, so they are left out.
  EXPECT_EQ(ints(api.calls.last().body["seen"]), (QList<qint64>{150}));
  // The timer is not set again once there is nothing left to report.
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(ChannelReadTest, ForgottenChannelsReportAfreshAndStoppedViewsSendNothing) {
  join(kA, "sub");
  load(kA, 1, 2);
  reading->sawChannelPost(kA, 1);
  clock.advance(1200ms);
  api.answerLast(Json::object());
  family->book().views[kA].insert("p1", 4);
  reading->forgetViews(kA);
  EXPECT_FALSE(family->book().views.contains(kA));
  reading->sawChannelPost(kA, 1);
  // Stopped before the 1200 ms are over, the waiting post is not sent: five seconds later the
  // count is still the 1 from the first report.
  reading->stopViews();
  clock.advance(5s);
  EXPECT_EQ(api.count("views"), 1);
}

// The load answers 1 when it brought new posts, 0 when there was nothing to add and 2 when the
// request failed and may be tried again.
TEST_F(ChannelReadTest, NeighbourLoadsAnswerLoadedNothingOrTryLater) {
  join(kA, "sub");
  load(kA, 1, 3);
  // Seq 1 is loaded: nothing older exists.
  EXPECT_EQ(runTask(reading->loadChannelNeighbor(kA, 1, true)), 0);
  EXPECT_EQ(api.count("posts"), 0);

  // Takes p1 out so that the thread starts at seq 2. Otherwise the shortcut above would apply and
  // no older page would be asked for.
  ChannelThread t = home.threads[kA];
  t.messages.removeFirst();
  home.setThread(kA, t);
  // None of the load's answers is -1, so a call that has not finished yet cannot be mistaken for
  // one that has.
  int answer = -1;
  auto older = [&](qint64 seq, bool up) -> QCoro::Task<void> { answer = co_await reading->loadChannelNeighbor(kA, seq, up); };
  older(2, true);
  ASSERT_EQ(api.count("posts"), 1);
  EXPECT_EQ(api.calls.last().body["before"], 2);
  EXPECT_TRUE(reading->loading());
  // Only one load at a time.
  EXPECT_EQ(runTask(reading->loadChannelNeighbor(kA, 2, true)), 0);
  // Both posts are loaded already, so the page adds nothing and the answer is 0, although the
  // request itself went well.
  api.answerLast(Json{{"posts", Json::array({post(2), post(3)})}});
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(reading->loading());

  // Loading towards newer posts uses the "around" request, while older ones use "posts" with a
  // before. A refusal must clear the loading flag as well, or no later load could start.
  older(3, false);
  ASSERT_EQ(api.count("around"), 1);
  EXPECT_EQ(api.calls.last().body["seq"], 3);
  api.refuseLast();
  EXPECT_EQ(answer, 2);
  EXPECT_FALSE(reading->loading());

  const int saves = home.remembered;
  older(2, true);
  // Post 2 is known and post 1 is new. One new post is enough for the answer 1, and the thread is
  // saved once.
  api.answerLast(Json{{"posts", Json::array({post(1), post(2)})}});
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(home.threads[kA].messages.first().id, QStringLiteral("p1"));
  EXPECT_EQ(home.remembered, saves + 1);
  // A channel not known loads nothing.
  EXPECT_EQ(runTask(reading->loadChannelNeighbor(kB, 5, false)), 0);
}

// Counts of 2, 5 and 1 come out as 5, 2 and 1, and only the reader's own emoji is marked as mine.
// Post 2 names an own emoji but has no counts, so it gets no chips at all.
TEST_F(ChannelReadTest, ChipsFollowTheMarksHighestCountFirst) {
  join(kA, "sub");
  family->book().markPost(kA, ChannelPost::fromJson(post(1, "a", {{"reacts", {{"👍", 2}, {"🔥", 5}, {"😂", 1}}}, {"my", "👍"}})));
  family->book().markPost(kA, ChannelPost::fromJson(post(2, "b", {{"my", "👍"}})));
  const auto chips = reading->channelChips(kA);
  ASSERT_EQ(chips.size(), 1);
  const QList<ReactionChip>& one = chips.value("p1");
  ASSERT_EQ(one.size(), 3);
  EXPECT_EQ(one[0].emoji, QStringLiteral("🔥"));
  EXPECT_EQ(one[0].count, 5);
  EXPECT_FALSE(one[0].mine);
  EXPECT_EQ(one[1].emoji, QStringLiteral("👍"));
  EXPECT_TRUE(one[1].mine);
  EXPECT_EQ(one[2].count, 1);
  EXPECT_TRUE(one[0].people.isEmpty());

  // The marks are still in the book. Switching reactions off only keeps them from being drawn.
  family->book().joined[kA].react = false;
  EXPECT_TRUE(reading->channelChips(kA).isEmpty());
  EXPECT_TRUE(reading->channelChips(kB).isEmpty());
}

// A loaded post supplies its own id and text. One that is not loaded is described by the channel
// record's pinText and pinKind, under the made-up id "chpin-" plus its seq.
TEST_F(ChannelReadTest, ThePinnedBarNamesThePostLoadedOrNot) {
  join(kA, "sub");
  load(kA, 1, 2);
  ChannelThread t = home.threads[kA];
  t.messages[0].text = QStringLiteral("line one\nline two");
  t.messages[1].mediaKind = QStringLiteral("image");
  t.messages[1].text.clear();
  home.setThread(kA, t);
  // Line breaks become spaces, since the bar has a single line. Without text the media kind gives
  // a label in brackets, and a kind with no label of its own, such as "sticker", falls back to the
  // general wording.
  struct Case {
    qint64 pin;
    const char* text;
    const char* kind;
    const char* id;
    const char* shown;
  } cases[] = {
      {1, "", "", "p1", "line one line two"},
      {2, "", "", "p2", "[图片]"},
      {9, "far\naway", "image", "chpin-9", "far away"},
      {9, "", "image", "chpin-9", "[图片]"},
      {9, "", "video", "chpin-9", "[视频]"},
      {9, "", "voice", "chpin-9", "[语音]"},
      {9, "", "file", "chpin-9", "[文件]"},
      {9, "", "sticker", "chpin-9", "置顶消息"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A reference into the book, so each row changes the very record that channelPins reads next.
    ChannelInfo& info = family->book().joined[kA];
    info.pin = c.pin;
    info.pinText = QString::fromUtf8(c.text);
    info.pinKind = QString::fromUtf8(c.kind);
    const QList<GroupPin> pins = reading->channelPins(kA);
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins[0], (GroupPin{QString::fromUtf8(c.id), QString::fromUtf8(c.shown), QString(), c.pin}));
  }
  family->book().joined[kA].pin = 0;
  EXPECT_TRUE(reading->channelPins(kA).isEmpty());
}

// The home goes while its requests are held: nothing lands afterwards.
TEST_F(ChannelReadTest, AHomeGoneMidRequestTakesNoAnswer) {
  join(kA, "sub");
  load(kA, 1, 3);
  reading->markChannelSeen(kA);
  reading->refreshViews(kA, true);
  int answer = -1;
  auto older = [&]() -> QCoro::Task<void> { answer = co_await reading->loadChannelNeighbor(kA, 3, false); };
  older();
  reading->sawChannelPost(kA, 2);
  clock.advance(1200ms);
  ASSERT_EQ(api.calls.size(), 4);
  reading.reset();
  // One body serves all four, with a count for the view requests and a new post for the page. Any
  // answer that still landed would show in the checks below.
  for (int i = 0; i < 4; ++i) api.answer(i, Json{{"views", {{"1", 9}}}, {"posts", Json::array({post(9)})}});
  EXPECT_TRUE(home.told.isEmpty());
  EXPECT_EQ(family->book().views.value(kA).value("p1"), 0);
  // The interrupted load still finishes, with 0 for nothing loaded, so its caller is not left
  // waiting at -1.
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(home.threads[kA].messages.size(), 3);
}

}  // namespace
