// Pictures of the profile page, the blacklist and the saved messages' page
// in light and dark appearance, written as PNG files into the build
// folder, with checks of what each picture must show.
#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "service_e2e.h"
#include "social/info_pages_peer.h"
#include "social/info_pages_saved.h"
#include "social/social_pages_blacklist.h"

namespace {

using picture_probes::countNear;
using picture_probes::rectIn;

// The test parameter is the appearance, true for dark and false for light, so each picture test
// runs once in each. A test puts one page at a time into the stack of a 420 by 820 window, grabs
// the whole window and counts pixels near an expected colour inside the rectangle of a named
// widget. The two sessions are accounts on the test service, and the pages are always seen through
// the eyes of "amy".
class PeerGallery : public social_test::ServiceE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    // Mode and scale are set and the events drained before the themes are rebuilt, and the window
    // is made only after that, so that every widget of the test starts out in the wanted
    // appearance.
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    window = std::make_unique<QWidget>();
    window->resize(420, 820);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
    a = account(QStringLiteral("amy"));
    b = account(QStringLiteral("bob"));
  }
  void TearDown() override {
    // The window goes first because the pages under it were given an API on the fixture's network
    // line. The mode is shared by the whole process and would otherwise carry over into later
    // tests.
    window.reset();
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::system);
    ServiceE2E::TearDown();
  }
  bool dark() const { return GetParam(); }
  const QvTheme& theme() const { return *app_theme::currentTheme(); }
  QImage shot(const QString& name) {
    // The condition is never true, so this spins for its whole limit of 300 and leaves time for
    // late painting before the grab.
    test_support::spinUntil([] { return false; }, 300);
    test_support::drainEvents();
    const QImage image = window->grab().toImage();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/peer_gallery_") + name +
               (dark() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }
  // Bob asks and amy accepts the first of her incoming requests. This relies on bob's request
  // being at index 0, as it is when nobody else has asked her.
  void befriend() {
    runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
    runTask(SocialApi(netLine, a).respondToRequest(runTask(SocialApi(netLine, a).incomingRequests())[0], true));
  }
  // Returns only after the page has finished loading, so a picture taken next shows what the
  // service answered and not just the inputs.
  PeerPage* peer(PeerPage::Inputs in) {
    auto* page = new PeerPage(SocialApi(netLine, a), std::move(in));
    stack->replaceAll(page, {QStringLiteral("/peer")});
    EXPECT_TRUE(test_support::spinUntil([page] { return !page->loading(); }, 20000));
    return page;
  }
  // These are the facts a caller hands to the page, and they are not read from the service. A test
  // that befriends or blocks there must pass matching flags here as well.
  PeerPage::Inputs inputs(bool isFriend, bool blocked = false) {
    PeerPage::Inputs in;
    in.person = Person::defaultFor(b.userID);
    in.person.nickname = QStringLiteral("bob");
    in.isFriend = isFriend;
    in.blocked = blocked;
    in.myUserID = a.userID;
    in.greeting = QStringLiteral("申请添加您为好友");
    in.onChat = [] {};
    return in;
  }
  // The page's surface follows the appearance.
  void expectSurface(const QImage& image, QWidget* page) {
    const QRect where = rectIn(window.get(), page);
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(image, where)), dark());
  }
  // The rectangle is in window coordinates, which are those of the picture. A missing widget
  // records a failure under its name and gives an empty rectangle, so the test goes on; the
  // assertion cannot be an ASSERT because the method returns a value.
  QRect rowRect(QWidget* page, const char* name) {
    QWidget* row = page->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_TRUE(row && row->isVisible()) << name;
    return row ? rectIn(window.get(), row) : QRect();
  }

  Session a, b;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

TEST_P(PeerGallery, Friend) {
  befriend();
  runTask(SocialApi(netLine, b).updateProfile(QStringLiteral("周末在山里，消息晚回。"), QStringLiteral("Bob")));
  runTask(SocialApi(netLine, a).setRemark(b.userID, QStringLiteral("老白")));
  PeerPage::Inputs in = inputs(true);
  // The remark was stored on the service above and is repeated here, since inputs() fills in only
  // the nickname.
  in.person.remark = QStringLiteral("老白");
  PeerPage* page = peer(std::move(in));
  const QImage image = shot(QStringLiteral("friend"));
  expectSurface(image, page);
  // The first button is filled with the accent; the danger rows are red.
  const QRect actions = rowRect(page, "peerActions");
  // The thresholds follow the painted area: a filled button must give more than 300 matching
  // pixels, while the thin strokes of a text row need only more than 20.
  EXPECT_GT(countNear(image, actions, Zk::brand(), 30), 300);
  EXPECT_GT(countNear(image, rowRect(page, "peerDelete"), Zk::danger(), 40), 20);
  EXPECT_GT(countNear(image, rowRect(page, "peerBlock"), Zk::danger(), 40), 20);
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("peerNickname")));
}

TEST_P(PeerGallery, StrangerWhoTakesOnlyFriends) {
  PeerPage::Inputs in = inputs(false);
  // Answers at once that amy may not write to bob. The lambda captures nothing, so the coroutine
  // does not depend on the lambda object staying alive.
  in.canWrite = []() -> QCoro::Task<std::optional<bool>> { co_return false; };
  PeerPage* page = peer(std::move(in));
  const QImage image = shot(QStringLiteral("stranger"));
  expectSurface(image, page);
  // This has to stop the test, because the row is dereferenced just below.
  ASSERT_TRUE(page->actionRow());
  // The disabled first button shows faded: the full accent is not there,
  // while the request beside it is drawn.
  const QRectF first = page->actionRow()->buttonRect(0);
  // The button's rectangle is fractional and relative to its row, so its corner is mapped to the
  // window before the picture is probed.
  const QRect button = QRect(page->actionRow()->mapTo(window.get(), first.topLeft().toPoint()), first.size().toSize());
  // The tolerance is 6 here instead of 30, because a faded accent could still count as near under
  // the wider one.
  EXPECT_LT(countNear(image, button, Zk::brand(), 6), 20);
  EXPECT_GT(picture_probes::distinctColours(image, rowRect(page, "peerFriendsOnly")), 4);
}

TEST_P(PeerGallery, BlockedFriend) {
  befriend();
  runTask(SocialApi(netLine, a).block(b.userID));
  // The block is made on the service and also passed as the second flag. The page then has no
  // action row, even though the two are still friends.
  PeerPage* page = peer(inputs(true, true));
  const QImage image = shot(QStringLiteral("blocked"));
  expectSurface(image, page);
  EXPECT_FALSE(page->actionRow());
  // Both rows read in the accent colour.
  EXPECT_GT(countNear(image, rowRect(page, "peerOpenHidden"), Zk::accent(theme()), 40), 20);
  EXPECT_GT(countNear(image, rowRect(page, "peerUnblock"), Zk::accent(theme()), 40), 20);
}

TEST_P(PeerGallery, DeletedAccount) {
  befriend();
  // No account is really deleted: bob only takes this nickname and an empty bio. The inputs still
  // call him "bob", so the grey avatar has to come from the profile the page loads.
  runTask(SocialApi(netLine, b).updateProfile(QString(), QStringLiteral("该账号已注销")));
  PeerPage* page = peer(inputs(true));
  const QImage image = shot(QStringLiteral("deleted"));
  expectSurface(image, page);
  EXPECT_FALSE(page->actionRow());
  // The avatar is the grey mark of a deleted account.
  EXPECT_GT(countNear(image, rowRect(page, "peerAvatar"), Zk::deletedGrey(), 20), 200);
  EXPECT_GT(countNear(image, rowRect(page, "peerDelete"), Zk::danger(), 40), 20);
}

TEST_P(PeerGallery, BlacklistFullAndEmpty) {
  // The empty list is pictured before anyone is blocked. The filled one is a new page, built after
  // both blocks, so it loads the list afresh.
  auto* empty = new BlacklistPage(SocialApi(netLine, a), a.userID, [](const QString&) {});
  stack->replaceAll(empty, {QStringLiteral("/blacklist")});
  ASSERT_TRUE(test_support::spinUntil([empty] { return !empty->loading(); }, 20000));
  const QImage none = shot(QStringLiteral("blacklist_empty"));
  expectSurface(none, empty);
  EXPECT_GT(countNear(none, rowRect(empty, "blacklistEmpty"), Zk::sub(theme()), 40), 20);

  // The very long nickname is there for the picture, to show how a row copes with a name wider
  // than itself.
  const Session c = account(QStringLiteral("Carol Anne Whitfield-Montgomery the Third of Somewhere Far"));
  runTask(SocialApi(netLine, a).block(b.userID));
  runTask(SocialApi(netLine, a).block(c.userID));
  auto* full = new BlacklistPage(SocialApi(netLine, a), a.userID, [](const QString&) {});
  stack->replaceAll(full, {QStringLiteral("/blacklist")});
  ASSERT_TRUE(test_support::spinUntil([full] { return !full->loading(); }, 20000));
  const QImage listed = shot(QStringLiteral("blacklist"));
  expectSurface(listed, full);
  // A row's object name ends in the user's ID, which picks out bob's row whatever the order of the
  // list.
  const QRect bob = rowRect(full, ("black:" + b.userID).toLatin1().constData());
  // The avatar's initial sits on its name's colour at the row's start.
  const QRect avatar(bob.left(), bob.top(), 70, bob.height());
  EXPECT_GT(countNear(listed, avatar, Zk::avatarColor(QStringLiteral("bob")), 20), 300);
}

TEST_P(PeerGallery, SavedMessagesWithNone) {
  // This page gets no API, so there is no loading to wait for and the pause in shot() is enough.
  auto* page = new SavedInfoPage(0);
  stack->replaceAll(page, {QStringLiteral("/saved")});
  const QImage image = shot(QStringLiteral("saved"));
  expectSurface(image, page);
  const QRect badge = rowRect(page, "savedBadge");
  // The accent disc with the white folder in it.
  EXPECT_GT(countNear(image, badge, Zk::accent(theme()), 30), 1500);
  EXPECT_GT(countNear(image, badge, Qt::white, 30), 300);
  EXPECT_GT(countNear(image, rowRect(page, "savedStar"), Zk::accent(theme()), 30), 60);
  // Plain surface alone would give one colour; more than four means that text with smoothed edges
  // was drawn.
  EXPECT_GT(picture_probes::distinctColours(image, rowRect(page, "savedCount")), 4);
}

// Bool() yields false and true, and the function names the runs, for example
// Appearance/PeerGallery.Friend/dark.
INSTANTIATE_TEST_SUITE_P(Appearance, PeerGallery, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

}  // namespace
