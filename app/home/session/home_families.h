/*
 * Owns one object per family of a home and hands each out through its interface. FamilyFakes and
 * HomeFamilies have matching slots: the constructor runs the maker of a slot when it is set,
 * builds the real family when it is not, and the accessors then return the result. Ownership stays
 * with HomeFamilies, so what the accessors return is valid only while that object lives. The slots
 * are filled during construction, and no accessor may be used before its slot has been assigned.
 */
#pragma once

#include <functional>
#include <memory>

// Declarations are enough for the references and pointers below. Code that calls into a family
// must include the header defining its interface; with this header alone it can only pass the
// reference on.
class HomePageState;

// -- traffic
class Staging;
class Unread;
class Alerts;
class Removals;
class Liveness;
class Rosters;
// -- session
class Reloading;
class History;
class SessionStart;
class Events;
class StandingRules;
class Devices;
// -- account
class Reads;
class Targets;
class Accounts;
class Glue;
class SettingsSections;
class RailSource;
// -- navigation
class DeskKeys;
class Escaping;
class ListSearch;
class Opening;
class SidePages;
// -- sending
class Mentioning;
class Sending;
class Outbox;
class Cards;
class Edits;
class Forwarding;
// -- actions
class ThreadMenu;
class Pins;
class Reactions;
class Moderation;
class Deleting;
class MessageMenu;
// -- neighbours
class Friends;
class FriendSync;
class Strangers;
// -- groups
class GroupInvites;
class GroupLife;
class GroupNotices;
class HistoryClearing;
class ThreadInfo;
class FriendActions;

// Stand-ins a test hands the hub in place of a real family. An empty entry
// builds the real one.
struct FamilyFakes {
  // A maker receives the hub and gives up ownership of what it returns. The return type is the
  // interface, so a lambda may return a unique_ptr to a derived fake and have it converted.
  // std::function requires a copyable target, so a lambda that captured a unique_ptr by move
  // cannot be stored here.
  template <typename Port>
  using Maker = std::function<std::unique_ptr<Port>(HomePageState&)>;

  // -- traffic
  Maker<Staging> staging;
  // Slots are independent: with only this entry set, unread() is the test's object while the other
  // slots hold real families working on the same hub.
  Maker<Unread> unread;
  Maker<Alerts> alerts;
  Maker<Removals> removals;
  Maker<Liveness> liveness;
  Maker<Rosters> rosters;
  // -- session
  Maker<Reloading> reloading;
  Maker<History> history;
  Maker<SessionStart> start;
  Maker<Events> events;
  Maker<StandingRules> standingRules;
  Maker<Devices> devices;
  // -- account
  Maker<Reads> reads;
  Maker<Targets> targets;
  Maker<Accounts> accounts;
  Maker<Glue> glue;
  Maker<SettingsSections> settings;
  Maker<RailSource> rail;
  // -- navigation
  Maker<DeskKeys> desk;
  Maker<Opening> opening;
  Maker<Escaping> escaping;
  Maker<SidePages> side;
  Maker<ListSearch> listSearch;
  // -- sending
  Maker<Mentioning> mentions;
  Maker<Sending> sending;
  Maker<Outbox> outbox;
  Maker<Cards> cards;
  Maker<Edits> edits;
  Maker<Forwarding> forwarding;
  // -- actions
  Maker<ThreadMenu> threadMenu;
  Maker<Pins> pins;
  Maker<Reactions> reactions;
  Maker<Moderation> moderation;
  Maker<Deleting> deleting;
  Maker<MessageMenu> messageMenu;
  // -- neighbours
  Maker<Friends> friends;
  Maker<FriendSync> friendSync;
  Maker<Strangers> strangers;
  // -- groups
  Maker<GroupInvites> groupInvites;
  Maker<GroupLife> groupLife;
  Maker<GroupNotices> groupNotices;
  Maker<HistoryClearing> historyClearing;
  Maker<ThreadInfo> info;
  Maker<FriendActions> friendActions;
};

// The families of one account's home, each built once by the hub in the
// order the constructor spells out and reached through the interface its
// users call. Families reach each other at call time, through the hub,
// never while they are being built.
class HomeFamilies {
 public:
  // The hub is passed on by reference and must outlive this object. The fakes are read only during
  // the call, so a temporary will do. Throws std::logic_error when a maker that is set returns
  // null; whatever a maker or a family's constructor throws passes through.
  HomeFamilies(HomePageState& hub, const FamilyFakes& fakes);
  // Only declared here: an inline or implicit destructor would make including files delete
  // incomplete types through the unique_ptrs, which does not compile.
  ~HomeFamilies();
  // Declaring the copies, even as deleted, also keeps the implicit moves from existing, so the set
  // cannot change hands and stays with the hub it was built on.
  HomeFamilies(const HomeFamilies&) = delete;
  HomeFamilies& operator=(const HomeFamilies&) = delete;

  // -- traffic
  Staging& staging() { return *staging_; }
  // No null check is needed after construction, since every slot is filled or the constructor
  // throws. During construction a slot not yet assigned is null, which is why families may look
  // each other up only at call time.
  Unread& unread() { return *unread_; }
  Alerts& alerts() { return *alerts_; }
  Removals& removals() { return *removals_; }
  Liveness& liveness() { return *liveness_; }
  Rosters& rosters() { return *rosters_; }
  // -- session
  Reloading& reloading() { return *reloading_; }
  // Slots are not reassigned after the constructor, so repeated calls return the same object.
  History& history() { return *history_; }
  SessionStart& start() { return *start_; }
  Events& events() { return *events_; }
  StandingRules& standingRules() { return *standingRules_; }
  Devices& devices() { return *devices_; }
  // -- account
  Reads& reads() { return *reads_; }
  Targets& targets() { return *targets_; }
  Accounts& accounts() { return *accounts_; }
  Glue& glue() { return *glue_; }
  SettingsSections& settings() { return *settings_; }
  RailSource& rail() { return *rail_; }
  // -- navigation
  DeskKeys& desk() { return *desk_; }
  Opening& opening() { return *opening_; }
  Escaping& escaping() { return *escaping_; }
  SidePages& side() { return *side_; }
  ListSearch& listSearch() { return *listSearch_; }
  // -- sending
  Mentioning& mentions() { return *mentions_; }
  Sending& sending() { return *sending_; }
  Outbox& outbox() { return *outbox_; }
  Cards& cards() { return *cards_; }
  Edits& edits() { return *edits_; }
  Forwarding& forwarding() { return *forwarding_; }
  // -- actions
  ThreadMenu& threadMenu() { return *threadMenu_; }
  Pins& pins() { return *pins_; }
  Reactions& reactions() { return *reactions_; }
  Moderation& moderation() { return *moderation_; }
  Deleting& deleting() { return *deleting_; }
  MessageMenu& messageMenu() { return *messageMenu_; }
  // -- neighbours
  Friends& friends() { return *friends_; }
  FriendSync& friendSync() { return *friendSync_; }
  Strangers& strangers() { return *strangers_; }
  // -- groups
  GroupInvites& groupInvites() { return *groupInvites_; }
  GroupLife& groupLife() { return *groupLife_; }
  GroupNotices& groupNotices() { return *groupNotices_; }
  // None where this home clears no histories.
  HistoryClearing* historyClearing() { return historyClearing_.get(); }
  ThreadInfo& info() { return *info_; }
  FriendActions& friendActions() { return *friendActions_; }

 private:
  // -- traffic
  std::unique_ptr<Staging> staging_;
  // Reordering these members changes the order of teardown, not of building, because the
  // constructor assigns them in its body and not in an initializer list.
  std::unique_ptr<Unread> unread_;
  std::unique_ptr<Alerts> alerts_;
  std::unique_ptr<Removals> removals_;
  std::unique_ptr<Liveness> liveness_;
  std::unique_ptr<Rosters> rosters_;
  // -- session
  std::unique_ptr<Reloading> reloading_;
  std::unique_ptr<History> history_;
  std::unique_ptr<SessionStart> start_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<StandingRules> standingRules_;
  std::unique_ptr<Devices> devices_;
  // -- account
  std::unique_ptr<Reads> reads_;
  std::unique_ptr<Targets> targets_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Glue> glue_;
  std::unique_ptr<SettingsSections> settings_;
  std::unique_ptr<RailSource> rail_;
  // -- navigation
  std::unique_ptr<DeskKeys> desk_;
  // Built before desk_ and, being declared after it, also destroyed before it; within this group
  // the two orders are not mirror images.
  std::unique_ptr<Opening> opening_;
  std::unique_ptr<Escaping> escaping_;
  std::unique_ptr<SidePages> side_;
  std::unique_ptr<ListSearch> listSearch_;
  // -- sending
  std::unique_ptr<Mentioning> mentions_;
  std::unique_ptr<Sending> sending_;
  std::unique_ptr<Outbox> outbox_;
  std::unique_ptr<Cards> cards_;
  std::unique_ptr<Edits> edits_;
  std::unique_ptr<Forwarding> forwarding_;
  // -- actions
  std::unique_ptr<ThreadMenu> threadMenu_;
  std::unique_ptr<Pins> pins_;
  std::unique_ptr<Reactions> reactions_;
  std::unique_ptr<Moderation> moderation_;
  std::unique_ptr<Deleting> deleting_;
  std::unique_ptr<MessageMenu> messageMenu_;
  // -- neighbours
  std::unique_ptr<Friends> friends_;
  std::unique_ptr<FriendSync> friendSync_;
  std::unique_ptr<Strangers> strangers_;
  // -- groups
  std::unique_ptr<GroupInvites> groupInvites_;
  std::unique_ptr<GroupLife> groupLife_;
  std::unique_ptr<GroupNotices> groupNotices_;
  // The accessor returns get() instead of dereferencing, so an empty slot here would reach the
  // caller as null, where the other accessors would already have dereferenced it.
  std::unique_ptr<HistoryClearing> historyClearing_;
  std::unique_ptr<ThreadInfo> info_;
  // Declared last and so destroyed first, while the other families still exist.
  std::unique_ptr<FriendActions> friendActions_;
};
