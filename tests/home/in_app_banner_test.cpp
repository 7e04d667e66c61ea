// The in-app banner of A's home window against the local service: B writes
// while A reads C, the banner shows over every page, a click opens B's chat
// (closing what lies over the home first) and leaves the keyboard in its
// composer, the close button only dismisses, a newer message rebuilds the
// same place, and the first banner's timer spares a newer one.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "conversation/composer_field.h"
#include "conversation/in_app_banner.h"
#include "fake_host.h"
#include "home/ports/opening.h"
#include "home/views/home_layout_views.h"
#include "home_window_fixture.h"
#include "kit/app_theme.h"
#include "run_task.h"
#include "picture_probes.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/reads_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

class Banner : public home_fixture::HomeWindowE2E {
 protected:
  void SetUp() override {
    HomeWindowE2E::SetUp();
    moreEnvironment = [this](HomeEnvironment& env) { env.media = host.media(); };
    a = account(QStringLiteral("amy"));
    b = account(QStringLiteral("bob"));
    c = account(QStringLiteral("cat"));
    d = account(QStringLiteral("dan"));
    for (const Session& friendOfA : {b, c, d}) {
      runTask(SocialApi(netLine, friendOfA).addFriend(a.userID, QStringLiteral("hi")));
      SocialApi amy(netLine, a);
      runTask(amy.respondToRequest(runTask(amy.incomingRequests()).value(0), true));
    }
  }
  void TearDown() override {
    app_theme::appThemeMode().set(QvThemeMode::light);
    HomeWindowE2E::TearDown();
  }
  // A reads C's chat.
  void readCat() {
    open(a);
    Thread t(c.userID, false, QStringLiteral("Cat"));
    t.messages << home_fixture::text(QStringLiteral("c1"), c.userID, a.userID, clock.nowMs(), 1);
    hub().threads().insert(catKey(), std::move(t));
    hub().families().opening().openThread(catKey(), false);
    test_support::drainEvents();
  }
  // `from` writes to A; waits until A's banner names that chat.
  void write(const Session& from, const QString& text) {
    if (!gateways_.contains(from.userID)) gateways_.insert(from.userID, &online(from));
    ImGateway::TextOptions o;
    o.recvUserID = a.userID;
    auto sent = track(gateways_.value(from.userID)->sendText(text, o));
    ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
    const QString key = QStringLiteral("u:") + from.userID;
    ASSERT_TRUE(drive([&] { return hub().reads().banner() && hub().reads().banner()->threadKey == key; }, 0ms));
    flushDeletes();
  }
  QWidget* entry() const { return window->findChild<QWidget*>(QStringLiteral("bannerEntry")); }
  InAppBanner* banner() const { return window->findChild<InAppBanner*>(); }
  void click(const QPoint& at) {
    QTest::mouseClick(banner(), Qt::LeftButton, {}, at);
    test_support::drainEvents();
    flushDeletes();
  }
  QString catKey() const { return QStringLiteral("u:") + c.userID; }

  FakeHost host;
  Session a, b, c, d;
  QHash<QString, ImGateway*> gateways_;
};

TEST_F(Banner, BWritingWhileAReadsCShowsOnTopAndAClickOpensBWithTheComposerFocused) {
  readCat();
  write(b, QStringLiteral("hello there"));
  ASSERT_TRUE(entry());
  ASSERT_TRUE(banner());
  EXPECT_TRUE(entry()->isVisible());
  EXPECT_EQ(entry()->parentWidget(), window.get()) << "over every page of the window";
  EXPECT_EQ(entry()->geometry().top(), 0);
  EXPECT_EQ(entry()->width(), window->width());
  EXPECT_EQ(banner()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(hub().ui().activeKey, catKey());

  click(banner()->rect().center() - QPoint(banner()->width() / 4, 0));
  EXPECT_EQ(hub().ui().activeKey, QStringLiteral("u:") + b.userID);
  EXPECT_FALSE(hub().reads().banner());
  EXPECT_FALSE(entry());
  ASSERT_TRUE(drive([&] { return qobject_cast<ComposerField*>(window->focusWidget()) != nullptr; }, 0ms));
}

TEST_F(Banner, AClickOverAPushedPageAndADialogClosesThemFirstAndTheCloseButtonOnlyDismisses) {
  readCat();
  auto* over = new QWidget;
  stack->show(over, {QStringLiteral("/over")});
  test_support::drainEvents();
  ASSERT_TRUE(hub().window().somethingAbove());
  // And a question over that page.
  auto question = track(hub().window().confirmPlain(QStringLiteral("Q"), QStringLiteral("?"), QStringLiteral("OK")));
  test_support::drainEvents();
  write(b, QStringLiteral("one"));
  ASSERT_TRUE(banner());
  click(banner()->rect().center());
  EXPECT_EQ(stack->pageCount(), 1);
  EXPECT_FALSE(hub().window().somethingAbove());
  ASSERT_TRUE(drive([&] { return question->done; }, 0ms));
  EXPECT_EQ(question->value, false);
  EXPECT_EQ(hub().ui().activeKey, QStringLiteral("u:") + b.userID);

  write(d, QStringLiteral("two"));
  ASSERT_TRUE(banner());
  click(banner()->closeRect().center());
  EXPECT_FALSE(hub().reads().banner());
  EXPECT_FALSE(entry());
  EXPECT_EQ(hub().ui().activeKey, QStringLiteral("u:") + b.userID);

  // Opening the banner's chat from the list takes the banner away too.
  write(d, QStringLiteral("three"));
  hub().families().opening().openThread(QStringLiteral("u:") + d.userID, false);
  test_support::drainEvents();
  flushDeletes();
  EXPECT_FALSE(hub().reads().banner());
  EXPECT_FALSE(entry());
}

TEST_F(Banner, ANewerMessageRebuildsTheSamePlaceAndOutlivesTheFirstBannersTimer) {
  readCat();
  write(b, QStringLiteral("first"));
  QPointer<QWidget> first = entry();
  QPointer<InAppBanner> firstView = banner();
  ASSERT_TRUE(first);
  clock.advance(3000ms);
  write(d, QStringLiteral("second"));
  EXPECT_EQ(entry(), first.data()) << "the entry is rebuilt, not placed again";
  EXPECT_FALSE(firstView);
  EXPECT_EQ(window->findChildren<InAppBanner*>().size(), 1);

  // B's timer ends at 5 s and leaves D's banner; D's own ends it at 8 s.
  clock.advance(2500ms);
  test_support::drainEvents();
  ASSERT_TRUE(hub().reads().banner());
  EXPECT_EQ(hub().reads().banner()->threadKey, QStringLiteral("u:") + d.userID);
  clock.advance(3000ms);
  test_support::drainEvents();
  flushDeletes();
  EXPECT_FALSE(hub().reads().banner());
  EXPECT_FALSE(entry());
}

TEST_F(Banner, PicturesOfTheBannerInBothAppearances) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  readCat();
  write(b, QStringLiteral("周末一起去爬山吗？我们打算早上八点出发，记得带水和零食"));
  // Cat's chat has faded in.
  ASSERT_TRUE(test_support::spinUntil([&] {
    for (QWidget* w : window->findChildren<QWidget*>())
      if (auto* right = dynamic_cast<RightPane*>(w); right && right->animating()) return false;
    return true;
  }));
  for (const auto mode : {QvThemeMode::light, QvThemeMode::dark}) {
    app_theme::appThemeMode().set(mode);
    // The chat lays its rows out over a few turns.
    for (int turn = 0; turn < 30; ++turn) {
      test_support::drainEvents();
      clock.advance(20ms);
    }
    const QString name = mode == QvThemeMode::dark ? QStringLiteral("in_app_banner_dark.png")
                                                   : QStringLiteral("in_app_banner_light.png");
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(dir + u'/' + name));
    const bool dark = mode == QvThemeMode::dark;
    ASSERT_TRUE(entry() && entry()->isVisible());
    const QRect where = picture_probes::rectIn(window.get(), entry());
    // The banner sits in the window's top band, in its appearance, and
    // drew the sender and the text.
    EXPECT_LT(where.top(), window->height() / 4);
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, where)), dark);
    EXPECT_GT(picture_probes::countNear(shot, where, dark ? QColor(Qt::white) : QColor(Qt::black), 90), 40);
  }
}

}  // namespace
