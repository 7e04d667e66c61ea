// Channels shared into chats against the local service, three accounts:
// a private channel's card joins the chat it went to and nobody else; a
// public channel's card and its pasted link open the channel as a preview.
#include <memory>

#include <gtest/gtest.h>

#include "channels/channel_card.h"
#include "channels/channel_card_bubble.h"
#include "channels/channel_client.h"
#include "channels/channel_info_view.h"
#include "group_fixture.h"
#include "home/families/home_info.h"
#include "home/ports/thread_info.h"
#include "home/ports/cards.h"
#include "home/session/home_keys.h"
#include "home/session/threads_store.h"
#include "kit/l10n.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"

namespace {

using actions_test::track;
using l10n::L;
using namespace std::chrono_literals;

// Amy is a friend of both bob and cat, who are not friends of each other. There is one `hub` at a
// time: channelHome replaces it to look at the same service through another person's eyes, while
// cards read from an earlier home are kept in the test's own variables.
class ChannelShareE2E : public group_test::GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
    befriend(amy, bob);
    befriend(amy, cat);
    joinOnSheet();
    // Answers the forward picker in the user's place: it records what was offered, then chooses
    // bob if he is among the targets and nobody otherwise. A card therefore lands in the chat with
    // bob, which is where newestCard(bob) looks for it.
    fakeWindow->onPickForward = [this](ForwardPick pick) -> QCoro::Task<QList<Thread>> {
      picks.append(pick);
      for (const Thread& t : pick.targets) {
        if (t.id == bob.userID) co_return QList<Thread>{t};
      }
      co_return QList<Thread>{};
    };
  }
  // `s`'s home with the real channel family, its lists read and its
  // channels synced.
  void channelHome(const Session& s) {
    // The old home is destroyed before the next environment is built, so two homes do not run side
    // by side.
    hub.reset();
    HomeEnvironment env = environment();
    env.fakes = fakes;
    // Emptied, so the home runs its real channel family.
    env.neighbours.channels = {};
    hub = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    // The connection has no receiver object and ends with this hub, so each new home has to be
    // connected again.
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    HomePageState* h = hub.get();
    // The order counts: the home must be polling before its lists are reloaded and the channels
    // synced. Tests then dereference channelOf() for channels made earlier, which relies on that
    // sync.
    ASSERT_TRUE(drive([h] { return h->families().start().polling(); }));
    run(hub->families().reloading().reload(true, false));
    run(hub->channelApi().syncChannels());
    // Toasts from starting up are dropped, so a test can compare the whole list with what its own
    // action caused.
    toasts.clear();
  }
  // The card of the newest message in my chat with `peer`.
  std::optional<ChannelCard> newestCard(const Session& peer) const {
    // Nothing is returned for a missing thread or one without messages, and the caller asserts on
    // the optional before using the card.
    const Thread* t = hub->threads().find(HomeKeys::key(peer.userID, false));
    if (!t || t->messages.isEmpty()) return std::nullopt;
    return ChannelCard::from(t->messages.last().card);
  }

  Session amy, bob, cat;
  QList<ForwardPick> picks;
};

// One card is opened by two people: bob, whose chat it was sent to, joins; cat, who gets hold of
// the same card, is turned away.
TEST_F(ChannelShareE2E, APrivateCardJoinsOnlyTheChatItWentTo) {
  // Made straight through the API before amy's home exists; the sync in channelHome is what brings
  // it into her list.
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Quiet"), QString(), false));
  channelHome(amy);
  run(hub->channelApi().shareChannel(*hub->channelApi().channelOf(made.id)));
  ASSERT_EQ(picks.size(), 1);
  EXPECT_EQ(picks[0].title, L(QStringLiteral("邀请好友加入")));
  EXPECT_EQ(picks[0].subject, L(QStringLiteral("[私有频道邀请] %s"), QStringLiteral("Quiet")));
  EXPECT_EQ(picks[0].note, L(QStringLiteral("私有邀请卡片只有发到的这个会话里的人能用来加入。")));
  EXPECT_EQ(picks[0].action, L(QStringLiteral("发送")));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已发送到 %s"), QStringLiteral("bob"))});
  // Sharing also leads to the chat the card went to, which becomes the active one.
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(bob.userID, false));
  const std::optional<ChannelCard> card = newestCard(bob);
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->isPublic);
  // A private card carries a ticket and no code. A public one is the reverse, as the next test
  // checks.
  EXPECT_FALSE(card->ticket.isEmpty());
  EXPECT_TRUE(card->code.isEmpty());

  channelHome(bob);
  ChannelCardBubbles bubbles;
  // The callback asks whichever hub is current each time it is called, so the same `bubbles`
  // object gives "加入频道" before the join and "已加入，点开查看" after it.
  bubbles.setJoined([this](const QString& id) { return hub->channelApi().joined(id); });
  EXPECT_EQ(ChannelCardBubbles::kindLine(*card, false), L(QStringLiteral("邀请你加入私有频道")));
  EXPECT_EQ(bubbles.strip(*card, false).label, L(QStringLiteral("加入频道")));
  run(hub->channelApi().openChannelCard(*card));
  EXPECT_EQ(sheets.size(), 1);
  EXPECT_TRUE(hub->channelApi().joined(made.id));
  EXPECT_TRUE(toasts.contains(L(QStringLiteral("已加入频道")))) << toasts.join(u'|').toStdString();
  // Joining through the card opens the channel's thread.
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(made.id, false));
  EXPECT_EQ(bubbles.strip(*card, false).label, L(QStringLiteral("已加入，点开查看")));

  // Outside that chat the ticket lets nobody in.
  channelHome(cat);
  // The card is still the one read in amy's home. Cat's home began with no toasts, so the refusal
  // found below comes from this call.
  run(hub->channelApi().openChannelCard(*card));
  EXPECT_FALSE(hub->channelApi().joined(made.id));
  EXPECT_TRUE(toasts.contains(L(QStringLiteral("这个邀请只对收到它的聊天有效")))) << toasts.join(u'|').toStdString();
}

// The same channel is sent twice, once through the share picker and once as a pasted code, and
// both must give a card with the channel's invite code.
TEST_F(ChannelShareE2E, APublicChannelGoesAsACardAndSoDoesItsPastedLink) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QStringLiteral("news"), true));
  ASSERT_FALSE(made.invite.isEmpty());
  channelHome(amy);
  run(hub->channelApi().shareChannel(*hub->channelApi().channelOf(made.id)));
  ASSERT_EQ(picks.size(), 1);
  EXPECT_EQ(picks[0].title, L(QStringLiteral("分享频道")));
  EXPECT_TRUE(picks[0].note.isEmpty());
  const std::optional<ChannelCard> shared = newestCard(bob);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->code, made.invite);
  EXPECT_TRUE(shared->ticket.isEmpty());

  const QString key = HomeKeys::key(bob.userID, false);
  // Taken before the paste, so that a growth of exactly one shows the link became a single message
  // and not a card plus its text.
  const qsizetype before = hub->threads().find(key)->messages.size();
  bool carded = false;
  // The lambda captures by reference and is a temporary. It lives until `run` returns, so the
  // coroutine can use its captures; a task kept beyond this statement could not.
  run([&]() -> QCoro::Task<void> {
    carded = co_await hub->families().cards().sendPastedInvite(key, made.invite, QStringLiteral("channel"));
  }());
  EXPECT_TRUE(carded);
  EXPECT_EQ(hub->threads().find(key)->messages.size(), before + 1);
  const std::optional<ChannelCard> pasted = newestCard(bob);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->channelID, made.id);
  EXPECT_EQ(pasted->code, made.invite);
  // The message text is the card's own fallback line, built from the endpoints of this home's
  // connection.
  EXPECT_EQ(hub->threads().find(key)->messages.last().text, pasted->fallback(hub->line().endpoints()));

  // An unknown code is no card: the link goes as the text that was typed.
  run([&]() -> QCoro::Task<void> {
    // `carded` is still true from the call before, so the false expected below can only have come
    // from this one.
    carded = co_await hub->families().cards().sendPastedInvite(key, QStringLiteral("nosuchcode"), QStringLiteral("channel"));
  }());
  EXPECT_FALSE(carded);

  channelHome(bob);
  // Unlike a private card, a public one does not join at once: the channel becomes the active
  // thread while bob is still no subscriber.
  run(hub->channelApi().openChannelCard(*pasted));
  EXPECT_FALSE(hub->channelApi().joined(made.id));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(made.id, false)) << "the preview";
}

// Removing a subscriber shuts the door their old card opened, until the
// owner lets them back.
TEST_F(ChannelShareE2E, ARemovedPersonsOldCardWorksAgainOnlyOnceLetBack) {
  // The same card is opened three times: it works, is refused after the removal, and works again
  // after letBack. No new ticket is minted in between.
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Quiet"), QString(), false));
  channelHome(amy);
  run(hub->channelApi().shareChannel(*hub->channelApi().channelOf(made.id)));
  const std::optional<ChannelCard> card = newestCard(bob);
  ASSERT_TRUE(card);
  channelHome(bob);
  run(hub->channelApi().openChannelCard(*card));
  ASSERT_TRUE(hub->channelApi().joined(made.id));

  // The removal goes straight to the service. Building bob's home anew makes it sync, after which
  // the channel no longer counts as joined.
  runTask(ChannelApi(netLine, amy).remove(made.id, bob.userID));
  channelHome(bob);
  EXPECT_FALSE(hub->channelApi().joined(made.id));
  // The toasts were emptied by channelHome, but the sheet's refusals were not, and both are
  // counted together below.
  sheetRefusals.clear();
  run(hub->channelApi().openChannelCard(*card));
  EXPECT_FALSE(hub->channelApi().joined(made.id));
  // The refusal may appear on the sheet or as a toast. The sum of one accepts either place but not
  // silence, nor the same refusal told twice.
  EXPECT_EQ(sheetRefusals.size() + toasts.size(), 1) << "the service's refusal is shown";

  runTask(ChannelApi(netLine, amy).letBack(made.id, bob.userID));
  channelHome(bob);
  run(hub->channelApi().openChannelCard(*card));
  EXPECT_TRUE(hub->channelApi().joined(made.id)) << toasts.join(u'|').toStdString();
}

// A channel thread's information page is the channel's, and what it
// closes with is applied to the list.
TEST_F(ChannelShareE2E, TheInformationPageOfAChannelThreadAndWhatItClosesWith) {
  // Each row of the table ends one channel for its viewer, so the two rows use different channels.
  // Bob joins the public one beforehand, as he needs its thread in his list.
  const ChannelInfo open = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QString(), true));
  const ChannelInfo quiet = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Quiet"), QString(), false));
  runTask(ChannelApi(netLine, bob).join(open.id));
  struct Case {
    const char* what;
    Session* who;
    ChannelInfo channel;
    bool share;
    ChannelPageResult result;
    QString toast;
  };
  // Both viewers may share: an owner can invite to a private channel, and a subscriber can pass on
  // a public one.
  const Case cases[] = {
      {"the owner deletes", &amy, quiet, true, ChannelPageResult::dismissed, L(QStringLiteral("频道已删除"))},
      {"a subscriber leaves", &bob, open, true, ChannelPageResult::left, L(QStringLiteral("已退订"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    channelHome(*c.who);
    const QString key = HomeKeys::key(c.channel.id, false);
    ASSERT_NE(hub->threads().find(key), nullptr);
    // No page is shown here. The test checks the plan a page would be built from, then calls the
    // plan's callback and hands over the closing result itself.
    const std::optional<InfoPagePlan> plan = hub->families().info().infoPage(key);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, InfoKind::channel);
    EXPECT_EQ(plan->channel.id, c.channel.id);
    EXPECT_EQ(plan->key, QStringLiteral("channel-info-") + c.channel.id);
    EXPECT_EQ(bool(plan->onShareChannel), c.share);
    ASSERT_TRUE(plan->channelApi);

    // A change while the page is open reaches the thread at once.
    ChannelInfo renamed = *hub->channelApi().channelOf(c.channel.id);
    renamed.name = QStringLiteral("Renamed");
    plan->onChannelChanged(renamed);
    EXPECT_EQ(hub->threads().find(key)->title, QStringLiteral("Renamed"));

    // A chat revealed by a share from the page: its result is ignored once.
    hub->ui().revealed = true;
    run(hub->families().info().afterInfo(key, c.result));
    EXPECT_NE(hub->threads().find(key), nullptr);
    run(hub->families().info().afterInfo(key, c.result));
    EXPECT_EQ(hub->threads().find(key), nullptr);
    EXPECT_FALSE(hub->channelApi().joined(c.channel.id));
    EXPECT_EQ(toasts.last(), c.toast);
  }
}

// A subscriber's row opens their profile: a friend's record, else one
// made from the row; nothing for oneself or a row without an ID.
TEST_F(ChannelShareE2E, ASubscribersRowOpensTheirProfileButNeverOnesOwn) {
  // Covers the row's way to a page in two halves: what gets pushed for whom, and what plan the
  // pushed argument turns into again.
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QString(), true));
  channelHome(amy);
  QStringList pushed;
  // The window claims to have each page it is asked about, and records a push as "kind=argument"
  // without opening anything.
  fakeWindow->onHasPage = [](const QString&) { return true; };
  fakeWindow->onPushPage = [&pushed](QString kind, QString arg) -> QCoro::Task<std::optional<std::any>> {
    pushed << kind + u'=' + arg;
    co_return std::nullopt;
  };
  const std::optional<InfoPagePlan> plan = hub->families().info().infoPage(HomeKeys::key(made.id, false));
  ASSERT_TRUE(plan && plan->onOpenSubscriber);
  // The viewer's own row and the row with an empty ID must both push nothing.
  plan->onOpenSubscriber({amy.userID, QStringLiteral("me"), QString(), 0});
  plan->onOpenSubscriber({QString(), QStringLiteral("nobody"), QString(), 0});
  EXPECT_TRUE(pushed.isEmpty());
  // The line break in the nickname checks that packing the row into a single string and unpacking
  // it again keeps such text whole.
  const ChannelSubscriber stranger{QStringLiteral("u-stranger"), QStringLiteral("Line one\nline two"),
                                   QStringLiteral("https://cdn.example/f.png"), 5};
  plan->onOpenSubscriber(stranger);
  ASSERT_EQ(pushed.size(), 1);
  EXPECT_TRUE(pushed[0].startsWith(QStringLiteral("channelPerson=")));

  auto* info = dynamic_cast<HomeInfo*>(&hub->families().info());
  ASSERT_NE(info, nullptr);
  // The argument carries ID, nickname and face but not the time, so the 5 given above comes back
  // as 0.
  const ChannelSubscriber back = HomeInfo::subscriberOf(HomeInfo::subscriberArg(stranger));
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(back, (ChannelSubscriber{stranger.userID, stranger.nickname, stranger.face, 0}));
  const std::optional<InfoPagePlan> page = info->subscriberPage(back);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->kind, InfoKind::peer);
  EXPECT_FALSE(page->isFriend);
  EXPECT_EQ(page->person.nickname, stranger.nickname);
  EXPECT_EQ(page->person.faceURL, stranger.face);
  EXPECT_EQ(page->greeting, L(QStringLiteral("申请添加您为好友")));
  // Bob is amy's friend, so the plan must take his name from her friend record and not the one
  // passed in with the row.
  const std::optional<InfoPagePlan> pal = info->subscriberPage({bob.userID, QStringLiteral("row name"), QString(), 0});
  ASSERT_TRUE(pal);
  EXPECT_TRUE(pal->isFriend);
  EXPECT_NE(pal->person.nickname, QStringLiteral("row name")) << "a friend's own record";
  EXPECT_FALSE(info->subscriberPage({amy.userID, QString(), QString(), 0}));
}

// Sharing refuses what nobody could join by, before any picker opens.
TEST_F(ChannelShareE2E, WhatCannotBeSharedIsRefusedFirst) {
  // The two records are made by hand and are not created at the service; the refusal depends on
  // their fields.
  channelHome(amy);
  ChannelInfo theirs;
  theirs.id = QStringLiteral("ch-00000000000c");
  theirs.isPublic = false;
  ChannelInfo noLink = theirs;
  // Differs from `theirs` in being public while still having no invite code, which leads to the
  // second of the two texts.
  noLink.isPublic = true;
  run(hub->channelApi().shareChannel(theirs));
  run(hub->channelApi().shareChannel(noLink));
  // An empty `picks` shows that the refusal comes ahead of the picker. The toasts are compared as
  // a list, so their order counts too.
  EXPECT_TRUE(picks.isEmpty());
  EXPECT_EQ(toasts, (QStringList{L(QStringLiteral("私有频道只有博主可以邀请")),
                                 L(QStringLiteral("频道链接还没准备好，请稍后再试"))}));
}

// The home goes while the picker is open or the ticket is being minted:
// nothing is sent, told or filed afterwards.
TEST_F(ChannelShareE2E, AHomeGoneMidShareTouchesNothing) {
  // Runs the share up to a chosen waiting point, destroys the home there, then lets the wait end.
  // The suspended flow must finish by itself without an error and without any effect.
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Quiet"), QString(), false));
  struct Row {
    const char* what;
    QString heldPath;  // "" waits on the picker
  };
  const QList<Row> rows{{"picker", QString()}, {"ticket", QStringLiteral("/invite/ticket")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    channelHome(amy);
    bool picking = false;
    // The picker's coroutine waits on this shared outcome, which lets the test decide when the
    // user has chosen.
    auto answer = std::make_shared<async_detail::Outcome<bool>>();
    const QString peer = bob.userID;
    fakeWindow->onPickForward = [&picking, answer, peer](ForwardPick pick) -> QCoro::Task<QList<Thread>> {
      picking = true;
      co_await async_detail::OutcomeWaiter<bool, false>(answer);
      for (const Thread& t : pick.targets) {
        if (t.id == peer) co_return QList<Thread>{t};
      }
      co_return QList<Thread>{};
    };
    const QString path = row.heldPath;
    if (!path.isEmpty()) {
      // For the ticket row the picker is answered in advance, so the flow passes it and stops at
      // the request instead, which is held by the end of its path.
      answer->succeed(true);
      http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
    }
    // Tells this flow's request from earlier ones. With 20 requests already sent, the mark is 20
    // and a matching request counts only from index 20 on.
    const qsizetype mark = http.sent.size();
    auto flow = track(hub->channelApi().shareChannel(*hub->channelApi().channelOf(made.id)));
    ASSERT_TRUE(drive([&] { return path.isEmpty() ? picking : http.last(path) >= mark; }, 0ms));
    // The flow must still be waiting, or the home would be destroyed after the share instead of in
    // the middle of it.
    ASSERT_FALSE(flow->done);

    hub.reset();
    // Both are read after the home is gone, so anything that differs later was caused by the flow
    // resuming.
    const qsizetype toastsBefore = toasts.size();
    const QString conversation = localservice::singleConversationID(amy.userID, bob.userID);
    const auto storedBefore = newestStored(conversation);
    // The hold is lifted before the ticket request is passed on, so that a request wrongly sent
    // afterwards would go through and show up in the stored messages.
    http.hold = {};
    if (!path.isEmpty()) http.pass(http.last(path));
    else answer->succeed(true);
    ASSERT_TRUE(drive([&] { return flow->done; }, 0ms));
    test_support::drainEvents();
    EXPECT_FALSE(flow->error);
    EXPECT_EQ(toasts.size(), toastsBefore);
    EXPECT_EQ(newestStored(conversation), storedBefore) << "no card went out for a home gone";
  }
}

}  // namespace
