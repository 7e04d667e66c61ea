/*
 * Fills the slots of HomeFamilies: for each one it takes the object a test supplied or builds the
 * real family, and stores it behind the interface its callers use. The same hub goes to every real
 * family and every fake, so it is both the state they share and the way they find one another
 * later. The concrete headers are needed here because the class itself knows the interfaces only
 * by forward declaration. If one slot cannot be filled the constructor throws, and the families
 * already made are destroyed by their unique_ptrs.
 */
#include "home/session/home_families.h"

#include <stdexcept>

// -- traffic
#include "home/families/home_alerts.h"
#include "home/families/home_liveness.h"
#include "home/families/home_removal.h"
#include "home/families/home_roster.h"
#include "home/families/home_staging.h"
#include "home/families/home_unread.h"
// -- session
#include "home/families/home_device.h"
#include "home/families/home_events.h"
#include "home/families/home_history.h"
#include "home/families/home_reload.h"
#include "home/families/home_standing.h"
#include "home/families/home_startup.h"
// -- account
#include "home/families/home_accounts.h"
#include "home/families/home_cover_rail.h"
#include "home/families/home_glue.h"
#include "home/families/home_read.h"
#include "home/families/home_settings.h"
#include "home/families/home_targets.h"
// -- navigation
#include "home/families/home_desk.h"
#include "home/families/home_escape.h"
#include "home/families/home_open.h"
#include "home/families/home_search.h"
#include "home/families/home_side.h"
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
#include "home/families/home_friend_sync.h"
#include "home/families/home_friends.h"
#include "home/families/home_strangers.h"
// -- groups
#include "home/families/home_group_invites.h"
#include "home/families/home_group_life.h"
#include "home/families/home_group_notices.h"
#include "home/families/home_clearing.h"
#include "home/families/home_friend_actions.h"
#include "home/families/home_info.h"

namespace {

// The fake when the test gave one, else the real family. A maker that
// hands back nothing is a broken test, not an absent family.
template <typename Port, typename Real>
std::unique_ptr<Port> build(HomePageState& hub, const FamilyFakes::Maker<Port>& fake) {
  // An empty std::function tests false, so a default FamilyFakes gives real families throughout.
  // Real must convert to Port and be constructible from the hub alone; it is later deleted through
  // Port, which therefore needs a virtual destructor.
  if (!fake) return std::make_unique<Real>(hub);
  // The maker runs while the set is half filled. Like a real constructor, it may keep the hub but
  // must not ask it for another family yet.
  std::unique_ptr<Port> made = fake(hub);
  // Checked here because the accessors dereference without looking: a null let through would fail
  // only at the first use, far from the maker that caused it.
  if (!made) throw std::logic_error("a family fake made nothing");
  return made;
}

}  // namespace

// Built in this order; each constructor only keeps the hub, so none of
// them reaches a family built after it.
HomeFamilies::HomeFamilies(HomePageState& hub, const FamilyFakes& fakes) {
  // -- traffic
  staging_ = build<Staging, HomeStaging>(hub, fakes.staging);
  // Port is spelled out and must fit the fake's return type, so pairing a slot with the maker of
  // an unrelated interface does not compile.
  unread_ = build<Unread, HomeUnread>(hub, fakes.unread);
  alerts_ = build<Alerts, HomeAlerts>(hub, fakes.alerts);
  removals_ = build<Removals, HomeRemoval>(hub, fakes.removals);
  liveness_ = build<Liveness, HomeLiveness>(hub, fakes.liveness);
  rosters_ = build<Rosters, HomeRoster>(hub, fakes.rosters);
  // -- session
  reloading_ = build<Reloading, HomeReload>(hub, fakes.reloading);
  history_ = build<History, HomeHistory>(hub, fakes.history);
  start_ = build<SessionStart, HomeStartup>(hub, fakes.start);
  events_ = build<Events, HomeEvents>(hub, fakes.events);
  standingRules_ = build<StandingRules, HomeStanding>(hub, fakes.standingRules);
  devices_ = build<Devices, HomeDevice>(hub, fakes.devices);
  // -- account
  reads_ = build<Reads, HomeRead>(hub, fakes.reads);
  targets_ = build<Targets, HomeTargets>(hub, fakes.targets);
  accounts_ = build<Accounts, HomeAccounts>(hub, fakes.accounts);
  glue_ = build<Glue, HomeGlue>(hub, fakes.glue);
  settings_ = build<SettingsSections, HomeSettings>(hub, fakes.settings);
  rail_ = build<RailSource, HomeCoverRail>(hub, fakes.rail);
  // -- navigation
  opening_ = build<Opening, HomeOpen>(hub, fakes.opening);
  escaping_ = build<Escaping, HomeEscape>(hub, fakes.escaping);
  side_ = build<SidePages, HomeSide>(hub, fakes.side);
  listSearch_ = build<ListSearch, HomeSearch>(hub, fakes.listSearch);
  // Made last in its group although the class declares it first: these assignments set the order
  // of building, the declarations set the order of teardown.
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
  friends_ = build<Friends, HomeFriends>(hub, fakes.friends);
  friendSync_ = build<FriendSync, HomeFriendSync>(hub, fakes.friendSync);
  strangers_ = build<Strangers, HomeStrangers>(hub, fakes.strangers);
  // -- groups
  groupInvites_ = build<GroupInvites, HomeGroupInvites>(hub, fakes.groupInvites);
  groupLife_ = build<GroupLife, HomeGroupLife>(hub, fakes.groupLife);
  groupNotices_ = build<GroupNotices, HomeGroupNotices>(hub, fakes.groupNotices);
  // Goes through build like the rest, so the slot is filled once the constructor returns, even
  // though its accessor hands out a pointer.
  historyClearing_ = build<HistoryClearing, HomeClearing>(hub, fakes.historyClearing);
  info_ = build<ThreadInfo, HomeInfo>(hub, fakes.info);
  // A new family needs its line here as well as a forward declaration, a maker, a member and an
  // accessor. Without this line the member stays null and a reference accessor would dereference
  // it.
  friendActions_ = build<FriendActions, HomeFriendActions>(hub, fakes.friendActions);
}

// Defaulted here because deleting through the unique_ptrs needs the complete interface types.
// Members go in reverse order of declaration, so a family's destructor must not reach for one
// declared after it, which is already gone.
HomeFamilies::~HomeFamilies() = default;
