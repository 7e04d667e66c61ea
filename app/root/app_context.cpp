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
#include "media/native_gesture_stub.h"
#include "home/session/home_cache.h"
#include "kit/alert_line.h"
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

}  // namespace

AppContext::AppContext(TimerSource& timers)
    : timers_(timers),
      http_(&net_client::qvHttp()),
      terms_(std::make_unique<TermsGate>(timers)),
      update_(std::make_unique<AppUpdate>(timers)),
      micHold_(std::make_unique<native_gesture_stub::MicHold>(timers)),
      threadBoxes_(std::make_shared<home_box::Writer>()),
      mediaClip_(std::make_unique<MediaClip>(timers)) {}

AppContext::~AppContext() = default;

// The steps await in this frame only: it owns the context, so no step runs
// on after the context has gone.
QCoro::Task<std::unique_ptr<AppContext>> AppContext::start(engine::BinaryMessenger* messenger, Desktop desktop) {
  std::unique_ptr<AppContext> c(new AppContext(systemClock()));

  native_channels::install(messenger);
  c->hostEvents_ = std::make_unique<HostEvents>(native_channels::media());
  c->ready_.append(Part::channels);
  call_native::listen();
  c->ready_.append(Part::callChannel);

  c->launcher_ = desktop.launcher ? std::move(desktop.launcher) : std::make_unique<SystemLauncher>();
  c->urls_ = std::make_unique<UrlOpener>(*c->launcher_);
  c->links_ = std::make_unique<WebLinks>(*c->urls_);
  c->files_ = desktop.picker ? std::move(desktop.picker) : std::make_unique<files::PanelPicker>(files::Chooser{});
  c->guard_ = std::make_unique<AccountGuardAnswers>(c->line());
  c->ready_.append(Part::ports);

  QPixmapCache::setCacheLimit(kPixmapCacheKiB);
  c->ready_.append(Part::imageCache);

  auto adopting = LocalStore::adoptEnvironment();
  co_await std::move(adopting);
  c->preferences_ = &LocalStore::store();
  c->secrets_ = &LocalStore::secrets();
  DownloadCenter::Setup downloads;
  downloads.store = c->preferences_;
  downloads.clock = &c->timers_;
  c->downloads_ = std::make_unique<DownloadCenter>(downloads);
  c->ready_.append(Part::preferences);

  // One ringtone serves every account, so it is handed over once here;
  // the settings hand over each later choice.
  call_native::setRingtone(LocalStore::readRingSound());
  c->ready_.append(Part::ringtone);

  ServerRoute::start();
  c->ready_.append(Part::serverRoute);

  Endpoints::saveForNative();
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

  c->lock_ = std::make_unique<AppLock>(c->timers_);
  auto loading = c->lock_->load();
  co_await std::move(loading);
  c->lockedFiles_ = std::make_unique<TripPicker>(*c->files_, *c->lock_);
  c->ready_.append(Part::appLock);

  ShadowInbox::Setup inboxes;
  inboxes.lock = c->lock_.get();
  inboxes.guard = c->guard_.get();
  inboxes.timers = &c->timers_;
  inboxes.line = c->line();
  inboxes.social = social_api::shadowInboxSocial();
  inboxes.cardLine = [invites = social_api::alertInviteReader()](const TextMessage& message, const QString& me) {
    return alert_line::alertCardLine(message, me, invites);
  };
  inboxes.hiddenCall = call_signal::isHiddenCall;
  c->inboxes_ = std::make_shared<ShadowInbox>(std::move(inboxes));
  c->ready_.append(Part::inboxes);

  co_return c;
}
