#include <gtest/gtest.h>

#include "home/families/home_desk.h"
#include "home/families/home_delete.h"
#include "home/families/home_friends.h"
#include "home/families/home_message_menu.h"
#include "home/families/home_moderation.h"
#include "home/families/home_pins.h"
#include "home/families/home_reactions.h"
#include "home/families/home_thread_menu.h"
#include "home/session/home_families.h"
#include "home_fixture.h"

namespace {

class FamiliesTest : public home_fixture::HomeTest {
 protected:
  std::unique_ptr<HomePageState> build(HomeEnvironment env) {
    return std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                           std::move(env));
  }
};

// A hub built with no stand-ins holds the real family behind every
// interface; a stand-in replaces only its own.
TEST_F(FamiliesTest, TheHubBuildsEveryRealFamilyAndTakesStandInsOneByOne) {
  {
    auto hub = make(QStringLiteral("me"));
    HomeFamilies& f = hub->families();
    EXPECT_NE(dynamic_cast<HomeDesk*>(&f.desk()), nullptr);
    EXPECT_NE(dynamic_cast<HomeThreadMenu*>(&f.threadMenu()), nullptr);
    EXPECT_NE(dynamic_cast<HomePins*>(&f.pins()), nullptr);
    EXPECT_NE(dynamic_cast<HomeReactions*>(&f.reactions()), nullptr);
    EXPECT_NE(dynamic_cast<HomeModeration*>(&f.moderation()), nullptr);
    EXPECT_NE(dynamic_cast<HomeDelete*>(&f.deleting()), nullptr);
    EXPECT_NE(dynamic_cast<HomeMessageMenu*>(&f.messageMenu()), nullptr);
    EXPECT_NE(dynamic_cast<HomeFriends*>(&f.friends()), nullptr);
  }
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
  env.fakes.desk = [](HomePageState&) { return std::unique_ptr<DeskKeys>(); };
  EXPECT_THROW(build(std::move(env)), std::logic_error);
}

}  // namespace
