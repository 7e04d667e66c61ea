/*
 * A coroutine that drops its session and finishes without suspending.
 */
#include "core/crash_report.h"

namespace crash_report {

QCoro::Task<void> sendCrashNotes(Session session) {
  (void)session;
  co_return;
}

}  // namespace crash_report
