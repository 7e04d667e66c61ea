// The privacy page against the local service: each card shows once its
// value is known, each write sends only a change and only what it owns,
// and the home learns a new last-seen visibility even after the close.
#include "account_pages_fixture.h"
#include "core/seen_api.h"
#include "social/social_pages_privacy.h"
#include "social/stranger.h"

namespace {

using account_pages_test::PagesTest;

// Opens the privacy page over a recording HTTP layer that can hold a request, answer it itself or
// pass it on. Tests tap rows by object name, then compare the requests counted, the values the
// page shows, what the service has stored and what the home was told.
class PrivacyTest : public PagesTest {
 protected:
  // The two policies are handed in, while the message permission and the last-seen visibility have
  // to be fetched. Pass known as false when those answers will not come, or the wait for both
  // fails.
  PrivacyPage* open(const Session& me, QString policy, QString invite = QStringLiteral("open"),
                    bool known = true) {
    PrivacyPage::Inputs in{SocialApi(netLine, me), netLine, true, std::move(policy), std::move(invite), {}, {}};
    in.momentsPrivacy = [] { return new QWidget; };
    // The list belongs to the fixture and not to the page, so a report that arrives after the page
    // is gone is still recorded.
    in.onSeenChanged = [this](SeenPrivacy p) { told << p; };
    page = new PrivacyPage(std::move(in));
    pushed = push(page);
    if (known) EXPECT_TRUE(wait([&] { return page->dmAllow() && page->seen(); }));
    test_support::drainEvents();
    return page;
  }
  // Needs an open page: the pointer is null once the page has been destroyed.
  ZkRow* row(const QString& name) const { return page->findChild<ZkRow*>(name); }
  void tap(const QString& name) {
    ZkRow* r = row(name);
    // Inside a helper this ends only tap() and not the calling test, which runs on with the
    // failure recorded.
    ASSERT_TRUE(r) << name.toStdString();
    // A disabled row takes no click; its handler is not reached.
    if (r->isEnabled()) r->options().onTap();
    test_support::drainEvents();
  }
  // A request counts as soon as it is made, even while it is held back.
  int posts(const QString& path) const { return http.count(path); }

  QPointer<PrivacyPage> page;
  std::shared_ptr<social_test::Ended<std::any>> pushed;
  QList<SeenPrivacy> told;
};

TEST_F(PrivacyTest, TheStrangersNoteFollowsTheAddPolicyAndThePermission) {
  const Session me = account(QStringLiteral("amy"));
  open(me, QStringLiteral("closed"));
  // A new account lets everyone write, and with the add policy closed that combination shows the
  // note. Narrowing the permission to friends removes it.
  EXPECT_EQ(page->dmAllow(), std::optional<DmAllow>(DmAllow::all));
  EXPECT_TRUE(page->findChild<ZkLabel*>(QStringLiteral("strangersNote")));
  tap(QStringLiteral("dm:friends"));
  ASSERT_TRUE(wait([&] { return page->dmAllow() == DmAllow::friends; }));
  test_support::drainEvents();
  EXPECT_FALSE(page->findChild<ZkLabel*>(QStringLiteral("strangersNote")));
  const int at = http.last(QStringLiteral("/dm/setting"));
  // Guards the index used on the next line in case no such request was sent.
  ASSERT_GE(at, 0);
  EXPECT_EQ(http.sent[at].body().value("allow", ""), "friends");
  // Reads the setting back through a separate call, so the check rests on the service's stored
  // value and not on the page's own state.
  EXPECT_EQ(runTask(DmApi(netLine, me).look({})).allow, DmAllow::friends);
}

TEST_F(PrivacyTest, ChoosingTheCurrentValueSendsNothing) {
  const Session me = account(QStringLiteral("amy"));
  open(me, QStringLiteral("verify"));
  // The first two are a new account's values on the service; the last two equal the policies given
  // to open().
  for (const char* name : {"dm:all", "seen:all", "addPolicy:verify", "groupInvite:open"}) tap(QString::fromUtf8(name));
  test_support::drainEvents();
  EXPECT_EQ(posts(QStringLiteral("/dm/setting")), 0);
  EXPECT_EQ(posts(QStringLiteral("/seen/setting")), 0);
  EXPECT_EQ(posts(QStringLiteral("/user/update_user_info")), 0);
  EXPECT_TRUE(told.isEmpty());
}

TEST_F(PrivacyTest, TheSwitchSendsBothPoliciesAndKeepsANicknameChangedElsewhere) {
  const Session me = account(QStringLiteral("amy"));
  // Both policies are stored first and then given to the page unchanged, so any difference found
  // at the end was made by the switch.
  runTask(SocialApi(netLine, me).updateProfile(QStringLiteral("bio"), QStringLiteral("Amy"),
                                      {.addPolicy = QStringLiteral("open"), .groupInvite = QStringLiteral("ask")}));
  open(me, QStringLiteral("open"), QStringLiteral("ask"));
  // The second client renames the account after the page opened.
  Session second = me;
  // The copy keeps the user ID but gets its own token, so both sessions act on the same account.
  second.token = service.state().issueToken(me.userID, 5, localservice::TokenInfo::Kind::Im);
  runTask(SocialApi(netLine, second).updateProfile(QStringLiteral("new bio"), QStringLiteral("Amy2")));

  // The page opened while the name was still "Amy". If its write carried the name or bio it knew
  // then, "Amy2" and the new bio would be overwritten.
  tap(QStringLiteral("findable"));
  ASSERT_TRUE(wait([&] { return !page->savingProfile() && !page->findable(); }));
  const Person stored = runTask(SocialApi(netLine, me).myself());
  EXPECT_FALSE(stored.findable);
  EXPECT_EQ(stored.addPolicy, QStringLiteral("open"));
  EXPECT_EQ(stored.groupInvite, QStringLiteral("ask"));
  EXPECT_EQ(stored.nickname, QStringLiteral("Amy2"));
  EXPECT_EQ(stored.bio, QStringLiteral("new bio"));
}

TEST_F(PrivacyTest, WhileAProfileWriteIsHeldThePolicyChoicesDoNothing) {
  const Session me = account(QStringLiteral("amy"));
  open(me, QStringLiteral("verify"));
  // Only profile writes are held, so the page's other requests run as usual.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/user/update_user_info"); };
  tap(QStringLiteral("groupInvite:closed"));
  ASSERT_TRUE(wait([&] { return posts(QStringLiteral("/user/update_user_info")) == 1; }));
  EXPECT_TRUE(page->savingProfile());
  EXPECT_FALSE(row(QStringLiteral("findable"))->isEnabled());
  // Calling save() directly goes round the disabled rows and shows that the page itself refuses a
  // second write while one is under way.
  page->save(std::nullopt, QStringLiteral("closed"), std::nullopt);
  page->save(false, std::nullopt, std::nullopt);
  test_support::drainEvents();
  EXPECT_EQ(posts(QStringLiteral("/user/update_user_info")), 1);
  // Shown only as confirmed.
  EXPECT_EQ(page->groupInvite(), QStringLiteral("open"));
  // The hold is lifted before the waiting request is passed, so that later profile writes are not
  // caught by it.
  http.hold = {};
  http.pass(http.last(QStringLiteral("/user/update_user_info")));
  ASSERT_TRUE(wait([&] { return !page->savingProfile(); }));
  EXPECT_EQ(page->groupInvite(), QStringLiteral("closed"));
  EXPECT_EQ(page->addPolicy(), QStringLiteral("verify"));
  EXPECT_TRUE(row(QStringLiteral("findable"))->isEnabled());
}

TEST_F(PrivacyTest, APageClosedDuringAHeldSeenWriteStillTellsTheHome) {
  const Session me = account(QStringLiteral("amy"));
  open(me, QStringLiteral("verify"));
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/seen/setting"); };
  tap(QStringLiteral("seen:none"));
  ASSERT_TRUE(wait([&] { return posts(QStringLiteral("/seen/setting")) == 1; }));
  EXPECT_FALSE(row(QStringLiteral("seen:friends"))->isEnabled());
  // The page must be destroyed while its write is still waiting; the null pointer below proves
  // that before the request is let through.
  stack->close(page);
  gone();
  EXPECT_FALSE(page);
  http.pass(http.last(QStringLiteral("/seen/setting")));
  ASSERT_TRUE(wait([&] { return !told.isEmpty(); }));
  EXPECT_EQ(told, QList<SeenPrivacy>{SeenPrivacy::none});
  // The hold is still set but matches only the path of the write, so this read gets through.
  EXPECT_EQ(runTask(SeenApi(netLine, me).look({})).me, SeenPrivacy::none);
}

TEST_F(PrivacyTest, AnUnreachableServiceLeavesTheSwitchAndThePolicyCards) {
  const Session me = account(QStringLiteral("amy"));
  // The account is created first because from here on every request is answered with a 502 and
  // none reaches the service.
  http.forward = false;
  http.answer = [](const net_client::HttpRequest&) {
    return std::optional<net_client::HttpResponse>(net_client::HttpResponse{502, QByteArray("down")});
  };
  open(me, QStringLiteral("verify"), QStringLiteral("open"), false);
  // Both reads must have been sent before the missing cards mean anything; otherwise they could be
  // absent just because nothing had been asked yet.
  ASSERT_TRUE(wait([&] { return posts(QStringLiteral("/dm")) == 1 && posts(QStringLiteral("/seen")) == 1; }));
  test_support::drainEvents();
  EXPECT_TRUE(row(QStringLiteral("findable")));
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("addPolicy")));
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("groupInvite")));
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("moments")));
  // A value that could not be read leaves its card out entirely, and the failure brings up no
  // toast.
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("dm")));
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("seen")));
  EXPECT_FALSE(toast());
}

}  // namespace
