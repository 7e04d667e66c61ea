// The stand-in channel service's rules: who may do what, posts keyed by the
// poster's ID, the edit window, reactions, views, versioned syncs and the
// channel tickets.
#include <functional>

#include "../channels/channel_service_fixture.h"
#include "social/invite_api.h"

using json_read::Json;
using namespace std::chrono_literals;

namespace {

// Each test builds its state with freshChannel, which leaves a channel holding one post, one
// subscriber and one removed account, and then acts through one ChannelApi or InviteApi per
// session. The sessions made in SetUp differ in their relation to that channel, so testing a right
// means choosing a session. An operation is judged either by the value runTask returns or by the
// text refusal returns, which is empty when the call went through. Tests move time by adding to
// nowMs, which lets them hit the edit window and the moment of a removal to the millisecond.
class ChannelService : public ChannelServiceFixture {
 protected:
  void SetUp() override {
    ChannelServiceFixture::SetUp();
    owner = account(QStringLiteral("olga"));
    sub = account(QStringLiteral("sam"));
    visitor = account(QStringLiteral("vic"));
    outcast = account(QStringLiteral("rex"));
  }

  // A public channel with one post, a subscriber and a removed person.
  QString freshChannel(bool isPublic = true) {
    // The post goes through the API as the owner and becomes seq 1, the number the tests later
    // pass to edit, react and views. The subscription and the removal are written straight into
    // the record, so the setup does not depend on join or remove working.
    ChannelApi o(net.line, owner);
    const QString id = runTask(o.create(QStringLiteral("News"), QString(), isPublic)).id;
    localservice::ChannelRecord& record = channels().open(id);
    channels().subscribe(record, sub.userID, nowMs);
    // The removal carries the current nowMs. The ticket test depends on that stamp: a ticket made
    // in the same millisecond counts as older than the removal.
    record.removed.insert(outcast.userID, nowMs);
    runTask(o.post({id, QStringLiteral("c1"), QStringLiteral("text"), QStringLiteral("one")}));
    return id;
  }

  Session owner, sub, visitor, outcast;
};

TEST_F(ChannelService, EachOperationAnswersOnlyThoseItIsFor) {
  using Op = std::function<QCoro::Task<void>(ChannelApi&, QString)>;
  // Turns a task with a result into one without, so that every Op has the same type. The task is
  // moved into the coroutine's own frame by value and so lives until it has been awaited. Calls
  // that already give a Task<void>, such as read and leave, are returned as they are.
  const auto drop = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  struct Row {
    const char* name;
    Op op;
    bool owner, sub, visitor, removed;
  };
  // The flags say who gets through, in the order owner, subscriber, visitor, removed person. Leave
  // is the one row refused to the owner and the one row open to the removed person. A visitor may
  // report views but may not react, mark as read or mute. The remove and letback rows name an ID
  // that is none of the four callers, so they test the right to call and change nothing for the
  // callers that follow.
  const Row rows[] = {
      {"posts", [&](ChannelApi& a, QString id) { return drop(a.posts(id)); }, true, true, true, false},
      {"around", [&](ChannelApi& a, QString id) { return drop(a.around(id, 1)); }, true, true, true, false},
      {"info", [&](ChannelApi& a, QString id) { return drop(a.info(id)); }, true, true, true, false},
      {"post", [&](ChannelApi& a, QString id) { return drop(a.post({id, "c9", "text", "x"})); }, true, false, false, false},
      {"edit", [&](ChannelApi& a, QString id) { return drop(a.edit(id, 1, "x")); }, true, false, false, false},
      {"delete", [&](ChannelApi& a, QString id) { return drop(a.deletePosts(id, {1})); }, true, false, false, false},
      {"pin", [&](ChannelApi& a, QString id) { return drop(a.pin(id, 1)); }, true, false, false, false},
      {"react", [&](ChannelApi& a, QString id) { return drop(a.react(id, 1, "👍")); }, true, true, false, false},
      {"views", [&](ChannelApi& a, QString id) { return drop(a.views(id, {1}, {1})); }, true, true, true, false},
      {"read", [&](ChannelApi& a, QString id) { return a.read(id, 1); }, true, true, false, false},
      {"join", [&](ChannelApi& a, QString id) { return drop(a.join(id)); }, true, true, true, false},
      {"leave", [&](ChannelApi& a, QString id) { return a.leave(id); }, false, true, true, true},
      {"dismiss", [&](ChannelApi& a, QString id) { return a.dismiss(id); }, true, false, false, false},
      {"mute", [&](ChannelApi& a, QString id) { return a.mute(id, true); }, true, true, false, false},
      {"report", [&](ChannelApi& a, QString id) { return a.report(id, 1, "其他"); }, true, true, true, false},
      {"update", [&](ChannelApi& a, QString id) { return drop(a.update(id, Json{{"name", "N"}})); }, true, false, false, false},
      {"invite/reset", [&](ChannelApi& a, QString id) { return drop(a.resetInvite(id)); }, true, false, false, false},
      {"subscribers", [&](ChannelApi& a, QString id) { return drop(a.subscribers(id, 1)); }, true, false, false, false},
      {"removed", [&](ChannelApi& a, QString id) { return drop(a.removed(id)); }, true, false, false, false},
      {"remove", [&](ChannelApi& a, QString id) { return a.remove(id, "nobody"); }, true, false, false, false},
      {"letback", [&](ChannelApi& a, QString id) { return a.letBack(id, "nobody"); }, true, false, false, false},
  };
  for (const Row& row : rows) {
    // A new channel for every row, so that a leave, a deletion or a dismissal in one row cannot
    // decide the outcome of the next.
    const QString id = freshChannel();
    // The owner last: some operations end the channel.
    const std::pair<const Session*, bool> callers[] = {
        {&outcast, row.removed}, {&visitor, row.visitor}, {&sub, row.sub}, {&owner, row.owner}};
    // The four calls of a row share one channel, so what an earlier caller changed is still there
    // for the later ones. In the join row, for example, the visitor has already become a
    // subscriber when the owner calls.
    for (const auto& [session, allowed] : callers) {
      ChannelApi api(net.line, *session);
      // All 21 rows times 4 callers meet in this one check, so the message has to name the row and
      // the caller.
      EXPECT_EQ(refusal(row.op(api, id)).isEmpty(), allowed) << row.name << " as " << session->userID.toStdString();
    }
  }

  // A private channel is no one's to look at from outside.
  const QString closed = freshChannel(false);
  // The same visitor passes the posts, info and join rows above on a public channel, so the
  // refusals here come from the channel being private.
  ChannelApi outsider(net.line, visitor);
  EXPECT_FALSE(refusal(outsider.posts(closed)).isEmpty());
  EXPECT_FALSE(refusal(outsider.info(closed)).isEmpty());
  EXPECT_FALSE(refusal(outsider.join(closed)).isEmpty());
}

TEST_F(ChannelService, PostsKeepTheirIDAndEditsTheirWindow) {
  const QString id = freshChannel();
  ChannelApi o(net.line, owner);
  // The post is now exactly 3,600,000 ms old and can still be edited; one more millisecond, added
  // below, closes the window. The limit itself therefore belongs to the window.
  nowMs += 3'600'000;
  EXPECT_EQ(refusal(o.edit(id, 1, QStringLiteral("still"))), QString());
  // The ID the poster chose comes back as the post's ID. This second post gets seq 2 and is made
  // when the first one's window is about to end.
  EXPECT_EQ(runTask(o.post({id, QStringLiteral("my-cid"), QStringLiteral("text"), QStringLiteral("two")})).id,
            QStringLiteral("my-cid"));
  nowMs += 1;
  EXPECT_FALSE(refusal(o.edit(id, 1, QStringLiteral("late"))).isEmpty());
  // The window runs from each post's own time: post 2 is 1 ms old here, while post 1 has just been
  // refused. The edit is stamped with the service's time.
  EXPECT_EQ(runTask(o.edit(id, 2, QStringLiteral("fresh"))).edited, nowMs);

  // A ban stops even the owner from posting, but info still answers and carries the flag, so the
  // owner can be shown why.
  channels().ban(id);
  EXPECT_FALSE(refusal(o.post({id, QStringLiteral("c3"), QStringLiteral("text"), QStringLiteral("x")})).isEmpty());
  EXPECT_TRUE(runTask(o.info(id)).banned);
}

TEST_F(ChannelService, ReactionsToggleAndViewsCountEachViewerOnce) {
  const QString id = freshChannel();
  ChannelApi o(net.line, owner);
  ChannelApi s(net.line, sub);
  ChannelPost p = runTask(s.react(id, 1, QStringLiteral("👍")));
  EXPECT_EQ(p.reacts, (QMap<QString, qint64>{{"👍", 1}}));
  p = runTask(o.react(id, 1, QStringLiteral("👍")));
  EXPECT_EQ(p.reacts, (QMap<QString, qint64>{{"👍", 2}}));
  // A person holds one reaction per post, so a different emoji replaces the earlier one: 👍 falls
  // from 2 to 1 and 🔥 appears with 1.
  p = runTask(s.react(id, 1, QStringLiteral("🔥")));
  EXPECT_EQ(p.reacts, (QMap<QString, qint64>{{"👍", 1}, {"🔥", 1}}));
  EXPECT_EQ(p.my, QStringLiteral("🔥"));
  // The same emoji a second time takes the reaction back. An emoji nobody holds any more leaves
  // the map instead of staying with a count of 0.
  p = runTask(s.react(id, 1, QStringLiteral("🔥")));
  EXPECT_EQ(p.reacts, (QMap<QString, qint64>{{"👍", 1}}));
  EXPECT_EQ(p.my, QString());

  EXPECT_EQ(runTask(s.views(id, {1}, {1})), (QMap<qint64, qint64>{{1, 1}}));
  // The subscriber's second report leaves the count at 1; the visitor below is a new viewer and
  // raises it to 2.
  EXPECT_EQ(runTask(s.views(id, {1}, {1})), (QMap<qint64, qint64>{{1, 1}}));
  ChannelApi v(net.line, visitor);
  // There is no post 7. It is left out of the answer and does not cause a refusal.
  EXPECT_EQ(runTask(v.views(id, {1, 7}, {1, 7})), (QMap<qint64, qint64>{{1, 2}}));
}

TEST_F(ChannelService, SyncsAnswerChangesSinceTheKnownVersion) {
  const QString id = freshChannel();
  ChannelApi o(net.line, owner);
  ChannelApi s(net.line, sub);
  // With the post from freshChannel this makes seqs 1 to 60, more than one sync returns.
  for (int i = 2; i <= 60; ++i) {
    runTask(o.post({id, QStringLiteral("c%1").arg(i), QStringLiteral("text"), QString::number(i)}));
  }
  // With no known versions the channel is answered as a reset holding the newest 50 posts, oldest
  // first: 60 - 50 + 1 = 11 up to 60.
  ChannelSync first = runTask(s.sync({}));
  ASSERT_EQ(first.channels.size(), 1);
  const ChannelInfo known = first.channels[0];
  EXPECT_EQ(known.role, QStringLiteral("sub"));
  EXPECT_TRUE(first.resets.contains(id));
  const QList<ChannelPost> newest = first.posts.value(id);
  ASSERT_EQ(newest.size(), 50);
  EXPECT_EQ(newest.first().seq, 11);
  EXPECT_EQ(newest.last().seq, 60);

  EXPECT_TRUE(runTask(s.sync({{id, known.ver}})).posts.value(id).isEmpty());
  // The edit of 60 comes before the deletion of 59, yet the delta below lists 59 first, so changes
  // are ordered by seq and not by the time they were made. The deleted post is still sent, marked
  // gone, because the client has to learn that it must drop its copy.
  runTask(o.edit(id, 60, QStringLiteral("sixty")));
  runTask(o.deletePosts(id, {59}));
  const ChannelSync changed = runTask(s.sync({{id, known.ver}}));
  EXPECT_FALSE(changed.resets.contains(id));
  const QList<ChannelPost> delta = changed.posts.value(id);
  ASSERT_EQ(delta.size(), 2);
  EXPECT_EQ(delta[0].seq, 59);
  EXPECT_TRUE(delta[0].gone);
  EXPECT_EQ(delta[1].text, QStringLiteral("sixty"));
  EXPECT_GT(changed.channels[0].ver, known.ver);

  // A version the service never gave is answered afresh.
  const ChannelSync unknown = runTask(s.sync({{id, known.ver + 100}}));
  EXPECT_TRUE(unknown.resets.contains(id));
  EXPECT_EQ(unknown.posts.value(id).size(), 50);

  // Once dismissed, the channel moves from the list to gone, but only for a client that names it
  // among its known versions. A sync that knows nothing has nothing to forget. Leaving it
  // afterwards is not refused.
  runTask(o.dismiss(id));
  const ChannelSync after = runTask(s.sync({{id, known.ver}}));
  EXPECT_TRUE(after.listed);
  EXPECT_TRUE(after.channels.isEmpty());
  EXPECT_EQ(after.gone, (QStringList{id}));
  EXPECT_TRUE(runTask(s.sync({})).gone.isEmpty());
  EXPECT_EQ(refusal(s.leave(id)), QString());
}

TEST_F(ChannelService, ChannelTicketsOpenAPrivateChannelToTheirChatOnly) {
  const QString id = freshChannel(false);
  const QString publicID = freshChannel(true);
  InviteApi ownerInvites(net.line, owner);
  InviteApi visitorInvites(net.line, visitor);
  InviteApi outcastInvites(net.line, outcast);
  InviteApi subInvites(net.line, sub);

  // Even the owner gets no ticket for a public channel, and a subscriber gets none for a private
  // one.
  EXPECT_FALSE(refusal(ownerInvites.ticket(publicID, QStringLiteral("channel"), "u:" + visitor.userID)).isEmpty());
  EXPECT_FALSE(refusal(subInvites.ticket(id, QStringLiteral("channel"), "u:" + visitor.userID)).isEmpty());

  const QString ticket = runTask(ownerInvites.ticket(id, QStringLiteral("channel"), "u:" + visitor.userID));
  // Looking at a ticket shows the private channel without joining it; only ticketAccept makes the
  // visitor a subscriber.
  const InviteTarget seen = runTask(visitorInvites.ticketInfo(ticket));
  ASSERT_TRUE(seen.channel);
  EXPECT_EQ(seen.channel->id, id);
  EXPECT_FALSE(seen.channel->joined());
  // The ticket was made for the chat with the visitor, so another account cannot even look at it.
  EXPECT_FALSE(refusal(outcastInvites.ticketInfo(ticket)).isEmpty());
  const InviteTarget accepted = runTask(visitorInvites.ticketAccept(ticket));
  ASSERT_TRUE(accepted.channel);
  EXPECT_EQ(accepted.channel->role, QStringLiteral("sub"));

  // The removed person: not by a ticket made before the removal, but by
  // one the owner makes afterwards, or once let back.
  const QString early = runTask(ownerInvites.ticket(id, QStringLiteral("channel"), "u:" + outcast.userID));
  EXPECT_FALSE(refusal(outcastInvites.ticketAccept(early)).isEmpty());
  nowMs += 1;
  const QString later = runTask(ownerInvites.ticket(id, QStringLiteral("channel"), "u:" + outcast.userID));
  EXPECT_EQ(runTask(outcastInvites.ticketAccept(later)).channel->role, QStringLiteral("sub"));

  ChannelApi o(net.line, owner);
  ChannelApi again(net.line, outcast);
  runTask(o.remove(publicID, outcast.userID));
  EXPECT_FALSE(refusal(again.join(publicID)).isEmpty());
  // Being let back does not subscribe the person again; it lifts the refusal, and a plain join
  // then works as for anyone else.
  runTask(o.letBack(publicID, outcast.userID));
  EXPECT_EQ(runTask(again.join(publicID)).role, QStringLiteral("sub"));
}

}  // namespace
