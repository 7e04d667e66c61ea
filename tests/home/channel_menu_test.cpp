// A channel thread's header menu, its mute switch and leaving it, with the
// real channel family against the stand-in service.
#include <gtest/gtest.h>

#include "channel_store.h"
#include "channels/channel_client.h"
#include "group_fixture.h"
#include "home/families/home_channel_menu.h"
#include "home/ports/opening.h"
#include "home/ports/thread_menu.h"
#include "home/session/home_keys.h"
#include "home/session/threads_store.h"
#include "kit/l10n.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "home/session/home_window.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"

namespace {

using l10n::L;
using namespace std::chrono_literals;

// What a menu shows, as one line: labels, "|" for a divider, "!" after a
// danger entry.
QString shape(const QList<HomeMenuEntry>& entries) {
  // A divider becomes an item of its own ahead of its entry, while "!" is glued to its label. A
  // plain entry A followed by a danger entry B with dividerBefore gives "A | B!".
  QStringList out;
  for (const HomeMenuEntry& e : entries) {
    if (e.dividerBefore) out << QStringLiteral("|");
    out << e.label + (e.danger ? QStringLiteral("!") : QString());
  }
  return out.join(u' ');
}

// The ID and name are fixed, so rows of the menu table differ in their channel only by `isPublic`
// and `invite`. An empty `invite` stands for a channel that carries no code to share.
ChannelInfo channelOf(bool isPublic, const QString& invite) {
  ChannelInfo c;
  c.id = QStringLiteral("ch-0123456789ab");
  c.name = QStringLiteral("News");
  c.isPublic = isPublic;
  c.invite = invite;
  return c;
}

// Checks the menu as a pure function of channel, role and mute, with no home or service. Sharing
// needs a public channel with a code, as the last two rows show: the same visitor loses that entry
// when the code is empty. The owner of the private channel is passed as muted and still gets no
// mute entry, and an empty role means a visitor, who is offered joining instead of leaving.
TEST(ChannelHeaderMenu, EntriesFollowTheRoleTheKindAndTheMute) {
  // The expected labels are Chinese literals, so the language has to be pinned before the entries
  // are built. The nullopt call at the end takes the pin off again for later tests.
  l10n::qvApplyLang(l10n::QvLang::zh);
  struct Case {
    const char* name;
    ChannelInfo channel;
    const char* role;
    bool muted;
    const char* shown;
  };
  const QString code = QStringLiteral("abcdefghij");
  const Case cases[] = {
      {"owner of a public channel", channelOf(true, code), "owner", false, "搜索 频道资料 分享频道 | 删除频道!"},
      {"owner of a private channel", channelOf(false, QString()), "owner", true, "搜索 频道资料 邀请好友加入 | 删除频道!"},
      {"subscriber", channelOf(true, code), "sub", false, "搜索 频道资料 分享频道 免打扰 | 退订频道!"},
      {"muted subscriber of a private one", channelOf(false, QString()), "sub", true, "搜索 频道资料 打开通知 | 退订频道!"},
      {"visitor with a code", channelOf(true, code), "", false, "搜索 频道资料 分享频道 加入频道"},
      {"visitor without a code", channelOf(true, QString()), "", true, "搜索 频道资料 加入频道"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(HomeChannelMenu::entries(c.channel, QString::fromLatin1(c.role), c.muted)), QString::fromUtf8(c.shown))
        << c.name;
  }
  l10n::qvApplyLang(std::nullopt);
}

class ChannelMenuE2E : public group_test::GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
  }
  // `s`'s home with the real channel family, its channels synced.
  void channelHome(const Session& s) {
    // The previous home is destroyed before the next one is built, so two homes never run side by
    // side on this fixture.
    hub.reset();
    HomeEnvironment env = environment();
    env.fakes = fakes;
    // Left empty so that the home uses its real channel family, which these tests are about.
    env.neighbours.channels = {};
    hub = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    HomePageState* h = hub.get();
    // ASSERT_TRUE returns from this helper only, so a caller carries on after a failure here. It
    // also requires the helper to return void.
    ASSERT_TRUE(drive([h] { return h->families().start().polling(); }));
    run(hub->channelApi().syncChannels());
    // Toasts from starting up and syncing are dropped, which lets tests compare the whole list
    // with what their own action said.
    toasts.clear();
  }
  static QString keyOf(const ChannelInfo& c) { return HomeKeys::key(c.id, false); }
  int calls(const char* op) const { return requests(QStringLiteral("/svc/channel/") + QLatin1String(op)); }

  Session amy, bob;
};

// An owner's mute changes the thread and tells the user, but sends no mute request. The zero count
// is the point of the test, since the visible result is the same as for a subscriber.
TEST_F(ChannelMenuE2E, TheOwnersMuteStaysOnThisDevice) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Mine"), QString(), false));
  channelHome(amy);
  // Guards the dereference of find() after the action, and shows that the sync brought the thread
  // in.
  ASSERT_TRUE(hub->threads().find(keyOf(made)));
  run(hub->families().threadMenu().threadAction(keyOf(made), QStringLiteral("mute")));
  EXPECT_TRUE(hub->threads().find(keyOf(made))->muted);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已开启免打扰"))});
  EXPECT_EQ(calls("mute"), 0);
}

TEST_F(ChannelMenuE2E, ASubscribersMuteGoesThroughTheService) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QString(), true));
  runTask(ChannelApi(netLine, bob).join(made.id));
  channelHome(bob);
  // This is a toggle, so the result depends on the starting state: Bob has just joined and is not
  // muted, and one call must end in muted.
  run(hub->channelApi().toggleChannelMute(keyOf(made)));
  EXPECT_TRUE(hub->threads().find(keyOf(made))->muted);
  // The mute has to agree in three places: the thread in the list, the channel record the home
  // keeps, and Bob's subscription in the service's store.
  EXPECT_TRUE(hub->channelApi().channelOf(made.id)->muted);
  EXPECT_TRUE(localservice::ChannelStore::of(service.state()).open(made.id).subs.value(bob.userID).muted);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已开启免打扰"))});
}

// Bob only previews the channel here and never joins it. There is no subscription to give up, so
// removing the thread needs no confirmation, no toast and no request to leave or dismiss.
TEST_F(ChannelMenuE2E, APreviewsThreadGoesWithoutAQuestion) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QString(), true));
  channelHome(bob);
  hub->channelApi().openChannelInvite(made.invite);
  // Opening an invite is not awaited by its caller, so the test drives the event loop until the
  // preview's thread appears.
  ASSERT_TRUE(drive([&] { return hub->threads().find(keyOf(made)) != nullptr; }));
  int asked = 0;
  // Both hooks get a copy of the same lambda, and both copies count into the one `asked`, so a
  // question of either kind would be noticed.
  fakeWindow->onConfirm = fakeWindow->onConfirmTwice = [&](QString, QString, QString) -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  run(hub->families().threadMenu().threadAction(keyOf(made), QStringLiteral("delete")));
  EXPECT_FALSE(hub->threads().find(keyOf(made)));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
  EXPECT_EQ(calls("leave") + calls("dismiss"), 0);
}

TEST_F(ChannelMenuE2E, AFailedUnsubscribeKeepsTheChannelAndSaysWhy) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QString(), true));
  runTask(ChannelApi(netLine, bob).join(made.id));
  channelHome(bob);
  QStringList asked;
  fakeWindow->onConfirm = [&](QString title, QString text, QString action) -> QCoro::Task<bool> {
    asked << title << text << action;
    co_return true;
  };
  // The service refuses the leave.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    // Returning nullopt declines to answer, so the refusal applies to the leave path alone.
    if (!r.url.path().endsWith(QLatin1String("/channel/leave"))) return std::nullopt;
    const localservice::Reply refused = localservice::errorReply(localservice::errs::serverInternal(QStringLiteral("busy")));
    return net_client::HttpResponse{refused.status, refused.body};
  };
  // The same refused call is made directly first to learn the message a user should see. The
  // expected toast then follows the client's own error handling instead of a literal copied into
  // the test.
  const QString refusal = social_test::refusalOf(ChannelApi(netLine, bob).leave(made.id)).value().message;
  // Without this, an empty message could match an empty toast and the check below would prove
  // little.
  ASSERT_FALSE(refusal.isEmpty());
  run(hub->channelApi().leaveChannelThread(keyOf(made)));
  EXPECT_EQ(asked, (QStringList{L(QStringLiteral("退订频道")), L(QStringLiteral("退订后不再收到这个频道的内容。")),
                                L(QStringLiteral("退订"))}));
  EXPECT_EQ(toasts, QStringList{refusal});
  // Membership and thread must both survive, because removing them before the service agreed would
  // hide a channel Bob still follows.
  EXPECT_TRUE(hub->channelApi().joined(made.id));
  EXPECT_TRUE(hub->threads().find(keyOf(made)));
}

TEST_F(ChannelMenuE2E, DeletingTheOpenChannelAsksTwiceAndClosesIt) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Mine"), QString(), false));
  channelHome(amy);
  hub->families().opening().openThread(keyOf(made), false);
  ASSERT_EQ(hub->ui().activeKey, keyOf(made));
  QStringList asked;
  fakeWindow->onConfirmTwice = [&](QString title, QString text, QString action) -> QCoro::Task<bool> {
    asked << title << text << action;
    co_return true;
  };
  // Picks the last entry, which for an owner is the danger entry that deletes the channel.
  // Returning its `word` is how a choice gets back to the menu's caller.
  fakeWindow->onMenu = [](QList<HomeMenuEntry> entries, QRect) -> QCoro::Task<QString> {
    co_return entries.last().word;
  };
  run(hub->channelApi().channelHeaderMenu(keyOf(made), QRect()));
  // Each question adds three strings, so a list of exactly three also shows that the double
  // confirmation was requested once.
  EXPECT_EQ(asked, (QStringList{L(QStringLiteral("删除频道")),
                                L(QStringLiteral("删除后所有订阅者都看不到这个频道和里面的内容。")),
                                L(QStringLiteral("删除"))}));
  EXPECT_EQ(calls("dismiss"), 1);
  // The deleted channel was the open one, so the active key must be cleared along with the thread,
  // or the home would point at a thread that is gone.
  EXPECT_FALSE(hub->ui().activeKey);
  EXPECT_FALSE(hub->threads().find(keyOf(made)));
  EXPECT_FALSE(hub->channelApi().joined(made.id));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("频道已删除"))});
}

// Destroys the home between sending the leave and receiving its answer. The coroutine must still
// run to its end, and must not report through a home that no longer exists.
TEST_F(ChannelMenuE2E, TheHomeMayGoWhileTheLeaveIsHeld) {
  const ChannelInfo made = runTask(ChannelApi(netLine, amy).create(QStringLiteral("Open"), QString(), true));
  runTask(ChannelApi(netLine, bob).join(made.id));
  channelHome(bob);
  fakeWindow->onConfirm = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("/channel/leave")); };
  auto leaving = social_test::track(hub->channelApi().leaveChannelThread(keyOf(made)));
  // Waits until the request is really on its way; resetting the home earlier would test a
  // different moment.
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/channel/leave")) == 1; }));
  hub.reset();
  test_support::drainEvents();
  // The held request is released only now, after the home is gone. The size is read afresh on each
  // round, so requests added during the loop are covered too.
  for (int i = 0; i < http.sent.size(); ++i) {
    if (http.sent[i].pending()) http.pass(i);
  }
  ASSERT_TRUE(drive([&] { return leaving->done; }));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

}  // namespace
