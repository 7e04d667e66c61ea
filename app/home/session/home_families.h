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
  // -- actions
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
  // -- actions
  // -- neighbours

 private:
  // -- traffic
  // -- session
  // -- account
  // -- navigation
  std::unique_ptr<DeskKeys> desk_;
  // -- sending
  // -- actions
  // -- neighbours
};
