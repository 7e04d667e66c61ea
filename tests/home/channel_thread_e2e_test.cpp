// Two accounts against the stand-in service: the subscriber's side a whole
// home state, the owner's the channel family over its own client. The
// subscriber previews a public channel by its link and joins from the
// preview; the owner posts a long text and a picture, edits, pins and
// deletes; the subscriber reacts and its views reach the service once.
#include "../core/run_task.h"
#include "channels/channel_api.h"
#include "fake_channel_desk.h"
#include "fake_channel_home.h"
#include "home/families/channel_posting.h"
#include "home/families/channel_reading.h"
#include "home/families/home_channel_family.h"
#include "home/families/home_handover.h"
#include "home/ports/opening.h"
#include "home/ports/reactions.h"
#include "home/ports/targets.h"
#include "home/session/threads_store.h"
#include "home_service_fixture.h"
#include "social/social_api.h"
#include "channels/channel_records.h"
#include "conversation/conversation_inputs.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"

namespace {

using json_read::Json;

class ChannelThreadE2e : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    owner = account(QStringLiteral("olga"));
    sub = account(QStringLiteral("sam"));
    ownerHome.userID = owner.userID;
  }
  void TearDown() override {
    // The desk finishes first, while the parts that may be waiting on it still exist. Posting and
    // reading were given the family, so they go before it, and the base fixture's own tear-down
    // comes last.
    ownerDesk.finish();
    ownerPosting.reset();
    ownerReading.reset();
    ownerFamily.reset();
    HomeServiceTest::TearDown();
  }
  HomeEnvironment channelEnvironment() {
    HomeEnvironment env = environment();
    // With no channel neighbour given, the hub makes the family that channels() below casts to.
    env.neighbours.channels = {};
    return env;
  }
  HomeChannelFamily& channels() { return dynamic_cast<HomeChannelFamily&>(hub->channelApi()); }
  const Thread* thread(const QString& channelID) const { return hub->threads().find("u:" + channelID); }
  void startHome() {
    create(sub, channelEnvironment());
    // Later steps need a home that has read its store, so starting one includes waiting for that.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(drive([&] { return hub->startup().booted(); }));
  }
  void endHome() {
    // The hub goes first and the wait for the boxes last, so that the next home reads finished
    // writes.
    hub.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
  }
  // The "seen" lists the subscriber sent, flattened.
  QList<qint64> seenSent() const {
    // Repeats are kept, so a post reported twice shows up twice.
    QList<qint64> out;
    for (const auto& r : service.requestLog()) {
      if (r.path != u"/svc/channel/views") continue;
      for (const Json& s : r.json().value("seen", Json::array())) out << s.get<qint64>();
    }
    return out;
  }
  void ownerSync() {
    runTask(ownerFamily->syncChannels());
    test_support::drainEvents();
  }

  Session owner, sub;
  FakeHome ownerHome;
  FakeDesk ownerDesk;
  // These stay empty until the test makes them, since the client needs the owner's session from
  // SetUp.
  std::unique_ptr<ChannelApi> ownerClient;
  std::unique_ptr<ChannelFamily> ownerFamily;
  std::unique_ptr<ChannelReading> ownerReading;
  std::unique_ptr<ChannelPosting> ownerPosting;
};

TEST_F(ChannelThreadE2e, APublicChannelIsPreviewedJoinedPostedToReactedToAndTidied) {
  ownerClient = std::make_unique<ChannelApi>(netLine, owner);
  ownerFamily = std::make_unique<ChannelFamily>(*ownerClient, ownerHome);
  ownerReading = std::make_unique<ChannelReading>(*ownerClient, *ownerFamily, ownerHome);
  ownerPosting = std::make_unique<ChannelPosting>(*ownerClient, *ownerFamily, ownerHome, ownerDesk);
  const ChannelInfo made = runTask(ownerClient->create(QStringLiteral("Open News"), QStringLiteral("daily"), true));
  // Creating the channel tells only the service. The owner's own family learns of it through this
  // sync, and the posting steps need it joined.
  ownerSync();
  ASSERT_TRUE(ownerFamily->book().isJoined(made.id));
  const QString link = channel_api::qvChannelLinkOf(ownerClient->line().endpoints(), made.invite);
  ASSERT_FALSE(link.isEmpty());

  // The link opens a preview, which a restart forgets.
  startHome();
  // A scanned code outside the links' pattern asks nothing.
  const qsizetype logged = service.requestLog().size();
  hub->channelApi().openChannelInvite(QStringLiteral("join!me"));
  EXPECT_EQ(toasts, (QStringList{"该邀请已过期"}));
  // The toast comes from the pattern check alone: the service's log has no new info request since
  // the count was taken.
  EXPECT_EQ(requestsSince(logged, QStringLiteral("/svc/channel/info")), 0);
  // Toasts add up, so the list is emptied before the next step.
  toasts.clear();
  hub->families().targets().openTarget(QStringLiteral("link:") + link);
  ASSERT_TRUE(drive([&] { return hub->ui().activeKey == "u:" + made.id; }));
  // The channel is either a preview or joined, never both; the same pair of checks comes back
  // reversed after the join.
  EXPECT_TRUE(channels().family().book().previews.contains(made.id));
  EXPECT_FALSE(channels().joined(made.id));
  ConversationInputs in = home_handover::inputsFor(*hub, *thread(made.id), true);
  EXPECT_TRUE(in.readOnly);
  ASSERT_TRUE(in.onJoinChannel);
  // Another thread opened: the preview goes with its thread.
  hub->families().opening().openSaved();
  ASSERT_TRUE(drive([&] { return !thread(made.id); }));
  EXPECT_FALSE(channels().family().book().previews.contains(made.id));

  // Previewed again, it is not stored: a restart forgets it.
  hub->channelApi().openChannelInvite(made.invite);
  ASSERT_TRUE(drive([&] { return hub->ui().activeKey == "u:" + made.id; }));
  // The home ends with the preview still open, so the missing thread after the restart shows that
  // neither was stored.
  endHome();
  startHome();
  EXPECT_FALSE(thread(made.id));

  hub->channelApi().openChannelInvite(made.invite);
  // The inputs must be taken again from the new hub; the ones from before belong to a home that is
  // gone.
  ASSERT_TRUE(drive([&] { return hub->ui().activeKey == "u:" + made.id; }));
  in = home_handover::inputsFor(*hub, *thread(made.id), true);
  ASSERT_TRUE(in.onJoinChannel);
  (*in.onJoinChannel)();
  ASSERT_TRUE(drive([&] { return channels().joined(made.id); }));
  ASSERT_TRUE(drive([&] { return toasts.contains(QStringLiteral("已加入频道")); }));
  EXPECT_FALSE(channels().family().book().previews.contains(made.id));

  // The owner posts 9000 characters and a picture.
  ownerSync();
  // One long text becomes several posts: three here, which with the picture makes the four
  // messages counted below.
  runTask(ownerPosting->sendChannelText(made.id, QString(9000, QLatin1Char('x'))));
  SocialApi ownerSocial(netLine, owner);
  const QByteArray png = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
  // The upload comes first because the post needs the address it returns.
  const QString url = runTask(ownerSocial.uploadChannelBytes(made.id, png, QStringLiteral("image/png"), QStringLiteral("a.png")));
  EXPECT_FALSE(url.isEmpty());
  TextMessage picture;
  picture.id = QStringLiteral("mpic");
  picture.mediaKind = QStringLiteral("image");
  picture.mediaName = QStringLiteral("a.png");
  picture.sendTime = QDateTime::currentMSecsSinceEpoch();
  picture.localBytes = png;
  EXPECT_TRUE(runTask(ownerPosting->postChannelMedia(made.id, picture, url, png.size())));
  ASSERT_EQ(ownerHome.threads[made.id].messages.size(), 4);

  // The subscriber sees three text posts and the picture, which it can fetch.
  runTask(hub->channelApi().syncChannels());
  // The null check comes first, as the thread may not be there yet.
  ASSERT_TRUE(drive([&] { return thread(made.id) && thread(made.id)->messages.size() == 4; }));
  // A copy, so the IDs and seqs used from here on do not change when later syncs change the
  // thread.
  const QList<TextMessage> posts = thread(made.id)->messages;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(posts[i].mediaKind.isEmpty()) << i;
  // Only the sum is checked, so the test does not depend on where the text is cut, just on nothing
  // being lost or repeated.
  EXPECT_EQ(posts[0].text.size() + posts[1].text.size() + posts[2].text.size(), 9000);
  EXPECT_EQ(posts[3].mediaKind, QStringLiteral("image"));
  EXPECT_EQ(posts[3].mediaURL, url);

  // Its views go once each however often the posts are shown.
  hub->families().opening().openThread("u:" + made.id, false);
  in = home_handover::inputsFor(*hub, *thread(made.id), true);
  ASSERT_TRUE(in.onSawPost);
  // Every post is shown twice, which must still give one view each.
  for (int round = 0; round < 2; ++round) {
    for (const TextMessage& m : posts) (*in.onSawPost)(m.seq);
  }
  ASSERT_TRUE(drive([&] { return seenSent().size() >= 4; }));
  // Four reports could be followed by repeats sent later, so the test lets more time pass before
  // it reads the final list.
  pass(std::chrono::seconds(3));
  QList<qint64> seen = seenSent();
  // The posts may be reported in any order and grouping, so the list is sorted. A repeat would
  // still fail, for example as 1, 1, 2, 3, 4.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (QList<qint64>{1, 2, 3, 4}));

  // The subscriber reacts; both see the chip after a sync.
  hub->families().reactions().toggleReaction(posts[0], QStringLiteral("👍"));
  ASSERT_TRUE(drive([&] { return !channels().reading().channelChips(made.id).isEmpty(); }));
  ownerSync();
  const auto ownerChips = ownerReading->channelChips(made.id);
  ASSERT_EQ(ownerChips.value(posts[0].id).size(), 1);
  EXPECT_EQ(ownerChips.value(posts[0].id)[0].count, 1);
  // The same reaction counts 1 on both sides but is marked as one's own only for the subscriber.
  EXPECT_FALSE(ownerChips.value(posts[0].id)[0].mine);
  in = home_handover::inputsFor(*hub, *thread(made.id), true);
  ASSERT_TRUE(in.channelChips);
  EXPECT_TRUE(in.channelChips->value(posts[0].id).value(0).mine);
  // One subscriber has seen the post, so it has one view despite the two rounds.
  EXPECT_EQ(in.channelViews->value(posts[0].id), 1);

  // The owner edits within the hour, pins and deletes.
  const TextMessage first = ownerHome.threads[made.id].messages[0];
  ASSERT_TRUE(ownerPosting->canEditChannelPost(made.id, first));
  // The new text is taken from the desk's composer, so it has to be there before the edit is
  // committed.
  ownerDesk.composer = QStringLiteral("edited");
  runTask(ownerPosting->commitChannelEdit(made.id, first));
  runTask(ownerPosting->pinChannelPost(made.id, first.seq));
  // The owner's book holds the pin right after the call, without a sync.
  EXPECT_EQ(ownerFamily->book().joined[made.id].pin, first.seq);
  // Deleting asks a question first, so running the task straight to its end would never return. It
  // is started, the question is answered, and only then is it awaited.
  auto deleting = ownerPosting->deleteChannelPosts(made.id, {ownerHome.threads[made.id].messages[1]});
  ASSERT_EQ(ownerDesk.questions.size(), 1);
  ownerDesk.questions[0].answer->succeed(true);
  runTask(std::move(deleting));
  EXPECT_EQ(ownerDesk.droppedMessages.size(), 1);
  // Only the pin is announced; the edit and the deletion add no toast.
  EXPECT_EQ(ownerHome.toasts, (QStringList{"已置顶"}));

  runTask(hub->channelApi().syncChannels());
  // Four posts less the deleted one.
  ASSERT_TRUE(drive([&] { return thread(made.id)->messages.size() == 3; }));
  in = home_handover::inputsFor(*hub, *thread(made.id), true);
  EXPECT_EQ(thread(made.id)->messages[0].text, QStringLiteral("edited"));
  EXPECT_TRUE(in.channelEdited->contains(first.id));
  ASSERT_EQ(in.pins.size(), 1);
  // The pin shows the edited text, so it follows the post and not the wording it had before. The
  // subscriber sees the pin but may not remove it.
  EXPECT_EQ(in.pins[0].text, QStringLiteral("edited"));
  EXPECT_FALSE(in.mayUnpin);
}

}  // namespace
