#pragma once

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"

namespace crash_report {

// The home state hands its session over once it has started. No crash
// notes are collected or sent by this build, so this ends at once.
QCoro::Task<void> sendCrashNotes(Session session);

}  // namespace crash_report
