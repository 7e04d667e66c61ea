// Pictures of a group's information page, in light and dark appearance,
// written as PNG files into the build folder: the owner's view of a public
// group and a member's view of a private muted group, with checks of what
// each picture must show.
#include <QCoreApplication>
#include <QImage>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "group_info_fixture.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "picture_probes.h"
#include "social/info_pages_parts.h"

namespace {

using namespace group_info_test;
using picture_probes::countNear;
using picture_probes::dominant;
using picture_probes::looksDark;
using picture_probes::rectIn;

class GroupInfoGallery : public GroupInfoFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    GroupInfoFixture::SetUp();
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    // A tall window, so the whole page is in the picture.
    window->widget->resize(420, 1200);
    window->stack->setGeometry(0, 0, 420, 1200);
    settle();
  }
  void TearDown() override {
    GroupInfoFixture::TearDown();
    app_theme::appThemeMode().set(QvThemeMode::system);
  }

  QImage shot(const QString& name) {
    for (QWidget* w : window->get()->findChildren<QWidget*>()) {
      zk_style::applyComponentStyle(w, *app_theme::currentTheme(), 1.0);
    }
    settle();
    const QImage image = window->get()->grab().toImage();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/group_info_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }

  // Whether the widget `name` lies wholly inside the picture.
  bool inPicture(QWidget* page, const char* name) {
    QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
    return w && window->get()->rect().contains(rectIn(window->get(), w));
  }
};

TEST_P(GroupInfoGallery, TheOwnersViewOfAPublicGroup) {
  runTask(InviteApi(netLine, amy).groupMode(room.groupID, true));
  GroupRoom g = fresh();
  g.isPublic = true;
  g.colorIndex = 2;
  g.introduction = QStringLiteral("每周六下午一起打球，欢迎新朋友。");
  g.notification = QStringLiteral("本周场地改到东门体育馆\n记得带水");
  auto* page = open(amy, inputs(amy, g));
  ASSERT_NE(row(page, "groupLink"), nullptr);
  const QImage image = shot(QStringLiteral("owner_public"));
  EXPECT_EQ(looksDark(dominant(image, QRect(0, 600, 420, 400))), GetParam());
  // The avatar in the chosen palette colour.
  const QRect face = rectIn(window->get(), page->findChild<QWidget*>(QStringLiteral("groupAvatarFace")));
  EXPECT_GT(countNear(image, face, Zk::avatarColors()[2], 30), face.width() * face.height() / 3);
  for (const char* name : {"groupTitle", "groupLine", "groupIntro", "groupActions", "groupNotice", "groupLink",
                           "groupShare", "groupType", "groupReset", "groupAutoDelete", "groupProfile", "groupPhoto",
                           "groupPermissions", "groupMuteAll", "groupLeave"}) {
    EXPECT_TRUE(inPicture(page, name)) << name;
  }
  // The dissolve row in the danger colour.
  const QRect leave = rectIn(window->get(), row(page, "groupLeave"));
  EXPECT_GT(countNear(image, leave, Zk::danger(), 60), 20);
}

TEST_P(GroupInfoGallery, AMembersViewOfAPrivateMutedGroup) {
  runTask(SocialApi(netLine, amy).setGroupMuted(room.groupID, true));
  GroupRoom g = fresh();
  ASSERT_EQ(g.status, 3);
  g.colorIndex = -1;
  g.invitePolicy = QStringLiteral("admin");
  auto in = inputs(cat, g);
  in.muted = true;
  auto* page = open(cat, std::move(in));
  const QImage image = shot(QStringLiteral("member_private_muted"));
  EXPECT_EQ(looksDark(dominant(image, QRect(0, 600, 420, 400))), GetParam());
  auto* line = page->findChild<info_pages_parts::ElidedLine*>(QStringLiteral("groupLine"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().endsWith(L(u" · 全员禁言")));
  EXPECT_EQ(actionLabels(page), (QStringList{L(u"免打扰"), L(u"搜索"), L(u"成员")}));
  for (const char* name : {"groupLink", "groupSendCard", "groupType", "groupProfile", "groupMuteAll"}) {
    EXPECT_EQ(row(page, name), nullptr) << name;
  }
  // The highlighted mute button stands out of the action row in the
  // accent colour.
  const QRect actions = rectIn(window->get(), page->findChild<QWidget*>(QStringLiteral("groupActions")));
  EXPECT_GT(countNear(image, actions, Zk::accent(*app_theme::currentTheme()), 40), 30);
  // Colour from the name: one of the palette's seven.
  const QRect face = rectIn(window->get(), page->findChild<QWidget*>(QStringLiteral("groupAvatarFace")));
  EXPECT_GT(countNear(image, face, Zk::avatarColor(g.title()), 30), face.width() * face.height() / 3);
}

INSTANTIATE_TEST_SUITE_P(Appearance, GroupInfoGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
