#pragma once

#include <functional>
#include <vector>

#include "home/families/home_accounts.h"
#include "home/families/home_alerts.h"
#include "home/families/home_cover_rail.h"
#include "home/families/home_cards.h"
#include "home/families/home_device.h"
#include "home/families/home_edit.h"
#include "home/families/home_forward.h"
#include "home/families/home_events.h"
#include "home/families/home_glue.h"
#include "home/families/home_history.h"
#include "home/families/home_liveness.h"
#include "home/families/home_outbox.h"
#include "home/families/home_mentions.h"
#include "home/families/home_read.h"
#include "home/families/home_reload.h"
#include "home/families/home_removal.h"
#include "home/families/home_roster.h"
#include "home/families/home_send.h"
#include "home/families/home_settings.h"
#include "home/families/home_staging.h"
#include "home/families/home_standing.h"
#include "home/families/home_startup.h"
#include "home/families/home_targets.h"
#include "home/families/home_unread.h"

namespace home_families {

// The families of the session made in this directory, in the order they
// are plugged: later ones may read the slots earlier ones filled.
inline std::vector<std::function<void(HomePageState&)>> session() {
  return {HomeStaging::plug,
          HomeUnread::plug,
          HomeEvents::plug,
          HomeReload::plug,
          HomeHistory::plug,
          HomeRead::plug,
          HomeAlerts::plug,
          HomeStartup::plug,
          [](HomePageState& hub) { HomeRemoval::install(hub); },
          [](HomePageState& hub) { HomeLiveness::install(hub); },
          HomeStanding::plug,
          HomeDevice::plug,
          HomeAccounts::plug,
          HomeRoster::plug,
          HomeTargets::plug,
          HomeGlue::plug,
          HomeMentions::plug,
          HomeSend::plug,
          HomeOutbox::plug,
          HomeCards::plug,
          HomeSettings::plug,
          HomeEdit::plug,
          HomeForward::plug,
          HomeCoverRail::plug};
}

}  // namespace home_families
