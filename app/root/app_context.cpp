#include "root/app_context.h"

#include <QPixmapCache>

#include "calls/call_native.h"
#include "core/call_signal.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/host_events.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "core/net_client.h"
#include "core/secret_store.h"
#include "core/server_route.h"
#include "core/shadow_inbox.h"
#include "gates/account_guard.h"
#include "gates/app_lock.h"
#include "gates/app_update.h"
#include "gates/terms.h"
#include "media/download_center.h"
#include "media/media_clip.h"
#include "media/files.h"
#include "media/inline_video.h"
#include "media/native_gesture_stub.h"
#include "home/session/home_cache.h"
#include "kit/alert_line.h"
#include "kit/net_image_io.h"
#include "social/group_card.h"
#include "social/social_api.h"

namespace {

// Qt's own cache of decoded pictures (icons, style pixmaps), in KiB; the
// kit's network pictures keep a cache of the same bounds.
constexpr int kPixmapCacheKiB = 200 * 1024;

QvThemeMode themeModeOf(LocalStore::ThemeMode mode) {
  switch (mode) {
    case LocalStore::ThemeMode::light:
      return QvThemeMode::light;
    case LocalStore::ThemeMode::dark:
      return QvThemeMode::dark;
    case LocalStore::ThemeMode::system:
      break;
  }
  return QvThemeMode::system;
}

// The build's routing domains with the real probes.
ServerRoute::Setup routeSetup(std::function<void()> moved) {
  ServerRoute::Setup setup = ServerRoute::Setup::built();
  setup.moved = std::move(moved);
  return setup;
}

}  // namespace

AppContext::AppContext(TimerSource& timers, const Endpoints::Config& service)
    : timers_(timers),
      // Native code keeps its own copy of the service address.
      route_(std::make_unique<ServerRoute>(routeSetup([this] { endpoints_->saveForNative(); }), timers)),
      endpoints_(std::make_unique<Endpoints>(service, route_.get())),
      // The client is there from the first step on, so whatever is handed
      // the line early holds a working one; it routes once the route starts.
      pool_(std::make_unique<net_client::Recycling>(timers)),
      http_(std::make_unique<net_client::RoutedClient>(*pool_, *route_, timers)),
      threadBoxes_(std::make_shared<home_box::Writer>()),
      mediaClip_(std::make_unique<MediaClip>(timers)) {}

// The cache's fetches must not reach a client that is gone.
AppContext::~AppContext() {
  net_image_io::install(std::nullopt);
}

net_client::HttpClient& AppContext::http() const { return *http_; }

void AppContext::freshConnections() const { pool_->recycle(); }

platform_bridge_io::HostMedia AppContext::media() const {
  return platform_bridge_io::HostMedia(channels_->media(), mediaKeeper_.token());
}

// The steps await in this frame only: it owns the context, so no step runs
// on after the context has gone.
QCoro::Task<std::unique_ptr<AppContext>> AppContext::start(engine::BinaryMessenger* messenger, Desktop desktop) {
  std::unique_ptr<AppContext> c(new AppContext(systemClock(), desktop.service ? *desktop.service : Endpoints::Config::built()));

  c->channels_ = std::make_unique<NativeChannels>(messenger);
  c->hostEvents_ = std::make_unique<HostEvents>(c->channels_->media());
  c->micHold_ = std::make_unique<native_gesture_stub::MicHold>(c->media(), c->timers_);
  c->ready_.append(Part::channels);
  c->callNative_ = std::make_unique<CallNative>(c->channels_.get());
  c->callNative_->listen();
  c->ready_.append(Part::callChannel);

  c->launcher_ = desktop.launcher ? std::move(desktop.launcher) : std::make_unique<SystemLauncher>();
  c->urls_ = std::make_unique<UrlOpener>(*c->launcher_);
  c->links_ = std::make_unique<WebLinks>(*c->urls_);
  c->files_ = desktop.picker ? std::move(desktop.picker) : std::make_unique<files::PanelPicker>(std::move(desktop.panel), c->media());
  c->ready_.append(Part::ports);

  QPixmapCache::setCacheLimit(kPixmapCacheKiB);
  net_image_io::install(c->line());
  c->ready_.append(Part::imageCache);

  auto adopting = LocalStore::adoptEnvironment();
  co_await std::move(adopting);
  c->preferences_ = &LocalStore::store();
  c->secrets_ = &LocalStore::secrets();
  DownloadCenter::Setup downloads;
  downloads.store = c->preferences_;
  downloads.clock = &c->timers_;
  downloads.endpoints = c->endpoints_.get();
  c->downloads_ = std::make_unique<DownloadCenter>(downloads);
  // Inline videos play the finished download of their URL when there is
  // one, else stream it.
  VideoPlayerMakers players = std::move(desktop.players);
  players.cachedPath = [center = c->downloads_.get()](const QString& url) {
    return center->cachedPath(url).value_or(QString());
  };
  c->inlineVideos_ = std::make_unique<InlineVideos>(c->timers_, *c->endpoints_, std::move(players));
  c->ready_.append(Part::preferences);

  // One ringtone serves every account, so it is handed over once here;
  // the settings hand over each later choice.
  c->callNative_->setRingtone(LocalStore::readRingSound());
  c->ready_.append(Part::ringtone);

  c->route_->start();
  c->guard_ = std::make_unique<AccountGuardAnswers>(c->line());
  c->terms_ = std::make_unique<TermsGate>(c->line());
  c->update_ = std::make_unique<AppUpdate>(c->line());
  c->ready_.append(Part::serverRoute);

  c->endpoints_->saveForNative();
  c->ready_.append(Part::nativeEndpoints);

  c->themeMode_ = &app_theme::appThemeMode();
  c->deskScale_ = &app_theme::appDeskScale();
  c->themeMode_->set(themeModeOf(LocalStore::readTheme()));
  c->deskScale_->set(LocalStore::readDeskScale());
  c->ready_.append(Part::theme);

  chat_skin::loadChatStyleNow(chat_skin::wallpaperFolder());
  c->chatStyle_ = &chat_skin::pavlorStyle();
  c->ready_.append(Part::chatStyle);

  l10n::qvApplyLang(LocalStore::readLang());
  c->language_ = &l10n::qvLangTick();
  c->ready_.append(Part::language);

  c->lock_ = std::make_unique<AppLock>(c->timers_, LockHost::mediaChannel(c->media()));
  auto loading = c->lock_->load();
  co_await std::move(loading);
  c->lockedFiles_ = std::make_unique<TripPicker>(*c->files_, *c->lock_);
  c->ready_.append(Part::appLock);

  ShadowInbox::Setup inboxes;
  inboxes.lock = c->lock_.get();
  inboxes.guard = c->guard_.get();
  inboxes.timers = &c->timers_;
  inboxes.line = c->line();
  inboxes.social = social_api::shadowInboxSocial(c->line());
  inboxes.cardLine = [invites = social_api::alertInviteReader()](const TextMessage& message, const QString& me) {
    return alert_line::alertCardLine(message, me, invites);
  };
  inboxes.hiddenCall = call_signal::isHiddenCall;
  inboxes.host = c->channels_->media();
  c->inboxes_ = std::make_shared<ShadowInbox>(std::move(inboxes));
  c->ready_.append(Part::inboxes);

  co_return c;
}
