// Two accounts against the stand-in service: the owner's channels reach
// the subscriber's threads, the stored form brings the marks back, and a
// dismissed channel closes the subscriber's open thread.
#include <QTemporaryDir>

#include "../channels/channel_service_fixture.h"
#include "core/local_store.h"
#include "fake_channel_home.h"
#include "social/invite_api.h"

namespace {

class ChannelSyncE2e : public ChannelServiceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    ChannelServiceFixture::SetUp();
    owner = account(QStringLiteral("olga"));
    sub = account(QStringLiteral("sam"));
    home.userID = sub.userID;
  }
  void TearDown() override {
    ChannelServiceFixture::TearDown();
    LocalStore::close();
  }
  int asked(const QString& op, const QString& channelID) const {
    int n = 0;
    for (const auto& r : service.requestLog()) {
      n += r.path == QStringLiteral("/svc/channel/") + op && r.json().value("channelID", "") == channelID.toStdString();
    }
    return n;
  }
  void sync(ChannelFamily& family) {
    runTask(family.syncChannels());
    test_support::drainEvents();
  }

  QTemporaryDir dir;
  Session owner, sub;
  FakeHome home;
};

TEST_F(ChannelSyncE2e, ChannelsComeOverStayStoredAndGoWhenDismissed) {
  ChannelApi ownerApi(owner);
  ChannelApi subApi(sub);
  const ChannelInfo open = runTask(ownerApi.create(QStringLiteral("Open News"), QStringLiteral("daily"), true));
  const ChannelInfo closed = runTask(ownerApi.create(QStringLiteral("Inner"), QString(), false));
  runTask(ownerApi.post({open.id, QStringLiteral("o1"), QStringLiteral("text"), QStringLiteral("hello")}));
  runTask(ownerApi.post({closed.id, QStringLiteral("i1"), QStringLiteral("text"), QStringLiteral("secret")}));

  const ChannelInfo seen = runTask(subApi.info(QString(), open.invite));
  runTask(subApi.join(seen.id));
  InviteApi ownerInvites(owner);
  InviteApi subInvites(sub);
  const QString ticket = runTask(ownerInvites.ticket(closed.id, QStringLiteral("channel"), "u:" + sub.userID));
  runTask(subInvites.ticketAccept(ticket));
  runTask(subApi.react(open.id, 1, QStringLiteral("👍")));

  {
    ChannelFamily family(subApi, home);
    sync(family);
    ASSERT_EQ(home.threads.size(), 2);
    EXPECT_EQ(home.threads[open.id].title, QStringLiteral("Open News"));
    EXPECT_EQ(home.threads[closed.id].title, QStringLiteral("Inner"));
    ASSERT_EQ(home.threads[open.id].messages.size(), 1);
    EXPECT_EQ(home.threads[open.id].messages[0].id, QStringLiteral("o1"));
    EXPECT_EQ(home.threads[open.id].messages[0].sendID, open.id);
    EXPECT_EQ(home.threads[closed.id].messages[0].text, QStringLiteral("secret"));
    EXPECT_GT(home.threads[open.id].baseTime, 0);
    EXPECT_EQ(home.remembered, 1);
    family.saveChannels();
  }

  // A new start reads the channels and marks back; versions start afresh.
  ChannelFamily family(subApi, home);
  family.restoreChannels();
  EXPECT_EQ(family.book().joined.keys().size(), 2);
  EXPECT_EQ(family.book().reactions.value(open.id).value("o1"), (ChannelReactMark{{{"👍", 1}}, "👍"}));
  EXPECT_TRUE(family.book().versions.isEmpty());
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
  ASSERT_TRUE(test_support::spinUntil([&] { return asked("leave", open.id) == 1; }));
}

}  // namespace
