#pragma once

#include <functional>
#include <memory>

class HomePageState;

// -- traffic
// -- session
// -- account
// -- navigation
class DeskKeys;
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

// Stand-ins a test hands the hub in place of a real family. An empty entry
// builds the real one.
struct FamilyFakes {
  template <typename Port>
  using Maker = std::function<std::unique_ptr<Port>(HomePageState&)>;

  // -- traffic
  // -- session
  // -- account
  // -- navigation
  Maker<DeskKeys> desk;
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
};

// The families of one account's home, each built once by the hub in the
// order the constructor spells out and reached through the interface its
// users call. Families reach each other at call time, through the hub,
// never while they are being built.
class HomeFamilies {
 public:
  HomeFamilies(HomePageState& hub, const FamilyFakes& fakes);
  ~HomeFamilies();
  HomeFamilies(const HomeFamilies&) = delete;
  HomeFamilies& operator=(const HomeFamilies&) = delete;

  // -- traffic
  // -- session
  // -- account
  // -- navigation
  DeskKeys& desk() { return *desk_; }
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

 private:
  // -- traffic
  // -- session
  // -- account
  // -- navigation
  std::unique_ptr<DeskKeys> desk_;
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
};
