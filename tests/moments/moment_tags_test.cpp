// The tags pages: the list as the service answers it, the edit page's name
// rules, the body of a save, delete asked first, and the page left while
// its save is held.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "kit/zk_overlays_parts.h"
#include "kit/zk_text_field.h"
#include "moments/moments_settings.h"
#include "kit/zk_app_bar.h"
#include "moments_settings_fixture.h"

using namespace moments_settings_test;

namespace {

// Drives the tags list and the tag edit page on a page stack, with requests held by a fake until a
// test answers them. openList answers the list's first request itself; openEdit keeps the pushed
// page's outcome in edited, which is done once that page is left. Clicks, pushes and answers take
// effect through events, so settle() comes between an action and the checks on it. Whether a
// request is still held or already answered is what separates the saving, refused and abandoned
// cases.
class Tags : public SettingsPages {
 protected:
  void SetUp() override {
    SettingsPages::SetUp();
    // Bob has a second name and is titled "Bobby(Bob)"; that tells a label built by the hub from
    // the bare name or ID.
    friends = {friendOf(QStringLiteral("u1"), QStringLiteral("Ann")), friendOf(QStringLiteral("u2"), QStringLiteral("Bob"), QStringLiteral("Bobby"))};
  }
  MomentTagsPage* openList(const Json& tags) {
    stack->show(new MomentTagsPage(*hub));
    settle();
    answer(QStringLiteral("/tags"), tagsReply(tags));
    return top<MomentTagsPage>();
  }
  // No tag opens the page for a new one; a given tag opens it for editing.
  MomentTagEditPage* openEdit(std::optional<MomentTag> tag) {
    edited = track(stack->push(new MomentTagEditPage(*hub, std::move(tag))));
    settle();
    return top<MomentTagEditPage>();
  }
  // Closes the routes still open under the window, each with the given value. An empty value
  // stands for cancelling, true for agreeing. Routes already popped can still be children of the
  // window, hence the check before pop.
  static void dismissOverlays(QWidget* window, std::any value = {}) {
    for (ZkRoute* r : window->findChildren<ZkRoute*>())
      if (!r->popped()) r->pop(value);
    settle();
  }
  std::shared_ptr<Ended<std::any>> edited;
};

TEST_F(Tags, ListRowsShowCountsAndMemberNames) {
  MomentTagsPage* page = openList(Json::array({tagJson("t1", "Work", {"u2", "x9"}), tagJson("t2", "Empty", {})}));
  ASSERT_EQ(page->rows().size(), 2);
  const auto& work = static_cast<ZkRow*>(page->rows()[0])->options();
  EXPECT_EQ(work.title, QStringLiteral("Work (2)"));
  EXPECT_EQ(work.subtitle, QStringLiteral("Bobby(Bob)、x9")) << "a friend by title, a stranger as the service names them";
  const auto& empty = static_cast<ZkRow*>(page->rows()[1])->options();
  EXPECT_EQ(empty.title, QStringLiteral("Empty (0)"));
  EXPECT_TRUE(empty.subtitle.isEmpty());
}

TEST_F(Tags, EmptyListAndRefusal) {
  // openList is not used here because it answers with a list; this request has to be refused.
  stack->show(new MomentTagsPage(*hub));
  settle();
  answer(QStringLiteral("/tags"), refusal());
  auto* page = top<MomentTagsPage>();
  EXPECT_FALSE(page->loading());
  EXPECT_EQ(zk_style::testing::toastShown(), refusalText());
  EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("tagsEmpty")));
}

TEST_F(Tags, BlankNameIsRefusedAndNothingSent) {
  MomentTagEditPage* page = openEdit(std::nullopt);
  page->nameField()->insert(QStringLiteral("   "));
  // Counted after the page has opened, so a request sent by the opening itself cannot blur the
  // result.
  const qsizetype before = http.sent.size();
  page->saveButton()->click();
  settle();
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("先给标签起个名字"));
  EXPECT_EQ(http.sent.size(), before);
  EXPECT_FALSE(page->saving());
}

TEST_F(Tags, NameTakesTwentyUserPerceivedCharacters) {
  MomentTagEditPage* page = openEdit(std::nullopt);
  const QString flag = QStringLiteral("🇨🇳");
  // 19 characters and the flag make 20, the limit, while the text holds 19 + 4 = 23 UTF-16 units.
  // The limit thus cannot be a plain maximum of units.
  for (int i = 0; i < 19; ++i) page->nameField()->insert(QStringLiteral("名"));
  page->nameField()->insert(flag);
  EXPECT_EQ(page->nameField()->text().size(), 19 + flag.size()) << "a flag is one character";
  page->nameField()->insert(QStringLiteral("x"));
  // Typed keys take another way into the field than insert(), and both must stop at the limit.
  QTest::keyClicks(page->nameField(), QStringLiteral("y"));
  EXPECT_FALSE(page->nameField()->text().endsWith(u'x'));
  EXPECT_FALSE(page->nameField()->text().endsWith(u'y'));
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("tagNameCount"))->text(), QStringLiteral("20/20"));
}

TEST_F(Tags, NewTagSendsTrimmedNameAndMembersInChipOrderThenTheListShowsTheAnswer) {
  MomentTagsPage* list = openList(Json::array());
  list->findChild<QPushButton*>(QStringLiteral("tagsNew"))->click();
  settle();
  auto* page = top<MomentTagEditPage>();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bar()->title(), QStringLiteral("新建标签"));
  EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("tagDelete"))) << "no delete for a new tag";
  page->nameField()->insert(QStringLiteral("  Family "));
  page->pick();
  settle();
  // The picker is closed by hand with a ready answer, so no choosing in its own interface is
  // needed.
  auto* picker = stack->top();
  // Bob first, then Ann: the picker answers in the friend list's order.
  PageStack::closePage(picker, std::any(QStringList{"u2", "u1"}));
  settle();
  ASSERT_EQ(page->chips().size(), 2);
  EXPECT_EQ(page->chips()[0]->text().section(u' ', 0, 0), QStringLiteral("Bobby(Bob)")) << "labelled through the hub";
  page->chips()[1]->click();  // drops Ann
  settle();
  page->saveButton()->click();
  settle();
  EXPECT_TRUE(page->saving());
  EXPECT_FALSE(page->saveButton()->isEnabled());
  // The name is trimmed, the empty ID marks a new tag, and u2 alone is left after Ann's chip was
  // dropped.
  const Json body = http.sent[last(QStringLiteral("/tags"))].body();
  EXPECT_EQ(body, (Json{{"id", ""}, {"name", "Family"}, {"members", {"u2"}}}));
  // The answer also holds "Old", which the list did not have before: the page must take over the
  // whole answer and not just append the new tag.
  answer(QStringLiteral("/tags"), tagsReply(Json::array({tagJson("t9", "Family", {"u2"}), tagJson("t1", "Old", {})})));
  EXPECT_EQ(top<MomentTagsPage>(), list);
  ASSERT_EQ(list->tags().size(), 2) << "the service's whole list";
  EXPECT_EQ(list->tags()[1].name, QStringLiteral("Old"));
}

TEST_F(Tags, SaveRefusedEnablesSaveAgain) {
  MomentTagEditPage* page = openEdit(MomentTag::from(tagJson("t1", "Work", {"u1"})));
  EXPECT_EQ(page->bar()->title(), QStringLiteral("编辑标签"));
  page->saveButton()->click();
  settle();
  answer(QStringLiteral("/tags"), refusal());
  // A refusal keeps the page open with its content, so the user can try again.
  EXPECT_EQ(top<MomentTagEditPage>(), page);
  EXPECT_TRUE(page->saveButton()->isEnabled());
  EXPECT_EQ(http.sent[last(QStringLiteral("/tags"))].body()["id"], "t1");
}

TEST_F(Tags, DeleteAsksFirstAndACancelSendsNothing) {
  MomentTagEditPage* page = openEdit(MomentTag::from(tagJson("t1", "Work", {})));
  page->findChild<QPushButton*>(QStringLiteral("tagDelete"))->click();
  settle();
  bool asked = false;
  for (auto* t : window->findChildren<overlay_parts::ZkText*>()) asked |= t->text() == QStringLiteral("删除标签「Work」？");
  EXPECT_TRUE(asked);
  dismissOverlays(window.get());
  EXPECT_EQ(http.count(QStringLiteral("/delete")), 0);
  // The cancelled question is gone, so delete is clicked again to raise a new one, which is then
  // answered with true.
  page->findChild<QPushButton*>(QStringLiteral("tagDelete"))->click();
  settle();
  dismissOverlays(window.get(), true);
  ASSERT_EQ(http.count(QStringLiteral("/tags/t1/delete")), 1);
  answer(QStringLiteral("/tags/t1/delete"), tagsReply(Json::array()));
  ASSERT_TRUE(edited->done);
  // The page ends with the service's list as its value. The list is empty here, yet it still
  // counts as an answer, unlike going back.
  EXPECT_TRUE(zk_style::answerAs<QList<MomentTag>>(*edited->value));
}

TEST_F(Tags, LeftWhileTheSaveIsHeld) {
  MomentTagEditPage* page = openEdit(std::nullopt);
  page->nameField()->insert(QStringLiteral("A"));
  page->saveButton()->click();
  settle();
  // The save must still be unanswered when the page is popped; otherwise the late answer below
  // would test nothing.
  ASSERT_EQ(pending(), 1);
  stack->pop();
  settle();
  ASSERT_TRUE(edited->done);
  EXPECT_FALSE(edited->value->has_value()) << "going back answers nothing";
  // A late answer finds nobody to tell.
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].pending()) http.reply(i, tagsReply(Json::array()));
  settle();
  EXPECT_EQ(stack->pageCount(), 1);
}

}  // namespace
