// A person's moments page against a stand-in HTTP client: the footer each
// profile earns, what a tap on the person does for each way the page was
// opened, and the own page's menu.
#include <QToolButton>

#include "kit/zk_menus.h"
#include "moments/moment_pages.h"
#include "moments/moments_page.h"
#include "moments/moments_settings.h"
#include "moments_settings_fixture.h"

using namespace moments_settings_test;

namespace {

// Opens a person's page and answers its one request with a profile of the test's choosing and no
// posts, so what the page shows follows from that profile and the opener's arguments.
class UserPage : public SettingsPages {
 protected:
  UserMomentsPage* open(const QString& userID, bool fromProfile, const Json& profile) {
    // "Given" is the opener's name for the person, unlike any name in the profiles, so a title
    // tells which source won.
    auto* page = new UserMomentsPage(*hub, userID, QStringLiteral("Given"), QString(), QString(), fromProfile);
    stack->show(page);
    settle();
    answer(QStringLiteral("/user/") + userID, ok(Json{{"profile", profile}, {"items", Json::array()}, {"cursor", ""}}));
    return page;
  }
};

TEST_F(UserPage, FooterFollowsTheProfile) {
  struct Case {
    const char* name;
    const char* userID;
    Json profile;
    QString footer;
  };
  // Each row gets a page of its own, so the footer comes from that profile alone. The rows also
  // fix the precedence: the own page shows none whatever the profile says, then limited beats a
  // range, and an unknown range such as "2y" gives no footer instead of its raw code.
  const QList<Case> cases{
      {"a stranger", "s1", {{"limited", true}}, QStringLiteral("非朋友最多显示最近十条朋友圈")},
      {"limited and ranged: limited wins", "s1", {{"limited", true}, {"range", "3d"}}, QStringLiteral("非朋友最多显示最近十条朋友圈")},
      {"a friend's range", "u1", {{"range", "1m"}}, QStringLiteral("朋友仅展示最近一个月的朋友圈")},
      {"no limit", "u1", {{"range", "all"}}, QString()},
      {"a range this client does not know", "u1", {{"range", "2y"}}, QString()},
      {"the own page never", "me", {{"limited", true}, {"range", "3d"}}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserMomentsPage* page = open(QString::fromLatin1(c.userID), false, c.profile);
    EXPECT_EQ(page->footer(), c.footer);
    stack->popToFirst();
    settle();
  }
}

TEST_F(UserPage, NameAndPictureComeFromTheProfileOverTheOpener) {
  // Three names compete here: "Annie" from the friend list, "Ann" from the profile and "Given"
  // from the opener. The title joins the first two and drops the third.
  friends = {friendOf(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("Annie"))};
  UserMomentsPage* page = open(QStringLiteral("u1"), false, Json{{"nickname", "Ann"}, {"faceURL", "http://f.test/a.png"}});
  EXPECT_EQ(page->title(), QStringLiteral("Annie(Ann)")) << "the title the user gave them";
  EXPECT_EQ(page->shownFace(), QStringLiteral("http://f.test/a.png"));
  EXPECT_FALSE(page->menuButton());
}

TEST_F(UserPage, TapOnThePerson) {
  QStringList opened;
  MomentsCallbacks home;
  home.openPerson = [&](QObject*, const QString& id) { opened << id; };
  home.me = [] { return std::pair<QString, QString>(QString(), QStringLiteral("Me")); };
  // The hub is replaced before any page is opened, because pages are built on the hub they are
  // given and need these callbacks.
  hub = std::make_unique<MomentsHub>(home, session, social, net.line);

  UserMomentsPage* fromFeed = open(QStringLiteral("u1"), false, Json::object());
  fromFeed->openOwner();
  settle();
  // Opened from the feed, a tap asks for the profile once and leaves the page where it is.
  EXPECT_EQ(opened, QStringList{"u1"});
  EXPECT_EQ(top<UserMomentsPage>(), fromFeed);

  stack->show(new QWidget);  // the profile it came from
  UserMomentsPage* fromProfile = open(QStringLiteral("u1"), true, Json::object());
  // With fromProfile set, the profile already lies below, so the tap goes back to it: the count
  // stays at 1 and the page is no longer on top.
  fromProfile->openOwner();
  settle();
  EXPECT_EQ(opened.size(), 1) << "no second profile";
  EXPECT_NE(top<UserMomentsPage>(), fromProfile) << "back to the profile below";

  UserMomentsPage* own = open(QStringLiteral("me"), false, Json::object());
  // On the own page a tap does neither: nothing is opened and the page stays.
  own->openOwner();
  settle();
  EXPECT_EQ(opened.size(), 1);
  EXPECT_EQ(top<UserMomentsPage>(), own);
  stack->popToFirst();
  settle();
}

TEST_F(UserPage, OwnMenuOpensTheInboxAndTheSettings) {
  // Choosing an entry leads to another page, so each entry gets a fresh own page and a fresh menu.
  for (int row : {0, 1}) {
    UserMomentsPage* own = open(QStringLiteral("me"), false, Json::object());
    ASSERT_TRUE(own->menuButton());
    EXPECT_FALSE(own->camera()->isHidden()) << "the own page starts the composer";
    own->menuButton()->click();
    settle();
    const QString label = row == 0 ? QStringLiteral("消息") : QStringLiteral("朋友圈设置");
    ZkMenuAction* chosen = nullptr;
    // The entry is looked up by its text among the window's children, so the test does not depend
    // on its place in the menu; row only selects which label to seek.
    for (ZkMenuAction* a : window->findChildren<ZkMenuAction*>())
      if (a->text() == label) chosen = a;
    ASSERT_TRUE(chosen) << window->findChildren<ZkMenuAction*>().size();
    chosen->click();
    settle();
    if (row == 0) EXPECT_TRUE(top<MomentsInboxPage>());
    else EXPECT_TRUE(top<MomentsPrivacyPage>());
    stack->popToFirst();
    settle();
  }
}

}  // namespace
