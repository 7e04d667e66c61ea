// Escape and leaving over the home page, offscreen: one layer per Escape
// press, the chat closed with its draft in two panes, the one-pane back
// (mouse back button, Alt+Left) by the return point, and where the
// keyboard goes when a chat opens and when it is left.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "conversation/composer_field.h"
#include "conversation/conversation.h"
#include "home/ports/opening.h"
#include "home/ports/escaping.h"
#include "home/pages/home_page.h"
#include "home/views/home_pane.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using home_fixture::HomeTest;

class EscapeChain : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();  // the language's tick lands before any home state
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    stack = new PageStack(window.get());
    stack->setRoot(true);
  }
  void TearDown() override {
    window.reset();
    HomeTest::TearDown();
    l10n::qvApplyLang(std::nullopt);
  }
  // The home page in a window `width` wide: two panes from 640 on.
  HomePageState& open(int width) {
    window->resize(width, 700);
    stack->setGeometry(window->rect());
    HomeEnvironment env = environment();
    page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env));
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    window->activateWindow();
    EXPECT_TRUE(test_support::spinUntil([&] { return QApplication::activeWindow() == window.get(); }));
    test_support::drainEvents();
    HomePageState& hub = *page->state();
    Thread& bob = hub.threads().insert(QStringLiteral("u:bob"), Thread(QStringLiteral("bob"), false, QStringLiteral("Bob")));
    bob.messages << home_fixture::text(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("me"), 1000, 1);
    hub.update();
    test_support::drainEvents();
    return hub;
  }
  void openChat(HomePageState& hub) {
    hub.families().opening().openThread(QStringLiteral("u:bob"), false);
    test_support::drainEvents();
  }
  Conversation* pane() const { return page->findChild<Conversation*>(); }
  ComposerField* field() const { return pane() ? pane()->findChild<ComposerField*>() : nullptr; }
  // A key where the keyboard is, as the user presses it.
  void press(int key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : page.data(), Qt::Key(key), modifiers);
    test_support::drainEvents();
  }
  ChatListView* list() const { return page->findChild<Pane*>()->chatList()->view(); }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QPointer<HomePage> page;
};

TEST_F(EscapeChain, EachEscapeClosesOneLayerAndTheLastClosesTheChatKeepingItsDraft) {
  HomePageState& hub = open(1000);
  openChat(hub);
  ASSERT_TRUE(pane());
  ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::focusWidget() == field(); }));
  QTest::keyClicks(field(), QStringLiteral("later"));
  test_support::drainEvents();
  EXPECT_EQ(hub.threads().find(QStringLiteral("u:bob"))->draft, QStringLiteral("later"));

  const TextMessage m1 = hub.threads().find(QStringLiteral("u:bob"))->messages.first();
  pane()->inputs().onReply(m1);
  test_support::drainEvents();
  hub.update([&] { hub.ui().selected.insert(m1.id); });
  test_support::drainEvents();
  ASSERT_TRUE(hub.ui().replyTo);

  // The selection bar took the composer's place and the keyboard went on
  // to the list's search field, whose own Escape only gives it up.
  if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    press(Qt::Key_Escape);
    EXPECT_FALSE(hub.ui().selected.isEmpty());
    EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
  }
  press(Qt::Key_Escape);
  EXPECT_TRUE(hub.ui().selected.isEmpty());
  EXPECT_TRUE(hub.ui().replyTo);
  press(Qt::Key_Escape);
  EXPECT_FALSE(hub.ui().replyTo);
  // The panel opens from the composer, which keeps the keyboard.
  QTest::mouseClick(field()->viewport(), Qt::LeftButton);
  ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::focusWidget() == field(); }, 5000));
  pane()->inputs().onToggleSmile();
  test_support::drainEvents();
  ASSERT_TRUE(hub.ui().composer.smileOpen);
  press(Qt::Key_Escape);
  EXPECT_FALSE(hub.ui().composer.smileOpen);
  EXPECT_EQ(hub.ui().activeKey, QStringLiteral("u:bob"));
  press(Qt::Key_Escape);
  EXPECT_FALSE(hub.ui().activeKey);
  EXPECT_EQ(hub.threads().find(QStringLiteral("u:bob"))->draft, QStringLiteral("later"));
  // Nothing is left to close.
  EXPECT_FALSE(hub.families().escaping().escape());

  // Opening it again brings the draft back into the composer.
  openChat(hub);
  EXPECT_EQ(hub.ui().composer.draft.text(), QStringLiteral("later"));
}

TEST_F(EscapeChain, EscapeTellsWhetherItClosedAnything) {
  struct Case {
    const char* what;
    int width;
    bool openThread;
    bool chatShown;
    bool closed;
  };
  const Case cases[] = {{"two panes, no chat", 1000, false, false, false},
                        {"one pane, the list shows", 500, true, false, false},
                        {"one pane, the chat shows", 500, true, true, true},
                        {"two panes, a chat", 1000, true, true, true}};
  for (const Case& c : cases) {
    HomePageState& hub = open(c.width);
    if (c.openThread) openChat(hub);
    if (!c.chatShown) hub.update([&] { hub.ui().routes.popChat(); });
    test_support::drainEvents();
    EXPECT_EQ(hub.families().escaping().escape(), c.closed) << c.what;
  }
}

TEST_F(EscapeChain, InTwoPanesTheDetailPaneClosesBeforeTheChat) {
  HomePageState& hub = open(1000);
  openChat(hub);
  hub.update([&] { hub.ui().routes.openSide(QStringLiteral("addFriend")); });
  EXPECT_TRUE(hub.families().escaping().escape());
  EXPECT_FALSE(hub.ui().routes.sidePage());
  EXPECT_EQ(hub.ui().activeKey, QStringLiteral("u:bob"));
  // On the settings tab a shown section closes first, then the chat.
  hub.update([&] {
    hub.ui().routes.setTab(2);
    hub.ui().routes.openSection(QStringLiteral("language"));
  });
  EXPECT_TRUE(hub.families().escaping().escape());
  EXPECT_FALSE(hub.ui().routes.settingsSection());
  EXPECT_EQ(hub.ui().activeKey, QStringLiteral("u:bob"));
  EXPECT_TRUE(hub.families().escaping().escape());
  EXPECT_FALSE(hub.ui().activeKey);
}

TEST_F(EscapeChain, OnePaneBackLeavesByTheReturnPointAndTheRowGetsTheKeyboard) {
  struct Case {
    std::optional<QString> returnTo;
    bool altLeft;
    int tab;
    bool keepsThread;
  };
  const Case cases[] = {{std::nullopt, false, 0, true},
                        {QStringLiteral("friends"), false, 1, false},
                        {QStringLiteral("groups"), true, 1, false},
                        {std::nullopt, true, 0, true}};
  for (const Case& c : cases) {
    HomePageState& hub = open(500);
    openChat(hub);
    // The chat slides in over the list.
    ASSERT_TRUE(hub.ui().routes.chatShown());
    ASSERT_TRUE(test_support::spinUntil([&] { return pane() && pane()->isVisible(); }));
    ASSERT_TRUE(pane()->inputs().onLeave) << "one pane: the header's back";
    ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::focusWidget() == field(); }));
    hub.update([&] { hub.ui().routes.setReturnTo(c.returnTo); });
    test_support::drainEvents();
    if (c.altLeft) {
      press(Qt::Key_Left, Qt::AltModifier);
    } else {
      QTest::mousePress(pane(), Qt::BackButton, {}, QPoint(20, 20));
      test_support::drainEvents();
    }
    EXPECT_FALSE(hub.ui().routes.chatShown());
    EXPECT_FALSE(hub.ui().routes.returnTo());
    EXPECT_EQ(hub.ui().routes.tab(), c.tab);
    EXPECT_EQ(hub.ui().activeKey.has_value(), c.keepsThread);
    if (c.tab == 0) {
      ASSERT_TRUE(test_support::spinUntil([&] { return list()->hasFocus(); }));
      EXPECT_EQ(list()->inputs().rows.value(list()->focusRow()).key, QStringLiteral("u:bob"));
    }
    // The list shows: back has nothing more to leave.
    EXPECT_FALSE(page->back());
  }
}

}  // namespace
