#include "home/session/home_families.h"

#include <stdexcept>

// -- traffic
// -- session
// -- account
// -- navigation
#include "home/families/home_desk.h"
// -- sending
// -- actions
#include "home/families/home_delete.h"
#include "home/families/home_message_menu.h"
#include "home/families/home_moderation.h"
#include "home/families/home_pins.h"
#include "home/families/home_reactions.h"
#include "home/families/home_thread_menu.h"
// -- neighbours
#include "home/families/home_friends.h"

namespace {

// The fake when the test gave one, else the real family. A maker that
// hands back nothing is a broken test, not an absent family.
template <typename Port, typename Real>
std::unique_ptr<Port> build(HomePageState& hub, const FamilyFakes::Maker<Port>& fake) {
  if (!fake) return std::make_unique<Real>(hub);
  std::unique_ptr<Port> made = fake(hub);
  if (!made) throw std::logic_error("a family fake made nothing");
  return made;
}

}  // namespace

// Built in this order; each constructor only keeps the hub, so none of
// them reaches a family built after it.
HomeFamilies::HomeFamilies(HomePageState& hub, const FamilyFakes& fakes) {
  // -- traffic
  // -- session
  // -- account
  // -- navigation
  desk_ = build<DeskKeys, HomeDesk>(hub, fakes.desk);
  // -- sending
  // -- actions
  threadMenu_ = build<ThreadMenu, HomeThreadMenu>(hub, fakes.threadMenu);
  pins_ = build<Pins, HomePins>(hub, fakes.pins);
  reactions_ = build<Reactions, HomeReactions>(hub, fakes.reactions);
  moderation_ = build<Moderation, HomeModeration>(hub, fakes.moderation);
  deleting_ = build<Deleting, HomeDelete>(hub, fakes.deleting);
  messageMenu_ = build<MessageMenu, HomeMessageMenu>(hub, fakes.messageMenu);
  // -- neighbours
  friends_ = build<Friends, HomeFriends>(hub, fakes.friends);
}

HomeFamilies::~HomeFamilies() = default;
