#pragma once

// An account's home state with the families of message actions, against
// the in-process local service on the fake clock, which the service's
// own clock follows.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/json_read.h"
#include "core/proto_min.h"
#include "gateway_store.h"
#include "home/ports/deleting.h"
#include "home/ports/moderation.h"
#include "home/ports/pins.h"
#include "home/ports/reactions.h"
#include "home/session/groups_store.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "home/session/home_ui_state.h"
#include "threads/thread.h"

namespace actions_test {

using namespace std::chrono_literals;
using social_test::track;

class ActionsE2E : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    service.state().setClock([this] { return clock.nowMs(); });
  }
  void TearDown() override {
    other.reset();
    HomeServiceTest::TearDown();
  }

  // A home state for `s` with the families, started; `tune` runs first.
  // No reload: the lists and the profile stay as each test sets them.
  std::unique_ptr<HomePageState> started(const Session& s, const std::function<void()>& tune = {}) {
    HomeEnvironment env = environment();
    env.fakes = fakes;
    if (!env.fakes.reloading) {
      env.fakes.reloading = [](HomePageState&) { return std::make_unique<home_fixture::QuietReload>(); };
    }
    if (tune) tune();
    auto made = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    HomePageState* h = made.get();
    EXPECT_TRUE(drive([h] { return h->families().start().polling(); }));
    return made;
  }
  void start(const Session& s, const std::function<void()>& tune = {}) {
    hub = started(s, tune);
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
  }

  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }

  // My groups as the server holds them now.
  void loadGroups(HomePageState& h) {
    auto groups = track(h.social().groups());
    ASSERT_TRUE(drive([&] { return groups->done; }, 0ms));
    ASSERT_TRUE(groups->value);
    h.groups().setRooms(*groups->value);
  }

  Thread& open(HomePageState& h, const QString& id, bool group) {
    const QString key = (group ? QStringLiteral("g:") : QStringLiteral("u:")) + id;
    Thread& t = h.threads().insert(key, Thread(id, group, id));
    h.ui().activeKey = key;
    return t;
  }

  // Runs `task` to its end on real requests, the clock standing still.
  template <typename T>
  void run(QCoro::Task<T> task) {
    auto ended = track(std::move(task));
    ASSERT_TRUE(drive([&] { return ended->done; }, 0ms));
    test_support::drainEvents();
  }

  json_read::Json groupExtra(const QString& groupID) {
    return json_read::parse(service.state().groups().find(groupID)->ex);
  }
  int requests(const QString& path) const { return requestsSince(0, path); }

  // The text and service kind of the conversation's newest stored message.
  std::pair<QString, QString> newestStored(const QString& conversationID) {
    auto& store = service.state().messages();
    const std::int64_t seq = store.maxSeq(conversationID);
    const auto list = store.range(conversationID, seq, seq);
    if (list.isEmpty()) return {};
    proto_min::ProtoReader reader{QByteArrayView(list.last().record)};
    while (!reader.atEnd()) {
      const std::uint64_t key = reader.readVarint();
      const int wire = static_cast<int>(key & 7);
      if ((key >> 3) == 12 && wire == 2) {
        const auto bytes = reader.readLengthDelimited();
        const json_read::Json content =
            json_read::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return {json_read::textOf(content, "content"), json_read::textOf(content, "service")};
      }
      reader.skip(wire);
    }
    return {};
  }

  std::unique_ptr<HomePageState> other;
  // Stand-ins for the families the hubs build themselves.
  FamilyFakes fakes;
};

// My own plain message in a thread, sent `age` ms before now.
inline TextMessage mine(const Session& me, const QString& id, qint64 sentAt, const QString& text = QStringLiteral("hi")) {
  TextMessage m;
  m.id = id;
  m.sendID = me.userID;
  m.sendTime = sentAt;
  m.text = text;
  return m;
}

}  // namespace actions_test
