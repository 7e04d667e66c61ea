#pragma once

#include <functional>
#include <memory>

class HomePageState;

// -- traffic
// -- session
// -- account
class Reads;
class Targets;
class Accounts;
class Glue;
class SettingsSections;
class RailSource;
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

// Stand-ins a test hands the hub in place of a real family. An empty entry
// builds the real one.
struct FamilyFakes {
  template <typename Port>
  using Maker = std::function<std::unique_ptr<Port>(HomePageState&)>;

  // -- traffic
  // -- session
  // -- account
  Maker<Reads> reads;
  Maker<Targets> targets;
  Maker<Accounts> accounts;
  Maker<Glue> glue;
  Maker<SettingsSections> settings;
  Maker<RailSource> rail;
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
  Reads& reads() { return *reads_; }
  Targets& targets() { return *targets_; }
  Accounts& accounts() { return *accounts_; }
  Glue& glue() { return *glue_; }
  SettingsSections& settings() { return *settings_; }
  RailSource& rail() { return *rail_; }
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

 private:
  // -- traffic
  // -- session
  // -- account
  std::unique_ptr<Reads> reads_;
  std::unique_ptr<Targets> targets_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Glue> glue_;
  std::unique_ptr<SettingsSections> settings_;
  std::unique_ptr<RailSource> rail_;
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
};
