// The feed's privacy pages: the first load with and without a cache, the
// counts, what each row sends, one save at a time, the block and mute
// lists edited through the picker, and both pages left mid-request.
#include <QLabel>
#include <QPushButton>

#include "moments/moment_privacy.h"
#include "moments/moments_settings.h"
#include "kit/zk_app_bar.h"
#include "moments_settings_fixture.h"

using namespace moments_settings_test;

namespace {

Json person(const char* id, const char* nickname = "") { return Json{{"userID", id}, {"nickname", nickname}}; }

Json prefsJson(const char* range, bool strangers, Json block, Json mute) {
  return Json{{"range", range}, {"strangers", strangers}, {"block", block}, {"mute", mute}};
}

class Privacy : public SettingsPages {
 protected:
  void SetUp() override {
    SettingsPages::SetUp();
    // The base must run first, since it builds the hub. The hub's callbacks read this list when
    // they are called, so filling it afterwards is in time.
    friends = {friendOf(QStringLiteral("u1"), QStringLiteral("Ann")), friendOf(QStringLiteral("u2"), QStringLiteral("Bob"))};
  }
  // Fills the hub's cache as an earlier page would have.
  void cache(const Json& prefs) {
    // The call sends a request even when the cache is already filled; answer() would fail if the
    // newest one had been answered.
    auto loading = track(hub->prefs(true));
    answer(QStringLiteral("/prefs"), ok(prefs));
  }
  MomentsPrivacyPage* openPrivacy() {
    stack->show(new MomentsPrivacyPage(*hub));
    settle();
    return top<MomentsPrivacyPage>();
  }
  ZkRow* row(QWidget* page, const char* name) { return page->findChild<ZkRow*>(QString::fromLatin1(name)); }
  // Calls the row's own handler instead of sending mouse events, and does nothing on a disabled
  // row, as with a real tap. A missing row ends only this helper; the test goes on.
  void tap(QWidget* page, const char* name) {
    ZkRow* r = row(page, name);
    ASSERT_TRUE(r) << name;
    if (r->isEnabled() && r->options().onTap) r->options().onTap();
    settle();
  }
  Json lastPrefsBody() const { return http.sent[last(QStringLiteral("/prefs"))].body(); }
  // Loads and saves share the path, so only the method tells a save apart.
  int prefsPosts() const {
    int n = 0;
    for (const auto& s : http.sent) n += s.path().endsWith(u"/prefs") && s.request.method == "POST" ? 1 : 0;
    return n;
  }
};

TEST_F(Privacy, FirstLoadFailsThenRetryShowsTheCards) {
  MomentsPrivacyPage* page = openPrivacy();
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("loadingRing")));
  answer(QStringLiteral("/prefs"), refusal());
  auto* error = page->findChild<QLabel*>(QStringLiteral("privacyError"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), refusalText());
  // The retry must send a new load: answer() below takes the newest /prefs request and fails when
  // that one is already answered.
  page->findChild<QPushButton*>(QStringLiteral("privacyRetry"))->click();
  settle();
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array(), Json::array())));
  EXPECT_TRUE(row(page, "privacyBlock"));
  EXPECT_TRUE(row(page, "privacyTags"));
}

TEST_F(Privacy, CachedPrefsShowAtOnceAndStayWhenTheReloadFails) {
  // Five entries count as three: a, b and c stay, while the one without an ID and the second a
  // drop out.
  cache(prefsJson("xyz", true, Json::array({person("a"), person("b"), person("c"), person("", "nobody"), person("a")}),
                  Json::array()));
  MomentsPrivacyPage* page = openPrivacy();
  EXPECT_EQ(row(page, "privacyBlock")->options().value, QStringLiteral("3")) << "an entry without ID or twice counts once";
  EXPECT_EQ(row(page, "privacyMute")->options().value, QString()) << "no number for an empty list";
  EXPECT_EQ(row(page, "privacyRange")->options().value, QStringLiteral("全部")) << "an unknown range";
  // The cached values do not spare the request: the page reloads as it opens. Here the refusal
  // leaves the rows and shows no error label, unlike a first load without a cache.
  answer(QStringLiteral("/prefs"), refusal());
  EXPECT_TRUE(row(page, "privacyBlock"));
  EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("privacyError")));
}

TEST_F(Privacy, RangeChoices) {
  struct Case {
    const char* shown;
    int row;  // all, 6m, 1m, 3d; -1 cancels
    // The whole body of the save, or nothing when no save may go out.
    std::optional<Json> sent;
  };
  // Of the five, only going from all to row 3 sends a save. Picking what is already current sends
  // none, and neither does cancelling.
  const QList<Case> cases{
      {"all", 0, std::nullopt},
      {"3d", 3, std::nullopt},
      {"all", 3, Json{{"range", "3d"}}},
      {"6m", -1, std::nullopt},
      {"weird", 0, std::nullopt},  // "all" is the current choice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    cache(prefsJson(c.shown, true, Json::array(), Json::array()));
    MomentsPrivacyPage* page = openPrivacy();
    answer(QStringLiteral("/prefs"), ok(prefsJson(c.shown, true, Json::array(), Json::array())));
    const int before = prefsPosts();
    tap(page, "privacyRange");
    bool ticked = false;
    // Looks at the text property of every widget, so the check does not depend on how the choices
    // are built; a widget without one gives an empty string.
    for (QWidget* w : window->findChildren<QWidget*>()) {
      const QString text = w->property("text").toString();
      ticked |= text.startsWith(QStringLiteral("✓ ")) && text.contains(momentRangeLabel(moment_privacy::currentRange(page->prefs())));
    }
    EXPECT_TRUE(ticked) << "the current range is ticked";
    // Closes the open choices with the row's index as the result, an int inside std::any; an empty
    // any stands for a cancel.
    for (ZkRoute* r : window->findChildren<ZkRoute*>())
      if (!r->popped()) r->pop(c.row < 0 ? std::any() : std::any(c.row));
    settle();
    EXPECT_EQ(prefsPosts() - before, c.sent ? 1 : 0);
    if (c.sent) EXPECT_EQ(lastPrefsBody(), *c.sent);
    // The save of the third case is left unanswered here. The next cache() sends a newer request,
    // and last() finds that one.
    stack->pop();
    settle();
  }
}

TEST_F(Privacy, StrangersRowSendsTheOppositeAndTapsWhileSavingAreIgnored) {
  cache(prefsJson("all", true, Json::array(), Json::array()));
  MomentsPrivacyPage* page = openPrivacy();
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array(), Json::array())));
  tap(page, "privacyStrangers");
  // Only the changed field is sent, not the whole settings.
  EXPECT_EQ(lastPrefsBody(), (Json{{"strangers", false}}));
  EXPECT_TRUE(page->saving());
  EXPECT_FALSE(row(page, "privacyStrangers")->isEnabled());
  const int before = prefsPosts();
  tap(page, "privacyStrangers");
  // The tap before this stops at the disabled row. This call goes past the row, so the page itself
  // must turn down a second save while one is out.
  page->save(Json{{"range", "1m"}});
  settle();
  EXPECT_EQ(prefsPosts(), before) << "one save at a time";
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", false, Json::array(), Json::array())));
  EXPECT_FALSE(page->saving());
  EXPECT_FALSE(page->prefs()->strangers);
  // The opposite is taken from the last answer: strangers is false now, so true goes out.
  tap(page, "privacyStrangers");
  EXPECT_EQ(lastPrefsBody(), (Json{{"strangers", true}}));
  answer(QStringLiteral("/prefs"), refusal());
  EXPECT_EQ(zk_style::testing::toastShown(), refusalText());
  EXPECT_FALSE(page->saving());
  EXPECT_FALSE(page->prefs()->strangers) << "a refusal keeps what was shown";
}

TEST_F(Privacy, PeoplePageRemovesAndAddsKeepingStrangers) {
  // "s1" was blocked from a profile and is no friend: the picker cannot
  // show them, so adding must not drop them.
  cache(prefsJson("all", true, Json::array({person("u1", "Ann"), person("s1", "Stranger")}), Json::array({person("u2")})));
  MomentsPrivacyPage* privacy = openPrivacy();
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array({person("u1", "Ann"), person("s1", "Stranger")}),
                                               Json::array({person("u2")}))));
  tap(privacy, "privacyMute");
  auto* mute = top<MomentPeoplePage>();
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->bar()->title(), QStringLiteral("不看他（她）"));
  EXPECT_EQ(mute->rows().size(), 1) << "the cached list at once";
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array({person("u1", "Ann"), person("s1", "Stranger")}),
                                               Json::array({person("u2")}))));
  // Removing sends one ID under its own key, while the picker's result further down sends the
  // whole list.
  mute->findChild<QPushButton*>(QStringLiteral("remove:u2"))->click();
  settle();
  EXPECT_EQ(lastPrefsBody(), (Json{{"muteDel", "u2"}}));
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array({person("u1", "Ann"), person("s1", "Stranger")}),
                                               Json::array())));
  EXPECT_TRUE(mute->findChild<QLabel*>(QStringLiteral("peopleEmpty")));
  stack->pop();
  settle();

  tap(privacy, "privacyBlock");
  auto* block = top<MomentPeoplePage>();
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array({person("u1", "Ann"), person("s1", "Stranger")}),
                                               Json::array())));
  block->edit();
  settle();
  auto* picker = stack->top();
  ASSERT_NE(picker, block);
  // Ann taken out, Bob added.
  PageStack::closePage(picker, std::any(QStringList{"u2"}));
  settle();
  // The block list was u1 and s1, and the picker gave back u2. u1 is a friend who was not picked
  // and goes; s1 is no friend and is added behind the picked ones.
  EXPECT_EQ(lastPrefsBody(), (Json{{"block", {"u2", "s1"}}}));
  const int posts = prefsPosts();
  answer(QStringLiteral("/prefs"), ok(prefsJson("all", true, Json::array({person("u2", "Bob"), person("s1", "Stranger")}),
                                               Json::array())));
  EXPECT_EQ(block->rows().size(), 2);
  stack->pop();
  settle();
  // Both lists changed on pages above this one. The counts come from what the saves' answers left
  // in the hub, so going back costs no request.
  EXPECT_EQ(row(privacy, "privacyBlock")->options().value, QStringLiteral("2"));
  EXPECT_EQ(row(privacy, "privacyMute")->options().value, QString()) << "counts from the hub's cache";
  EXPECT_EQ(prefsPosts(), posts);
  EXPECT_EQ(pending(), 0) << "no request on return";
}

TEST_F(Privacy, BothPagesLeftWhileARequestIsHeld) {
  MomentsPrivacyPage* page = openPrivacy();
  (void)page;
  stack->show(new MomentPeoplePage(*hub, QStringLiteral("block")));
  settle();
  // Nothing is cached, so each page has its own load on the way.
  ASSERT_EQ(pending(), 2);
  stack->pop();
  stack->pop();
  settle();
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].pending()) http.reply(i, ok(prefsJson("3d", true, Json::array({person("a")}), Json::array())));
  settle();
  ASSERT_TRUE(hub->cachedPrefs());
  EXPECT_EQ(hub->cachedPrefs()->range, QStringLiteral("3d")) << "the hub still keeps the answer";
}

}  // namespace
