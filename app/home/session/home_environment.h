#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "core/owner_scope.h"
#include "home/session/home_families.h"

class AppLockPort;
class FilePicker;
class HomeCalls;
class HomeChannels;
class HomeDownloads;
class HomeMoments;
class HomeRail;
class HomeUiState;
class HomeWindow;
class ImGateway;
class LinkOpener;
class MediaClip;
class NetLine;
class ShadowInbox;
class SocialApi;
class StickerApi;
class TimerSource;
class UrlOpener;
struct MomentsCallbacks;
struct Session;
namespace home_box {
class Writer;
}
namespace net_client {
class HttpClient;
}

// The in-app media clip (one per process).
using HomeMediaClip = MediaClip;

// What the hub is handed of the subsystems made elsewhere. Only names here:
// the interfaces themselves are in home_neighbours.h, so that a unit that
// builds a hub does not pay for every neighbour's records.
struct HomeNeighbours {
  // The account's channels; the hub's own channel family when empty.
  std::function<std::unique_ptr<HomeChannels>(const Session&)> channels;
  std::function<std::unique_ptr<HomeMoments>(MomentsCallbacks, const Session&, SocialApi&)> moments;
  std::function<std::unique_ptr<HomeCalls>(ImGateway&, const Session&, TimerSource&)> calls;
  // The client the account's sticker shelf talks through; the service's
  // when empty.
  std::function<std::unique_ptr<StickerApi>(const Session&, ScopeToken scope)> stickerApi;
  HomeDownloads* downloads = nullptr;
  HomeMediaClip* mediaClip = nullptr;
  HomeRail* rail = nullptr;

  // Fills what is missing with the stand-ins.
  HomeNeighbours completed() const;
};

// What production takes from the system and tests replace.
struct HomeEnvironment {
  TimerSource* timers = nullptr;  // systemClock() when null
  // What the account's requests go through, which outlives the state; none
  // sends nothing (every request fails as though offline).
  net_client::HttpClient* http = nullptr;
  // Makes the account's gateway; the real one when empty.
  std::function<std::unique_ptr<ImGateway>(const Session&)> gateway;
  // The app lock's enable hook; the application's one lock when null.
  std::function<void()>* lockSlot = nullptr;
  HomeNeighbours neighbours;
  // The window the state is shown in; none answers as no window does.
  std::shared_ptr<HomeWindow> window;
  // Whether the application lifecycle is followed from the system.
  bool followSystemLifecycle = true;
  // Stand-ins for the families the hub builds itself.
  FamilyFakes fakes;
  // The writer of the thread boxes every home of the application shares;
  // one of the state's own when none.
  std::shared_ptr<home_box::Writer> boxes;
  // The other saved accounts' inboxes every home of the application
  // shares; one of the state's own when none.
  std::shared_ptr<ShadowInbox> inboxes;
  // The window's state; the page makes it and shares it with its panes,
  // which may go a turn after the hub. A fresh one when none.
  std::shared_ptr<HomeUiState> ui;
  // The doors to the desktop and the app lock, which outlive the state;
  // where one is null nothing leaves, nothing is picked and nothing locks.
  const UrlOpener* urls = nullptr;
  LinkOpener* links = nullptr;
  FilePicker* files = nullptr;
  AppLockPort* lock = nullptr;
  // This device's push identity; this platform has none.
  QString pushID;
};
