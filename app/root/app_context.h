#pragma once

#include <memory>
#include <optional>

#include <QList>

#include <qcoro/qcorotask.h>

#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/ports/account_guard_port.h"
#include "core/ports/file_picker.h"
#include "core/ports/link_opener.h"
#include "core/ports/url_opener.h"
#include "core/net_line.h"
#include "core/platform_bridge_media.h"
#include "kit/app_theme.h"
#include "kit/chat_skin.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "media/video_player.h"

class AppLock;
class AppUpdate;
class CallNative;
class DownloadCenter;
class MediaClip;
class HostEvents;
class NativeChannels;
class InlineVideos;
class PrefStore;
class SecretVault;
class ServerRoute;
class ShadowInbox;
class TermsGate;
class TimerSource;
namespace engine {
class BinaryMessenger;
}
namespace home_box {
class Writer;
}
namespace native_gesture_stub {
class MicHold;
}
namespace net_client {
class HttpClient;
class Recycling;
class RoutedClient;
}

// What the application is made of, readied once when it starts, each part
// after the ones it reads: the channels before the preferences (which go
// through them), the preferences before anything reads them, the route
// before the first address is built, the settings and the lock before the
// first frame. The root owns nothing of it: it outlives the window and
// everything in it, which take it by reference.
class AppContext {
 public:
  // The parts in the order a start readies them.
  enum class Part {
    channels,         // the toolkit binding every native service goes through, and what the host tells unasked
    callChannel,      // the call channel's handler, holding calls until a call session takes them
    ports,            // the doors to the desktop (the URL opener, the link opener, the file picker)
    imageCache,       // the bounds of the decoded-picture cache, and the client and timers of its fetches
    preferences,      // the preferences adopted for this build's environment, with the secret store
    ringtone,         // the stored ringtone handed to the call channel
    serverRoute,      // the route, the HTTP client that follows it, and what asks through it: the account guard, the terms, the update
    nativeEndpoints,  // the service address saved for native code
    theme,            // the stored theme mode and interface scale
    chatStyle,        // the stored chat style
    language,         // the stored interface language
    appLock,          // the loaded app lock, in place for the layers below, and the picks it lets out
    inboxes,          // the background inboxes of the other saved accounts, asking the lock and the guard
  };

  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  // What the ports hand over to the desktop. An empty launcher is the
  // system's; an empty picker shows no panel and so picks nothing (the
  // system's panel is a view: the program's entry hands it over). Tests
  // put fakes here.
  struct Desktop {
    std::unique_ptr<UrlLauncher> launcher;
    std::unique_ptr<FilePicker> picker;
    // The system's panel the context's own picker shows when `picker` is
    // empty (none shows nothing); the picker reads through the context's
    // media channel.
    files::Chooser panel;
    // How inline videos get players (views too: the entry hands them
    // over); none plays none.
    VideoPlayerMakers players;
    // Where the service lives; none is where the build says.
    std::optional<Endpoints::Config> service;
  };

  // Readies every part in order, each once the one before has ended. A
  // step's failure ends the start there and reaches the caller. The first
  // steps run before this returns; the rest go on from the event loop.
  static QCoro::Task<std::unique_ptr<AppContext>> start(engine::BinaryMessenger* messenger, Desktop desktop = {});

  // The parts readied, in the order they were.
  const QList<Part>& ready() const { return ready_; }

  TimerSource& timers() const { return timers_; }
  // The application's ends of the channels to the host.
  NativeChannels& channels() const { return *channels_; }
  // The host's media channel, as the native services' callers take it.
  platform_bridge_io::HostMedia media() const;
  // The host's call side: ringing, cues, permissions and call events.
  CallNative& callNative() const { return *callNative_; }
  // Whether the host keeps push settings and a keep-alive service worth
  // asking about; the desktop's keeps neither.
  bool hostKeepsPushState() const { return false; }
  // What the host tells unasked: threads to open, the network, reads made
  // elsewhere.
  HostEvents& hostEvents() const { return *hostEvents_; }
  // The one way addresses leave the program.
  const UrlOpener& urls() const { return *urls_; }
  // What a tap on a link in shown text opens.
  LinkOpener& links() const { return *links_; }
  // What lets the user choose files of this computer; each pick is a trip
  // outside for the app lock.
  FilePicker& files() const { return *lockedFiles_; }
  // What the layers below the sign-in gate ask about accounts' standing.
  AccountGuardPort& guard() const { return *guard_; }
  PrefStore& preferences() const { return *preferences_; }
  SecretVault& secrets() const { return *secrets_; }
  // The context's own client, routed over its own connection pools.
  net_client::HttpClient& http() const;
  // The one route to the service, started at its step.
  ServerRoute& route() const { return *route_; }
  // Where the service lives, over that route.
  const Endpoints& endpoints() const { return *endpoints_; }
  // The client, the timers and the endpoints together, as whoever sends
  // takes them.
  NetLine line() const { return NetLine(http(), timers_, *endpoints_); }
  // The next request opens new connections: the old ones may lead nowhere
  // once the network changed.
  void freshConnections() const;
  Notifier<QvThemeMode>& themeMode() const { return *themeMode_; }
  Notifier<double>& deskScale() const { return *deskScale_; }
  Notifier<PavlorStyle>& chatStyle() const { return *chatStyle_; }
  l10n::LangTick& language() const { return *language_; }
  AppLock& lock() const { return *lock_; }
  // Whether this device still has to accept the published terms; started
  // once the root is shown.
  TermsGate& terms() const { return *terms_; }
  // The program's update: its check, download and install; started once
  // the root is shown.
  AppUpdate& update() const { return *update_; }
  // The window's hold-to-record state: one recording at a time.
  native_gesture_stub::MicHold& micHold() const { return *micHold_; }
  // Every account's downloads and media cache; made with the preferences
  // it remembers them in.
  DownloadCenter& downloads() const { return *downloads_; }
  // The one judge of the inline videos over every window's lists, playing
  // a URL's finished download when there is one; made with the downloads.
  InlineVideos& inlineVideos() const { return *inlineVideos_; }

  // What the homes of every account share, made with the context.
  // The writer of the thread boxes.
  const std::shared_ptr<home_box::Writer>& threadBoxes() const { return threadBoxes_; }
  // The other saved accounts' inboxes, watched while one account is shown.
  const std::shared_ptr<ShadowInbox>& inboxes() const { return inboxes_; }
  // The media copied in one account for pasting in any; it outlives every
  // home, which lets go of it as it goes.
  MediaClip& mediaClip() const { return *mediaClip_; }

 private:
  AppContext(TimerSource& timers, const Endpoints::Config& service);

  TimerSource& timers_;
  QList<Part> ready_;
  // Made with the context, so that whatever is made before its step can
  // hold them; the route routes only once started. Before whatever sends
  // through them, so they go after it.
  std::unique_ptr<ServerRoute> route_;
  std::unique_ptr<Endpoints> endpoints_;
  std::unique_ptr<net_client::Recycling> pool_;
  std::unique_ptr<net_client::RoutedClient> http_;
  std::unique_ptr<NativeChannels> channels_;
  // The keeper of the media channel's handles: it goes just before the
  // channels, so that work still waiting then meets no host.
  OwnerScope mediaKeeper_;
  std::unique_ptr<CallNative> callNative_;
  std::unique_ptr<HostEvents> hostEvents_;
  std::unique_ptr<UrlLauncher> launcher_;
  std::unique_ptr<UrlOpener> urls_;
  std::unique_ptr<WebLinks> links_;
  std::unique_ptr<FilePicker> files_;
  // Before what asks it, so it goes after them.
  std::unique_ptr<AppLock> lock_;
  std::unique_ptr<FilePicker> lockedFiles_;
  std::unique_ptr<AccountGuardPort> guard_;
  PrefStore* preferences_ = nullptr;
  SecretVault* secrets_ = nullptr;
  Notifier<QvThemeMode>* themeMode_ = nullptr;
  Notifier<double>* deskScale_ = nullptr;
  Notifier<PavlorStyle>* chatStyle_ = nullptr;
  l10n::LangTick* language_ = nullptr;
  std::unique_ptr<DownloadCenter> downloads_;
  std::unique_ptr<InlineVideos> inlineVideos_;
  std::unique_ptr<TermsGate> terms_;
  std::unique_ptr<AppUpdate> update_;
  std::unique_ptr<native_gesture_stub::MicHold> micHold_;
  std::shared_ptr<home_box::Writer> threadBoxes_;
  std::shared_ptr<ShadowInbox> inboxes_;
  std::unique_ptr<MediaClip> mediaClip_;
};
