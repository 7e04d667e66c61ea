#include "main.h"

#include <QLoggingCategory>
#include <QPixmapCache>
#include <QPointer>

#include "core/call_signal.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "core/pavlor_app.h"
#include "core/server_route.h"
#include "core/shadow_inbox.h"
#include "core/startup_mark.h"
#include "engine/engine.h"
#include "gates/account_guard.h"
#include "gates/app_lock.h"
#include "gates/app_update.h"
#include "gates/terms.h"
#include "home/session/home_cache.h"
#include "kit/alert_line.h"
#include "kit/app_theme.h"
#include "kit/chat_skin.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "social/social_api.h"

namespace {

Q_LOGGING_CATEGORY(lcStart, "pavlor.start")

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

// Everything the first frame depends on, in order: the preferences are
// adopted before anything reads them, the route stands before the first
// URL is built, and the settings and the lock are known before the root
// draws.
QCoro::Task<void> prepare() {
  auto adopting = LocalStore::adoptEnvironment();
  co_await std::move(adopting);
  ServerRoute::start();
  Endpoints::saveForNative();
  app_theme::appThemeMode().set(themeModeOf(LocalStore::readTheme()));
  app_theme::appDeskScale().set(LocalStore::readDeskScale());
  chat_skin::loadChatStyleNow();
  l10n::qvApplyLang(LocalStore::readLang());
  auto loading = AppLock::instance().load();
  co_await std::move(loading);
}

QCoro::Task<void> start(QPointer<engine::EngineView> view) {
  try {
    auto preparing = prepare();
    co_await std::move(preparing);
  } catch (const std::exception& e) {
    qCWarning(lcStart) << "the application did not start:" << e.what();
    co_return;
  }
  if (!view) co_return;
  auto* root = new PavlorApp;
  view->setRootWidget(root);
  root->adoptWindow();
  AppUpdate::start();
  TermsGate::instance().start();
}

}  // namespace

extern "C" Q_DECL_EXPORT int pavlor_app_main(engine::Engine* engine) {
  if (!engine) return 1;
  startup_mark::installFromEnvironment();
  // The lower layers ask the subsystems above them through slots; those
  // with no object of their own to fill them when made are filled here.
  AccountGuard::install();
  social_api::serveShadowInbox();
  social_api::serveAlertLine();
  ShadowInbox::setCardLine(alert_line::alertCardLine);
  ShadowInbox::setHiddenCall(call_signal::isHiddenCall);
  alert_line::setCallPreview(call_signal::callPreview);
  // The channels are the toolkit binding the preferences and every native
  // service go through; opening them also installs the "pavlor/call"
  // handler, which holds call events until a call session takes them.
  native_channels::install(engine->appMessenger());
  // Qt's own cache of decoded pictures (icons, style pixmaps); the kit's
  // network pictures have their own cache of the same bounds.
  QPixmapCache::setCacheLimit(200 * 1024);
  // Heard once the event loop has stopped: no turn ends and no worker
  // answers after it, so every change asked for (this turn's saves, a
  // resting draft, an encode on the worker) is written here, before the
  // store goes at process exit.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &home_box::settleBeforeQuit);
  start(engine->view());
  return 0;
}
