#pragma once

#include <functional>
#include <utility>

#include "home/families/home_friends.h"

namespace home_fixture {

// The friends family with its sync answered by the test; every other step
// is the family's own.
class FakeFriends : public HomeFriends {
 public:
  FakeFriends(HomePageState& hub, std::function<QCoro::Task<void>()> sync) : HomeFriends(hub), sync_(std::move(sync)) {}
  QCoro::Task<void> syncFriends() override { return sync_(); }

 private:
  std::function<QCoro::Task<void>()> sync_;
};

}  // namespace home_fixture
