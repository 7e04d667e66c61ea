// Opening a thread: a click on a chat row against the local service (the
// read on the service, the host's alerts and badge, a restart), drafts and
// the held voice draft, the locked group, the stranger lookup, the voice
// recording on a fake host, the roster cache, and owners that go while a
// lookup or a roster load waits.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "../core/run_task.h"
#include "core/call_signal.h"
#include "core/im_records.h"
#include "core/json_read.h"
#include "home/ports/group_notices.h"
#include "home/ports/opening.h"
#include "home/ports/side_pages.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "inbox_state.h"
#include "conversation/composer_field.h"
#include "conversation/conversation.h"
#include "conversation/message_list.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "core/platform_bridge_io.h"
#include "core/push_sync.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "fake_secret_backend.h"
#include "home/ports/glue.h"
#include "home/families/home_handover.h"
#include "home/views/home_layout_views.h"
#include "home/families/home_open.h"
#include "home/pages/home_page.h"
#include "home/ports/message_menu.h"
#include "home/ports/reactions.h"
#include "home/views/home_pane.h"
#include "account_fakes.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "kit/page_stack.h"
#include "social/stranger.h"
#include "sending_stand_ins.h"
#include "service_e2e.h"
#include "conversation/conversation_inputs.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/picked_file.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "home/session/reads_store.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// The host's side of "pavlor/media": the alerts it was told to clear, the
// badges it was given, and a recorder whose clip and refusal tests set.
class FakeHost {
 public:
  FakeHost() {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "setBadge") badges.push_back(call.arguments.find("count")->asInteger());
      if (call.method == "clearAlerts") cleared << call.arguments.find("thread")->asQString();
      if (call.method == "recordStart") {
        if (micDenied) return result->error("mic_denied");
        return result->success();
      }
      if (call.method == "recordStop") {
        return result->success(engine::encodableMap({{"path", clipPath}, {"seconds", std::int64_t(2)}}));
      }
      result->notImplemented();
    });
  }
  ~FakeHost() { appEnds_.reset(); }
  platform_bridge_io::HostMedia media() const { return appEnds_->media(); }

  std::vector<qint64> badges;
  QStringList cleared;
  bool micDenied = false;
  QString clipPath;

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
};

// ---------------------------------------------------------------- against the local service

// A's home page in a window with every family of the session, B and the
// others as gateways of their own.
class OpenE2E : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    app_theme::appDeskScale().set(1.0);
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    host = std::make_unique<FakeHost>();
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    host.reset();
    ServiceE2E::TearDown();
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  // Runs the event loop and the fake clock until `done` holds.
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = 20ms) {
    QDeadlineTimer deadline(test_support::kRealWorkMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
      clock.advance(step);
    }
    return true;
  }

  HomeEnvironment environment() {
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.boxes = boxes;
    env.media = host->media();
    return env;
  }

  HomePage* start(const Session& a) {
    page = new HomePage(a, QString(), false, {}, environment(), HomePages{});
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    EXPECT_TRUE(drive([&] { return hub() && hub()->startup().booted() && hub()->families().start().polling(); }));
    return page;
  }
  // What a new run of the application finds: the same files, nothing in memory.
  void restart(const Session& a) {
    stack->replaceAll(new QWidget, {QStringLiteral("/other")});
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    LocalStore::close();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    start(a);
  }
  HomePageState* hub() { return page ? page->state() : nullptr; }

  TextMessage send(ImGateway& from, const QString& text, const QString& to, const QString& group = {}) {
    ImGateway::TextOptions o;
    o.recvUserID = group.isEmpty() ? to : QString();
    o.groupID = group;
    auto sent = track(from.sendText(text, o));
    EXPECT_TRUE(drive([&] { return sent->done; }));
    return sent->value.value_or(TextMessage{});
  }
  // The thread once it holds `count` messages numbered by the service.
  const Thread* numbered(const QString& key, int count) {
    const Thread* t = nullptr;
    const bool ok = drive([&] {
      t = hub()->threads().find(key);
      return t && std::count_if(t->messages.cbegin(), t->messages.cend(),
                                [](const TextMessage& m) { return m.seq > 0; }) >= count;
    });
    return ok ? t : nullptr;
  }
  void click(const QString& key) {
    auto* pane = page->findChild<Pane*>();
    ASSERT_TRUE(pane);
    ChatListView* list = pane->chatList()->view();
    ASSERT_TRUE(drive([&] {
      return std::any_of(list->inputs().rows.cbegin(), list->inputs().rows.cend(),
                         [&](const ChatRow& r) { return r.key == key; });
    }));
    int row = 0;
    while (list->inputs().rows[row].key != key) ++row;
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(row).center());
    test_support::drainEvents();
  }
  const localservice::Request* logged(const QString& path, qsizetype from = 0) const {
    const auto& log = service.requestLog();
    for (qsizetype i = from; i < log.size(); ++i) {
      if (log[i].path == path) return &log[i];
    }
    return nullptr;
  }
  void befriend(const Session& x, const Session& y) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[x.userID].append({y.userID, QString(), 1});
    inbox.friends[y.userID].append({x.userID, QString(), 1});
  }
  static qint64 topSeq(const Thread& t) {
    qint64 top = 0;
    for (const TextMessage& m : t.messages) top = std::max(top, m.seq);
    return top;
  }

  // The writer of the thread boxes every home made here shares, as the
  // application's root hands one to each.
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  std::unique_ptr<FakeHost> host;
  std::function<void()> lockSlot;
  std::set<QString> joined;
  home_fixture::FakeDownloads downloads;
  home_fixture::FakeRail rail;
  int callsLeft = 0;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QPointer<HomePage> page;
};

TEST_F(OpenE2E, AClickOnARowOpensTheChatReadsItAndClearsItsAlerts) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  ImGateway& gb = online(b);
  start(a);
  const QString keyB = QStringLiteral("u:") + b.userID;
  for (const char* text : {"one", "two", "three"}) send(gb, QString::fromUtf8(text), a.userID);
  const Thread* t = numbered(keyB, 3);
  ASSERT_TRUE(t);
  ASSERT_TRUE(drive([&] { return t->unread == 3; }));
  const qsizetype mark = service.requestLog().size();

  click(keyB);
  ASSERT_EQ(hub()->ui().activeKey, keyB);
  auto* pane = page->findChild<Conversation*>();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(drive([&] { return pane->isVisible(); }));
  EXPECT_EQ(pane->inputs().threadKey, keyB);
  EXPECT_EQ(pane->inputs().messages.size(), t->messages.size());
  EXPECT_EQ(t->unread, 0);
  EXPECT_EQ(t->readSeq, topSeq(*t));
  // The keyboard goes to the chat's composer.
  ASSERT_TRUE(drive([&] { return QApplication::focusWidget() == pane->findChild<ComposerField*>(); }));
  // The host clears the chat's notifications and hears the new total.
  ASSERT_TRUE(drive([&] { return host->cleared.contains(keyB) && !host->badges.empty() && host->badges.back() == 0; }));
  ASSERT_TRUE(test_support::spinUntil([&] { return !page->layout()->rightPane()->animating(); }));
  test_support::drainEvents();
  QDir().mkpath(QStringLiteral("/tmp/shots35"));
  window->grab().save(QStringLiteral("/tmp/shots35/chat_opened.png"));

  ASSERT_TRUE(drive([&] { return logged(QStringLiteral("/api/msg/mark_conversation_as_read"), mark); }));
  const localservice::Request* read = logged(QStringLiteral("/api/msg/mark_conversation_as_read"), mark);
  EXPECT_EQ(read->json().value("hasReadSeq", qint64(0)), topSeq(*t));
  // The other devices hear of it 1.5 s later.
  const qint64 at = clock.nowMs();
  ASSERT_TRUE(drive([&] { return logged(QStringLiteral("/svc/push/read"), mark); }, 100ms));
  EXPECT_GE(clock.nowMs() - at, 1500);
}

TEST_F(OpenE2E, AReadChatStaysReadAfterARestart) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  ImGateway& gb = online(b);
  start(a);
  const QString keyB = QStringLiteral("u:") + b.userID;
  for (const char* text : {"one", "two", "three"}) send(gb, QString::fromUtf8(text), a.userID);
  ASSERT_TRUE(numbered(keyB, 3));
  hub()->families().opening().openThread(keyB, false);
  EXPECT_EQ(hub()->threads().find(keyB)->unread, 0);

  ASSERT_TRUE(drive([&] { return logged(QStringLiteral("/api/msg/mark_conversation_as_read")); }));
  restart(a);
  ASSERT_TRUE(hub()->threads().find(keyB));
  // Two polls later, the service's read cursors agree.
  const qint64 until = clock.nowMs() + 17'000;
  ASSERT_TRUE(drive([&] { return clock.nowMs() >= until; }, 100ms));
  EXPECT_EQ(hub()->threads().find(keyB)->unread, 0);
}

TEST_F(OpenE2E, AGroupIsAlsoMarkedForItsReaders) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  service.state().groups().create(QStringLiteral("g1"), b.userID, {a.userID}, 1);
  ImGateway& gb = online(b);
  start(a);
  send(gb, QStringLiteral("hello all"), QString(), QStringLiteral("g1"));
  ASSERT_TRUE(numbered(QStringLiteral("g:g1"), 1));
  const qsizetype mark = service.requestLog().size();
  hub()->families().opening().openThread(QStringLiteral("g:g1"), false);
  // The roster comes with the group.
  ASSERT_TRUE(drive([&] { return hub()->groups().rostersNoted().contains(QStringLiteral("g1")); }));
  EXPECT_EQ(hub()->groups().members().value(QStringLiteral("g1")).size(), 2);

  ASSERT_TRUE(drive([&] { return logged(QStringLiteral("/svc/reads/mark"), mark); }));
}

TEST_F(OpenE2E, AStrangersLookupIsOnePerPeerAndOnlyAnAnswerIsKept) {
  const Session a = account(QStringLiteral("amy"));
  const Session s = account(QStringLiteral("sue"));
  start(a);
  // The friend list as a reload leaves it: known, and Sue not on it.
  hub()->people().markFriendsLoaded();
  const QString key = QStringLiteral("u:") + s.userID;
  hub()->threads().insert(key, Thread(s.userID, false, QStringLiteral("sue")));

  // Two quick opens while the first lookup waits: one request.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/svc/dm"); };
  hub()->families().opening().openThread(key, false);
  hub()->families().opening().openThread(key, false);
  test_support::drainEvents();
  EXPECT_EQ(http.count(QStringLiteral("/svc/dm")), 1);
  // It fails: nothing is stored, and the next open asks again.
  for (int i = 0; i < http.sent.size(); ++i) {
    if (http.sent[i].path().endsWith(u"/svc/dm") && http.sent[i].pending()) http.fail(i, QStringLiteral("down"));
  }
  ASSERT_TRUE(drive([&] { return hub()->people().dmLooking().isEmpty(); }));
  EXPECT_FALSE(hub()->people().dmOpen().contains(s.userID));
  http.hold = nullptr;

  // Sue takes no messages from strangers: the composer locks.
  {
    json_read::Json body = {{"allow", "friends"}};
    auto set = track(channel_api::qvService(netLine, s, QStringLiteral("/dm/setting"), body));
    ASSERT_TRUE(drive([&] { return set->done; }));
  }
  hub()->families().opening().openThread(key, false);
  ASSERT_TRUE(drive([&] { return hub()->people().dmOpen().contains(s.userID); }));
  EXPECT_EQ(http.count(QStringLiteral("/svc/dm")), 2);
  EXPECT_FALSE(hub()->people().dmOpen().value(s.userID));
  auto* pane = page->findChild<Conversation*>();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(drive([&] { return pane->inputs().strangerLocked; }));

  // An answer that leaves the peer out counts as open.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(u"/svc/dm")) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":0,"errMsg":"","data":{"allow":"all","open":{}}})"};
  };
  hub()->people().clearDmOpen();
  hub()->families().opening().openThread(key, false);
  ASSERT_TRUE(drive([&] { return hub()->people().dmOpen().contains(s.userID); }));
  EXPECT_TRUE(hub()->people().dmOpen().value(s.userID));
  ASSERT_TRUE(drive([&] { return !pane->inputs().strangerLocked; }));
}

TEST_F(OpenE2E, TheLookSendsAtMostFiftyAndReadsEachUsersSetting) {
  const Session a = account(QStringLiteral("amy"));
  const Session s = account(QStringLiteral("sue"));
  const Session t = account(QStringLiteral("tom"));
  {
    json_read::Json body = {{"allow", "friends"}};
    auto set = track(channel_api::qvService(netLine, s, QStringLiteral("/dm/setting"), body));
    ASSERT_TRUE(drive([&] { return set->done; }));
  }
  QStringList ids{s.userID, t.userID};
  for (int i = 0; i < 60; ++i) ids << QStringLiteral("nobody%1").arg(i);
  auto look = track(DmApi(netLine, a).look(ids));
  ASSERT_TRUE(drive([&] { return look->done; }));
  ASSERT_TRUE(look->value);
  EXPECT_EQ(look->value->allow, DmAllow::all);
  EXPECT_EQ(look->value->open.size(), 2) << "users the service does not know are left out";
  EXPECT_FALSE(look->value->open.value(s.userID, true));
  EXPECT_TRUE(look->value->open.value(t.userID, false));
  const localservice::Request* sent = logged(QStringLiteral("/svc/dm"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->json()["userIDs"].size(), 50u);
}

// ---------------------------------------------------------------- the home state alone

class OpenLocal : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();  // the language's tick lands before any home state
    host = std::make_unique<FakeHost>();
  }
  void TearDown() override {
    hub.reset();
    // What the host still answers (the voice player's stop) lands first.
    test_support::drainEvents();
    host.reset();
    HomeTest::TearDown();
    l10n::qvApplyLang(std::nullopt);
  }
  HomePageState& start(FamilyFakes fakes = {}) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    env.media = host->media();
    // The read family stands aside unless a test gives its own: the seen
    // list it loads on every group open is not the opener's request.
    if (!env.fakes.reads) env.fakes.reads = home_fixture::standIn<home_fixture::FakeReads>();
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    return *hub;
  }
  Thread& add(const QString& id, bool group = false) {
    return hub->threads().insert(thread_order::key(id, group), Thread(id, group, id));
  }
  void open(const QString& id, bool group = false) {
    hub->families().opening().openThread(thread_order::key(id, group), false);
  }
  ConversationInputs inputs() { return home_handover::inputsFor(*hub, *hub->keys().active(), true); }

  std::unique_ptr<FakeHost> host;
  std::unique_ptr<HomePageState> hub;
};

TEST_F(OpenLocal, DraftsStayWithTheirThreadsAndTheHeldVoiceDraftWins) {
  start();
  add(QStringLiteral("bob"));
  add(QStringLiteral("cat"));
  open(QStringLiteral("bob"));
  hub->ui().composer.draft.setText(QStringLiteral("see you"));
  inputs().onDraftChanged(hub->ui().composer.draft.text());
  open(QStringLiteral("cat"));
  EXPECT_EQ(hub->threads().find(QStringLiteral("u:bob"))->draft, QStringLiteral("see you"));
  EXPECT_EQ(hub->ui().composer.draft.text(), QString());
  open(QStringLiteral("bob"));
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("see you"));
  EXPECT_EQ(hub->ui().composer.draft.selectionStart(), 7);
  EXPECT_EQ(hub->ui().composer.draft.selectionEnd(), 7);

  // A recording holds the text aside; leaving saves the held text, not the
  // empty composer.
  inputs().onRecordStart();
  EXPECT_EQ(hub->ui().composer.draft.text(), QString());
  open(QStringLiteral("cat"));
  EXPECT_EQ(hub->threads().find(QStringLiteral("u:bob"))->draft, QStringLiteral("see you"));
  EXPECT_FALSE(hub->ui().composer.heldDraft);

  // While editing, the leaving thread's draft is left as it was.
  hub->ui().composer.draft.setText(QStringLiteral("cat draft"));
  inputs().onDraftChanged(hub->ui().composer.draft.text());
  TextMessage mine = home_fixture::text(QStringLiteral("m1"), QStringLiteral("me"), QStringLiteral("cat"), 1);
  hub->ui().editing = mine;
  hub->ui().composer.draft.setText(QStringLiteral("edited text"));
  open(QStringLiteral("bob"));
  EXPECT_EQ(hub->threads().find(QStringLiteral("u:cat"))->draft, QStringLiteral("cat draft"));
  EXPECT_FALSE(hub->ui().editing);
}

TEST_F(OpenLocal, ALockedGroupShowsTheNoticeAndThePreviousChatStays) {
  start();
  add(QStringLiteral("bob"));
  Thread& g = add(QStringLiteral("g1"), true);
  g.unread = 4;
  open(QStringLiteral("bob"));
  QStringList notices;
  fakeWindow->onNotice = [&](QString title, QString message) -> QCoro::Task<void> {
    notices << title << message;
    co_return;
  };
  hub->standing().setGroupHold(QStringLiteral("g1"), QStringLiteral("locked"));
  open(QStringLiteral("g1"), true);
  ASSERT_EQ(notices.size(), 2);
  EXPECT_EQ(notices[0], QStringLiteral("系统错误"));
  EXPECT_TRUE(notices[1].startsWith(QStringLiteral("系统错误，请联系客服：")));
  EXPECT_EQ(hub->ui().activeKey, QStringLiteral("u:bob"));
  EXPECT_EQ(g.unread, 4);
}

TEST_F(OpenLocal, AGroupSwitchesToTheChatsTabUnlessKeptOrReturningToGroups) {
  start();
  add(QStringLiteral("g1"), true);
  add(QStringLiteral("bob"));
  struct Case {
    bool group;
    bool keepTab;
    std::optional<QString> returnTo;
    int tab;
  };
  const Case cases[] = {{true, false, std::nullopt, 0},
                        {true, true, std::nullopt, 1},
                        {true, false, QStringLiteral("groups"), 1},
                        {false, false, std::nullopt, 1}};
  for (const Case& c : cases) {
    hub->ui().activeKey.reset();
    hub->ui().routes.setTab(1);
    hub->ui().routes.setReturnTo(c.returnTo);
    hub->ui().routes.openSide(QStringLiteral("groups"));
    const QString key = thread_order::key(c.group ? QStringLiteral("g1") : QStringLiteral("bob"), c.group);
    hub->families().opening().openThread(key, c.keepTab);
    EXPECT_EQ(hub->ui().routes.tab(), c.tab) << c.group << c.keepTab;
    EXPECT_EQ(hub->ui().routes.sidePage().has_value(), c.returnTo == u"groups");
  }
}

TEST_F(OpenLocal, ARecordingOnTheHostBecomesTheVoiceDraftFromSixHundredBytes) {
  start();
  add(QStringLiteral("bob"));
  open(QStringLiteral("bob"));
  QTemporaryDir clips;
  QStringList prompts;
  QStringList toasts;
  fakeWindow->onMicSettings = [&](const QString& m) { prompts << m; };
  QObject::connect(hub.get(), &HomePageState::toastRequested, [&](const QString& m) { toasts << m; });
  const Thread& bob = *hub->threads().find(QStringLiteral("u:bob"));

  for (const int bytes : {599, 600}) {
    host->clipPath = clips.filePath(QString::number(bytes) + QStringLiteral(".m4a"));
    QFile f(host->clipPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'v'));
    f.close();
    hub->ui().composer.draft.setText(QStringLiteral("typed"));
    ASSERT_FALSE(runTask(platform_bridge_io::bridgeRecordStart(host->media())));
    inputs().onRecordStart();
    EXPECT_TRUE(hub->ui().composer.recording);
    EXPECT_EQ(hub->ui().composer.draft.text(), QString());
    // The host's 599 bytes come through as no recording at all.
    const std::optional<PickedFile> clip = runTask(platform_bridge_io::bridgeRecordStop(host->media()));
    ASSERT_EQ(clip.has_value(), bytes >= 600);
    inputs().onRecorded(clip, std::nullopt);
    EXPECT_FALSE(hub->ui().composer.recording);
    if (bytes < 600) {
      EXPECT_FALSE(bob.voiceClip);
      EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("typed")) << "the held text comes back";
    } else {
      ASSERT_TRUE(bob.voiceClip);
      EXPECT_EQ(bob.voiceClip->length(), 600);
      EXPECT_EQ(hub->ui().composer.draft.text(), QString()) << "the text stays held under the voice draft";
      EXPECT_TRUE(inputs().hasVoiceDraft);
    }
  }
  // A clip of 599 bytes from anywhere else is dropped by the hand-over too.
  inputs().onDiscardDraft();
  PickedFile small;
  small.bytes = QByteArray(599, 'v');
  inputs().onRecordStart();
  inputs().onRecorded(small, std::nullopt);
  EXPECT_FALSE(bob.voiceClip);
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("typed"));
  PickedFile enough;
  enough.bytes = QByteArray(600, 'v');
  inputs().onRecordStart();
  inputs().onRecorded(enough, std::nullopt);
  ASSERT_TRUE(bob.voiceClip);

  // Discarding the voice draft gives the text back.
  inputs().onDiscardDraft();
  EXPECT_FALSE(bob.voiceClip);
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("typed"));

  // A refused microphone opens the prompt; nothing is toasted.
  host->micDenied = true;
  const std::optional<QString> refused = runTask(platform_bridge_io::bridgeRecordStart(host->media()));
  inputs().onRecordStart();
  inputs().onRecorded(std::nullopt, refused);
  ASSERT_EQ(prompts.size(), 1);
  EXPECT_TRUE(prompts[0].contains(QStringLiteral("麦克风")));
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("typed"));
}

TEST_F(OpenLocal, TheFileRuleWarnsAboveNineAndHandsEveryFileOn) {
  QList<PickedFile> handed;
  struct HandedOn : QuietOutbox {
    QList<PickedFile>* handed = nullptr;
    QCoro::Task<void> openComposer(QList<PickedFile> files) override {
      *handed = std::move(files);
      co_return;
    }
  };
  FamilyFakes fakes;
  fakes.outbox = [&handed](HomePageState&) {
    auto outbox = std::make_unique<HandedOn>();
    outbox->handed = &handed;
    return outbox;
  };
  start(std::move(fakes));
  add(QStringLiteral("bob"));
  open(QStringLiteral("bob"));
  QStringList toasts;
  QObject::connect(hub.get(), &HomePageState::toastRequested, [&](const QString& m) { toasts << m; });
  const ConversationInputs in = inputs();
  ASSERT_TRUE(in.onComposeFiles);
  (*in.onComposeFiles)(QList<PickedFile>(12));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("一次最多 9 个")});
  EXPECT_EQ(handed.size(), 12);
}

TEST_F(OpenLocal, TheRosterIsLoadedOnceAndNotesWhoManages) {
  start();
  hub->people().markFriendsLoaded();
  add(QStringLiteral("g1"), true);
  open(QStringLiteral("g1"), true);
  ASSERT_TRUE(http.waiting(QStringLiteral("/group/get_group_member_list")));
  // The member page, then whatever else it asks (the members' custom IDs).
  ASSERT_TRUE(test_support::spinUntil([&] {
    for (qsizetype i = 0; i < http.held.size(); ++i) {
      HeldClient::Call* call = &http.held[i];
      if (call->reply->settled()) continue;
      if (call->request.url.path().endsWith(u"/group/get_group_member_list")) {
        HeldClient::answer(call, R"({"errCode":0,"errMsg":"","data":{"total":2,"members":[
            {"userID":"me","nickname":"Me","roleLevel":60},{"userID":"bob","nickname":"Bob","roleLevel":20}]}})");
      } else {
        HeldClient::answer(call, R"({"errCode":0,"errMsg":"","data":{}})");
      }
    }
    return hub->groups().rostersNoted().contains(QStringLiteral("g1"));
  }));
  EXPECT_TRUE(hub->groups().staffGroups().contains(QStringLiteral("g1")));
  ASSERT_EQ(hub->groups().members().value(QStringLiteral("g1")).size(), 2);
  // A second open notes the cached roster without asking again.
  const qsizetype asked = http.held.size();
  open(QStringLiteral("g1"), true);
  test_support::drainEvents();
  int memberLists = 0;
  for (qsizetype i = asked; i < http.held.size(); ++i)
    memberLists += http.held[i].request.url.path().endsWith(u"/group/get_group_member_list") ? 1 : 0;
  EXPECT_EQ(memberLists, 0);
  const ConversationInputs in = inputs();
  EXPECT_TRUE(in.mayUnpin);
  EXPECT_EQ(in.roles.value(QStringLiteral("me")), QStringLiteral("管理员"));
}

TEST_F(OpenLocal, CallsAreOfferedToFriendsOnlyAndMomentsNamePeople) {
  start();
  auto& calls = dynamic_cast<home_fixture::FakeCalls&>(hub->calls());
  QStringList& placed = calls.placed;
  Person bob;
  bob.userID = QStringLiteral("bob");
  bob.nickname = QStringLiteral("Bob");
  Person gone;
  gone.userID = QStringLiteral("gone");
  gone.nickname = QStringLiteral("该账号已注销");
  Person blocker;
  blocker.userID = QStringLiteral("blocker");
  blocker.nickname = QStringLiteral("Blocker");
  Person blocked;
  blocked.userID = QStringLiteral("blocked");
  blocked.nickname = QStringLiteral("Blocked");
  hub->people().setFriends({bob, gone, blocker, blocked});
  hub->people().markFriendsLoaded();
  hub->people().block(QStringLiteral("blocked"));
  hub->people().markBlockedBy(QStringLiteral("blocker"));
  struct Case {
    const char* id;
    bool group;
    bool calls;
  };
  const Case cases[] = {{"bob", false, true},     {"blocker", false, true}, {"blocked", false, false},
                        {"gone", false, false},   {"sue", false, false},    {"g1", true, false},
                        {"me", false, false}};
  bool mediaAllowed = true;
  QList<bool> checked;
  fakeWindow->onConfirmCallMedia = [&](bool video) -> QCoro::Task<bool> {
    checked << video;
    co_return mediaAllowed;
  };
  for (const Case& c : cases) {
    add(QString::fromUtf8(c.id), c.group);
    open(QString::fromUtf8(c.id), c.group);
    placed.clear();
    hub->families().glue().startCall(QStringLiteral("voice"));
    test_support::drainEvents();
    EXPECT_EQ(placed.size(), c.calls ? 1 : 0) << c.id;
  }
  // The microphone and camera are checked first; a refusal places nothing.
  open(QStringLiteral("bob"));
  checked.clear();
  mediaAllowed = false;
  placed.clear();
  hub->families().glue().startCall(QStringLiteral("video"));
  test_support::drainEvents();
  EXPECT_EQ(checked, QList<bool>{true});
  EXPECT_TRUE(placed.isEmpty());
  mediaAllowed = true;
  // A call already running is not joined by another.
  QStringList toasts;
  QObject::connect(hub.get(), &HomePageState::toastRequested, [&](const QString& m) { toasts << m; });
  calls.calling = true;
  placed.clear();
  hub->families().glue().startCall(QStringLiteral("video"));
  EXPECT_TRUE(placed.isEmpty());
  EXPECT_EQ(toasts, QStringList{QStringLiteral("您已经在通话中啦！")});
  toasts.clear();
  calls.awayNow = true;
  hub->families().glue().startCall(QStringLiteral("voice"));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("正在另一台设备通话中，不能再打电话")});
  EXPECT_TRUE(placed.isEmpty());
  // A placed call's notice is toasted, an empty one is not.
  calls.calling = calls.awayNow = false;
  for (const QString& notice : {QStringLiteral("呼叫没发出去"), QString()}) {
    toasts.clear();
    placed.clear();
    calls.lastNotice = notice;
    hub->families().glue().startCall(QStringLiteral("voice"));
    test_support::drainEvents();
    EXPECT_EQ(placed.size(), 1);
    EXPECT_EQ(toasts, notice.isEmpty() ? QStringList() : QStringList{notice});
  }
  // A call record calls back only where there is a call engine.
  EXPECT_TRUE(inputs().onCall);
  calls.present = false;
  EXPECT_FALSE(inputs().onCall);

  hub->profile().setMyNick(QStringLiteral("Myself"));
  hub->people().noteName(QStringLiteral("sue"), QStringLiteral("Sue"));
  const auto name = [&](const QString& userID, const QString& given) {
    return hub->families().glue().momentName(userID, given);
  };
  EXPECT_EQ(name(QStringLiteral("me"), QStringLiteral("x")), QStringLiteral("Myself"));
  EXPECT_EQ(name(QStringLiteral("bob"), QStringLiteral("other")), QStringLiteral("Bob"));
  EXPECT_EQ(name(QStringLiteral("sue"), QStringLiteral(" Susan ")), QStringLiteral("Susan"));
  EXPECT_EQ(name(QStringLiteral("sue"), QString()), QStringLiteral("Sue"));
  EXPECT_EQ(name(QStringLiteral("zed"), QString()), QStringLiteral("zed"));
}

TEST_F(OpenLocal, TheSmallOpenersSavedMessagesHiddenPeersGroupsAndTheShownChat) {
  int seen = 0;
  FamilyFakes fakes;
  fakes.reads = home_fixture::standIn<home_fixture::FakeReads>(
      [&](home_fixture::FakeReads& r) { r.whenMarkSeen = [&](Thread&) { ++seen; }; });
  start(std::move(fakes));
  // Saved messages return to the friends tab and keep it.
  hub->ui().routes.setTab(1);
  HomeOpen opener(*hub);
  opener.openSaved();
  EXPECT_EQ(hub->ui().activeKey, QStringLiteral("u:me"));
  EXPECT_EQ(hub->ui().routes.returnTo(), QStringLiteral("friends"));
  EXPECT_EQ(hub->ui().routes.tab(), 1);
  EXPECT_EQ(inputs().title, QStringLiteral("收藏夹"));
  EXPECT_EQ(inputs().subtitle, QStringLiteral("0 条消息"));

  // A hidden peer's history shows without listing the thread; without an
  // ordinary message there is nothing to show.
  Thread& quiet = add(QStringLiteral("quiet"));
  TextMessage typing = home_fixture::text(QStringLiteral("t1"), QStringLiteral("quiet"), QStringLiteral("me"), 1);
  typing.serviceKind = QStringLiteral("typing");
  quiet.messages << typing;
  QStringList toasts;
  QObject::connect(hub.get(), &HomePageState::toastRequested, [&](const QString& m) { toasts << m; });
  opener.openHiddenPeer(QStringLiteral("quiet"));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("没有会话记录")});
  quiet.messages << home_fixture::text(QStringLiteral("m1"), QStringLiteral("quiet"), QStringLiteral("me"), 2, 1);
  opener.openHiddenPeer(QStringLiteral("quiet"));
  EXPECT_EQ(hub->ui().activeKey, QStringLiteral("u:quiet"));
  EXPECT_TRUE(quiet.hidden);
  EXPECT_EQ(hub->ui().routes.tab(), 0);

  // A group by its record: made when missing, titled by the record.
  GroupRoom room;
  room.groupID = QStringLiteral("g7");
  room.name = QStringLiteral(" Hikers ");
  room.memberCount = 5;
  room.status = 3;
  hub->groups().setRooms(hub->groups().rooms() + QList<GroupRoom>{room});
  opener.openGroup(room, false);
  ASSERT_TRUE(hub->threads().find(QStringLiteral("g:g7")));
  EXPECT_EQ(hub->threads().find(QStringLiteral("g:g7"))->title, QStringLiteral("Hikers"));
  EXPECT_EQ(inputs().subtitle, QStringLiteral("5 位成员 · 禁言"));

  // One pane: a group opener slides the next chat in over the shown one.
  fakeWindow->split = false;
  const int switches = hub->ui().routes.chatSwitch();
  opener.pushNext(QStringLiteral("g:g7"));
  EXPECT_EQ(hub->ui().routes.chatSwitch(), switches) << "the same chat";
  opener.pushNext(QStringLiteral("u:quiet"));
  EXPECT_EQ(hub->ui().routes.chatSwitch(), switches + 1);

  // The shown chat is read when it gains unread messages on screen.
  Thread& g = *hub->threads().edit(QStringLiteral("g:g7"));
  g.messages << home_fixture::text(QStringLiteral("g1"), QStringLiteral("bob"), QString(), 5, 9);
  g.unread = 1;
  hub->ui().routes.pushChat();
  test_support::drainEvents();
  host->cleared.clear();
  seen = 0;
  opener.seeShownChat();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(g.unread, 0);
  EXPECT_EQ(g.readSeq, 9);
  test_support::drainEvents();
  EXPECT_EQ(host->cleared, QStringList{QStringLiteral("g:g7")});
}

TEST_F(OpenLocal, RepliesAndSelectionLeaveOutWhatCannotBeActedOn) {
  QList<TextMessage> forwarded;
  struct Picked : QuietForwarding {
    QList<TextMessage>* forwarded = nullptr;
    QCoro::Task<void> forwardMany(QList<TextMessage> list) override {
      *forwarded = std::move(list);
      co_return;
    }
  };
  FamilyFakes fakes;
  fakes.forwarding = [&forwarded](HomePageState&) {
    auto forwarding = std::make_unique<Picked>();
    forwarding->forwarded = &forwarded;
    return forwarding;
  };
  start(std::move(fakes));
  Thread& bob = add(QStringLiteral("bob"));
  const TextMessage plain = home_fixture::text(QStringLiteral("p"), QStringLiteral("bob"), QStringLiteral("me"), 1, 1);
  TextMessage failed = home_fixture::text(QStringLiteral("f"), QStringLiteral("me"), QStringLiteral("bob"), 2);
  failed.localStatus = QStringLiteral("failed");
  TextMessage invite = home_fixture::text(QStringLiteral("i"), QStringLiteral("bob"), QStringLiteral("me"), 3, 2);
  invite.serviceKind = QStringLiteral("group_invite");
  invite.text = QStringLiteral(R"({"groupID":"g9","name":"Closed","public":false,"ticket":"t"})");
  TextMessage notice = home_fixture::text(QStringLiteral("n"), QStringLiteral("bob"), QStringLiteral("me"), 4, 3);
  notice.serviceKind = QStringLiteral("notice");
  bob.messages << plain << failed << invite << notice;
  open(QStringLiteral("bob"));
  for (const TextMessage& m : {plain, failed, invite, notice}) inputs().onToggleSelect(m);
  EXPECT_EQ(hub->ui().selected, (QSet<QString>{QStringLiteral("p"), QStringLiteral("n")}));
  inputs().onForwardSelected();
  ASSERT_EQ(forwarded.size(), 1) << "service notices are not forwarded";
  EXPECT_EQ(forwarded[0].id, QStringLiteral("p"));
  inputs().onToggleSelect(plain);
  EXPECT_EQ(hub->ui().selected, QSet<QString>{QStringLiteral("n")});

  for (const TextMessage& m : {notice, invite}) {
    inputs().onReply(m);
    EXPECT_FALSE(hub->ui().replyTo) << m.id.toStdString();
  }
  inputs().onReply(plain);
  ASSERT_TRUE(hub->ui().replyTo);
  // Nobody replies to a peer they blocked.
  hub->ui().replyTo.reset();
  hub->people().block(QStringLiteral("bob"));
  inputs().onReply(plain);
  EXPECT_FALSE(hub->ui().replyTo);
}

// Notes the two side pages a chat's buttons open, and opens nothing.
class NotedSidePages : public SidePages {
 public:
  explicit NotedSidePages(QStringList& asked) : asked_(asked) {}
  void addFriend(const QString& id) override { asked_ << QStringLiteral("add:") + id; }
  void openInfo(const QString& key) override { asked_ << QStringLiteral("info:") + key; }
  void closeSide() override {}
  void closeSideWith(const std::any&) override {}
  void createGroup() override {}
  void finishCreated(const GroupRoom&, const QStringList&) override {}
  void openStranger(const QString&, const QString&, const QString&) override {}
  void openApplies() override {}
  void openGroups() override {}
  void openChannels() override {}
  void openDownloads() override {}
  void pickGroupInLayer(const GroupRoom&) override {}
  void openFriend(const Person&) override {}
  QCoro::Task<void> friendMenu(Person, QRect) override { co_return; }

 private:
  QStringList& asked_;
};

TEST_F(OpenLocal, TheOpenChatIsHandedItsReadersItsReplyRuleAndOnlyTheWaysOutThatExist) {
  QStringList asked;
  struct NotedReactions : Reactions {
    explicit NotedReactions(QStringList& asked) : asked(asked) {}
    QCoro::Task<void> toggleReaction(TextMessage m, QString) override {
      asked << QStringLiteral("react:") + m.id;
      co_return;
    }
    QStringList& asked;
  };
  FamilyFakes fakes;
  fakes.reactions = [&](HomePageState&) { return std::make_unique<NotedReactions>(asked); };
  fakes.side = [&](HomePageState&) { return std::make_unique<NotedSidePages>(asked); };
  bool infoPage = false;
  fakeWindow->onHasPage = [&](const QString& kind) { return infoPage && kind == u"info"; };
  start(fakes);

  // A chat locked to friends: its button sends the request for its peer.
  // Only once the friends are known is anyone a stranger.
  hub->people().markFriendsLoaded();
  add(QStringLiteral("zed"));
  hub->people().setDmOpen(QStringLiteral("zed"), false);
  open(QStringLiteral("zed"));
  ConversationInputs in = inputs();
  ASSERT_TRUE(in.strangerLocked);
  ASSERT_TRUE(in.onAddFriend);
  in.onAddFriend();
  EXPECT_EQ(asked, QStringList{QStringLiteral("add:zed")});
  // The information page: handed only where the window makes it.
  EXPECT_FALSE(inputs().onOpenInfo);
  infoPage = true;
  ASSERT_TRUE(inputs().onOpenInfo);
  inputs().onOpenInfo();
  EXPECT_EQ(asked.value(1), QStringLiteral("info:u:zed"));

  // A group: Ann read up to my message, so the pane ticks it read.
  Thread& g = add(QStringLiteral("team"), true);
  g.messages << home_fixture::text(QStringLiteral("mine"), QStringLiteral("me"), QStringLiteral("team"), 1000, 5)
             << home_fixture::text(QStringLiteral("hers"), QStringLiteral("ann"), QStringLiteral("team"), 2000, 6);
  g.messages[0].groupID = g.messages[1].groupID = QStringLiteral("team");
  open(QStringLiteral("team"), true);
  {
    Conversation pane(inputs(), nullptr, clock);
    EXPECT_EQ(pane.findChild<MessageList*>()->factsOf(0)->checks, 1) << "sent, nobody's read known";
  }
  hub->reads().setSeenBy(QStringLiteral("team"), {SeenMember{QStringLiteral("ann"), QStringLiteral("Ann"), {}, 5}});
  in = inputs();
  ASSERT_EQ(in.seen.size(), 1);
  EXPECT_EQ(in.seen[0].readSeq, 5);
  EXPECT_FALSE(in.replyOff);
  {
    Conversation pane(in, nullptr, clock);
    auto* list = pane.findChild<MessageList*>();
    ASSERT_EQ(list->rows().size(), 2);
    EXPECT_EQ(list->factsOf(0)->checks, 2) << "read by a member";
    EXPECT_TRUE(list->factsOf(1)->mayReply);
    EXPECT_TRUE(list->factsOf(1)->mayReact);
  }
  // Held or frozen, nothing in it takes a reply or a reaction.
  for (const char* hold : {"locked", "frozen"}) {
    hub->standing().setGroupHold(QStringLiteral("team"), QString::fromLatin1(hold));
    in = inputs();
    EXPECT_TRUE(in.replyOff) << hold;
    Conversation pane(in, nullptr, clock);
    auto* list = pane.findChild<MessageList*>();
    EXPECT_FALSE(list->factsOf(1)->mayReply) << hold;
    EXPECT_FALSE(list->factsOf(1)->mayReact) << hold;
    in.onReply(g.messages[1]);
    EXPECT_FALSE(hub->ui().replyTo) << hold;
  }
  EXPECT_EQ(asked.size(), 2) << "no reaction went out";
}

// Hears what the chat asks of the notice family.
class HeardNotices : public GroupNotices {
 public:
  explicit HeardNotices(QStringList& heard) : heard_(heard) {}
  QCoro::Task<void> postGroupNotice(GroupRoom) override { co_return; }
  QCoro::Task<void> openGroupNotice(QString groupID) override {
    heard_ << QStringLiteral("notice ") + groupID;
    co_return;
  }
  bool canSetGroupAutoDelete(const Thread&) const override { return false; }
  QCoro::Task<void> openAutoDelete(QString key) override {
    heard_ << QStringLiteral("period ") + key;
    co_return;
  }
  QCoro::Task<void> commitAutoDelete(QString, int) override { co_return; }
  QList<std::pair<QString, QString>> rolesOf(const QString&) const override {
    return {{QStringLiteral("cat"), QStringLiteral("群主")}};
  }
  QSet<QString> mutedIn(const QString&) const override { return {QStringLiteral("bob")}; }

 private:
  QStringList& heard_;
};

TEST_F(OpenLocal, TheNoticeBarAndThePeriodBadgeLeadToTheirPagesWhereThereIsOne) {
  QStringList heard;
  FamilyFakes fakes;
  fakes.groupNotices = [&heard](HomePageState&) { return std::make_unique<HeardNotices>(heard); };
  start(std::move(fakes));
  hub->people().markFriendsLoaded();
  GroupRoom quiet, noticed;
  quiet.groupID = QStringLiteral("g1");
  noticed.groupID = QStringLiteral("g2");
  noticed.noticeImages = {NoticeImage{QStringLiteral("https://i/1"), 1, 1}};
  hub->groups().setRooms({quiet, noticed});
  add(QStringLiteral("g1"), true);
  add(QStringLiteral("g2"), true);
  add(QStringLiteral("bob"));
  add(QStringLiteral("me"));

  open(QStringLiteral("g1"), true);
  ConversationInputs in = inputs();
  EXPECT_FALSE(in.onOpenNotice) << "no notice to open";
  // The rows' labels and badges come from the family.
  EXPECT_EQ(in.roles.value(QStringLiteral("cat")), QStringLiteral("群主"));
  EXPECT_EQ(in.mutedMembers, QSet<QString>{"bob"});
  open(QStringLiteral("g2"), true);
  in = inputs();
  ASSERT_TRUE(in.onOpenNotice);
  (*in.onOpenNotice)();
  ASSERT_TRUE(in.onOpenAutoDelete);
  in.onOpenAutoDelete();
  open(QStringLiteral("bob"));
  inputs().onOpenAutoDelete();
  EXPECT_EQ(heard, (QStringList{"notice g2", "period g:g2", "period u:bob"}));
  open(QStringLiteral("me"));
  EXPECT_FALSE(inputs().onOpenAutoDelete) << "the saved messages have no period";
}

TEST_F(OpenLocal, AMessagesMenuIsTheOneItsKindCallsFor) {
  QStringList menus;
  struct NotedMenus : MessageMenu {
    explicit NotedMenus(QStringList& menus) : menus(menus) {}
    void messageMenu(const TextMessage& m, const MessagePeek&) override { menus << QStringLiteral("message:") + m.id; }
    void noticeMenu(const TextMessage& m, const MessagePeek&) override { menus << QStringLiteral("notice:") + m.id; }
    void openMedia(const TextMessage&) override {}
    void pickTile(const TextMessage&) override {}
    QStringList& menus;
  };
  FamilyFakes fakes;
  fakes.messageMenu = [&](HomePageState&) { return std::make_unique<NotedMenus>(menus); };
  start(fakes);
  dynamic_cast<home_fixture::FakeChannels&>(hub->channelApi()).onAnnounceMenu = [&](const TextMessage& m, const MessagePeek&) {
    menus << QStringLiteral("announce:") + m.id;
  };
  add(QStringLiteral("bob"));
  add(im_records::kAnnounceID);
  auto withKind = [](const QString& id, const QString& kind, const QString& text = QStringLiteral("x")) {
    TextMessage m = home_fixture::text(id, QStringLiteral("bob"), QStringLiteral("me"), 1, 1, text);
    m.serviceKind = kind;
    return m;
  };
  CallSignal ended;
  ended.action = QStringLiteral("hangup");
  ended.callID = QStringLiteral("c1");
  ended.from = QStringLiteral("bob");
  ended.to = QStringLiteral("me");
  struct Case {
    TextMessage message;
    QString menu;  // "" when none opens
  };
  const Case cases[] = {
      {withKind(QStringLiteral("plain"), QString()), QStringLiteral("message:plain")},
      {withKind(QStringLiteral("inv"), QStringLiteral("group_invite"), QStringLiteral(R"({"groupID":"g1"})")),
       QStringLiteral("message:inv")},
      {withKind(QStringLiteral("call"), QStringLiteral("call"), ended.encode()), QStringLiteral("notice:call")},
      {withKind(QStringLiteral("ttl"), QStringLiteral("ttl")), QStringLiteral("notice:ttl")},
      {withKind(QStringLiteral("react"), QStringLiteral("react")), QString()},
  };
  const MessagePeek peek;
  open(QStringLiteral("bob"));
  for (const Case& c : cases) {
    menus.clear();
    inputs().onMessageMenu(c.message, peek);
    EXPECT_EQ(menus, c.menu.isEmpty() ? QStringList() : QStringList{c.menu}) << c.message.id.toStdString();
  }
  open(im_records::kAnnounceID);
  menus.clear();
  inputs().onMessageMenu(cases[0].message, peek);
  EXPECT_EQ(menus, QStringList{QStringLiteral("announce:plain")});
}

TEST_F(OpenLocal, AVoiceDraftSentWhileTheOwnerGoesTellsNobody) {
  using Gate = std::shared_ptr<async_detail::Outcome<QString>>;
  const Gate gate = std::make_shared<async_detail::Outcome<QString>>();
  QStringList sent;
  // The answer is awaited outside the stand-in, which goes with the hub.
  struct HeldSend : QuietOutbox {
    Gate gate;
    QStringList* sent = nullptr;
    QCoro::Task<QString> sendPicked(QString kind, PickedFile) override {
      *sent << kind;
      return answer(gate);
    }
    static QCoro::Task<QString> answer(Gate gate) { co_return co_await async_detail::OutcomeWaiter<QString, true>(gate); }
  };
  FamilyFakes fakes;
  fakes.outbox = [gate, &sent](HomePageState&) {
    auto outbox = std::make_unique<HeldSend>();
    outbox->gate = gate;
    outbox->sent = &sent;
    return outbox;
  };
  start(std::move(fakes));
  add(QStringLiteral("bob"));
  open(QStringLiteral("bob"));
  PickedFile clip;
  clip.bytes = QByteArray(800, 'v');
  inputs().onRecordStart();
  inputs().onRecorded(clip, std::nullopt);
  inputs().onSendDraft();
  EXPECT_EQ(sent, QStringList{QStringLiteral("voice")});
  EXPECT_FALSE(hub->threads().find(QStringLiteral("u:bob"))->voiceClip);
  countShown(*hub);
  hub.reset();
  const Trace gone = trace();
  gate->succeed(QStringLiteral("发送失败"));
  test_support::drainEvents();
  EXPECT_EQ(shown, 0) << "the failure was told to nobody";
  EXPECT_EQ(sent, QStringList{QStringLiteral("voice")});
  expectUntouched(gone, trace());
}

TEST_F(OpenLocal, AnOwnerGoneWhileALookupOrARosterWaitsTouchesNothing) {
  start();
  hub->people().markFriendsLoaded();
  add(QStringLiteral("sue"));
  add(QStringLiteral("g1"), true);
  open(QStringLiteral("sue"));
  open(QStringLiteral("g1"), true);
  ASSERT_TRUE(http.waiting(QStringLiteral("/svc/dm")));
  ASSERT_TRUE(http.waiting(QStringLiteral("/group/get_group_member_list")));
  countShown(*hub);
  hub.reset();
  const Trace gone = trace();
  // Whatever still comes back finds no owner.
  const qsizetype pending = gone.requests;
  for (qsizetype i = 0; i < pending; ++i) {
    if (!http.held[i].reply->settled()) HeldClient::answer(&http.held[i], R"({"errCode":0,"errMsg":"","data":{}})");
  }
  test_support::drainEvents();
  EXPECT_EQ(shown, 0);
  expectUntouched(gone, trace());
}

}  // namespace
