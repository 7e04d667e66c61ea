// The home window's layout on the offscreen platform: one or two panes by
// size, the list width and its grip with the stored preference, the right
// pane's change, the detail pane's own stack, the one-pane layers with
// their swipe strip, the call stage and the mouse's back button.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "kit/app_theme.h"
#include "home/views/home_layout.h"
#include "home/views/home_layout_views.h"
#include "kit/page_stack.h"
#include "stepped_driver.h"
#include "test_support.h"
#include "home/session/home_routes.h"

namespace {

SteppedDriver& driver() { return SteppedDriver::instance(); }

// `at`: the event's time stamp, ms.
void mouse(QWidget* w, QEvent::Type type, QPointF global, Qt::MouseButton button = Qt::LeftButton, quint64 at = 0) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, w->mapFromGlobal(global), global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                Qt::NoModifier);
  e.setTimestamp(at);
  QApplication::sendEvent(w, &e);
}

// A labelled view standing for the tab body, a conversation or a page.
QLabel* view(const QString& name) {
  auto* l = new QLabel(name);
  l->setObjectName(name);
  l->setAutoFillBackground(true);
  return l;
}

// The window with the layout and the views one build hands in; the grip
// chooses the width the way the home page does.
class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    driver();
    // The table is in logical pixels; at scale 1 they are the window's.
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    HomeLayoutCallbacks cb;
    cb.onGripDrag = [this](double dx) {
      in.listWidth = home_layout::dragged(layout->listWidthNow(), dx, layout->width());
      layout->setInput(in);
    };
    cb.onGripEnd = [this] {
      if (in.listWidth) LocalStore::saveListWidth(*in.listWidth);
    };
    // The owner takes the swiped chat off the right stack.
    cb.onSwipeRight = [this] {
      ++swipedChat;
      in.right.resize(1);
      layout->setInput(in);
    };
    cb.onSwipeLeft = [this] { ++swipedGroups; };
    cb.onBackButton = [this] { ++backs; };
    layout = new HomeLayout(cb, window.get());
    tabs = view(QStringLiteral("tabs"));
    chat = view(QStringLiteral("chat"));
    empty = view(QStringLiteral("empty"));
    // Owned by the window as the home page owns its views, placed or not.
    for (QWidget* v : {tabs, chat, empty}) {
      v->setParent(window.get());
      v->hide();
    }
    in.left = {{QStringLiteral("tabs"), tabs}};
    in.right = {{QStringLiteral("empty"), empty}};
    window->show();
  }
  void TearDown() override {
    window.reset();
    LocalStore::close();
  }
  void size(int w, int h) {
    window->resize(w, h);
    layout->setGeometry(0, 0, w, h);
    layout->setInput(in);
  }
  void settle() {
    test_support::drainEvents();
    driver().step(400);
    test_support::drainEvents();
  }

  QTemporaryDir dir;
  std::unique_ptr<QWidget> window;
  HomeLayout* layout = nullptr;
  HomeLayoutInput in;
  QWidget* tabs = nullptr;
  QWidget* chat = nullptr;
  QWidget* empty = nullptr;
  int swipedChat = 0, swipedGroups = 0, backs = 0;
};

TEST_F(Layouts, PanesAndListWidthFollowTheWindowSize) {
  struct Case {
    int w, h;
    std::optional<double> chosen;
    bool split;
    double list;
  };
  const Case cases[] = {
      {639, 800, {}, false, 639}, {640, 559, {}, false, 640}, {640, 560, {}, true, 300},
      {700, 800, 500, true, 320}, {700, 800, {}, true, 300},  {640, 800, 500, true, 260},
      {640, 800, 100, true, 260}, {640, 800, {}, true, 300},  {1400, 900, 900, true, 640},
  };
  for (const Case& c : cases) {
    in.listWidth = c.chosen;
    size(c.w, c.h);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(layout->plan().pane.split, c.split);
    EXPECT_EQ(layout->listWidthNow(), c.list);
    EXPECT_EQ(layout->rightStack()->isVisible(), c.split) << "one pane shows no empty chat over the list";
    EXPECT_EQ(layout->grip()->isVisible(), c.split);
    EXPECT_EQ(PageStack::holding(tabs), layout->leftStack());
    if (c.split) {
      // The rail and its divider come on top of the list width.
      EXPECT_EQ(layout->leftStack()->geometry(), QRect(0, 0, c.list + 73, c.h));
      EXPECT_EQ(layout->rightStack()->geometry(), QRect(c.list + 74, 0, c.w - c.list - 74, c.h));
      EXPECT_EQ(layout->grip()->geometry(), QRect(c.list + 70, 0, 7, c.h));
      EXPECT_EQ(PageStack::holding(empty), layout->rightStack());
      EXPECT_TRUE(empty->isVisible());
    } else {
      EXPECT_EQ(tabs->geometry(), QRect(0, 0, c.w, c.h));
      EXPECT_FALSE(empty->isVisible());
    }
  }
  // A hinge splits where it lies, with no grip, whatever width was chosen.
  in.listWidth = 500;
  in.features = {QvDisplayFeature{QvDisplayFeature::Type::hinge, QRectF(420, 0, 20, 800)}};
  size(900, 800);
  EXPECT_TRUE(layout->plan().pane.hinge);
  EXPECT_EQ(layout->listWidthNow(), 420);
  EXPECT_EQ(layout->plan().gap.width(), 20);
  EXPECT_FALSE(layout->grip()->isVisible());
}

TEST_F(Layouts, GripDragIsClampedAndStoredOnlyAtItsEnd) {
  size(1000, 800);
  EXPECT_EQ(layout->grip()->cursor().shape(), Qt::SplitHCursor);
  const QPointF start = layout->grip()->mapToGlobal(QPointF(3, 400));
  // A press without a move stores nothing.
  mouse(layout->grip(), QEvent::MouseButtonPress, start);
  mouse(layout->grip(), QEvent::MouseButtonRelease, start);
  EXPECT_FALSE(LocalStore::readListWidth());
  EXPECT_EQ(layout->listWidthNow(), 400);

  // Past the right end, then past the left one: one width stored, at the end.
  mouse(layout->grip(), QEvent::MouseButtonPress, start);
  mouse(layout->grip(), QEvent::MouseMove, start + QPointF(400, 0));
  EXPECT_EQ(layout->listWidthNow(), 620);
  EXPECT_FALSE(LocalStore::readListWidth());
  mouse(layout->grip(), QEvent::MouseMove, start + QPointF(-600, 0));
  EXPECT_EQ(layout->listWidthNow(), 260);
  mouse(layout->grip(), QEvent::MouseMove, start + QPointF(-500, 0));
  EXPECT_EQ(layout->listWidthNow(), 360);
  mouse(layout->grip(), QEvent::MouseButtonRelease, start + QPointF(-500, 0));
  EXPECT_EQ(LocalStore::readListWidth(), 360.0);

  // After a restart the stored width is read back; stored nonsense is held
  // within bounds.
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(LocalStore::readListWidth(), 360.0);
  for (const auto& [stored, shown] : {std::pair{-5.0, 260.0}, std::pair{10'000.0, 620.0}}) {
    LocalStore::saveListWidth(stored);
    in.listWidth = LocalStore::readListWidth();
    layout->setInput(in);
    EXPECT_EQ(layout->listWidthNow(), shown);
  }
}

TEST_F(Layouts, RightPaneChangesWithAFadeAndSlideOnlyForANewIdentity) {
  size(1000, 800);
  in.right << HomeLayoutInput::Route{QStringLiteral("u:a"), chat};
  layout->setInput(in);
  settle();
  layout->setInput(in);
  EXPECT_FALSE(layout->rightPane()->animating());
  auto* other = view(QStringLiteral("side"));
  in.right << HomeLayoutInput::Route{QStringLiteral("SidePage.addFriend"), other};
  layout->setInput(in);
  EXPECT_TRUE(layout->rightPane()->animating());
  EXPECT_FALSE(chat->isVisible());
  driver().step(130);
  // Half way: still to the right of its place, partly shown.
  EXPECT_GT(other->x(), 0);
  ASSERT_TRUE(other->graphicsEffect());
  settle();
  EXPECT_FALSE(layout->rightPane()->animating());
  EXPECT_EQ(other->geometry(), layout->rightPane()->rect());
  EXPECT_EQ(other->graphicsEffect(), nullptr);
}

TEST_F(Layouts, DetailPaneKeepsItsPagesAndReportsItsCloseOnceAfterTheFrame) {
  size(1000, 800);
  std::vector<QString> closes;
  auto* page = new QWidget;
  auto* first = new QLineEdit(page);
  auto* last = new QLineEdit(page);
  first->setGeometry(0, 0, 100, 30);
  last->setGeometry(0, 40, 100, 30);
  auto* detail = new SettingsDetail(page, [&](std::any r) {
    const QString* s = std::any_cast<QString>(&r);
    closes.push_back(s ? *s : QStringLiteral("none"));
  });
  in.right << HomeLayoutInput::Route{QStringLiteral("SettingsSection.profile"), detail};
  layout->setInput(in);
  settle();
  ASSERT_EQ(detail->stack()->routes().size(), 2);
  EXPECT_EQ(detail->stack()->routes().at(0)->name(), QStringLiteral("/base"));
  EXPECT_EQ(detail->stack()->routes().at(1)->name(), QStringLiteral("/page"));
  // A page the detail page opens stays in the pane.
  EXPECT_EQ(PageStack::of(first), detail->stack());

  // Tab stays inside the pane.
  QApplication::setActiveWindow(window.get());
  auto* outside = new QLineEdit(tabs);
  outside->show();
  first->setFocus();
  for (QWidget* expected : {static_cast<QWidget*>(last), static_cast<QWidget*>(first)}) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
    EXPECT_EQ(QApplication::focusWidget(), expected);
  }

  EXPECT_TRUE(PageStack::closePage(page, QStringLiteral("saved")));
  EXPECT_TRUE(closes.empty());  // not inside the close itself
  settle();
  EXPECT_EQ(closes, std::vector<QString>{QStringLiteral("saved")});
  detail->stack()->pop();
  settle();
  EXPECT_EQ(closes.size(), 1u);
  // A detail replaced before its page closed reports nothing.
  auto* second = new SettingsDetail(new QWidget, [&](std::any) { closes.push_back(QStringLiteral("second")); });
  delete second;
  settle();
  EXPECT_EQ(closes.size(), 1u);
}

TEST_F(Layouts, OnePaneLayersSlideInAndSwipeBack) {
  size(600, 800);
  const HomeLayoutInput::Route chatRoute{QStringLiteral("chat"), chat, 1};
  in.right << chatRoute;
  layout->setInput(in);
  ChatSlide* slide = layout->chatLayer();
  ASSERT_TRUE(slide);
  EXPECT_TRUE(slide->isOpen());
  EXPECT_EQ(PageStack::holding(slide), layout->rightStack());
  settle();
  EXPECT_EQ(slide->shown(), 1);
  EXPECT_EQ(chat->geometry(), QRect(0, 0, 600, 800));
  EXPECT_EQ(slide->strip()->geometry(), QRect(0, 0, 44, 800));

  // A short slow drag returns; past 28% of the width, or a short fast
  // one, leaves the chat.
  const QPointF at = slide->strip()->mapToGlobal(QPointF(10, 300));
  const auto S = Qt::LeftButton;
  mouse(slide->strip(), QEvent::MouseButtonPress, at, S, 1000);
  mouse(slide->strip(), QEvent::MouseMove, at + QPointF(100, 0), S, 1500);
  EXPECT_NEAR(slide->shown(), 1 - 100.0 / 600, 1e-9);
  mouse(slide->strip(), QEvent::MouseButtonRelease, at + QPointF(100, 0), S, 1500);
  settle();
  EXPECT_EQ(swipedChat, 0);
  EXPECT_EQ(slide->shown(), 1);
  mouse(slide->strip(), QEvent::MouseButtonPress, at, S, 2000);
  mouse(slide->strip(), QEvent::MouseMove, at + QPointF(60, 0), S, 2050);
  mouse(slide->strip(), QEvent::MouseButtonRelease, at + QPointF(60, 0), S, 2060);
  EXPECT_EQ(swipedChat, 1);  // 1200 px/s
  // The route is gone at once; its picture slides the rest of the way out.
  QPointer<QWidget> out = layout->findChild<QWidget*>(QStringLiteral("slideOut"));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->isVisible());
  EXPECT_TRUE(out->testAttribute(Qt::WA_TransparentForMouseEvents)) << "what lies beneath takes the clicks";
  settle();
  EXPECT_TRUE(!out || !out->isVisible());
  EXPECT_EQ(layout->chatLayer(), nullptr);
  EXPECT_FALSE(layout->rightStack()->isVisible());
  EXPECT_FALSE(chat->isVisible()) << "the view waits for its next route";
  in.right << chatRoute;
  layout->setInput(in);
  settle();
  slide = layout->chatLayer();
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->shown(), 1) << "a route pushed later slides all the way in";
  mouse(slide->strip(), QEvent::MouseButtonPress, at, S, 3000);
  mouse(slide->strip(), QEvent::MouseMove, at + QPointF(200, 0), S, 4000);
  mouse(slide->strip(), QEvent::MouseButtonRelease, at + QPointF(200, 0), S, 4500);
  EXPECT_EQ(swipedChat, 2);
  settle();

  // A horizontal trackpad scroll does the same.
  in.right << chatRoute;
  layout->setInput(in);
  settle();
  slide = layout->chatLayer();
  ASSERT_TRUE(slide);
  const QPointF local(10, 300);
  for (auto [dx, phase] : {std::pair{0, Qt::ScrollBegin}, std::pair{120, Qt::ScrollUpdate},
                           std::pair{120, Qt::ScrollUpdate}, std::pair{0, Qt::ScrollEnd}}) {
    QWheelEvent wheel(local, slide->strip()->mapToGlobal(local), QPoint(dx, 0), QPoint(dx, 0), Qt::NoButton,
                      Qt::NoModifier, phase, false);
    QApplication::sendEvent(slide->strip(), &wheel);
  }
  EXPECT_EQ(swipedChat, 3);

  // A new conversation slides in over the old one, on the same route.
  in.right << chatRoute;
  layout->setInput(in);
  settle();
  slide = layout->chatLayer();
  in.right.last().turn = 2;
  layout->setInput(in);
  EXPECT_EQ(layout->chatLayer(), slide);
  driver().step(150);
  EXPECT_GT(chat->x(), 0);
  settle();
  EXPECT_EQ(chat->x(), 0);

  // The groups layer opens on the left stack, beneath the chat; its swipe
  // is the left stack's.
  in.left << HomeLayoutInput::Route{QStringLiteral("groups"), view(QStringLiteral("groups"))};
  layout->setInput(in);
  settle();
  ASSERT_TRUE(layout->groupsLayer());
  EXPECT_TRUE(layout->groupsLayer()->isVisible());
  EXPECT_TRUE(layout->chatLayer()->isVisible());
  EXPECT_EQ(PageStack::holding(layout->groupsLayer()), layout->leftStack());
  EXPECT_LT(layout->children().indexOf(layout->leftStack()), layout->children().indexOf(layout->rightStack()));
  in.right.resize(1);
  layout->setInput(in);
  settle();
  ChatSlide* groups = layout->groupsLayer();
  const QPointF from = groups->strip()->mapToGlobal(QPointF(10, 300));
  mouse(groups->strip(), QEvent::MouseButtonPress, from, S, 6000);
  mouse(groups->strip(), QEvent::MouseMove, from + QPointF(300, 0), S, 6100);
  mouse(groups->strip(), QEvent::MouseButtonRelease, from + QPointF(300, 0), S, 6110);
  EXPECT_EQ(swipedGroups, 1);
  EXPECT_EQ(swipedChat, 3);

  // Two panes frame the same routes anew: the chat beside the list, the
  // layer gone with the one-pane layout.
  size(1000, 800);
  in.right << HomeLayoutInput::Route{QStringLiteral("u:a"), chat};
  layout->setInput(in);
  settle();
  EXPECT_EQ(layout->groupsLayer(), nullptr);
  EXPECT_EQ(layout->leftStack()->pageCount(), 1);
  EXPECT_EQ(layout->rightPane()->content(), chat);
  EXPECT_TRUE(chat->isVisible());
}

TEST_F(Layouts, CallStageCoversEverythingAndBackButtonEscapes) {
  size(1000, 800);
  auto* stage = view(QStringLiteral("stage"));
  in.callStage = stage;
  layout->setInput(in);
  EXPECT_TRUE(stage->isVisible());
  EXPECT_EQ(stage->geometry(), layout->rect());
  EXPECT_EQ(layout->childAt(500, 400), stage);
  in.callStage = nullptr;
  layout->setInput(in);
  EXPECT_FALSE(stage->isVisible());

  mouse(tabs, QEvent::MouseButtonPress, tabs->mapToGlobal(QPointF(5, 5)), Qt::BackButton);
  EXPECT_EQ(backs, 1);
  QWidget elsewhere;
  mouse(&elsewhere, QEvent::MouseButtonPress, QPointF(5, 5), Qt::BackButton);
  EXPECT_EQ(backs, 1);
  delete stage;
}

}  // namespace
