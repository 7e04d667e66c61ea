#pragma once

#include <functional>
#include <vector>

#include "home/families/home_accounts.h"
#include "home/families/home_alerts.h"
#include "home/families/home_cover_rail.h"
#include "home/families/home_device.h"
#include "home/families/home_escape.h"
#include "home/families/home_events.h"
#include "home/families/home_glue.h"
#include "home/families/home_history.h"
#include "home/families/home_liveness.h"
#include "home/families/home_open.h"
#include "home/families/home_read.h"
#include "home/families/home_reload.h"
#include "home/families/home_removal.h"
#include "home/families/home_roster.h"
#include "home/families/home_search.h"
#include "home/families/home_side.h"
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
          HomeOpen::plug,
          HomeTargets::plug,
          HomeEscape::plug,
          HomeGlue::plug,
          HomeSide::plug,
          HomeSearch::plug,
          HomeSettings::plug,
          HomeCoverRail::plug};
}

}  // namespace home_families
