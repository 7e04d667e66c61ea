#pragma once

#include <QtGlobal>

#include "core/endpoints.h"

namespace engine {
class Engine;
}

// The entry the engine calls once the host's window is up. Returns 0 when
// the application root is shown.
extern "C" Q_DECL_EXPORT int pavlor_app_main(engine::Engine* engine);

// The same start with the service at `service` rather than where the build
// says: for a program that links the library and runs its own service.
int startPavlor(engine::Engine* engine, Endpoints::Config service);
