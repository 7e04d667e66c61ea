#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "calls/call_native.h"
#include "core/call_signal.h"
#include "core/native_channels.h"
#include "core/platform_bridge_io.h"
#include "core/thread_store.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "core/shadow_inbox.h"
#include "home/session/traffic_store.h"
#include "home/families/home_handover.h"
#include "home/families/home_standing.h"
#include "home/ports/events.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/session/home_slots.h"
#include "home/session/threads_store.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "social/social_api.h"
#include "social/social_client_state.h"
#include "account_fakes.h"
#include "home_fixture.h"
#include "traffic_fakes.h"
#include "media/voice_playback.h"
#include "kit/l10n.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/json_read.h"
#include "core/owner_scope.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "home/session/home_routes.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "media/media_clip.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "moments/home_moments.h"

namespace {

using home_fixture::HomeTest;
using json_read::Json;
using l10n::L;

using home_fixture::text;

// The message goes from p to me at time 1 with seq 0, so it looks like an unnumbered message from
// the peer, and only the service kind and the body set one case apart from another.
TextMessage service(const QString& id, const QString& kind, const QString& body = QStringLiteral("x")) {
  TextMessage m = text(id, QStringLiteral("p"), QStringLiteral("me"), 1, 0, body);
  m.serviceKind = kind;
  return m;
}

// Puts the encoded signal in the message body, with p as sender both in the signal and on the
// message. The call engine compares the two, so a test that wants a mismatch has to overwrite
// sendID afterwards. The seconds are left at 0 except where a finished call needs a length.
TextMessage call(const QString& id, const QString& action, const QString& callID, qint64 seconds = 0) {
  CallSignal s;
  s.action = action;
  s.callID = callID;
  s.from = QStringLiteral("p");
  s.to = QStringLiteral("me");
  s.seconds = seconds;
  return service(id, QStringLiteral("call"), s.encode());
}

// Stand-ins for the liveness, unread and staging families that tell
// `heard` of their ticks, badge syncs and notices.
// The traffic families replaced by ones that tell `heard` what reached them;
// the rest of `fakes` is kept.
FamilyFakes heardBy(const traffic_fakes::Heard& heard, FamilyFakes fakes) {
  // Each factory holds its own copy of the listener, because the hub runs the factories later,
  // when the reference passed in may be gone. Whatever the listener itself captures by reference
  // must still outlive the hub.
  fakes.liveness = [heard](HomePageState&) { return std::make_unique<traffic_fakes::TickedLiveness>(heard); };
  fakes.unread = [heard](HomePageState&) { return std::make_unique<traffic_fakes::BadgeUnread>(heard); };
  fakes.staging = [heard](HomePageState&) { return std::make_unique<traffic_fakes::NoticedStaging>(heard); };
  return fakes;
}

// Order and repeats are kept, so comparing the result checks the sequence of a list as well as its
// members.
QStringList idsOf(const QList<TextMessage>& messages) {
  QStringList out;
  for (const TextMessage& m : messages) out << m.id;
  return out;
}

// ------------------------------------------------------------ wiring

// The stand-ins a hub fills its environment's gaps with are its own: one
// hub's clip, rail and downloads never reach another, and what the
// environment gave is kept.
TEST(NeighbourDefaults, FillOnlyTheGapsAndKeepEachHoldersOwn) {
  FakeClock clock;
  home_fixture::FakeRail rail;
  home_fixture::FakeDownloads downloads;
  MediaClip clip(clock);
  HomeNeighbours given;
  given.rail = &rail;
  given.downloads = &downloads;
  given.mediaClip = &clip;

  NeighbourDefaults mine, theirs;
  const HomeNeighbours kept = mine.complete(given, clock);
  EXPECT_EQ(kept.rail, &rail);
  EXPECT_EQ(kept.downloads, &downloads);
  EXPECT_EQ(kept.mediaClip, &clip);
  // The environment gave neither of these, so they have to be filled in although the three given
  // members are left alone.
  EXPECT_TRUE(kept.moments && kept.calls);

  const HomeNeighbours a = mine.complete({}, clock);
  const HomeNeighbours again = mine.complete({}, clock);
  const HomeNeighbours b = theirs.complete({}, clock);
  ASSERT_TRUE(a.rail && a.downloads && a.mediaClip && b.rail && b.downloads && b.mediaClip);
  EXPECT_TRUE(a.moments && a.calls);
  // One holder completes to the same stand-ins every time.
  EXPECT_EQ(again.rail, a.rail);
  EXPECT_EQ(again.downloads, a.downloads);
  EXPECT_EQ(again.mediaClip, a.mediaClip);
  EXPECT_NE(a.rail, b.rail);
  EXPECT_NE(a.downloads, b.downloads);
  EXPECT_NE(a.mediaClip, b.mediaClip);

  // A copy in one holder's clip is offered there only, for as long as the
  // clock it was given says.
  TextMessage photo;
  photo.mediaKind = QStringLiteral("image");
  photo.mediaURL = QStringLiteral("https://x/p.jpg");
  a.mediaClip->copy(photo);
  EXPECT_TRUE(a.mediaClip->offerIn(QStringLiteral("u:bob")));
  EXPECT_FALSE(b.mediaClip->current().has_value());
  // One millisecond past the offer's length is the first moment at which the copy surely no longer
  // counts, so the same question that was answered yes above is now answered no.
  clock.advance(std::chrono::milliseconds(MediaClip::kOfferMs + 1));
  EXPECT_FALSE(a.mediaClip->offerIn(QStringLiteral("u:bob")));
}

TEST_F(HomeTest, HubsMadeAndRemovedMidFlightLeaveNothingBehind) {
  pushID = QStringLiteral("rid-1");
  int ticks = 0;
  // Matching the start of the word counts both the plain "presence" of a tick and the forced
  // "presence!", so neither kind can slip past the zero expected at the end.
  const traffic_fakes::Heard counting = [&](const QString& word) { ticks += word.startsWith(u"presence") ? 1 : 0; };
  for (int round = 0; round < 50; ++round) {
    // Hub and environment are made anew inside the loop, so each hub is destroyed at the end of
    // its round with its dial, its registration and its save still under way.
    HomeEnvironment env = environment();
    env.fakes = heardBy(counting, env.fakes);
    auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                               std::move(env));
    hub->gateway().connect();        // dialling, never answered
    hub->cache().registerPush();     // its request held by the stand-in
    hub->cache().remember();         // a save asked in the same turn
    // Odd rounds let the queued work start before the hub goes, even rounds destroy it with that
    // work still in the queue. Both moments of removal are thus covered 25 times each.
    if (round % 2) test_support::drainEvents();
    // The slot is shared by the hubs, so it is checked by owner number: being filled is not
    // enough, it must be filled by the hub of this round.
    ASSERT_TRUE(home_slots::holds(lockSlot, hub->ownerNumber()));
  }
  test_support::drainEvents();
  EXPECT_EQ(dials, 50);
  EXPECT_EQ(shuts, 50) << "every gateway closed its socket";
  EXPECT_FALSE(lockSlot);
  EXPECT_FALSE(inboxes->onAlert);
  EXPECT_FALSE(inboxes->onGone);
  EXPECT_EQ(hostLine.events.listenerCount(), 0u);
  // The push registrations outlive their hub until their own limits end
  // them; nothing of the hubs is left after that.
  clock.advance(ChatApi::kRequestTimeout);
  test_support::drainEvents();
  EXPECT_EQ(clock.pendingTimers(), 0) << clock.msToNextTimer();
  // Far longer than a ticker needs: the event source test below hears a round after five seconds,
  // so a single ticker left over from the 50 hubs would show up in the count.
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(ticks, 0) << "no ticker outlives its hub";
  EXPECT_EQ(rail.attached, nullptr);
  // Late answers find their owners gone: no registration goes on to its
  // next step.
  EXPECT_GE(http.held.size(), 50);
  for (HeldClient::Call& held : http.held) HeldClient::answer(&held, R"({"errCode":0,"data":{}})");
  test_support::drainEvents();
  // A registration that is answered goes on to the keep request, as the lock test at the end
  // shows. Its absence here proves that the steps after the answer stopped with their hub.
  EXPECT_EQ(http.waiting(QStringLiteral("/push/device/keep")), nullptr);
}

// The families' two bounds: what works for the window ends once the
// removal began; what the removal itself runs ends only with the hub.
TEST_F(HomeTest, TheHubsBoundsEndWithItsRemovalOrItsEnd) {
  auto hub = make(QStringLiteral("me"));
  // The bounds are plain values held by the test, so they can still be asked after the hub is
  // gone. That is what makes them usable in work that may resume late.
  const OwnerBound shown = hub_guard::whileShown(*hub);
  const OwnerBound alive = hub_guard::whileAlive(*hub);
  EXPECT_TRUE(shown.holds() && alive.holds());
  // Requests are cancelled after the removal began and before the hub goes.
  std::optional<std::pair<bool, bool>> duringRemoval;
  // The hook runs while the hub is being taken down and records both bounds at that moment. The
  // optional it fills starts empty, so a hook that never ran fails the assert below instead of
  // passing for two false values.
  ScopeHook hook = hub->scope().onCancel([&] { duringRemoval.emplace(shown.holds(), alive.holds()); });
  hub.reset();
  ASSERT_TRUE(duringRemoval);
  EXPECT_FALSE(duringRemoval->first);
  EXPECT_TRUE(duringRemoval->second);
  EXPECT_FALSE(shown.holds() || alive.holds());
  // The second way to ask the bound: holds() answers false, while check() throws, so a task that
  // calls it ends at that point instead of going on with a hub that is gone.
  EXPECT_THROW(alive.check(), OwnerGone);
}

TEST_F(HomeTest, RemovingAnOlderHubLeavesTheNewerOnesHooks) {
  auto older = make(QStringLiteral("me"));
  auto newer = make(QStringLiteral("me"));
  // By now the newer hub has taken over the shared slots. The older one's removal may clear a slot
  // only if its own owner number is still in it, otherwise the account on screen would lose its
  // lock, alert and rail hooks.
  older.reset();
  const quint64 owner = newer->ownerNumber();
  EXPECT_TRUE(home_slots::holds(lockSlot, owner));
  EXPECT_TRUE(home_slots::holds(inboxes->onAlert, owner));
  EXPECT_TRUE(home_slots::holds(inboxes->onGone, owner));
  // One listener rather than two shows that the older hub did take its own away, while the checks
  // above show that it took nothing else.
  EXPECT_EQ(hostLine.events.listenerCount(), 1u);
  EXPECT_EQ(rail.attached, newer.get());
  newer.reset();
  EXPECT_EQ(hostLine.events.listenerCount(), 0u);
  EXPECT_FALSE(inboxes->onAlert);
  EXPECT_FALSE(lockSlot);
}

// Two accounts' homes in one process: what one account's client holds
// (its profile write queue, the stamp of its writes, the push preferences
// it sent) is its own, and goes with its home.
TEST_F(HomeTest, TwoAccountsHomesKeepTheirClientsApart) {
  auto ann = make(QStringLiteral("ann"));
  auto bob = make(QStringLiteral("bob"));
  // Both accounts' requests land in the same held list with the same path, so the user ID in the
  // body is what tells them apart. Settled calls are passed over, which makes nullptr mean that no
  // read of this account is still waiting.
  const auto ownRead = [&](const QString& userID) -> HeldClient::Call* {
    for (HeldClient::Call& call : http.held) {
      if (!call.reply->settled() && call.request.url.path().endsWith(u"/user/get_users_info") &&
          call.request.body.contains(userID.toUtf8()))
        return &call;
    }
    return nullptr;
  };
  // The first write starts by reading the account's own record and the second has to wait behind
  // it. That leaves one write in flight and one queued, the state the removal further down needs.
  ann->social().updateProfile(QStringLiteral("first"), QStringLiteral("Ann"));
  ann->social().updateProfile(QStringLiteral("second"), QStringLiteral("Ann"));
  test_support::drainEvents();
  ASSERT_NE(ownRead(QStringLiteral("ann")), nullptr);
  // Two writes asked still make a single entry here, so this counts neither writes nor requests.
  EXPECT_EQ(ann->social().client()->profiles.size(), 1);
  EXPECT_EQ(bob->social().client()->profiles.size(), 0) << "bob's queue holds nothing of ann's";

  const QByteArray annRecord = R"({"errCode":0,"data":{"usersInfo":[{"userID":"ann","nickname":"Ann"}]}})";
  // Answering the read lets the first write go on to its update request, which is held next. The
  // stamp checked below is therefore set while the update is still unanswered.
  HeldClient::answer(ownRead(QStringLiteral("ann")), annRecord);
  test_support::drainEvents();
  ASSERT_NE(http.waiting(QStringLiteral("/user/update_user_info")), nullptr);
  EXPECT_GT(ann->social().profileWrittenAt(), 0);
  EXPECT_EQ(bob->social().profileWrittenAt(), 0) << "ann's write is not taken for an echo of bob's";

  // Ann's home goes with its second write still queued: nothing of it is
  // sent later, under any account.
  ann.reset();
  // In a living home this answer would end the first write and start the second, whose first step
  // is another read of ann's record. That is why the next check looks for such a read and not for
  // an update.
  HeldClient::answer(http.waiting(QStringLiteral("/user/update_user_info")), R"({"errCode":0,"data":{}})");
  test_support::drainEvents();
  EXPECT_EQ(ownRead(QStringLiteral("ann")), nullptr) << "the queued write ended with its home";
  bob->social().updateProfile(QStringLiteral("mine"), QStringLiteral("Bob"));
  test_support::drainEvents();
  EXPECT_NE(ownRead(QStringLiteral("bob")), nullptr) << "bob's write waits for nobody";
  // Bob's write has got only as far as its read, which nobody has answered, so an update request
  // seen here could only come from ann's queue.
  EXPECT_EQ(http.waiting(QStringLiteral("/user/update_user_info")), nullptr);

  // The push preferences one home sent do not stand for the next home of
  // the same account.
  bob->startup().markBooted();
  // Preferences are held back until start-up has ended, so the hub has to be marked as booted
  // first or there would be no request to find.
  bob->cache().syncPushPrefs();
  HeldClient::Call* prefs = http.waiting(QStringLiteral("/push/prefs"));
  ASSERT_NE(prefs, nullptr);
  HeldClient::answer(prefs, R"({"errCode":0,"data":{}})");
  test_support::drainEvents();
  // The signature of what was sent is noted once the service has accepted it. It is what lets a
  // later sync of unchanged preferences be skipped.
  EXPECT_TRUE(bob->cache().pushPrefsSent().signature.has_value());
  // Made while bob's first home still exists, so the empty signature shows that the note is kept
  // per home and not per account.
  auto again = make(QStringLiteral("bob"));
  EXPECT_FALSE(again->cache().pushPrefsSent().signature.has_value());
}

TEST_F(HomeTest, TheAccountsLineNamesTheServiceItsEnvironmentNames) {
  // The environment carries only a pointer to these, and the check compares addresses, so the
  // object is declared before the hub and outlives it.
  const Endpoints elsewhere({QStringLiteral("https://api.elsewhere.example"),
                                    QStringLiteral("api.elsewhere.example"), QStringLiteral("elsewhere.example")});
  HomeEnvironment env = environmentWith({});
  env.endpoints = &elsewhere;
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("ann")), QString(), false,
                                             std::move(env));
  EXPECT_EQ(&hub->line().endpoints(), &elsewhere);
  HomeEnvironment unnamed = environmentWith({});
  // With no endpoints given the hub still has a line, but the address it builds has an empty host.
  // There is no built-in service that it falls back to.
  unnamed.endpoints = nullptr;
  auto bob = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("bob")), QString(), false,
                                             std::move(unnamed));
  EXPECT_TRUE(bob->line().endpoints().im(QStringLiteral("/user/get_users_info")).host().isEmpty())
      << "none named: no service is reached";
}

TEST_F(HomeTest, ADialingGatewayLeavesNoTimer) {
  auto hub = make(QStringLiteral("me"));
  // The requests the stand-in holds end first: their limits are theirs,
  // not the hub's.
  http.failAll();
  test_support::drainEvents();
  // The exact count is the base for the rest of the test: a new timer that runs while a hub is
  // idle has to be added to this number on purpose.
  EXPECT_EQ(clock.pendingTimers(), 2) << "crash notes and the ticker";
  hub->gateway().connect();
  // Kept only for the failure message, where it tells how many timers were running during the
  // dial.
  const int dialing = clock.pendingTimers();
  hub.reset();
  test_support::drainEvents();  // the closed gateway ends its dial from the event loop
  // Requests still held keep a timer each for their limit. Failing them leaves only timers that
  // the hub or its gateway forgot, so the expected count can be exactly 0.
  http.failAll();
  test_support::drainEvents();
  EXPECT_EQ(clock.pendingTimers(), 0) << dialing;
}

// What the event sources reach in the families, each noted as heard.
class HeardEvents : public Events {
 public:
  // The note list belongs to the test and is held by reference, so it has to be declared before
  // the hub that owns this object.
  explicit HeardEvents(QStringList& heard) : heard_(heard) {}
  // Only the first message is noted, which is enough for single events but needs a list that is
  // not empty. The same holds for the revoked IDs.
  void onMessages(const QList<TextMessage>& m) override { heard_ << "message " + m.first().id; }
  void onRevoked(const QStringList& ids) override { heard_ << "revoked " + ids.first(); }
  void onLink(bool up) override { heard_ << QStringLiteral("link %1").arg(up); }
  void openFromAlert(const QString& target) override { heard_ << "open " + target; }

 private:
  QStringList& heard_;
};

// Replaces the reaction to being kicked and nothing else, so the other standing rules run as they
// do in the real family.
class HeardKick : public HomeStanding {
 public:
  HeardKick(HomePageState& hub, QStringList& heard) : HomeStanding(hub), heard_(heard) {}
  void onKicked() override { heard_ << "kicked"; }

 private:
  QStringList& heard_;
};

// Built on the quiet start-up so that the hub still reaches booted() by itself, while a change of
// network is written down instead of acted on.
class HeardNetwork : public home_fixture::QuietStartup {
 public:
  HeardNetwork(HomePageState& hub, QStringList& heard) : QuietStartup(hub), heard_(heard) {}
  void onNetwork(bool usable) override { heard_ << QStringLiteral("network %1").arg(usable); }

 private:
  QStringList& heard_;
};

TEST_F(HomeTest, EventSourcesReachTheirFamilies) {
  QStringList heard;
  HomeEnvironment env = environment();
  env.fakes = heardBy([&](const QString& word) { heard << word; }, env.fakes);
  env.fakes.events = [&](HomePageState&) { return std::make_unique<HeardEvents>(heard); };
  env.fakes.standingRules = [&](HomePageState& hub) { return std::make_unique<HeardKick>(hub, heard); };
  env.fakes.start = [&](HomePageState& hub) { return std::make_unique<HeardNetwork>(hub, heard); };
  env.fakes.reads = home_fixture::standIn<home_fixture::FakeReads>([&](home_fixture::FakeReads& r) {
    r.whenRemoteRead = [&](const QString& thread, const QString& to) { heard << "read " + thread + " " + to; };
  });
  env.fakes.accounts = home_fixture::standIn<home_fixture::FakeAccounts>([&](home_fixture::FakeAccounts& a) {
    a.whenShadowAlert = [&](const QString& title) { heard << "alert " + title; };
  });
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
  // The cast holds because environment() supplies a FakeCalls. A test that puts another kind of
  // engine into neighbours.calls cannot use it.
  static_cast<home_fixture::FakeCalls&>(hub->calls()).onSettleAway = [&] { heard << "away"; };
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  test_support::drainEvents();

  // One round of the ticker. The words come from different families, so the fixed order also shows
  // that a single ticker walks through them one after the other, with the call check between
  // presence and desk.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(heard, (QStringList{"presence", "away", "desk", "seen"})) << "the ticker, in its order";
  heard.clear();

  // The nine sources are set off in the same order as the words expected below, so an event that
  // is lost, doubled or delivered out of turn changes the list.
  emit hub->gateway().messages(text("m1", "p", "me", 1));
  emit hub->gateway().revoked(QStringLiteral("m0"));
  emit hub->gateway().kicked();
  // The number is just carried through and has to come back unchanged in the notice.
  emit hub->gateway().noticed(1501);
  emit hub->gateway().link(true);
  ASSERT_TRUE(hostLine.tell("openThread", engine::EncodableValue("u:p")));
  // Booleans are noted as digits, so false is expected as "network 0" and the link that came up
  // above as "link 1".
  ASSERT_TRUE(hostLine.tell("netChanged", engine::EncodableValue(false)));
  ASSERT_TRUE(hostLine.tell("pushRead", engine::encodableMap({{"thread", "u:p"}, {"to", "a,b"}})));
  inboxes->onAlert(QStringLiteral("Other"), {}, {}, {}, {}, {});
  EXPECT_EQ(heard, (QStringList{"message m1", "revoked m0", "kicked", "notice 1501", "link 1", "open u:p",
                                "network 0", "read u:p a,b", "alert Other"}));
  heard.clear();

  QSignalSpy toasts(hub.get(), &HomePageState::toastRequested);
  // The word "blocked" has a message of its own, which asks for another tap. Whatever else the
  // player reports falls back to the general message that the clip cannot be played.
  hub->voice().onError(QStringLiteral("blocked"));
  hub->voice().onError(QStringLiteral("anything"));
  ASSERT_EQ(toasts.count(), 2);
  EXPECT_EQ(toasts[0][0].toString(), L(QStringLiteral("浏览器没有让声音播放，请再点一下")));
  EXPECT_EQ(toasts[1][0].toString(), L(QStringLiteral("这段语音放不了")));

  // The rail may have been refreshed while the hub was set up, so the change is measured against
  // the count at this point.
  const int refreshes = rail.refreshes;
  emit hub->moments().badgeChanged();
  EXPECT_EQ(rail.refreshes, refreshes + 1);
  QMap<QString, int> unread{{QStringLiteral("b@example.com"), 3}};
  inboxes->unread().set(unread);
  test_support::drainEvents();
  EXPECT_EQ(heard, QStringList{"badge"}) << "the other accounts' unread total";
  // Taking the unread total back is a change too and may be heard as another badge. It is drained
  // and cleared here so that it does not run into the last check.
  inboxes->unread().set({});
  test_support::drainEvents();
  heard.clear();

  QSignalSpy repaints(hub.get(), &HomePageState::changed);
  // A change in the call engine has to show on the home screen, so it is passed on as the hub's
  // own signal, once, by the end of the turn.
  emit hub->calls().changed();
  test_support::drainEvents();
  EXPECT_EQ(repaints.count(), 1);
}

TEST_F(HomeTest, RemovalLeavesACallAndTellsTheDesktopInactive) {
  {
    auto hub = make(QStringLiteral("me"));
    // Gives the removal a call that it has to leave, which callsLeft counts further down. The hub
    // goes at the end of this inner block.
    static_cast<home_fixture::FakeCalls&>(hub->calls()).calling = true;
    // The desktop is marked as active first, because telling it to be inactive means something
    // only after that.
    hub->traffic().setDeskActive(true);
    // A push-read waiting for its quiet when the hub goes is never told.
    hub->families().reads().tellRead(QStringLiteral("u:p"), 5);
  }
  // A full minute gives a push-read that had outlived the hub ample time to be sent, so finding
  // none is a real result and not just a matter of looking too early.
  clock.advance(std::chrono::minutes(1));
  test_support::drainEvents();
  EXPECT_EQ(http.waiting(QStringLiteral("/push/read")), nullptr);
  EXPECT_EQ(callsLeft, 1);
  HeldClient::Call* desk = http.waiting(QStringLiteral("/push/desk"));
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(json_read::parse(QString::fromUtf8(desk->request.body))["active"], false);
}

// A call engine whose leave waits on the clock, then reads itself and the
// gateway it was made with.
class SlowLeavingCalls : public home_fixture::FakeCalls {
 public:
  // The results are written to variables of the test, since the engine is destroyed before they
  // are read. The timers and the gateway are kept as references and used only after the sleep.
  SlowLeavingCalls(TimerSource& timers, ImGateway& gateway, int& left, bool& gone)
      : FakeCalls(left), timers_(timers), gateway_(gateway), left_(left), gone_(gone) {}
  ~SlowLeavingCalls() override { gone_ = true; }
  // Claims a call in progress from the start, so that removing the hub has to ask this engine to
  // leave.
  bool inCall() const override { return true; }
  QCoro::Task<void> leave() override {
    // The point where the engine could be lost: the hub is destroyed while this waits, and the
    // lines below then touch members of the engine and the gateway. Both objects have to be kept
    // until the task has ended.
    co_await timers_.sleep(std::chrono::seconds(1));
    ++leaves_;
    // Writes the result only if the gateway can still be asked and says that it is closed. In the
    // test leaves_ goes from 0 to 1 and alive() is false, so left becomes 1; with a gateway still
    // open it would stay 0.
    if (!gateway_.alive()) left_ = leaves_;
  }

 private:
  TimerSource& timers_;
  ImGateway& gateway_;
  int& left_;
  bool& gone_;
  int leaves_ = 0;
};

TEST_F(HomeTest, ACallLeftAtRemovalKeepsItsEngineUntilTheLeaveSettles) {
  int left = 0;
  bool gone = false;
  HomeEnvironment env = environment();
  // Replaces the fixture's call engine and hands it the hub's own gateway, whose lifetime is
  // tested along with the engine's.
  env.neighbours.calls = [&](ImGateway& gateway, const Session&, NetLine, CallNative*) {
    return std::make_unique<SlowLeavingCalls>(clock, gateway, left, gone);
  };
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
  hub.reset();
  // Checked before the clock moves, so the hub is already gone while the leave is still in its
  // sleep. An engine destroyed together with the hub would have set the flag by now.
  EXPECT_FALSE(gone) << "the engine is still leaving";
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(left, 1) << "the leave resumed on a live engine and gateway";
  EXPECT_TRUE(gone) << "and the engine went once it settled";
}

// The host's end of "pavlor/call", for as long as a test lasts.
class CallHost {
 public:
  CallHost() {
    // Joins the two messengers back to back, so what one side sends arrives at the other as it
    // would between the application and its host.
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    channel_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kCall);
    // Notes the name of each method the application calls and answers with success, so no call
    // made by the application is left waiting for the host.
    channel_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      asked << QString::fromStdString(call.method);
      result->success();
    });
    native = std::make_unique<CallNative>(&appEnds_->channels);
    // As the application's entry does, before any account is shown.
    native->listen();
  }
  // Taken down from the user to what it uses: the native side works on the channels in appEnds_,
  // so it goes first. The two messengers are declared before the rest and are destroyed last,
  // after this body.
  ~CallHost() {
    native.reset();
    channel_.reset();
    appEnds_.reset();
  }
  void event(const std::string& method, const engine::EncodableValue& argument = {}) {
    // Draining afterwards means that the event has been handled, or put on hold, by the time this
    // returns. Tests can check the effect on the next line.
    channel_->invokeMethod(method, argument);
    test_support::drainEvents();
  }

  // Also filled while CallNative is being set up, so tests look for a method in it instead of
  // comparing the whole list.
  QStringList asked;  // the methods the application called, in order

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> channel_;

 public:
  std::unique_ptr<CallNative> native;
  // Counts the host's calls that are kept because nobody takes them yet, which is how a test sees
  // that an event is waiting and not lost.
  std::size_t held() const { return appEnds_->channels.heldCallCount(); }
};

TEST_F(HomeTest, TheHostsCallEventsReachTheShownAccountsCallEngine) {
  CallHost host;
  // Only a pointer is handed over, so the host is declared before the hubs and outlives them.
  callNative = host.native.get();
  // All three events arrive before any account is shown. They have to be kept and passed on when
  // the first hub appears, since a call can be what started the application.
  host.event("invite", engine::encodableMap({{"callID", "c1"}}));
  host.event("voipToken", engine::EncodableValue("tok-1"));
  host.event("mute", engine::EncodableValue(true));

  auto older = make(QStringLiteral("me"));
  // Two of the three waiting events reach the engine, in the order in which they came. The token
  // is not among them: it turns into a request to the service, checked next. An entry is the
  // method, a bar and the argument as JSON.
  EXPECT_EQ(static_cast<home_fixture::FakeCalls&>(older->calls()).hostEvents,
            QStringList({R"(invite|{"callID":"c1"})", "mute|true"}));
  test_support::drainEvents();
  HeldClient::Call* voip = http.waiting(QStringLiteral("/call/voip"));
  ASSERT_NE(voip, nullptr) << "the push token is tied to the account shown";
  const Json body = json_read::parse(QString::fromUtf8(voip->request.body));
  EXPECT_EQ(body.dump(), Json({{"userID", "me"}, {"token", "tok-1"}}).dump());

  // An account switch shows the newer account before the older one goes.
  auto newer = make(QStringLiteral("you"));
  older.reset();
  // Reaches the newer engine although the older hub was removed last, so that removal did not take
  // away the handler the newer hub had set. With no argument, nothing follows the bar.
  host.event("hangup");
  EXPECT_EQ(static_cast<home_fixture::FakeCalls&>(newer->calls()).hostEvents, QStringList({"hangup|"}));

  newer.reset();
  host.event("die");
  // Exactly one, because the earlier events were all handed over. An event that had stayed behind
  // would be counted here as well.
  EXPECT_EQ(host.held(), 1u) << "with no account shown the events wait";
}

TEST_F(HomeTest, TheAccountsOwnCallEngineRingsForItsSenderAndSettlesAnAwayCallFromTheThread) {
  CallHost host;
  callNative = host.native.get();
  HomeEnvironment env = environment();
  // Clearing the fixture's factory leaves a gap, and the hub fills it with the account's real call
  // engine. This test therefore runs the ringing rules themselves and not a FakeCalls.
  env.neighbours.calls = {};
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  ASSERT_TRUE(hub->calls().available());

  TextMessage posing = call(QStringLiteral("c0"), QStringLiteral("invite"), QStringLiteral("call-me-p-1"));
  // The signal in the body still names p as the caller while the message now comes from q. Without
  // the comparison of the two, anybody could make a call ring in someone else's name.
  posing.sendID = QStringLiteral("q");
  emit hub->gateway().messages(posing);
  test_support::drainEvents();
  EXPECT_FALSE(hub->calls().inCall()) << "a body naming another sender than the gateway's counts for nothing";

  emit hub->gateway().messages(call(QStringLiteral("c1"), QStringLiteral("invite"), QStringLiteral("call-me-p-1")));
  test_support::drainEvents();
  EXPECT_TRUE(hub->calls().inCall());
  // Ringing consists of several steps on the host's side, each asked for by a method of its own,
  // so each is looked for by name.
  for (const char* method : {"keepAwake", "incoming", "ringStart"}) {
    EXPECT_TRUE(host.asked.contains(QString::fromLatin1(method))) << method;
  }
  // Carries the call ID of the ringing invite, which is what ties the cancel to that call and ends
  // it.
  emit hub->gateway().messages(call(QStringLiteral("c2"), QStringLiteral("cancel"), QStringLiteral("call-me-p-1")));
  test_support::drainEvents();
  EXPECT_FALSE(hub->calls().inCall());

  // My other device calls p: shown away, and ended by the record the
  // ticker finds among the thread's last messages.
  CallSignal mine;
  mine.action = QStringLiteral("invite");
  mine.callID = QStringLiteral("call-me-p-2");
  mine.from = QStringLiteral("me");
  mine.to = QStringLiteral("p");
  // Sent by me and received on this device as well, so the engine must not ring. It notes a call
  // held elsewhere, which counts as away.
  TextMessage own = text(QStringLiteral("c3"), QStringLiteral("me"), QStringLiteral("p"), 2, 0, mine.encode());
  own.serviceKind = QStringLiteral("call");
  emit hub->gateway().messages(own);
  test_support::drainEvents();
  ASSERT_TRUE(hub->calls().away());
  Thread thread(QStringLiteral("p"), false, QStringLiteral("p"));
  // These 45 texts have the times 3 to 47 and push the record of the ended call out of the part
  // the ticker looks at.
  for (int i = 0; i < 45; ++i) thread.messages << text("t" + QString::number(i), QStringLiteral("p"), QStringLiteral("me"), 3 + i);
  TextMessage ended = call(QStringLiteral("c4"), QStringLiteral("hangup"), QStringLiteral("call-me-p-2"));
  // With the record the thread has 46 messages, so the last 40 start at index 6. The record sits
  // at index 1 and is missed, which leaves the call shown as away after the next tick.
  thread.messages.insert(1, ended);
  hub->threads().upsert(HomeKeys::key(QStringLiteral("p"), false), thread);
  clock.advance(std::chrono::seconds(5));
  test_support::drainEvents();
  EXPECT_TRUE(hub->calls().away()) << "a record older than the last 40 is not looked at";
  // Later than the newest text, whose time is 47, so the record also belongs at the end by time.
  // As the last message it is among the 40 looked at, and the next tick ends the call.
  ended.sendTime = 100;
  thread.messages.append(ended);
  hub->threads().upsert(HomeKeys::key(QStringLiteral("p"), false), thread);
  clock.advance(std::chrono::seconds(5));
  test_support::drainEvents();
  EXPECT_FALSE(hub->calls().inCall());
}

// ------------------------------------------------------------ repaint and lifecycle

TEST_F(HomeTest, UpdatesOfOneTurnRepaintOnceAndFrameJobsRunAfterIt) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  test_support::drainEvents();
  QSignalSpy changed(hub.get(), &HomePageState::changed);
  std::vector<QString> order;
  // Notes the repaint in the same list as the frame job, because the order of the two matters here
  // and a count alone would not show it.
  QObject::connect(hub.get(), &HomePageState::changed, hub.get(), [&] { order.push_back(QStringLiteral("changed")); });
  // Five updates in one turn, each with a different tab, so they cannot be taken for repeats of
  // one value. They still lead to a single repaint.
  for (int i = 0; i < 5; ++i) hub->update([&] { hub->ui().routes.setTab(i); });
  hub->afterFrame([&] { order.push_back(QStringLiteral("frame")); });
  EXPECT_EQ(changed.count(), 0) << "nothing before the turn ends";
  test_support::drainEvents();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("changed"), QStringLiteral("frame")}));

  // A frame job of a hub that went never runs.
  bool ran = false;
  // Asked after the last drain and followed at once by the removal, so the job is still queued
  // when its hub goes. Run later, it could reach into a hub that no longer exists.
  hub->afterFrame([&] { ran = true; });
  hub.reset();
  test_support::drainEvents();
  EXPECT_FALSE(ran);
}

TEST_F(HomeTest, AStoreChangeRepaintsTheHubAndAnEqualOneDoesNot) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  test_support::drainEvents();
  QSignalSpy changed(hub.get(), &HomePageState::changed);
  hub->profile().setMyNick(QStringLiteral("Amy"));
  hub->standing().setSwitching(true);
  test_support::drainEvents();
  EXPECT_EQ(changed.count(), 1) << "both stores' changes of one turn repaint once";
  // Starts the count again before the same two values are set a second time. A store that reports
  // a change without comparing first would repaint here.
  changed.clear();
  hub->profile().setMyNick(QStringLiteral("Amy"));
  hub->standing().setSwitching(true);
  test_support::drainEvents();
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(HomeTest, TheSameLifecycleStateTwiceDoesTheWorkOnce) {
  int forced = 0;
  int badges = 0;
  HomeEnvironment env = environment();
  env.fakes = heardBy([&](const QString& word) {
    // The exclamation mark stands for a forced presence write. An ordinary tick says "presence"
    // without it and is not counted, so only the work of a lifecycle change is measured.
    forced += word == u"presence!" ? 1 : 0;
    badges += word == u"badge" ? 1 : 0;
  }, env.fakes);
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
  // A new hub takes itself to be in the foreground, so this first report changes nothing and must
  // not force a write.
  hub->lifecycleChanged(Qt::ApplicationActive);  // already in the foreground
  EXPECT_EQ(forced, 0);
  hub->lifecycleChanged(Qt::ApplicationInactive);
  // Inactive and hidden both count as background. Going from one to the other is no new change, so
  // the presence write and the badge sync stay at one each.
  hub->lifecycleChanged(Qt::ApplicationHidden);  // still background
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(badges, 1);
  EXPECT_FALSE(hub->startup().foreground());
  hub->lifecycleChanged(Qt::ApplicationActive);
  hub->lifecycleChanged(Qt::ApplicationActive);
  // One write for leaving and one for coming back; the second Active report adds none. The return
  // also leaves a reload marked as pending.
  EXPECT_EQ(forced, 2);
  EXPECT_TRUE(hub->startup().reloadPending());
}

TEST_F(HomeTest, NarrowingToOnePaneKeepsTheOpenChatOnScreen) {
  auto hub = make(QStringLiteral("me"));
  hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  hub->ui().activeKey = QStringLiteral("u:p");
  ASSERT_TRUE(hub->keys().showing(QStringLiteral("u:p")));
  // With two panes the open chat is visible without being pushed, but with one pane only a pushed
  // chat is. Unless the hub pushes it when the window narrows, the user would suddenly be looking
  // at the list.
  fakeWindow->split = false;
  hub->narrowedToOnePane();
  EXPECT_TRUE(hub->ui().routes.chatShown());
  EXPECT_TRUE(hub->keys().showing(QStringLiteral("u:p")));
}

// ------------------------------------------------------------ keys

TEST_F(HomeTest, ConversationIDsNameTheRightPeer) {
  // The IDs in these pairs contain underscores, the same sign that joins the two halves of a
  // conversation ID. In si_A_X_B a cut at the first underscore gives A and X_B; only taking out
  // the known own ID A_X leaves the true peer B.
  struct Case {
    const char* me;
    const char* peer;
  };
  const Case cases[] = {
      {"A_X", "A"},    // the peer sorts before the own ID
      {"A_X", "B"},    // and after it
      {"A", "B_C"},
      {"B_C", "A"},
      {"A_X", "A_X_B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.me) + " / " + c.peer);
    // A new hub for each pair, both because the own ID is part of the case and because exactly one
    // thread is expected at the end.
    auto hub = make(QString::fromUtf8(c.me));
    const QString peer = QString::fromUtf8(c.peer);
    const QString conversation = hub->keys().conversationOf(Thread(peer, false, peer));
    // Looking up a conversation must not create it. Only the ensure call on the next line may add
    // a thread, after which the same lookup finds it.
    EXPECT_EQ(hub->keys().threadForConversation(conversation), nullptr);
    hub->keys().ensureThreadFromConversation(conversation);
    const Thread* made = hub->keys().threadForConversation(conversation);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->key(), QStringLiteral("u:") + peer);
    EXPECT_EQ(hub->threads().size(), 1);
  }
}

TEST_F(HomeTest, ConversationIDsThatMakeNoThread) {
  auto hub = make(QStringLiteral("me"));
  hub->groups().leave(QStringLiteral("g1"));
  hub->people().block(QStringLiteral("blocked"));
  hub->people().erase(QStringLiteral("erased"));
  // In turn: the own ID with no peer, two prefixes with nothing after them, a group that was left,
  // a blocked and an erased person, an unknown prefix and an empty ID. The one hub serves them
  // all, so a thread made by mistake would also fail the cases after it.
  for (const char* id : {"si_me", "si_", "sg_", "sg_g1", "si_blocked_me", "si_erased_me", "xx_me_p", ""}) {
    hub->keys().ensureThreadFromConversation(QString::fromUtf8(id));
    EXPECT_EQ(hub->threads().size(), 0) << id;
    EXPECT_EQ(hub->keys().threadForConversation(QString::fromUtf8(id)), nullptr) << id;
  }
  // A group that was not left does get a thread, even though no room is known for it. Until a name
  // arrives, its ID serves as the title.
  hub->keys().ensureThreadFromConversation(QStringLiteral("sg_g2"));
  ASSERT_NE(hub->threads().find(QStringLiteral("g:g2")), nullptr);
  EXPECT_EQ(hub->threads().find(QStringLiteral("g:g2"))->title, QStringLiteral("g2"));
}

TEST_F(HomeTest, OwnIDTwiceIsSavedMessagesAndADismissedChatStaysHidden) {
  auto hub = make(QStringLiteral("A_X"));
  // The own ID on both sides is a chat with oneself. It is recognised although the ID contains an
  // underscore, and it gets the title of the saved messages.
  hub->keys().ensureThreadFromConversation(QStringLiteral("si_A_X_A_X"));
  Thread* saved = hub->threads().edit(QStringLiteral("u:A_X"));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->title, L(QStringLiteral("收藏夹")));
  EXPECT_TRUE(hub->keys().isSavedThread(*saved));

  Thread& gone = hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
  gone.hidden = true;
  // The time of dismissal is what separates the two hidden threads here. A chat the user dismissed
  // stays hidden when its conversation is seen again, while C below, hidden without such a time,
  // is brought back.
  gone.dismissedAt = 5;
  hub->keys().ensureThreadFromConversation(QStringLiteral("si_A_X_B"));
  EXPECT_TRUE(gone.hidden);
  Thread& quiet = hub->threads().insert(QStringLiteral("u:C"), Thread(QStringLiteral("C"), false, QStringLiteral("C")));
  quiet.hidden = true;
  hub->keys().ensureThreadFromConversation(QStringLiteral("si_A_X_C"));
  EXPECT_FALSE(quiet.hidden);
}

TEST_F(HomeTest, ThreadsForIncomingMessagesAndTheirTitles) {
  auto hub = make(QStringLiteral("me"));
  Person friendP = Person::defaultFor(QStringLiteral("f"));
  friendP.nickname = QStringLiteral("Fiona");
  hub->people().setFriends(hub->people().friends() + QList<Person>{friendP});
  FriendRequest asked;
  asked.fromUserID = QStringLiteral("s");
  // The spaces around the name are deliberate: the title expected below is "Sam", so a nickname
  // taken from a request is trimmed.
  asked.fromNickname = QStringLiteral("  Sam ");
  hub->people().takeIncomingRequests(hub->people().incomingRequests() + QList<FriendRequest>{asked});
  GroupRoom room;
  room.groupID = QStringLiteral("g");
  room.name = QStringLiteral("Garden");
  hub->groups().setRooms(hub->groups().rooms() + QList<GroupRoom>{room});

  // Titles are looked for in order of knowledge: f has a friend's nickname, s only the name in a
  // request, and q nothing, which leaves the bare ID.
  EXPECT_EQ(hub->keys().threadForIncoming(text("1", "f", "me", 1)).title, QStringLiteral("Fiona"));
  // The message is my own, so the thread belongs to its receiver. Taking the sender would open a
  // chat with myself.
  EXPECT_EQ(hub->keys().threadForIncoming(text("2", "me", "s", 1)).title, QStringLiteral("Sam"));
  EXPECT_EQ(hub->keys().threadForIncoming(text("3", "q", "me", 1)).title, QStringLiteral("q"));
  TextMessage inGroup = text("4", "q", "", 1);
  inGroup.groupID = QStringLiteral("g");
  const Thread group = hub->keys().threadForIncoming(inGroup);
  EXPECT_TRUE(group.isGroup);
  EXPECT_EQ(group.title, room.title());
  // A group without a known room is titled with its ID, just as an unknown person is.
  inGroup.groupID = QStringLiteral("unknown");
  EXPECT_EQ(hub->keys().threadForIncoming(inGroup).title, QStringLiteral("unknown"));
  EXPECT_EQ(hub->keys().threadKey(text("5", "me", "s", 1)), QStringLiteral("u:s"));
}

TEST_F(HomeTest, DropRemovesEveryCopyButOneMentionEntryPerThread) {
  auto hub = make(QStringLiteral("me"));
  // This reference is used again after the next insert, so the test relies on inserted threads
  // staying where they are in the store.
  Thread& a = hub->threads().insert(QStringLiteral("u:a"), Thread(QStringLiteral("a"), false, QStringLiteral("a")));
  Thread& b = hub->threads().insert(QStringLiteral("g:b"), Thread(QStringLiteral("b"), true, QStringLiteral("b")));
  // The ID stands at both ends of the list. Stopping at the first match would leave a copy behind,
  // so only y may remain.
  a.messages = {text("x", "a", "me", 1), text("y", "a", "me", 2), text("x", "a", "me", 3)};
  // Mentions follow another rule than messages: one entry goes per drop, so of two equal ones the
  // second stays.
  a.mentions = {QStringLiteral("x"), QStringLiteral("x")};
  b.messages = {text("x", "a", "", 1)};
  b.mentions = {QStringLiteral("x")};
  hub->ui().replyTo = text("x", "a", "me", 1);
  hub->keys().drop(QStringLiteral("x"));
  EXPECT_EQ(idsOf(a.messages), QStringList{QStringLiteral("y")});
  EXPECT_EQ(a.mentions, QStringList{QStringLiteral("x")});
  EXPECT_TRUE(b.messages.isEmpty());
  EXPECT_TRUE(b.mentions.isEmpty());
  EXPECT_FALSE(hub->ui().replyTo);
  // An empty ID matches nothing. Messages without an ID, or a caller with nothing to drop, must
  // not empty a thread.
  hub->keys().drop(QString());
  EXPECT_EQ(a.messages.size(), 1);
}

// ------------------------------------------------------------ on screen

TEST_F(HomeTest, ShowingFollowsTheWindowsNavigation) {
  // The account's navigation, and the window's layout and what lies over it.
  struct Shown {
    HomeRoutes routes;
    bool split;
    bool current;
    bool fullAbove;
  };
  struct Case {
    const char* what;
    Shown shown;
    bool showing;
  };
  // Starts from empty routes and makes only the moves the case asks for, so each row of the table
  // stands for itself. Tab and section are separate, which allows a section to be kept while
  // another tab is shown.
  const auto nav = [](bool split, bool pushed, std::optional<QString> side, int tab, std::optional<QString> section,
                      bool current, bool fullAbove) {
    HomeRoutes routes;
    if (pushed) routes.pushChat();
    routes.setTab(tab);
    if (side) routes.openSide(*side);
    if (section) routes.openSection(*section);
    return Shown{routes, split, current, fullAbove};
  };
  const std::optional<QString> none;
  const std::optional<QString> some = QStringLiteral("x");
  // After the name, the columns are split, pushed, side page, tab, section, nothing above, and
  // full page above. With one pane the chat must be pushed; with two it shows unless a side page,
  // an open section on tab 2 or a full page takes its place.
  const Case cases[] = {
      {"one pane, pushed", nav(false, true, none, 0, none, true, false), true},
      {"one pane, list shown", nav(false, false, none, 0, none, true, false), false},
      {"two panes", nav(true, false, none, 0, none, true, false), true},
      {"two panes, side page", nav(true, false, some, 0, none, true, false), false},
      {"settings tab without a section", nav(true, false, none, 2, none, true, false), true},
      {"settings tab with a section", nav(true, false, none, 2, some, true, false), false},
      {"a section kept on another tab", nav(true, false, none, 1, some, true, false), true},
      {"a dialog above", nav(true, false, none, 0, none, false, false), true},
      {"a full page above", nav(true, false, none, 0, none, false, true), false},
  };
  auto hub = make(QStringLiteral("me"));
  Person peer = Person::defaultFor(QStringLiteral("p"));
  // Making p a friend takes the friendship rule out of play, so within the table viewingPeer()
  // depends on the screen alone.
  hub->people().setFriends(hub->people().friends() + QList<Person>{peer});
  Thread& open = hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("p")));
  hub->ui().activeKey = QStringLiteral("u:p");
  for (const Case& c : cases) {
    hub->ui().routes = c.shown.routes;
    fakeWindow->split = c.shown.split;
    // Two separate facts about the window: something lies over it, and that something is a full
    // page. A dialog sets only the first and leaves the chat in view behind it.
    fakeWindow->above = !c.shown.current;
    fakeWindow->pageOver = c.shown.fullAbove;
    EXPECT_EQ(hub->keys().showing(QStringLiteral("u:p")), c.showing) << c.what;
    EXPECT_EQ(hub->keys().viewingPeer().has_value(), c.showing) << c.what;
    EXPECT_FALSE(hub->keys().showing(QStringLiteral("u:q"))) << c.what;
    // An empty key is never the chat on screen, whatever the layout.
    EXPECT_FALSE(hub->keys().showing(QString())) << c.what;
  }
  hub->ui().routes = HomeRoutes{};
  fakeWindow->split = true;
  fakeWindow->above = false;
  hub->lifecycleChanged(Qt::ApplicationInactive);
  // The chat is still in its place on the screen, so it is being viewed, but nobody is watching
  // while the application is in the background. Presence goes by the second.
  EXPECT_TRUE(hub->keys().viewing(open));
  EXPECT_FALSE(hub->keys().watching(open));
  EXPECT_FALSE(hub->keys().viewingPeer());
  hub->lifecycleChanged(Qt::ApplicationActive);
  EXPECT_TRUE(hub->keys().watching(open));
  hub->people().setFriends({});
  EXPECT_FALSE(hub->keys().viewingPeer()) << "presence goes only to friends";
}

// ------------------------------------------------------------ visibility

TEST(HomeRules, WhichMessagesAChatShows) {
  // Looks just like the body of a hide note but is sent as plain text below. What makes a message
  // a note is its service kind, so text typed by a user is not swallowed.
  const QString hideNote = QStringLiteral(R"({"ids":["a"],"seqs":[3]})");
  // Three records of one call with the ID K, of which a chat shows a single row: the hang-up,
  // which outranks the cancel, while the invite is no row at all.
  const QList<TextMessage> callThread = {call("c1", "cancel", "K"), call("c2", "hangup", "K", 30),
                                         call("c3", "invite", "K")};
  struct Case {
    TextMessage message;
    bool hasCreate;
    bool shown;
  };
  // The columns are the message, whether the thread also holds a "create" record, and whether a
  // row is expected. The second column matters for "created", which is hidden beside a "create"
  // and shown without one.
  const Case cases[] = {
      {text("t", "p", "me", 1), false, true},
      {service("s", "react"), false, false},
      {service("s", "typing"), false, false},
      {service("s", "edit"), false, false},
      {service("s", "pin"), false, false},
      {service("s", "wipe"), false, false},
      {service("s", "group_join"), false, false},
      {service("s", "hide"), false, false},
      {text("h", "p", "me", 1, 0, hideNote), false, true},  // a look-alike text is a row
      {text("h", "p", "me", 1, 0, QStringLiteral(R"({"ids":"a","seqs":[3]})")), false, true},
      {text("h", "p", "me", 1, 0, QStringLiteral(R"({"ids":["a"],"seqs":[3])")), false, true},
      {callThread[2], false, false},   // ringing is no row
      {callThread[0], false, false},   // outranked by the hang-up of the same call
      {callThread[1], false, true},
      {service("s", "created"), true, false},
      {service("s", "created"), false, true},
      {service("s", "create"), true, true},
      {service("s", "notice"), false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(home_page::shownInChat(c.message, callThread, c.hasCreate), c.shown)
        << "case " << n << ": " << c.message.serviceKind.toStdString() << " " << c.message.text.toStdString();
    ++n;
  }
  Thread thread(QStringLiteral("p"), false, QStringLiteral("p"));
  // Here the thread works out for itself that it holds a "create". The "created" with ID b is
  // therefore dropped, which leaves a and c.
  thread.messages = {service("a", "create"), service("b", "created"), text("c", "p", "me", 2)};
  EXPECT_EQ(idsOf(thread.shown()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

// ------------------------------------------------------------ merge

TEST(HomeRules, AFreshCopyMergedWithAKeptOne) {
  TextMessage echo = text("m1", "me", "p", 100);
  echo.localStatus = QStringLiteral("pending");
  echo.localBytes = QByteArray("bytes");
  echo.mediaKind = QStringLiteral("image");
  echo.mediaURL = QStringLiteral("/tmp/local.jpg");
  echo.mediaWidth = 40;
  // The server's copy has a number and a later time but no text, media kind or width. The merge
  // takes what it has, seq 9 and time 120, and fills the rest from the kept copy, such as "hello"
  // and the width 40.
  TextMessage server = text("m1", "me", "p", 120, 9, QString());
  server.mediaURL = QStringLiteral("https://cdn/x.jpg");

  const TextMessage merged = HomeCache::mergeKept(echo, server);
  EXPECT_EQ(merged.localBytes, echo.localBytes);
  EXPECT_EQ(merged.localStatus, QString()) << "a numbered copy is sent";
  EXPECT_EQ(merged.mediaURL, server.mediaURL) << "a web address replaces a local path";
  EXPECT_EQ(merged.mediaKind, QStringLiteral("image"));
  EXPECT_EQ(merged.mediaWidth, 40);
  EXPECT_EQ(merged.text, QStringLiteral("hello"));
  EXPECT_EQ(merged.seq, 9);
  EXPECT_EQ(merged.sendTime, 120);

  TextMessage failed = server;
  failed.localStatus = QStringLiteral("failed");
  // A failure the fresh copy states itself is not wiped by its number. The status is cleared only
  // when the fresh copy has a seq and no status of its own.
  EXPECT_EQ(HomeCache::mergeKept(echo, failed).localStatus, QStringLiteral("failed"));
  TextMessage unnumbered = server;
  unnumbered.seq = 0;
  // Without a number there is no proof that the message was sent, so it goes on being pending.
  EXPECT_EQ(HomeCache::mergeKept(echo, unnumbered).localStatus, QStringLiteral("pending"));
  EXPECT_EQ(HomeCache::mergeKept(server, unnumbered).seq, 9) << "a copy pushed again keeps the known number";

  struct Url {
    const char* kept;
    const char* fresh;
    const char* result;
  };
  for (const Url& u : {Url{"https://a", "https://b", "https://a"}, Url{"/local", "https://b", "https://b"},
                       Url{"", "/local", "/local"}, Url{"https://a", "/local", "https://a"},
                       Url{"/old", "/new", "/old"}}) {
    EXPECT_EQ(HomeCache::keptMediaUrl(QString::fromUtf8(u.kept), QString::fromUtf8(u.fresh)), QString::fromUtf8(u.result))
        << u.kept << " + " << u.fresh;
  }

  // A greeting keeps its earlier time; album numbers travel together.
  TextMessage greet = text("greet-1", "p", "me", 50);
  greet.mediaAlbumIndex = 2;
  greet.mediaAlbumCount = 3;
  TextMessage later = text("greet-1", "p", "me", 80);
  // The ID is what marks a greeting. The same merge with a kept message called x takes the later
  // time, 80, as the check below shows.
  EXPECT_EQ(HomeCache::mergeKept(greet, later).sendTime, 50);
  EXPECT_EQ(HomeCache::mergeKept(greet, later).mediaAlbumIndex, 2);
  EXPECT_EQ(HomeCache::mergeKept(text("x", "p", "me", 50), later).sendTime, 80);
  // Now the fresh copy has album numbers of its own, a count of 4 and an index of 0. They replace
  // the kept pair as a whole; mixing them would give index 2 of an album that the message is no
  // longer numbered in.
  later.mediaAlbumCount = 4;
  EXPECT_EQ(HomeCache::mergeKept(greet, later).mediaAlbumIndex, 0);
}

// ------------------------------------------------------------ the box

// One stored thread object merged into a fresh hub.
struct Restored {
  // Owns the hub that the thread below points into, so the two are handed back together and the
  // pointer is good for as long as this object is.
  std::unique_ptr<HomePageState> hub;
  Thread* thread = nullptr;
};

TEST_F(HomeTest, StoredThreadsAreReadLeniently) {
  // Goes the same way as a start from disk: the stored object is decoded into a box and the box is
  // merged into a hub that has no threads yet. The thread stays null if the entry was turned down.
  const auto restore = [&](const char* key, const char* object) {
    Restored r;
    r.hub = make(QStringLiteral("me"));
    Json box = Json::object();
    box[key] = json_read::parse(object);
    r.hub->cache().merge(home_box::decode(box));
    r.thread = r.hub->threads().edit(QString::fromUtf8(key));
    return r;
  };
  {
    // Stored values that make no sense are replaced and not trusted: 3 days becomes 0 and a face
    // on the file system is emptied. Numbers written as text are read, so "7" gives dismissedAt 7.
    // Since that time is set, the thread is hidden although the entry says otherwise.
    auto r = restore("u:p", R"({"autoDeleteDays":3,"face":"file:/x.png","dismissedAt":"7","hidden":false,
      "messages":[{"id":"a","text":"","mediaKind":""},{"id":"b","text":"hi","seq":4},{"id":"c","text":"yo","seq":"6"},
                  {"id":"friend-1","text":"x"},{"id":"b","text":"again","seq":4}]})");
    ASSERT_NE(r.thread, nullptr);
    EXPECT_EQ(r.thread->title, QStringLiteral("p")) << "the ID stands when no title is stored";
    EXPECT_EQ(r.thread->autoDeleteDays, 0);
    EXPECT_EQ(r.thread->face, QString());
    EXPECT_TRUE(r.thread->hidden);
    EXPECT_EQ(r.thread->dismissedAt, 7);
    // The first message goes because it has neither text nor media, and the second b because the
    // ID is already there.
    EXPECT_EQ(idsOf(r.thread->messages), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("friend-1")}));
    EXPECT_EQ(r.thread->messages[2].serviceKind, QStringLiteral("notice"));
    // The highest of the seqs 4 and 6. Taking it as read keeps an old entry without a read
    // position from coming back with its whole history unread.
    EXPECT_EQ(r.thread->readSeq, 6) << "no stored read position: the highest seq";
    EXPECT_EQ(r.thread->unread, 0);
  }
  {
    // A stored read position of 0 is a real value and differs from a missing one, so the peer's
    // messages count as unread here.
    auto r = restore("u:p", R"({"readSeq":0,"autoDeleteDays":"7","face":"https://f","color":3,"greetAlert":true,
      "messages":[{"id":"b","sendID":"p","text":"hi","seq":4},
                  {"id":"f1","sendID":"me","text":"sent","localStatus":"pending","time":9},
                  {"id":"f2","sendID":"me","mediaKind":"image","localStatus":"failed"},
                  {"id":"f3","sendID":"me","mediaKind":"file","localStatus":"failed"},
                  {"id":"h","sendID":"p","text":"你们现在已经是好友了","seq":5}]})");
    ASSERT_NE(r.thread, nullptr);
    EXPECT_EQ(r.thread->readSeq, 0);
    EXPECT_EQ(r.thread->autoDeleteDays, 7);
    EXPECT_EQ(r.thread->face, QStringLiteral("https://f"));
    EXPECT_EQ(r.thread->color, 3);
    // Sorted by time: f1 has time 9 and goes last, while the rest have none and keep their stored
    // order. The failed image f2 is gone, since it has no address to show it from, whereas a
    // failed file keeps its row.
    EXPECT_EQ(idsOf(r.thread->messages),
              (QStringList{QStringLiteral("b"), QStringLiteral("f3"), QStringLiteral("h"), QStringLiteral("f1")}));
    // It was stored as pending, but the send it waited for ended with the earlier run. Marked as
    // failed, it does not look as if it were still on its way.
    EXPECT_EQ(r.thread->messages[3].localStatus, QStringLiteral("failed"));
    EXPECT_EQ(r.thread->messages[2].serviceKind, QStringLiteral("notice"));
    EXPECT_EQ(r.thread->unread, 2) << "the peer's message and the notice";
    // The stored messages carry no sender names, so there is nothing to remember about who is who.
    EXPECT_EQ(r.hub->people().nameCache().size(), 0);
  }
  {
    auto r = restore("g:", R"({"title":"x"})");
    EXPECT_EQ(r.hub->threads().size(), 0) << "an entry without an ID";
    // A field of the wrong type costs only itself: the message list is taken as empty and the
    // thread stays. The number among the mentions is read as the text "2".
    auto s = restore("g:g", R"({"title":"G","messages":"not a list","mentions":["m",2]})");
    ASSERT_NE(s.thread, nullptr);
    EXPECT_TRUE(s.thread->isGroup);
    EXPECT_EQ(s.thread->mentions, (QStringList{QStringLiteral("m"), QStringLiteral("2")}));
  }
}

TEST_F(HomeTest, TheWriterKeepsTheNewest80AndLeavesOutWhatIsNotTheAccounts) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  Thread& busy = hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  // The IDs run from m0 to m99 with rising times and seqs, so the newest 80 are m20 to m99 and the
  // stored list has to begin with m20.
  for (int i = 0; i < 100; ++i) busy.messages << text(QStringLiteral("m%1").arg(i), "p", "me", 1000 + i, i + 1);
  hub->threads().insert(QStringLiteral("g:left"), Thread(QStringLiteral("left"), true, QStringLiteral("L")));
  hub->groups().leave(QStringLiteral("left"));
  // Joining is what gets a thread of this kind saved. The second one below has the same form of ID
  // but was never joined, so it is left out of the box.
  joined.insert(QStringLiteral("ch-0123456789ab"));
  hub->threads().insert(QStringLiteral("u:ch-0123456789ab"),
                      Thread(QStringLiteral("ch-0123456789ab"), false, QStringLiteral("joined")));
  hub->threads().insert(QStringLiteral("u:ch-aaaaaaaaaaaa"),
                      Thread(QStringLiteral("ch-aaaaaaaaaaaa"), false, QStringLiteral("previewed")));
  // Start-up may have saved already, so the writes are counted from here.
  const int before = boxes->savesWritten();
  hub->cache().remember();
  hub->cache().remember();
  ASSERT_TRUE(saved());
  EXPECT_EQ(boxes->savesWritten(), before + 1) << "one save per turn";

  const Json box = QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me")));
  ASSERT_TRUE(box.contains("u:p"));
  EXPECT_FALSE(box.contains("g:left"));
  EXPECT_TRUE(box.contains("u:ch-0123456789ab"));
  EXPECT_FALSE(box.contains("u:ch-aaaaaaaaaaaa"));
  const Json& stored = box["u:p"];
  // Values that were never set are left out of the stored object instead of being written as empty
  // ones.
  EXPECT_FALSE(stored.contains("face"));
  EXPECT_FALSE(stored.contains("color"));
  ASSERT_EQ(stored["messages"].size(), 80u);
  EXPECT_EQ(stored["messages"][0]["id"], "m20");

  // The hub has to go before the restart, so that the second one gets its threads from the store
  // and not from anything the first still holds.
  hub.reset();
  restart();
  auto again = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return again->startup().booted(); }));
  ASSERT_NE(again->threads().find(QStringLiteral("u:p")), nullptr);
  EXPECT_EQ(again->threads().find(QStringLiteral("u:p"))->messages.size(), 80);
}

TEST_F(HomeTest, TheLastSaveStands) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  Thread& t = hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  for (int i = 0; i < 6; ++i) {
    // Each round changes the draft before asking for a save, so an older encode that finished late
    // and won would be seen in the stored text.
    t.draft = QStringLiteral("draft %1").arg(i);
    hub->cache().remember();
    QCoreApplication::processEvents();  // each in its own turn, while earlier ones encode
  }
  t.draft = QStringLiteral("last");
  hub->cache().remember();
  hub.reset();  // asked in the hub's last turn: still kept
  ASSERT_TRUE(saved());
  const Json box = QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me")));
  EXPECT_EQ(box["u:p"]["draft"], "last");
}

TEST_F(HomeTest, ADraftIsSavedOnceTypingRestsNotOnEveryKey) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  Thread& t = hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  hub->ui().activeKey = t.key();
  // Saves the new thread first, so that the count below starts with nothing left to write but the
  // draft.
  hub->cache().remember();
  ASSERT_TRUE(saved());
  const int before = boxes->savesWritten();

  const ConversationInputs in = home_handover::inputsFor(*hub, t, true);
  for (const char* typed : {"l", "la", "lat", "late", "later"}) {
    in.onDraftChanged(QString::fromUtf8(typed));
    // Each key comes 100 ms before the pause would end and starts it again. After the last one 100
    // ms are left, which the steps of 99 and 1 ms below use up exactly.
    clock.advance(home_box::kDraftPause - std::chrono::milliseconds(100));
    ASSERT_TRUE(saved());
  }
  EXPECT_EQ(boxes->savesWritten(), before) << "nothing is written while typing goes on";
  clock.advance(std::chrono::milliseconds(99));
  ASSERT_TRUE(saved());
  EXPECT_EQ(boxes->savesWritten(), before);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(saved());
  EXPECT_EQ(boxes->savesWritten(), before + 1) << "one save, a pause after the last key";
  EXPECT_EQ(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me")))["u:p"]["draft"], "later");
}

TEST_F(HomeTest, ADraftStillRestingIsKeptOnceWhenTheHubGoes) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  hub->cache().remember();
  ASSERT_TRUE(saved());
  const int before = boxes->savesWritten();

  // Two changes within one pause: the later text replaces the earlier, and together they account
  // for a single write.
  hub->threads().setDraft(QStringLiteral("u:p"), QStringLiteral("on my w"));
  hub->threads().setDraft(QStringLiteral("u:p"), QStringLiteral("on my way"));
  // Stops halfway through the pause, so the write seen after the reset comes from the removal and
  // not from the timer.
  clock.advance(home_box::kDraftPause / 2);
  hub.reset();  // typing had not rested yet
  ASSERT_TRUE(saved());
  EXPECT_EQ(boxes->savesWritten(), before + 1);
  EXPECT_EQ(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me")))["u:p"]["draft"], "on my way");
  clock.advance(home_box::kDraftPause);
  ASSERT_TRUE(saved());
  EXPECT_EQ(boxes->savesWritten(), before + 1) << "the pause that was running saves nothing more";
}

TEST_F(HomeTest, TheQuitPathWritesEverySaveAskedWhereverItWaits) {
  auto me = make(QStringLiteral("me"));
  auto you = make(QStringLiteral("you"));
  ASSERT_TRUE(test_support::spinUntil([&] { return me->startup().booted() && you->startup().booted(); }));
  Thread& mine = me->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  Thread& yours = you->threads().insert(QStringLiteral("u:q"), Thread(QStringLiteral("q"), false, QStringLiteral("Q")));
  mine.pinned = true;
  me->cache().remember();
  you->cache().remember();
  QCoreApplication::processEvents();  // both handed to the writer: one encodes, one waits
  // Changed after the first save was handed over, so only the last request carries it. The check
  // for both pinned and muted tells the newest state from the older one.
  mine.muted = true;
  me->cache().remember();  // asked in the last turn, and waiting behind both
  you->ui().activeKey = yours.key();
  // The third place a save can wait: the pause after typing. No remember() is called for it, so
  // the quit path has to find it there by itself.
  home_handover::inputsFor(*you, yours, true).onDraftChanged(QStringLiteral("see you at 8"));

  // The loop has stopped: the quit path alone writes.
  boxes->settleBeforeQuit();
  // Closed before reading, so that the checks below see what has reached the disk and not what an
  // open store still has in memory.
  LocalStore::close();
  std::shared_ptr<Json> meStored;
  std::shared_ptr<Json> youStored;
  {
    // A second store on the same file, inside a block of its own so that it is closed again before
    // LocalStore opens the folder on the way out.
    ThreadStore reopened(QDir(dir.path()).filePath(LocalStore::fileName()));
    meStored = reopened.read(QStringLiteral("me")).result();
    youStored = reopened.read(QStringLiteral("you")).result();
  }
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ((*meStored)["u:p"]["pinned"], true);
  EXPECT_EQ((*meStored)["u:p"]["muted"], true);
  EXPECT_EQ((*youStored)["u:q"]["draft"], "see you at 8");

  // The worker's late answer for what the quit path wrote stores nothing again.
  const int written = boxes->savesWritten();
  // Only now does the loop run again and deliver what the worker had finished. The write count
  // must not move, or an older encode could overwrite what the quit path stored.
  test_support::drainEvents();
  EXPECT_EQ(boxes->savesWritten(), written);
}

// A home handed no writer saves through one of its own; what that writer
// still holds (a save waiting for the end of the turn, an encode on the
// worker) is written as the home goes, not dropped with it.
TEST_F(HomeTest, AHomesOwnWriterWritesWhatItHoldsAsTheHomeGoes) {
  HomeEnvironment env = environment();
  // Without a shared writer the hub makes one that lives and dies with it, so nobody is left to
  // finish its saves afterwards.
  env.boxes = nullptr;
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  EXPECT_NE(&hub->boxes(), boxes.get());
  hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P"))).pinned = true;
  hub->cache().remember();
  hub.reset();
  // Hub and writer are both gone, so what remains is the store's own queue. It is flushed before
  // the threads are read.
  QFuture<bool> flushed = LocalStore::flushThreads();
  ASSERT_TRUE(test_support::spinUntil([&] { return flushed.isFinished(); }));
  EXPECT_EQ(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me")))["u:p"]["pinned"], true);
}

TEST_F(HomeTest, ASaveAskedBeforeEverythingWasForgottenStoresNothing) {
  auto hub = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  hub->cache().remember();
  // The save is asked but its turn has not ended, so the wipe comes first. Written afterwards, it
  // would bring back threads that the user had just had removed.
  QCoro::waitFor(LocalStore::forgetEverything());
  ASSERT_TRUE(saved());
  EXPECT_TRUE(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me"))).empty());
  // Asked afterwards, it is kept again.
  hub->cache().remember();
  // The wipe cancels only what was asked before it. The account goes on being saved, and the
  // thread the hub still holds is stored again.
  ASSERT_TRUE(saved());
  EXPECT_TRUE(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me"))).contains("u:p"));
}

TEST_F(HomeTest, ASeededBoxShowsBeforeAnyAnswerAndSurvivesARestartByteForByte) {
  // Three threads as the writer writes them, every optional key present
  // somewhere.
  const char* seeded = R"({"g:team":{"title":"Team","face":"https://face/t.png","color":2,"pinned":true,"muted":true,)"
                       R"("hidden":false,"greetAlert":false,"mentions":["t2"],"autoDeleteDays":0,"draft":"later",)"
                       R"("readSeq":1,"messages":[)"
                       R"({"id":"t1","sendID":"ann","recvID":"","groupID":"team","text":"one","time":1700000000000,)"
                       R"("quoteName":"","quoteText":"","quoteMsgID":"","seq":1,"isRead":false,"serviceKind":"",)"
                       R"("mediaKind":"","mediaURL":"","mediaName":"","mediaSize":0,"mediaSeconds":0,)"
                       R"("senderName":"Ann"},)"
                       R"({"id":"t2","sendID":"bob","recvID":"","groupID":"team","text":"@me two","time":1700000001000,)"
                       R"("quoteName":"Ann","quoteText":"one","quoteMsgID":"t1","seq":2,"isRead":false,"serviceKind":"",)"
                       R"("card":"{\"type\":\"x\"}","mediaKind":"image","mediaURL":"https://m/p.jpg","mediaName":"p.jpg",)"
                       R"("mediaSize":2048,"mediaSeconds":0,"mediaWidth":640,"mediaHeight":480,"albumId":"al",)"
                       R"("albumIndex":1,"albumCount":2,"senderName":"Bob","at":{"me":"Me"}}]},)"
                       R"("u:pat":{"title":"Pat","pinned":false,"muted":false,"hidden":true,"dismissedAt":1700000002000,)"
                       R"("greetAlert":true,"autoDeleteDays":7,"draft":"","readSeq":0,"wipeAt":1600000000000,"messages":[)"
                       R"({"id":"p1","sendID":"me","recvID":"pat","groupID":"","text":"sent?","time":1700000003000,)"
                       R"("quoteName":"","quoteText":"","quoteMsgID":"","seq":0,"isRead":false,"serviceKind":"",)"
                       R"("mediaKind":"","mediaURL":"","mediaName":"","mediaSize":0,"mediaSeconds":0,)"
                       R"("senderName":"Me","localStatus":"failed"}]},)"
                       R"("u:me":{"title":"收藏夹","pinned":false,"muted":false,"hidden":false,"greetAlert":false,)"
                       R"("autoDeleteDays":0,"draft":"note to self","readSeq":0,"messages":[]}})";
  LocalStore::saveThreads(QStringLiteral("me"), json_read::parse(seeded));
  ASSERT_TRUE(saved());
  const std::string before = json_read::dump(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me"))));
  // Checks first that the store alone gives the text back unchanged, so a difference at the end of
  // the test must come from reading or writing in the hub.
  ASSERT_EQ(before, json_read::dump(json_read::parse(seeded)));

  HomeEnvironment env = environment();
  // The own last-seen privacy is asked at creation, beside the restore.
  env.fakes.liveness = [](HomePageState&) { return std::make_unique<traffic_fakes::QuietLiveness>(); };
  auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  EXPECT_TRUE(http.held.isEmpty()) << "the restore waits on nothing from the service";
  const Thread* team = hub->threads().find(QStringLiteral("g:team"));
  const Thread* pat = hub->threads().find(QStringLiteral("u:pat"));
  const Thread* notes = hub->threads().find(QStringLiteral("u:me"));
  ASSERT_TRUE(team && pat && notes);
  EXPECT_EQ(team->title, QStringLiteral("Team"));
  // The read position is 1 and the two messages have the seqs 1 and 2, so just the second is
  // unread.
  EXPECT_EQ(team->unread, 1);
  EXPECT_EQ(team->draft, QStringLiteral("later"));
  // The only message in this thread is one of mine that failed, so by seq nothing would be unread.
  // The one comes from the greeting mark.
  EXPECT_EQ(pat->unread, 1) << "an unanswered greeting keeps the chat unread";
  EXPECT_TRUE(pat->hidden);
  EXPECT_EQ(notes->draft, QStringLiteral("note to self"));
  // Filled from the sender names stored with the messages, so names can be shown before the
  // service has answered anything.
  EXPECT_EQ(hub->people().nameCache().value(QStringLiteral("bob")), QStringLiteral("Bob"));
  // The threads keep the order in which they were stored, which the comparison of the whole text
  // at the end needs as well.
  EXPECT_EQ(hub->threads().keys(), (QStringList{QStringLiteral("g:team"), QStringLiteral("u:pat"), QStringLiteral("u:me")}));

  hub->cache().remember();
  hub.reset();
  ASSERT_TRUE(saved());
  restart();
  auto next = make(QStringLiteral("me"));
  ASSERT_TRUE(test_support::spinUntil([&] { return next->startup().booted(); }));
  // The second hub saves what the first one wrote, so a value that shifts a little with each
  // restart would be caught too, not only one lost at the first.
  next->cache().remember();
  ASSERT_TRUE(saved());
  EXPECT_EQ(json_read::dump(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me")))), before);
}

TEST_F(HomeTest, LeftGroupsAreDroppedAtStartAndTheOpenOneClosed) {
  LocalStore::saveThreads(QStringLiteral("me"), json_read::parse(R"({"g:gone":{"title":"G"},"g:kept":{"title":"K"}})"));
  LocalStore::saveLeftGroups(QStringLiteral("me"), {QStringLiteral("gone")});
  ASSERT_TRUE(saved());
  auto hub = make(QStringLiteral("me"));
  // Set before start-up has ended, as if the user had been looking at the group that is about to
  // be dropped. The open chat has to be closed along with the thread, or the screen would point at
  // nothing.
  hub->ui().activeKey = QStringLiteral("g:gone");
  hub->ui().routes.pushChat();
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  EXPECT_EQ(hub->threads().keys(), QStringList{QStringLiteral("g:kept")});
  EXPECT_FALSE(hub->ui().activeKey);
  EXPECT_FALSE(hub->ui().routes.chatShown());
  ASSERT_TRUE(saved());
  // No save was asked for by the test, so dropping the group must itself lead to one. Otherwise
  // the thread would be back in the box at the next start.
  EXPECT_FALSE(QCoro::waitFor(LocalStore::readThreads(QStringLiteral("me"))).contains("g:gone"));
}

// ------------------------------------------------------------ push

TEST_F(HomeTest, PushPreferencesGoOutOnceBootedAndOnlyWhenTheyChange) {
  // A start-up that has not ended yet: it ends when the test says.
  struct Held : home_fixture::QuietStartup {
    using QuietStartup::QuietStartup;
    // Returns at once and never marks the hub as booted, which holds it in start-up until the test
    // calls markBooted().
    QCoro::Task<void> boot() override { co_return; }
  };
  FamilyFakes held;
  held.start = [](HomePageState& h) { return std::make_unique<Held>(h); };
  auto hub = make(QStringLiteral("me"), held);
  Thread& t = hub->threads().insert(QStringLiteral("u:p"), Thread(QStringLiteral("p"), false, QStringLiteral("P")));
  t.muted = true;
  hub->cache().remember();
  // The box is written even now. Only the preferences wait for the end of start-up, since before
  // it the hub may not know the account's muted threads yet.
  ASSERT_TRUE(saved());
  test_support::drainEvents();
  EXPECT_EQ(http.waiting(QStringLiteral("/push/prefs")), nullptr) << "nothing before start-up";

  hub->startup().markBooted();
  hub->cache().remember();
  ASSERT_TRUE(saved());
  HeldClient::Call* sent = http.waiting(QStringLiteral("/push/prefs"));
  ASSERT_NE(sent, nullptr);
  const Json body = json_read::parse(QString::fromUtf8(sent->request.body));
  // Muted chats are named by their thread keys, prefix included, so a person and a group with the
  // same ID stay apart.
  EXPECT_EQ(body["muted"], Json::array({"u:p"}));
  EXPECT_EQ(body["alerts"], true);
  EXPECT_EQ(body["sound"], "msg_ceres");
  // Only an accepted answer makes the preferences count as sent, which the next save relies on to
  // stay silent.
  HeldClient::answer(sent, R"({"errCode":0,"data":{}})");
  test_support::drainEvents();

  hub->cache().remember();
  ASSERT_TRUE(saved());
  test_support::drainEvents();
  EXPECT_EQ(http.waiting(QStringLiteral("/push/prefs")), nullptr) << "the same preferences are not sent again";
}

TEST_F(HomeTest, TurningTheLockOnReregistersPushAndKeepsOnlyTheseAccounts) {
  pushID = QStringLiteral("rid-1");
  auto hub = make(QStringLiteral("me"));
  SavedAccount other;
  other.userID = QStringLiteral("u2");
  // A second account saved on this device. The keep request further down has to name it, or its
  // pushes would end when this account registers again.
  hub->profile().setAccounts(hub->profile().accounts() + QList<SavedAccount>{other});
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
  ASSERT_TRUE(lockSlot);
  lock.passcode = true;
  // Called the way the lock setting does it after a change. The hub put its own handler into this
  // slot, and the passcode has to be set first because the handler reads it.
  lockSlot();
  HeldClient::Call* device = http.waiting(QStringLiteral("/push/device"));
  ASSERT_NE(device, nullptr);
  const Json registered = json_read::parse(QString::fromUtf8(device->request.body));
  EXPECT_EQ(registered["rid"], "rid-1");
  EXPECT_EQ(registered["hide"], true) << "a passcode hides the text of pushes";
  HeldClient::answer(device, R"({"errCode":0,"data":{}})");
  // The keep request is the second step and is sent only after the registration has been accepted,
  // so it is waited for here.
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/push/device/keep")) != nullptr; }));
  const Json keep = json_read::parse(QString::fromUtf8(http.waiting(QStringLiteral("/push/device/keep"))->request.body));
  EXPECT_EQ(keep["userIDs"], Json::array({"me", "u2"}));
  // The hub goes while the keep-only request waits: nothing after it runs.
  hub.reset();
  // The answer arrives after the hub is gone. In a living hub the registration would go on from
  // here, so finding no request for the preferences shows that the task ended with its owner.
  HeldClient::answer(http.waiting(QStringLiteral("/push/device/keep")), R"({"errCode":0,"data":{}})");
  test_support::drainEvents();
  EXPECT_EQ(http.waiting(QStringLiteral("/push/prefs")), nullptr);
}

}  // namespace
