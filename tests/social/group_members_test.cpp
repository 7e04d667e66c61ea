// A group's members: who may do what to whom, the search, the rows' mute
// forms on a fake clock, and the browser end to end on the local service.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "core/clock.h"
#include "group_info_fixture.h"
#include "social/group_member_rules.h"
#include "social/info_pages_members.h"
#include "social/info_pages_peer.h"
#include "social/member_list_view.h"
#include "social/mute_time.h"
#include "kit/zk_text_field.h"
#include "kit/zk_style.h"
#include "picture_probes.h"

namespace {

using group_members::Action;
using group_members::Standing;
using namespace group_info_test;
using test_support::spinUntil;

// Tests in three layers. The first calls the group_members functions directly on a hand-filled
// Standing and a fixed time, so it needs neither a window nor a service. The second feeds the real
// rowText into a MemberListView and drives it with a FakeClock and sent events. The third opens a
// MemberBrowser through a GroupInfoPage, presses its menus and dialogs, and compares the toast,
// the rows and what the service stored. In that layer roles and policies are set before browse(),
// which reads the group afresh and waits for the list to load.
constexpr qint64 kNow = 1'700'000'000'000;

// An empty nick becomes the ID, so a test that wants a blank nickname has to pass spaces. muteEnd
// goes in untouched: callers pass it in seconds or in milliseconds, and the code under test must
// tell the two apart.
GroupMember member(const QString& id, qint64 level, const QString& nick = {}, qint64 muteEnd = 0) {
  GroupMember m;
  m.userID = id;
  m.nickname = nick.isEmpty() ? id : nick;
  m.roleLevel = level;
  m.muteEndTime = muteEnd;
  return m;
}

// ------------------------------------------------------------------ rules

TEST(MemberRules, TheMenuOffersWhatTheViewersRoleAndTheGroupsPoliciesAllow) {
  enum Who { owner, admin, plain };
  // One viewer, one target and the two policies, with the menu they must give. The entries are
  // compared as a list, so their order counts as well as their presence.
  struct Case {
    const char* name;
    Who me;
    const char* target;  // "o", "a", "m" or "me"
    const char* kick;
    const char* mute;
    bool adminMuted;
    QList<Action> entries;
  };
  const QList<Action> none;
  const Case cases[] = {
      {"owner on themself: only the profile", owner, "me", "admin", "admin", false, {Action::view}},
      {"owner on an admin", owner, "a", "owner", "owner", false, {Action::view, Action::role, Action::kick, Action::mute}},
      {"owner on a member", owner, "m", "owner", "owner", false, {Action::view, Action::role, Action::kick, Action::mute}},
      {"owner mutes one the administration muted", owner, "m", "owner", "owner", true,
       {Action::view, Action::role, Action::kick, Action::mute}},
      {"admin on the owner", admin, "o", "admin", "admin", false, {Action::view}},
      {"admin on an admin: at most the profile", admin, "a", "admin", "admin", false, {Action::view}},
      {"admin on a member under admin policies", admin, "m", "admin", "admin", false,
       {Action::view, Action::kick, Action::mute}},
      {"kick owner gives admins no kick", admin, "m", "owner", "admin", false, {Action::view, Action::mute}},
      {"mute owner gives admins no mute", admin, "m", "admin", "owner", false, {Action::view, Action::kick}},
      {"admin may not mute one the administration muted", admin, "m", "admin", "admin", true,
       {Action::view, Action::kick}},
      {"member on the owner", plain, "o", "admin", "admin", false, {}},
      {"member on a member", plain, "m", "admin", "admin", false, {}},
      {"member on an admin", plain, "a", "admin", "admin", false, {}},
      {"member on themself", plain, "me", "admin", "admin", false, {Action::view}},
  };
  for (const Case& c : cases) {
    Standing s;
    s.group.groupID = QStringLiteral("g");
    s.group.ownerUserID = QStringLiteral("o");
    s.group.memberPrivacy = QStringLiteral("hideId");  // no IDs shown: the profile rests on the role
    s.group.kickPolicy = QString::fromLatin1(c.kick);
    s.group.mutePolicy = QString::fromLatin1(c.mute);
    // The admin is "a2" and the member "m2" so that neither is the target "a" or "m". With equal
    // IDs, "admin on an admin" would turn into an admin on themself.
    s.myUserID = c.me == owner ? QStringLiteral("o") : c.me == admin ? QStringLiteral("a2") : QStringLiteral("m2");
    s.owner = c.me == owner;
    // The owner carries the admin flag too, so admin here means "at least an admin".
    s.admin = c.me != plain;
    const QString target = QString::fromLatin1(c.target);
    // For "me" the row takes the viewer's own ID and the level that fits the viewer's role: 100
    // for the owner, 60 for an admin, 20 for a member. Other targets get their level from their
    // letter in the same way.
    GroupMember m = target == u"me" ? member(s.myUserID, s.owner ? 100 : s.admin ? 60 : 20)
                                    : member(target, target == u"o" ? 100 : target == u"a" ? 60 : 20);
    // The set is keyed by user ID and is separate from the mute end, which stays 0 here. The cases
    // with adminMuted therefore rest on the set alone.
    if (c.adminMuted) s.adminMuted.insert(m.userID);
    QList<Action> got;
    for (const auto& e : group_members::menuEntries(s, m, kNow)) got << e.action;
    EXPECT_EQ(got, c.entries) << c.name;
  }
}

TEST(MemberRules, TheMenuWordsFollowTheMembersState) {
  Standing s;
  s.group.ownerUserID = s.myUserID = QStringLiteral("o");
  s.owner = s.admin = true;
  // Flattens the menu into its words, with "!" after an entry marked as dangerous, so one list
  // comparison covers text, order and the danger mark.
  const auto words = [&](const GroupMember& m) {
    QStringList out;
    for (const auto& e : group_members::menuEntries(s, m, kNow)) out << e.text + (e.danger ? "!" : "");
    return out;
  };
  EXPECT_EQ(words(member("m", 20)), QStringList({L(u"查看资料"), L(u"设为管理员"), L(u"踢出群聊") + "!", L(u"独立禁言")}));
  // The end is kNow in seconds plus 60, that is 1,700,000,060, so the mute still runs at kNow and
  // the last entry lifts it. Level 60 turns the role entry into the one that takes the role away.
  EXPECT_EQ(words(member("a", 60, {}, kNow / 1000 + 60)),
            QStringList({L(u"查看资料"), L(u"撤销管理员"), L(u"踢出群聊") + "!", L(u"解除禁言")}));
}

TEST(MemberRules, APlainMemberSeesAProfileOnlyWhereTheGroupOrAFriendshipAllows) {
  Standing s;
  s.group.ownerUserID = QStringLiteral("o");
  s.myUserID = QStringLiteral("me");
  const GroupMember stranger = member("x", 20), boss = member("o", 100);
  // With IDs hidden and no friendship, neither ground for a profile holds; adding the friend ID
  // below is the one change that flips the answer.
  s.group.memberPrivacy = QStringLiteral("hideId");
  EXPECT_FALSE(group_members::canView(s, stranger));
  s.friendIDs.insert(QStringLiteral("x"));
  EXPECT_TRUE(group_members::canView(s, stranger));
  // The friendship has to go first, since it would let the stranger through and hide what the next
  // policy does.
  s.friendIDs.clear();
  s.group.memberPrivacy = QStringLiteral("staffId");
  // Under this policy the target's level decides: the stranger at 20 is refused, the owner at 100
  // is let through.
  EXPECT_FALSE(group_members::canView(s, stranger));
  EXPECT_TRUE(group_members::canView(s, boss));
  s.group.memberPrivacy = QStringLiteral("open");
  EXPECT_TRUE(group_members::canView(s, stranger));
}

TEST(MemberRules, TheSearchMatchesNamesIdsAndTheRoleWordAsTyped) {
  // The last nickname is two spaces. It isn't empty, so member() keeps it, and the search has to
  // cope with a name that is blank once trimmed.
  const QList<GroupMember> all = {member("owner1", 100, "Boss"), member("admin7", 60, "Ann"),
                                  member("u-XY42", 20, "Zed"), member("u-2", 20, "  ")};
  struct Case {
    const char* name;
    QString query;
    bool staffOnly;
    QStringList ids;
  };
  // The expected IDs follow the order of the list above, so a filter that sorted its result would
  // fail. The admins' word finds only admin7, because the owner at level 100 goes by another word.
  const Case cases[] = {
      {"empty", "", false, {"owner1", "admin7", "u-XY42", "u-2"}},
      {"the role word lists the admins", L(u"管理员"), false, {"admin7"}},
      {"the role word trimmed", "  " + L(u"群主") + " ", false, {"owner1"}},
      {"part of a user ID in another case", "xy4", false, {"u-XY42"}},
      {"a name in capitals", " ZED", false, {"u-XY42"}},
      {"a blank nickname goes by its ID", "u-2", false, {"u-2"}},
      {"staff only leaves members out", "", true, {"owner1", "admin7"}},
      {"staff only with a member's name", "zed", true, {}},
      {"nothing matches", "nobody", false, {}},
  };
  for (const Case& c : cases) {
    QStringList got;
    for (const GroupMember& m : group_members::filtered(all, c.query, c.staffOnly)) got << m.userID;
    EXPECT_EQ(got, c.ids) << c.name;
  }
}

TEST(MemberRules, BothFormsOfAMuteEndGiveTheSameRowAndAPastEndNone) {
  Standing s;
  s.group.memberPrivacy = QStringLiteral("open");
  s.myUserID = QStringLiteral("me");
  // Five hours after kNow: 1,700,000,000 + 18,000 = 1,700,018,000 in seconds. The same moment in
  // milliseconds is 1,700,018,000,000, and both must give one row text.
  const qint64 endSeconds = kNow / 1000 + 3600 * 5;
  const auto inSeconds = group_members::rowText(s, member("x", 20, "X", endSeconds), kNow);
  const auto inMs = group_members::rowText(s, member("x", 20, "X", endSeconds * 1000), kNow);
  EXPECT_TRUE(inSeconds.muted);
  EXPECT_EQ(inSeconds.subtitle, inMs.subtitle);
  EXPECT_EQ(inSeconds.subtitle, l10n::L(QStringLiteral("用户 ID %s · %s"), QStringLiteral("x"),
                                       mute_time::muteStatus(endSeconds * 1000, kNow)));
  struct Case {
    const char* name;
    qint64 end;
    bool muted;
  };
  // The past end lies one second before kNow. The far one is the largest qint64, which cannot be
  // multiplied by 1000 without overflow; a wrapped, negative end would look like no mute, so the
  // row must still come out muted.
  const Case cases[] = {{"past", kNow / 1000 - 1, false},
                        {"none", 0, false},
                        {"negative", -7, false},
                        {"far future", std::numeric_limits<qint64>::max(), true}};
  for (const Case& c : cases) {
    const auto row = group_members::rowText(s, member("x", 20, "X", c.end), kNow);
    EXPECT_EQ(row.muted, c.muted) << c.name;
    // A mute that is over or was never set leaves no trace in the words: the subtitle is the bare
    // ID line.
    if (!c.muted) EXPECT_EQ(row.subtitle, L(u"用户 ID %s").replace(QStringLiteral("%s"), QStringLiteral("x"))) << c.name;
  }
  // Without an ID to show: the mute, else the plain word.
  s.group.memberPrivacy = QStringLiteral("hideId");
  EXPECT_EQ(group_members::rowText(s, member("x", 20), kNow).subtitle, L(u"群成员"));
  // With the ID hidden, a running mute takes the whole subtitle, without the ID part and the dot
  // that joined the two above.
  EXPECT_EQ(group_members::rowText(s, member("x", 20, "X", endSeconds), kNow).subtitle,
            mute_time::muteStatus(endSeconds * 1000, kNow));
  // A level outside the known values falls under the thresholds.
  EXPECT_EQ(group_members::rowText(s, member("x", 99999), kNow).role, L(u"群主"));
  EXPECT_EQ(group_members::rowText(s, member("x", -5), kNow).role, L(u"成员"));
}

TEST(MemberRules, MuteToastsNameTheChosenLength) {
  // 946,080,000 seconds are 30 years of 365 days, and that length gets the toast without a
  // duration.
  EXPECT_EQ(group_members::muteToast(946'080'000), L(u"已禁言"));
  // 604,800 seconds are 7 days, so the toast names one week.
  EXPECT_EQ(group_members::muteToast(604'800), l10n::L(QStringLiteral("已禁言 %s"), L(u"1 周")));
  // 1234 seconds has no wording of its own here and is named with the word for a permanent mute.
  EXPECT_EQ(group_members::muteToast(1234), l10n::L(QStringLiteral("已禁言 %s"), L(u"永久")));
}

// --------------------------------------------------------------- the view

class MemberListViewTest : public ::testing::Test {
 protected:
  void SetUp() override { info_pages_test::useLightChinese(); }
  // Starts at kNow, so mute ends written relative to kNow are relative to the view's own time as
  // well. Each test gets a new fixture and with it a clock set back to the start.
  FakeClock clock{kNow};
};

TEST_F(MemberListViewTest, AMutedRowDropsItsBadgeWhenTheMuteEndsWithoutAReload) {
  Standing s;
  s.group.memberPrivacy = QStringLiteral("open");
  MemberListView::Rows rows;
  // The view passes the time in on each call, which lets the same row give other words later
  // without new members. The Standing is captured by value, so the callback keeps its own copy.
  rows.textOf = [s](const GroupMember& m, qint64 now) { return group_members::rowText(s, m, now); };
  MemberListView view(rows, clock);
  view.resize(400, 500);
  // Ends in 90 s, given in seconds; a second member is muted for good.
  view.setMembers({member("a", 20, "A", kNow / 1000 + 90), member("b", 20, "B", kNow + 400LL * 86'400'000),
                   member("c", 20, "C")});
  view.show();
  info_pages_test::settle();
  EXPECT_TRUE(view.shown(0).muted);
  EXPECT_TRUE(view.ticking());
  const int before = view.layouts();
  // Takes a's mute from 90 seconds left to 60. It still runs, but its words change, which shows up
  // as a higher layout count.
  clock.advance(std::chrono::seconds(30));
  info_pages_test::settle();
  EXPECT_GT(view.layouts(), before) << "the countdown's words were laid out again";
  // 30 + 61 = 91 seconds have passed, one more than a's mute lasts. setMembers isn't called again,
  // so the change can only come from the view's own ticking.
  clock.advance(std::chrono::seconds(61));
  info_pages_test::settle();
  EXPECT_FALSE(view.shown(0).muted);
  EXPECT_EQ(view.shown(0).subtitle, l10n::L(QStringLiteral("用户 ID %s"), QStringLiteral("a")));
  // What is left is a mute for good: nothing to count down.
  EXPECT_TRUE(view.shown(1).muted);
  EXPECT_FALSE(view.ticking());
}

TEST_F(MemberListViewTest, ALongNameWithDirectionMarksLeavesTheRoleInItsPlace) {
  MemberListView::Rows rows;
  rows.textOf = [](const GroupMember& m, qint64 now) { return group_members::rowText({}, m, now); };
  MemberListView view(rows, clock);
  view.resize(400, 200);
  // A right-to-left override, 600 Hebrew letters and a right-to-left mark. The override isn't
  // closed inside the name, so drawn in one run with the role word it could reorder that word too,
  // and the length alone would push it out of the row.
  const QString flipped = QChar(0x202E) + QString(600, QChar(u'א')) + QChar(0x200F);
  // The second row has the same role and a short name, and serves as the measure for the first.
  view.setMembers({member("a", 60, flipped), member("b", 60, "b")});
  view.show();
  info_pages_test::settle();
  const QImage image = view.grab().toImage();
  const QColor accent = Zk::accent(*app_theme::currentTheme());
  // The role word sits at the row's end in both rows alike.
  const auto roleInk = [&](int row) {
    const QRect r = view.rowRect(row);
    // Counts the pixels close to the accent colour in a strip 70 wide at the row's right end,
    // where the role word is drawn.
    return picture_probes::countNear(image, QRect(r.right() - 70, r.top(), 70, r.height()), accent, 60);
  };
  // Makes sure the plain row has ink at all; without this, two empty strips would agree and the
  // next check would pass on nothing.
  EXPECT_GT(roleInk(1), 10);
  // A quarter of the plain row's count is allowed as difference: with 40 pixels there, 30 to 50
  // pass. The count is compared rather than the picture, so small shifts in drawing don't matter.
  EXPECT_NEAR(roleInk(0), roleInk(1), roleInk(1) / 4);
}

TEST_F(MemberListViewTest, KeysMoveTheFocusTapAndOpenTheMenu) {
  QStringList taps, menus;
  MemberListView::Rows rows;
  rows.textOf = [](const GroupMember& m, qint64 now) { return group_members::rowText({}, m, now); };
  rows.onTap = [&taps](const GroupMember& m) { taps << m.userID; };
  // The anchor is a single point rather than the row's rectangle, checked on each menu request
  // because the expectation sits in the callback.
  rows.onMenu = [&menus](const GroupMember& m, QRect anchor) {
    EXPECT_EQ(anchor.size(), QSize(1, 1));
    menus << m.userID;
  };
  MemberListView view(rows, clock);
  // Ten rows don't fit into a height of 150, so moving the focus down has to scroll.
  view.resize(400, 150);
  QList<GroupMember> many;
  for (int i = 0; i < 10; ++i) many << member(QStringLiteral("u%1").arg(i), 20);
  view.setMembers(many);
  view.show();
  view.setFocus();
  info_pages_test::settle();
  // sendEvent delivers straight to the view and returns once the key is handled, so the results
  // can be compared right after the calls.
  const auto key = [&view](int k, Qt::KeyboardModifiers mods = {}) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QCoreApplication::sendEvent(&view, &press);
  };
  // Nothing is focused at first: the first Down lands on row 0, the next two on rows 1 and 2, and
  // Return then taps u2.
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  EXPECT_EQ(taps, QStringList({"u2"}));
  EXPECT_GT(view.scrollY(), 0) << "the focused row came into view";
  // Shift+F10 and the Menu key both ask for the focused row's menu: first on u2, then, after one
  // step up, on u1.
  key(Qt::Key_F10, Qt::ShiftModifier);
  key(Qt::Key_Up);
  key(Qt::Key_Menu);
  EXPECT_EQ(menus, QStringList({"u2", "u1"}));
  // A click taps the row under the pointer.
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.rowRect(1).center());
  EXPECT_EQ(taps.last(), QStringLiteral("u1"));
}

// --------------------------------------------------------- end to end

// Amy owns a group with Bob, Cat and Dan, all plain members at the start.
class GroupMembersTest : public GroupInfoFixture {
 protected:
  // Dan's account has to exist before the group is made, since its ID goes into the member list.
  // The group is then read back, so room holds what the service stored rather than what the create
  // call returned.
  void SetUp() override {
    GroupInfoFixture::SetUp();
    dan = account(QStringLiteral("dan"));
    SocialApi owner(netLine, amy);
    room = runTask(owner.createGroup({bob.userID, cat.userID, dan.userID}, QStringLiteral("crew")));
    room = runTask(owner.findGroup(room.groupID)).value();
  }

  // Saves as Amy, the owner, and reads the group back into room. The change is applied to the
  // group that saveGroupPrefs hands in, so settings not named in the change stay as they are.
  void setPolicy(GroupRoomChange change) {
    runTask(SocialApi(netLine, amy).saveGroupPrefs(room.groupID, [change](const GroupRoom& g) { return g.copyWith(change); }));
    room = fresh();
  }
  // Set by Amy and finished on return. It doesn't refresh room; browse() reads the group again for
  // itself, so call this before it.
  void makeAdmin(const Session& who) { runTask(SocialApi(netLine, amy).setMemberRole(room.groupID, who.userID, true)); }

  // The page for `who`, and its member browser opened and loaded.
  MemberBrowser* browse(const Session& who) {
    // fresh() brings in the roles and policies set so far. The page is kept in the fixture because
    // tests close it themselves before they browse as someone else.
    page = open(who, inputs(who, fresh()));
    page->openMembers();
    settle();
    auto* browser = qobject_cast<MemberBrowser*>(top());
    // An EXPECT, because gtest's ASSERT can't be used in a function that returns a value. A null
    // goes back to the caller, so each test asserts on the result first.
    EXPECT_NE(browser, nullptr);
    if (browser) EXPECT_TRUE(spinUntil([browser] { return !browser->loading(); }));
    settle();
    return browser;
  }
  // Reads the rows the view holds now, in their order, so a privacy limit or a search shows in the
  // result.
  static QStringList shownIDs(MemberBrowser* b) {
    QStringList out;
    for (const GroupMember& m : b->list()->members()) out << m.userID;
    return out;
  }
  // Gives -1 for a user without a row. Look the row up again after a reload, because a changed
  // role can move it.
  static int rowOf(MemberBrowser* b, const QString& userID) {
    const auto& list = b->list()->members();
    for (int i = 0; i < list.size(); ++i) {
      if (list[i].userID == userID) return i;
    }
    return -1;
  }
  // The ASSERT leaves only this helper when the row is missing; the test itself goes on. menuAt
  // takes a global point, hence the mapping.
  void menuOn(MemberBrowser* b, const Session& who) {
    const int row = rowOf(b, who.userID);
    ASSERT_GE(row, 0);
    b->list()->menuAt(b->list()->mapToGlobal(b->list()->rowRect(row).center()));
    settle();
  }
  void tapOn(MemberBrowser* b, const Session& who) {
    const int row = rowOf(b, who.userID);
    ASSERT_GE(row, 0);
    QTest::mouseClick(b->list(), Qt::LeftButton, {}, b->list()->rowRect(row).center());
    settle();
  }
  // Menus and confirmations may appear some turns of the event loop later, so this waits for a
  // button with the label before pressing it. It finds buttons by text alone, in whatever the
  // window shows at that moment.
  void press(const QString& label) {
    ASSERT_TRUE(spinUntil([&] {
      settle();
      return button(window->get(), label) != nullptr;
    })) << label.toStdString();
    ASSERT_TRUE(answer(window->get(), label));
    settle();
  }
  QString toast() const { return zk_style::testing::toastShown(window->get()).value_or(QString()); }
  // Asks the service, not the browser, so it shows whether a change was really stored. -1 means
  // the user is no longer in the group.
  qint64 levelOf(const Session& who) {
    for (const GroupMember& m : runTask(SocialApi(netLine, amy).members(room.groupID))) {
      if (m.userID == who.userID) return m.roleLevel;
    }
    return -1;
  }
  // A user who isn't in the group gives a default GroupMember, whose userID is empty; the removal
  // test relies on that.
  GroupMember memberOf(const Session& who) {
    for (const GroupMember& m : runTask(SocialApi(netLine, amy).members(room.groupID))) {
      if (m.userID == who.userID) return m;
    }
    return {};
  }

  Session dan;
  QPointer<GroupInfoPage> page;
};

TEST_F(GroupMembersTest, TheOwnerMakesAnAdminThroughTheMenuAndTheBrowserReloads) {
  MemberBrowser* b = browse(amy);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(shownIDs(b).first(), amy.userID) << "the owner heads the list";
  menuOn(b, bob);
  press(L(u"设为管理员"));
  EXPECT_TRUE(spinUntil([&] { return toast() == L(u"已设为管理员"); }));
  EXPECT_EQ(levelOf(bob), 60);
  // The toast alone doesn't prove the reload is done, so the row's new role is awaited separately
  // before its position is checked.
  EXPECT_TRUE(spinUntil([&] { return b->list()->shown(rowOf(b, bob.userID)).role == L(u"管理员"); }));
  EXPECT_EQ(rowOf(b, bob.userID), 1) << "reloaded in the page's order: the admin after the owner";
}

TEST_F(GroupMembersTest, AnAdminRemovesAMemberOnlyAfterBothConfirmations) {
  makeAdmin(bob);
  GroupRoomChange change;
  // Under the "owner" policy an admin's menu has no kick entry, so the policy must let admins in
  // before Bob's browser opens.
  change.kickPolicy = QStringLiteral("admin");
  setPolicy(change);
  MemberBrowser* b = browse(bob);
  ASSERT_NE(b, nullptr);
  const int kicksBefore = http.count(QStringLiteral("/group/kick_member"));
  menuOn(b, cat);
  press(L(u"踢出群聊"));
  press(L(u"踢出"));
  // The second step refused: no call, no reload.
  const int loads = http.count(QStringLiteral("/group/get_group_member_list"));
  // Refuses at the second question, after the first was accepted. Both counts were taken before
  // this, so a call sent by either step would show.
  press(L(u"取消"));
  EXPECT_EQ(http.count(QStringLiteral("/group/kick_member")), kicksBefore);
  EXPECT_EQ(http.count(QStringLiteral("/group/get_group_member_list")), loads);
  EXPECT_NE(rowOf(b, cat.userID), -1);

  menuOn(b, cat);
  press(L(u"踢出群聊"));
  // Both questions carry the same button label, so this press answers the first and the next one
  // the second.
  press(L(u"踢出"));
  press(L(u"踢出"));
  EXPECT_TRUE(spinUntil([&] { return toast() == L(u"已踢出群聊"); }));
  EXPECT_TRUE(spinUntil([&] { return rowOf(b, cat.userID) == -1; }));
  EXPECT_EQ(memberOf(cat).userID, QString());
}

TEST_F(GroupMembersTest, AnAdminMutesForAWeekThenUnmutesAndForeverToastsPlainly) {
  makeAdmin(bob);
  MemberBrowser* b = browse(bob);
  ASSERT_NE(b, nullptr);
  menuOn(b, dan);
  press(L(u"独立禁言"));
  press(L(u"1 周"));
  EXPECT_TRUE(spinUntil([&] { return toast() == l10n::L(QStringLiteral("已禁言 %s"), L(u"1 周")); }));
  EXPECT_TRUE(spinUntil([&] { return b->list()->shown(rowOf(b, dan.userID)).muted; }));
  // Compared with the machine's real time, because the end is set by the running service and not
  // by a fake clock.
  EXPECT_GT(memberOf(dan).muteEndMs(), QDateTime::currentMSecsSinceEpoch());

  menuOn(b, dan);
  press(L(u"解除禁言"));
  EXPECT_TRUE(spinUntil([&] { return toast() == L(u"已解除禁言"); }));
  EXPECT_TRUE(spinUntil([&] { return !b->list()->shown(rowOf(b, dan.userID)).muted; }));

  // Cat is used here so that Dan's earlier mute and its lifting can't colour the result.
  menuOn(b, cat);
  press(L(u"独立禁言"));
  press(L(u"永久"));
  EXPECT_TRUE(spinUntil([&] { return toast() == L(u"已禁言"); }));
}

TEST_F(GroupMembersTest, PrivacyHidesTheOthersOrShowsOnlyTheStaff) {
  makeAdmin(bob);
  GroupRoomChange hidden;
  hidden.memberPrivacy = QStringLiteral("hidden");
  setPolicy(hidden);
  MemberBrowser* b = browse(cat);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->centredText(), L(u"群主设置了不显示其他成员"));
  EXPECT_FALSE(b->searchField()->isVisible());
  // The browser lies on top of the page, so it goes first, then the page; the next browse() then
  // starts on a clean stack.
  PageStack::closePage(b);
  PageStack::closePage(page);
  settle();

  GroupRoomChange staff;
  staff.memberPrivacy = QStringLiteral("staff");
  setPolicy(staff);
  b = browse(cat);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->staffLineShown());
  // Cat herself is missing from the list as well: only the owner and the admin stay, in that
  // order.
  EXPECT_EQ(shownIDs(b), QStringList({amy.userID, bob.userID}));
  b->setQuery(QStringLiteral("nobody"));
  EXPECT_EQ(b->centredText(), L(u"没有找到"));
}

TEST_F(GroupMembersTest, ANonFriendsProfileIsRefusedToAMemberButOpensForAnAdmin) {
  makeAdmin(bob);
  GroupRoomChange noIds;
  noIds.memberPrivacy = QStringLiteral("hideId");
  setPolicy(noIds);
  MemberBrowser* b = browse(cat);
  ASSERT_NE(b, nullptr);
  tapOn(b, dan);
  EXPECT_EQ(toast(), L(u"群主已设置禁止访问非好友成员资料"));
  // The refusal leaves the browser on top; no profile page was opened behind the toast.
  EXPECT_EQ(top(), b);
  PageStack::closePage(b);
  PageStack::closePage(page);
  settle();

  b = browse(bob);
  ASSERT_NE(b, nullptr);
  tapOn(b, dan);
  auto* peer = qobject_cast<PeerPage*>(top());
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->person().userID, dan.userID);
}

TEST_F(GroupMembersTest, TheBrowserClosedWhileItsListLoadsTakesNothingIn) {
  // Opened by hand because browse() waits for loading to end, which a held list request would
  // prevent.
  page = open(amy, inputs(amy, fresh()));
  const QString path = QStringLiteral("/group/get_group_member_list");
  // Set once the page is open and before the browser is, so that the browser's own list request is
  // the one caught.
  http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
  page->openMembers();
  settle();
  QPointer<MemberBrowser> b = qobject_cast<MemberBrowser*>(top());
  ASSERT_TRUE(b);
  ASSERT_TRUE(spinUntil([&] { return holding(path); }));
  EXPECT_TRUE(b->loading());
  PageStack::closePage(b);
  // Stops holding first, so that a request sent after the release isn't caught in turn.
  http.hold = {};
  passHeld(path);
  settle();
  EXPECT_FALSE(b) << "gone, and nothing resumed into it";
  EXPECT_EQ(top(), page.data());
}

TEST_F(GroupMembersTest, AFailedActionToastsTheErrorAndReloadsNothing) {
  MemberBrowser* b = browse(amy);
  ASSERT_NE(b, nullptr);
  // Returning nullopt leaves a request to the service; only the mute call gets this made-up
  // answer. Its HTTP status is 200 and the refusal sits in errCode, so the error must be read from
  // the body.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QStringLiteral("/group/mute_group_member"))) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":1002,"errMsg":"NoPermissionError"})"};
  };
  const int loads = http.count(QStringLiteral("/group/get_group_member_list"));
  menuOn(b, dan);
  press(L(u"独立禁言"));
  press(L(u"1 小时"));
  EXPECT_TRUE(spinUntil([&] { return !toast().isEmpty(); }));
  // The toast's exact wording is left open; it must merely be something other than the success
  // line.
  EXPECT_NE(toast(), l10n::L(QStringLiteral("已禁言 %s"), L(u"1 小时")));
  settle();
  EXPECT_EQ(http.count(QStringLiteral("/group/get_group_member_list")), loads);
  EXPECT_FALSE(b->list()->shown(rowOf(b, dan.userID)).muted);
}

TEST_F(GroupMembersTest, TheBrowserClosedWhileAnActionIsHeldToastsAndReloadsNothing) {
  MemberBrowser* b = browse(amy);
  ASSERT_NE(b, nullptr);
  const QString path = QStringLiteral("/group/mute_group_member");
  // Only the mute call is caught, so the menu and the choice of a length run as usual up to the
  // moment the call goes out.
  http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
  menuOn(b, dan);
  press(L(u"独立禁言"));
  press(L(u"10 分钟"));
  ASSERT_TRUE(spinUntil([&] { return holding(path); }));
  const int loads = http.count(QStringLiteral("/group/get_group_member_list"));
  // The answer comes while the closed page may still be on its way out.
  PageStack::closePage(b);
  http.hold = {};
  passHeld(path);
  settle();
  EXPECT_EQ(http.count(QStringLiteral("/group/get_group_member_list")), loads);
  // The mute succeeds at the service, but the browser that asked for it is closed, so nobody
  // reports it.
  EXPECT_EQ(toast(), QString());
}

}  // namespace
