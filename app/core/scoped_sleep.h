#pragma once

#include <chrono>

#include <QCoro/QCoroTask>

#include "core/clock.h"
#include "core/owner_scope.h"

// A pause that belongs to an owner: it ends after `delay`, or as soon as
// the owner's scope is cancelled, whichever comes first. It never throws;
// the caller checks its owner afterwards, as after any co_await. A plain
// sleep would keep its coroutine suspended until the timer fires, past
// the owner's end and, at exit, past the event loop.
QCoro::Task<void> sleepWithin(TimerSource& timers, std::chrono::milliseconds delay, ScopeToken scope);
