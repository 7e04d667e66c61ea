// The joined groups' list: its order, its search, its rows and texts, and
// what a tap hands back.
#include <any>
#include <optional>

#include <gtest/gtest.h>

#include "info_pages_support.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_text_field.h"
#include "social/group_member_rules.h"
#include "social/social_pages_groups.h"

namespace {

using namespace info_pages_test;

// Checks the joined groups' list in two layers. The rule tests call group_members functions on
// hand-built groups, with no window or service. The page tests push a GroupListPage onto the stack
// of a small window, find rows by title and click them. A page's answer comes back through push,
// which stores it once the page closes, or through the onPick handler when one is given.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

// The default owner is never the "me" of these tests, so a group counts as mine only where a case
// says so.
GroupRoom group(const QString& id, const QString& name, const QString& owner = QStringLiteral("other")) {
  GroupRoom g;
  g.groupID = id;
  g.name = name;
  g.ownerUserID = owner;
  return g;
}

// Cuts the groups down to their IDs, so order and content are compared in one step.
QStringList ids(const QList<GroupRoom>& groups) {
  QStringList out;
  for (const GroupRoom& g : groups) out << g.groupID;
  return out;
}

TEST(GroupListRules, MineFirstThenTitlesInCharacterCodeOrderAndTheSearchByTitleOrId) {
  const QList<GroupRoom> all = {group("g1", "Apple"), group("g2", "banana", "me"), group("g3", "apricot"),
                                group("g4", "Berry"), group("QX-77", "  "), group("g6", "Zeta", "me")};
  struct Case {
    const char* name;
    QString query;
    QStringList ids;
  };
  // Queries are trimmed and ignore case: "  ber " finds "Berry", and "qx-7" finds the ID "QX-77".
  const Case cases[] = {
      // Mine first ("Z…" before "b…" by code), then "A…", "B…" and the unnamed
      // group by its ID, all before "a…".
      {"all", "", {"g6", "g2", "g1", "g4", "QX-77", "g3"}},
      {"a lower-case query finds capitals in a name", "  ber ", {"g4"}},
      {"and in an ID", "qx-7", {"QX-77"}},
      {"an ID part", "g3", {"g3"}},
      {"nothing", "nobody", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(group_members::listedGroups(all, QStringLiteral("me"), c.query)), c.ids) << c.name;
  }
  // Nobody is the owner of a group without one when no one is signed in.
  EXPECT_EQ(ids(group_members::listedGroups({group("a", "x", ""), group("b", "a", "")}, QString(), "")),
            QStringList({"b", "a"}));
}

TEST(GroupListRules, TheLineCountsMembersAndNamesAWholeGroupMute) {
  GroupRoom g = group("g", "G");
  g.memberCount = 12;
  g.status = 3;
  // The second placeholder takes the mute note and is empty otherwise, so both forms come from one
  // translated text.
  EXPECT_EQ(group_members::groupListLine(g), l10n::L(QStringLiteral("%s 位成员%s"), QStringLiteral("12"),
                                                     L(u" · 全员禁言")));
  g.status = 0;
  EXPECT_EQ(group_members::groupListLine(g), l10n::L(QStringLiteral("%s 位成员%s"), QStringLiteral("12"), QString()));
}

class GroupListPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useLightChinese();
    window = std::make_unique<Window>();
  }
  void TearDown() override {
    // The window goes first and the events are run afterwards, so work left over from its closing
    // ends inside this test.
    window.reset();
    settle();
  }
  // Returns as soon as the page is up. The answer is written to result only when the page closes,
  // so result must outlive the page.
  GroupListPage* push(GroupListPage::Inputs in, std::optional<std::any>* result = nullptr) {
    auto* page = new GroupListPage(std::move(in));
    // Everything goes in as a parameter, since a coroutine keeps its parameters in its own frame.
    // The lambda itself is a temporary, so captures would dangle after the first suspension.
    [](QPointer<PageStack> stack, QWidget* p, std::optional<std::any>* out) -> QCoro::Task<void> {
      const std::any answer = co_await stack->push(p, {QStringLiteral("groups")});
      if (out) *out = answer;
    }(window->stack, page, result);
    settle();
    return page;
  }
  // Gives null when no row has the title; callers assert on it where the row itself is under test.
  static ZkRow* rowNamed(GroupListPage* page, const QString& title) {
    for (auto* r : page->findChildren<ZkRow*>(QStringLiteral("groupRow"))) {
      if (r->options().title == title) return r;
    }
    return nullptr;
  }
  std::unique_ptr<Window> window;
};

TEST_F(GroupListPageTest, EmptyTextsAndTheSearchFieldOnlyWithGroups) {
  GroupListPage* page = push({});
  EXPECT_EQ(page->centredText(), L(u"还没有群。点右上角加号可以创建。"));
  EXPECT_FALSE(page->searchField()->isVisible());
  page->setGroups({group("g1", "Team")});
  EXPECT_TRUE(page->searchField()->isVisible());
  EXPECT_EQ(page->centredText(), QString());
  page->setQuery(QStringLiteral("zzz"));
  // A search without hits has its own text, and the field must stay visible so that the query can
  // be changed.
  EXPECT_EQ(page->centredText(), L(u"没有找到"));
  EXPECT_TRUE(page->searchField()->isVisible());
}

TEST_F(GroupListPageTest, RowsShowTheCountTheMuteAndWhatIOwn) {
  GroupRoom muted = group("g1", "Muted");
  muted.memberCount = 12;
  muted.status = 3;
  GroupListPage::Inputs in;
  // The second group has no name and belongs to "me": it must show its ID, carry the trailing mark
  // and move ahead of the first.
  in.groups = {muted, group("g2", "", "me")};
  in.myUserID = QStringLiteral("me");
  GroupListPage* page = push(std::move(in));
  ZkRow* row = rowNamed(page, QStringLiteral("Muted"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->options().subtitle.contains(L(u" · 全员禁言")));
  EXPECT_TRUE(row->options().subtitle.startsWith(QStringLiteral("12")));
  EXPECT_EQ(row->options().trailing, nullptr);
  ZkRow* mine = rowNamed(page, QStringLiteral("g2"));
  ASSERT_NE(mine, nullptr) << "an unnamed group shows its ID";
  EXPECT_NE(mine->options().trailing, nullptr);
  EXPECT_EQ(page->listed().first().groupID, QStringLiteral("g2"));
}

TEST_F(GroupListPageTest, ATapPicksWhenAskedElseClosesWithTheGroupAndBackOnlyWithClose) {
  std::optional<std::any> result;
  GroupListPage::Inputs plain;
  plain.groups = {group("g1", "One")};
  GroupListPage* page = push(std::move(plain), &result);
  EXPECT_FALSE(page->hasBack());
  // Without onPick the tap closes the page, so the old pointer is not used again before it is
  // reassigned below.
  click(rowNamed(page, QStringLiteral("One")));
  ASSERT_TRUE(result.has_value());
  // The pointer form of any_cast gives null for another type instead of throwing, so the assertion
  // can report it.
  const auto* picked = std::any_cast<GroupRoom>(&*result);
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->groupID, QStringLiteral("g1"));

  QStringList picks;
  int closes = 0;
  GroupListPage::Inputs layer;
  layer.groups = {group("g2", "Two")};
  layer.onPick = [&picks](const GroupRoom& g) { picks << g.groupID; };
  // Setting onClose is what gives the page its back button; the first page had none.
  layer.onClose = [&closes] { ++closes; };
  page = push(std::move(layer));
  EXPECT_TRUE(page->hasBack());
  click(rowNamed(page, QStringLiteral("Two")));
  EXPECT_EQ(picks, QStringList({"g2"}));
  EXPECT_EQ(window->stack->top(), page) << "a pick leaves the closing to the opener";
}

}  // namespace
