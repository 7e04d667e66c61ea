/*
 * Checks which concrete object stands behind each interface a home hub hands out, and what
 * replaces it. A test takes an environment from the fixture, changes its family factories if
 * needed, and builds a hub, whose construction consults those factories. An unset factory leaves
 * the real family in place, a factory that returns an object puts that object there, and one that
 * returns null makes construction throw. The results are read back through the hub's families and
 * told apart by runtime type.
 */
#include <gtest/gtest.h>

#include "home/families/home_accounts.h"
#include "home/families/home_alerts.h"
#include "home/families/home_cards.h"
#include "home/families/home_cover_rail.h"
#include "home/families/home_delete.h"
#include "home/families/home_liveness.h"
#include "home/families/home_device.h"
#include "home/families/home_events.h"
#include "home/families/home_history.h"
#include "home/families/home_desk.h"
#include "home/families/home_glue.h"
#include "home/families/home_escape.h"
#include "home/families/home_desk.h"
#include "home/families/home_edit.h"
#include "home/families/home_forward.h"
#include "home/families/home_mentions.h"
#include "home/families/home_friends.h"
#include "home/families/home_group_invites.h"
#include "home/families/home_group_life.h"
#include "home/families/home_group_notices.h"
#include "home/families/home_message_menu.h"
#include "home/families/home_moderation.h"
#include "home/families/home_open.h"
#include "home/families/home_outbox.h"
#include "home/families/home_pins.h"
#include "home/families/home_reactions.h"
#include "home/families/home_removal.h"
#include "home/families/home_roster.h"
#include "home/families/home_staging.h"
#include "home/families/home_reload.h"
#include "home/families/home_standing.h"
#include "home/families/home_startup.h"
#include "home/families/home_read.h"
#include "home/families/home_settings.h"
#include "home/families/home_targets.h"
#include "home/families/home_search.h"
#include "home/families/home_side.h"
#include "home/families/home_send.h"
#include "home/families/home_thread_menu.h"
#include "home/families/home_unread.h"
#include "home/families/home_clearing.h"
#include "home/families/home_friend_actions.h"
#include "home/families/home_info.h"
#include "home/session/home_families.h"
#include "home_fixture.h"

namespace {

// Hubs are locals of the test bodies, so they are gone before the inherited TearDown waits for the
// shared writer and closes the store.
class FamiliesTest : public home_fixture::HomeTest {
 protected:
  // Passes the environment on exactly as given. The fixture's make() would not do here: it fills
  // an unset start or reload factory with the quiet one, so the real families could not be reached
  // through it.
  std::unique_ptr<HomePageState> build(HomeEnvironment env) {
    return std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                           std::move(env));
  }
};

// A hub built with no stand-ins holds the real family behind every
// interface; a stand-in replaces only its own.
TEST_F(FamiliesTest, TheHubBuildsEveryRealFamilyAndTakesStandInsOneByOne) {
  {
    // The block destroys this hub before the next one is built, as both are wired to the same
    // rail, lock slot and window of the fixture.
    auto hub = build(liveEnvironment());
    HomeFamilies& f = hub->families();
    // The casts are on pointers, so a wrong type gives null and one failed expectation, and the
    // remaining families are still checked. A cast on the reference would throw at the first
    // mismatch.
    EXPECT_NE(dynamic_cast<HomeStaging*>(&f.staging()), nullptr);
    EXPECT_NE(dynamic_cast<HomeUnread*>(&f.unread()), nullptr);
    EXPECT_NE(dynamic_cast<HomeAlerts*>(&f.alerts()), nullptr);
    EXPECT_NE(dynamic_cast<HomeRemoval*>(&f.removals()), nullptr);
    EXPECT_NE(dynamic_cast<HomeLiveness*>(&f.liveness()), nullptr);
    EXPECT_NE(dynamic_cast<HomeRoster*>(&f.rosters()), nullptr);
    EXPECT_NE(dynamic_cast<HomeDesk*>(&f.desk()), nullptr);
    EXPECT_NE(dynamic_cast<HomeOpen*>(&f.opening()), nullptr);
    EXPECT_NE(dynamic_cast<HomeEscape*>(&f.escaping()), nullptr);
    EXPECT_NE(dynamic_cast<HomeSide*>(&f.side()), nullptr);
    EXPECT_NE(dynamic_cast<HomeSearch*>(&f.listSearch()), nullptr);
    EXPECT_NE(dynamic_cast<HomeThreadMenu*>(&f.threadMenu()), nullptr);
    EXPECT_NE(dynamic_cast<HomePins*>(&f.pins()), nullptr);
    EXPECT_NE(dynamic_cast<HomeReactions*>(&f.reactions()), nullptr);
    EXPECT_NE(dynamic_cast<HomeModeration*>(&f.moderation()), nullptr);
    EXPECT_NE(dynamic_cast<HomeDelete*>(&f.deleting()), nullptr);
    EXPECT_NE(dynamic_cast<HomeMessageMenu*>(&f.messageMenu()), nullptr);
    // This check and the one on start() need liveEnvironment(), which clears the two quiet
    // factories that environment() sets.
    EXPECT_NE(dynamic_cast<HomeReload*>(&f.reloading()), nullptr);
    EXPECT_NE(dynamic_cast<HomeHistory*>(&f.history()), nullptr);
    EXPECT_NE(dynamic_cast<HomeStartup*>(&f.start()), nullptr);
    EXPECT_NE(dynamic_cast<HomeEvents*>(&f.events()), nullptr);
    EXPECT_NE(dynamic_cast<HomeStanding*>(&f.standingRules()), nullptr);
    EXPECT_NE(dynamic_cast<HomeDevice*>(&f.devices()), nullptr);
    EXPECT_NE(dynamic_cast<HomeRead*>(&f.reads()), nullptr);
    EXPECT_NE(dynamic_cast<HomeTargets*>(&f.targets()), nullptr);
    EXPECT_NE(dynamic_cast<HomeAccounts*>(&f.accounts()), nullptr);
    EXPECT_NE(dynamic_cast<HomeGlue*>(&f.glue()), nullptr);
    EXPECT_NE(dynamic_cast<HomeSettings*>(&f.settings()), nullptr);
    EXPECT_NE(dynamic_cast<HomeCoverRail*>(&f.rail()), nullptr);
    EXPECT_NE(dynamic_cast<HomeMentions*>(&f.mentions()), nullptr);
    EXPECT_NE(dynamic_cast<HomeSend*>(&f.sending()), nullptr);
    EXPECT_NE(dynamic_cast<HomeOutbox*>(&f.outbox()), nullptr);
    EXPECT_NE(dynamic_cast<HomeCards*>(&f.cards()), nullptr);
    EXPECT_NE(dynamic_cast<HomeEdit*>(&f.edits()), nullptr);
    EXPECT_NE(dynamic_cast<HomeForward*>(&f.forwarding()), nullptr);
    EXPECT_NE(dynamic_cast<HomeFriends*>(&f.friends()), nullptr);
    EXPECT_NE(dynamic_cast<HomeGroupInvites*>(&f.groupInvites()), nullptr);
    EXPECT_NE(dynamic_cast<HomeGroupLife*>(&f.groupLife()), nullptr);
    EXPECT_NE(dynamic_cast<HomeGroupNotices*>(&f.groupNotices()), nullptr);
    // historyClearing() returns a pointer, unlike its neighbours, so a null result fails here too.
    EXPECT_NE(dynamic_cast<HomeClearing*>(f.historyClearing()), nullptr);
    EXPECT_NE(dynamic_cast<HomeInfo*>(&f.info()), nullptr);
    EXPECT_NE(dynamic_cast<HomeFriendActions*>(&f.friendActions()), nullptr);
  }
  // Its type is what the last check looks for; the answers only satisfy the interface.
  struct QuietDesk : DeskKeys {
    bool deskKey(const DeskKey&) override { return true; }
    void noteInput() override {}
  };
  HomeEnvironment env = environment();
  env.fakes.desk = [](HomePageState&) { return std::make_unique<QuietDesk>(); };
  auto hub = build(std::move(env));
  EXPECT_NE(dynamic_cast<QuietDesk*>(&hub->families().desk()), nullptr);
}

TEST_F(FamiliesTest, AFakeThatMakesNothingIsRefused) {
  HomeEnvironment env = environment();
  // The factory is set but yields null, which differs from leaving it unset: unset gives a
  // HomeDesk, as the first test shows.
  env.fakes.desk = [](HomePageState&) { return std::unique_ptr<DeskKeys>(); };
  // build() only constructs the hub, so the error has to come during construction and not at the
  // first use of the desk.
  EXPECT_THROW(build(std::move(env)), std::logic_error);
}

}  // namespace
