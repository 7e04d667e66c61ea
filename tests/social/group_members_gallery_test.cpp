// Pictures of a group's member browser and of the joined groups' list, in
// light and dark appearance, written as PNG files into the build folder,
// with checks of what each picture must show.
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "group_info_fixture.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "picture_probes.h"
#include "social/info_pages_members.h"
#include "social/member_list_view.h"
#include "social/social_pages_groups.h"

namespace {

using namespace group_info_test;
using picture_probes::countNear;
using picture_probes::dominant;
using picture_probes::looksDark;
using picture_probes::rectIn;
using test_support::spinUntil;

// Photographs the member browser and the group list in both appearances and probes the pixels for
// expected colours. SetUp chooses the appearance from the test parameter and rebuilds the themes
// before any page opens; TearDown puts the mode back, since the setting outlives the fixture. A
// test first changes the group on the service, then opens the page, then calls shot, which styles
// the widgets present at that moment. Probes work in window coordinates, so areas taken from a
// list are moved there first.
class MembersGallery : public GroupInfoFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    GroupInfoFixture::SetUp();
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    settle();
  }
  void TearDown() override {
    GroupInfoFixture::TearDown();
    app_theme::appThemeMode().set(QvThemeMode::system);
  }
  QImage shot(const QString& name) {
    for (QWidget* w : window->get()->findChildren<QWidget*>()) {
      // The style is applied to each widget by hand, then events are run so that the picture holds
      // the finished look. A page opened after this call would miss it.
      zk_style::applyComponentStyle(w, *app_theme::currentTheme(), 1.0);
    }
    settle();
    const QImage image = window->get()->grab().toImage();
    // The ending keeps the light and dark runs from overwriting each other's file.
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/group_members_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }
  // Reaches the browser through the information page. The group is read anew from the service, so
  // changes made just before are in it. Gives null when the top page is no browser, which callers
  // must assert on.
  MemberBrowser* browse(const Session& who) {
    auto* info = open(who, inputs(who, runTask(SocialApi(netLine, amy).findGroup(room.groupID)).value()));
    info->openMembers();
    settle();
    auto* b = qobject_cast<MemberBrowser*>(top());
    if (b) EXPECT_TRUE(spinUntil([b] { return !b->loading(); }));
    settle();
    return b;
  }
  void setPrivacy(const QString& privacy) {
    GroupRoomChange c;
    c.memberPrivacy = privacy;
    // The change is applied to the record handed to the callback, so only the privacy field
    // differs from it.
    runTask(SocialApi(netLine, amy).saveGroupPrefs(room.groupID, [c](const GroupRoom& g) { return g.copyWith(c); }));
  }
  bool dark() const { return GetParam(); }
};

TEST_P(MembersGallery, TheOwnersBrowserWithAMutedMember) {
  // Muted before the browser opens, so the list already loads with the mute.
  runTask(SocialApi(netLine, amy).muteMember(room.groupID, cat.userID, 604'800));
  MemberBrowser* b = browse(amy);
  ASSERT_NE(b, nullptr);
  const QImage image = shot(QStringLiteral("browser"));
  MemberListView* list = b->list();
  // Stays -1 if the member is not listed; the assertions stop the test before rowRect is asked for
  // such a row.
  int catRow = -1, bobRow = -1;
  for (int i = 0; i < list->members().size(); ++i) {
    if (list->members()[i].userID == cat.userID) catRow = i;
    if (list->members()[i].userID == bob.userID) bobRow = i;
  }
  ASSERT_GE(catRow, 0);
  ASSERT_GE(bobRow, 0);
  // rowRect counts from the list's corner and the picture from the window's, so each row is
  // shifted by the list's position.
  const QPoint origin = rectIn(window->get(), list).topLeft();
  const QRect catArea = list->rowRect(catRow).translated(origin);
  const QRect bobArea = list->rowRect(bobRow).translated(origin);
  // The muted row's badge and subtitle are red; the admin's role is blue.
  EXPECT_GT(countNear(image, catArea, Zk::danger(), 40), 40);
  // No red at all in Bob's row shows that the red in Cat's comes from the mute and not from the
  // look of every row.
  EXPECT_EQ(countNear(image, bobArea, Zk::danger(), 40), 0);
  // Only a strip of 60 pixels near the right end, so that blue elsewhere in the row cannot pass
  // for the role.
  const QRect roleEnd(bobArea.right() - 60, bobArea.top(), 60, bobArea.height());
  EXPECT_GT(countNear(image, roleEnd, Zk::accent(*app_theme::currentTheme()), 60), 10);
  // The card sits on the page in the appearance asked for.
  EXPECT_EQ(looksDark(dominant(image, bobArea)), dark());
}

TEST_P(MembersGallery, AMembersViewOfHiddenAndStaffOnlyGroups) {
  setPrivacy(QStringLiteral("hidden"));
  MemberBrowser* b = browse(cat);
  ASSERT_NE(b, nullptr);
  const QImage hidden = shot(QStringLiteral("hidden"));
  EXPECT_EQ(b->centredText(), L(u"群主设置了不显示其他成员"));
  // Leaves out the top 80 pixels, so the main colour is judged on the body below.
  const QRect body = rectIn(window->get(), b).adjusted(0, 80, 0, 0);
  EXPECT_EQ(looksDark(dominant(hidden, body)), dark());
  // Both pages are closed, the browser first, because the next browse opens a new pair and must
  // read the new privacy.
  PageStack::closePage(b);
  PageStack::closePage(current);
  settle();

  setPrivacy(QStringLiteral("staff"));
  b = browse(cat);
  ASSERT_NE(b, nullptr);
  const QImage staff = shot(QStringLiteral("staff"));
  // Amy and Bob are the two staff; Cat does not see even herself in this list.
  ASSERT_EQ(b->list()->members().size(), 2);
  EXPECT_TRUE(b->staffLineShown());
  // Two rows of the card, and page under the rest.
  const QPoint origin = rectIn(window->get(), b->list()).topLeft();
  const QRect second = b->list()->rowRect(1).translated(origin);
  // Two heights down leaves one row's height free in between: with rows of 60, the second at 60 to
  // 120, this covers 180 to 240.
  const QRect below = second.translated(0, second.height() * 2);
  EXPECT_NE(dominant(staff, second), dominant(staff, below));
}

TEST_P(MembersGallery, TheGroupList) {
  GroupRoom muted = room;
  muted.status = 3;
  muted.memberCount = 12;
  GroupRoom other;
  other.groupID = QStringLiteral("g-2");
  other.name = QStringLiteral("Book club 📚");
  other.ownerUserID = bob.userID;
  other.memberCount = 3;
  other.colorIndex = 4;
  GroupListPage::Inputs in;
  // Given in reverse on purpose: Amy's own group must move to the front, which makes the book club
  // the second row probed below.
  in.groups = {other, muted};
  in.myUserID = amy.userID;
  in.onClose = [] {};
  auto* page = new GroupListPage(std::move(in));
  window->stack->show(page, {QStringLiteral("groups")});
  settle();
  const QImage image = shot(QStringLiteral("list"));
  auto* mine = page->findChild<QWidget*>(QStringLiteral("groupMine"));
  ASSERT_NE(mine, nullptr);
  EXPECT_GT(countNear(image, rectIn(window->get(), mine), Zk::accent(*app_theme::currentTheme()), 60), 5);
  // The second row's avatar takes the palette's fifth colour.
  auto rows = page->findChildren<ZkRow*>(QStringLiteral("groupRow"));
  ASSERT_EQ(rows.size(), 2);
  // Index 4 counted from zero.
  EXPECT_GT(countNear(image, rectIn(window->get(), rows[1]), Zk::avatarColors()[4], 20), 200);
}

// Every test runs twice, and the name given here ends the test's name, so a failure tells which
// appearance broke.
INSTANTIATE_TEST_SUITE_P(Appearance, MembersGallery, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "dark" : "light"; });

}  // namespace
