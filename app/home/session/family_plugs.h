#pragma once

#include <functional>
#include <vector>

#include "home/families/home_accounts.h"
#include "home/families/home_cover_rail.h"
#include "home/families/home_cards.h"
#include "home/families/home_edit.h"
#include "home/families/home_escape.h"
#include "home/families/home_forward.h"
#include "home/families/home_glue.h"
#include "home/families/home_outbox.h"
#include "home/families/home_mentions.h"
#include "home/families/home_open.h"
#include "home/families/home_read.h"
#include "home/families/home_search.h"
#include "home/families/home_send.h"
#include "home/families/home_side.h"
#include "home/families/home_settings.h"
#include "home/families/home_targets.h"

namespace home_families {

// The families of the session made in this directory, in the order they
// are plugged: later ones may read the slots earlier ones filled.
inline std::vector<std::function<void(HomePageState&)>> session() {
  return {
          HomeRead::plug,
          HomeAccounts::plug,
          HomeOpen::plug,
          HomeTargets::plug,
          HomeEscape::plug,
          HomeGlue::plug,
          HomeMentions::plug,
          HomeSend::plug,
          HomeOutbox::plug,
          HomeCards::plug,
          HomeSide::plug,
          HomeSearch::plug,
          HomeSettings::plug,
          HomeEdit::plug,
          HomeForward::plug,
          HomeCoverRail::plug};
}

}  // namespace home_families
