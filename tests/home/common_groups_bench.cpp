// What finding the groups shared with a person costs: an account in 300
// groups, none of their member lists cached, against the local service.
// Times the first (cold) answer, every list loaded, and a second (warm)
// one from the cache. Prints the median and the worst of several runs.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/server_route.h"
#include "family_stand_ins.h"
#include "gateway_store.h"
#include "home/ports/thread_info.h"
#include "home/session/groups_store.h"
#include "home/session/home_page_state.h"
#include "local_service.h"
#include "service_state.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "social/group_room.h"

namespace {

constexpr int kGroups = 300;
constexpr int kRuns = 5;

void spin(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Runs the task to its end; answers the milliseconds it took.
double timed(QCoro::Task<QList<GroupRoom>> task, qsizetype& found) {
  bool done = false;
  QElapsedTimer clock;
  clock.start();
  [](QCoro::Task<QList<GroupRoom>> t, bool& d, qsizetype& n) -> QCoro::Task<void> {
    const QList<GroupRoom> rooms = co_await std::move(t);
    n = rooms.size();
    d = true;
  }(std::move(task), done, found);
  spin([&] { return done; });
  return double(clock.nsecsElapsed()) / 1e6;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-6s median %8.1f ms   worst %8.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  LocalStore::openAt(dir.path());
  localservice::LocalService service;
  if (service.listen(0) == 0) return 1;
  const Endpoints endpoints{{service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")}};
  // The real client, as the application's line has it, with no routing
  // domains: the local service is reached as it is addressed.
  ServerRoute route(ServerRoute::Setup{}, systemClock());
  net_client::Recycling pool(systemClock());
  net_client::RoutedClient http(pool, route, systemClock());
  auto& state = service.state();
  const auto account = [&state](const QString& name) {
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  };
  const Session me = account(QStringLiteral("amy"));
  const Session peer = account(QStringLiteral("bob"));
  const Session third = account(QStringLiteral("cat"));
  for (int i = 0; i < kGroups; ++i) {
    // Every third group holds the peer.
    const QStringList members = i % 3 == 0 ? QStringList{peer.userID, third.userID} : QStringList{third.userID};
    state.groups().create(QStringLiteral("g%1").arg(i), me.userID, members, 1);
  }

  std::vector<double> cold, warm;
  qsizetype found = 0;
  std::function<void()> lockSlot;
  for (int run = 0; run < kRuns; ++run) {
    HomeEnvironment env;
    env.http = &http;
    env.endpoints = &endpoints;
    env.lockSlot = &lockSlot;
    env.followSystemLifecycle = false;
    home_fixture::quietStart(env);
    HomePageState hub(me, QString(), false, std::move(env));
    bool listed = false;
    [](HomePageState* h, bool& d) -> QCoro::Task<void> {
      const QList<GroupRoom> rooms = co_await h->social().groups();
      h->groups().setRooms(rooms);
      d = true;
    }(&hub, listed);
    spin([&] { return listed; });
    cold.push_back(timed(hub.families().info().commonGroups(peer.userID), found));
    warm.push_back(timed(hub.families().info().commonGroups(peer.userID), found));
  }
  std::printf("commonGroups over %d groups, %lld shared\n", kGroups, static_cast<long long>(found));
  report("cold", cold);
  report("warm", warm);
  LocalStore::close();
  return 0;
}
