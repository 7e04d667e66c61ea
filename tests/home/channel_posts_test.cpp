// The owner's posts and everybody's actions on them: long texts split
// into posts one after another, media posts, the edit window, deletions
// behind a question, pins, reactions, reports and the post menu.
#include "channel_test_kit.h"
#include "fake_channel_desk.h"
#include "home/families/channel_posting.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/text_message.h"

using namespace channel_kit;
using namespace std::chrono_literals;

namespace {

// Each case calls a posting method, looks at the request held in api.calls, then answers or
// refuses it and reads the outcome from home, desk and family->book(). Requests stay open until
// the test settles them, so the state between sending and answer can be checked too.
class ChannelPostsTest : public ChannelTest {
 protected:
  // The posting was built on the family, home, desk and clock, so it is destroyed before the base
  // class ends the home. The desk is finished first, while the posting still exists.
  void endHome() override {
    desk.finish();
    posting.reset();
    ChannelTest::endHome();
  }
  // Returns a pointer into the thread's own list, or null when the id is absent. Look the post up
  // again after anything that may change the list instead of keeping the pointer.
  const TextMessage* find(const QString& id) {
    const QList<TextMessage>& messages = home.threads[kA].messages;
    const auto it = std::find_if(messages.cbegin(), messages.cend(), [&](const TextMessage& m) { return m.id == id; });
    return it == messages.cend() ? nullptr : &*it;
  }
  // The id is "p" plus the seq, so seq 3 becomes "p3", the form the book's marks are looked up by.
  // The age is counted back from the test clock, which makes limits exact to the millisecond.
  // Cases that need an undelivered echo pass seq 0 and then set their own id or localStatus.
  TextMessage delivered(qint64 seq, qint64 sentAgoMs, const char* text = "hello") {
    TextMessage m;
    m.id = "p" + QString::number(seq);
    m.seq = seq;
    m.sendID = home.userID;
    m.text = QString::fromUtf8(text);
    m.sendTime = clock.nowMs() - sentAgoMs;
    return m;
  }
  // Swaps only the messages: the thread is copied first, so its other fields survive, and it goes
  // back through setThread.
  void put(const QList<TextMessage>& messages) {
    ChannelThread t = home.threads[kA];
    t.messages = messages;
    home.setThread(kA, t);
  }

  FakeDesk desk;
  // Declared after desk because its constructor takes the desk: members are built in this order
  // and destroyed in reverse. The pointer lets a case drop the posting while requests are still
  // held.
  std::unique_ptr<ChannelPosting> posting = std::make_unique<ChannelPosting>(api, *family, home, desk, clock);
};

// A subscriber and a mere preview are refused alike, one toast each. The empty desk.cleared is
// what shows that the typed text stays in the composer.
TEST_F(ChannelPostsTest, OnlyTheOwnerPostsAndTheComposerKeepsARefusedText) {
  join(kA, "sub");
  posting->sendChannelText(kA, QStringLiteral("hi"));
  preview(kB);
  posting->sendChannelText(kB, QStringLiteral("hi"));
  EXPECT_TRUE(api.calls.isEmpty());
  EXPECT_TRUE(desk.cleared.isEmpty());
  EXPECT_EQ(home.toasts, (QStringList{"只有博主可以发内容", "只有博主可以发内容"}));
}

// 9000 characters make three pieces of 4096, 4096 and 808. They go strictly in turn, and the next
// one leaves when the one before it is settled, whether answered or refused.
TEST_F(ChannelPostsTest, ALongTextGoesAsPiecesOneAfterAnotherAndAFailedPieceLeavesTheRest) {
  join(kA, "owner");
  posting->sendChannelText(kA, QString(9000, QLatin1Char('x')));
  EXPECT_EQ(desk.cleared, (QStringList{kA}));
  // The second piece waits for the first.
  ASSERT_EQ(api.count("post"), 1);
  // The echo ids are "m", the clock's microseconds and the piece's index. The stem can be worked
  // out here only because the clock has not been advanced since the send.
  const QString stem = QStringLiteral("m") + QString::number(clock.nowUs());
  const Json first = api.calls.last().body;
  EXPECT_EQ(first["cid"], (stem + "0").toStdString());
  EXPECT_EQ(first["kind"], "text");
  EXPECT_EQ(first["text"].get<std::string>().size(), 4096u);
  EXPECT_FALSE(first.contains("media"));
  // The echo is in the thread before any answer, under the same id that went out as cid. Until it
  // is delivered it is pending and has seq 0.
  const TextMessage* echo = find(stem + "0");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->localStatus, QStringLiteral("pending"));
  EXPECT_EQ(echo->sendID, QStringLiteral("me"));
  EXPECT_EQ(echo->sendTime, clock.nowMs());
  EXPECT_EQ(echo->seq, 0);

  // The answer carries the cid back as its id, which is how it finds its echo. Settling this piece
  // also sends the second one.
  api.answerLast(post(1, std::string(4096, 'x'), {{"id", (stem + "0").toStdString()}}));
  ASSERT_EQ(api.count("post"), 2);
  EXPECT_EQ(api.calls.last().body["cid"], (stem + "1").toStdString());
  // The clock has not moved, so the piece's index is added to the time: piece 1 is stamped one
  // millisecond later, which keeps the pieces in order.
  EXPECT_EQ(find(stem + "1")->sendTime, clock.nowMs() + 1);
  // A refusal marks only its own piece as failed and toasts the reason. The third piece still
  // goes, with the remaining 808 characters.
  api.refuseLast(QStringLiteral("内容太长"));
  ASSERT_EQ(api.count("post"), 3);
  EXPECT_EQ(api.calls.last().body["cid"], (stem + "2").toStdString());
  EXPECT_EQ(api.calls.last().body["text"].get<std::string>().size(), 9000u - 2 * 4096u);
  api.answerLast(post(2, "x", {{"id", (stem + "2").toStdString()}}));

  EXPECT_EQ(find(stem + "0")->seq, 1);
  EXPECT_TRUE(find(stem + "0")->localStatus.isEmpty());
  EXPECT_EQ(find(stem + "1")->localStatus, QStringLiteral("failed"));
  EXPECT_EQ(find(stem + "2")->seq, 2);
  EXPECT_EQ(home.toasts, (QStringList{"内容太长"}));
  // An ordinary refusal does not question the account. Only the restricted kind below raises this
  // count.
  EXPECT_EQ(desk.standingChecks, 0);

  // The retry posts the failed echo again; a restriction re-checks the
  // account.
  posting->dispatchChannelText(kA, *find(stem + "1"));
  api.refuse(int(api.calls.size()) - 1, QStringLiteral("账号受限"), ChatApiException::Kind::restricted);
  EXPECT_EQ(desk.standingChecks, 1);
}

// An exact age of 3'600'000 ms is still editable and one millisecond more is not. Besides age, the
// table covers the media kind, the delivery state and blank text, and the last check covers the
// role.
TEST_F(ChannelPostsTest, TheEditWindowIsOneHourInclusiveForTheOwnersDeliveredPosts) {
  join(kA, "owner");
  TextMessage seconds = delivered(3, 0);
  // The same limit written in seconds, so the window has to recognise both units of sendTime. The
  // division drops any fraction of a second, so a clock not standing on a whole second would put
  // this post slightly past the hour.
  seconds.sendTime = (clock.nowMs() - 3'600'000) / 1000;
  TextMessage secondsLate = seconds;
  // One second is the smallest step in this unit, and it is enough to close the window.
  secondsLate.sendTime -= 1;
  TextMessage voice = delivered(4, 0);
  // The voice post has the text "hello" and is fresh, so its media kind alone rules it out.
  voice.mediaKind = QStringLiteral("voice");
  TextMessage pending = delivered(0, 0);
  pending.localStatus = QStringLiteral("pending");
  // A picture may have no text and still be edited, whereas a plain text post holding only spaces
  // may not.
  TextMessage picture = delivered(5, 0, "");
  picture.mediaKind = QStringLiteral("image");
  const struct {
    const char* name;
    TextMessage message;
    bool editable;
  } cases[] = {
      {"at the hour", delivered(1, 3'600'000), true},
      {"past the hour", delivered(2, 3'600'001), false},
      {"seconds at the hour", seconds, true},
      {"seconds past the hour", secondsLate, false},
      {"voice", voice, false},
      {"pending", pending, false},
      {"empty text", delivered(6, 0, "  "), false},
      {"picture without caption", picture, true},
  };
  for (const auto& c : cases) EXPECT_EQ(posting->canEditChannelPost(kA, c.message), c.editable) << c.name;
  // The same fresh post is refused once the role is subscriber, so being in time is not enough.
  join(kA, "sub");
  EXPECT_FALSE(posting->canEditChannelPost(kA, delivered(1, 0)));
}

// The steps go through the outcomes in turn: too late, blank, unchanged, refused and saved.
// editsLeft counts how often the edit mode was closed without saving, and editsSaved how often it
// ended with a stored post.
TEST_F(ChannelPostsTest, CommittingAnEditChecksTheRulesThenSavesThePost) {
  join(kA, "owner");
  const TextMessage fresh = delivered(1, 1000);
  put({fresh});

  // The window is checked again on commit, since it may close while the owner is typing. Being
  // late ends the edit.
  posting->commitChannelEdit(kA, delivered(1, 3'600'001));
  EXPECT_EQ(home.toasts.last(), QStringLiteral("发出超过 1 小时，不能再修改"));
  EXPECT_EQ(desk.editsLeft, 1);

  // Blank text is refused too, but editsLeft stays at 1: the edit remains open so that the owner
  // can go on typing.
  desk.composer = QStringLiteral("   ");
  posting->commitChannelEdit(kA, fresh);
  EXPECT_EQ(home.toasts.last(), QStringLiteral("消息不能是空的"));
  EXPECT_EQ(desk.editsLeft, 1);

  // Trimmed, this equals the text the post already has, so the edit simply closes without a
  // request.
  desk.composer = QStringLiteral(" hello ");
  posting->commitChannelEdit(kA, fresh);
  EXPECT_EQ(desk.editsLeft, 2);
  EXPECT_EQ(api.count("edit"), 0);

  desk.composer = QStringLiteral("hello again");
  posting->commitChannelEdit(kA, fresh);
  ASSERT_EQ(api.count("edit"), 1);
  EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}, {"seq", 1}, {"text", "hello again"}}));
  // The saving flag goes up with the request and comes down when it is settled, on refusal as well
  // as on success. Left up after a refusal, it would still show a save that is over.
  EXPECT_EQ(desk.savingFlags, (QList<bool>{true}));
  api.refuseLast(QStringLiteral("稍后再试"));
  EXPECT_EQ(home.toasts.last(), QStringLiteral("稍后再试"));
  EXPECT_EQ(desk.editsSaved, 0);
  EXPECT_EQ(desk.savingFlags, (QList<bool>{true, false}));

  // The refused text is still in the composer, so committing again sends it once more. This time
  // the thread takes its text from the answer, and the answer's "edited" puts p1 among the edited
  // posts.
  posting->commitChannelEdit(kA, fresh);
  api.answerLast(post(1, "hello again", {{"edited", 1}}));
  EXPECT_EQ(desk.editsSaved, 1);
  EXPECT_EQ(find("p1")->text, QStringLiteral("hello again"));
  EXPECT_TRUE(family->book().edited.value(kA).contains("p1"));
  EXPECT_EQ(desk.savingFlags.last(), false);
}

// The selection mixes two delivered posts, a failed echo and a pending one, and each kind is
// treated differently. Delivered posts need a yes and a request, the failed echo goes locally, and
// the pending one is left alone.
TEST_F(ChannelPostsTest, DeletingAsksForDeliveredPostsDustsAllAndRemovesEchoesLocally) {
  join(kA, "owner");
  TextMessage failed = delivered(0, 0);
  failed.id = QStringLiteral("m1");
  failed.localStatus = QStringLiteral("failed");
  TextMessage pending = failed;
  pending.id = QStringLiteral("m2");
  pending.localStatus = QStringLiteral("pending");
  put({delivered(1, 0), delivered(2, 0), failed, pending});
  // Marks p1 as edited beforehand, so that the deletion has a mark to clear later on.
  family->book().markPost(kA, ChannelPost::fromJson(post(1, "a", {{"edited", 1}})));

  posting->deleteChannelPosts(kA, home.threads[kA].messages);
  ASSERT_EQ(desk.questions.size(), 1);
  // Four messages were passed in, but the question counts only the two delivered ones, because
  // only those vanish for the subscribers.
  EXPECT_EQ(desk.questions[0].title, QStringLiteral("删除这 2 条内容？"));
  EXPECT_EQ(desk.questions[0].text, QStringLiteral("删除后所有订阅者都看不到。"));
  EXPECT_EQ(desk.questions[0].action, QStringLiteral("删除"));
  desk.questions[0].answer->succeed(true);
  // The deletion is waiting for the question's answer and continues from the event loop. Without
  // draining the events the checks below would run too early.
  test_support::drainEvents();
  // The delivered posts and the failed echo dissolve in one batch. The pending echo m2 is not in
  // it and stays in the thread.
  EXPECT_EQ(desk.dusted, (QList<QStringList>{{"p1", "p2", "m1"}}));
  EXPECT_FALSE(find("m1"));
  EXPECT_TRUE(find("m2"));
  ASSERT_EQ(api.count("delete"), 1);
  // Only seqs go to the service, so m1, which has none, is already gone from the thread by now
  // without being part of the request.
  EXPECT_EQ(ints(api.calls.last().body["seqs"]), (QList<qint64>{1, 2}));
  api.answerLast(Json{{"seqs", Json::array({1, 2})}});
  // The delivered posts are dropped only once the service confirms them, and their edited marks go
  // with them.
  EXPECT_EQ(desk.droppedMessages, (QStringList{"p1", "p2"}));
  EXPECT_FALSE(family->book().edited.value(kA).contains("p1"));
  EXPECT_EQ(desk.selectionsCleared, 1);

  // One post: the single question; declined, nothing happens.
  posting->deleteChannelPosts(kA, {delivered(3, 0)});
  EXPECT_EQ(desk.questions.last().title, QStringLiteral("删除这条内容？"));
  desk.questions.last().answer->succeed(false);
  test_support::drainEvents();
  // Both counts are still those of the first deletion, so declining sent nothing and dissolved
  // nothing.
  EXPECT_EQ(api.count("delete"), 1);
  EXPECT_EQ(desk.dusted.size(), 1);
}

// One delivered post in the selection is enough to refuse all of it, including the failed echo
// beside it. The failed echo alone goes at once, with no question and no request, as the service
// has no such post.
TEST_F(ChannelPostsTest, SubscribersMayOnlyRemoveTheirFailedEchoes) {
  join(kA, "sub");
  TextMessage failed = delivered(0, 0);
  failed.id = QStringLiteral("m1");
  failed.localStatus = QStringLiteral("failed");
  put({delivered(1, 0), failed});
  posting->deleteChannelPosts(kA, {delivered(1, 0), failed});
  EXPECT_EQ(home.toasts, (QStringList{"只有博主可以删除频道里的内容"}));
  EXPECT_TRUE(desk.dusted.isEmpty());
  posting->deleteChannelPosts(kA, {failed});
  EXPECT_TRUE(desk.questions.isEmpty());
  EXPECT_FALSE(find("m1"));
  EXPECT_EQ(api.count("delete"), 0);
}

// Seq 0 means no pin. The toast list at the end has just the owner's two entries, so a
// subscriber's attempt is dropped silently.
TEST_F(ChannelPostsTest, PinsAreTheOwnersAndTheRecordFollowsTheAnswer) {
  join(kA, "sub");
  posting->pinChannelPost(kA, 3);
  EXPECT_TRUE(api.calls.isEmpty());
  join(kA, "owner");
  posting->pinChannelPost(kA, 3);
  EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}, {"seq", 3}}));
  // The record takes the pin from the channel in the answer, not from the request. The later
  // answer without a pin brings it back to 0.
  api.answerLast(channel(kA, "owner", {{"pin", 3}}));
  EXPECT_EQ(family->book().joined[kA].pin, 3);
  posting->pinChannelPost(kA, 0);
  EXPECT_EQ(api.calls.last().body["seq"], 0);
  api.answerLast(channel(kA, "owner"));
  EXPECT_EQ(family->book().joined[kA].pin, 0);
  EXPECT_EQ(home.toasts, (QStringList{"已置顶", "已取消置顶"}));
}

TEST_F(ChannelPostsTest, ReactionsNeedAJoinedChannelThatAllowsThem) {
  preview(kB);
  posting->reactChannel(kB, delivered(1, 0), QStringLiteral("👍"));
  join(kA, "sub", {{"react", false}});
  posting->reactChannel(kA, delivered(1, 0), QStringLiteral("👍"));
  // An undelivered post is skipped before the channel's switch is looked at: reactions are off
  // here, yet no third toast appears.
  posting->reactChannel(kA, delivered(0, 0), QStringLiteral("👍"));
  EXPECT_EQ(home.toasts, (QStringList{"加入频道后才能这样做", "博主关闭了表情回应"}));
  EXPECT_TRUE(api.calls.isEmpty());

  join(kA, "sub");
  posting->reactChannel(kA, delivered(1, 0), QStringLiteral("👍"));
  EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}, {"seq", 1}, {"emoji", "👍"}}));
  // The counts come from the answer, and "my" is the reader's own emoji. The desk gets the post
  // and emoji joined as "p1|👍" with the time, once the answer is in.
  api.answerLast(post(1, "a", {{"reacts", {{"👍", 1}}}, {"my", "👍"}}));
  EXPECT_EQ(family->book().reactions.value(kA).value("p1"), (ChannelReactMark{{{"👍", 1}}, "👍"}));
  EXPECT_EQ(desk.ownReactions, (QList<QPair<QString, qint64>>{{"p1|👍", clock.nowMs()}}));
  // Tapped again, the service takes it back: nothing new to animate.
  posting->reactChannel(kA, delivered(1, 0), QStringLiteral("👍"));
  // An answer without reactions removes the post's mark altogether instead of leaving an empty
  // one.
  api.answerLast(post(1, "a"));
  EXPECT_FALSE(family->book().reactions.value(kA).contains("p1"));
  EXPECT_EQ(desk.ownReactions.size(), 1);
}

// The reason is trimmed before it is sent. One that is blank after trimming sends nothing, which
// is why the count ends at 1 after two reports.
TEST_F(ChannelPostsTest, ReportsAskForAReasonAndSendItTrimmed) {
  join(kA, "sub");
  posting->reportChannelPost(kA, delivered(4, 0));
  EXPECT_EQ(desk.reportTitles, (QStringList{"举报这条内容"}));
  desk.report->succeed(QStringLiteral("  诈骗：假链接 "));
  test_support::drainEvents();
  EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}, {"seq", 4}, {"reason", "诈骗：假链接"}}));
  api.answerLast(Json::object());
  EXPECT_EQ(home.toasts, (QStringList{"已提交举报，我们会尽快处理"}));
  posting->reportChannelPost(kA, delivered(4, 0));
  desk.report->succeed(QStringLiteral("  "));
  test_support::drainEvents();
  EXPECT_EQ(api.count("report"), 1);
}

// The upload is already done and its address and size are passed in. The case follows the post
// from its pending echo to the delivered message, which has to keep the id and the local bytes.
TEST_F(ChannelPostsTest, AMediaPostGoesWithItsFieldsAndReplacesItsEchoKeepingTheBytes) {
  join(kA, "owner");
  TextMessage echo = delivered(0, 0, "caption");
  echo.id = QStringLiteral("m77");
  echo.localStatus = QStringLiteral("pending");
  echo.mediaKind = QStringLiteral("image");
  echo.mediaName = QStringLiteral("a.png");
  echo.mediaWidth = 40;
  echo.mediaHeight = 30;
  echo.mediaAlbumID = QStringLiteral("al1");
  echo.mediaAlbumIndex = 1;
  echo.mediaAlbumCount = 2;
  echo.localBytes = QByteArray("png");
  put({echo});
  bool posted = false;
  // The coroutine reads echo and posted through this closure after it has been suspended, so the
  // closure is a named local that outlives the request. Capturing echo by reference also lets the
  // second run see its changed album count.
  auto run = [&]() -> QCoro::Task<void> { posted = co_await posting->postChannelMedia(kA, echo, "http://x/a.png", 3); };
  run();
  const Json body = api.calls.last().body;
  EXPECT_EQ(body["cid"], "m77");
  EXPECT_EQ(body["kind"], "image");
  EXPECT_EQ(body["text"], "caption");
  // The size is the 3 passed to the call. The echo sets no duration, so secs goes out as 0.
  EXPECT_EQ(body["media"], (Json{{"url", "http://x/a.png"}, {"name", "a.png"}, {"size", 3}, {"secs", 0}, {"w", 40}, {"h", 30}}));
  EXPECT_EQ(body["album"], (Json{{"id", "al1"}, {"idx", 1}, {"cnt", 2}}));
  api.answerLast(post(9, "caption", {{"id", "m77"}, {"kind", "image"}, {"url", "http://x/a.png"}}));
  EXPECT_TRUE(posted);
  ASSERT_EQ(home.threads[kA].messages.size(), 1);
  EXPECT_EQ(find("m77")->seq, 9);
  // The answer has only an address, so the picture's bytes must be carried over from the echo.
  EXPECT_EQ(find("m77")->localBytes, QByteArray("png"));
  EXPECT_TRUE(find("m77")->localStatus.isEmpty());

  // One picture alone carries no album.
  echo.mediaAlbumCount = 1;
  run();
  EXPECT_FALSE(api.calls.last().body.contains("album"));
  api.refuseLast(QStringLiteral("上传失败"));
  // The first run left this true, so false shows that the refused call really finished and
  // reported failure.
  EXPECT_FALSE(posted);
}

// Two requests are held at once, the post as call 0 and the deletion as call 1. Answers that
// arrive after the posting is gone must change neither the thread nor the desk.
TEST_F(ChannelPostsTest, AHomeGoneWhileAPostIsHeldTakesNoAnswer) {
  join(kA, "owner");
  posting->sendChannelText(kA, QStringLiteral("one"));
  posting->deleteChannelPosts(kA, {delivered(1, 0)});
  ASSERT_EQ(api.count("post"), 1);
  desk.questions[0].answer->succeed(true);
  test_support::drainEvents();
  ASSERT_EQ(api.count("delete"), 1);
  const QString id = QString::fromStdString(api.calls[0].body["cid"].get<std::string>());
  posting.reset();
  home.isLive = false;
  api.answer(0, post(1, "one", {{"id", id.toStdString()}}));
  api.answer(1, Json{{"seqs", Json::array({1})}});
  // Still pending although the service accepted the post: the late answer did not touch the echo.
  EXPECT_EQ(find(id)->localStatus, QStringLiteral("pending"));
  EXPECT_TRUE(desk.droppedMessages.isEmpty());
}

// The menu is worked out from plain facts alone, so this needs no fixture. The language is fixed
// to Chinese for the label check and released at the end, so that later tests do not inherit it.
TEST(ChannelMenu, EntriesFollowTheRoleAndTheChannelsSwitches) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  const QStringList reactions{QStringLiteral("👍")};
  // Some rows differ by one rule. With forwarding off, the owner still forwards and copies, while
  // a subscriber also loses copy and save and is left with report. A subscriber gets no edit even
  // when the facts say editable, and seq 0 leaves only copy and delete.
  struct Case {
    const char* name;
    ChannelMenuFacts facts;
    bool reactionRow;
    QStringList words;
  } cases[] = {
      {"owner",
       {.owner = true, .joined = true, .reactions = true, .forwards = false, .seq = 4, .hasText = true,
        .saveLabel = "保存图片", .copyMediaKind = "image", .editable = true},
       true,
       {"forward", "copy", "save", "copyMedia", "edit", "pin", "select", "delete"}},
      {"owner, pinned, reactions off",
       {.owner = true, .joined = true, .reactions = false, .seq = 4, .pinned = true},
       false,
       {"forward", "unpin", "select", "delete"}},
      {"owner's failed echo", {.owner = true, .joined = true, .reactions = true, .seq = 0, .hasText = true}, false,
       {"copy", "delete"}},
      {"subscriber, forwarding on",
       {.joined = true, .reactions = true, .forwards = true, .seq = 4, .hasText = true, .copyMediaKind = "video"},
       true,
       {"forward", "copy", "copyMedia", "report"}},
      {"subscriber, forwarding off",
       {.joined = true, .reactions = true, .forwards = false, .seq = 4, .hasText = true, .saveLabel = "保存合集",
        .editable = true},
       true,
       {"report"}},
      {"preview", {.reactions = true, .forwards = true, .seq = 4, .hasText = true}, false, {"forward", "copy", "report"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageMenuContent content = channel_menu::content(c.facts, reactions);
    // The row of emoji needs a joined channel with reactions on and a delivered post. The preview
    // lacks the first, and the failed echo the last.
    EXPECT_EQ(content.reactions, c.reactionRow ? reactions : QStringList{});
    QStringList words;
    for (const HomeMenuEntry& e : content.entries) words << e.word;
    EXPECT_EQ(words, c.words);
    // Wherever delete closes the menu, it must be marked as dangerous and set apart by a divider.
    if (!content.entries.isEmpty() && content.entries.last().word == u"delete") {
      EXPECT_TRUE(content.entries.last().danger);
      EXPECT_TRUE(content.entries.last().dividerBefore);
    }
  }
  // With no text and no delivered seq given, copying the media is the only entry, and its label
  // names the media kind.
  const MessageMenuContent video = channel_menu::content({.forwards = true, .copyMediaKind = "video"}, reactions);
  ASSERT_EQ(video.entries.size(), 1);
  EXPECT_EQ(video.entries[0].label, QStringLiteral("复制视频"));
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
