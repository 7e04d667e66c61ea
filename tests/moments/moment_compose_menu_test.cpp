// The media menu that starts a post: its rows, the first outcome only, and
// what each way out of it opens.
#include <QAbstractButton>
#include <QTest>

#include "core/platform_bridge.h"
#include "fake_picker.h"
#include "kit/zk_menus.h"
#include "moment_compose_fixture.h"
#include "moments/moments_compose.h"

using namespace compose_test;
namespace mc = moments_compose;

namespace {

// Puts scripted answers in place of the file sources. Each call is recorded in `kinds` or `maxes`,
// and the fields below decide how it ends: an error text throws, otherwise `one` or `many` is
// returned.
class ComposeMenu : public ComposeFixture {
 public:
  void SetUp() override {
    // The base comes first: `stack` and `files`, used below, must be ready.
    ComposeFixture::SetUp();
    // A child of the stack's first page, which owns it, so no code here deletes it.
    anchor = new QWidget(stack->first());
    anchor->setGeometry(300, 10, 40, 40);
    anchor->show();
    // A coroutine lambda reaches `this` through the closure it was called on, so files.one must
    // not be reassigned while a call is still running. The exception is kept in the task and
    // thrown where the caller awaits it.
    files.one = [this](QString kind) -> QCoro::Task<std::optional<PickedFile>> {
      kinds << kind;
      if (!oneError.isEmpty()) throw platform_bridge::PickException(oneError);
      std::optional<PickedFile> copy = one;
      co_return copy;
    };
    files.many = [this](int max) -> QCoro::Task<platform_bridge::PickedFiles> {
      maxes << max;
      if (!manyError.isEmpty()) throw platform_bridge::PickException(manyError);
      platform_bridge::PickedFiles copy = many;
      co_return copy;
    };
  }
  void TearDown() override {
    ComposeFixture::TearDown();
  }
  // Null once the topmost route is a page and not an overlay, which is how the tests see that the
  // menu has gone.
  QWidget* menu() const {
    const auto routes = stack->routes();
    return routes.last()->overlay() ? routes.last()->page() : nullptr;
  }
  QStringList actions() const {
    QStringList out;
    if (QWidget* m = menu())
      for (auto* a : m->findChildren<ZkMenuAction*>()) out << a->text();
    return out;
  }
  // Capture rows are found by object name because they are not among the ZkMenuAction rows that
  // actions() lists. With the menu closed the list is empty.
  QList<QWidget*> captureRows() const {
    return menu() ? menu()->findChildren<QWidget*>(QStringLiteral("fileTap")) : QList<QWidget*>{};
  }
  // Needs an open menu, since menu() is used directly. A text that matches no row clicks nothing.
  void tap(const QString& text) {
    for (auto* a : menu()->findChildren<ZkMenuAction*>())
      if (a->text() == text) QTest::mouseClick(a, Qt::LeftButton);
    settle();
  }
  MomentComposePage* composed() const { return qobject_cast<MomentComposePage*>(stack->top()); }

  QWidget* anchor = nullptr;
  QStringList kinds;
  QList<int> maxes;
  // Empty means the user cancelled the capture.
  std::optional<PickedFile> one;
  QString oneError;
  platform_bridge::PickedFiles many;
  QString manyError;
};

TEST_F(ComposeMenu, TheRowsFollowWhatTheCallerAllows) {
  struct Case {
    bool allowVideo;
    bool onText;
    QStringList actions;
    QStringList captures;
  };
  const QList<Case> cases{
      {true, true, {QStringLiteral("从相册选择"), QStringLiteral("纯文字")},
       {QStringLiteral("camera"), QStringLiteral("camera-video")}},
      {false, false, {QStringLiteral("从相册选择")}, {QStringLiteral("camera")}},
  };
  for (const Case& c : cases) {
    kinds.clear();
    // A null callback is what removes the text-only row; the video flag governs the second capture
    // row.
    auto picking = track(mc::pickMomentMedia(anchor, &files, 4, c.allowVideo, c.onText ? std::function<void()>([] {}) : nullptr));
    settle();
    EXPECT_EQ(actions(), c.actions);
    // Each capture row asks for its own kind; a cancelled one ends the menu.
    const int rows = static_cast<int>(captureRows().size());
    for (int i = 0; i < rows; ++i) {
      // The first round uses the menu opened above. Each click ends its menu, so later rounds have
      // to open another to reach the next row.
      if (!menu()) track(mc::pickMomentMedia(anchor, &files, 4, c.allowVideo, {}));
      settle();
      QTest::mouseClick(captureRows()[i], Qt::LeftButton);
      settle();
      EXPECT_EQ(menu(), nullptr);
    }
    EXPECT_EQ(kinds, c.captures);
    ASSERT_TRUE(picking->done);
    // Cancelling is not an error: the first call finishes with an empty list.
    EXPECT_TRUE(picking->value->isEmpty());
  }
}

TEST_F(ComposeMenu, WhatEachWayOutOpens) {
  struct Case {
    const char* name;
    std::function<void(ComposeMenu&)> act;
    int pictures;  // -1: no page opens
    const char* toast;
  };
  const QList<Case> cases{
      {"dismissed", [](ComposeMenu& t) { zk_style::closeRoute(t.menu(), std::any()); }, -1, nullptr},
      {"text only", [](ComposeMenu& t) { t.tap(QStringLiteral("纯文字")); }, 0, nullptr},
      {"the album, too many chosen",
       [](ComposeMenu& t) {
         // Two pictures delivered out of three chosen. The difference brings the toast, and the
         // two still open the page.
         t.many = {{picture(1), picture(2)}, 3};
         t.tap(QStringLiteral("从相册选择"));
       },
       2, "一次最多 9 个"},
      {"the album fails",
       [](ComposeMenu& t) {
         t.manyError = QStringLiteral("相册打不开");
         t.tap(QStringLiteral("从相册选择"));
       },
       -1, "相册打不开"},
      {"a photo taken",
       [](ComposeMenu& t) {
         t.one = picture(7);
         QTest::mouseClick(t.captureRows()[0], Qt::LeftButton);
       },
       1, nullptr},
      {"the camera fails",
       [](ComposeMenu& t) {
         t.oneError = QStringLiteral("相机不可用");
         QTest::mouseClick(t.captureRows()[0], Qt::LeftButton);
       },
       -1, "相机不可用"},
  };
  for (const Case& c : cases) {
    // All cases share one fixture, so a picture or an error left over would decide the next
    // outcome.
    one.reset();
    oneError.clear();
    many = {};
    manyError.clear();
    zk_style::showCenterToast(window.get(), QStringLiteral("-"));
    auto composing = track(mc::composeMoment(anchor, *hub));
    settle();
    // Stops the test here, because the actions below use the menu without asking whether it is
    // there.
    ASSERT_NE(menu(), nullptr) << c.name;
    c.act(*this);
    settle();
    MomentComposePage* page = composed();
    EXPECT_EQ(page != nullptr, c.pictures >= 0) << c.name;
    if (page) {
      EXPECT_EQ(page->pictures().size(), c.pictures) << c.name;
      EXPECT_TRUE(page->text().isEmpty()) << c.name;
      if (c.pictures == 0) EXPECT_EQ(window->focusWidget(), page->field()) << c.name;
      close(*page);
    }
    if (c.toast) EXPECT_EQ(toast(), QString::fromUtf8(c.toast)) << c.name;
    // Dismissal and failure must finish the task as well, not just the ways that open a page.
    EXPECT_TRUE(composing->done) << c.name;
  }
  // A new post has no pictures yet, so the album is asked for the full nine.
  EXPECT_EQ(maxes.first(), 9);
}

}  // namespace
