// The channel family's sync: one request in flight, replies overtaken by
// local changes dropped, and what a reply does to the channels' threads,
// marks and alerts.
#include <memory>

#include <gtest/gtest.h>

#include "home/families/home_channels.h"
#include "fake_channel_home.h"
#include "held_channel_api.h"
#include "core/shared_task.h"
#include "kit/l10n.h"
#include "test_support.h"
#include "channels/channel_records.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/text_message.h"

using json_read::Json;
using namespace std::chrono_literals;

namespace {

// Feeds a channel family hand-written sync replies and checks what they do. The held client keeps
// a request open until the test answers it, the fake home records threads, toasts and alerts, and
// the fake clock decides when a rerun is due. A test usually fills the family's book and threads
// first, lets one sync go out, answers it, and then reads the book, the home and the requests
// logged. The last test works on the book alone and follows its stored form out and back in.
const QString kA = QStringLiteral("ch-0000000000aa");
const QString kB = QStringLiteral("ch-0000000000bb");

// The extra fields are laid over the defaults, so a test can replace a field as well as add one.
Json channel(const QString& id, const char* role, qint64 ver, Json extra = Json::object()) {
  Json out{{"id", id.toStdString()}, {"name", "News"}, {"role", role}, {"ver", ver}, {"face", "http://x/f.png"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

// The ID follows from the seq, so post(3, ...) is "p3"; the checks on IDs below rely on that.
Json post(qint64 seq, const char* text, qint64 at, Json extra = Json::object()) {
  Json out{{"seq", seq}, {"id", "p" + std::to_string(seq)}, {"text", text}, {"at", at}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

// A message as the thread holds it before the service has numbered it: no seq is set. An empty
// status makes it an ordinary sent message.
TextMessage echo(const char* id, const char* status, qint64 at) {
  TextMessage m;
  m.id = QString::fromUtf8(id);
  m.localStatus = QString::fromUtf8(status);
  m.sendTime = at;
  return m;
}

// Keeps the thread's order, so comparing the result checks the order as well as the contents.
QStringList idsOf(const ChannelThread& thread) {
  QStringList out;
  for (const TextMessage& m : thread.messages) out << m.id;
  return out;
}

// The fixture builds the family by default over the client, home and clock, which are declared
// before it so that they exist first and outlive it.
class ChannelSyncTest : public ::testing::Test {
 protected:
  // The toasts and alert texts are compared in Chinese, so the language is fixed here and released
  // in TearDown, or it would carry over into other tests.
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override {
    // The family goes before the client finishes, so whatever is still open at the end finds no
    // family to act on.
    family.reset();
    api.finish();
    l10n::qvApplyLang(std::nullopt);
  }

  // Runs one sync to its end with `reply` as the service's answer.
  void syncWith(Json reply) {
    // The task is not kept: the coroutine runs on by itself and waits for the client. The answer
    // goes to the latest request, so this works only when the call above really sends one and does
    // not join one already out.
    family->syncChannels();
    api.answerLast(std::move(reply));
  }
  // A channel already known: joined with its version applied.
  void know(const QString& id, const char* role, qint64 ver, Json extra = Json::object()) {
    // Fills the book by hand, without any request. The version matters, because the sync sends it
    // along. Calling this again for the same channel replaces its record, which is how a test
    // turns a subscriber into an owner.
    const ChannelInfo info = ChannelInfo::fromJson(channel(id, role, ver, std::move(extra)));
    family->book().joined.insert(id, info);
    family->book().versions.insert(id, ver);
    family->channelThread(info);
  }

  FakeClock clock;
  HeldChannelApi api;
  FakeHome home;
  std::unique_ptr<ChannelFamily> family = std::make_unique<ChannelFamily>(api, home, clock);
};

TEST_F(ChannelSyncTest, CallersShareOneRequestAndOvertakenRepliesRunAgain) {
  int done = 0;
  // The coroutine reads its captures through the lambda object, so both the lambda and the counter
  // must live until the two waits are over.
  const auto wait = [&]() -> QCoro::Task<void> {
    co_await family->syncChannels();
    ++done;
  };
  auto first = wait();
  auto second = wait();
  ASSERT_EQ(api.count("sync"), 1);
  api.answerLast(Json{{"channels", Json::array({channel(kA, "sub", 1)})}});
  // One answer releases both callers, though only one request was sent.
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(home.threads.contains(kA));

  // Adopting a channel while the request is out makes its answer stale.
  family->syncChannels();
  // Stands for any local change made while the request is out. The empty list that follows would
  // otherwise mean that the user belongs to no channel, and take the thread away.
  family->book().changes++;
  api.answerLast(Json{{"channels", Json::array()}});
  EXPECT_TRUE(home.threads.contains(kA));
  EXPECT_EQ(home.remembered, 1);
  // The rerun comes 300 ms after the dropped reply: at 299 ms there are still two requests, one
  // millisecond later three.
  clock.advance(299ms);
  EXPECT_EQ(api.count("sync"), 2);
  clock.advance(1ms);
  ASSERT_EQ(api.count("sync"), 3);
  // Version 1 comes from the first reply; the dropped one has left the versions alone.
  EXPECT_EQ(api.calls.last().body, (Json{{"vers", {{kA.toStdString(), 1}}}}));
}

TEST_F(ChannelSyncTest, AnOwnershipFlipAsksAgainWithoutItsVersion) {
  know(kA, "sub", 4);
  know(kB, "sub", 9);
  // Channel A changes from "sub" to "owner" while B stays as it was.
  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 5), channel(kB, "sub", 9)})}});
  // This is still the request sent before the flip, so it names both versions.
  EXPECT_EQ(api.calls.last().body, (Json{{"vers", {{kA.toStdString(), 4}, {kB.toStdString(), 9}}}}));
  clock.advance(300ms);
  ASSERT_EQ(api.count("sync"), 2);
  // The rerun leaves A's version out, as if the channel were new, while B keeps its 9. The user's
  // part decides who a post's sender is: the channel's ID for a subscriber, "me" for an owner.
  EXPECT_EQ(api.calls.last().body, (Json{{"vers", {{kB.toStdString(), 9}}}}));
}

TEST_F(ChannelSyncTest, AlertsOnlyForNewPostsOfKnownUnmutedChannelsOfOthers) {
  // First seen: posts arrive, nobody is alerted however many.
  syncWith(Json{{"channels", Json::array({channel(kA, "sub", 1, {{"unread", 2}, {"read", 3}})})},
                {"posts", {{kA.toStdString(), Json::array({post(1, "a", 10), post(2, "b", 20)})}}},
                {"resets", Json::array({kA.toStdString()})}});
  EXPECT_TRUE(home.alerts.isEmpty());
  EXPECT_EQ(idsOf(home.threads[kA]), (QStringList{"p1", "p2"}));
  EXPECT_EQ(home.threads[kA].messages[0].sendID, kA);
  EXPECT_EQ(home.threads[kA].unread, 2);
  // Both numbers are taken from the channel's record and not counted from the posts: only two
  // posts came, yet the read mark is 3.
  EXPECT_EQ(home.threads[kA].readSeq, 3);
  EXPECT_EQ(home.names[kA], QStringLiteral("News"));

  syncWith(Json{{"channels", Json::array({channel(kA, "sub", 2)})},
                {"posts", {{kA.toStdString(), Json::array({post(3, "", 30, {{"kind", "image"}})})}}}});
  ASSERT_EQ(home.alerts.size(), 1);
  // The post has no text, so the alert names its kind instead.
  EXPECT_EQ(home.alerts[0].body, QStringLiteral("[图片]"));
  EXPECT_EQ(home.alerts[0].key, QStringLiteral("u:") + kA);
  EXPECT_EQ(home.alerts[0].title, QStringLiteral("News"));
  EXPECT_EQ(home.alerts[0].icon, QStringLiteral("http://x/f.png"));

  // Muted: the thread comes back to the list, silently.
  know(kB, "sub", 1, {{"muted", true}});
  // Sets up a thread the user has put away. A new post must clear both the hidden flag and the
  // time of dismissal, even though the channel is muted.
  ChannelThread hidden = home.threads[kB];
  hidden.hidden = true;
  hidden.dismissedAt = 5;
  home.setThread(kB, hidden);
  syncWith(Json{{"channels", Json::array({channel(kA, "sub", 2), channel(kB, "sub", 2, {{"muted", true}})})},
                {"posts", {{kB.toStdString(), Json::array({post(1, "b1", 40)})}}}});
  // The alerts add up over the whole test, so 1 is still the image post from before.
  EXPECT_EQ(home.alerts.size(), 1);
  EXPECT_FALSE(home.threads[kB].hidden);
  EXPECT_EQ(home.threads[kB].dismissedAt, 0);
  EXPECT_TRUE(home.threads[kB].muted);

  // Owned: posts are mine, unread stays 0, no alert.
  know(kA, "owner", 2, {{"unread", 4}});
  // B is listed again with nothing new to say, because a channel missing from the list would be
  // forgotten.
  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 3, {{"unread", 4}}), channel(kB, "sub", 2)})},
                {"posts", {{kA.toStdString(), Json::array({post(4, "mine", 50)})}}}});
  EXPECT_EQ(home.alerts.size(), 1);
  // The record says 4, but an owned channel has no unread posts.
  EXPECT_EQ(home.threads[kA].unread, 0);
  EXPECT_EQ(home.threads[kA].messages.last().sendID, QStringLiteral("me"));
}

TEST_F(ChannelSyncTest, ResetsKeepUnsentEchoesAndGonePostsTakeTheirMarks) {
  know(kA, "owner", 1);
  ChannelThread t = home.threads[kA];
  // Two messages that never reached the service and one that did; the seq set on the next line
  // makes the third a numbered post.
  t.messages = {echo("pending", "pending", 5), echo("failed", "failed", 6), echo("p1", "", 7)};
  t.messages[2].seq = 1;
  home.setThread(kA, t);
  // Gives p1 an edited mark and a reaction, so the reset has marks to take away.
  family->book().markPost(kA, ChannelPost::fromJson(post(1, "x", 7, {{"edited", 1}, {"my", "👍"}})));

  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 2)})},
                {"posts", {{kA.toStdString(), Json::array({post(2, "two", 20), post(3, "three", 30)})}}},
                {"resets", Json::array({kA.toStdString()})}});
  // The reset drops p1, which the reply no longer holds, and keeps the two unsent messages, which
  // the service cannot know about. The new posts come after them, in the order of their times: 5,
  // 6, 20, 30.
  EXPECT_EQ(idsOf(home.threads[kA]), (QStringList{"pending", "failed", "p2", "p3"}));
  EXPECT_FALSE(family->book().edited.value(kA).contains("p1"));
  EXPECT_FALSE(family->book().reactions.value(kA).contains("p1"));

  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 3)})},
                {"posts", {{kA.toStdString(), Json::array()}}},
                {"resets", Json::array({kA.toStdString()})}});
  // A reset with an empty list of posts is still a reset: p2 and p3 go, and the unsent messages
  // stay.
  EXPECT_EQ(idsOf(home.threads[kA]), (QStringList{"pending", "failed"}));

  // Gone posts go by ID and by seq, with their marks; an unknown seq of 0
  // takes nothing else.
  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 4)})},
                {"posts", {{kA.toStdString(), Json::array({post(5, "five", 50, {{"views", 3}}),
                                                           post(6, "six", 60), post(7, "seven", 70)})}}}});
  TextMessage renamed = home.threads[kA].messages.last();
  ChannelThread withOdd = home.threads[kA];
  // The last message now has an ID the service does not know but keeps its seq of 7, so only the
  // seq can find it.
  withOdd.messages.last().id = QStringLiteral("other-id");
  home.setThread(kA, withOdd);
  EXPECT_EQ(family->book().views.value(kA).value("p5"), 3);
  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 5)})},
                {"posts", {{kA.toStdString(), Json::array({Json{{"seq", 0}, {"id", "p5"}, {"gone", true}},
                                                           Json{{"seq", 7}, {"id", "p7"}, {"gone", true}}})}}}});
  // p5 is found by its ID, as its entry has seq 0, and the renamed message by seq 7. The entry
  // with seq 0 must not match the pending and failed messages, which were never given a seq.
  EXPECT_EQ(idsOf(home.threads[kA]), (QStringList{"pending", "failed", "p6"}));
  EXPECT_FALSE(family->book().views.value(kA).contains("p5"));
}

TEST_F(ChannelSyncTest, AReplacedPostKeepsItsLocalBytes) {
  know(kA, "owner", 1);
  ChannelThread t = home.threads[kA];
  TextMessage sent = ChannelPost::fromJson(post(1, "", 10, {{"kind", "image"}})).toMessage("me");
  // The bytes exist only on this side. A reply carries the picture's address at most, so replacing
  // the message outright would lose them.
  sent.localBytes = QByteArray("png bytes");
  t.messages = {sent};
  home.setThread(kA, t);
  syncWith(Json{{"channels", Json::array({channel(kA, "owner", 2)})},
                {"posts", {{kA.toStdString(), Json::array({post(1, "caption", 10, {{"kind", "image"},
                                                                                    {"media", {{"url", "http://x/1.png"}}}})})}}}});
  // Same ID, so the post is replaced in place and not added a second time.
  ASSERT_EQ(home.threads[kA].messages.size(), 1);
  const TextMessage& now = home.threads[kA].messages[0];
  EXPECT_EQ(now.text, QStringLiteral("caption"));
  EXPECT_EQ(now.mediaURL, QStringLiteral("http://x/1.png"));
  EXPECT_EQ(now.localBytes, QByteArray("png bytes"));
}

TEST_F(ChannelSyncTest, ChannelsMissingFromTheListAreForgottenAndTheOpenOneSaysWhy) {
  struct Case {
    bool gone;
    const char* toast;
  };
  for (const Case& c : {Case{true, "这个频道已被博主删除"}, Case{false, "你已不在这个频道里"}}) {
    // Each round has to make A known again, because the round before ended with it forgotten.
    know(kA, "sub", 1);
    know(kB, "sub", 1);
    family->book().markPost(kA, ChannelPost::fromJson(post(1, "x", 1, {{"views", 2}})));
    home.open = QStringLiteral("u:") + kA;
    home.toasts.clear();
    home.forgotten.clear();
    // The client's log is never cleared, so the leaves of this round are counted as a difference.
    const int leavesBefore = api.count("leave");
    // B stays in the list, so A alone is missing and only A may be forgotten.
    Json reply{{"channels", Json::array({channel(kB, "sub", 1)})}};
    if (c.gone) reply["gone"] = Json::array({kA.toStdString()});
    syncWith(reply);
    EXPECT_EQ(home.toasts, (QStringList{QString::fromUtf8(c.toast)}));
    EXPECT_EQ(home.forgotten, (QStringList{kA}));
    EXPECT_FALSE(family->book().joined.contains(kA));
    EXPECT_FALSE(family->book().views.contains(kA));
    // A dismissed channel is answered with one leave request. A channel the user is simply no
    // longer in gets none.
    EXPECT_EQ(api.count("leave") - leavesBefore, c.gone ? 1 : 0);
    if (c.gone) EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}}));
  }

  // A reply that lists nothing says nothing of membership.
  know(kA, "sub", 1);
  home.open = QStringLiteral("u:") + kA;
  home.toasts.clear();
  // No list, null and a string are all no list of channels, so the joined channels stay. An empty
  // array, tried below, is a real answer and clears them.
  for (Json silent : {Json::object(), Json{{"channels", nullptr}}, Json{{"channels", "x"}}}) {
    syncWith(silent);
    EXPECT_TRUE(family->book().joined.contains(kA)) << silent.dump();
    EXPECT_TRUE(home.threads.contains(kA));
  }
  EXPECT_TRUE(home.toasts.isEmpty());
  // An empty list means the user belongs to none.
  syncWith(Json{{"channels", Json::array()}});
  EXPECT_TRUE(family->book().joined.isEmpty());

  // Records that are no joined channel are passed over.
  syncWith(Json{{"channels", Json::array({channel("ch-0000000000AA", "sub", 1), channel(kB, "admin", 1), 5,
                                          channel(kB, "", 1)})},
                {"posts", {{kA.toStdString(), Json::array({post(1, "x", 1)})}}}});
  // None of the four counts: an ID with capitals, an unknown role, a bare number, and an empty
  // role, which is what a preview has. Posts for a channel that is not joined make no thread
  // either.
  EXPECT_TRUE(family->book().joined.isEmpty());
  EXPECT_FALSE(home.threads.contains(kA));
}

// A preview left for another thread goes without a trace; a joined channel
// stays whatever asks.
TEST_F(ChannelSyncTest, DroppingAPreviewSparesJoinedChannels) {
  know(kA, "sub", 1);
  const ChannelInfo looked = ChannelInfo::fromJson(channel(kB, "", 3));
  family->book().previews.insert(kB, looked);
  family->channelThread(looked);
  family->book().markPost(kB, ChannelPost::fromJson(post(1, "x", 1, {{"views", 2}, {"edited", 1}})));
  // A is joined, so this call must do nothing; only the next one drops something.
  family->dropPreview(kA);
  family->dropPreview(kB);
  EXPECT_TRUE(home.threads.contains(kA));
  EXPECT_FALSE(home.threads.contains(kB));
  // The home hears of a dropped preview and of a forgotten channel through different calls, and
  // only the first is right here.
  EXPECT_EQ(home.dropped, (QStringList{kB}));
  EXPECT_TRUE(home.forgotten.isEmpty());
  EXPECT_FALSE(family->book().previews.contains(kB));
  EXPECT_FALSE(family->book().views.contains(kB));
  EXPECT_FALSE(family->book().edited.contains(kB));
}

TEST_F(ChannelSyncTest, AWatchedChannelIsMarkedSeenAndKeepsNoUnread) {
  know(kA, "sub", 1);
  home.open = QStringLiteral("u:") + kA;
  // The fake home keeps the open thread and the watched channels apart, so the test sets both.
  home.watched.insert(kA);
  syncWith(Json{{"channels", Json::array({channel(kA, "sub", 2, {{"unread", 3}})})},
                {"posts", {{kA.toStdString(), Json::array({post(1, "x", 1)})}}}});
  // The record says 3 unread, but the user is looking at the channel, so the count stays 0 and the
  // channel is reported seen once.
  EXPECT_EQ(home.threads[kA].unread, 0);
  EXPECT_EQ(home.seen, (QStringList{kA}));
}

TEST_F(ChannelSyncTest, NothingIsTouchedOnceTheHomeIsGone) {
  family->syncChannels();
  family.reset();
  // The answer arrives after the family is gone: it may touch neither the home nor the clock, so
  // no rerun is waiting.
  api.answerLast(Json{{"channels", Json::array({channel(kA, "sub", 1)})}});
  EXPECT_TRUE(home.threads.isEmpty());
  EXPECT_EQ(home.remembered, 0);
  EXPECT_EQ(clock.pendingTimers(), 0);

  // A home signing out takes no answer either, and asks for no rerun.
  family = std::make_unique<ChannelFamily>(api, home, clock);
  family->syncChannels();
  family->book().changes++;
  // The change just counted would normally lead to a rerun after 300 ms. A home that is no longer
  // live must not start that timer.
  home.isLive = false;
  api.answerLast(Json{{"channels", Json::array({channel(kA, "sub", 1)})}});
  EXPECT_TRUE(home.threads.isEmpty());
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(ChannelBookTest, TheStoredFormRoundTripsAndSkipsBadEntries) {
  ChannelBook book;
  book.joined.insert(kA, ChannelInfo::fromJson(channel(kA, "sub", 3, {{"joinedAt", 9}})));
  book.previews.insert(kB, ChannelInfo::fromJson(channel(kB, "", 1)));
  book.markPost(kA, ChannelPost::fromJson(post(1, "x", 1, {{"reacts", {{"👍", 2}}}, {"my", "👍"}, {"edited", 1}})));
  book.markPost(kA, ChannelPost::fromJson(post(2, "y", 2, {{"my", "🔥"}})));
  book.markPost(kA, ChannelPost::fromJson(post(3, "z", 3)));
  const Json stored = book.stored();
  // Only the joined channel is written; the preview is left out.
  ASSERT_EQ(stored["channels"].size(), 1);
  EXPECT_EQ(stored["channels"][0], book.joined[kA].toJson());
  const Json& marks = stored["marks"][kA.toStdString()];
  // The edited flag is written only when set, the views always. A post with the user's own
  // reaction but no counts still gets an empty "r", as p2 shows, and one without any reaction,
  // like p3, gets neither "r" nor "m".
  EXPECT_EQ(marks["p1"], (Json{{"r", {{"👍", 2}}}, {"m", "👍"}, {"e", true}, {"v", 0}}));
  EXPECT_EQ(marks["p2"], (Json{{"r", Json::object()}, {"m", "🔥"}, {"v", 0}}));
  EXPECT_EQ(marks["p3"], (Json{{"v", 0}}));

  ChannelBook back;
  back.restore(stored);
  EXPECT_EQ(back.joined, book.joined);
  EXPECT_EQ(back.reactions, book.reactions);
  EXPECT_EQ(back.edited, book.edited);
  EXPECT_EQ(back.views, book.views);
  EXPECT_TRUE(back.versions.isEmpty());
  EXPECT_TRUE(back.previews.isEmpty());

  // An unset optional means that the book has no entry for the post, which is different from an
  // entry that is empty or 0.
  struct Mark {
    const char* json;
    std::optional<ChannelReactMark> react;
    bool edited;
    std::optional<qint64> views;
  };
  // Numbers may come as text, so "2" and "4" are read as 2 and 4. Counts of 0 or unreadable ones
  // are dropped one by one, and a malformed "r" does not cost the user's own "m". The edited flag
  // must be a real true, not the word. Views of 0 are kept, while -1 and 2.5 are refused.
  const Mark table[] = {
      {R"({"r":{"👍":"2","😀":0,"❤":"x"}})", ChannelReactMark{{{"👍", 2}}, ""}, false, std::nullopt},
      {R"({"r":[1],"m":"🔥"})", ChannelReactMark{{}, "🔥"}, false, std::nullopt},
      {R"({"e":"true","v":0})", std::nullopt, false, 0},
      {R"({"e":true,"v":"4"})", std::nullopt, true, 4},
      {R"({"v":-1})", std::nullopt, false, std::nullopt},
      {R"({"v":2.5})", std::nullopt, false, std::nullopt},
  };
  for (const Mark& m : table) {
    // Every form also carries bad neighbours: a channel with an unknown role, a string among the
    // channels, a mark that is a number, and marks for the refused channel. None of them may spoil
    // the good entry or get in.
    Json form{{"channels", Json::array({channel(kA, "sub", 1), channel(kB, "visitor", 1), "x"})},
              {"marks", {{kA.toStdString(), {{"p", json_read::parse(m.json)}, {"q", 5}}},
                         {kB.toStdString(), {{"p", {{"e", true}}}}}}}};
    ChannelBook read;
    read.restore(form);
    EXPECT_EQ(read.joined.keys(), (QStringList{kA})) << m.json;
    const QHash<QString, ChannelReactMark> reacts = read.reactions.value(kA);
    // value() would return a default mark for a missing post, so contains() is asked first to tell
    // the two apart.
    EXPECT_EQ(reacts.contains("p") ? std::optional(reacts.value("p")) : std::nullopt, m.react) << m.json;
    EXPECT_EQ(read.edited.value(kA).contains("p"), m.edited) << m.json;
    const QHash<QString, qint64> views = read.views.value(kA);
    EXPECT_EQ(views.contains("p") ? std::optional(views.value("p")) : std::nullopt, m.views) << m.json;
    EXPECT_FALSE(read.edited.contains(kB));
  }
  // A form of the wrong shape leaves the book empty and does not fail: a list as the whole form,
  // an object where the channels belong, a number as a channel.
  for (const char* bad : {"", "[]", R"({"channels":{}})", R"({"channels":[1],"marks":[]})"}) {
    ChannelBook none;
    none.restore(json_read::parse(bad));
    EXPECT_TRUE(none.joined.isEmpty() && none.reactions.isEmpty()) << bad;
  }
}

}  // namespace
