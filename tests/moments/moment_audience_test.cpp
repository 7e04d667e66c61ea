// Who may see a post and the friend picker: switching options keeps the
// choices, the refusals, tag loads that finish late or after the tags page
// and the picker's search, limit and answer.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "moments/moment_audience.h"
#include "moments/moment_audience_page.h"
#include "moments/moment_friend_picker.h"
#include "moments/moments_settings.h"
#include "kit/zk_text_field.h"
#include "moments_settings_fixture.h"

using namespace moments_settings_test;

namespace {

class Audience : public SettingsPages {
 protected:
  void SetUp() override {
    SettingsPages::SetUp();
    // The third argument is a remark, which is shown before the name as in "Mrs Z(Zoe)". The last
    // friend bears the name of a closed account, which the picker hides from its rows.
    friends = {friendOf(QStringLiteral("u1"), QStringLiteral("Ann")), friendOf(QStringLiteral("u2"), QStringLiteral("Bob")),
               friendOf(QStringLiteral("zed42"), QStringLiteral("Zoe"), QStringLiteral("Mrs Z")),
               friendOf(QStringLiteral("gone"), QStringLiteral("该账号已注销"))};
  }
  // The result arrives in `answered` only once the page closes, so the task is tracked while the
  // test works on the page.
  MomentAudiencePage* openAudience(const MomentAudience& start = {}) {
    answered = track(moment_pickers::pickAudience(stack->top(), *hub, start));
    settle();
    return top<MomentAudiencePage>();
  }
  // A limit of 0 means no limit; the answer test below picks a fourth friend under it.
  MomentFriendPicker* openPicker(QStringList picked, int limit) {
    picks = track(moment_pickers::pickFriends(stack->top(), *hub, QStringLiteral("提醒谁看"), picked, limit));
    settle();
    return top<MomentFriendPicker>();
  }
  static QStringList shownIDs(const MomentFriendPicker& picker) {
    QStringList out;
    // Row object names carry a seven-character prefix before the user ID. Changing that prefix in
    // the picker breaks this cut.
    for (QWidget* row : picker.rows()) out.append(row->objectName().mid(7));
    return out;
  }
  // `done` tells that the page has ended. Inside `value` sits a second optional, which is empty
  // when the user went back without choosing.
  std::shared_ptr<Ended<std::optional<MomentAudience>>> answered;
  std::shared_ptr<Ended<std::optional<QStringList>>> picks;
};

TEST_F(Audience, SwitchingKeepsTheChoicesAndOnlyListsSendThem) {
  MomentAudiencePage* page = openAudience();
  ASSERT_TRUE(page);
  answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t1", "Work", {"u1", "u2"})})));
  page->edit().choose(QStringLiteral("include"));
  page->edit().setUsers({QStringLiteral("u1"), QStringLiteral("u2")});
  page->edit().toggleTag(QStringLiteral("t1"));
  // Passing through "public" must only hide the lists. They are dropped later, when done() is
  // called with an option that does not use them.
  page->edit().choose(QStringLiteral("public"));
  page->edit().choose(QStringLiteral("exclude"));
  EXPECT_EQ(page->edit().users().size(), 2) << "switching back shows the earlier choice";
  page->edit().choose(QStringLiteral("public"));
  page->done();
  settle();
  ASSERT_TRUE(answered->done);
  ASSERT_TRUE(answered->value && *answered->value);
  EXPECT_EQ(**answered->value, MomentAudience{}) << "public with three empty lists";
}

TEST_F(Audience, DoneRulesPerOption) {
  // `accepted` says whether done() yields an audience or a refusal text, and `summary` is compared
  // only for accepted cases.
  struct Case {
    const char* name;
    const char* visibility;
    QStringList users, tags;
    bool accepted;
    QString summary;
  };
  // The first case is accepted although tag t2 has no members, since a chosen tag is enough. In
  // the fourth, the choice t2, t1 is summed up as Work、Home, in the order of the tag list, and the
  // single user u1 is not named.
  const QList<Case> cases{
      {"include with a tag only", "include", {}, {"t2"}, true, QStringLiteral("部分可见 · Home")},
      {"include with nobody", "include", {}, {}, false, {}},
      {"exclude with nobody", "exclude", {}, {}, true, QStringLiteral("不给谁看")},
      {"exclude with both tags, list order", "exclude", {"u1"}, {"t2", "t1"}, true, QStringLiteral("不给谁看 · Work、Home")},
      {"private drops the lists", "private", {"u1"}, {"t1"}, true, QStringLiteral("私密")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MomentAudienceEdit edit(*hub, MomentAudience{QString::fromLatin1(c.visibility), c.users, c.tags, {}});
    auto loading = track(edit.loadTags());
    // The reply holds t1 twice. The first entry wins, so the name stays Work and not Again.
    answer(QStringLiteral("/tags"),
           tagsReply(Json::array({tagJson("t1", "Work", {"u1"}), tagJson("t2", "Home", {}), tagJson("t1", "Again", {})})));
    EXPECT_EQ(edit.tagList().size(), 2) << "a repeated ID is one tag";
    const auto out = edit.done();
    ASSERT_EQ(std::holds_alternative<MomentAudience>(out), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(std::get<QString>(out), QStringLiteral("先选择可以看的朋友"));
      // The variant holds the refusal text here, so reading an audience from it below would throw.
      continue;
    }
    EXPECT_EQ(momentAudienceSummary(std::get<MomentAudience>(out)), c.summary);
  }
}

TEST_F(Audience, RefusalStaysOnThePage) {
  MomentAudiencePage* page = openAudience(MomentAudience{QStringLiteral("include"), {}, {}, {}});
  page->done();
  settle();
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("先选择可以看的朋友"));
  // The refusal only shows a toast. The page stays on top and its task is not finished, so the
  // user can still pick someone.
  EXPECT_EQ(top<MomentAudiencePage>(), page);
  EXPECT_FALSE(answered->done);
}

TEST_F(Audience, LateTagLoadPrunesOnlyTheDeletedAndKeepsNewChoices) {
  // Start with t3, t1, t2; t4 is added and t1 removed during the load. The reply lacks t3, which
  // leaves t2, t4. Restoring the choices from when the load began would bring t1 back and lose t4.
  MomentAudienceEdit edit(*hub, MomentAudience{QStringLiteral("include"), {}, {"t3", "t1", "t2"}, {}});
  auto loading = track(edit.loadTags());
  edit.toggleTag(QStringLiteral("t4"));  // chosen while the load runs
  edit.toggleTag(QStringLiteral("t1"));  // and one taken back
  answer(QStringLiteral("/tags"),
         tagsReply(Json::array({tagJson("t1", "A", {}), tagJson("t2", "B", {}), tagJson("t4", "D", {})})));
  EXPECT_EQ(edit.tags(), (QStringList{"t2", "t4"}));

  // A refused load must not be read as an empty list, which would prune every choice.
  auto failing = track(edit.loadTags());
  answer(QStringLiteral("/tags"), refusal());
  EXPECT_EQ(edit.tagList().size(), 3) << "a refusal keeps the list";
  EXPECT_EQ(edit.tags(), (QStringList{"t2", "t4"}));
}

TEST_F(Audience, ATagDeletedInTheTagsPageGoesOnReturn) {
  MomentAudiencePage* page = openAudience(MomentAudience{QStringLiteral("include"), {}, {"t1", "t2"}, {}});
  answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t1", "Work", {"u1"}), tagJson("t2", "Home", {})})));
  ASSERT_EQ(page->chips().size(), 2);
  // A chip shows the tag's name and its number of members.
  EXPECT_EQ(page->chips()[0]->text(), QStringLiteral("Work (1)"));
  EXPECT_TRUE(page->chips()[0]->isChecked());
  page->findChild<QPushButton*>(QStringLiteral("audienceManageTags"))->click();
  settle();
  auto* tags = top<MomentTagsPage>();
  ASSERT_TRUE(tags);
  // The tags page makes its own request, and the audience page loads again after it closes. The
  // two replies must be given in this order.
  answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t1", "Work", {"u1"})})));
  PageStack::closePage(tags);
  settle();
  answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t1", "Work", {"u1"})})));
  settle();
  ASSERT_EQ(page->chips().size(), 1);
  // t2 loses its chip and also leaves the choices; otherwise a tag that no longer exists would be
  // sent.
  EXPECT_EQ(page->edit().tags(), QStringList{"t1"});
}

TEST_F(Audience, ChosenFriendsAreNamedAndAStrangerByIDInAtMostThreeLines) {
  MomentAudiencePage* page = openAudience(MomentAudience{QStringLiteral("exclude"), {"zed42", "x9"}, {}, {}});
  // "x9" is not among the friends, so only the ID can be shown.
  EXPECT_EQ(page->edit().userNames(), (QStringList{"Mrs Z(Zoe)", "x9"}));
  auto* names = page->findChild<QLabel*>(QStringLiteral("audienceNames"));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->text(), QStringLiteral("Mrs Z(Zoe)、x9"));

  QStringList many;
  for (int i = 0; i < 80; ++i) many.append(QStringLiteral("someone%1").arg(i));
  page->edit().setUsers(many);
  settle();
  // The page may build a new label while an older one is still among its children, so the last one
  // is taken.
  names = page->findChildren<QLabel*>(QStringLiteral("audienceNames")).last();
  EXPECT_TRUE(names->text().endsWith(QStringLiteral("…")));
  // Eighty names are cut with an ellipsis to three lines; the 4 pixels allow for rounding in the
  // height.
  EXPECT_LE(names->heightForWidth(names->width()), 3 * names->fontMetrics().lineSpacing() + 4);
}

TEST_F(Audience, PickerSearch) {
  struct Case {
    const char* query;
    QStringList shown;
  };
  // The query is trimmed and ignores case. It matches the remark, the name or part of the user ID.
  // "nobody" must stay last, because the check after the loop needs an empty result.
  const QList<Case> cases{
      {"", {"u1", "u2", "zed42"}},  // the deleted account is left out
      {"  ann ", {"u1"}},
      {"MRS", {"zed42"}},
      {"d4", {"zed42"}},  // inside a user ID
      {"zoe", {"zed42"}},
      {"nobody", {}},
  };
  MomentFriendPicker* picker = openPicker({}, 0);
  ASSERT_TRUE(picker);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    picker->search()->setText(QString::fromLatin1(c.query));
    EXPECT_EQ(shownIDs(*picker), c.shown);
  }
  auto* empty = picker->findChild<QWidget*>(QStringLiteral("pickerEmpty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(static_cast<QLabel*>(empty)->text(), QStringLiteral("没有找到"));

  // Clearing the text makes the picker filter again, now over no friends. The notice then speaks
  // of having no friends instead of finding none.
  friends.clear();
  picker->search()->clear();
  auto* none = picker->findChildren<QLabel*>(QStringLiteral("pickerEmpty")).last();
  EXPECT_EQ(none->text(), QStringLiteral("还没有好友"));
}

TEST_F(Audience, PickerPressOutsideTheSearchTakesItsFocus) {
  MomentFriendPicker* picker = openPicker({}, 0);
  // A widget has focus only in the active window, so the first check would fail without this.
  window->activateWindow();
  picker->search()->setFocus(Qt::OtherFocusReason);
  settle();
  ASSERT_TRUE(picker->search()->hasFocus());
  QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(200, 700));
  settle();
  EXPECT_FALSE(picker->search()->hasFocus());
}

TEST_F(Audience, PickerLimitRefusesTheEleventh) {
  for (int i = 0; i < 12; ++i) friends.append(friendOf(QStringLiteral("f%1").arg(i), QStringLiteral("F%1").arg(i)));
  MomentFriendPicker* picker = openPicker({}, 10);
  // f0 to f9 fill the limit and f10 is the eleventh. Taking f0 back leaves 9, so f10 then fits as
  // the tenth.
  for (int i = 0; i < 11; ++i) picker->toggle(QStringLiteral("f%1").arg(i));
  EXPECT_EQ(picker->pick().picked().size(), 10);
  EXPECT_FALSE(picker->pick().has(QStringLiteral("f10")));
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("最多选 10 人"));
  EXPECT_EQ(picker->doneButton()->text(), QStringLiteral("完成(10)"));
  picker->toggle(QStringLiteral("f0"));
  picker->toggle(QStringLiteral("f10"));
  EXPECT_TRUE(picker->pick().has(QStringLiteral("f10"))) << "room again after one is taken back";
}

TEST_F(Audience, PickerAnswersFriendsInListOrderWhateverTheSearch) {
  MomentFriendPicker* picker = openPicker({QStringLiteral("x9"), QStringLiteral("gone"), QStringLiteral("zed42")}, 0);
  EXPECT_EQ(picker->doneButton()->text(), QStringLiteral("完成(3)")) << "the stranger counts";
  picker->toggle(QStringLiteral("u1"));
  // The search hides the friends already picked, but the answer must still contain them.
  picker->search()->setText(QStringLiteral("bob"));
  picker->done();
  settle();
  ASSERT_TRUE(picks->done && picks->value && *picks->value);
  // The order follows the friend list and not the order of picking. x9 counted on the button but
  // is no friend, so it is left out.
  EXPECT_EQ(**picks->value, (QStringList{"u1", "zed42", "gone"})) << "the stranger dropped, the deleted friend kept";
}

TEST_F(Audience, BackAnswersNothing) {
  openPicker({QStringLiteral("u1")}, 0);
  stack->pop();
  settle();
  ASSERT_TRUE(picks->done);
  // Going back gives an empty optional, which callers can tell from a confirmed choice of nobody.
  EXPECT_FALSE(*picks->value);
  openAudience();
  stack->pop();
  settle();
  ASSERT_TRUE(answered->done);
  EXPECT_FALSE(*answered->value);
}

}  // namespace
