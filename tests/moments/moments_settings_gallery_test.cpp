// The feed's settings pages and a person's moments page on screen, light
// and dark: each shot is checked for what it must show and saved under the
// build folder as moments_settings_*.png for a person to look at.
#include <QCoreApplication>
#include <QPushButton>

#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/zk_text_field.h"
#include "moments/moment_audience_page.h"
#include "moments/moment_card.h"
#include "moments/moment_feed_view.h"
#include "moments/moment_friend_picker.h"
#include "kit/zk_label.h"
#include "moments/moments_page.h"
#include "moments/moments_settings.h"
#include "moments_settings_fixture.h"
#include "picture_probes.h"
#include "test_support.h"

using namespace moments_settings_test;
using picture_probes::countNear;
using picture_probes::looksDark;
using picture_probes::rectIn;

namespace {

// Predicts the colour a translucent ink leaves on an opaque ground, channel by channel; the added
// 0.5 turns the cut to int into rounding. Ink 0 at alpha 0.16 over ground 255 gives 0 + 214.2 +
// 0.5, cut to 214.
QColor over(const QColor& ink, double alpha, const QColor& ground) {
  auto mix = [&](int a, int b) { return int(a * alpha + b * (1 - alpha) + 0.5); };
  return QColor(mix(ink.red(), ground.red()), mix(ink.green(), ground.green()), mix(ink.blue(), ground.blue()));
}

// Adds a real theme to the settings pages. A test calls setDark() before it builds a page, then
// shoot() with the same flag, and compares the picture with card() and accent(), which read
// whichever theme is current.
class Gallery : public SettingsPages {
 protected:
  void SetUp() override {
    SettingsPages::SetUp();
    // Only Bob has a "b" in his name, so typing that letter in the picker leaves exactly one row.
    friends = {friendOf(QStringLiteral("u1"), QStringLiteral("Ann")), friendOf(QStringLiteral("u2"), QStringLiteral("Bob")),
               friendOf(QStringLiteral("u3"), QStringLiteral("Cleo"))};
  }
  void TearDown() override {
    // The theme mode belongs to the whole process, so light is put back for the tests that follow.
    // This needs the window, as does the root built on it, so both steps come before the base
    // fixture's TearDown().
    setDark(false);
    root.reset();
    SettingsPages::TearDown();
  }
  void setDark(bool dark) {
    // The mode comes first and pending events run before the themes are rebuilt, so the rebuild
    // and the new root both start from the new mode.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    // As the window shows it: with the theme's palette and component looks.
    root = std::make_unique<QvThemeRoot>(window.get());
    // The assignment above destroys the previous root once the new one exists; applying after that
    // gives the new root the last word on the window's looks.
    root->apply();
  }
  std::unique_ptr<QvThemeRoot> root;
  // Settles the page, saves the picture and checks that one pixel near the bottom left corner is
  // as dark as the flag says. The flag does not switch the theme, so it has to match the last
  // setDark().
  QImage shoot(const QString& name, bool dark) {
    settle();
    test_support::drainEvents();
    // The image is sized in device pixels while the probe below takes its point in logical ones:
    // at a ratio of 2, a shot 1800 high is probed at 1800 / 2 - 4 = 896.
    const QImage shot = window->grab().toImage();
    const QString path = QCoreApplication::applicationDirPath() +
                         QStringLiteral("/moments_settings_%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_TRUE(shot.save(path));
    // The page's own ground, not a blank window.
    EXPECT_EQ(looksDark(picture_probes::at(shot, QPoint(4, shot.height() / shot.devicePixelRatio() - 4))), dark) << name.toStdString();
    return shot;
  }
  // Looked up on each call rather than kept, because setDark() changes the current theme between
  // the two turns of a test.
  QColor card() const { return Zk::card(*app_theme::currentTheme()); }
  QColor accent() const { return Zk::accent(*app_theme::currentTheme()); }
};

TEST_F(Gallery, AudienceAndPicker) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    setDark(dark);
    auto* page = new MomentAudiencePage(*hub, MomentAudience{QStringLiteral("include"), {"u1", "u2"}, {"t1"}, {}});
    stack->show(page);
    settle();
    // The audience holds t1 and the reply lists t1 first, so chips()[0] must be drawn as chosen
    // and chips()[1] as not chosen.
    answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t1", "Work", {"u1"}), tagJson("t2", "Home", {"u2", "u3"})})));
    const QImage audience = shoot(QStringLiteral("audience"), dark);
    ASSERT_EQ(page->chips().size(), 2);
    // Four pixels come off every side so that a chip's edge does not enter the count.
    const QRect on = rectIn(window.get(), page->chips()[0]).adjusted(4, 4, -4, -4);
    const QRect off = rectIn(window.get(), page->chips()[1]).adjusted(4, 4, -4, -4);
    // The label covers part of the tint, so a third of the area is enough: a chip of 80 by 30
    // shrinks to 72 by 22, 1584 pixels, and needs more than 528. The other chip is held to a
    // tighter tolerance, since a 16% tint lies near the plain card colour and a loose match could
    // count the card itself.
    EXPECT_GT(countNear(audience, on, over(accent(), 0.16, card()), 8), on.width() * on.height() / 3) << "the chosen tag is tinted";
    EXPECT_EQ(countNear(audience, off, over(accent(), 0.16, card()), 3), 0) << "the other is not";

    // Bob is passed in as already picked, so the single row left by the search has to carry the
    // filled mark.
    moment_pickers::pickFriends(page, *hub, QStringLiteral("选择可以看的朋友"), {QStringLiteral("u2")});
    settle();
    auto* picker = top<MomentFriendPicker>();
    ASSERT_TRUE(picker);
    picker->search()->setText(QStringLiteral("b"));
    const QImage picked = shoot(QStringLiteral("picker"), dark);
    ASSERT_EQ(picker->rows().size(), 1);
    // Only the row's first 60 pixels are counted, so accent colour further along cannot stand in
    // for the mark.
    const QRect row = rectIn(window.get(), picker->rows()[0]);
    EXPECT_GT(countNear(picked, QRect(row.left(), row.top(), 60, row.height()), accent(), 30), 40) << "the pick's filled mark";
    // Clears this turn's pages so that the next theme is judged on newly built ones.
    stack->popToFirst();
    settle();
  }
}

TEST_F(Gallery, TagsPrivacyAndPeople) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    setDark(dark);
    stack->show(new MomentTagsPage(*hub));
    settle();
    answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t1", "Work", {"u1", "u2"}), tagJson("t2", "Empty", {})})));
    shoot(QStringLiteral("tags"), dark);
    // The tag is handed over complete, so this page is shot without a reply from the service.
    stack->show(new MomentTagEditPage(*hub, MomentTag::from(tagJson("t1", "Work", {"u1", "u2"}))));
    const QImage edit = shoot(QStringLiteral("tag_edit"), dark);
    auto* drop = top<MomentTagEditPage>()->findChild<QPushButton*>(QStringLiteral("tagDelete"));
    ASSERT_TRUE(drop);
    // Zk::danger() takes no theme, so both turns look for the same red. The bar is low and the
    // match loose because thin lettering has few pixels of the pure colour.
    EXPECT_GT(countNear(edit, rectIn(window.get(), drop), Zk::danger(), 40), 10) << "delete is red";
    stack->popToFirst();

    stack->show(new MomentsPrivacyPage(*hub));
    settle();
    answer(QStringLiteral("/prefs"), ok(Json{{"range", "3d"},
                                             {"strangers", true},
                                             {"block", Json::array({Json{{"userID", "u1"}, {"nickname", "Ann"}}})},
                                             {"mute", Json::array()}}));
    shoot(QStringLiteral("privacy"), dark);
    // Opened over the privacy page, which stays below. This second /prefs reply carries just the
    // block list, the one the page was asked for.
    stack->show(new MomentPeoplePage(*hub, QStringLiteral("block")));
    settle();
    answer(QStringLiteral("/prefs"), ok(Json{{"block", Json::array({Json{{"userID", "u1"}, {"nickname", "Ann"}}})}}));
    const QImage people = shoot(QStringLiteral("people"), dark);
    // The button is found by its object name, "remove:" followed by the user id from the reply.
    auto* remove = top<MomentPeoplePage>()->findChild<QPushButton*>(QStringLiteral("remove:u1"));
    ASSERT_TRUE(remove);
    EXPECT_GT(countNear(people, rectIn(window.get(), remove), Zk::danger(), 40), 10) << "移除 is red";
    stack->popToFirst();
    settle();
  }
}

TEST_F(Gallery, OwnAndAnotherPersonsPage) {
  const Json posts = Json::array({Json{{"id", "p1"}, {"text", "first post"}, {"author", {{"userID", "u1"}, {"nickname", "Ann"}}}}});
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    setDark(dark);
    auto* other = new UserMomentsPage(*hub, QStringLiteral("u1"), QStringLiteral("Ann"), QString(), QString(), false);
    stack->show(other);
    settle();
    answer(QStringLiteral("/user/u1"),
           ok(Json{{"profile", {{"nickname", "Ann"}, {"range", "3d"}}}, {"items", posts}, {"cursor", ""}}));
    shoot(QStringLiteral("user_other"), dark);
    EXPECT_EQ(other->title(), QStringLiteral("Ann"));
    ASSERT_EQ(other->view()->cards().size(), 1);
    const QRect cardRect = rectIn(window.get(), *other->view()->cards().cbegin());
    // More than half of the card's rectangle must be near the card colour, which leaves room for
    // the text and picture on it.
    EXPECT_GT(countNear(window->grab().toImage(), cardRect, card(), 4), cardRect.width() * cardRect.height() / 2)
        << "the post's card is drawn";
    auto* own = new UserMomentsPage(*hub, QStringLiteral("me"), QString(), QString(), QStringLiteral("hello"), false);
    stack->show(own);
    settle();
    answer(QStringLiteral("/user/me"), ok(Json{{"profile", {{"nickname", "Me"}}}, {"items", Json::array()}, {"cursor", ""}}));
    const QImage ownShot = shoot(QStringLiteral("user_own"), dark);
    EXPECT_EQ(own->title(), QStringLiteral("我的朋友圈"));
    // The wide tolerance of 60 lets the softened edges of letters count as ink.
    EXPECT_GT(countNear(ownShot, rectIn(window.get(), own->view()->footerText()), Zk::ink(*app_theme::currentTheme()), 60), 20)
        << "the empty text is drawn in the theme's ink";
    EXPECT_EQ(own->view()->footerText()->text(), QStringLiteral("还没有发过朋友圈。点右上角的相机发第一条。"));
    stack->popToFirst();
    settle();
  }
}

}  // namespace
