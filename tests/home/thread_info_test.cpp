// A chat's information over a home state with fakes: which page each
// thread gets and with what, what each answer of the page does (beside the
// list and pushed alike), the group page's changes merged into the list,
// the header menu by thread kind, the profiles reached from a group chat,
// and the home going while a page is open.
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <any>
#include <memory>

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>

#include "account_fakes.h"
#include "core/account_standing.h"
#include "home/families/home_info.h"
#include "home/ports/group_life.h"
#include "home/ports/history.h"
#include "home/ports/side_pages.h"
#include "home/ports/thread_menu.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using home_fixture::HomeTest;
using l10n::L;

const QString kMe = QStringLiteral("me");
const QString kBob = QStringLiteral("bob");
// The stores file a thread under a prefixed key, "u:" for a direct chat and "g:" for a group. This
// is the key that add(kBob) produces, so the tests can look the thread up again with it.
const QString kBobKey = QStringLiteral("u:bob");

// What the families standing in for the real ones were asked, in order.
struct Notes {
  // An entry is a bare word such as "reload", or a word and its argument joined by a colon such as
  // "leave:g1". Comparing the whole list therefore checks which calls came, with what, and in
  // which order.
  QStringList said;
};

// Notes the request and finishes at once, so a reload takes its place in the order of calls
// without anything being fetched. Both flags are dropped, so the tests can't tell one kind of
// reload from another.
class NotingReload : public Reloading {
 public:
  explicit NotingReload(Notes& n) : n_(n) {}
  QCoro::Task<void> reload(bool, bool) override {
    n_.said << QStringLiteral("reload");
    co_return;
  }
  void hintNetwork() override {}

 private:
  // A reference to the fixture's list, not a copy: the home owns this fake, and the notes have to
  // be readable after the home is gone.
  Notes& n_;
};

// Only pullHistory leaves a note. The other overrides are there to complete the interface; they
// change no thread, and loadNeighbor reports 0.
class NotingHistory : public History {
 public:
  explicit NotingHistory(Notes& n) : n_(n) {}
  QCoro::Task<void> pullHistory(bool) override {
    n_.said << QStringLiteral("pull");
    co_return;
  }
  QCoro::Task<void> fillGroupPast(QString) override { co_return; }
  void mergeMessages(Thread&, const QList<TextMessage>&) override {}
  QCoro::Task<int> loadNeighbor(qint64, bool) override { co_return 0; }
  void applyCursors() override {}
  QCoro::Task<void> readOutgoing() override { co_return; }

 private:
  Notes& n_;
};

// Stands in for leaving a group without touching any store. The note carries the bare group ID, so
// an answer for the key "g:g1" is expected as "leave:g1".
class NotingGroupLife : public GroupLife {
 public:
  explicit NotingGroupLife(Notes& n) : n_(n) {}
  QCoro::Task<void> finishCreated(GroupRoom, QStringList) override { co_return; }
  QCoro::Task<void> announceCreated(GroupRoom, QStringList) override { co_return; }
  QCoro::Task<void> leaveGroupLocal(QString groupID) override {
    n_.said << QStringLiteral("leave:") + groupID;
    co_return;
  }
  QCoro::Task<void> fillGroupNames() override { co_return; }
  const QSet<QString>& namesFilled() const override { return none_; }

 private:
  Notes& n_;
  // namesFilled returns a reference, so the empty set has to live as long as the fake itself.
  QSet<QString> none_;
};

// Notes the wipe under the full thread key, "wipe:u:bob", unlike the bare ID in a leave note. It
// seals and hides nothing, so a peer found sealed after a wipe was sealed by the code around this
// call.
class NotingThreadMenu : public ThreadMenu {
 public:
  explicit NotingThreadMenu(Notes& n) : n_(n) {}
  QCoro::Task<void> threadMenu(QString, QRect) override { co_return; }
  QCoro::Task<void> threadAction(QString, QString) override { co_return; }
  QCoro::Task<void> wipeDirectChat(QString key) override {
    n_.said << QStringLiteral("wipe:") + key;
    co_return;
  }

 private:
  Notes& n_;
};

// Adds two things to the shared fake glue: calls are noted, and whether a call is possible follows
// the home's own friend list. The header menu test relies on the second to see the voice and video
// entries appear for a friend and stay away for others.
class NotingGlue : public home_fixture::FakeGlue {
 public:
  NotingGlue(Notes& n, HomePageState& hub) : n_(n), hub_(hub) {}
  // The group check comes first, so a group is refused before its ID is ever looked up among the
  // friends.
  bool canCall(const Thread& thread) const override { return !thread.isGroup && hub_.keys().isFriend(thread.id); }
  QCoro::Task<void> startCall(QString kind) override {
    n_.said << QStringLiteral("call:") + kind;
    co_return;
  }

 private:
  Notes& n_;
  HomePageState& hub_;
};

// An empty kind gives an ordinary message and any other kind a service event. Sender, receiver and
// the last argument are the same for each message, so only the ID tells two of them apart.
TextMessage plain(const QString& id, const QString& kind = {}) {
  TextMessage m = home_fixture::text(id, kBob, kMe, 1000);
  m.serviceKind = kind;
  return m;
}

Person person(const QString& id, const QString& nick) {
  Person p;
  p.userID = id;
  p.nickname = nick;
  return p;
}

// The tests use a role level of 60 for an admin and 20 for an ordinary member. One roster also
// holds a member at -5, whose profile is expected to stay shut.
GroupMember member(const QString& id, qint64 role) {
  GroupMember m;
  m.userID = id;
  m.roleLevel = role;
  return m;
}

// The home is not built in SetUp: each test calls open() itself, because some must first prepare
// the fake window, and the table tests need a new home for each row. Tests then fill the stores,
// call the information family directly or through the side pages, and compare the notes, the
// toasts and the stores.
class ChatInfo : public HomeTest {
 public:
  void SetUp() override {
    HomeTest::SetUp();
    // Some expectations are bare Chinese text, such as the greeting on a friend's page, so the
    // language may not depend on the machine the tests run on.
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
  }
  void TearDown() override {
    // The home goes before the base class tears down, since it was built from what the base
    // provides, the fake window and the clock among them.
    hub.reset();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }
  // Builds a home with five families replaced by the fakes above, while the information family
  // stays the real one. It does not clear the notes. A test that opens a second home resets hub
  // first; otherwise the assignment would build the new home while the old one still lived.
  HomePageState& open() {
    FamilyFakes fakes;
    fakes.reloading = [this](HomePageState&) { return std::make_unique<NotingReload>(notes); };
    fakes.history = [this](HomePageState&) { return std::make_unique<NotingHistory>(notes); };
    fakes.groupLife = [this](HomePageState&) { return std::make_unique<NotingGroupLife>(notes); };
    fakes.threadMenu = [this](HomePageState&) { return std::make_unique<NotingThreadMenu>(notes); };
    // The glue takes the state handed to the factory, not the fixture's hub, because hub is
    // assigned only when make has returned.
    fakes.glue = [this](HomePageState& h) { return std::make_unique<NotingGlue>(notes, h); };
    hub = make(kMe, std::move(fakes));
    // The spy is tied to one home's signal, so each home gets its own, and the toasts of an
    // earlier row are not counted again.
    toasts = std::make_unique<QSignalSpy>(hub.get(), &HomePageState::toastRequested);
    return *hub;
  }
  // An empty title falls back on the ID. The reference leads to the thread inside the store, which
  // is why callers can set its messages or its muted flag on the spot.
  Thread& add(const QString& id, bool group = false, const QString& title = {}) {
    return hub->threads().insert(HomeKeys::key(id, group), Thread(id, group, title.isEmpty() ? id : title));
  }
  // The families hand out the interface, while the tests also need functions of the concrete
  // class. Were another implementation in its place, the cast would throw std::bad_cast instead of
  // giving a wrong object.
  HomeInfo& info() { return dynamic_cast<HomeInfo&>(hub->families().info()); }
  // The spy keeps one argument list per emission, and the first argument is the text. The result
  // is in the order the toasts were asked for.
  QStringList toastTexts() const {
    QStringList out;
    for (const QList<QVariant>& args : *toasts) out << args.value(0).toString();
    return out;
  }
  // Runs a task to its end by turning the event loop until a flag is set. It suits only tasks that
  // finish without further help: one that waits for a page still open, or for the fake clock,
  // would fail the assertion.
  void run(QCoro::Task<void> task) {
    bool done = false;
    // The lambda captures nothing and takes the task and the flag as parameters, since parameters
    // are kept in the coroutine's frame while captures would stay in the temporary lambda, which
    // is gone after this statement.
    [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
      co_await std::move(t);
      d = true;
    }(std::move(task), done);
    ASSERT_TRUE(test_support::spinUntil([&] { return done; }));
  }

  // Declared before hub and so destroyed after it: the fakes inside the home refer to this object
  // until the home is gone.
  Notes notes;
  std::unique_ptr<HomePageState> hub;
  std::unique_ptr<QSignalSpy> toasts;
};

// ------------------------------------------------------------ the page

TEST_F(ChatInfo, EachThreadGetsItsPageWithWhatThatPageNeeds) {
  open();
  hub->people().setFriends({person(QStringLiteral("fay"), QStringLiteral("Fay"))});
  // A blocked peer is in neither the friend list nor the table below; it serves the check at the
  // end that its page is marked as a hidden chat.
  hub->people().setBlockedPeers({QStringLiteral("bad")});
  GroupRoom joined;
  joined.groupID = QStringLiteral("g1");
  joined.name = QStringLiteral("Club");
  joined.ownerUserID = kMe;
  joined.memberCount = 7;
  // Only g1 is put in the group list. The thread of g2 has no room behind it, which is what makes
  // its page fall back on default values.
  hub->groups().setRooms({joined});
  add(QStringLiteral("ch-0123456789ab"));
  // Three messages are stored and the table expects a count of 2: s1 and s3 count, while s2
  // carries the kind "notice" and is left out.
  add(kMe).messages = {plain(QStringLiteral("s1")), plain(QStringLiteral("s2"), QStringLiteral("notice")),
                       plain(QStringLiteral("s3"))};
  add(QStringLiteral("pavlor-official")).messages = {plain(QStringLiteral("a1")),
                                                     plain(QStringLiteral("a2"), QStringLiteral("notice"))};
  // The thread's title differs from the room's name on purpose. Finding "Club" on the page shows
  // that the name was taken from the group list and not from the thread.
  add(QStringLiteral("g1"), true, QStringLiteral("Old"));
  add(QStringLiteral("g2"), true, QStringLiteral("Unloaded"));
  add(QStringLiteral("fay"), false, QStringLiteral("F"));
  add(QStringLiteral("stranger"), false, QStringLiteral("Stan"));
  add(QStringLiteral("bad"), false, QStringLiteral("Bad"));

  struct Case {
    const char* key;
    InfoKind kind;
    int count;
  };
  const Case cases[] = {
      {"u:ch-0123456789ab", InfoKind::channel, 0},
      // The saved page counts what is no service event; the announcements count all.
      {"u:me", InfoKind::saved, 2},
      {"u:pavlor-official", InfoKind::announce, 2},
      {"g:g1", InfoKind::group, 0},
      {"g:g2", InfoKind::group, 0},
      {"u:fay", InfoKind::peer, 0},
      {"u:stranger", InfoKind::peer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::optional<InfoPagePlan> plan = info().infoPage(QString::fromUtf8(c.key));
    // An assertion, not an expectation, because the next lines read through the optional. The row
    // for g1 passing here is also what lets the code below dereference that page without asking
    // again.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, c.kind);
    EXPECT_EQ(plan->count, c.count);
  }

  const InfoPagePlan club = *info().infoPage(QStringLiteral("g:g1"));
  EXPECT_EQ(club.room.name, QStringLiteral("Club"));
  EXPECT_EQ(club.room.memberCount, 7);
  EXPECT_TRUE(club.onClearHistory);

  // Before the group list holds it, the group page shows the default group.
  const GroupRoom fallback = info().infoPage(QStringLiteral("g:g2"))->room;
  // Nothing but the ID and the name can come from the thread g2. The remaining values belong to
  // the default room, so a change to those defaults has to be made here as well.
  EXPECT_EQ(fallback.groupID, QStringLiteral("g2"));
  EXPECT_EQ(fallback.name, QStringLiteral("Unloaded"));
  EXPECT_EQ(fallback.memberCount, 1);
  EXPECT_EQ(fallback.colorIndex, -1);
  EXPECT_EQ(fallback.seenTop, 10);
  EXPECT_EQ(fallback.seenCap, 100);
  EXPECT_EQ(fallback.memberPrivacy, QStringLiteral("open"));
  EXPECT_EQ(fallback.invitePolicy, QStringLiteral("admin"));
  EXPECT_EQ(fallback.kickPolicy, QStringLiteral("owner"));
  EXPECT_EQ(fallback.mutePolicy, QStringLiteral("admin"));
  EXPECT_EQ(fallback.clearPolicy, QStringLiteral("owner"));
  EXPECT_TRUE(fallback.allowReactions && fallback.allowEdits);
  EXPECT_FALSE(fallback.isPublic);

  const InfoPagePlan fay = *info().infoPage(QStringLiteral("u:fay"));
  EXPECT_EQ(fay.person.nickname, QStringLiteral("Fay"));
  EXPECT_TRUE(fay.isFriend);
  // Compared with literal text, so this holds only under the language chosen in SetUp.
  EXPECT_EQ(fay.greeting, QStringLiteral("申请添加您为好友"));
  // A page reached from one's own chat can change the automatic deletion. The page of a group
  // member, checked further below, comes without this callback.
  EXPECT_TRUE(fay.onAutoDelete);

  // Someone who is no friend is shown as the placeholder person.
  const InfoPagePlan stan = *info().infoPage(QStringLiteral("u:stranger"));
  EXPECT_EQ(stan.person.userID, QStringLiteral("stranger"));
  EXPECT_EQ(stan.person.nickname, QStringLiteral("Stan"));
  EXPECT_EQ(stan.person.addPolicy, QStringLiteral("verify"));
  EXPECT_EQ(stan.person.groupInvite, QStringLiteral("open"));
  EXPECT_TRUE(stan.person.findable);
  EXPECT_FALSE(stan.isFriend);
  EXPECT_FALSE(stan.hiddenChat);
  // Only a blocked peer's page leads back to the hidden chat.
  EXPECT_TRUE(info().infoPage(QStringLiteral("u:bad"))->hiddenChat);
  // Someone with neither a thread nor a place among the friends gets no page at all. A friend
  // without a thread does get one, as a later test shows.
  EXPECT_FALSE(info().infoPage(QStringLiteral("u:nobody")));
}

// The group page's copy of a room may be newer than the list's, yet only the notice with its time,
// author and images, and the public flag, are taken over. The other fields of the list's room stay
// as they were.
TEST_F(ChatInfo, AChangedGroupGivesTheListFiveFieldsInANewList) {
  open();
  GroupRoom a;
  a.groupID = QStringLiteral("g1");
  a.name = QStringLiteral("Club");
  a.introduction = QStringLiteral("about");
  GroupRoom b;
  b.groupID = QStringLiteral("g2");
  b.name = QStringLiteral("Other");
  hub->groups().setRooms({a, b});
  // Starting from a copy of the listed room, eight fields are changed. Five are expected to arrive
  // in the list and three, the name, the introduction and the member count, are expected to be
  // ignored.
  GroupRoom changed = a;
  changed.name = QStringLiteral("Renamed");
  changed.introduction = QStringLiteral("new about");
  changed.memberCount = 40;
  changed.notification = QStringLiteral("read me");
  changed.notificationAt = 123;
  changed.notificationBy = QStringLiteral("boss");
  changed.noticeImages = {NoticeImage{QStringLiteral("https://x/1.png"), 1, 1}};
  changed.isPublic = true;
  info().mergeChanged(changed);
  // Read after the merge, so that the reference is to the list the merge left behind.
  const QList<GroupRoom>& rooms = hub->groups().rooms();
  ASSERT_EQ(rooms.size(), 2);
  EXPECT_EQ(rooms[0].notification, QStringLiteral("read me"));
  EXPECT_EQ(rooms[0].notificationAt, 123);
  EXPECT_EQ(rooms[0].notificationBy, QStringLiteral("boss"));
  EXPECT_EQ(rooms[0].noticeImages, changed.noticeImages);
  EXPECT_TRUE(rooms[0].isPublic);
  EXPECT_EQ(rooms[0].name, QStringLiteral("Club"));
  EXPECT_EQ(rooms[0].introduction, QStringLiteral("about"));
  // The listed room never had a member count set, so 0 is its default, and the 40 of the changed
  // room was not taken over.
  EXPECT_EQ(rooms[0].memberCount, 0);
  // Compares the whole room, so a merge that touched the neighbour in any compared field, or
  // changed the order, would show.
  EXPECT_EQ(rooms[1], b);
}

// ------------------------------------------------------------ the answer

TEST_F(ChatInfo, WhatThePageAnswersIsActedOn) {
  // One row is one answer of the page and all it may cause. The trailing fields default to
  // "nothing happened", so a row names only the effects it expects.
  struct Case {
    const char* name;
    bool group;
    // The page can answer with a flag, a word, or nothing. True from a group page means the group
    // was left; an empty value, an unknown word and a number on a direct chat all end in a plain
    // reload.
    std::any result;
    bool open;
    QStringList said;
    bool sealed = false;
    bool hidden = false;
    // Whether the answer itself opened bob's chat, as opposed to the chat having been open before,
    // which is what the field open says.
    bool opened = false;
    int searches = 0;
  };
  const QString reload = QStringLiteral("reload");
  const Case cases[] = {
      {"left the group", true, true, false, {QStringLiteral("leave:g1"), reload}},
      {"group closed", true, {}, false, {reload, QStringLiteral("pull")}},
      {"group search", true, QStringLiteral("search"), false, {}, false, false, false, 1},
      {"search", false, QStringLiteral("search"), false, {}, false, false, false, 1},
      {"video, not open", false, QStringLiteral("call:video"), false, {}},
      {"video, open", false, QStringLiteral("call:video"), true, {QStringLiteral("call:video")}},
      // A sealed peer's chat leaves the list.
      {"wipe", false, QStringLiteral("wipe"), false, {QStringLiteral("wipe:u:bob"), reload}, true, true},
      {"block", false, QStringLiteral("block"), false, {reload}, false, true},
      // The hidden chat opens without joining the list.
      {"chat", false, QStringLiteral("chat"), false, {}, false, true, true},
      {"unblock", false, QStringLiteral("unblock"), false, {reload}},
      {"nothing", false, {}, false, {reload}},
      {"an unknown word", false, QStringLiteral("dance"), false, {reload}},
      {"a number", false, 5, false, {reload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old home goes before the notes are cleared, so that nothing it might still do on its way
    // out is counted for the next row. The notes belong to the fixture and would otherwise carry
    // over.
    hub.reset();
    notes.said.clear();
    open();
    GroupRoom room;
    room.groupID = QStringLiteral("g1");
    hub->groups().setRooms({room});
    add(QStringLiteral("g1"), true);
    // Bob's thread is added for the group rows too, because the check of its hidden flag below
    // dereferences the lookup in every row.
    add(kBob).messages = {plain(QStringLiteral("m1"))};
    const QString key = c.group ? QStringLiteral("g:g1") : kBobKey;
    if (c.open) hub->ui().activeKey = key;
    run(info().afterInfo(key, c.result));
    EXPECT_EQ(notes.said, c.said);
    EXPECT_EQ(hub->people().sealedPeers().contains(kBob), c.sealed);
    EXPECT_EQ(hub->threads().find(kBobKey)->hidden, c.hidden);
    // In the row "video, open" bob's chat is open from the start, so isOpen is true although the
    // answer opened nothing. The first condition makes that row yield false, as its default
    // expects.
    EXPECT_EQ(!c.open && hub->ui().isOpen(kBobKey), c.opened);
    // A new home starts this number at 0, so 1 means the answer asked for exactly one search.
    EXPECT_EQ(hub->ui().searchSerial, c.searches);
  }
}

// Without the flag a "wipe" would note the wipe and a reload, as in the table above. With it the
// answer is swallowed whole and the flag is used up, so it covers one page and not the next.
TEST_F(ChatInfo, AfterARevealThePagesAnswerOnlyClearsTheFlag) {
  open();
  add(kBob);
  hub->ui().revealed = true;
  run(info().afterInfo(kBobKey, QStringLiteral("wipe")));
  EXPECT_TRUE(notes.said.isEmpty());
  EXPECT_FALSE(hub->ui().revealed);
  // The next page's answer counts again.
  run(info().afterInfo(kBobKey, std::any()));
  EXPECT_EQ(notes.said, QStringList{QStringLiteral("reload")});
}

TEST_F(ChatInfo, InEitherLayoutThePageOnItsRouteAnswersTheSame) {
  for (const bool split : {true, false}) {
    SCOPED_TRACE(split ? "two panes" : "one pane");
    hub.reset();
    notes.said.clear();
    // The window fake is not rebuilt with the home, so the layout set here is what the home opened
    // below finds. It is put back after the loop.
    fakeWindow->split = split;
    fakeWindow->onHasPage = [](const QString&) { return true; };
    open();
    add(kBob);
    hub->families().side().openInfo(kBobKey);
    EXPECT_EQ(hub->ui().routes.sidePage(), QStringLiteral("info"));
    EXPECT_EQ(hub->ui().routes.sideThreadKey(), kBobKey);
    EXPECT_EQ(fakeWindow->count(QStringLiteral("pushPage")), 0) << "nothing goes over the window";
    hub->families().side().closeSideWith(QStringLiteral("wipe"));
    // Closing the side page does not hand back the work that follows, so the test turns the event
    // loop until both notes are there and only then compares their order.
    ASSERT_TRUE(test_support::spinUntil([&] { return notes.said.size() == 2; }));
    EXPECT_EQ(notes.said, (QStringList{QStringLiteral("wipe:u:bob"), QStringLiteral("reload")}));
    EXPECT_TRUE(hub->people().sealedPeers().contains(kBob));
  }
  fakeWindow->onHasPage = {};
  fakeWindow->split = true;
}

TEST_F(ChatInfo, AFriendWithoutAChatIsShownWithoutJoiningTheList) {
  // The fake menu answers at once with the word for the information entry, as if it had been
  // chosen.
  fakeWindow->onMenu = [](QList<HomeMenuEntry>, QRect) -> QCoro::Task<QString> { co_return QStringLiteral("info"); };
  open();
  hub->people().setFriends({person(QStringLiteral("fay"), QStringLiteral("Fay"))});
  const QStringList before = hub->threads().keys();
  run(hub->families().side().friendMenu(person(QStringLiteral("fay"), QStringLiteral("Fay")), QRect()));
  EXPECT_EQ(hub->threads().keys(), before);
  EXPECT_EQ(hub->ui().routes.sideThreadKey(), QStringLiteral("u:fay"));
  const std::optional<InfoPagePlan> plan = info().infoPage(QStringLiteral("u:fay"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->person.nickname, QStringLiteral("Fay"));
  // An empty answer leads to a single reload, which gives the wait below something to see before
  // the thread list is compared once more.
  hub->families().side().closeSideWith(std::any());
  ASSERT_TRUE(test_support::spinUntil([&] { return !notes.said.isEmpty(); }));
  EXPECT_EQ(hub->threads().keys(), before);
  EXPECT_FALSE(info().threadOf(QStringLiteral("u:fay")));
  fakeWindow->onMenu = {};
}

// A group member's page is pushed over the window; the home going while
// it is open leaves its answer unheard.
TEST_F(ChatInfo, TheHomeGoingWhileAPageIsOpenLeavesItsAnswerUnheard) {
  // Shared between the test and the window's callback: the callback hands out the future the page
  // waits on, and the test decides when, and after what, it is answered.
  auto answer = std::make_shared<QPromise<std::optional<std::any>>>();
  answer->start();
  fakeWindow->onHasPage = [](const QString&) { return true; };
  fakeWindow->onPushPage = [answer](QString, QString) -> QCoro::Task<std::optional<std::any>> {
    // The future becomes a local of the coroutine before the wait, so it is kept in the
    // coroutine's frame and does not depend on the callback object while the page is open.
    auto future = answer->future();
    co_return co_await future;
  };
  open();
  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  room.ownerUserID = QStringLiteral("me");
  hub->groups().setRooms({room});
  add(QStringLiteral("g1"), true);
  hub->people().setFriends({person(kBob, QStringLiteral("Bob"))});
  // Not passed to run, which would wait for the end: this task ends only after the page's answer.
  // A QCoro task goes on when its handle is dropped.
  info().openMember(QStringLiteral("g1"), kBob);
  // The roster read is held; it gives up on the home's clock.
  test_support::drainEvents();
  // The tests that call noteRoster first get their page without this step. Here the roster was
  // never noted as read, and 20 seconds on the fake clock let the read give up so that the page is
  // pushed.
  clock.advance(std::chrono::seconds(20));
  ASSERT_TRUE(test_support::spinUntil([&] { return fakeWindow->count(QStringLiteral("pushPage")) == 1; }));
  // The page has to be open before the home goes, hence the wait above. The answer comes
  // afterwards and is a "wipe", which would have left at least a reload among the notes had it
  // been heard.
  hub.reset();
  answer->addResult(std::any(QStringLiteral("wipe")));
  answer->finish();
  test_support::drainEvents();
  EXPECT_TRUE(notes.said.isEmpty());
  fakeWindow->onPushPage = {};
  fakeWindow->onHasPage = {};
}

// ------------------------------------------------------------ the menu

TEST_F(ChatInfo, TheHeaderMenuOffersWhatTheChatAllows) {
  // A row prepares a chat and lists the menu it must get, in order. The dangers are the words of
  // the entries marked as dangerous, and dividerBefore is the word of the entry with a divider
  // above it, empty when there is none.
  struct Case {
    const char* name;
    std::function<QString(ChatInfo&)> setUp;  // the open thread's key
    QStringList words;
    QStringList labels;
    QStringList dangers;
    QString dividerBefore;
  };
  // Makes a row's setup for a direct chat: it adds the thread and lets the row adjust the home.
  // The arguments are captured by value, because the setup runs long after this call has returned.
  const auto direct = [](const QString& id, const std::function<void(HomePageState&)>& more) {
    return [id, more](ChatInfo& t) {
      t.add(id);
      more(*t.hub);
      return HomeKeys::key(id, false);
    };
  };
  const auto group = [](const QString& owner, const QString& policy, bool staff) {
    return [owner, policy, staff](ChatInfo& t) {
      GroupRoom room;
      room.groupID = QStringLiteral("g1");
      room.ownerUserID = owner;
      room.clearPolicy = policy;
      t.hub->groups().setRooms({room});
      if (staff) t.hub->groups().setMembers(QStringLiteral("g1"), {member(kMe, 60)});
      if (staff) t.hub->groups().noteRoster(QStringLiteral("g1"));
      t.add(QStringLiteral("g1"), true);
      return QStringLiteral("g:g1");
    };
  };
  const QString search = L(QStringLiteral("搜索")), look = L(QStringLiteral("查看资料")),
                clear = L(QStringLiteral("删除聊天记录")), block = L(QStringLiteral("拉入黑名单"));
  // The rows vary one condition at a time. An admin gets "clear" when the clear policy is "admin"
  // and loses it when the policy is "owner"; calls and "unfriend" are offered for a friend only; a
  // peer who blocked me gets no "block" entry, and a deleted account has no information entry
  // either.
  const Case cases[] = {
      {"announcements, muted",
       [](ChatInfo& t) {
         t.add(QStringLiteral("pavlor-official")).muted = true;
         return QStringLiteral("u:pavlor-official");
       },
       {"search", "info", "mute"},
       {search, look, L(QStringLiteral("打开通知"))},
       {},
       {}},
      {"announcements",
       [](ChatInfo& t) {
         t.add(QStringLiteral("pavlor-official"));
         return QStringLiteral("u:pavlor-official");
       },
       {"search", "info", "mute"},
       {search, look, L(QStringLiteral("免打扰"))},
       {},
       {}},
      {"saved messages", direct(kMe, [](HomePageState&) {}), {"search", "info", "clear"}, {search, look, clear}, {"clear"}, "clear"},
      {"my group", group(kMe, QStringLiteral("owner"), false), {"search", "info", "clear"},
       {search, L(QStringLiteral("查看群资料")), L(QStringLiteral("全部清理"))}, {"clear"}, "clear"},
      {"an admin, admins clear", group(QStringLiteral("boss"), QStringLiteral("admin"), true), {"search", "info", "clear"},
       {search, L(QStringLiteral("查看群资料")), L(QStringLiteral("全部清理"))}, {"clear"}, "clear"},
      {"an admin, the owner clears", group(QStringLiteral("boss"), QStringLiteral("owner"), true), {"search", "info"},
       {search, L(QStringLiteral("查看群资料"))}, {}, {}},
      {"a friend",
       direct(kBob, [](HomePageState& h) { h.people().setFriends({person(kBob, QStringLiteral("Bob"))}); }),
       {"search", "info", "voice", "video", "block", "clear", "unfriend"},
       {search, look, L(QStringLiteral("语音通话")), L(QStringLiteral("视频通话")), block, clear,
        L(QStringLiteral("删除好友"))},
       {"clear", "unfriend"},
       "clear"},
      {"no friend", direct(kBob, [](HomePageState&) {}), {"search", "info", "block", "clear"}, {search, look, block, clear},
       {"clear"}, "clear"},
      {"blocked", direct(kBob, [](HomePageState& h) { h.people().setBlockedPeers({kBob}); }),
       {"search", "info", "unblock", "clear"}, {search, look, L(QStringLiteral("解除黑名单")), clear}, {"clear"}, "clear"},
      {"blocked me", direct(kBob, [](HomePageState& h) { h.people().setBlockedBy({kBob}); }),
       {"search", "info", "clear"}, {search, look, clear}, {"clear"}, "clear"},
      {"a deleted account",
       direct(kBob,
              [](HomePageState& h) {
                AccountStanding gone;
                gone.status = QStringLiteral("deleted");
                h.standing().setPeerStanding(kBob, gone);
              }),
       {"search", "clear"}, {search, clear}, {"clear"}, "clear"},
  };
  // The information entry depends on the window being able to make the page, so each kind is
  // declared possible here. The end of the test takes one kind away again.
  fakeWindow->onHasPage = [](const QString&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.reset();
    open();
    const QString key = c.setUp(*this);
    QList<HomeMenuEntry> shown;
    // Keeps the entries for the checks and answers with an empty word, which chooses nothing. It
    // refers to this row's list, so it is set anew in each row.
    fakeWindow->onMenu = [&shown](QList<HomeMenuEntry> entries, QRect) -> QCoro::Task<QString> {
      shown = entries;
      co_return QString();
    };
    // chatMenu takes only a position; which chat it is about comes from the open thread.
    hub->ui().activeKey = key;
    run(info().chatMenu(QRect(1, 2, 3, 4)));
    QStringList words, labels, dangers;
    QString divided;
    for (const HomeMenuEntry& e : shown) {
      words << e.word;
      labels << e.label;
      if (e.danger) dangers << e.word;
      if (e.dividerBefore) divided = e.word;
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(dangers, c.dangers);
    EXPECT_EQ(divided, c.dividerBefore);
  }
  // Where the window makes no information page, no entry leads to one.
  fakeWindow->onHasPage = [](const QString& kind) { return kind != u"info.announce"; };
  // Asks for the entries directly, without showing a menu, on the home left over from the last
  // row.
  const QList<HomeMenuEntry> entries = info().chatMenuEntries(add(QStringLiteral("pavlor-official")));
  EXPECT_TRUE(std::none_of(entries.cbegin(), entries.cend(), [](const HomeMenuEntry& e) { return e.word == u"info"; }));
  fakeWindow->onMenu = {};
  fakeWindow->onHasPage = {};
}

// The chosen word is acted on once the menu has answered. Choosing "mute" twice turns it on and
// off again, so the thread ends unmuted, with one toast for each direction.
TEST_F(ChatInfo, ChoosingAnEntryClosesTheMenuThenActs) {
  open();
  add(QStringLiteral("pavlor-official"));
  hub->ui().activeKey = QStringLiteral("u:pavlor-official");
  for (const char* word : {"search", "mute", "mute"}) {
    fakeWindow->onMenu = [word](QList<HomeMenuEntry>, QRect) -> QCoro::Task<QString> {
      co_return QString::fromUtf8(word);
    };
    run(info().chatMenu(QRect()));
  }
  EXPECT_EQ(hub->ui().searchSerial, 1);
  EXPECT_FALSE(hub->threads().find(QStringLiteral("u:pavlor-official"))->muted);
  EXPECT_EQ(toastTexts(), (QStringList{L(QStringLiteral("已开启免打扰")), L(QStringLiteral("已关闭免打扰"))}));
  // Without an open chat there is no menu.
  hub->ui().activeKey.reset();
  // The callback from the loop is still in place, so a menu opened by mistake would raise this
  // count.
  const qsizetype menus = fakeWindow->count(QStringLiteral("menu"));
  run(info().chatMenu(QRect()));
  EXPECT_EQ(fakeWindow->count(QStringLiteral("menu")), menus);
  fakeWindow->onMenu = {};
}

// ------------------------------------------------------------ members

TEST_F(ChatInfo, AMembersProfileOpensWhereTheGroupsPrivacyAllows) {
  const QString allowed = QStringLiteral("allowed");
  const QString refused = L(QStringLiteral("群主已设置禁止访问非好友成员资料"));
  struct Case {
    const char* privacy;
    bool meAdmin;
    const char* whom;  // "plain", "admin", "friend", "unknown", "negative"
    bool opens;
  };
  // "hidden" shows members to friends and to an admin who asks; "staffId" also shows the admins to
  // everyone; "open" shows all. Under "staffId" an ID that is not in the roster and a member with
  // a negative role are refused like ordinary members.
  const Case cases[] = {
      {"hidden", false, "plain", false},  {"hidden", false, "admin", false},  {"hidden", false, "friend", true},
      {"hidden", true, "plain", true},    {"staffId", false, "plain", false}, {"staffId", false, "admin", true},
      {"staffId", false, "friend", true}, {"staffId", true, "plain", true},   {"open", false, "plain", true},
      {"open", false, "admin", true},     {"staffId", false, "unknown", false},
      {"staffId", false, "negative", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.privacy) + (c.meAdmin ? " admin " : " plain ") + c.whom);
    hub.reset();
    int pushed = 0;
    fakeWindow->onHasPage = [](const QString&) { return true; };
    // Counts the pages and checks what each was asked for: the kind is "member", and the argument
    // holds the group ID in its first part. The empty answer keeps the follow-up from adding a
    // toast.
    fakeWindow->onPushPage = [&pushed](QString kind, QString arg) -> QCoro::Task<std::optional<std::any>> {
      EXPECT_EQ(kind, QStringLiteral("member"));
      EXPECT_EQ(thread_info::splitMemberArg(arg).first, QStringLiteral("g1"));
      ++pushed;
      co_return std::any();
    };
    open();
    const QString whom = QString::fromUtf8(c.whom);
    GroupRoom room;
    room.groupID = QStringLiteral("g1");
    room.name = QStringLiteral("Club");
    // The owner is someone else, so my own rights in these rows rest on the role level alone.
    room.ownerUserID = QStringLiteral("boss");
    room.memberPrivacy = QString::fromUtf8(c.privacy);
    hub->groups().setRooms({room});
    QList<GroupMember> cached{member(kMe, c.meAdmin ? 60 : 20), member(QStringLiteral("plain"), 20),
                              member(QStringLiteral("admin"), 60), member(QStringLiteral("friend"), 20),
                              member(QStringLiteral("negative"), -5)};
    hub->groups().setMembers(QStringLiteral("g1"), cached);
    // Marks the roster as read, so opening a member can decide at once and run does not get stuck
    // waiting for the clock.
    hub->groups().noteRoster(QStringLiteral("g1"));
    hub->people().setFriends({person(QStringLiteral("friend"), QStringLiteral("Fred"))});
    run(info().openMember(QStringLiteral("g1"), whom));
    EXPECT_EQ(pushed, c.opens ? 1 : 0);
    EXPECT_EQ(toastTexts(), c.opens ? QStringList() : QStringList{refused});
  }
  fakeWindow->onPushPage = {};
  fakeWindow->onHasPage = {};
}

TEST_F(ChatInfo, AMembersProfileIsToldWhereItCameFrom) {
  fakeWindow->onHasPage = [](const QString&) { return true; };
  QStringList pushed;
  // Answers each pushed page with "wipe" and keeps its kind. The length of the list later shows
  // that no further page was pushed.
  fakeWindow->onPushPage = [&pushed](QString kind, QString) -> QCoro::Task<std::optional<std::any>> {
    pushed << kind;
    co_return std::any(QStringLiteral("wipe"));
  };
  open();
  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  room.name = QStringLiteral("Club");
  hub->groups().setRooms({room});
  // Stan is neither a friend nor in a chat with me, so the name and the picture on his page can
  // come only from this roster entry.
  GroupMember stan = member(QStringLiteral("stan"), 20);
  stan.nickname = QStringLiteral("Stan");
  stan.faceURL = QStringLiteral("https://x/stan.png");
  hub->groups().setMembers(QStringLiteral("g1"), {stan});
  hub->groups().noteRoster(QStringLiteral("g1"));

  const std::optional<InfoPagePlan> plan = info().memberPage(QStringLiteral("g1"), QStringLiteral("stan"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, InfoKind::peer);
  EXPECT_EQ(plan->greeting, L(QStringLiteral("来自群 %s"), QStringLiteral("Club")));
  EXPECT_EQ(plan->person.faceURL, QStringLiteral("https://x/stan.png"));
  EXPECT_EQ(plan->autoDeleteDays, 0);
  // A member's page is opened from the group and not from a chat of one's own, so it offers
  // neither the automatic deletion nor a call.
  EXPECT_FALSE(plan->onAutoDelete);
  EXPECT_FALSE(plan->canCall);
  EXPECT_FALSE(plan->isOpen);

  // "wipe" without a chat with the member seals them all the same.
  run(info().openMember(QStringLiteral("g1"), QStringLiteral("stan")));
  EXPECT_EQ(pushed, QStringList{QStringLiteral("member")});
  // Only the reload is noted and no "wipe:u:stan", since there is no chat to wipe. The sealing
  // checked next happens without one.
  EXPECT_EQ(notes.said, QStringList{QStringLiteral("reload")});
  EXPECT_TRUE(hub->people().sealedPeers().contains(QStringLiteral("stan")));

  // Mentions of everyone and empty IDs open nothing; a deleted account says so.
  run(info().openMember(QStringLiteral("g1"), QStringLiteral("AtAllTag")));
  run(info().openMember(QStringLiteral("g1"), QString()));
  run(info().openMember(QStringLiteral("elsewhere"), QStringLiteral("stan")));
  EXPECT_EQ(pushed.size(), 1);
  AccountStanding gone;
  gone.status = QStringLiteral("deleted");
  // Set only now, because the page opened earlier in the test needs the account to be in good
  // standing.
  hub->standing().setPeerStanding(QStringLiteral("stan"), gone);
  run(info().openMember(QStringLiteral("g1"), QStringLiteral("stan")));
  // The whole list is compared, so this also shows that the three calls before, which opened
  // nothing, did so without a toast.
  EXPECT_EQ(toastTexts(), QStringList{L(QStringLiteral("该账号已注销"))});
  fakeWindow->onPushPage = {};
  fakeWindow->onHasPage = {};
}

}  // namespace
