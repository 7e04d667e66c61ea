// Another person's profile page against the local service: Amy looks at
// Bob. What it shows for each relation, and what its actions leave on the
// service and answer to the opener.
#include <any>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/shared_task.h"
#include "inbox_state.h"
#include "kit/app_theme.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_text_field.h"
#include "moments/moments_hub.h"
#include "moments/moments_profile_row.h"
#include "moments_feed.h"
#include "service_e2e.h"
#include "social/info_pages_face.h"
#include "social/info_pages_peer.h"

namespace {

using namespace social_test;
using Held = async_detail::Outcome<std::optional<bool>>;

// Amy looks at Bob's profile page, with both accounts on a local service and the page on a real
// PageStack. A test first puts the service into some relation, then opens the page with what the
// caller believes, runs an action, and checks the result in three places: the page, the service's
// own records or request log, and the answer the route gives its opener.
class PeerPageTest : public ServiceE2E {
 protected:
  // The base comes first because account() needs its service. The toast host is installed with the
  // fixture's clock, so a test can run a toast's time down by advancing that clock.
  void SetUp() override {
    ServiceE2E::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 900);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    // A bare page lies at the bottom so that a profile pushed over it can be popped. The face test
    // also opens its page from this one.
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
    a = account(QStringLiteral("amy"));
    b = account(QStringLiteral("bob"));
  }
  // The order matters: the window and its pages go first, then the held checks are settled, so
  // that a check resumes with its page already gone. The language is set back here too, because a
  // test that switched to English may stop at a failed assertion before it does so itself.
  void TearDown() override {
    // A write check still held ends now, after its page.
    window.reset();
    for (auto& gate : gates) {
      // A test may have settled its gate already, as the one that closes a page under load does,
      // so those are passed over.
      if (!gate->settled()) gate->succeed(std::nullopt);
    }
    test_support::drainEvents();
    l10n::qvApplyLang(l10n::QvLang::zh);
    ServiceE2E::TearDown();
  }

  // This is the service's live state, not a copy fetched over the network. Tests read it to
  // confirm an action and also edit it to bring about relations the page has not heard of.
  localservice::InboxState& inbox() { return localservice::InboxState::of(service.state()); }
  QString exOf(const Session& s) { return service.state().accountByUserID(s.userID)->ex; }
  static bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }

  // Bob asks, Amy accepts: each has the other as a friend.
  void befriend() {
    // Expecting exactly one request means that answered ones must no longer be listed, since the
    // table test calls this several times for the same pair. A failed assertion here ends this
    // helper, while the calling test goes on.
    runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
    const QList<FriendRequest> asks = runTask(SocialApi(netLine, a).incomingRequests());
    ASSERT_EQ(asks.size(), 1);
    runTask(SocialApi(netLine, a).respondToRequest(asks[0], true));
  }
  // Bob ends the friendship on his side and notes it in his profile.
  void bobDropsAmy() {
    // The note in Bob's profile is what tells Amy that he dropped her. It is written before the
    // friendship ends, the same order the delete test demands of the page.
    runTask(SocialApi(netLine, b).noteFriendRemoved(a.userID));
    runTask(SocialApi(netLine, b).deleteFriend(a.userID));
  }

  // These are the caller's claims and change nothing on the service. A test that wants them to be
  // true must also call befriend() or block(), and some leave the two apart on purpose to see
  // which one the page follows.
  PeerPage::Inputs inputs(bool isFriend, bool blocked = false) {
    PeerPage::Inputs in;
    in.person = Person::defaultFor(b.userID);
    in.person.nickname = QStringLiteral("bob");
    in.isFriend = isFriend;
    in.blocked = blocked;
    in.myUserID = a.userID;
    in.greeting = QStringLiteral("申请添加您为好友");
    return in;
  }
  // A write check that answers only when the test says.
  std::function<QCoro::Task<std::optional<bool>>()> heldCheck() {
    // The gate is shared between the returned function and `gates`, so it outlives the page. The
    // test can settle it late, and TearDown settles whatever is left.
    auto gate = std::make_shared<Held>();
    gates << gate;
    return [gate]() -> QCoro::Task<std::optional<bool>> {
      std::optional<bool> answer = co_await async_detail::OutcomeWaiter<std::optional<bool>, false>(gate);
      co_return answer;
    };
  }

  // Pushes the page and waits for its start's loads.
  PeerPage* open(PeerPage::Inputs in, bool settle = true) {
    // Pass settle as false when a load is being held, because loading() would stay true and the
    // wait would fail. Each call replaces `route`, so answered() and route->done speak of the page
    // opened last.
    auto* page = new PeerPage(SocialApi(netLine, a), std::move(in));
    route = track(stack->push(page, {QStringLiteral("peer")}));
    if (settle) EXPECT_TRUE(wait([page] { return !page->loading(); }));
    test_support::drainEvents();
    return page;
  }
  // Gives nullopt both while the page is open and after a close without an answer. Tests that care
  // about the difference check route->done as well.
  std::optional<QString> answered() const {
    if (!route->done || !route->value) return std::nullopt;
    return zk_style::answerAs<QString>(*route->value);
  }

  // The visible button of an open dialog that reads `label`.
  QAbstractButton* button(const QString& label) const {
    // The search covers the whole window, page and dialogs alike, and takes the first visible
    // match. The label must match in full, which keeps "删除" on the first delete question apart
    // from "删除好友" on the second.
    for (auto* found : window->findChildren<QAbstractButton*>()) {
      if (found->isVisible() && found->text() == label) return found;
    }
    return nullptr;
  }
  // Questions appear some time after the action starts, so this waits for the button before
  // clicking. It returns false if the button does not come up, which lets callers stop with an
  // assertion.
  bool press(const QString& label) {
    if (!wait([&] { return button(label) != nullptr; })) return false;
    button(label)->click();
    test_support::drainEvents();
    return true;
  }
  // The text of the open dialogs, every piece.
  bool dialogSays(const QString& text) const {
    // Compares whole pieces of text and does not wait. Callers first wait for the dialog's button,
    // or wrap this call in wait().
    for (auto* piece : window->findChildren<overlay_parts::ZkText*>()) {
      if (piece->isVisible() && piece->text() == text) return true;
    }
    return false;
  }
  bool toasted(const QString& text) {
    return wait([&] { return zk_style::testing::toastShown() == std::optional<QString>(text); });
  }

  Session a, b;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  std::shared_ptr<Ended<std::any>> route;
  QList<std::shared_ptr<Held>> gates;
};

// A button without a tap handler is listed with "(off)", so one list shows both which buttons
// exist and which are disabled: a stranger who refuses messages gives "发消息(off)". A page without
// an action row gives an empty list.
QStringList labels(const PeerPage* page) {
  QStringList out;
  if (!page->actionRow()) return out;
  for (const ZkAction& action : page->actionRow()->actions()) out << action.label + (action.onTap ? "" : "(off)");
  return out;
}

// The result follows the order of the names here, not the order on screen, so expected lists must
// keep it too: "peerDelete" before "peerBlock", and "peerBand" at the end. It tests that the
// widget exists, not that it is visible.
QStringList rows(const PeerPage* page) {
  QStringList out;
  for (const char* name : {"peerRemark", "peerAutoDelete", "peerOpenHidden", "peerUnblock", "peerDelete", "peerBlock",
                           "peerFriendsOnly", "peerNickname", "peerBand"}) {
    if (page->findChild<QWidget*>(QString::fromLatin1(name))) out << QString::fromLatin1(name);
  }
  return out;
}

// ------------------------------------------------------------------- views

TEST_F(PeerPageTest, RowsAndButtonsFollowTheCallerAndTheRelation) {
  // Relation is how things stand on the service, while callerFriend in each case is what the
  // opener claims. Write tells whether a write check is absent, answers no, or stays unanswered.
  enum class Relation { none, friends, blockedFriend, blockedDropped, blockedStranger, deletedFriend };
  enum class Write { absent, refused, pending };
  const struct Case {
    const char* name;
    Relation relation;
    bool callerFriend;
    bool onChat;
    Write write;
    bool isOpen;
    bool canCall;
    QStringList actions;
    QStringList rows;
  } cases[] = {
      {"friend", Relation::friends, true, true, Write::absent, false, false, {"发消息"},
       {"peerRemark", "peerDelete", "peerBlock", "peerBand"}},
      {"friend's open chat with calls", Relation::friends, true, true, Write::absent, true, true,
       {"语音", "视频", "搜索"}, {"peerRemark", "peerDelete", "peerBlock", "peerBand"}},
      {"stranger who refuses strangers", Relation::none, false, true, Write::refused, false, false,
       {"发消息(off)", "添加好友"}, {"peerFriendsOnly", "peerBand"}},
      {"stranger, the check pending", Relation::none, false, true, Write::pending, false, false,
       {"发消息", "添加好友"}, {"peerBand"}},
      {"stranger without a chat", Relation::none, false, false, Write::absent, false, false, {"添加好友"}, {"peerBand"}},
      {"blocked friend who kept me", Relation::blockedFriend, true, true, Write::absent, false, true, {},
       {"peerOpenHidden", "peerUnblock", "peerBand"}},
      {"blocked friend who dropped me", Relation::blockedDropped, true, true, Write::absent, false, false, {},
       {"peerUnblock"}},
      // The blacklist only says blocked; the service's list confirms it.
      {"blocked stranger", Relation::blockedStranger, false, false, Write::absent, false, false, {}, {"peerUnblock"}},
      {"deleted account, a friend", Relation::deletedFriend, true, true, Write::absent, false, false, {},
       {"peerRemark", "peerDelete", "peerBlock", "peerBand"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one service, so friendships, blocks, Bob's nickname and his list of dropped
    // people are reset first. Otherwise a note left by the case where he dropped Amy would change
    // the rows of a later case.
    inbox().friends.clear();
    inbox().blacks.clear();
    runTask(SocialApi(netLine, b).updateProfile(QString(), QStringLiteral("bob"), ProfileUpdate{.droppedUserIDs = QStringList{}}));
    const bool blocked = c.relation == Relation::blockedFriend || c.relation == Relation::blockedDropped ||
                         c.relation == Relation::blockedStranger;
    if (c.relation != Relation::none && c.relation != Relation::blockedStranger) befriend();
    if (c.relation == Relation::blockedDropped) bobDropsAmy();
    if (c.relation == Relation::deletedFriend) {
      // This nickname is what marks the account as deleted. The page then offers no buttons at the
      // top, but a friend's remark, delete and block rows remain.
      runTask(SocialApi(netLine, b).updateProfile(QString(), QStringLiteral("该账号已注销")));
    }
    if (blocked) runTask(SocialApi(netLine, a).block(b.userID));
    PeerPage::Inputs in = inputs(c.callerFriend, blocked);
    if (c.onChat) in.onChat = [] {};
    if (c.write == Write::refused) {
      in.canWrite = []() -> QCoro::Task<std::optional<bool>> { co_return false; };
    }
    if (c.write == Write::pending) in.canWrite = heldCheck();
    in.isOpen = c.isOpen;
    in.canCall = c.canCall;
    in.sharedTabs = new QWidget;
    in.sharedTabs->setObjectName(QStringLiteral("tabs"));
    // A pending check keeps loading() true, so that case must not wait for the loads to end. It
    // waits below until a single load is left, which shows that the others have already shaped the
    // page.
    PeerPage* page = open(std::move(in), c.write != Write::pending);
    if (c.write == Write::pending) {
      // Only the write check is still out.
      ASSERT_TRUE(wait([page] { return page->loadsRunning() == 1; }));
      test_support::drainEvents();
    }
    EXPECT_EQ(labels(page), c.actions);
    EXPECT_EQ(rows(page), c.rows);
    // The shared media go with their band.
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("tabs"))->isVisibleTo(page), c.rows.contains("peerBand"));
    // The first button is primary for a chat, else for a request.
    if (page->actionRow()) {
      // startsWith also accepts "发消息(off)", so a disabled message button still counts as a chat. A
      // friend's open chat starts with "语音" and gets no primary button, whereas a stranger without
      // a chat gets "添加好友" as primary.
      const bool chat = !c.actions.isEmpty() && c.actions[0].startsWith(QStringLiteral("发消息"));
      EXPECT_EQ(page->actionRow()->primaryFirst(), chat || !c.callerFriend);
    }
    ASSERT_TRUE(stack->pop());
    test_support::drainEvents();
    if (blocked) runTask(SocialApi(netLine, a).unblock(b.userID));
  }
}

TEST_F(PeerPageTest, ARemarkBesideTheNicknameAndPeerTextStaysPlain) {
  befriend();
  // Both texts carry markup that a rich text label would interpret. The checks below expect the
  // tags back as typed characters.
  runTask(SocialApi(netLine, b).updateProfile(QStringLiteral("<b>bold</b> and a very long line that goes on and on and on"),
                                     QStringLiteral("<img src=x>Bob")));
  runTask(SocialApi(netLine, a).setRemark(b.userID, QStringLiteral("Bo")));
  PeerPage::Inputs in = inputs(true);
  in.person.remark = QStringLiteral("Bo");
  in.person.faceURL = QStringLiteral("ftp://example.com/face.png");
  PeerPage* page = open(std::move(in));
  // The caller passed "bob", so this name can only have come from the profile the page loaded.
  EXPECT_EQ(page->person().nickname, QStringLiteral("<img src=x>Bob"));
  auto* nick = page->findChild<overlay_parts::ZkText*>(QStringLiteral("peerNickname"));
  ASSERT_TRUE(nick);
  EXPECT_EQ(nick->text(), QStringLiteral("昵称: <img src=x>Bob"));
  auto* bio = page->findChild<overlay_parts::ZkText*>(QStringLiteral("peerBio"));
  ASSERT_TRUE(bio);
  EXPECT_TRUE(bio->text().startsWith(QStringLiteral("<b>bold</b>")));
  // The long bio wraps inside the page: it is never wider than its card.
  EXPECT_LE(bio->width(), page->width());
  // A face that is no web address leaves the avatar inert.
  QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("peerAvatar")), Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(stack->top(), page);
}

TEST_F(PeerPageTest, ButtonsAndTheHiddenChatAnswerTheirResults) {
  befriend();
  runTask(SocialApi(netLine, b).setCustomID(QStringLiteral("bob2024")));
  // The ID pill copies the public ID: the custom ID once known.
  PeerPage* page = open(inputs(true));
  // The clipboard is shared by the whole process, so old text is cleared before the copy. The new
  // text is read right after the call because the copy is done before copyID() first waits.
  QApplication::clipboard()->clear();
  auto copying = track(page->copyID());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bob2024"));
  EXPECT_TRUE(toasted(QStringLiteral("已复制用户 ID")));
  ASSERT_TRUE(stack->pop());

  const struct {
    const char* label;
    const char* result;
  } buttons[] = {{"语音", "call:voice"}, {"视频", "call:video"}, {"搜索", "search"}};
  for (const auto& c : buttons) {
    SCOPED_TRACE(c.label);
    // Each button closes the page with its own answer, so every round opens a new one. The open
    // chat brings the search button, and canCall brings the two call buttons.
    PeerPage::Inputs in = inputs(true);
    in.canCall = true;
    in.isOpen = true;
    page = open(std::move(in));
    ASSERT_TRUE(page->actionRow());
    for (const ZkAction& action : page->actionRow()->actions()) {
      if (action.label == QString::fromUtf8(c.label)) action.onTap();
    }
    ASSERT_TRUE(wait([&] { return route->done; }));
    EXPECT_EQ(answered(), QString::fromUtf8(c.result));
  }

  // A blocked friend's chat: the opener's callback when given, else "chat".
  runTask(SocialApi(netLine, a).block(b.userID));
  QStringList handed;
  PeerPage::Inputs in = inputs(true, true);
  // With a callback the tap hands over the user ID and leaves the page up, so the test must pop
  // it. Without one, the second page closes itself and answers "chat".
  in.onOpenHiddenChat = [&handed](const QString& id) { handed << id; };
  page = open(std::move(in));
  page->findChild<ZkRow*>(QStringLiteral("peerOpenHidden"))->options().onTap();
  EXPECT_EQ(handed, QStringList{b.userID});
  EXPECT_FALSE(route->done);
  ASSERT_TRUE(stack->pop());
  page = open(inputs(true, true));
  page->findChild<ZkRow*>(QStringLiteral("peerOpenHidden"))->options().onTap();
  ASSERT_TRUE(wait([&] { return route->done; }));
  EXPECT_EQ(answered(), QStringLiteral("chat"));
}

// ----------------------------------------------------------------- remarks

TEST_F(PeerPageTest, RemarkIsStoredTrimmedAndSpacesClearIt) {
  // The typed text is trimmed before it is sent, so "  Bo  " is stored as "Bo" and three spaces
  // become an empty remark. Clearing has its own toast, and the row then reads "未设置" in place of a
  // value.
  befriend();
  PeerPage* page = open(inputs(true));
  const struct {
    const char* typed;
    const char* stored;
    const char* toast;
    const char* rowValue;
  } cases[] = {{"  Bo  ", "Bo", "备注已保存", "Bo"}, {"   ", "", "已清除备注", "未设置"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto running = track(page->remark());
    ASSERT_TRUE(wait([&] { return window->findChild<RemarkDialog*>() != nullptr; }));
    ZkTextField* field = window->findChild<RemarkDialog*>()->field();
    field->setText(QString::fromUtf8(c.typed));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return running->done; }));
    EXPECT_TRUE(toasted(QString::fromUtf8(c.toast)));
    EXPECT_EQ(page->person().remark, QString::fromUtf8(c.stored));
    // Friend records are filed under their owner, so this is Amy's entry for Bob. It confirms what
    // the service stored, independent of what the page shows.
    const QList<localservice::FriendRecord> mine = inbox().friends.value(a.userID);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].remark, QString::fromUtf8(c.stored));
    test_support::drainEvents();
    EXPECT_EQ(page->findChild<ZkRow*>(QStringLiteral("peerRemark"))->options().value, QString::fromUtf8(c.rowValue));
    // Runs the toast's time down on the clock. The refusal check at the end accepts any toast at
    // all, so one left over from these rounds would satisfy it.
    clock.advance(std::chrono::seconds(3));
    test_support::drainEvents();
  }
  // The dialog starts from the remark and cuts what is pasted at 32;
  // cancelling sends nothing.
  runTask(SocialApi(netLine, a).setRemark(b.userID, QStringLiteral("Bo")));
  page->findChild<ZkRow*>(QStringLiteral("peerRemark"))->options().onTap();
  ASSERT_TRUE(wait([&] { return window->findChild<RemarkDialog*>() != nullptr; }));
  ZkTextField* field = window->findChild<RemarkDialog*>()->field();
  // The field is empty although the service now holds "Bo": that remark was set without the page,
  // which still has the cleared one from the last round.
  EXPECT_EQ(field->text(), QString());
  QApplication::clipboard()->setText(QString(40, QLatin1Char('x')));
  field->paste();
  EXPECT_EQ(field->text().size(), 32);
  // The log keeps growing through the test, so the count starts from its present length and covers
  // just what cancelling might have sent.
  const qsizetype mark = service.requestLog().size();
  ASSERT_TRUE(press(QStringLiteral("取消")));
  test_support::drainEvents();
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/set_friend_remark")), 0);
  // A remark for someone who is no friend is refused and told.
  inbox().friends[a.userID].clear();
  auto refused = track(page->remark());
  ASSERT_TRUE(wait([&] { return window->findChild<RemarkDialog*>() != nullptr; }));
  window->findChild<RemarkDialog*>()->field()->setText(QStringLiteral("x"));
  ASSERT_TRUE(press(QStringLiteral("保存")));
  ASSERT_TRUE(wait([&] { return refused->done; }));
  EXPECT_TRUE(wait([] { return zk_style::testing::toastShown().has_value(); }));
  EXPECT_EQ(page->person().remark, QString());
  EXPECT_FALSE(route->done);
}

// ---------------------------------------------------------- block, delete

TEST_F(PeerPageTest, BlockAfterTheQuestionAnswersBlock) {
  befriend();
  PeerPage* page = open(inputs(true));
  // Declined: nothing is asked of the service.
  const qsizetype mark = service.requestLog().size();
  page->findChild<ZkRow*>(QStringLiteral("peerBlock"))->options().onTap();
  ASSERT_TRUE(wait([&] { return button(QStringLiteral("确定")) != nullptr; }));
  EXPECT_TRUE(dialogSays(QStringLiteral("双方都不能再发消息。对方会从聊天列表和好友里消失，聊天记录会保留。")));
  ASSERT_TRUE(press(QStringLiteral("取消")));
  // A request here would mean the block was sent before the question was answered.
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/add_black")), 0);

  auto blocking = track(page->block());
  ASSERT_TRUE(press(QStringLiteral("确定")));
  ASSERT_TRUE(wait([&] { return route->done; }));
  // The page closes with "block" once the service has accepted it, so the opener can act on the
  // answer without asking again.
  EXPECT_EQ(answered(), QStringLiteral("block"));
  EXPECT_TRUE(inbox().blocks(a.userID, b.userID));
}

// Deleting asks two questions, then writes a note into Amy's profile, and ends the friendship
// after that. The note comes first because the other side learns from it that they were dropped.
TEST_F(PeerPageTest, DeleteNotesTheBreakBeforeTheFriendshipEnds) {
  befriend();
  PeerPage* page = open(inputs(true));
  // Either question declined: nothing is asked.
  for (int declined = 0; declined < 2; ++declined) {
    const qsizetype mark = service.requestLog().size();
    auto deleting = track(page->deleteFriend());
    // Round 0 cancels the first question. Round 1 accepts it and cancels the second, the one about
    // clearing the chat history.
    if (declined == 1) ASSERT_TRUE(press(QStringLiteral("删除")));
    ASSERT_TRUE(press(QStringLiteral("取消")));
    ASSERT_TRUE(wait([&] { return deleting->done; }));
    // Comparing the whole log, not one path, shows that neither the note nor the delete went out.
    EXPECT_EQ(service.requestLog().size(), mark);
  }
  // The end of the friendship waits: the note is already in my profile.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("delete_friend")); };
  auto deleting = track(page->deleteFriend());
  ASSERT_TRUE(press(QStringLiteral("删除")));
  EXPECT_TRUE(wait([&] { return dialogSays(QStringLiteral("本操作会同时清除聊天记录")); }));
  ASSERT_TRUE(press(QStringLiteral("删除好友")));
  // last() gives the index of the newest matching request and is negative while there is none.
  // Once it is found, the page has reached the delete and is stuck there, which is the moment to
  // inspect the profile.
  ASSERT_TRUE(wait([&] { return http.last(QStringLiteral("delete_friend")) >= 0; }));
  const Person me = runTask(SocialApi(netLine, a).myself());
  EXPECT_TRUE(me.dropped.contains(b.userID));
  EXPECT_TRUE(me.wiped.contains(b.userID));
  // Still friends at this point: with the note already stored, this proves the order of the two
  // writes.
  EXPECT_TRUE(inbox().isFriend(a.userID, b.userID));
  http.pass(http.last(QStringLiteral("delete_friend")));
  ASSERT_TRUE(wait([&] { return route->done; }));
  EXPECT_EQ(answered(), QStringLiteral("wipe"));
  EXPECT_FALSE(inbox().isFriend(a.userID, b.userID));
}

TEST_F(PeerPageTest, AFailedDeleteLeavesTheNoteAndThePage) {
  befriend();
  PeerPage* page = open(inputs(true));
  // The service no longer knows the friendship: the delete is refused.
  inbox().friends[a.userID].clear();
  // The page was loaded while the friendship stood, so it still asks both questions and writes its
  // note before the refusal arrives.
  auto deleting = track(page->deleteFriend());
  ASSERT_TRUE(press(QStringLiteral("删除")));
  ASSERT_TRUE(press(QStringLiteral("删除好友")));
  ASSERT_TRUE(wait([&] { return deleting->done; }));
  EXPECT_TRUE(wait([] { return zk_style::testing::toastShown().has_value(); }));
  EXPECT_FALSE(route->done);
  // The note is not taken back when the delete fails. The page stays open and gives no answer, so
  // the opener does not clear the chat.
  EXPECT_TRUE(runTask(SocialApi(netLine, a).myself()).dropped.contains(b.userID));
  EXPECT_EQ(stack->top(), page);
}

// ----------------------------------------------------------------- unblock

TEST_F(PeerPageTest, UnblockAsksAgainOnlyWhenTheFriendshipEnded) {
  // Someone not blocked is unblocked as the real service does: no error.
  runTask(SocialApi(netLine, a).unblock(b.userID));

  // A friend who kept me: the chat is still there, no request.
  befriend();
  // The three parts build on each other: Bob first still has Amy, then drops her, then closes his
  // requests. Each part blocks him again, because the one before ended with an unblock.
  runTask(SocialApi(netLine, a).block(b.userID));
  {
    PeerPage* page = open(inputs(true, true));
    EXPECT_TRUE(page->findChild<ZkRow*>(QStringLiteral("peerOpenHidden")));
    const qsizetype mark = service.requestLog().size();
    auto unblocking = track(page->unblock());
    ASSERT_TRUE(wait([&] { return button(QStringLiteral("确定")) != nullptr; }));
    EXPECT_TRUE(dialogSays(QStringLiteral("解除后可以继续联系，之前的聊天记录还在。")));
    ASSERT_TRUE(press(QStringLiteral("确定")));
    ASSERT_TRUE(wait([&] { return route->done; }));
    EXPECT_EQ(answered(), QStringLiteral("unblock"));
    EXPECT_FALSE(inbox().blocks(a.userID, b.userID));
    // The friendship still stands, so a request would be pointless, and the dialog's text says
    // that the chat continues.
    EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/add_friend")), 0);
  }

  // One who dropped me: asked again, with the greeting as the callers
  // fill it, whatever my language.
  bobDropsAmy();
  runTask(SocialApi(netLine, a).block(b.userID));
  // Dialog texts and button labels now come in English, so the checks look them up through L()
  // with the Chinese text as the key. The greeting must not follow this switch.
  l10n::qvApplyLang(l10n::QvLang::en);
  {
    PeerPage* page = open(inputs(true, true));
    EXPECT_FALSE(page->findChild<ZkRow*>(QStringLiteral("peerOpenHidden")));
    auto unblocking = track(page->unblock());
    ASSERT_TRUE(wait([&] { return button(l10n::L(QStringLiteral("确定"))) != nullptr; }));
    EXPECT_TRUE(dialogSays(l10n::L(QStringLiteral("对方已将你删除。解除黑名单会同时向对方发出好友申请。"))));
    ASSERT_TRUE(press(l10n::L(QStringLiteral("确定"))));
    ASSERT_TRUE(wait([&] { return route->done; }));
    EXPECT_EQ(answered(), QStringLiteral("unblock"));
  }
  // Back to Chinese before the last part, which looks for the button by its Chinese label.
  l10n::qvApplyLang(l10n::QvLang::zh);
  const QList<FriendRequest> asks = runTask(SocialApi(netLine, b).incomingRequests());
  ASSERT_EQ(asks.size(), 1);
  EXPECT_EQ(asks[0].fromUserID, a.userID);
  // The message is the greeting from inputs(), unchanged although the page ran in English.
  EXPECT_EQ(asks[0].reqMsg, QStringLiteral("申请添加您为好友"));

  // Requests closed: the refusal is told and the unblock stands.
  runTask(SocialApi(netLine, b).updateProfile(QString(), QStringLiteral("bob"), ProfileUpdate{.addPolicy = QStringLiteral("closed")}));
  runTask(SocialApi(netLine, a).block(b.userID));
  {
    PeerPage* page = open(inputs(false, true));
    auto unblocking = track(page->unblock());
    ASSERT_TRUE(press(QStringLiteral("确定")));
    ASSERT_TRUE(wait([&] { return route->done; }));
    EXPECT_EQ(answered(), QStringLiteral("unblock"));
    EXPECT_EQ(zk_style::testing::toastShown(), std::optional<QString>(QStringLiteral("对方拒绝好友申请")));
    EXPECT_FALSE(inbox().blocks(a.userID, b.userID));
  }
}

// ------------------------------------------------------------- auto-delete

TEST_F(PeerPageTest, TheAutoDeletePeriodShowsOnceCommitted) {
  befriend();
  PeerPage::Inputs in = inputs(true);
  in.autoDeleteDays = 1;
  // Only with the page that picks the period is the row offered.
  in.onAutoDelete = [](int) -> QCoro::Task<void> { co_return; };
  // onAutoDelete alone can store a period but gives no way to choose one, so the row stays away.
  // `in` is copied into this page because the test goes on to extend it and open it again.
  EXPECT_FALSE(open(in)->findChild<ZkRow*>(QStringLiteral("peerAutoDelete")));
  ASSERT_TRUE(stack->pop());
  auto commit = std::make_shared<async_detail::Outcome<std::monostate>>();
  QList<int> committed;
  // Notes the chosen days at once and then waits on the gate, which opens a gap between asking for
  // the change and having it confirmed.
  in.onAutoDelete = [commit, &committed](int days) -> QCoro::Task<void> {
    committed << days;
    co_await async_detail::OutcomeWaiter<std::monostate, false>(commit);
  };
  std::function<void(int)> pick;
  QString note;
  int from = -1;
  // Stands in for the page that picks the period: it keeps what it was given, and the test later
  // calls the stored callback as if the user had chosen.
  in.openAutoDelete = [&](QWidget*, int days, QString text, std::function<void(int)> onPick) {
    from = days;
    note = text;
    pick = std::move(onPick);
  };
  PeerPage* page = open(in);
  ZkRow* row = page->findChild<ZkRow*>(QStringLiteral("peerAutoDelete"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->options().value, QStringLiteral("1 天"));
  row->options().onTap();
  EXPECT_EQ(from, 1);
  EXPECT_EQ(note, QStringLiteral("两个人共用这个时间，到期后消息和小提示都会清掉"));
  ASSERT_TRUE(pick);
  pick(7);
  test_support::drainEvents();
  // The commit has been asked for 7 days, yet the page must go on showing 1 until the gate opens.
  // Then the row turns from "1 天" to "1 周".
  EXPECT_EQ(committed, QList<int>{7});
  // The period shows once its commit answered.
  EXPECT_EQ(page->autoDeleteDays(), 1);
  commit->succeed(std::monostate{});
  ASSERT_TRUE(wait([&] { return page->autoDeleteDays() == 7; }));
  test_support::drainEvents();
  EXPECT_EQ(page->findChild<ZkRow*>(QStringLiteral("peerAutoDelete"))->options().value, QStringLiteral("1 周"));
}

// ------------------------------------------------------------------- loads

TEST_F(PeerPageTest, AFailedBlacklistLoadKeepsTheCallersFlag) {
  befriend();
  // Returning nullopt lets a request through to the service, so just the blacklist load fails. The
  // reply has HTTP status 200 with an error code in its body, so the failure lies in the content
  // and not in the transport.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QStringLiteral("get_black_list"))) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":500,"errMsg":"ServerInternalError"})"};
  };
  PeerPage* page = open(inputs(true, true));
  // Bob was not blocked on the service, so this can only be the caller's flag. The friend list
  // loaded normally, which is why freshFriend() holds as well.
  EXPECT_TRUE(page->blocked());
  EXPECT_TRUE(page->findChild<ZkRow*>(QStringLiteral("peerUnblock")));
  EXPECT_TRUE(page->freshFriend());
}

TEST_F(PeerPageTest, APageClosedWhileItsLoadsAreHeldTouchesNothing) {
  befriend();
  // Holds all requests, so none of the page's loads can finish before it is closed. The write
  // check is held separately through its gate.
  http.hold = [](const net_client::HttpRequest&) { return true; };
  PeerPage::Inputs in = inputs(false);
  in.onChat = [] {};
  in.canWrite = heldCheck();
  QPointer<PeerPage> page = open(std::move(in), false);
  ASSERT_TRUE(wait([&] { return http.count(QStringLiteral("get_black_list")) == 1; }));
  EXPECT_TRUE(page->loading());
  ASSERT_TRUE(stack->pop());
  // The popped page is deleted through a deferred event, which is sent here by hand. The replies
  // must arrive after the page is really gone, or the test would prove nothing.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(page.isNull());
  // The size is read anew on each turn, because letting one reply through may cause another
  // request to be sent.
  for (int i = 0; i < http.sent.size(); ++i) {
    if (http.sent[i].pending()) http.pass(i);
  }
  gates[0]->succeed(true);
  test_support::drainEvents();
  settle();
  EXPECT_TRUE(route->done);
  // A plain close carries no answer, and the late replies must not add one.
  EXPECT_EQ(answered(), std::nullopt);
}

// ------------------------------------------------------------- feed row

// A hub whose person's moments page stands; it notes each opening, and
// whether it came from the profile.
class OpeningHub : public MomentsHub {
 public:
  // Registering an opener is what makes forPeer offer a row; the plain hub in the test has none
  // and gets no row. Each opening is recorded with the person's ID, name and face, and the flag
  // goes into a list of its own at the same index.
  OpeningHub(MomentsCallbacks home, Session session, SocialApi& social, NetLine line)
      : MomentsHub(std::move(home), session, social, line) {
    setUserMomentsOpener([this](const QString& userID, const QString& name, const QString& face, bool fromProfile) {
      opened << QStringList{userID, name, face};
      fromProfiles << fromProfile;
    });
  }
  QList<QStringList> opened;
  QList<bool> fromProfiles;
};

TEST_F(PeerPageTest, TheFeedRowShowsOnlyWithAnOpenerLoadsOnceAndOpensThePersonsMoments) {
  QTemporaryDir cache;
  net_image_io::setFolderForTests(cache.path());
  // Answers picture requests with 404 from memory, so the test does not touch the network. The row
  // can still list its thumbnail addresses.
  net_image_io::setFetch([](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
    co_return net_image_io::FetchReply{404, {}};
  });
  befriend();
  auto& feed = localservice::MomentsFeed::of(service.state());
  localservice::FeedPost post;
  post.seq = feed.nextSeq++;
  post.id = QStringLiteral("p1");
  post.author = b.userID;
  post.visibility = QStringLiteral("public");
  post.images = Json::array({Json{{"url", "http://pics.test/1.png"}}, Json{{"url", "http://pics.test/2.png"}}});
  feed.posts.append(post);
  const QString thumbsPath = QStringLiteral("/moments/thumbs/") + b.userID;
  // Counts requests for Bob's thumbnails over the whole log, so a second load by the row would
  // show as 2.
  const auto asked = [&] {
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path == thumbsPath;
    return n;
  };
  SocialApi social(netLine, a);

  // No page of a person's moments: no row, nothing asked.
  MomentsHub plain(MomentsCallbacks{}, a, social, NetLine(http, systemClock(), endpoints));
  PeerPage::Inputs bare = inputs(true);
  bare.person.faceURL = QStringLiteral("http://pics.test/face.png");
  EXPECT_FALSE(moments_profile_row::forPeer(&plain, bare.person));
  EXPECT_FALSE(moments_profile_row::forPeer(nullptr, bare.person));
  // An empty result from forPeer is a valid input: the page just leaves the row out.
  bare.momentsRow = moments_profile_row::forPeer(&plain, bare.person);
  PeerPage* page = open(bare);
  EXPECT_EQ(page->momentsRow(), nullptr);
  EXPECT_EQ(page->findChild<MomentsProfileRow*>(), nullptr);
  ASSERT_TRUE(stack->pop());
  test_support::drainEvents();

  OpeningHub hub(MomentsCallbacks{}, a, social, NetLine(http, systemClock(), endpoints));
  PeerPage::Inputs in = bare;
  in.momentsRow = moments_profile_row::forPeer(&hub, in.person);
  page = open(in);
  auto* row = qobject_cast<MomentsProfileRow*>(page->momentsRow());
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(wait([&] { return row->thumbs().size() == 2; }));
  EXPECT_EQ(row->thumbs(), (QStringList{QStringLiteral("http://pics.test/1.png"), QStringLiteral("http://pics.test/2.png")}));
  EXPECT_TRUE(row->isVisible());
  // The page's loads rebuilt it around the row; the row asked once.
  test_support::drainEvents();
  // The page rebuilds its content as its own loads come in, and must put the same row back each
  // time. A new row would ask for the thumbnails again.
  EXPECT_EQ(page->momentsRow(), row);
  EXPECT_EQ(asked(), 1);
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
  ASSERT_EQ(hub.opened.size(), 1);
  EXPECT_EQ(hub.opened.first(), (QStringList{b.userID, QStringLiteral("bob"), QStringLiteral("http://pics.test/face.png")}));
  EXPECT_EQ(hub.fromProfiles, QList<bool>{true}) << "a tap on the person there comes back here";
  ASSERT_TRUE(stack->pop());
  test_support::drainEvents();
  // The fetcher, the cache folder and the memory cache belong to the process, not to the fixture,
  // so they are reset by hand for the tests that follow.
  net_image_io::setFetch({});
  net_image_io::setFolderForTests(QString());
  net_image::clearMemory();
}

// -------------------------------------------------------------------- face

TEST_F(PeerPageTest, TheFaceOpensOnlyForAWebAddress) {
  QTemporaryDir cache;
  net_image_io::setFolderForTests(cache.path());
  net_image_io::setFetch([](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
    co_return net_image_io::FetchReply{404, {}};
  });
  QWidget* from = stack->top();
  // An address that is not http or https gives nullptr and pushes nothing, and so does a blank
  // one. Spaces around a good address, as in the third call, are trimmed away.
  EXPECT_EQ(info_pages_face::openFace(from, QStringLiteral("ftp://example.com/a.png"), QStringLiteral("bob")), nullptr);
  EXPECT_EQ(info_pages_face::openFace(from, QStringLiteral("  "), QStringLiteral("bob")), nullptr);
  EXPECT_EQ(stack->top(), from);
  FacePage* face = info_pages_face::openFace(from, QStringLiteral(" http://127.0.0.1:1/gone.png "), QStringLiteral("bob"));
  ASSERT_TRUE(face);
  EXPECT_EQ(stack->top(), face);
  EXPECT_EQ(face->name(), QStringLiteral("bob"));
  ASSERT_TRUE(wait([&] { return face->failed(); }));
  // Nothing to zoom on a picture that is not there.
  face->zoomBy(2, face->rect().center());
  // Zooming is ignored without a picture, so the factor stays at 1.
  EXPECT_EQ(face->zoom(), 1);
  ASSERT_TRUE(stack->pop());

  // A picture that loads: fitted, zoomed by the wheel, dragged only while
  // zoomed and never past its edges.
  QImage square(200, 200, QImage::Format_RGB32);
  square.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  square.save(&buffer, "PNG");
  net_image_io::setFetch([png](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
    co_return net_image_io::FetchReply{200, png};
  });
  face = info_pages_face::openFace(from, QStringLiteral("https://example.com/bob.png"), QStringLiteral("bob"));
  ASSERT_TRUE(face);
  ASSERT_TRUE(wait([&] { return face->loaded(); }));
  const QRectF fitted = face->pictureRect();
  EXPECT_NEAR(fitted.width(), face->width(), 1);
  const QPoint middle = fitted.center().toPoint();
  // At zoom 1 the picture fits the width and has nothing hidden to the sides, so this drag of 60
  // pixels must leave the offset at zero.
  QTest::mousePress(face, Qt::LeftButton, {}, middle);
  QTest::mouseMove(face, middle + QPoint(60, 0));
  QTest::mouseRelease(face, Qt::LeftButton, {}, middle + QPoint(60, 0));
  EXPECT_EQ(face->offset(), QPointF());
  // An angle delta of 240 is two wheel notches of 120. The zoom of 1.44 expected below is 1.2 for
  // each notch, multiplied.
  QWheelEvent wheel(QPointF(middle), face->mapToGlobal(QPointF(middle)), {}, QPoint(0, 240), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(face, &wheel);
  EXPECT_NEAR(face->zoom(), 1.44, 0.01);
  QTest::mousePress(face, Qt::LeftButton, {}, middle);
  // The drag goes far beyond the hidden part on purpose. At a width of 480 the picture is about
  // 691 wide, so it can move some 106 pixels before its left edge reaches the page's, and there it
  // must stop.
  QTest::mouseMove(face, middle + QPoint(1000, 0));
  QTest::mouseRelease(face, Qt::LeftButton, {}, middle + QPoint(1000, 0));
  EXPECT_NEAR(face->pictureRect().left(), 0, 1);
  const QImage shot = face->grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, face->height() / 2), QColor(Qt::red));
  // Even zoomed, the square is lower than the tall page, so the background still shows above it.
  EXPECT_EQ(shot.pixelColor(face->width() / 2, 5), QColor(Qt::black));
  net_image_io::setFetch({});
  net_image_io::setFolderForTests(QString());
  net_image::clearMemory();
}

TEST_F(PeerPageTest, TheFeedPermissionsMenuTurnsOneSettingOver) {
  befriend();
  SocialApi social(netLine, a);
  MomentsHub hub(MomentsCallbacks{}, a, social, netLine);
  PeerPage::Inputs in = inputs(true);
  in.momentsMenu = moments_profile_row::menuForPeer(&hub, in.person);
  PeerPage* page = open(in);
  ASSERT_TRUE(page->momentsButton());
  ASSERT_TRUE(page->momentsButton()->isVisible());
  auto& feed = localservice::MomentsFeed::of(service.state());
  // Opens the menu anew for each choice and waits for the item with that label. If it does not
  // appear, the expectation records the failure and the null check below keeps the test from
  // crashing.
  const auto choose = [&](const QString& label) {
    static_cast<QAbstractButton*>(page->momentsButton())->click();
    ZkMenuAction* row = nullptr;
    EXPECT_TRUE(wait([&] {
      for (ZkMenuAction* r : window->findChildren<ZkMenuAction*>())
        if (r->text() == label) row = r;
      return row != nullptr;
    }));
    if (row) row->click();
  };
  choose(QStringLiteral("不看他（她）的朋友圈"));
  EXPECT_TRUE(toasted(QStringLiteral("不再看他（她）的朋友圈")));
  EXPECT_EQ(feed.prefs.value(a.userID).mute, QStringList{b.userID});
  // Lets the first menu finish closing, so the next lookup does not find its old item under the
  // same label.
  test_support::drainEvents();
  // The label is the same whether the setting is on or off, so choosing it again takes Bob out of
  // the mute list. The separate block list must stay empty throughout.
  choose(QStringLiteral("不看他（她）的朋友圈"));
  EXPECT_TRUE(toasted(QStringLiteral("会看到他（她）的朋友圈")));
  EXPECT_TRUE(feed.prefs.value(a.userID).mute.isEmpty()) << "a ticked item turns off";
  EXPECT_TRUE(feed.prefs.value(a.userID).block.isEmpty()) << "one key at a time";
  ASSERT_TRUE(stack->pop());
  test_support::drainEvents();
}

}  // namespace
