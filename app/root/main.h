#pragma once

#include <QtGlobal>

namespace engine {
class Engine;
}

// The entry the engine calls once the host's window is up. Returns 0 when
// the application root is shown.
extern "C" Q_DECL_EXPORT int pavlor_app_main(engine::Engine* engine);
