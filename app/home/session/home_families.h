#pragma once

#include <functional>
#include <memory>

class DeskKeys;
class HomePageState;

// Stand-ins a test hands the hub in place of a real family. An empty entry
// builds the real one.
struct FamilyFakes {
  template <typename Port>
  using Maker = std::function<std::unique_ptr<Port>(HomePageState&)>;

  Maker<DeskKeys> desk;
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

  DeskKeys& desk() { return *desk_; }

 private:
  std::unique_ptr<DeskKeys> desk_;
};
