#include "main.h"

#include <QLabel>

#include "core/native_channels.h"
#include "engine/engine.h"

extern "C" Q_DECL_EXPORT int pavlor_app_main(engine::Engine* engine) {
  if (!engine) return 1;
  native_channels::install(engine->appMessenger());
  // A target raised before the library started (the link that launched the
  // program) waits in the host until it is asked for, once.
  native_channels::media()->invokeMethod("takeAlert");

  auto* root = new QLabel(QStringLiteral("Pavlor"));
  root->setObjectName(QStringLiteral("PavlorApp"));
  root->setAlignment(Qt::AlignCenter);
  engine->view()->setRootWidget(root);
  return 0;
}
