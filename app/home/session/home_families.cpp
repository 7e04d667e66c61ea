#include "home/session/home_families.h"

#include <stdexcept>

// -- traffic
// -- session
// -- account
// -- navigation
#include "home/families/home_desk.h"
// -- sending
#include "home/families/home_cards.h"
#include "home/families/home_edit.h"
#include "home/families/home_forward.h"
#include "home/families/home_mentions.h"
#include "home/families/home_outbox.h"
#include "home/families/home_send.h"
// -- actions
#include "home/families/home_delete.h"
#include "home/families/home_message_menu.h"
#include "home/families/home_moderation.h"
#include "home/families/home_pins.h"
#include "home/families/home_reactions.h"
#include "home/families/home_thread_menu.h"
// -- neighbours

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
  mentions_ = build<Mentioning, HomeMentions>(hub, fakes.mentions);
  sending_ = build<Sending, HomeSend>(hub, fakes.sending);
  outbox_ = build<Outbox, HomeOutbox>(hub, fakes.outbox);
  cards_ = build<Cards, HomeCards>(hub, fakes.cards);
  edits_ = build<Edits, HomeEdit>(hub, fakes.edits);
  forwarding_ = build<Forwarding, HomeForward>(hub, fakes.forwarding);
  // -- actions
  threadMenu_ = build<ThreadMenu, HomeThreadMenu>(hub, fakes.threadMenu);
  pins_ = build<Pins, HomePins>(hub, fakes.pins);
  reactions_ = build<Reactions, HomeReactions>(hub, fakes.reactions);
  moderation_ = build<Moderation, HomeModeration>(hub, fakes.moderation);
  deleting_ = build<Deleting, HomeDelete>(hub, fakes.deleting);
  messageMenu_ = build<MessageMenu, HomeMessageMenu>(hub, fakes.messageMenu);
  // -- neighbours
}

HomeFamilies::~HomeFamilies() = default;
