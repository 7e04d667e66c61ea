/*
 * Builds the call layer from the account's call session, the home state's timers and the host's
 * permission prompts.
 */
#include "home/pages/home_call_stage.h"

#include "calls/call_permission.h"
#include "calls/call_screen_session.h"
#include "calls/call_stage.h"
#include "home/pages/home_page.h"
#include "home/session/account_calls.h"
#include "home/session/home_page_state.h"

namespace home_call_stage {

QWidget* make(HomePage& page) {
  HomePageState* hub = page.state();
  // The session is reached through AccountCalls, so a failed cast, like a missing home state,
  // means there is no stage.
  auto* calls = hub ? dynamic_cast<AccountCalls*>(&hub->calls()) : nullptr;
  if (!calls) return nullptr;
  return new CallStage(call_screen_session::over(calls->session()), hub->timers(),
                       call_permission::hostPrompts(hub->callNative()));
}

}  // namespace home_call_stage
