// The group information page against the local service, seen by the
// group's owner Amy, its admin Bob and its member Cat: what each one is
// shown for each invitation policy and group type, the rows that wait for
// the member list or the link, and what the header and notice rows read.
#include <gtest/gtest.h>

#include "group_info_fixture.h"
#include "kit/zk_style.h"
#include "social/info_pages_parts.h"
#include "social/info_pages_group_rules.h"

namespace {

using namespace group_info_test;
using test_support::spinUntil;

// Opens the information page for a chosen session and reads it back through its named rows, while
// other tests call the info_pages_group functions directly on hand-built values. Page tests that
// depend on timing set http.hold before opening, because the page starts its loads as it opens.
// They then wait on loadsRunning or holding, look at the half-loaded page, and let the requests go
// with passHeld or refuseHeld. Settling before each look lets the page finish its rebuilding.
// Loops close their page at the end of a pass, so the next case starts with a new one.
const QString kLink = QStringLiteral("/svc/group/link");
// Compared with the end of the request path. The same string picks the request to hold and later
// names it to holding, passHeld and refuseHeld.
const QString kMembers = QStringLiteral("/group/get_group_member_list");

class GroupInfoPageTest : public GroupInfoFixture {};

// Which of the page's controls are there.
struct Shown {
  // Filled by position, both in shownOn and in the expected value of the role test. The order must
  // stay the same in all three places: two swapped flags would still compile.
  bool avatarMenu, invite, link, sendCard, share, type, reset, profile, photo, permissions, muteAll;
  QString last;
  // Compares every field, the title of the last row included, so a single EXPECT_EQ covers the
  // whole table.
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by its name and argument type, so it has to stay in the namespace of
// Shown. It names each flag in a failure message, where the raw bytes would say nothing.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "avatar " << s.avatarMenu << " invite " << s.invite << " link " << s.link << " card " << s.sendCard
      << " share " << s.share << " type " << s.type << " reset " << s.reset << " profile " << s.profile << " photo "
      << s.photo << " permissions " << s.permissions << " muteAll " << s.muteAll << " last "
      << s.last.toStdString();
}

// Reads the widgets rather than the page's state, so a control counts only if it was really built.
Shown shownOn(GroupInfoPage* page) {
  auto* ring = page->findChild<QWidget*>(QStringLiteral("groupAvatar"));
  // The pointing hand is taken as the sign that the avatar opens a menu; a page without the ring
  // counts as having none.
  return {ring && ring->cursor().shape() == Qt::PointingHandCursor,
          actionLabels(page).contains(L(u"邀请")),
          row(page, "groupLink") != nullptr,
          row(page, "groupSendCard") != nullptr,
          row(page, "groupShare") != nullptr,
          row(page, "groupType") != nullptr,
          row(page, "groupReset") != nullptr,
          row(page, "groupProfile") != nullptr,
          row(page, "groupPhoto") != nullptr,
          row(page, "groupPermissions") != nullptr,
          row(page, "groupMuteAll") != nullptr,
          rowTitle(page, "groupLeave")};
}

// Runs 3 types by 3 policies by 3 roles, 27 pages in all, and compares each with a table worked
// out from the rules below.
TEST_F(GroupInfoPageTest, EachRoleSeesTheControlsOfItsPolicyAndType) {
  enum class Type { privateGroup, publicWithCode, publicWithoutCode };
  enum class Role { owner, admin, member };
  // Indexed by int(role), so the order must follow the Role enum.
  const Session* viewers[] = {&amy, &bob, &cat};
  for (const Type type : {Type::privateGroup, Type::publicWithCode, Type::publicWithoutCode}) {
    const bool isPublic = type != Type::privateGroup;
    // The service gets the same type as the record below, so the link answer has nothing to
    // correct here.
    runTask(InviteApi(netLine, amy).groupMode(room.groupID, isPublic));
    // Without a code the link answer never comes.
    http.hold = [type](const net_client::HttpRequest& r) {
      // The type is captured by value because the hold stays set after the loop variable is gone.
      return type == Type::publicWithoutCode && r.url.path().endsWith(kLink);
    };
    for (const QString& policy : {QStringLiteral("owner"), QStringLiteral("admin"), QStringLiteral("all")}) {
      for (const Role role : {Role::owner, Role::admin, Role::member}) {
        SCOPED_TRACE(testing::Message() << "type " << int(type) << " policy " << policy.toStdString() << " role "
                                        << int(role));
        GroupRoom g = room;
        g.isPublic = isPublic;
        g.invitePolicy = policy;
        const Session& who = *viewers[int(role)];
        auto* page = open(who, inputs(who, g), false);
        // With the link held, one load stays open for good, so waiting for 0 would never end; the
        // other types must reach 0.
        ASSERT_TRUE(spinUntil([&] { return page->loadsRunning() == (type == Type::publicWithoutCode ? 1 : 0); }));
        settle();
        // The control table: invitations by policy, the link only with a
        // code, the type and reset rows and the whole-group mute for the
        // owner, the group's settings for staff.
        const bool owner = role == Role::owner;
        const bool staff = role != Role::member;
        // For policy "admin" this gives true for Amy and Bob and false for Cat; for "owner" only
        // Amy is left.
        const bool invite = policy == u"all" || (policy == u"admin" && staff) || owner;
        const bool linked = type == Type::publicWithCode;
        // A public group without a code shows neither link, share nor card row, even to the owner:
        // linked is false, and the card needs a private group.
        const Shown expected{staff,  invite, linked, !isPublic && invite, linked, owner, owner, staff, staff, staff,
                             owner,  owner ? L(u"解散群组") : L(u"退出群组")};
        EXPECT_EQ(shownOn(page), expected);
        EXPECT_TRUE(actionLabels(page).contains(L(u"成员")));
        // These three rows must be there for every role, policy and type, so they are checked
        // apart from the table.
        EXPECT_EQ(row(page, "groupNotice") != nullptr && row(page, "groupPins") != nullptr &&
                      row(page, "groupAutoDelete") != nullptr,
                  true);
        PageStack::closePage(page);
        settle();
      }
    }
  }
}

// Ownership can come from the record's ownerUserID or from the role level in the member list.
// While the list is held only the record speaks, so Amy is treated as an ordinary member.
TEST_F(GroupInfoPageTest, AnOwnerByLevelAloneGainsTheOwnersRowsWhenTheMembersArrive) {
  // The record names Bob, but the service holds Amy as owner.
  GroupRoom g = room;
  g.ownerUserID = bob.userID;
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(kMembers); };
  auto* page = open(amy, inputs(amy, g), false);
  // The held list is the one load left, so whatever is absent now can only be waiting for the
  // members.
  ASSERT_TRUE(spinUntil([&] { return holding(kMembers) && page->loadsRunning() == 1; }));
  settle();
  EXPECT_EQ(row(page, "groupType"), nullptr);
  EXPECT_EQ(row(page, "groupProfile"), nullptr);
  EXPECT_EQ(rowTitle(page, "groupLeave"), L(u"退出群组"));
  passHeld(kMembers);
  ASSERT_TRUE(spinUntil([&] { return page->loadsRunning() == 0; }));
  settle();
  EXPECT_NE(row(page, "groupType"), nullptr);
  EXPECT_NE(row(page, "groupReset"), nullptr);
  EXPECT_NE(row(page, "groupMuteAll"), nullptr);
  EXPECT_EQ(rowTitle(page, "groupLeave"), L(u"解散群组"));
  // Owner first, then the admin, then the member.
  ASSERT_EQ(page->members().size(), 3);
  // The list is sorted by role level, not by the record: Amy comes first although the record names
  // Bob.
  EXPECT_EQ(page->members()[0].userID, amy.userID);
  EXPECT_EQ(page->members()[1].userID, bob.userID);
}

TEST_F(GroupInfoPageTest, TheLinkAndShareRowsComeWithTheCodeAndTheAnsweredTypeCorrectsTheCopy) {
  runTask(InviteApi(netLine, amy).groupMode(room.groupID, true));
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(kLink); };
  // The record still calls the group private.
  auto* page = open(cat, inputs(cat, room), false);
  ASSERT_TRUE(spinUntil([&] { return holding(kLink) && page->loadsRunning() == 1; }));
  settle();
  EXPECT_EQ(row(page, "groupLink"), nullptr);
  EXPECT_EQ(row(page, "groupShare"), nullptr);
  passHeld(kLink);
  ASSERT_TRUE(spinUntil([&] { return page->loadsRunning() == 0; }));
  settle();
  // Exactly one report to the opener. The next two checks cover the reported copy and the page's
  // own, which must both turn public.
  ASSERT_EQ(changed.size(), 1);
  EXPECT_TRUE(changed[0].isPublic);
  EXPECT_TRUE(page->group().isPublic);
  ASSERT_NE(row(page, "groupLink"), nullptr);
  EXPECT_NE(row(page, "groupShare"), nullptr);
  EXPECT_EQ(row(page, "groupSendCard"), nullptr);
  // The code is made by the service, so the test compares with what the page holds instead of a
  // fixed value.
  EXPECT_TRUE(row(page, "groupLink")->options().subtitle.endsWith(QStringLiteral("?group=") + page->code()));
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("groupLinkQr")));
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("groupLinkCopy")));
}

TEST_F(GroupInfoPageTest, AnEmptyCodeGivesNoLinkAndACodeStaysInsideTheQuery) {
  GroupRoom g = room;
  g.isPublic = true;
  // No code gives an empty string, not a link with an empty query.
  EXPECT_EQ(info_pages_group::groupLink(endpoints, g, QString()), QString());
  // Unescaped, the "&" would start a second parameter and the "#" would start the fragment,
  // cutting the code down to "a b".
  const QString odd = info_pages_group::groupLink(endpoints, g, QStringLiteral("a b&c=d#e"));
  EXPECT_TRUE(odd.endsWith(QStringLiteral("?group=a%20b%26c%3Dd%23e"))) << odd.toStdString();
  // Shows that the host comes from the endpoints handed in.
  const Endpoints other({QStringLiteral("https://a.example"), QStringLiteral("a.example"), QStringLiteral("a.example")});
  EXPECT_EQ(info_pages_group::groupLink(other, g, QStringLiteral("abc")), QStringLiteral("https://a.example/?group=abc"));
  // A private group gets no link even when a code is given.
  g.isPublic = false;
  EXPECT_EQ(info_pages_group::groupLink(endpoints, g, QStringLiteral("abc")), QString());
}

TEST_F(GroupInfoPageTest, AColourIndexOutsideThePaletteColoursFromTheName) {
  struct Case {
    qint64 index;
    std::optional<int> colour;
  };
  // Both ends of the range, 0 and 6, and the first value outside on each side, -1 and 7.
  const Case cases[] = {{-1, std::nullopt}, {0, 0}, {6, 6}, {7, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    GroupRoom g = room;
    g.colorIndex = c.index;
    EXPECT_EQ(info_pages_group::avatarColor(g), c.colour);
    auto* page = open(amy, inputs(amy, g));
    auto* face = page->findChild<QWidget*>(QStringLiteral("groupAvatarFace"));
    ASSERT_NE(face, nullptr);
    const QImage shot = face->grab().toImage();
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 4);
    const QColor want = c.colour ? Zk::avatarColors()[size_t(*c.colour)] : Zk::avatarColor(g.title());
    // The differences of the three channels are added up: 10 off in each makes 30 and passes, 20
    // off in each makes 60 and fails.
    EXPECT_LT(std::abs(centre.red() - want.red()) + std::abs(centre.green() - want.green()) +
                  std::abs(centre.blue() - want.blue()),
              40)
        << centre.name().toStdString() << " for " << want.name().toStdString();
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(GroupInfoPageTest, TheNoticeRowAndTheHeaderLineRead) {
  struct Case {
    const char* name;
    QString notification;
    int pictures;
    qint64 status;
    QString value;
    // Left empty where the case is only about the notice; the header check is then skipped.
    QString line;
  };
  // Text of nothing but white space counts as no text, so two pictures beside it read as the
  // picture label. Line breaks become single spaces and the ends are trimmed: " one\ntwo\nthree "
  // reads "one two three".
  const Case cases[] = {
      {"none", QString(), 0, 0, L(u"未设置"), L(u"私有群") + QStringLiteral(" · ") + l10n::L(QStringLiteral("%s 位成员%s"), QStringLiteral("3"), QString())},
      {"pictures only", QStringLiteral("  \n "), 2, 0, L(u"[图片]"), QString()},
      {"several lines", QStringLiteral(" one\ntwo\nthree "), 0, 0, QStringLiteral("one two three"), QString()},
      {"muted", QStringLiteral("x"), 0, 3, QStringLiteral("x"),
       L(u"私有群") + QStringLiteral(" · ") + l10n::L(QStringLiteral("%s 位成员%s"), QStringLiteral("3"), L(u" · 全员禁言"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRoom g = room;
    g.notification = c.notification;
    for (int i = 0; i < c.pictures; ++i) g.noticeImages << NoticeImage{QStringLiteral("https://x/%1.png").arg(i), 4, 4};
    g.status = c.status;
    auto* page = open(amy, inputs(amy, g));
    EXPECT_EQ(rowValue(page, "groupNotice"), c.value);
    const auto* line = page->findChild<info_pages_parts::ElidedLine*>(QStringLiteral("groupLine"));
    ASSERT_NE(line, nullptr);
    if (!c.line.isEmpty()) EXPECT_EQ(line->text(), c.line);
    // Status 3 is the whole-group mute, and the row then offers to lift it.
    EXPECT_EQ(rowTitle(page, "groupMuteAll"), c.status == 3 ? L(u"解除全员禁言") : L(u"全员禁言"));
    EXPECT_EQ(rowValue(page, "groupPins"), QStringLiteral("0"));
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(GroupInfoPageTest, ANameWithLineBreaksShowsOnOneLineAndTheIntroductionWraps) {
  GroupRoom g = room;
  g.name = QStringLiteral("<b>first</b>\nsecond");
  // 400 characters without a space, so the text can only fit the width by breaking between
  // characters.
  g.introduction = QString(400, u'长');
  auto* page = open(cat, inputs(cat, g));
  auto* title = page->findChild<info_pages_parts::ElidedLine*>(QStringLiteral("groupTitle"));
  ASSERT_NE(title, nullptr);
  // The tags and the line break stay in the text as typed; the height check below is what proves
  // that a single line is drawn.
  EXPECT_EQ(title->text(), g.name.trimmed());
  EXPECT_EQ(title->height(), title->sizeHint().height());
  auto* intro = page->findChild<QWidget*>(QStringLiteral("groupIntro"));
  ASSERT_NE(intro, nullptr);
  // Several lines high inside the page's width.
  EXPECT_LE(intro->width(), page->width());
  EXPECT_GT(intro->height(), 3 * title->height());
}

// The list stays empty after each refusal; what differs is the toast. The owner of a hidden group
// still gets one, since the privacy setting does not explain a refusal to her.
TEST_F(GroupInfoPageTest, ARefusedMemberListIsQuietOnlyWhereMembersAreHidden) {
  struct Case {
    const char* name;
    const Session* who;
    QString privacy;
    bool toast;
  };
  const Case cases[] = {
      {"member of a hidden group", &cat, QStringLiteral("hidden"), false},
      {"member of a staff-only group", &cat, QStringLiteral("staff"), false},
      {"member of an open group", &cat, QStringLiteral("open"), true},
      {"owner of a hidden group", &amy, QStringLiteral("hidden"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Time moves on before each case so that the toast of the third is not still up to satisfy the
    // fourth.
    clock.advance(std::chrono::seconds(5));
    settle();
    http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(kMembers); };
    GroupRoom g = room;
    g.memberPrivacy = c.privacy;
    auto* page = open(*c.who, inputs(*c.who, g), false);
    ASSERT_TRUE(spinUntil([&] { return holding(kMembers); }));
    refuseHeld(kMembers, R"({"errCode":1002,"errMsg":"NoPermissionError"})");
    ASSERT_TRUE(spinUntil([&] { return page->loadsRunning() == 0; }));
    settle();
    EXPECT_TRUE(page->members().isEmpty());
    EXPECT_EQ(zk_style::testing::toastShown().has_value(), c.toast);
    PageStack::closePage(page);
    settle();
    http.hold = {};
  }
}

TEST_F(GroupInfoPageTest, APageClosedWhileItsLoadsAreHeldTouchesNothing) {
  runTask(InviteApi(netLine, amy).groupMode(room.groupID, true));
  http.hold = [](const net_client::HttpRequest& r) {
    return r.url.path().endsWith(kMembers) || r.url.path().endsWith(kLink);
  };
  // The QPointer turns null when the page is deleted, which lets the test see that the page is
  // really gone before the answers arrive.
  QPointer<GroupInfoPage> page = open(cat, inputs(cat, room), false);
  ASSERT_TRUE(spinUntil([&] { return holding(kMembers) && holding(kLink); }));
  PageStack::closePage(page);
  settle();
  ASSERT_TRUE(page.isNull());
  // On an open page this failure could raise a toast and the link answer would report the group as
  // public, so both checks below would notice a late callback.
  refuseHeld(kMembers, R"({"errCode":500,"errMsg":"ServerInternalError"})");
  passHeld(kLink);
  settle();
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(zk_style::testing::toastShown(), std::nullopt);
}

TEST_F(GroupInfoPageTest, MembersSortByRoleThenByLowerCasedTitle) {
  auto member = [](const char* id, const char* nick, qint64 level) {
    GroupMember m;
    m.userID = QString::fromLatin1(id);
    m.nickname = QString::fromLatin1(nick);
    m.roleLevel = level;
    return m;
  };
  // Levels 100 and 60 put u5 and u3 first. Among the rest, "Anna" compares as "anna" and follows
  // "adam"; by plain character code her capital would have put her ahead.
  const QList<GroupMember> out = info_pages_group::sorted(
      {member("u1", "bert", 20), member("u2", "Anna", 20), member("u3", "zed", 60), member("u4", "", 20),
       member("u5", "Owner", 100), member("u6", "adam", 20)});
  QStringList ids;
  for (const GroupMember& m : out) ids << m.userID;
  // "u4" has no nickname and goes by its ID, which sorts after letters.
  EXPECT_EQ(ids, (QStringList{"u5", "u3", "u6", "u2", "u1", "u4"}));

  // The name given wins once trimmed. If it is blank, the viewer's own ID reads "我", a listed
  // member gives the trimmed nickname, an unknown ID stands for itself, and an empty ID stays
  // empty.
  info_pages_group::Viewer v{room, amy.userID, {member("b", " Bob ", 60)}};
  EXPECT_EQ(info_pages_group::memberName(v, QStringLiteral("  "), amy.userID), L(u"我"));
  EXPECT_EQ(info_pages_group::memberName(v, QStringLiteral(" amy "), amy.userID), QStringLiteral("amy"));
  EXPECT_EQ(info_pages_group::memberName(v, QString(), QStringLiteral("b")), QStringLiteral("Bob"));
  EXPECT_EQ(info_pages_group::memberName(v, QString(), QStringLiteral("zz")), QStringLiteral("zz"));
  EXPECT_EQ(info_pages_group::memberName(v, QString(), QString()), QString());
  EXPECT_EQ(info_pages_group::who(QStringLiteral("  ")), L(u"有人"));
}

TEST_F(GroupInfoPageTest, ThePoliciesOfClearingAllowTheOwnerAndOnlyAdminsForAdmin) {
  struct Case {
    const Session* who;
    const char* policy;
    bool allowed;
  };
  // The viewer's list holds Bob alone, so his level of 60 makes him an admin, while Cat is not
  // found and counts as none.
  const GroupMember bobAdmin{bob.userID, {}, QStringLiteral("bob"), 60, 0, {}};
  // The owner passes whatever the policy says. Bob passes for "admin" alone: even "all" does not
  // let him clear.
  const Case cases[] = {{&amy, "owner", true}, {&amy, "anything", true}, {&bob, "admin", true},
                        {&bob, "owner", false}, {&bob, "all", false},     {&cat, "admin", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    GroupRoom g = room;
    g.clearPolicy = QString::fromLatin1(c.policy);
    const info_pages_group::Viewer v{g, c.who->userID, {bobAdmin}};
    EXPECT_EQ(info_pages_group::canClearMessages(v), c.allowed);
  }
}

}  // namespace
