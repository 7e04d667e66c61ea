// What each channel operation sends, byte for byte, and how the client
// reads the replies.
#include "channel_service_fixture.h"

using json_read::Json;

namespace {

using ChannelApiTest = ChannelServiceFixture;

// Two clients share one line, the owner and a second account, and take a single channel from
// creation to dismissal. The steps build on each other: sequence numbers, view counts and list
// sizes expected further down depend on the posts, joins and removals above them, so inserting or
// moving a call can change later results.
TEST_F(ChannelApiTest, EveryOperationSendsItsExactBody) {
  ChannelApi owner(net.line, account(QStringLiteral("olga")));
  const Session subSession = account(QStringLiteral("sam"));
  ChannelApi sub(net.line, subSession);

  // The spaces and the line break typed around the name and the about text must be gone from the
  // body, so trimming happens on the client before sending.
  const ChannelInfo made = runTask(owner.create(QStringLiteral("  News "), QStringLiteral(" about\n"), true));
  EXPECT_EQ(lastBody("create"), R"({"name":"News","about":"about","public":true})");
  EXPECT_TRUE(made.mine());
  EXPECT_EQ(made.invite.size(), 16);
  const QString id = made.id;
  // The object is left open on purpose: each expectation closes it with "}" or goes on with a
  // comma and further fields. This also pins channelID as the first key of those bodies.
  const QByteArray idKey = R"({"channelID":")" + id.toUtf8() + '"';

  // With neither an id nor an invite the request still goes out, as an empty object, and it is the
  // reply that refuses it.
  EXPECT_FALSE(refusal(owner.info()).isEmpty());
  EXPECT_EQ(lastBody("info"), "{}");
  EXPECT_EQ(runTask(sub.info(QString(), made.invite)).id, id);
  EXPECT_EQ(lastBody("info"), R"({"invite":")" + made.invite.toUtf8() + R"("})");
  // An account that has not joined can read the channel but has an empty role; the join below
  // turns it into "sub".
  EXPECT_EQ(runTask(sub.info(id)).role, QString());
  EXPECT_EQ(lastBody("info"), idKey + "}");

  EXPECT_EQ(runTask(sub.join(id)).role, QStringLiteral("sub"));
  EXPECT_EQ(lastBody("join"), idKey + "}");

  // The media fields are filled although the kind is text, to show that the kind decides what is
  // sent: none of url, name, size, secs, w or h may reach the body.
  ChannelPostDraft text{id, QStringLiteral("c1"), QStringLiteral("text"), QStringLiteral("hi"),
                        QStringLiteral("http://x/a"), QStringLiteral("a"), 5, 1, 2, 3, QStringLiteral("al"), 0, 3};
  // The draft still has an album count of 3, but without an album id no album object is written.
  text.albumID.clear();
  const ChannelPost first = runTask(owner.post(text));
  EXPECT_EQ(lastBody("post"), idKey + R"(,"cid":"c1","kind":"text","text":"hi"})");
  EXPECT_EQ(first.id, QStringLiteral("c1"));
  EXPECT_EQ(first.seq, 1);

  // Here the album id is set and the count is 1. A single picture is no album, so the body ends
  // after the media object.
  ChannelPostDraft single{id, QStringLiteral("c2"), QStringLiteral("image"), QStringLiteral("cap"),
                          QStringLiteral("http://x/a.png"), QStringLiteral("a.png"), 10, 0, 30, 20,
                          QStringLiteral("al"), 0, 1};
  runTask(owner.post(single));
  EXPECT_EQ(lastBody("post"), idKey + R"(,"cid":"c2","kind":"image","text":"cap",)"
                                      R"("media":{"url":"http://x/a.png","name":"a.png","size":10,"secs":0,"w":30,"h":20}})");
  // A new cid makes this a third post rather than the second again. With a count of 2 the album
  // object appears, holding id, idx and cnt in that order.
  single.cid = QStringLiteral("c3");
  single.albumIndex = 1;
  single.albumCount = 2;
  const ChannelPost albumItem = runTask(owner.post(single));
  EXPECT_TRUE(lastBody("post").endsWith(R"(,"album":{"id":"al","idx":1,"cnt":2}})"));
  EXPECT_EQ(albumItem.albumCount, 2);

  runTask(sub.posts(id));
  EXPECT_EQ(lastBody("posts"), idKey + "}");
  // The bound is exclusive: with three posts in the channel, asking for those before 3 gives two.
  const ChannelPage below = runTask(sub.posts(id, 3));
  EXPECT_EQ(lastBody("posts"), idKey + R"(,"before":3})");
  EXPECT_EQ(below.posts.size(), 2);
  runTask(sub.around(id, 2));
  EXPECT_EQ(lastBody("around"), idKey + R"(,"seq":2})");

  EXPECT_EQ(runTask(owner.edit(id, 1, QStringLiteral("hey"))).text, QStringLiteral("hey"));
  EXPECT_EQ(lastBody("edit"), idKey + R"(,"seq":1,"text":"hey"})");
  EXPECT_EQ(runTask(owner.pin(id, 1)).pin, 1);
  EXPECT_EQ(lastBody("pin"), idKey + R"(,"seq":1})");
  const ChannelPost reacted = runTask(sub.react(id, 1, QStringLiteral("👍")));
  EXPECT_EQ(lastBody("react"), idKey + R"(,"seq":1,"emoji":"👍"})");
  EXPECT_EQ(reacted.my, QStringLiteral("👍"));
  // The two lists do different work: the first goes out as "seen", the second as "seqs", and the
  // answer covers the second alone. Posts 1 and 2 are reported seen, yet the map holds just post 1
  // with one view.
  EXPECT_EQ(runTask(sub.views(id, {1, 2}, {1})), (QMap<qint64, qint64>{{1, 1}}));
  EXPECT_EQ(lastBody("views"), idKey + R"(,"seen":[1,2],"seqs":[1]})");
  // Left out, both lists are still sent as empty arrays and not dropped from the body.
  runTask(sub.views(id));
  EXPECT_EQ(lastBody("views"), idKey + R"(,"seen":[],"seqs":[]})");
  runTask(sub.read(id, 2));
  EXPECT_EQ(lastBody("read"), idKey + R"(,"seq":2})");
  runTask(sub.mute(id, true));
  EXPECT_EQ(lastBody("mute"), idKey + R"(,"muted":true})");
  runTask(sub.report(id, 1, QStringLiteral("垃圾广告")));
  EXPECT_EQ(lastBody("report"), idKey + R"(,"seq":1,"reason":"垃圾广告"})");
  // No post 9 exists, so the request names 2 and 9 while the reply confirms 2 alone. A caller
  // should go by the returned list, not by what it asked for.
  EXPECT_EQ(runTask(owner.deletePosts(id, {2, 9})), (QList<qint64>{2}));
  EXPECT_EQ(lastBody("delete"), idKey + R"(,"seqs":[2,9]})");

  // The caller's fields come first and channelID is added after them, so the idKey prefix does not
  // fit this body.
  const ChannelInfo updated = runTask(owner.update(id, Json{{"forward", false}}));
  EXPECT_EQ(lastBody("update"), R"({"forward":false,"channelID":")" + id.toUtf8() + R"("})");
  EXPECT_FALSE(updated.forward);
  const ChannelInfo reset = runTask(owner.resetInvite(id));
  EXPECT_EQ(lastBody("invite/reset"), idKey + "}");
  EXPECT_NE(reset.invite, made.invite);

  // The page size of 50 is filled in by the client. The total of 1 shows that the owner is not
  // counted among the subscribers.
  const ChannelApi::People people = runTask(owner.subscribers(id, 1));
  EXPECT_EQ(lastBody("subscribers"), idKey + R"(,"page":1,"size":50})");
  EXPECT_EQ(people.total, 1);
  ASSERT_EQ(people.people.size(), 1);
  EXPECT_EQ(people.people[0].userID, subSession.userID);
  EXPECT_EQ(people.people[0].nickname, QStringLiteral("sam"));
  runTask(owner.remove(id, subSession.userID));
  EXPECT_EQ(lastBody("remove"), idKey + R"(,"userID":")" + subSession.userID.toUtf8() + R"("})");
  EXPECT_EQ(runTask(owner.removed(id)).size(), 1);
  EXPECT_EQ(lastBody("removed"), idKey + R"(,"page":1,"size":50})");
  // A page past the end is an empty list, not a refusal.
  EXPECT_TRUE(runTask(owner.removed(id, 2)).isEmpty());
  EXPECT_EQ(lastBody("removed"), idKey + R"(,"page":2,"size":50})");
  runTask(owner.letBack(id, subSession.userID));
  EXPECT_EQ(lastBody("letback"), idKey + R"(,"userID":")" + subSession.userID.toUtf8() + R"("})");

  // The subscriber was removed and let back above, so it joins again to have something to leave.
  runTask(sub.join(id));
  runTask(sub.leave(id));
  EXPECT_EQ(lastBody("leave"), idKey + "}");
  const ChannelSync synced = runTask(owner.sync({{id, 1}}));
  EXPECT_EQ(lastBody("sync"), R"({"vers":{")" + id.toUtf8() + R"(":1}})");
  ASSERT_EQ(synced.channels.size(), 1);
  // With nothing to compare, "vers" is still present as an empty object.
  runTask(owner.sync({}));
  EXPECT_EQ(lastBody("sync"), R"({"vers":{}})");
  // This has to stay last, since every step before it works on the channel.
  runTask(owner.dismiss(id));
  EXPECT_EQ(lastBody("dismiss"), idKey + "}");
}

// Keys must be whole numbers that are not negative, so "x", "-1" and "1.5" are dropped, while a
// value may be a number written as text: "7" is read as 7. A "views" that is no object gives an
// empty map instead of an error.
TEST(ChannelReplies, ViewsAndDeletedSeqsReadLeniently) {
  EXPECT_EQ(channel_client::viewsOf(json_read::parse(R"({"views":{"12":5,"13":"7","x":3,"-1":4,"1.5":2}})")),
            (QMap<qint64, qint64>{{12, 5}, {13, 7}}));
  EXPECT_TRUE(channel_client::viewsOf(json_read::parse(R"({"views":[1]})")).isEmpty());
  // Unlike the view keys, an unreadable entry is not skipped here: "x" becomes 0 and keeps its
  // place, so the list stays as long as the array.
  EXPECT_EQ(channel_client::seqsOf(json_read::parse(R"({"seqs":["4",5.0,"x"]})")), (QList<qint64>{4, 5, 0}));
  EXPECT_TRUE(channel_client::seqsOf(json_read::parse(R"({"seqs":"4"})")).isEmpty());
}

}  // namespace

namespace {

// Everyone removed can be reached: the list comes in pages as the
// subscribers do, so the 51st can be let back too.
TEST_F(ChannelApiTest, TheRemovedListIsPagedSoNobodyIsOutOfReach) {
  ChannelApi owner(net.line, account(QStringLiteral("olga")));
  const QString id = runTask(owner.create(QStringLiteral("Paged"), QString(), false)).id;
  // A reference into the service's own state, so people can be put in without 51 accounts joining
  // and being removed. The last check reads through it again to see what letBack changed.
  auto& removed = localservice::ChannelStore::of(service.state()).open(id).removed;
  // One more than a page holds. The padded ids run from u000 to u050 and the times rise with them,
  // so order by id and order by time agree and u050 is the one left for page two.
  for (int i = 0; i < 51; ++i) removed.insert(QStringLiteral("u%1").arg(i, 3, 10, QChar(u'0')), 1000 + i);
  const QList<ChannelSubscriber> first = runTask(owner.removed(id, 1));
  const QList<ChannelSubscriber> second = runTask(owner.removed(id, 2));
  ASSERT_EQ(first.size(), 50);
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(second[0].userID, QStringLiteral("u050"));
  runTask(owner.letBack(id, second[0].userID));
  EXPECT_FALSE(removed.contains(QStringLiteral("u050")));
}

}  // namespace
