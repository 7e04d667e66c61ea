// The desktop keys over the home window, offscreen: every key goes to the
// window as the keyboard sends it, and the home's one route decides what
// it does before any widget sees it.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "fake_lock.h"
#include "conversation/composer_field.h"
#include "conversation/conversation.h"
#include "home/session/traffic_store.h"
#include "home/ports/opening.h"
#include "home/ports/list_search.h"
#include "home/session/people_store.h"
#include "home/views/chat_list.h"
#include "home/ports/desk_keys.h"
#include "home/pages/home_page.h"
#include "home/views/home_pane.h"
#include "home/families/home_search.h"
#include "home/views/home_search_views.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_text_field.h"
#include "kit/zk_overlays.h"
#include "social/message_hit.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using home_fixture::HomeTest;

// Each test starts with a real page in an active window, three chats in the list and none of them
// open. Keys go in through `key`, and the result is read back from the home's state or from the
// focused widget.
class DeskKeys : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    HomeEnvironment env = environment();
    page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env));
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    window->activateWindow();
    // Qt gives no widget the keyboard focus while the application has no active window, so the
    // focus checks in the tests depend on this wait.
    ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::activeWindow() == window.get(); }));
    HomePageState& h = hub();
    // The times fall by 1000 per chat: bob 3000, abby 2000, cat 1000. Newest first, the list
    // therefore reads bob, abby, cat.
    qint64 at = 3000;
    for (const char* name : {"bob", "abby", "cat"}) {
      const QString id = QString::fromLatin1(name);
      Thread& t = h.threads().insert(QStringLiteral("u:") + id, Thread(id, false, id));
      t.messages << home_fixture::text(id + QStringLiteral("1"), id, QStringLiteral("me"), at, 1);
      at -= 1000;
    }
    h.update();
    test_support::drainEvents();
  }
  void TearDown() override {
    // The window takes the stack and the page with it, so it goes before the base fixture, whose
    // environment the page was built on.
    window.reset();
    HomeTest::TearDown();
    // The language is set by a free function and not on the page, so it would carry over into the
    // next test if it were not undone here.
    l10n::qvApplyLang(std::nullopt);
  }

  HomePageState& hub() { return *page->state(); }
  ChatList* chats() { return page->findChild<Pane*>()->chatList(); }
  // Searched for at each call, because the conversation's widgets come with an opened chat. The
  // result is null while there is none.
  ComposerField* composer() {
    auto* pane = page->findChild<Conversation*>();
    return pane ? pane->findChild<ComposerField*>() : nullptr;
  }
  // A key as the keyboard sends it: to the window, which hands on what
  // the home leaves.
  void key(int code, Qt::KeyboardModifiers mods = {}, const QString& text = {}, bool repeat = false) {
    // `text` is what a field would insert for the key; the shortcut tests leave it empty. A repeat
    // sends the press without a release, so the key counts as still held.
    QKeyEvent down(QEvent::KeyPress, code, mods, text, repeat);
    QCoreApplication::sendEvent(window->windowHandle(), &down);
    QKeyEvent up(QEvent::KeyRelease, code, mods, text, repeat);
    if (!repeat) QCoreApplication::sendEvent(window->windowHandle(), &up);
    test_support::drainEvents();
  }
  // Reads the page's own order with the list filter applied, which is the order the steps have to
  // follow.
  QStringList shownKeys() {
    QStringList out;
    for (const Thread* t : page->sortedThreads()) out << t->key();
    return out;
  }
  // No active chat reads as an empty string, so the tests can compare it like any key.
  QString open() { return hub().ui().activeKey.value_or(QString()); }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  // Turns null when the page is destroyed, so it never points at a page that went with the window.
  QPointer<HomePage> page;
};

TEST_F(DeskKeys, SteppingFollowsTheFilteredListWrapsAndRepeats) {
  // "b" matches bob and abby but not cat. If cat were opened by a step, the stepping would be
  // using the unfiltered list.
  hub().families().listSearch().onChatQuery(QStringLiteral("b"));
  test_support::drainEvents();
  const QStringList list = shownKeys();
  ASSERT_EQ(list, (QStringList{QStringLiteral("u:bob"), QStringLiteral("u:abby")}));
  struct Step {
    const char* name;
    int code;
    Qt::KeyboardModifiers mods;
    bool repeat;
    QString expected;
  };
  // Each row starts from the chat that the row before left open, so the order matters: abby, bob,
  // abby, bob, abby, bob, abby, and then two presses that must leave abby open. Qt reports Tab
  // with Shift as Key_Backtab, hence the code in the first row.
  const QList<Step> steps{
      {"Ctrl+Shift+Tab with nothing open opens the last", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier,
       false, list[1]},
      {"Ctrl+Tab wraps to the first", Qt::Key_Tab, Qt::ControlModifier, false, list[0]},
      {"a held Ctrl+Tab steps once per repeat", Qt::Key_Tab, Qt::ControlModifier, true, list[1]},
      {"and again", Qt::Key_Tab, Qt::ControlModifier, true, list[0]},
      {"Ctrl+Alt+Tab steps like Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier, false, list[1]},
      {"Ctrl+PageUp steps back", Qt::Key_PageUp, Qt::ControlModifier, false, list[0]},
      {"Alt+Down steps on", Qt::Key_Down, Qt::AltModifier, false, list[1]},
      {"Alt+Down with Ctrl held does not", Qt::Key_Down, Qt::AltModifier | Qt::ControlModifier, false, list[1]},
      {"a plain Tab does not", Qt::Key_Tab, Qt::NoModifier, false, list[1]},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    key(s.code, s.mods, {}, s.repeat);
    EXPECT_EQ(open(), s.expected);
  }
  // The tab stays: stepping on the settings tab opens the chat behind it.
  hub().update([&] { hub().ui().routes.setTab(2); });
  // abby is still open from the last row, so this step wraps to bob while tab 2 stays in front.
  key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(open(), list[0]);
  EXPECT_EQ(hub().ui().routes.tab(), 2);
}

TEST_F(DeskKeys, FindSettingsAndEscapeInTheListField) {
  // No chat: the chats tab with the cursor in the list field.
  hub().update([&] { hub().ui().routes.setTab(1); });
  test_support::drainEvents();
  key(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(hub().ui().routes.tab(), 0);
  QLineEdit* field = chats()->searchField();
  ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::focusWidget() == field; }));
  // Escape there: the text goes and the focus stays, then the focus goes.
  QTest::keyClicks(field, QStringLiteral("ca"));
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().search.listQuery, QStringLiteral("ca"));
  key(Qt::Key_Escape);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(hub().ui().search.listQuery.isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), field);
  key(Qt::Key_Escape);
  EXPECT_NE(QApplication::focusWidget(), field);

  // A chat on screen: its own search.
  hub().families().opening().openThread(QStringLiteral("u:bob"), false);
  test_support::drainEvents();
  // The serial goes up by one for each request to open the chat's search. An unchanged value after
  // the second press shows that Ctrl+Shift+F does not count as Ctrl+F.
  const int serial = hub().ui().searchSerial;
  key(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(hub().ui().searchSerial, serial + 1);
  key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(hub().ui().searchSerial, serial + 1);
  // Escape with no field focused closes one thing at a time: the chat's
  // search, then the chat. Ctrl+Escape is not handled.
  hub().update([&] { hub().ui().routes.setTab(0); });
  test_support::drainEvents();
  // The list's view is no text field, so Escape falls to the home's own order of closing.
  chats()->view()->setFocus();
  // Sent before the plain Escape on purpose: if it closed the search, the plain one would already
  // close the chat, and the check that bob is still open would fail.
  key(Qt::Key_Escape, Qt::ControlModifier);
  key(Qt::Key_Escape);
  EXPECT_EQ(open(), QStringLiteral("u:bob"));
  // Closing the search may move the focus, so it is put back on the list before the next Escape.
  chats()->view()->setFocus();
  key(Qt::Key_Escape);
  EXPECT_EQ(open(), QString());
  key(Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(hub().ui().routes.tab(), 2);
}

TEST_F(DeskKeys, ALetterWithNoFieldFocusedLandsInTheComposer) {
  hub().families().opening().openThread(QStringLiteral("u:bob"), false);
  test_support::drainEvents();
  ASSERT_TRUE(composer());
  // The keyboard away from every field: on the chat list.
  chats()->view()->setFocus();
  test_support::drainEvents();
  // If a field had the focus here, the letter would reach it without the home's help, and the rows
  // would show nothing.
  ASSERT_EQ(QApplication::focusWidget(), chats()->view());
  // `draft` is the whole draft expected after the press, not what the press adds.
  struct Press {
    const char* name;
    int code;
    Qt::KeyboardModifiers mods;
    QString text;
    QString draft;
  };
  // Only the first row may change the draft; the others must leave "h" as it is. The last row does
  // carry a text, the control character U+007F, so having a text is not enough for a key to count
  // as typing.
  const QList<Press> presses{
      {"a letter", Qt::Key_H, Qt::NoModifier, QStringLiteral("h"), QStringLiteral("h")},
      {"not with Ctrl", Qt::Key_I, Qt::ControlModifier, QStringLiteral("i"), QStringLiteral("h")},
      {"not with Alt", Qt::Key_I, Qt::AltModifier, QStringLiteral("i"), QStringLiteral("h")},
      {"never DEL", Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)), QStringLiteral("h")},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.name);
    // The first letter moves the focus to the composer, so each row has to start from the list
    // again.
    chats()->view()->setFocus();
    key(p.code, p.mods, p.text);
    EXPECT_EQ(hub().ui().composer.draft.text(), p.draft);
  }
  // Typed from the list, the letter leaves the composer with the keyboard;
  // the next one is the composer's own and lands once.
  chats()->view()->setFocus();
  key(Qt::Key_I, Qt::NoModifier, QStringLiteral("i"));
  EXPECT_EQ(QApplication::focusWidget(), composer());
  // The composer now has the focus and inserts the letter itself. If the home added it as well,
  // the draft would end in "jj".
  key(Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
  EXPECT_EQ(hub().ui().composer.draft.text(), QStringLiteral("hij"));
}

TEST_F(DeskKeys, NothingActsUnderTheLockOverADialogOrDuringAFullWindowCall) {
  // The top chat is what the last Ctrl+Tab has to open, as long as none of the blocked presses
  // before it opened anything.
  const QString first = shownKeys().first();
  const qint64 before = hub().traffic().lastInputAt();
  // The clock moves before the key, so that counted input would show a later time than `before`.
  // With the clock still, equal values would prove nothing.
  clock.advance(std::chrono::seconds(5));
  lock.shut = true;
  key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(open(), QString());
  // Not even counted as input.
  EXPECT_EQ(hub().traffic().lastInputAt(), before);
  lock.shut = false;

  // A pointer event counts as input too.
  const qint64 keyed = hub().traffic().lastInputAt();
  clock.advance(std::chrono::seconds(5));
  // Sent to the window handle like the keys, so the move is noticed ahead of the widget under the
  // pointer.
  QMouseEvent move(QEvent::MouseMove, QPointF(500, 300), window->mapToGlobal(QPointF(500, 300)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->windowHandle(), &move);
  test_support::drainEvents();
  EXPECT_GT(hub().traffic().lastInputAt(), keyed);

  // The cast to a reference throws if the environment holds anything but the fake, so the test
  // cannot go on without control of the call.
  auto& call = dynamic_cast<home_fixture::FakeCalls&>(hub().calls());
  call.calling = true;
  key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(open(), QString());
  EXPECT_GT(hub().traffic().lastInputAt(), before);
  call.calling = false;

  auto notice = zk_style::showZkNotice(page.data(), QStringLiteral("x"), QStringLiteral("y"));
  test_support::drainEvents();
  // Makes sure that the notice counts as something above the home, so that a failure further down
  // is about the keys.
  ASSERT_TRUE(hub().window().somethingAbove());
  key(Qt::Key_Tab, Qt::ControlModifier);
  key(Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(open(), QString());
  EXPECT_EQ(hub().ui().routes.tab(), 0);
  auto* route = window->findChild<ZkRoute*>();
  ASSERT_TRUE(route);
  route->pop();
  // The route may take a while to leave after `pop`, and a key sent too early would still be
  // blocked.
  ASSERT_TRUE(test_support::spinUntil([&] { return !hub().window().somethingAbove(); }));
  // The same key now works, which shows that the lock, the call and the notice were what stopped
  // it before.
  key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(open(), first);
}

// The search section with hits, both appearances.
TEST_F(DeskKeys, PicturesOfTheSearchSection) {
  // The folder comes from the build as a string literal. `mkpath` creates it with its parents,
  // because saving a picture does not make folders.
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  HomePageState& h = hub();
  // The hits below carry only IDs; the group's thread and Ann's name are put in so that `sg_team`
  // and `ann` have names to be shown by.
  h.threads().insert(QStringLiteral("g:team"), Thread(QStringLiteral("team"), true, QStringLiteral("设计小组")));
  h.people().noteName(QStringLiteral("ann"), QStringLiteral("Ann"));
  const auto hit = [](QString conv, QString id, QString from, qint64 at, QString kind, QString text) {
    MessageHit x;
    x.conversationID = std::move(conv);
    x.clientMsgID = std::move(id);
    x.seq = 1;
    x.sendID = std::move(from);
    x.sendTime = at;
    x.kind = std::move(kind);
    x.text = std::move(text);
    return x;
  };
  h.update([&] {
    // `hitsQuery` equals the query in the list, so the hits belong to what is being searched. Both
    // are set in one update together with the hits.
    h.ui().search.listQuery = QStringLiteral("plan");
    h.ui().search.hitsQuery = QStringLiteral("plan");
    // One hit from a group, one from the chat with bob and one from the user's chat with
    // themselves, as text, file and image, newest first. They give the three tiles checked below.
    h.ui().search.hits = {
        hit(QStringLiteral("sg_team"), QStringLiteral("h1"), QStringLiteral("ann"), 1700000300000,
            QStringLiteral("text"), QStringLiteral("The new plan is on the board, and the older Plan B stays")),
        hit(QStringLiteral("si_bob_me"), QStringLiteral("h2"), QStringLiteral("me"), 1700000200000,
            QStringLiteral("file"), QStringLiteral("plan-v2.pdf")),
        hit(QStringLiteral("si_me_me"), QStringLiteral("h3"), QStringLiteral("me"), 1700000100000,
            QStringLiteral("image"), QStringLiteral("floor plan")),
    };
    h.ui().search.hitsMore = true;
  });
  test_support::drainEvents();
  for (const bool dark : {false, true}) {
    // The new mode takes effect in steps: the themes are rebuilt, the home is updated and the
    // events are drained before the picture is taken.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    h.update();
    test_support::drainEvents();
    // Looked up again for each appearance, as the update may have replaced the view.
    auto* below = page->findChild<ChatSearchBelow*>();
    ASSERT_TRUE(below);
    ASSERT_TRUE(below->isVisible());
    EXPECT_EQ(below->shown().tiles.size(), 3);
    EXPECT_TRUE(below->shown().findById);
    EXPECT_TRUE(below->shown().more);
    EXPECT_TRUE(window->grab().save(dir + (dark ? QStringLiteral("/list_search_dark.png")
                                                : QStringLiteral("/list_search_light.png"))));
  }
  // The appearance belongs to the whole process, so light is put back for the tests that run
  // later.
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

}  // namespace
