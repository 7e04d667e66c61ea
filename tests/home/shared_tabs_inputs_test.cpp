// What the home state gives a thread's shared-media section: who may
// delete, where forwarding is offered, which chats list common groups,
// and that deleting goes to the thread's deletion with the one message.
#include <gtest/gtest.h>

#include "channels/channel_api.h"
#include "core/im_records.h"
#include "home/families/home_glue.h"
#include "home/ports/deleting.h"
#include "home/ports/glue.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/session/threads_store.h"
#include "home_fixture.h"
#include "tests/core/run_task.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"

namespace {

using namespace home_fixture;

// Records each list it is asked to delete and completes at once. The list belongs to the fixture
// and is held by reference, so a test can read it although the page state owns this object.
class FakeDeleting : public Deleting {
 public:
  explicit FakeDeleting(QList<QList<TextMessage>>& asked) : asked_(asked) {}
  QCoro::Task<void> deleteMessages(QList<TextMessage> messages) override {
    asked_ << messages;
    co_return;
  }
  // Only the id "g-clear" grants the clear right, which is the one thing that sets the two groups
  // of the tables apart.
  bool canClearGroup(const Thread& thread) const override { return thread.id == u"g-clear"; }
  QCoro::Task<void> deleteNotice(QString, TextMessage) override { co_return; }

 private:
  QList<QList<TextMessage>>& asked_;
};

class SharedTabsInputsTest : public HomeTest {
 protected:
  // Builds the page state over both fakes. The factories capture the fixture, so the returned
  // state must not outlive it.
  std::unique_ptr<HomePageState> hub() {
    FamilyFakes fakes;
    fakes.deleting = [this](HomePageState&) { return std::make_unique<FakeDeleting>(deleted); };
    HomeEnvironment env = environmentWith(std::move(fakes));
    env.neighbours.channels = [this](const Session&) {
      auto made = std::make_unique<FakeChannels>(joined);
      // The raw pointer is taken before ownership moves out, so a test can change the role and
      // forwarding between rows. It is valid only while the returned state lives.
      channels = made.get();
      return made;
    };
    auto made = std::make_unique<HomePageState>(sessionOf(QStringLiteral("me")), QString(), false, std::move(env));
    for (const Thread& t : {direct, group, clearing, channel, saved, announce}) made->threads().insert(t.key(), t);
    return made;
  }
  // The id follows from the sender: from("bo") has the id "m-bo", which the jump and deletion
  // checks look for.
  static TextMessage from(const QString& sender) {
    TextMessage m;
    m.id = QStringLiteral("m-") + sender;
    m.sendID = sender;
    return m;
  }

  const Thread direct{QStringLiteral("bo"), false, QStringLiteral("Bo")};
  const Thread group{QStringLiteral("g-plain"), true, QStringLiteral("G")};
  const Thread clearing{QStringLiteral("g-clear"), true, QStringLiteral("C")};
  const Thread channel{QStringLiteral("ch-0123456789ab"), false, QStringLiteral("Ch")};
  // Same id as the session's user, which makes this the chat with oneself.
  const Thread saved{QStringLiteral("me"), false, QStringLiteral("Me")};
  const Thread announce{im_records::kAnnounceID, false, QStringLiteral("Ann")};
  FakeChannels* channels = nullptr;
  QList<QList<TextMessage>> deleted;
};

TEST_F(SharedTabsInputsTest, WhoMayDeleteByThreadKindRoleAndClearRight) {
  auto h = hub();
  // The channel rows prove something only if this id is recognised as a channel's.
  ASSERT_TRUE(channel_api::isChannelID(channel.id));
  struct Case {
    const Thread* thread;
    std::optional<QString> role;
    QString sender;
    bool may;
  };
  // In a channel the role decides: "owner" may delete even what the channel itself sent, "sub" not
  // even its own. In a direct chat both sides' messages may go. In a group one's own may, and
  // another's only with the clear right.
  const std::vector<Case> cases{
      {&channel, QStringLiteral("owner"), QStringLiteral("me"), true},
      {&channel, QStringLiteral("owner"), QStringLiteral("ch-0123456789ab"), true},
      {&channel, QStringLiteral("sub"), QStringLiteral("me"), false},
      {&channel, std::nullopt, QStringLiteral("x"), false},
      {&direct, std::nullopt, QStringLiteral("bo"), true},
      {&direct, std::nullopt, QStringLiteral("me"), true},
      {&saved, std::nullopt, QStringLiteral("me"), true},
      {&announce, std::nullopt, im_records::kAnnounceID, true},
      {&group, std::nullopt, QStringLiteral("me"), true},
      {&group, std::nullopt, QStringLiteral("bo"), false},
      {&clearing, std::nullopt, QStringLiteral("bo"), true},
      {&clearing, std::nullopt, QStringLiteral("me"), true},
  };
  for (const Case& c : cases) {
    // Set before the inputs are built, so the row holds whether the role is read then or when
    // mayDelete is called.
    channels->role = c.role;
    const SharedTabsInputs in = h->families().glue().sharedTabs(*c.thread, {});
    ASSERT_TRUE(in.mayDelete);
    EXPECT_EQ(in.mayDelete(from(c.sender)), c.may)
        << c.thread->id.toStdString() << " " << c.role.value_or("-").toStdString() << " " << c.sender.toStdString();
  }
}

TEST_F(SharedTabsInputsTest, ForwardingIsLeftOutWhereItIsNotAllowed) {
  auto h = hub();
  struct Case {
    const Thread* thread;
    bool blocked, blockedBy;
    std::optional<QString> role;
    bool forwards, offered;
  };
  // The group row has both blocks set and still forwards, as they name only "bo". The last two
  // rows differ just in role: with forwarding off, "sub" loses it and "owner" keeps it.
  const std::vector<Case> cases{
      {&direct, false, false, std::nullopt, true, true},
      {&direct, true, false, std::nullopt, true, false},
      {&direct, false, true, std::nullopt, true, false},
      {&group, true, true, std::nullopt, true, true},
      {&channel, false, false, QStringLiteral("sub"), true, true},
      {&channel, false, false, QStringLiteral("sub"), false, false},
      {&channel, false, false, QStringLiteral("owner"), false, true},
  };
  for (const Case& c : cases) {
    // Both sets are replaced for each row, with an empty one for false, so no block carries over
    // into the next.
    h->people().setBlockedPeers(c.blocked ? QSet<QString>{direct.id} : QSet<QString>{});
    h->people().setBlockedBy(c.blockedBy ? QSet<QString>{direct.id} : QSet<QString>{});
    channels->role = c.role;
    channels->forwards = c.forwards;
    // An empty callable is how the inputs say that forwarding is not offered.
    EXPECT_EQ(bool(h->families().glue().sharedTabs(*c.thread, {}).forward), c.offered)
        << c.thread->id.toStdString() << c.blocked << c.blockedBy << c.forwards;
  }
}

TEST_F(SharedTabsInputsTest, OnlyAPersonsChatOpensCommonGroupsAndDeletingTakesTheOneMessage) {
  auto h = hub();
  // The direct chat appears twice: unfiltered it opens common groups, but narrowed to the sender
  // "bo" it no longer does.
  for (const auto& [thread, sender, person] : std::vector<std::tuple<const Thread*, QString, bool>>{
           {&direct, "", true},
           {&direct, "bo", false},
           {&group, "", false},
           {&saved, "", false},
           {&channel, "", false},
           {&announce, "", false}}) {
    const SharedTabsInputs in = h->families().glue().sharedTabs(*thread, sender);
    EXPECT_EQ(bool(in.openGroup), person) << thread->id.toStdString() << " " << sender.toStdString();
    EXPECT_EQ(in.senderFilter, sender);
    EXPECT_TRUE(in.openMedia && in.jumpTo && in.remove && in.messages && in.nameOf && in.voice);
  }

  SharedTabsInputs in = h->families().glue().sharedTabs(direct, {});
  // The serial is compared with its value before the jump, since its start is not this test's
  // concern.
  const int serial = h->ui().jumpSerial;
  in.jumpTo(from(QStringLiteral("bo")));
  EXPECT_EQ(h->ui().jumpId, QStringLiteral("m-bo"));
  EXPECT_EQ(h->ui().jumpSerial, serial + 1);
  runTask(in.remove(from(QStringLiteral("bo"))));
  // One request holding one message: the outer list counts the calls, the inner one the messages
  // of a call.
  ASSERT_EQ(deleted.size(), 1);
  ASSERT_EQ(deleted[0].size(), 1);
  EXPECT_EQ(deleted[0][0].id, QStringLiteral("m-bo"));
}

}  // namespace
