#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "core/net_line.h"
#include "core/owner_scope.h"
#include "core/platform_bridge_media.h"
#include "home/session/home_families.h"

class AppLock;
class AppLockPort;
class Clock;
class AppUpdate;
class CallNative;
class DesktopInbox;
class FilePicker;
class HomeCalls;
class HomeChannels;
class HomeDownloads;
class HomeMoments;
class HomeRail;
class HomeUiState;
class HomeWindow;
class HostEvents;
class InlineVideos;
class ImGateway;
class LinkOpener;
class MediaClip;
class NetLine;
class ServerRoute;
class ShadowInbox;
class SocialApi;
class StickerApi;
class TermsGate;
class TimerSource;
class UrlOpener;
struct MomentsCallbacks;
struct Session;
namespace native_gesture_stub {
class MicHold;
}
namespace home_box {
class Writer;
}
namespace net_client {
class HttpClient;
}

// The in-app media clip, which the homes of one window share.
using HomeMediaClip = MediaClip;

// What the hub is handed of the subsystems made elsewhere. Only names here:
// the interfaces themselves are in home_neighbours.h, so that a unit that
// builds a hub does not pay for every neighbour's records.
struct HomeNeighbours {
  // The account's channels; the hub's own channel family when empty.
  std::function<std::unique_ptr<HomeChannels>(const Session&)> channels;
  // The feed, sending through the account's line.
  std::function<std::unique_ptr<HomeMoments>(MomentsCallbacks, const Session&, SocialApi&, NetLine)> moments;
  std::function<std::unique_ptr<HomeCalls>(ImGateway&, const Session&, NetLine, CallNative*)> calls;
  // The client the account's sticker shelf talks through; the service's
  // when empty.
  std::function<std::unique_ptr<StickerApi>(const Session&, ScopeToken scope)> stickerApi;
  HomeDownloads* downloads = nullptr;
  HomeMediaClip* mediaClip = nullptr;
  HomeRail* rail = nullptr;
};

// What stands in for the neighbours an environment leaves out, for one
// hub: made when first needed and gone with the hub that holds it, so
// nothing one hub left in its stand-ins reaches another.
class NeighbourDefaults {
 public:
  NeighbourDefaults();
  NeighbourDefaults(const NeighbourDefaults&) = delete;
  NeighbourDefaults& operator=(const NeighbourDefaults&) = delete;
  ~NeighbourDefaults();

  // `given` with what it leaves out filled: the makers with the defaults,
  // the objects with this holder's own. A clip made here runs on `clock`,
  // which outlives the holder.
  HomeNeighbours complete(HomeNeighbours given, const Clock& clock);

 private:
  std::unique_ptr<HomeDownloads> downloads_;
  std::unique_ptr<HomeMediaClip> clip_;
  std::unique_ptr<HomeRail> rail_;
};

// What production takes from the system and tests replace.
struct HomeEnvironment {
  TimerSource* timers = nullptr;  // systemClock() when null
  // What the account's requests' own time limits run on; `timers` when
  // null.
  TimerSource* requestLimits = nullptr;
  // What the account's requests go through, which outlives the state; none
  // sends nothing (every request fails as though offline).
  net_client::HttpClient* http = nullptr;
  // The route to the service, which outlives the state; none routes
  // nothing (no domain to move to, no region to learn).
  ServerRoute* route = nullptr;
  // Where the service lives, which outlives the state; none names no
  // service, so nothing sent reaches one.
  const Endpoints* endpoints = nullptr;
  // Drops the idle connections `http` keeps, so that the next request
  // opens new ones (the network changed); nothing when empty.
  std::function<void()> freshConnections;
  // Makes the account's gateway; the real one when empty.
  std::function<std::unique_ptr<ImGateway>(const Session&)> gateway;
  // The app lock's enable hook; that of `appLock` below when null, none
  // when that is null too.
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
  // The lock itself, for the pages that set it up; without it they leave
  // it out.
  AppLock* appLock = nullptr;
  // The terms this device accepted, for the version page; without it the
  // page is not offered.
  TermsGate* terms = nullptr;
  // The program's update, for its bar and the version page; without it
  // neither is offered.
  AppUpdate* update = nullptr;
  // The window's hold-to-record state; each composer keeps its own when
  // null.
  native_gesture_stub::MicHold* micHold = nullptr;
  // The judge of the inline videos over the window's lists, which outlives
  // the state; none plays none.
  InlineVideos* videos = nullptr;
  // What the host tells unasked (threads to open, the network, reads
  // elsewhere); none tells nothing.
  HostEvents* host = nullptr;
  // The host's call side, which outlives the state; none reaches no host.
  CallNative* callNative = nullptr;
  // The host's media channel (alerts, sounds, keep-alive, the badge); none
  // sends nothing.
  platform_bridge_io::HostMedia media;
  // Whether the host keeps push settings and a keep-alive service worth
  // asking about; the desktop's keeps neither.
  bool hostKeepsPushState = false;
  // What the window hears of files dropped on it or pasted, handed to the
  // conversation on screen; none hears nothing.
  std::shared_ptr<DesktopInbox> drops;
  // This device's push identity; this platform has none.
  QString pushID;
};
