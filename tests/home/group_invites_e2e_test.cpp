// Groups shared as cards, friends invited by their own setting, cards and
// older invitations taken up, against the local service; and a home that
// goes while a join waits.
#include <memory>

#include "core/shared_task.h"
#include <gtest/gtest.h>

#include "group_fixture.h"
#include "home/session/home_keys.h"
#include "kit/l10n.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace group_test;
using json_read::Json;
using l10n::L;

// Goes through L like the text it is compared with, so the expectation follows the applied
// language. The tests pass 2 for amy and bob, because the sheet is shown before cat is in the
// group.
QString members(int n) { return L(QStringLiteral("%s 位成员"), QString::number(n)); }

class GroupInvitesE2E : public GroupE2E {
 protected:
  // The base fixture goes first, then the accounts. joinOnSheet() hooks the fake window once, and
  // the hook outlasts each later home() call, so a test that starts again as someone else still
  // joins through it. A test that needs a sheet which waits replaces the hook.
  void SetUp() override {
    GroupE2E::SetUp();
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
    dan = account(QStringLiteral("dan"));
    joinOnSheet();
  }
  // The picker chooses the chat with `peer` and keeps what it was shown.
  void pickChatWith(const Session& peer) {
    // `peer` is captured by copy because the hook runs after this call has returned. The pick is
    // kept before the search, so a test can read its title, note and targets even when no target
    // matches.
    fakeWindow->onPickForward = [this, peer](ForwardPick pick) -> QCoro::Task<QList<Thread>> {
      picks.append(pick);
      for (const Thread& t : pick.targets) {
        if (t.id == peer.userID) co_return QList<Thread>{t};
      }
      // A peer who is not among the targets ends as an empty choice, and nothing fails here. The
      // caller notices through `picks` or through what was stored.
      co_return QList<Thread>{};
    };
  }
  // Shares `room` from my home to `peer`'s chat: the card's text as stored.
  QString share(const GroupRoom& room, const Session& peer) {
    // The picker has to be set before the share starts, since shareGroup waits for its answer. The
    // conversation ID below is built from the running home's own session, so home() must have been
    // called first. Only the newest stored message is read, so two shares to one peer give back
    // their own card each time.
    pickChatWith(peer);
    run(invites().shareGroup(room));
    const auto [text, kind] = newestStored(localservice::singleConversationID(hub->session().userID, peer.userID));
    EXPECT_EQ(kind, QStringLiteral("group_invite"));
    return text;
  }

  Session amy, bob, cat, dan;
  QList<ForwardPick> picks;
};

// A private card holds a ticket for the chat it went to; a public one the
// group's code. Either opens into the sheet and the group.
TEST_F(GroupInvitesE2E, SharedCardsJoinTheirGroupsThroughTheSheet) {
  // Friendship and groups come before home(amy), because home() reads both lists once. Anything
  // made later stays unknown to that home until another reload, and cat would not be among the
  // picker's targets.
  befriend(amy, cat);
  const GroupRoom closed = makeGroup(amy, {bob.userID}, QStringLiteral("Closed"));
  const GroupRoom open = makeGroup(amy, {bob.userID}, QStringLiteral("Open"), true);
  home(amy);

  // The private share goes first. The checks on picks[0] and picks[1], and the address test in the
  // loop, rest on this order.
  const QString privateText = share(closed, cat);
  const QString publicText = share(open, cat);
  ASSERT_EQ(picks.size(), 2);
  EXPECT_EQ(picks[0].title, L(QStringLiteral("发送邀请卡片")));
  EXPECT_EQ(picks[0].subject, L(QStringLiteral("进群邀请：%s"), QStringLiteral("Closed")));
  EXPECT_EQ(picks[0].note, L(QStringLiteral("私有邀请卡片只有发到的这个会话里的人能用来加入。")));
  EXPECT_EQ(picks[0].action, L(QStringLiteral("发送")));
  EXPECT_EQ(picks[1].title, L(QStringLiteral("分享群聊")));
  EXPECT_EQ(picks[1].subject, L(QStringLiteral("[公开群] %s"), QStringLiteral("Open")));
  EXPECT_TRUE(picks[1].note.isEmpty());
  // The address of `p` tells which share it belongs to: the first element is the one for `closed`,
  // the other for `open`. It must stay a reference, since a copy would have its own address and be
  // checked against `open` both times. The rule is that a group is not offered as a target for its
  // own card.
  for (const ForwardPick& p : picks) {
    for (const Thread& t : p.targets) EXPECT_FALSE(t.isGroup && t.id == (&p == &picks[0] ? closed : open).groupID);
  }

  const Json privateCard = json_read::parse(privateText);
  EXPECT_TRUE(privateCard.contains("ticket"));
  EXPECT_FALSE(privateCard.contains("code"));
  EXPECT_EQ(GroupCard::from(privateText)->toText(), privateText) << "keys in their order";
  const Json publicCard = json_read::parse(publicText);
  EXPECT_TRUE(publicCard.contains("code"));
  EXPECT_FALSE(publicCard.contains("ticket"));
  EXPECT_EQ(toasts, (QStringList{L(QStringLiteral("已发送到 %s"), QStringLiteral("cat")),
                                 L(QStringLiteral("已发送到 %s"), QStringLiteral("cat"))}));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(cat.userID, false)) << "the chat the card went to";

  home(cat);
  // The toasts belong to the fixture and outlast amy's home. Her two "sent" toasts have to go
  // before the exact comparison below.
  toasts.clear();
  run(invites().openGroupCard(cardFrom(amy, privateText)));
  EXPECT_TRUE(member(closed.groupID, cat));
  // joinOnSheet() records title, subtitle and action joined by bars. The subtitle is the kind of
  // group and the member count, here 2 for amy and bob.
  EXPECT_EQ(sheets.value(0), QStringLiteral("Closed|") + L(QStringLiteral("私有群")) + " · " + members(2) + u'|' +
                                 L(QStringLiteral("加入群聊")));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已加入「%s」"), QStringLiteral("Closed"))});
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(closed.groupID, true));

  run(invites().openGroupCard(cardFrom(amy, publicText)));
  EXPECT_TRUE(member(open.groupID, cat));
  EXPECT_EQ(sheets.value(1), QStringLiteral("Open|") + L(QStringLiteral("公开群")) + " · " + members(2) + u'|' +
                                 L(QStringLiteral("加入群聊")));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(open.groupID, true));

  // A card of a group joined opens it without asking anyone.
  const qsizetype mark = service.requestLog().size();
  // The mark was taken after both joins, so a single ticket lookup would show. The second card
  // left the open group active, so the key moving back to the closed one proves that this tap
  // opened it, while `sheets` stays at 2.
  run(invites().openGroupCard(cardFrom(amy, privateText)));
  EXPECT_EQ(sheets.size(), 2);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/invite/ticket/info")), 0);
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(closed.groupID, true));
}

// bob is a member but not a friend, and this is amy's one group. With the group itself left out,
// no target remains. The toast then has to come before the request for a link and before the
// picker, so both counts are 0.
TEST_F(GroupInvitesE2E, ASharedGroupWithNoOtherChatAsksNothing) {
  const GroupRoom only = makeGroup(amy, {bob.userID}, QStringLiteral("Only"));
  home(amy);
  const qsizetype mark = service.requestLog().size();
  run(invites().shareGroup(only));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("还没有可以转发的好友或群"))});
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/group/link")), 0);
  EXPECT_EQ(fakeWindow->count(QStringLiteral("pickForward")), 0);
}

// Someone removed comes back only on a member's offer: the public join is
// refused, the fallback too, and the first refusal is the one shown; once
// the sender offered by card, the same card lets them in.
TEST_F(GroupInvitesE2E, ARemovedMemberJoinsOnlyOnceTheSenderOffered) {
  // bob needs dan as a friend for the invitation he sends further down. dan is made a member and
  // then removed, which is what turns the public join into a refusal. The code is read as bob, a
  // member who can still hand the card on.
  befriend(bob, dan);
  const GroupRoom room = makeGroup(amy, {bob.userID, dan.userID}, QStringLiteral("Pub"), true);
  runTask(SocialApi(netLine, amy).kickMember(room.groupID, dan.userID));
  const QString code = runTask(InviteApi(netLine, bob).groupLink(room.groupID)).code;
  GroupCard card;
  card.groupID = room.groupID;
  card.name = QStringLiteral("Pub");
  card.isPublic = true;
  card.code = code;
  const TextMessage fromBob = cardFrom(bob, card.toText());

  home(dan);
  const qsizetype mark = service.requestLog().size();
  run(invites().openGroupCard(fromBob));
  EXPECT_EQ(sheetRefusals, QStringList{QStringLiteral("你被移出过这个群，需要群成员重新邀请")});
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/group/public/join")), 1);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/group/invite_accept")), 1);
  EXPECT_FALSE(member(room.groupID, dan));

  // My own card names no inviter: nothing to fall back on.
  run(invites().openGroupCard(cardFrom(dan, card.toText())));
  // The mark has not moved, so the 1 is still the accept sent for bob's card. A second one here
  // would mean that dan's own card was treated as an invitation from dan.
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/group/invite_accept")), 1);

  // With "ask" the invitation has to go out as an offer and a card. Without a setting dan would be
  // added directly, and taking up the old card afterwards would prove nothing.
  setGroupInvite(dan, QStringLiteral("ask"));
  home(bob);
  run(invites().inviteFriendsToGroup(*hub->groups().room(room.groupID), {dan.userID}));
  EXPECT_EQ(requests(QStringLiteral("/svc/group/invite_offer")), 1);
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已把进群邀请发到对方的聊天里")));
  EXPECT_EQ(newestStored(localservice::singleConversationID(bob.userID, dan.userID)).second,
            QStringLiteral("group_invite"));
  EXPECT_FALSE(member(room.groupID, dan)) << "asked, not added";

  home(dan);
  // This is the very message that was refused before. The card and its code are unchanged, so the
  // offer bob made in between is what lets dan in.
  run(invites().openGroupCard(fromBob));
  EXPECT_TRUE(member(room.groupID, dan));
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已加入「%s」"), QStringLiteral("Pub")));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(room.groupID, true));
}

// Each friend as their setting says, and one summary; the service holds
// to the settings too.
TEST_F(GroupInvitesE2E, FriendsAreInvitedAsTheirSettingAllows) {
  const Session eve = account(QStringLiteral("eve"));
  // eve keeps no setting, so one call covers the three outcomes: bob is refused, cat gets a card
  // and eve is added at once. The settings are written before home(amy) starts.
  for (const Session& s : {bob, cat, eve}) befriend(amy, s);
  setGroupInvite(bob, QStringLiteral("closed"));
  setGroupInvite(cat, QStringLiteral("ask"));
  const GroupRoom room = makeGroup(amy, {dan.userID}, QStringLiteral("Team"));
  home(amy);
  toasts.clear();

  run(invites().inviteFriendsToGroup(room, {bob.userID, cat.userID, eve.userID}));
  EXPECT_TRUE(member(room.groupID, eve));
  EXPECT_FALSE(member(room.groupID, bob));
  EXPECT_FALSE(member(room.groupID, cat));
  EXPECT_EQ(newestStored(localservice::singleConversationID(amy.userID, cat.userID)).second,
            QStringLiteral("group_invite"));
  // Three outcomes give one toast, and the refusal wins over the direct invitation and the card.
  // With a single person refused the wording names nobody.
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("对方开启了进群保护，无法邀请"))});
  ASSERT_TRUE(hub->threads().find(HomeKeys::key(cat.userID, false)));

  // Someone the lookup does not return has a setting nobody read.
  toasts.clear();
  const qsizetype mark = service.requestLog().size();
  // An ID without a profile counts as refused rather than as open. The toast is the one for a
  // closed friend, and no invitation is sent.
  run(invites().inviteFriendsToGroup(room, {QStringLiteral("nobody-here")}));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/invite_user_to_group")), 0);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("对方开启了进群保护，无法邀请"))});

  for (const Session& s : {bob, cat}) {
    // These calls skip the home's sorting and ask the service directly. cat is refused as well as
    // bob, although she already holds a card: "ask" never allows a direct add.
    const auto refused = social_test::refusalOf(SocialApi(netLine, amy).inviteToGroup(room.groupID, {s.userID}));
    ASSERT_TRUE(refused) << s.email.toStdString();
    EXPECT_EQ(refused->code, 1002);
  }
}

// Older invitations: mine waits for the other side, a second tap waits for
// the first, "already in" is a join, and the stand-in's refusals read as
// the Part words them. The joining set is empty after each.
TEST_F(GroupInvitesE2E, OlderInvitationsAcceptedOnceAndRefusalsWorded) {
  const GroupRoom room = makeGroup(amy, {bob.userID}, QStringLiteral("Team"));
  const GroupRoom gone = makeGroup(amy, {bob.userID}, QStringLiteral("Gone"));
  runTask(SocialApi(netLine, amy).dismissGroup(gone.groupID));
  // The text has neither a ticket nor a code, so an accept in the sender's name is the way in. The
  // name is "Team" even for the other groups, so the rows differ only by group ID and sender.
  const auto older = [](const QString& groupID, const Session& from) {
    const Json body{{"groupID", groupID.toStdString()}, {"name", "Team"}, {"members", 2}};
    return cardFrom(from, QString::fromStdString(body.dump()));
  };

  home(cat);
  struct Row {
    const char* what;
    TextMessage message;
    QString toast;
  };
  // The first row's sender is cat, whose home this is, so she waits for the other side. "nowhere"
  // never existed, while `gone` did and was dismissed, and the two are worded differently. In the
  // last row bob is a member but has offered cat nothing yet.
  const QList<Row> rows{
      {"mine", older(room.groupID, cat), L(QStringLiteral("等待对方确认加入"))},
      {"no such group", older(QStringLiteral("nowhere"), bob), L(QStringLiteral("没有这个群"))},
      {"dismissed", older(gone.groupID, amy), L(QStringLiteral("这个群已经解散"))},
      {"no offer", older(room.groupID, bob), L(QStringLiteral("没有这条邀请"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    toasts.clear();
    run(invites().acceptGroupInvite(row.message));
    EXPECT_EQ(toasts, QStringList{row.toast});
    // A refusal has to clear the entry too. The same group is accepted again below, and an entry
    // left over would make that tap count as a second one.
    EXPECT_TRUE(invites().joining().isEmpty());
  }

  // The inviter left after offering.
  runTask(SocialApi(netLine, bob).offerGroupInvite(room.groupID, cat.userID));
  // The offer comes first and bob quits after it, so the refusal is about the inviter and not
  // about a missing offer. With bob gone, the next offer has to come from amy.
  runTask(SocialApi(netLine, bob).quitGroup(room.groupID));
  toasts.clear();
  run(invites().acceptGroupInvite(older(room.groupID, bob)));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("邀请人已经不在这个群里"))});

  // A second tap while the first waits.
  runTask(SocialApi(netLine, amy).offerGroupInvite(room.groupID, cat.userID));
  toasts.clear();
  // The sent list covers the whole test and may already hold accepts from the rows above. The wait
  // therefore also asks for the list to grow past this mark.
  const qsizetype mark = http.sent.size();
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/invite_accept"); };
  auto first = track(invites().acceptGroupInvite(older(room.groupID, amy)));
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/invite_accept")) > 0 && http.sent.size() > mark; }, 0ms));
  EXPECT_TRUE(invites().joining().contains(room.groupID));
  // The first accept is still held, and run() must come back all the same: the second tap ends
  // with its toast and does not wait for the first. The toast list holds that one line, since the
  // first tap has shown nothing so far.
  run(invites().acceptGroupInvite(older(room.groupID, amy)));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("正在加入…"))});
  // The hold is lifted before the waiting accept is passed on, so requests that follow the join
  // are not stopped in turn.
  http.hold = {};
  http.pass(http.last(QStringLiteral("/invite_accept")));
  ASSERT_TRUE(drive([&] { return first->done; }, 0ms));
  EXPECT_TRUE(member(room.groupID, cat));
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已加入「%s」"), QStringLiteral("Team")));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(room.groupID, true));
  EXPECT_TRUE(invites().joining().isEmpty());

  // In already: the service's refusal is a join.
  hub->ui().activeKey.reset();
  toasts.clear();
  run(invites().acceptGroupInvite(older(room.groupID, amy)));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已加入「%s」"), QStringLiteral("Team"))});
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(room.groupID, true));
}

// Refusals the stand-in never gives, as a service could word them.
TEST_F(GroupInvitesE2E, RefusalsBeyondTheStandInGoThroughTheJoinFailure) {
  const GroupRoom room = makeGroup(amy, {bob.userID}, QStringLiteral("Team"));
  home(cat);
  // A refusal text the home knows is shown as it is, and "something else" falls back to the
  // general line. Both must leave the joining set empty.
  for (const auto& [said, shown] :
       {std::pair{QStringLiteral("这个群已经满了"), L(QStringLiteral("这个群已经满了"))},
        std::pair{QStringLiteral("something else"), L(QStringLiteral("暂时不能加入这个群"))}}) {
    SCOPED_TRACE(said.toStdString());
    // Returning nullopt leaves a request to the service, so only the accept is answered here. The
    // status is 200 because a refusal travels in the body, as errCode and its text.
    http.answer = [said](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
      if (!r.url.path().endsWith(u"/invite_accept")) return std::nullopt;
      const Json body{{"errCode", 1004}, {"errMsg", said.toStdString()}, {"errDlt", said.toStdString()}};
      return net_client::HttpResponse{200, QByteArray::fromStdString(body.dump())};
    };
    toasts.clear();
    const Json text{{"groupID", room.groupID.toStdString()}, {"name", "Team"}};
    run(invites().acceptGroupInvite(cardFrom(amy, QString::fromStdString(text.dump()))));
    EXPECT_EQ(toasts, QStringList{shown});
    EXPECT_TRUE(invites().joining().isEmpty());
  }
  http.answer = {};
}

// The home goes while a join waits: on the ticket's preview, on the open
// sheet, on an older invitation's accept. Nothing is shown or asked after.
TEST_F(GroupInvitesE2E, AHomeGoneMidJoinTouchesNothing) {
  befriend(amy, cat);
  const GroupRoom room = makeGroup(amy, {bob.userID}, QStringLiteral("Team"));
  home(amy);
  const QString ticketText = share(room, cat);
  runTask(SocialApi(netLine, amy).offerGroupInvite(room.groupID, cat.userID));
  const Json older{{"groupID", room.groupID.toStdString()}, {"name", "Team"}};

  struct Row {
    const char* what;
    QString heldPath;  // "" waits on the sheet
    TextMessage message;
    bool sentJoin;  // the join itself went out before the home did
  };
  // The older accept comes last because its join has really gone out and may make cat a member. A
  // card of a joined group opens without a ticket lookup or a sheet, so the other two rows would
  // then have nothing to wait on.
  const QList<Row> rows{
      {"ticket info", QStringLiteral("/ticket/info"), cardFrom(amy, ticketText), false},
      {"sheet", QString(), cardFrom(amy, ticketText), false},
      {"older accept", QStringLiteral("/invite_accept"), cardFrom(amy, QString::fromStdString(older.dump())), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    home(cat);
    bool sheetOpen = false;
    auto answer = std::make_shared<async_detail::Outcome<bool>>();
    // This sheet waits on `answer` before it joins, in place of the one that joins at once. The
    // outcome is shared, so the test can give the yes after the home is gone and the waiting
    // coroutine still has something to read.
    fakeWindow->onJoinSheet = [&sheetOpen, answer](JoinSheet sheet) -> QCoro::Task<bool> {
      sheetOpen = true;
      co_await async_detail::OutcomeWaiter<bool, false>(answer);
      co_await sheet.join();
      co_return true;
    };
    const QString path = row.heldPath;
    if (!path.isEmpty()) http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
    const qsizetype mark = http.sent.size();
    auto flow = track(invites().openGroupCard(row.message));
    // A held request counts only if its place in the sent list is at or after the mark, so one
    // from an earlier row cannot end the wait. The sheet row holds no path and waits for the sheet
    // to open.
    ASSERT_TRUE(drive([&] { return path.isEmpty() ? sheetOpen : http.last(path) >= mark; }, 0ms));
    ASSERT_FALSE(flow->done);

    // The home goes first and the counts are taken after it, so only what the resumed flow does is
    // measured. Then the held request is passed on, or the sheet gets its yes and calls join() for
    // a home that no longer exists. The flow must still finish, and without an error.
    hub.reset();
    const qsizetype toastsBefore = toasts.size();
    const qsizetype askedBefore = fakeWindow->calls.size();
    http.hold = {};
    if (!path.isEmpty()) http.pass(http.last(path));
    if (path.isEmpty()) answer->succeed(true);
    ASSERT_TRUE(drive([&] { return flow->done; }, 0ms));
    test_support::drainEvents();
    EXPECT_FALSE(flow->error);
    EXPECT_EQ(toasts.size(), toastsBefore);
    EXPECT_EQ(fakeWindow->calls.size(), askedBefore);
    // For an accept that was already sent the service may have taken cat in, so membership is
    // checked only where no join had gone out.
    if (!row.sentJoin) EXPECT_FALSE(member(room.groupID, cat)) << "nothing joined for a home gone";
  }
}

}  // namespace
