// The blacklist against the local service: what it lists, the peer page
// it opens and what comes back from there, and the settings section that
// shows it beside the list or pushed.
#include <any>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "home/pages/home_page.h"
#include "home/pages/settings_pages.h"
#include "home/views/settings_tab.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "service_e2e.h"
#include "social/info_pages_peer.h"
#include "social/social_pages_blacklist.h"

namespace {

using namespace std::chrono_literals;
using namespace social_test;

// Searches all descendants, so buttons of dialogs and overlays inside the window are found too.
// The label must match exactly, the first visible match wins, and null means there is none yet.
QAbstractButton* buttonIn(QWidget* window, const QString& label) {
  for (auto* found : window->findChildren<QAbstractButton*>()) {
    if (found->isVisible() && found->text() == label) return found;
  }
  return nullptr;
}

// A missing widget and an empty text both give an empty string, so compare the result with a text
// that is not empty. Visibility is not looked at.
QString shownText(QWidget* page, const char* name) {
  auto* text = page->findChild<overlay_parts::ZkText*>(QString::fromLatin1(name));
  return text ? text->text() : QString();
}

// Amy owns the list in each of these tests, and bob and cyd are the people she blocks. Pages are
// driven through their rows' callbacks and the window's buttons, while the relations between the
// accounts are made directly on the service.
class BlacklistPageTest : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 900);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    window->show();
    a = account(QStringLiteral("amy"));
    b = account(QStringLiteral("bob"));
    c = account(QStringLiteral("cyd"));
  }
  void TearDown() override {
    // Deletes the stack and its pages with the window, and the events this leaves behind run,
    // before the base fixture takes down the service they talk to.
    window.reset();
    test_support::drainEvents();
    ServiceE2E::TearDown();
  }
  static bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }
  localservice::InboxState& inbox() { return localservice::InboxState::of(service.state()); }

  BlacklistPage* open() {
    // The callback only records the user IDs the page hands out, so a test can tell whether a
    // hidden chat was asked for.
    auto* page = new BlacklistPage(SocialApi(netLine, a), a.userID, [this](const QString& id) { handed << id; });
    // Replaces the whole stack, so a page from an earlier open() must not be used after this call.
    stack->replaceAll(page, {QStringLiteral("/blacklist")});
    // An expectation and not an assertion, because a function that returns a value cannot use
    // ASSERT_TRUE; a load that never ends is reported and the page is still returned.
    EXPECT_TRUE(wait([page] { return !page->loading(); }));
    test_support::drainEvents();
    return page;
  }
  // Names come in the order of findChildren, which follows the widget tree and not the places on
  // screen. The check of the service's order rests on that.
  QStringList rowNames(BlacklistPage* page) const {
    QStringList out;
    for (ZkRow* row : page->findChildren<ZkRow*>()) out << row->objectName();
    return out;
  }
  // Null whenever another kind of page is on top, so it also answers whether the peer page is
  // open.
  PeerPage* peer() const { return dynamic_cast<PeerPage*>(stack->top()); }
  // Waits for the button, since a dialog may still be opening, and reports a missing one as false
  // so that the caller can assert on it.
  bool press(const QString& label) {
    if (!wait([&] { return buttonIn(window.get(), label) != nullptr; })) return false;
    buttonIn(window.get(), label)->click();
    return true;
  }

  Session a, b, c;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QStringList handed;
};

TEST_F(BlacklistPageTest, EmptyThenTheBlockedPeopleInTheServicesOrder) {
  BlacklistPage* page = open();
  EXPECT_FALSE(page->error());
  EXPECT_EQ(shownText(page, "blacklistEmpty"), QStringLiteral("黑名单是空的"));
  EXPECT_TRUE(rowNames(page).isEmpty());

  runTask(SocialApi(netLine, c).setCustomID(QStringLiteral("cyd2024")));
  runTask(SocialApi(netLine, a).block(b.userID));
  runTask(SocialApi(netLine, a).block(c.userID));
  // The blocks went straight to the service, past the open page, so a new page is needed to load
  // them.
  page = open();
  EXPECT_EQ(rowNames(page), (QStringList{QStringLiteral("black:") + b.userID, QStringLiteral("black:") + c.userID}));
  ZkRow* bob = page->findChild<ZkRow*>(QStringLiteral("black:") + b.userID);
  EXPECT_EQ(bob->options().title, QStringLiteral("bob"));
  // The list carries no custom IDs: the user ID is shown.
  EXPECT_EQ(bob->options().subtitle, QStringLiteral("用户 ID ") + b.userID);
  EXPECT_TRUE(bob->showsChevron());
  EXPECT_TRUE(bob->options().leading);
}

TEST_F(BlacklistPageTest, AFailedLoadShowsItsText) {
  // Only the list request gets this made-up failure, with a body that is HTML and not the
  // service's usual kind of answer; nullopt leaves the other requests alone.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QStringLiteral("get_black_list"))) return std::nullopt;
    return net_client::HttpResponse{502, "<html>bad gateway</html>"};
  };
  BlacklistPage* page = open();
  ASSERT_TRUE(page->error());
  // The wording is left open: the text must exist and appear on the page unchanged.
  EXPECT_FALSE(page->error()->isEmpty());
  EXPECT_EQ(shownText(page, "blacklistError"), *page->error());
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("blacklistSpinner")));
}

TEST_F(BlacklistPageTest, AnUnblockThereRemovesTheRowOnceTheReloadAnswers) {
  runTask(SocialApi(netLine, a).block(b.userID));
  runTask(SocialApi(netLine, a).block(c.userID));
  BlacklistPage* page = open();
  page->findChild<ZkRow*>(QStringLiteral("black:") + b.userID)->options().onTap();
  // The null check comes first, because the peer page is pushed only after the tap and loads on
  // its own after that.
  ASSERT_TRUE(wait([&] { return peer() && !peer()->loading(); }));
  // The peer page of a blocked stranger: only the unblock.
  EXPECT_TRUE(peer()->blocked());
  EXPECT_FALSE(peer()->findChild<ZkRow*>(QStringLiteral("peerOpenHidden")));
  EXPECT_FALSE(peer()->actionRow());

  // Set before the unblock, so that the reload it causes is caught without an answer and the page
  // can be looked at in between.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("get_black_list")); };
  // Opening the page has already asked for the list, so the reload is recognised as exactly one
  // request more than this count.
  const int before = http.count(QStringLiteral("get_black_list"));
  // The unblock asks for confirmation and cannot end before the button below is pressed. It is
  // therefore tracked while it runs; waiting for its result here would block the press.
  auto unblocking = track(peer()->unblock());
  ASSERT_TRUE(press(QStringLiteral("确定")));
  ASSERT_TRUE(wait([&] { return stack->top() == page && http.count(QStringLiteral("get_black_list")) == before + 1; }));
  // The old rows stay, without a spinner, until the answer.
  test_support::drainEvents();
  EXPECT_EQ(rowNames(page).size(), 2);
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("blacklistSpinner")));
  // Lets the held reload through; until now the page could not know that the list had changed.
  http.pass(http.last(QStringLiteral("get_black_list")));
  ASSERT_TRUE(wait([&] { return page->people().size() == 1; }));
  test_support::drainEvents();
  EXPECT_EQ(rowNames(page), QStringList{QStringLiteral("black:") + c.userID});
  // Coming back through an unblock must not be taken for a wish to open the chat.
  EXPECT_TRUE(handed.isEmpty());
}

TEST_F(BlacklistPageTest, TheHiddenChatOfABlockedFriendClosesThePeerPage) {
  runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
  // Taking the first request relies on fresh accounts, where bob's is the only one. Friendship has
  // to exist before the block: the peer page of a blocked stranger, in the test above, offers no
  // hidden chat.
  runTask(SocialApi(netLine, a).respondToRequest(runTask(SocialApi(netLine, a).incomingRequests())[0], true));
  runTask(SocialApi(netLine, a).block(b.userID));
  BlacklistPage* page = open();
  page->findChild<ZkRow*>(QStringLiteral("black:") + b.userID)->options().onTap();
  ASSERT_TRUE(wait([&] { return peer() && !peer()->loading(); }));
  // A guarded pointer, since the tap below closes this page; the row inside it must not be used
  // after its onTap() either.
  QPointer<PeerPage> shown = peer();
  ZkRow* row = shown->findChild<ZkRow*>(QStringLiteral("peerOpenHidden"));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->options().accent);
  EXPECT_FALSE(row->options().icon);
  row->options().onTap();
  ASSERT_TRUE(wait([&] { return stack->top() == page; }));
  EXPECT_EQ(handed, QStringList{b.userID});
  // Nothing but an unblock reloads the list.
  test_support::drainEvents();
  // Bob is still blocked, so his row belongs here.
  EXPECT_EQ(rowNames(page).size(), 1);
}

// ---------------------------------------------------- the settings section

class BlacklistSection : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    // Wide enough for the home page to show two panes; the test later narrows the window to get
    // one.
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    HomeServiceTest::TearDown();
  }
  void open(const Session& a) {
    HomeEnvironment env = environment();
    HomePages pages;
    // Fills the table of pages before the home page receives it; the settings sections are opened
    // through it.
    settings_pages::install(pages);
    page = new HomePage(a, QString(), false, {}, std::move(env), pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    // The tab is changed only after the start has finished and the connection is up, so nothing
    // from the start can interfere with the route set next.
    ASSERT_TRUE(drive([&] { return page->state()->startup().booted() && page->state()->gateway().alive(); }));
    page->state()->update([&] { page->state()->ui().routes.setTab(2); });
    ASSERT_TRUE(drive([&] { return tab() && tab()->row(QStringLiteral("blacklist")); }, 0ms));
  }
  // The guarded page pointer makes this null, not a crash, before open() and after the window has
  // gone.
  SettingsTab* tab() { return page ? page->findChild<SettingsTab*>() : nullptr; }
  BlacklistPage* shownList() {
    // Hidden or still loading lists are passed over, so a non-null result can be read at once.
    for (auto* found : window->findChildren<BlacklistPage*>()) {
      if (found->isVisible() && !found->loading()) return found;
    }
    return nullptr;
  }
  // Opens the peer page from the list and its hidden chat.
  void openHiddenChatOf(const QString& userID) {
    BlacklistPage* list = shownList();
    ASSERT_TRUE(list);
    list->findChild<ZkRow*>(QStringLiteral("black:") + userID)->options().onTap();
    PeerPage* peer = nullptr;
    ASSERT_TRUE(drive([&] {
      // Looked up anew on each pass, because the page appears only after the tap. Searching from
      // the window finds it in either layout, beside the list or pushed over it.
      peer = window->findChild<PeerPage*>();
      return peer && peer->isVisible() && !peer->loading();
    }, 0ms));
    ZkRow* row = peer->findChild<ZkRow*>(QStringLiteral("peerOpenHidden"));
    ASSERT_TRUE(row);
    row->options().onTap();
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QPointer<HomePage> page;
};

TEST_F(BlacklistSection, BesideTheListAndPushedItsHiddenChatOpens) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
  runTask(SocialApi(netLine, a).respondToRequest(runTask(SocialApi(netLine, a).incomingRequests())[0], true));
  runTask(SocialApi(netLine, a).block(b.userID));
  open(a);
  EXPECT_TRUE(settings_pages::available(QStringLiteral("blacklist")));
  HomePageState& hub = *page->state();
  // The blocked peer's chat holds a message, out of the list.
  const QString key = QStringLiteral("u:") + b.userID;
  // Put into the state by hand instead of being sent. Its key, "u:" and the user ID, is the value
  // activeKey must take when the hidden chat opens.
  Thread thread(b.userID, false, QStringLiteral("bob"));
  thread.messages << home_fixture::text(QStringLiteral("m1"), b.userID, a.userID, 1000, 1);
  hub.update([&] { hub.threads().insert(key, std::move(thread)); });

  // Two panes: beside the list; the chat opens and the section closes.
  tab()->row(QStringLiteral("blacklist"))->options().onTap();
  ASSERT_TRUE(drive([&] { return shownList() != nullptr; }, 0ms));
  // With two panes the open section is part of the route. The pushed page further down leaves this
  // value unset, which is how the two ways are told apart.
  EXPECT_EQ(hub.ui().routes.settingsSection(), QStringLiteral("blacklist"));
  EXPECT_EQ(shownList()->people().size(), 1);
  openHiddenChatOf(b.userID);
  ASSERT_TRUE(drive([&] { return hub.ui().activeKey == key; }, 0ms));
  // Opening the chat has to leave the settings altogether: no section, and the tab back at 0.
  EXPECT_FALSE(hub.ui().routes.settingsSection());
  EXPECT_EQ(hub.ui().routes.tab(), 0);

  // One pane: pushed over the window, and closed for the chat.
  hub.update([&] {
    // Without this reset the last wait could be met by the key left over from the first half. The
    // tab is set again because opening the chat moved it to 0.
    hub.ui().activeKey.reset();
    hub.ui().routes.setTab(2);
  });
  window->resize(420, 760);
  // The stack's geometry is set by hand here, as in SetUp, to match the narrower window.
  stack->setGeometry(window->rect());
  ASSERT_TRUE(drive([&] { return !page->twoPanes() && tab() && tab()->row(QStringLiteral("blacklist")); }, 0ms));
  tab()->row(QStringLiteral("blacklist"))->options().onTap();
  ASSERT_TRUE(drive([&] { return dynamic_cast<BlacklistPage*>(stack->top()) && shownList(); }, 0ms));
  EXPECT_FALSE(hub.ui().routes.settingsSection());
  openHiddenChatOf(b.userID);
  // Both must hold: the pushed pages are gone from the stack and the chat is the active one.
  ASSERT_TRUE(drive([&] { return stack->top() == page && hub.ui().activeKey == key; }, 0ms));
  EXPECT_TRUE(toasts.isEmpty());
}

}  // namespace
