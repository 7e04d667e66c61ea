#include "root/main.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include "core/call_signal.h"
#include "core/startup_mark.h"
#include "engine/engine.h"
#include "gates/app_update.h"
#include "gates/terms.h"
#include "home/session/home_cache.h"
#include "kit/alert_line.h"
#include "media/files.h"
#include "media/video_source_io.h"
#include "root/app_context.h"
#include "root/pavlor_app.h"
#include "social/group_card.h"
#include "social/social_api.h"

namespace {

Q_LOGGING_CATEGORY(lcStart, "pavlor.start")

// The context outlives every page and overlay that reads it: it goes once
// the window has deleted all of them. A widget tells that it goes before
// its children do, so they go here first, as they would a moment later;
// the loop may have stopped already, so nothing waits for a later turn.
void keepWithWindow(engine::EngineView* view, std::unique_ptr<AppContext> context) {
  AppContext* owned = context.release();
  QObject::connect(view, &QObject::destroyed, [owned](QObject* window) {
    QList<QPointer<QObject>> children;
    for (QObject* child : window->children()) children << child;
    for (const QPointer<QObject>& child : std::as_const(children)) delete child.data();
    delete owned;
  });
}

QCoro::Task<void> start(QPointer<engine::EngineView> view, engine::BinaryMessenger* messenger,
                        Endpoints::Config service) {
  std::unique_ptr<AppContext> context;
  try {
    AppContext::Desktop desktop;
    desktop.service = std::move(service);
    desktop.panel = files::showPanel;
    desktop.players = video_source_io::applicationMakers();
    auto starting = AppContext::start(messenger, std::move(desktop));
    context = co_await std::move(starting);
  } catch (const std::exception& e) {
    qCWarning(lcStart) << "the application did not start:" << e.what();
    co_return;
  }
  if (!view) co_return;
  AppContext& parts = *context;
  // Heard once the event loop has stopped: no turn ends and no worker
  // answers after it, so every change asked for (this turn's saves, a
  // resting draft, an encode on the worker) is written here, before the
  // store goes at process exit.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, view,
                   [boxes = parts.threadBoxes()] { boxes->settleBeforeQuit(); });
  keepWithWindow(view, std::move(context));
  // Before the root, whose window adds its half of the update's host.
  parts.update().setHost(UpdateHost::desktop(parts.urls()));
  auto* root = new PavlorApp(parts);
  view->setRootWidget(root);
  root->adoptWindow();
  parts.update().start();
  parts.terms().start();
}

}  // namespace

extern "C" Q_DECL_EXPORT int pavlor_app_main(engine::Engine* engine) {
  return startPavlor(engine, Endpoints::Config::built());
}

int startPavlor(engine::Engine* engine, Endpoints::Config service) {
  if (!engine) return 1;
  startup_mark::installFromEnvironment();
  start(engine->view(), engine->appMessenger(), std::move(service));
  return 0;
}
