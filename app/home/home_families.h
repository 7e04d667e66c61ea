#pragma once

#include <functional>
#include <vector>

#include "home/home_accounts.h"
#include "home/home_alerts.h"
#include "home/home_delete.h"
#include "home/home_cover_rail.h"
#include "home/home_cards.h"
#include "home/home_device.h"
#include "home/home_edit.h"
#include "home/home_escape.h"
#include "home/home_forward.h"
#include "home/home_desk.h"
#include "home/home_events.h"
#include "home/home_glue.h"
#include "home/home_history.h"
#include "home/home_liveness.h"
#include "home/home_message_menu.h"
#include "home/home_outbox.h"
#include "home/home_mentions.h"
#include "home/home_moderation.h"
#include "home/home_open.h"
#include "home/home_pins.h"
#include "home/home_reactions.h"
#include "home/home_read.h"
#include "home/home_reload.h"
#include "home/home_removal.h"
#include "home/home_roster.h"
#include "home/home_search.h"
#include "home/home_send.h"
#include "home/home_side.h"
#include "home/home_settings.h"
#include "home/home_staging.h"
#include "home/home_standing.h"
#include "home/home_startup.h"
#include "home/home_targets.h"
#include "home/home_thread_menu.h"
#include "home/home_unread.h"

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
          HomeThreadMenu::plug,
          HomeMentions::plug,
          HomeSend::plug,
          HomeOutbox::plug,
          HomeCards::plug,
          HomeSide::plug,
          HomeSearch::plug,
          HomeDesk::plug,
          HomeSettings::plug,
          HomePins::plug,
          HomeEdit::plug,
          HomeReactions::plug,
          HomeModeration::plug,
          HomeForward::plug,
          HomeDelete::plug,
          HomeMessageMenu::plug,
          HomeCoverRail::plug};
}

}  // namespace home_families
