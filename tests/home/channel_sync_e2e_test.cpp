// Two accounts against the stand-in service: the owner's channels reach
// the subscriber's threads, the stored form brings the marks back, and a
// dismissed channel closes the subscriber's open thread; first through the
// family alone, then through the account's home state.
#include <QTemporaryDir>

#include "../channels/channel_service_fixture.h"
#include "core/local_store.h"
#include "fake_channel_home.h"
#include "home/families/home_channel_family.h"
#include "home/families/home_handover.h"
#include "home/ports/opening.h"
#include "home/session/people_store.h"
#include "home/session/threads_store.h"
#include "home/views/chat_rows.h"
#include "home_service_fixture.h"
#include "social/invite_api.h"
#include "channels/channel_records.h"
#include "conversation/conversation_inputs.h"
#include "core/chat_api.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"

namespace {

class ChannelSyncE2e : public ChannelServiceFixture {
 protected:
  void SetUp() override {
    // The store opens before the base fixture is set up and closes after it is torn down, so
    // nothing in between meets a closed store.
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    ChannelServiceFixture::SetUp();
    owner = account(QStringLiteral("olga"));
    sub = account(QStringLiteral("sam"));
    // The home must name the same user as the session behind subApi, since the family is given
    // both.
    home.userID = sub.userID;
  }
  void TearDown() override {
    ChannelServiceFixture::TearDown();
    LocalStore::close();
  }
  // Each comparison adds 0 or 1. A request without a channelID reads as "" and so matches no real
  // channel; the log holds both accounts' requests.
  int asked(const QString& op, const QString& channelID) const {
    int n = 0;
    for (const auto& r : service.requestLog()) {
      n += r.path == QStringLiteral("/svc/channel/") + op && r.json().value("channelID", "") == channelID.toStdString();
    }
    return n;
  }
  // The drain lets work that the sync left queued on the event loop run before the test looks at
  // the home.
  void sync(ChannelFamily& family) {
    runTask(family.syncChannels());
    test_support::drainEvents();
  }

  QTemporaryDir dir;
  Session owner, sub;
  FakeHome home;
};

TEST_F(ChannelSyncE2e, ChannelsComeOverStayStoredAndGoWhenDismissed) {
  ChannelApi ownerApi(net.line, owner);
  ChannelApi subApi(net.line, sub);
  const ChannelInfo open = runTask(ownerApi.create(QStringLiteral("Open News"), QStringLiteral("daily"), true));
  const ChannelInfo closed = runTask(ownerApi.create(QStringLiteral("Inner"), QString(), false));
  runTask(ownerApi.post({open.id, QStringLiteral("o1"), QStringLiteral("text"), QStringLiteral("hello")}));
  runTask(ownerApi.post({closed.id, QStringLiteral("i1"), QStringLiteral("text"), QStringLiteral("secret")}));

  // The public channel is joined through its invite. The closed one needs a ticket that the owner
  // issues for this one user and the subscriber then redeems.
  const ChannelInfo seen = runTask(subApi.info(QString(), open.invite));
  runTask(subApi.join(seen.id));
  InviteApi ownerInvites(net.line, owner);
  InviteApi subInvites(net.line, sub);
  const QString ticket = runTask(ownerInvites.ticket(closed.id, QStringLiteral("channel"), "u:" + sub.userID));
  runTask(subInvites.ticketAccept(ticket));
  // The reaction names the post by its seq, 1 for the channel's first post, while the marks
  // checked below are keyed by the post's ID, "o1".
  runTask(subApi.react(open.id, 1, QStringLiteral("👍")));

  {
    // The scope ends this family before the next one is built, so the second can know the channels
    // only from the store. The home outlives both and keeps its threads.
    ChannelFamily family(subApi, home);
    sync(family);
    ASSERT_EQ(home.threads.size(), 2);
    EXPECT_EQ(home.threads[open.id].title, QStringLiteral("Open News"));
    EXPECT_EQ(home.threads[closed.id].title, QStringLiteral("Inner"));
    ASSERT_EQ(home.threads[open.id].messages.size(), 1);
    EXPECT_EQ(home.threads[open.id].messages[0].id, QStringLiteral("o1"));
    // A subscriber sees the channel itself as the sender, not the owner's account.
    EXPECT_EQ(home.threads[open.id].messages[0].sendID, open.id);
    EXPECT_EQ(home.threads[closed.id].messages[0].text, QStringLiteral("secret"));
    EXPECT_GT(home.threads[open.id].baseTime, 0);
    // One applied reply counts once, though it brought two channels.
    EXPECT_EQ(home.remembered, 1);
    family.saveChannels();
  }

  // A new start reads the channels and marks back; versions start afresh.
  ChannelFamily family(subApi, home);
  family.restoreChannels();
  EXPECT_EQ(family.book().joined.keys().size(), 2);
  // The first part counts each emoji, the second is the user's own: one 👍, and it is the
  // subscriber's.
  EXPECT_EQ(family.book().reactions.value(open.id).value("o1"), (ChannelReactMark{{{"👍", 1}}, "👍"}));
  EXPECT_TRUE(family.book().versions.isEmpty());
  // Building a family reads nothing: without restoreChannels() its book stays empty even though
  // the store is filled.
  EXPECT_EQ(ChannelFamily(subApi, home).book().joined.size(), 0);

  // The owner dismisses the open channel while the subscriber reads it.
  home.open = "u:" + open.id;
  runTask(ownerApi.dismiss(open.id));
  sync(family);
  EXPECT_EQ(home.toasts, (QStringList{QStringLiteral("这个频道已被博主删除")}));
  EXPECT_TRUE(home.open.isEmpty());
  EXPECT_FALSE(home.threads.contains(open.id));
  EXPECT_FALSE(family.book().joined.contains(open.id));
  EXPECT_TRUE(family.book().joined.contains(closed.id));
  // The sync does not wait for the leave request it causes, so the test spins until the service
  // has logged it.
  ASSERT_TRUE(test_support::spinUntil([&] { return asked("leave", open.id) == 1; }));
}

// The same two accounts, the subscriber's side being a whole home state
// whose channel family the hub builds itself.
class ChannelHomeE2e : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    owner = account(QStringLiteral("olga"));
    sub = account(QStringLiteral("sam"));
  }
  HomeEnvironment channelEnvironment() {
    HomeEnvironment env = environment();
    // With no channel neighbour given, the hub makes its own family, which is what channels()
    // below casts to.
    env.neighbours.channels = {};
    return env;
  }
  // The reference cast throws if the hub holds another kind of channel API, so a wrong environment
  // fails at once. Usable only while a hub exists, so not between endHome() and the next create().
  HomeChannelFamily& channels() { return dynamic_cast<HomeChannelFamily&>(hub->channelApi()); }
  const Thread* thread(const QString& channelID) const { return hub->threads().find("u:" + channelID); }
  // Indexes into the HTTP log of the sync requests sent from `mark` on.
  QList<int> syncsSince(int mark) const {
    QList<int> out;
    for (int i = mark; i < http.sent.size(); ++i) {
      if (http.sent[i].path().endsWith(QStringLiteral("/channel/sync"))) out << i;
    }
    return out;
  }
  void holdSyncs() {
    // Holds the sync requests alone; all others pass. The predicate stays in force until a test
    // replaces it, so syncs that follow the first are held too.
    http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("/channel/sync")); };
  }
  // Ends the home with its saves written.
  void endHome() {
    // The order matters: the hub goes first, then its queued events run, and only then can the
    // wait for the boxes cover the last writes. A home created earlier could read a store still
    // being written.
    hub.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
  }
  bool leaveSent(const QString& channelID) const {
    for (const auto& r : service.requestLog()) {
      if (r.path == u"/svc/channel/leave" && r.json().value("channelID", "") == channelID.toStdString()) return true;
    }
    return false;
  }

  Session owner, sub;
};

TEST_F(ChannelHomeE2e, JoinedChannelsBecomeThreadsComeBackFromTheStoreAndCloseWhenDismissed) {
  ChannelApi ownerApi(netLine, owner);
  ChannelApi subApi(netLine, sub);
  const ChannelInfo open = runTask(ownerApi.create(QStringLiteral("Open News"), QStringLiteral("daily"), true));
  const ChannelInfo closed = runTask(ownerApi.create(QStringLiteral("Inner"), QString(), false));
  runTask(ownerApi.post({open.id, QStringLiteral("o1"), QStringLiteral("text"), QStringLiteral("hello")}));
  runTask(ownerApi.post({closed.id, QStringLiteral("i1"), QStringLiteral("text"), QStringLiteral("secret")}));
  runTask(subApi.join(runTask(subApi.info(QString(), open.invite)).id));
  InviteApi ownerInvites(netLine, owner);
  InviteApi subInvites(netLine, sub);
  runTask(subInvites.ticketAccept(runTask(ownerInvites.ticket(closed.id, QStringLiteral("channel"), "u:" + sub.userID))));
  runTask(subApi.react(open.id, 1, QStringLiteral("👍")));

  // Everything is in place on the service before the home exists, so its first sync can bring both
  // channels, the posts and the reaction.
  create(sub, channelEnvironment());
  ASSERT_TRUE(drive([&] { return thread(open.id) && thread(closed.id); }));
  EXPECT_EQ(thread(open.id)->title, QStringLiteral("Open News"));
  ASSERT_EQ(thread(open.id)->messages.size(), 1);
  EXPECT_EQ(thread(open.id)->messages[0].id, QStringLiteral("o1"));
  EXPECT_EQ(thread(open.id)->messages[0].sendID, open.id);
  EXPECT_EQ(thread(closed.id)->messages[0].text, QStringLiteral("secret"));
  EXPECT_EQ(hub->people().nameCache().value(open.id), QStringLiteral("Open News"));
  const ConversationInputs header = home_handover::inputsFor(*hub, *thread(open.id), true);
  EXPECT_EQ(header.title, QStringLiteral("Open News"));
  // The count is 1 because sam has joined; the owner is not counted as a subscriber.
  EXPECT_EQ(header.subtitle, QStringLiteral("公开频道 · 1 位订阅者"));
  EXPECT_TRUE(header.readOnly);
  EXPECT_TRUE(header.channelJoined(closed.id));
  EXPECT_FALSE(header.channelJoined(QStringLiteral("ch-00000000ffff")));
  // An empty channel thread's row line names the user's part in it.
  const row_preview::Context rows = chat_rows::previewContext(*hub);
  EXPECT_EQ(rows.channelRole(open.id), std::optional<QString>(QStringLiteral("sub")));
  // A channel the user has nothing to do with gives no role at all.
  EXPECT_EQ(rows.channelRole(QStringLiteral("ch-00000000ffff")), std::nullopt);
  endHome();

  // A new start, its first sync held: the channels and marks come from the
  // stored form, the threads from the thread store.
  holdSyncs();
  // The HTTP log runs on across homes, so the mark keeps the first home's syncs out of the search.
  const int mark = int(http.sent.size());
  create(sub, channelEnvironment());
  ASSERT_TRUE(drive([&] { return !syncsSince(mark).isEmpty(); }));
  EXPECT_TRUE(channels().joined(open.id));
  EXPECT_TRUE(channels().joined(closed.id));
  EXPECT_EQ(channels().family().book().reactions.value(open.id).value("o1"), (ChannelReactMark{{{"👍", 1}}, "👍"}));
  // No versions means no reply has been applied yet, so the channels and marks above can only come
  // from the store.
  EXPECT_TRUE(channels().family().book().versions.isEmpty());
  ASSERT_TRUE(thread(open.id));
  ASSERT_EQ(thread(open.id)->messages.size(), 1);
  EXPECT_EQ(thread(open.id)->messages[0].text, QStringLiteral("hello"));

  // The owner dismisses the channel the subscriber has open.
  hub->families().opening().openThread("u:" + open.id, false);
  ASSERT_EQ(hub->ui().activeKey, "u:" + open.id);
  // The dismissal comes before the held sync is let through, so this same sync can report it. Any
  // later sync would still be held.
  runTask(ownerApi.dismiss(open.id));
  http.pass(syncsSince(mark).first());
  ASSERT_TRUE(drive([&] { return !thread(open.id); }));
  EXPECT_EQ(toasts, (QStringList{QStringLiteral("这个频道已被博主删除")}));
  EXPECT_FALSE(hub->ui().activeKey);
  EXPECT_FALSE(channels().joined(open.id));
  EXPECT_TRUE(channels().joined(closed.id));
  EXPECT_TRUE(thread(closed.id));
  ASSERT_TRUE(drive([&] { return leaveSent(open.id); }, std::chrono::milliseconds(0)));
  http.hold = {};
}

// The home goes while its sync is held: the late answer lands nowhere and
// nothing of it is stored.
TEST_F(ChannelHomeE2e, AHomeRemovedDuringItsSyncTakesNoAnswer) {
  ChannelApi ownerApi(netLine, owner);
  ChannelApi subApi(netLine, sub);
  const ChannelInfo open = runTask(ownerApi.create(QStringLiteral("Open News"), QString(), true));
  runTask(subApi.join(runTask(subApi.info(QString(), open.invite)).id));

  holdSyncs();
  create(sub, channelEnvironment());
  ASSERT_TRUE(drive([&] { return !syncsSince(0).isEmpty(); }));
  // The index is taken while the home is alive and stays good afterwards, because it points into
  // the HTTP log and not into the hub.
  const int held = syncsSince(0).first();
  endHome();
  http.pass(held);
  // Without this wait the empty store below would prove nothing, as the answer might still be on
  // its way.
  ASSERT_TRUE(test_support::spinUntil([&] { return !http.sent[held].pending(); }));
  test_support::drainEvents();
  const json_read::Json stored = LocalStore::readChannels(sub.userID);
  EXPECT_TRUE(stored.value("channels", json_read::Json::array()).empty()) << stored.dump();
  http.hold = {};
}

}  // namespace
