// The home window's navigation as the user meets it, one pane and two:
// what each opener brings to the top, what Back, Escape and the swipe take
// away again, and that a dialog open over the page ends with the page when
// the account is switched or forcibly signed out.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "home/families/home_standing.h"
#include "home/session/home_routes.h"
#include "home/pages/home_page.h"
#include "home/ports/opening.h"
#include "home/ports/rail_source.h"
#include "home/ports/settings_sections.h"
#include "home/ports/side_pages.h"
#include "home/views/home_layout_views.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "core/chat_api.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using home_fixture::HomeTest;

QLabel* labelled(const QString& name) {
  auto* l = new QLabel(name);
  l->setObjectName(name);
  l->setFocusPolicy(Qt::StrongFocus);
  return l;
}

enum class Opener { chat, sidePage, settingsSection, groupsLayer };
enum class Back { backButton, escape, swipe, system };

class HomeNavigation : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    stack = new PageStack(window.get());
    stack->setRoot(true);
    pages.conversation.make = [](HomePage&) { return labelled(QStringLiteral("chat")); };
    pages.sidePage = [](HomePage&, const QString& kind) { return labelled(QStringLiteral("side:") + kind); };
    pages.page = [](HomePage&, const QString& kind, const QString&) { return labelled(QStringLiteral("page:") + kind); };
    pages.pageKinds = {QStringLiteral("addFriend")};
    pages.settingsPage = [](HomePage&, const QString& section) {
      return labelled(QStringLiteral("section:") + section);
    };
    pages.groupList = [](HomePage&) { return labelled(QStringLiteral("groups")); };
  }
  void TearDown() override {
    window.reset();
    HomeTest::TearDown();
  }
  // The home page in a window `width` wide (two panes from 640 on), with
  // one chat in its list.
  HomePageState& open(int width) {
    window->resize(width, 700);
    stack->setGeometry(window->rect());
    page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, environment(), pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    window->activateWindow();
    test_support::drainEvents();
    HomePageState& hub = *page->state();
    hub.threads().insert(QStringLiteral("u:bob"), Thread(QStringLiteral("bob"), false, QStringLiteral("Bob")));
    hub.update();
    test_support::drainEvents();
    return hub;
  }
  void run(HomePageState& hub, Opener opener) {
    switch (opener) {
      case Opener::chat:
        hub.families().opening().openThread(QStringLiteral("u:bob"), false);
        break;
      case Opener::sidePage:
        hub.families().side().addFriend(QString());
        break;
      case Opener::settingsSection:
        hub.update([&] { hub.ui().routes.setTab(2); });
        test_support::drainEvents();
        hub.families().settings().openSettings(QStringLiteral("appearance"));
        break;
      case Opener::groupsLayer:
        hub.families().side().openGroups();
        break;
    }
    test_support::drainEvents();
  }
  // What the user sees on top: a page pushed over the home, else the right
  // stack's top (two panes), else the route on top of the right stack, then
  // of the left one, over their first, or the list.
  QString onTop() const {
    if (stack->top() != page) return stack->routes().last()->name();
    HomeLayout* layout = page->layout();
    if (layout->plan().pane.split) return layout->rightPane()->identity();
    if (layout->chatLayer()) return layout->rightStack()->routes().last()->name();
    if (layout->groupsLayer()) return layout->leftStack()->routes().last()->name();
    return QStringLiteral("list");
  }
  // The view on top, which the user clicks into before going back.
  QWidget* topView() const {
    if (stack->top() != page) return stack->top();
    HomeLayout* layout = page->layout();
    if (layout->plan().pane.split) return layout->rightPane()->content();
    if (ChatSlide* chat = layout->chatLayer()) return chat->page();
    if (ChatSlide* groups = layout->groupsLayer()) return groups->page();
    return page;
  }
  void back(Back how) {
    QWidget* target = topView();
    if (QWidget* focus = target->focusProxy() ? target->focusProxy() : target; focus->focusPolicy() != Qt::NoFocus)
      focus->setFocus(Qt::MouseFocusReason);
    if (QWidget* focus = QApplication::focusWidget(); focus && target->isAncestorOf(focus)) target = focus;
    switch (how) {
      case Back::backButton:
        QTest::mousePress(target, Qt::BackButton, {}, QPoint(5, 5));
        break;
      case Back::escape:
        QTest::keyClick(target, Qt::Key_Escape);
        break;
      case Back::system:
        page->back();
        break;
      case Back::swipe: {
        // A quick drag on the top route's strip, most of the way out.
        HomeLayout* layout = page->layout();
        ChatSlide* layer = layout->chatLayer() ? layout->chatLayer() : layout->groupsLayer();
        ASSERT_TRUE(layer);
        QWidget* strip = layer->strip();
        const QPointF from = strip->mapToGlobal(QPointF(10, 100));
        auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons, ulong at) {
          QMouseEvent e(type, strip->mapFromGlobal(global), global, Qt::LeftButton, buttons, {});
          e.setTimestamp(at);
          QApplication::sendEvent(strip, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, 1000);
        send(QEvent::MouseMove, from + QPointF(layer->width() * 0.6, 0), Qt::LeftButton, 1050);
        send(QEvent::MouseButtonRelease, from + QPointF(layer->width() * 0.6, 0), Qt::NoButton, 1060);
        break;
      }
    }
    test_support::drainEvents();
  }
  QList<ZkRoute*> openDialogs() const {
    QList<ZkRoute*> out;
    for (ZkRoute* r : window->findChildren<ZkRoute*>())
      if (!r->popped()) out << r;
    return out;
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QPointer<HomePage> page;
  HomePages pages;
};

// The routes alone: whatever order they are opened in, each stack keeps
// one route of a kind in its fixed order, and each host shows its top.
TEST(HomeRoutesTest, StacksKeepTheirOrderAndEachHostShowsItsTop) {
  using Kind = HomeRoutes::Kind;
  HomeRoutes routes;
  routes.openSide(QStringLiteral("info"), QStringLiteral("u:bob"));
  routes.openSection(QStringLiteral("language"));
  routes.pushChat();
  routes.openSide(QStringLiteral("addFriend"), QStringLiteral("p1"));
  routes.openGroupsLayer(true);
  QList<Kind> right;
  for (const HomeRoutes::Route& r : routes.right()) right << r.kind;
  EXPECT_EQ(right, (QList<Kind>{Kind::empty, Kind::chat, Kind::section, Kind::side}));
  EXPECT_EQ(routes.sideInitialId(), QStringLiteral("p1"));
  EXPECT_EQ(routes.sideThreadKey(), QString()) << "the side page in place of the last has its own argument";
  ASSERT_EQ(routes.left().size(), 2);
  EXPECT_EQ(routes.left().at(1).kind, Kind::channels);

  struct Case {
    const char* what;
    bool twoPanes;
    bool side;
    bool section;
    int tab;
    bool chat;
    bool hasChat;
    Kind top;
  };
  const Case cases[] = {
      {"two panes, side page over everything", true, true, true, 2, true, true, Kind::side},
      {"two panes, section on the settings tab", true, false, true, 2, true, true, Kind::section},
      {"two panes, section kept on another tab", true, false, true, 0, false, true, Kind::chat},
      {"two panes, an open chat not pushed", true, false, false, 0, false, true, Kind::chat},
      {"two panes, nothing open", true, false, false, 0, false, false, Kind::empty},
      {"one pane, a side page over the pushed chat", false, true, true, 2, true, true, Kind::side},
      {"one pane, a section over the pushed chat", false, false, true, 2, true, true, Kind::section},
      {"one pane, pushed chat", false, false, false, 0, true, true, Kind::chat},
      {"one pane, an open chat not pushed", false, false, false, 0, false, true, Kind::empty},
      {"one pane, a side page over the list", false, true, false, 0, false, true, Kind::side},
      {"one pane, a pushed chat that closed", false, false, false, 0, true, false, Kind::empty},
  };
  for (const Case& c : cases) {
    HomeRoutes r;
    r.setTab(c.tab);
    if (c.side) r.openSide(QStringLiteral("applies"));
    if (c.section) r.openSection(QStringLiteral("devices"));
    if (c.chat) r.pushChat();
    EXPECT_EQ(r.rightTop(c.twoPanes, c.hasChat).kind, c.top) << c.what;
  }

  // Closing the layer drops a return to the groups unless a chat holds it.
  for (const bool chat : {false, true}) {
    HomeRoutes r;
    r.openGroupsLayer(false);
    r.setReturnTo(QStringLiteral("groups"));
    if (chat) r.pushChat();
    r.closeGroupsLayer();
    EXPECT_FALSE(r.groupsLayer());
    EXPECT_EQ(r.returnTo().has_value(), chat);
  }
}

TEST_F(HomeNavigation, EachOpenerShowsItsPageAndEachBackTakesItAway) {
  struct Case {
    int width;
    Opener opener;
    QString shown;  // on top once opened
    Back back;
    QString after;  // on top after the back
  };
  const QString list = QStringLiteral("list");
  const QString empty = QStringLiteral("empty");
  const QString chat = QStringLiteral("chat");
  const QString side = QStringLiteral("SidePage.addFriend");
  const QString section = QStringLiteral("SettingsSection.appearance");
  const QString groups = QStringLiteral("groups");
  // One pane lays the right stack's routes over the list as two panes show
  // them beside it; Escape and the back button close the innermost of
  // them, never the groups layer, which the system back and its swipe do.
  const Case cases[] = {
      {1000, Opener::chat, QStringLiteral("u:bob"), Back::escape, empty},
      {1000, Opener::chat, QStringLiteral("u:bob"), Back::backButton, empty},
      {1000, Opener::chat, QStringLiteral("u:bob"), Back::system, QStringLiteral("u:bob")},
      {1000, Opener::sidePage, side, Back::escape, empty},
      {1000, Opener::sidePage, side, Back::backButton, empty},
      {1000, Opener::settingsSection, section, Back::escape, empty},
      {1000, Opener::groupsLayer, QStringLiteral("SidePage.groups"), Back::escape, empty},
      {500, Opener::chat, chat, Back::escape, list},
      {500, Opener::chat, chat, Back::backButton, list},
      {500, Opener::chat, chat, Back::swipe, list},
      {500, Opener::chat, chat, Back::system, list},
      {500, Opener::sidePage, side, Back::escape, list},
      {500, Opener::sidePage, side, Back::swipe, list},
      {500, Opener::sidePage, side, Back::system, list},
      {500, Opener::settingsSection, section, Back::backButton, list},
      {500, Opener::settingsSection, section, Back::swipe, list},
      {500, Opener::settingsSection, section, Back::system, list},
      {500, Opener::groupsLayer, groups, Back::escape, groups},
      {500, Opener::groupsLayer, groups, Back::swipe, list},
      {500, Opener::groupsLayer, groups, Back::system, list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << ", opener " << int(c.opener) << ", back "
                                    << int(c.back));
    HomePageState& hub = open(c.width);
    run(hub, c.opener);
    EXPECT_EQ(onTop(), c.shown);
    // Every opener's page lies in a stack of the home, none over the window.
    EXPECT_EQ(stack->top(), page.data());
    const bool left = c.opener == Opener::groupsLayer && c.width < 640;
    EXPECT_EQ(PageStack::holding(topView()->parentWidget()),
              left ? page->layout()->leftStack() : page->layout()->rightStack());
    back(c.back);
    EXPECT_EQ(onTop(), c.after);
    stack->replaceAll(new QWidget, {QStringLiteral("/next")});
    test_support::drainEvents();
  }
}

// The rail asks the page for its steps: back takes one route away in
// either layout, all chats brings the list back on top.
TEST_F(HomeNavigation, TheRailsStepsGoThroughThePage) {
  struct Case {
    int width;
    QList<Opener> openers;
    bool allChats;  // else back
    QString after;
  };
  const QString list = QStringLiteral("list");
  const Case cases[] = {
      {500, {Opener::chat, Opener::sidePage}, false, QStringLiteral("chat")},
      {500, {Opener::chat}, false, list},
      {500, {Opener::groupsLayer}, false, list},
      {500, {Opener::groupsLayer, Opener::chat, Opener::sidePage}, true, list},
      {1000, {Opener::chat, Opener::sidePage}, false, QStringLiteral("u:bob")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << ", " << c.openers.size() << " openers, "
                                    << (c.allChats ? "all chats" : "back"));
    HomePageState& hub = open(c.width);
    for (Opener opener : c.openers) run(hub, opener);
    if (c.allChats) {
      hub.families().rail().railAllChats();
    } else {
      EXPECT_TRUE(hub.families().rail().railCanGoBack());
      hub.families().rail().railBack();
    }
    test_support::drainEvents();
    EXPECT_EQ(onTop(), c.after);
    if (c.allChats) {
      EXPECT_EQ(hub.ui().routes.tab(), 0);
      EXPECT_FALSE(hub.ui().routes.chatShown());
      EXPECT_FALSE(hub.ui().routes.groupsLayer());
    }
    stack->replaceAll(new QWidget, {QStringLiteral("/next")});
    test_support::drainEvents();
  }
}

TEST_F(HomeNavigation, ADialogOverThePageEndsWithItOnASwitchAndAForcedSignOut) {
  for (const auto& [width, forced, opener] :
       {std::tuple{500, false, Opener::chat}, std::tuple{500, true, Opener::chat},
        std::tuple{1000, false, Opener::chat}, std::tuple{1000, true, Opener::chat},
        std::tuple{500, true, Opener::sidePage}, std::tuple{1000, false, Opener::settingsSection}}) {
    SCOPED_TRACE(testing::Message() << (forced ? "forced sign-out" : "account switch") << ", width " << width
                                    << ", opener " << int(opener));
    HomePageState& hub = open(width);
    // The dialog comes over what the opener put on top of its pane.
    run(hub, opener);
    // The holder of the page hands the window on, as the application does.
    fakeWindow->onOpenHome = [&](Session, QString, bool) { stack->replaceAll(new QWidget, {QStringLiteral("/next")}); };
    fakeWindow->onShowSignIn = [&] { stack->replaceAll(new QWidget, {QStringLiteral("/signIn")}); };
    auto answer = std::make_shared<std::optional<bool>>();
    auto asking = [](HomeWindow& port, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
      *out = co_await port.confirm(QStringLiteral("Q"), QStringLiteral("?"), QStringLiteral("OK"));
    };
    auto question = asking(hub.window(), answer);
    std::optional<HomeStanding> standing;
    std::optional<QCoro::Task<void>> out;
    test_support::drainEvents();
    ASSERT_EQ(openDialogs().size(), 1);
    if (forced) {
      standing.emplace(hub);
      out.emplace(standing->passwordChanged());
      test_support::drainEvents();
      ASSERT_EQ(openDialogs().size(), 2) << "the notice comes over the question";
      // The notice acknowledged: the sign-in page takes the window.
      openDialogs().constLast()->pop();
      ASSERT_TRUE(test_support::spinUntil([&] { return !page || stack->top() != page; }));
    } else {
      hub.window().openHome(home_fixture::sessionOf(QStringLiteral("you")), QString(), false);
    }
    test_support::drainEvents();
    EXPECT_NE(stack->top(), page.data());
    EXPECT_TRUE(openDialogs().isEmpty()) << "the dialog ended with its page";
    EXPECT_EQ(*answer, std::optional<bool>(false)) << "the question ended unanswered";
    fakeWindow->onOpenHome = {};
    fakeWindow->onShowSignIn = {};
  }
}

}  // namespace
