// Opening channels: by ID, invite code, card and quote; previews of public
// channels, the join sheet of private ones, jumps to posts, and the home
// going while the service is asked.
#include "channel_test_kit.h"
#include "channels/channel_pages.h"
#include "fake_channel_desk.h"
#include "home/families/home_channel_open.h"
#include "channels/channel_card.h"
#include "channels/channel_records.h"

using namespace channel_kit;

namespace {

// Drives a ChannelOpening with both of its partners under the test's control: `api` holds service
// calls until they are answered by hand, and `desk` records what was shown, jumped to or asked.
// Tests can therefore stop between any two steps and look at the state.
class ChannelOpenTest : public ChannelTest {
 protected:
  // The opening holds references to the family, the home and the desk, so it has to go before the
  // base class ends the home.
  void endHome() override {
    desk.finish();
    opening.reset();
    ChannelTest::endHome();
  }
  // Answers the sync the opening waits for with the joined channels.
  void answerSync(Json channels) {
    // Answers the latest sync. The assertion fails the test when the opening has not asked for
    // one, rather than using a bad index.
    const int at = api.indexOfLast("sync");
    ASSERT_GE(at, 0);
    api.answer(at, Json{{"channels", std::move(channels)}});
  }
  // A public card carries its token as `code` and a private one as `ticket`, with the other left
  // empty. So card(kA, false, "T1") has ticket "T1" and no code.
  ChannelCard card(const QString& id, bool isPublic, const char* token) {
    ChannelCard c;
    c.channelID = id;
    c.name = QStringLiteral("News");
    c.isPublic = isPublic;
    (isPublic ? c.code : c.ticket) = QString::fromUtf8(token);
    return c;
  }

  FakeDesk desk;
  // Declared after `desk`, so it is built later and destroyed earlier than the desk it refers to.
  // It dereferences `family` while the fixture is being constructed, so the base class must have
  // made the family by then, not in SetUp().
  std::unique_ptr<ChannelOpening> opening = std::make_unique<ChannelOpening>(api, *family, home, desk);
};

TEST_F(ChannelOpenTest, AJoinedChannelOpensAtOnceWithoutAskingTheService) {
  join(kA, "sub");
  opening->openChannelRef(kA, QString());
  // The card has an empty token, which would count as expired for a stranger. Membership is looked
  // at first, so it still opens.
  opening->openChannelCard(card(kA, false, ""));
  EXPECT_TRUE(api.calls.isEmpty());
  EXPECT_EQ(desk.shown, (QStringList{kA, kA}));
  EXPECT_TRUE(home.toasts.isEmpty());
}

// One card, three answers: a joined channel is adopted and shown after a sync, a public one is
// previewed once its posts arrive, and a private one ends in a toast.
TEST_F(ChannelOpenTest, APublicCardSendsItsCodeAloneAndTheAnswerChoosesTheWay) {
  struct Case {
    const char* name;
    Json answer;
    bool adopted, previewed;
    const char* toast;
  } cases[] = {
      {"joined", channel(kA, "sub"), true, false, ""},
      {"public", channel(kA, ""), false, true, ""},
      {"private", channel(kA, "", {{"public", false}}), false, false, "这是私有频道，需要博主的邀请才能查看"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one fixture, so traces of the previous row must go. Were kA still joined from the
    // first row, the next card would open at once and no request would be made.
    family->book().joined.clear();
    family->book().previews.clear();
    home.threads.clear();
    home.toasts.clear();
    desk.shown.clear();
    api.calls.clear();
    opening->openChannelCard(card(kA, true, "CODE1"));
    ASSERT_EQ(api.count("info"), 1);
    // Compares the whole body, so an extra field such as the channel's ID would fail the test.
    EXPECT_EQ(api.calls.last().body, (Json{{"invite", "CODE1"}}));
    // Taken just before the answer, so the check below sees exactly one change for the adoption.
    const int changes = family->book().changes;
    api.answerLast(c.answer);
    if (c.adopted) {
      EXPECT_TRUE(family->book().isJoined(kA));
      EXPECT_EQ(family->book().changes, changes + 1);
      EXPECT_GE(home.remembered, 1);
      // Shown once the sync came back.
      EXPECT_TRUE(desk.shown.isEmpty());
      answerSync(Json::array({channel(kA, "sub")}));
    }
    if (c.previewed) {
      // A preview needs a second request for its posts, and is shown only after that is answered.
      // page(1, 2) supplies posts 1 and 2, hence the two messages.
      ASSERT_EQ(api.count("posts"), 1);
      api.answerLast(page(1, 2));
      EXPECT_TRUE(family->book().previews.contains(kA));
      EXPECT_EQ(home.threads[kA].messages.size(), 2);
    }
    EXPECT_EQ(desk.shown, (c.adopted || c.previewed) ? QStringList{kA} : QStringList{});
    // `*c.toast` reads the first character, which is zero for an empty string, so "" means that no
    // toast is expected.
    EXPECT_EQ(home.toasts, *c.toast ? QStringList{QString::fromUtf8(c.toast)} : QStringList{});
  }
}

TEST_F(ChannelOpenTest, CardsAndLinksWithoutATokenHaveExpired) {
  opening->openChannelCard(card(kA, true, ""));
  opening->openChannelCard(card(kA, false, ""));
  EXPECT_TRUE(api.calls.isEmpty());
  EXPECT_EQ(home.toasts, (QStringList{"该邀请已过期", "该邀请已过期"}));
}

TEST_F(ChannelOpenTest, APrivateCardOfAChannelJoinedElsewhereOpensWithoutTheSheet) {
  opening->openChannelCard(card(kA, false, "T1"));
  ASSERT_EQ(desk.ticketsAsked, (QStringList{"T1"}));
  // The ticket's answer says "sub": the user already belongs to the channel, so it is adopted
  // directly and there is nothing to ask in a sheet.
  desk.ticket->succeed(InviteTarget{ChannelInfo::fromJson(channel(kA, "sub", {{"public", false}})), std::nullopt});
  test_support::drainEvents();
  EXPECT_TRUE(desk.sheets.isEmpty());
  EXPECT_TRUE(family->book().isJoined(kA));
  answerSync(Json::array({channel(kA, "sub")}));
  EXPECT_EQ(desk.shown, (QStringList{kA}));
}

// Goes through the sheet twice with the same card, first closing it without joining and then
// joining. The first round must leave no membership, thread, toast or sync behind.
TEST_F(ChannelOpenTest, TheJoinSheetChangesNothingUntilJoinedThenOpensAfterTheSync) {
  const Json closed = channel(kA, "", {{"public", false}, {"subs", 3}});
  opening->openChannelCard(card(kA, false, "T1"));
  desk.ticket->succeed(InviteTarget{ChannelInfo::fromJson(closed), std::nullopt});
  test_support::drainEvents();
  ASSERT_EQ(desk.sheets.size(), 1);
  // The count comes from the ticket's answer, so the sheet describes the channel before the user
  // has joined it.
  EXPECT_EQ(desk.sheets[0].subs, 3);
  desk.sheet->succeed(false);
  test_support::drainEvents();
  EXPECT_FALSE(family->book().isJoined(kA));
  EXPECT_TRUE(home.threads.isEmpty());
  EXPECT_TRUE(home.toasts.isEmpty());
  EXPECT_EQ(api.count("sync"), 0);

  opening->openChannelCard(card(kA, false, "T1"));
  desk.ticket->succeed(InviteTarget{ChannelInfo::fromJson(closed), std::nullopt});
  test_support::drainEvents();
  ASSERT_EQ(desk.sheets.size(), 2);
  // The sheet runs its join: the ticket is accepted and the channel kept.
  auto joining = desk.sheetJoin();
  ASSERT_EQ(desk.ticketsAccepted, (QStringList{"T1"}));
  // `desk.ticket` now answers the acceptance, not the earlier lookup. The role has changed from
  // empty to "sub", which is what makes the channel joined.
  desk.ticket->succeed(InviteTarget{ChannelInfo::fromJson(channel(kA, "sub", {{"public", false}})), std::nullopt});
  test_support::drainEvents();
  // The channel is kept as soon as the ticket is accepted, while the sheet is still open. The
  // toast comes when the sheet closes, and the thread is shown only after the sync.
  EXPECT_TRUE(family->book().isJoined(kA));
  desk.sheet->succeed(true);
  test_support::drainEvents();
  EXPECT_EQ(home.toasts, (QStringList{"已加入频道"}));
  EXPECT_TRUE(desk.shown.isEmpty());
  answerSync(Json::array({channel(kA, "sub", {{"public", false}})}));
  EXPECT_EQ(desk.shown, (QStringList{kA}));
  EXPECT_EQ(home.toasts.size(), 1);
}

TEST_F(ChannelOpenTest, PreviewsOpenEvenEmptyAndAreJoinedFromTheThread) {
  opening->openChannelRef(QString(), QStringLiteral("CODE1"));
  api.answerLast(channel(kA, ""));
  // No posts is a valid answer: the thread must exist and open while empty, since joining is done
  // from there.
  api.answerLast(Json{{"posts", Json::array()}});
  EXPECT_EQ(desk.shown, (QStringList{kA}));
  ASSERT_TRUE(home.threads.contains(kA));
  EXPECT_TRUE(home.threads[kA].messages.isEmpty());

  opening->joinPreview(kA);
  ASSERT_EQ(api.count("join"), 1);
  api.answerLast(channel(kA, "sub"));
  EXPECT_TRUE(family->book().isJoined(kA));
  // Joining moves the channel from the previews to the joined ones; it must not be in both.
  EXPECT_FALSE(family->book().previews.contains(kA));
  EXPECT_EQ(home.toasts, (QStringList{"已加入频道"}));
  EXPECT_EQ(api.count("sync"), 1);
  // Nothing previewed any more: nothing to join.
  opening->joinPreview(kA);
  EXPECT_EQ(api.count("join"), 1);
}

// The user joins between the channel's answer and its posts. The late posts must not overwrite the
// joined copy, so its single message stays instead of the two from page(5, 6), and the thread is
// still shown.
TEST_F(ChannelOpenTest, APreviewJoinedMeanwhileShowsTheJoinedCopy) {
  opening->openChannelRef(QString(), QStringLiteral("CODE1"));
  api.answerLast(channel(kA, ""));
  join(kA, "sub");
  load(kA, 1, 1);
  api.answerLast(page(5, 6));
  EXPECT_FALSE(family->book().previews.contains(kA));
  EXPECT_EQ(home.threads[kA].messages.size(), 1);
  EXPECT_EQ(desk.shown, (QStringList{kA}));
}

// A quote reads as "chp:", the channel's ID, ":" and the post's seq. Posts 40 and 41 are loaded,
// so 41 is jumped to without a request, while 7 has to be fetched first.
TEST_F(ChannelOpenTest, QuotesLoadTheirPostAroundItsSeqAndJump) {
  join(kA, "sub");
  load(kA, 40, 41);
  opening->openChannelQuote("chp:" + kA + ":41");
  EXPECT_EQ(desk.jumps, (QStringList{"p41"}));
  EXPECT_EQ(api.count("around"), 0);

  opening->openChannelQuote("chp:" + kA + ":7");
  ASSERT_EQ(api.count("around"), 1);
  EXPECT_EQ(api.calls.last().body["seq"], 7);
  api.answerLast(page(5, 9));
  EXPECT_EQ(desk.jumps, (QStringList{"p41", "p7"}));

  opening->openChannelQuote("chp:" + kA + ":3");
  // The answer covers 4 to 6 and lacks the wanted 3, so the post counts as deleted: a toast and no
  // third jump.
  api.answerLast(page(4, 6));
  EXPECT_EQ(home.toasts, (QStringList{"这条内容已经被删除"}));
  EXPECT_EQ(desk.jumps.size(), 2);

  const int calls = int(api.calls.size());
  // An extra part, an ID that is not a channel's, and nothing after the prefix: each is dropped
  // without a request.
  for (const QString& bad : {"chp:" + kA + ":3:4", QStringLiteral("chp:group-1:3"), QStringLiteral("chp:")}) {
    opening->openChannelQuote(bad);
  }
  EXPECT_EQ(api.calls.size(), calls);
  // Each quote that reads opened the thread before its jump.
  EXPECT_EQ(desk.shown.size(), 3);
}

TEST_F(ChannelOpenTest, RefusalsAreToldAndChangeNothing) {
  opening->openChannelRef(kA, QString());
  // Opening by ID sends the ID alone, just as opening by code sends only the code.
  EXPECT_EQ(api.calls.last().body, (Json{{"channelID", kA.toStdString()}}));
  api.refuseLast(QStringLiteral("频道不存在"));
  opening->openChannelRef(QString(), QStringLiteral("CODE1"));
  api.answerLast(channel(kA, ""));
  // This refuses the posts, after the channel itself was answered as public. The half-made preview
  // must leave neither a thread nor an entry in the previews.
  api.refuseLast(QStringLiteral("网络不可用"));
  EXPECT_EQ(home.toasts, (QStringList{"频道不存在", "网络不可用"}));
  EXPECT_TRUE(home.threads.isEmpty());
  EXPECT_TRUE(family->book().previews.isEmpty());
  EXPECT_TRUE(desk.shown.isEmpty());
}

// Leaves two different questions open, one to the service and one for a ticket, then ends the
// opening. Both answers say "sub" and would have joined the channels, so the empty book shows that
// they were ignored.
TEST_F(ChannelOpenTest, AHomeGoneWhileTheServiceIsAskedTakesNoAnswer) {
  opening->openChannelRef(kA, QString());
  opening->openChannelCard(card(kB, false, "T1"));
  ASSERT_EQ(api.count("info"), 1);
  ASSERT_EQ(desk.ticketsAsked.size(), 1);
  opening.reset();
  home.isLive = false;
  api.answerLast(channel(kA, "sub"));
  desk.ticket->succeed(InviteTarget{ChannelInfo::fromJson(channel(kB, "sub")), std::nullopt});
  test_support::drainEvents();
  EXPECT_FALSE(family->book().isJoined(kA));
  EXPECT_FALSE(family->book().isJoined(kB));
  EXPECT_TRUE(desk.shown.isEmpty());
  EXPECT_TRUE(home.toasts.isEmpty());
}

// Ends the home one step later than the test above: the channel is already adopted and only the
// sync is outstanding. The opening is reset before the family it refers to.
TEST_F(ChannelOpenTest, AHomeGoneWhileItsJoinWaitsForTheSyncEndsQuietly) {
  opening->openChannelRef(QString(), QStringLiteral("CODE1"));
  api.answerLast(channel(kA, "sub"));
  ASSERT_EQ(api.count("sync"), 1);
  opening.reset();
  family.reset();
  home.isLive = false;
  api.finish();
  EXPECT_TRUE(desk.shown.isEmpty());
}

TEST(ChannelLabels, ViewCountsAndSubscriberLines) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  // The unit is chosen from the exact number and rounding comes after: 999999 is still in
  // thousands, 999.999 rounds to 1000.0 and reads "1000K", while 1000000 reads "1M". One decimal
  // is kept unless it is zero, so 1500 gives "1.5K" and 1000 gives "1K".
  const std::pair<qint64, const char*> views[] = {{0, "0"},         {999, "999"},       {1000, "1K"},
                                                  {1500, "1.5K"},   {150000, "150K"},   {999999, "1000K"},
                                                  {1000000, "1M"}, {2500000, "2.5M"}};
  for (const auto& [n, text] : views) EXPECT_EQ(channel_pages::channelViewsLabel(n), QString::fromUtf8(text)) << n;
  EXPECT_EQ(channel_pages::channelSubsLine(0), QStringLiteral("还没有订阅者"));
  EXPECT_EQ(channel_pages::channelSubsLine(1), QStringLiteral("1 位订阅者"));
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
