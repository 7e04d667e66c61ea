#include <QApplication>

#include "app_delegate.h"
#include "engine/engine.h"
#include "engine/private_folder.h"
#include "host_log.h"
#include "main_window.h"
#include "qv_media_export.h"
#include "single_instance.h"

int main(int argc, char** argv) {
  // Before anything starts a thread that could read the environment.
  QVMediaExport::useMediaBackend();
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Pavlor"));
  QApplication::setApplicationName(QStringLiteral("Pavlor"));
  QApplication::setDesktopFileName(QStringLiteral("pavlor"));
  const QStringList arguments = QApplication::arguments().mid(1);

  SingleInstance instance(SingleInstance::serverName(AppDelegate::linkScheme()));
  // Without the socket (Alone) the program still runs; later launches then
  // open windows of their own.
  if (instance.start(arguments) == SingleInstance::Role::Handed) {
    qCDebug(lcHost) << "handed the launch to the running program";
    return 0;
  }

  // Made now, so that what an earlier run left behind goes at start; it is
  // removed when the program ends.
  engine::PrivateFolder::shared();

  AppDelegate delegate;
  QObject::connect(&instance, &SingleInstance::received, &delegate, &AppDelegate::handleLaunch);

  MainWindow window;
  window.show();
  qCDebug(lcHost) << "window shown";
  // A link that launched the program waits for the application's first "takeAlert".
  delegate.openUrls(arguments);
  if (!window.startApplication(engine::Engine::defaultLibraryPath())) return 2;
  return app.exec();
}
