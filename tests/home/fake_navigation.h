#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QString>

#include "home/ports/opening.h"
#include "home/session/home_families.h"
#include "social/group_room.h"

class HomePageState;

namespace home_fixture {

// Stands in for the opening of threads: notes each thread asked for and
// opens nothing, for tests of what leads to a chat, not of the chat.
class NotedOpening : public Opening {
 public:
  using Heard = std::function<void(const QString& key, bool keepTab)>;
  explicit NotedOpening(Heard heard) : heard_(std::move(heard)) {}

  void openThread(const QString& key, bool keepTab) override { heard_(key, keepTab); }
  void seeShownChat() override {}
  void openGroup(const GroupRoom&, bool) override {}
  void openSaved() override {}
  void openHiddenPeer(const QString&) override {}
  void pushNext(const QString&) override {}

  static FamilyFakes::Maker<Opening> maker(Heard heard) {
    return [heard = std::move(heard)](HomePageState&) { return std::make_unique<NotedOpening>(heard); };
  }

 private:
  Heard heard_;
};

}  // namespace home_fixture
