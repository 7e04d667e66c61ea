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
// -- actions
class ThreadMenu;
class Pins;
class Reactions;
class Moderation;
class Deleting;
class MessageMenu;
// -- neighbours
class Friends;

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
  // -- actions
  Maker<ThreadMenu> threadMenu;
  Maker<Pins> pins;
  Maker<Reactions> reactions;
  Maker<Moderation> moderation;
  Maker<Deleting> deleting;
  Maker<MessageMenu> messageMenu;
  // -- neighbours
  Maker<Friends> friends;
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
  // -- actions
  ThreadMenu& threadMenu() { return *threadMenu_; }
  Pins& pins() { return *pins_; }
  Reactions& reactions() { return *reactions_; }
  Moderation& moderation() { return *moderation_; }
  Deleting& deleting() { return *deleting_; }
  MessageMenu& messageMenu() { return *messageMenu_; }
  // -- neighbours
  Friends& friends() { return *friends_; }

 private:
  // -- traffic
  // -- session
  // -- account
  // -- navigation
  std::unique_ptr<DeskKeys> desk_;
  // -- sending
  // -- actions
  std::unique_ptr<ThreadMenu> threadMenu_;
  std::unique_ptr<Pins> pins_;
  std::unique_ptr<Reactions> reactions_;
  std::unique_ptr<Moderation> moderation_;
  std::unique_ptr<Deleting> deleting_;
  std::unique_ptr<MessageMenu> messageMenu_;
  // -- neighbours
  std::unique_ptr<Friends> friends_;
};
