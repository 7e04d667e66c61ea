// Channels and the announcements between two accounts on the stand-in:
// one creates a channel with a face, the other follows it, mutes it from
// the header menu and leaves it; the owner deletes it; a newer
// announcement reaches the other's poll.
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "announce_board.h"
#include "channel_store.h"
#include "channels/channel_client.h"
#include "channels/channel_pages.h"
#include "group_fixture.h"
#include "home/ports/alerts.h"
#include "home/session/home_keys.h"
#include "home/session/threads_store.h"
#include "home/views/home_order.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"

namespace {

using l10n::L;
using namespace std::chrono_literals;

// Notes each fired alert as thread key, "|" and body, so a test can compare alerts as plain
// strings. Raised alerts are ignored, and no thread has a face.
class NotedAlerts : public Alerts {
 public:
  explicit NotedAlerts(QStringList& noted) : noted_(noted) {}
  void raiseAlert(const Thread&, const TextMessage&) override {}
  void fireAlert(const QString& body, const QString& threadKey, const QString&, const QString&, const QString&,
                 const QString&, bool) override {
    noted_ << threadKey + u'|' + body;
  }
  QString faceOf(const QString&) const override { return QString(); }

 private:
  // A reference to the fixture's list, not a copy: the notes outlive the home that owns this
  // object, and the list must outlive the object.
  QStringList& noted_;
};

// Encodes an 8 by 8 single-colour image in memory, so the upload carries genuine PNG bytes without
// a file on disk. QBuffer writes straight into `bytes`, and has to be open before save() is
// called.
QByteArray smallPng() {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The session, ID and image are taken by value because the coroutine can still be suspended after
// its caller's variables are gone. `endpoints` is a reference, so it must live until the upload
// ends; here it belongs to the fixture.
QCoro::Task<QString> uploadAs(const Endpoints& endpoints, Session s, QString channelID, QByteArray png) {
  auto uploading = SocialApi(test_line::real(endpoints), s).uploadChannelBytes(std::move(channelID), std::move(png), QStringLiteral("image/png"),
                                                   QStringLiteral("channel.png"));
  const QString url = co_await std::move(uploading);
  co_return url;
}

class ChannelMenusE2E : public group_test::GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    // Set before a home is built, because channelHome() copies `fakes` into each environment. Each
    // home then gets its own NotedAlerts, all writing to the one `alerts` list.
    fakes.alerts = [this](HomePageState&) { return std::make_unique<NotedAlerts>(alerts); };
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    // Published before either home exists, so it is the older announcement that a first poll finds
    // already there.
    localservice::AnnounceBoard::of(service.state()).publish(QStringLiteral("old"), QStringLiteral("hello"), kFirst);
  }
  void channelHome(const Session& s) {
    hub.reset();
    HomeEnvironment env = environment();
    env.fakes = fakes;
    env.neighbours.channels = {};
    hub = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    HomePageState* h = hub.get();
    ASSERT_TRUE(drive([h] { return h->families().start().polling(); }));
    run(hub->channelApi().syncChannels());
    // Events still queued by the sync are delivered before the lists are cleared; otherwise a late
    // toast or alert would be counted against the test's first action.
    test_support::drainEvents();
    toasts.clear();
    alerts.clear();
  }
  // The header menu of the channel's thread, picking `word`.
  void pickInMenu(const QString& key, const QString& word) {
    // The hook returns `word` without looking at the entries, so this tests what a choice does,
    // not whether the menu offers it. `word` is captured by value because the hook stays installed
    // after this method returns.
    fakeWindow->onMenu = [word](QList<HomeMenuEntry>, QRect) -> QCoro::Task<QString> { co_return word; };
    run(hub->channelApi().channelHeaderMenu(key, QRect()));
  }

  // The later announcement uses this value plus 1000, which is what makes it the newer of the two.
  static constexpr qint64 kFirst = 1'600'000'000'000;
  Session amy, bob;
  QStringList alerts;
};

// One long story whose parts depend on each other. Each channelHome() replaces the home with one
// for the other account, while the service keeps its state, so what one account did is what the
// other finds at its next sync.
TEST_F(ChannelMenusE2E, MadeFollowedMutedLeftDeletedAndAnnounced) {
  // Amy makes a channel with a face through the creation page's steps.
  channelHome(amy);
  // The length of the log before the action, so that requests from starting the home are left out
  // of the count below.
  const qsizetype mark = service.requestLog().size();
  // Plays the creation page: it runs the page's real steps and hands back the new channel as the
  // page's result. Checks in here are EXPECT ones because a fatal ASSERT expands to a plain
  // `return`, which a coroutine may not contain.
  fakeWindow->onPushPage = [this](QString kind, QString) -> QCoro::Task<std::optional<std::any>> {
    EXPECT_EQ(kind, QStringLiteral("createChannel"));
    ChannelApi api(netLine, amy);
    const Session me = amy;
    auto making = channel_pages::createChannel(
        api, [this, me](QString id, QByteArray png) { return uploadAs(endpoints, me, std::move(id), std::move(png)); },
        {QStringLiteral("Lake Notes"), QStringLiteral("walks"), true, smallPng()});
    const channel_pages::ChannelMade made = co_await std::move(making);
    EXPECT_FALSE(made.faceFailed);
    co_return std::any(made.channel);
  };
  run(hub->channelApi().createChannel());
  ASSERT_EQ(hub->channelApi().listedChannels().size(), 1);
  const ChannelInfo channel = hub->channelApi().listedChannels().first();
  const QString key = HomeKeys::key(channel.id, false);
  // A face on the listed channel shows that the upload's result reached the home's own list, and
  // not just the service.
  EXPECT_FALSE(channel.face.isEmpty());
  EXPECT_GE(requestsSince(mark, QStringLiteral("/svc/channel/upload")), 1);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("频道已创建"))});
  EXPECT_EQ(hub->ui().activeKey, key);
  const QList<const Thread*> list = HomeOrder(*hub).sortedThreads(QString());
  ASSERT_FALSE(list.isEmpty());
  // The new channel must sort to the top of the list although nothing has been posted in it.
  EXPECT_EQ(list.first()->key(), key);

  // Bob follows it, mutes it from the header menu, then leaves it.
  runTask(ChannelApi(netLine, bob).join(channel.id));
  channelHome(bob);
  ASSERT_TRUE(hub->threads().find(key));
  pickInMenu(key, QStringLiteral("mute"));
  EXPECT_TRUE(hub->threads().find(key)->muted);
  // Read from the service's own store, since the thread's flag alone would not show that the mute
  // had been sent.
  EXPECT_TRUE(localservice::ChannelStore::of(service.state()).open(channel.id).subs.value(bob.userID).muted);
  fakeWindow->onConfirm = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
  pickInMenu(key, QStringLiteral("leave"));
  EXPECT_FALSE(hub->threads().find(key));
  EXPECT_FALSE(localservice::ChannelStore::of(service.state()).open(channel.id).subs.contains(bob.userID));
  // Toasts are not cleared between the two picks, so this checks their order as well as their
  // text.
  EXPECT_EQ(toasts, (QStringList{L(QStringLiteral("已开启免打扰")), L(QStringLiteral("已退订"))}));

  // Amy deletes it, asked twice.
  channelHome(amy);
  int asked = 0;
  fakeWindow->onConfirmTwice = [&asked](QString, QString, QString) -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  // The owner's entry carries the same word as a subscriber's. The role decides what follows: a
  // double confirmation and a dismiss request here, a single question and a leave for Bob.
  pickInMenu(key, QStringLiteral("leave"));
  EXPECT_EQ(asked, 1);
  // Counted from the start of the log, so it also shows that Bob's leaving never sent a dismiss.
  EXPECT_EQ(requestsSince(0, QStringLiteral("/svc/channel/dismiss")), 1);
  EXPECT_TRUE(hub->channelApi().listedChannels().isEmpty());
  EXPECT_FALSE(hub->threads().find(key));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("频道已删除"))});

  // A newer announcement reaches Bob's poll.
  channelHome(bob);
  const QString announceKey = HomeKeys::key(QStringLiteral("pavlor-official"), false);
  // Waits for the old announcement to arrive before the new one is published. If both came in one
  // poll, the unread count below could not tell them apart.
  ASSERT_TRUE(drive([&] { return hub->threads().find(announceKey) && !hub->threads().find(announceKey)->messages.isEmpty(); }));
  // The announcement that was there before Bob's home started does not count as unread.
  EXPECT_EQ(hub->threads().find(announceKey)->unread, 0);
  localservice::AnnounceBoard::of(service.state()).publish(QStringLiteral("new"), QStringLiteral("news"), kFirst + 1000);
  ASSERT_TRUE(drive([&] { return hub->threads().find(announceKey)->unread == 1; }, 1s));
  // The list holds one entry, so the new announcement alerted once and the old one left nothing in
  // it.
  EXPECT_EQ(alerts, QStringList{announceKey + QStringLiteral("|news")});
}

}  // namespace
