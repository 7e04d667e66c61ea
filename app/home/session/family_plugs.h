#pragma once

#include <functional>
#include <vector>

#include "home/families/home_cards.h"
#include "home/families/home_edit.h"
#include "home/families/home_forward.h"
#include "home/families/home_outbox.h"
#include "home/families/home_mentions.h"
#include "home/families/home_send.h"

namespace home_families {

// The families of the session made in this directory, in the order they
// are plugged: later ones may read the slots earlier ones filled.
inline std::vector<std::function<void(HomePageState&)>> session() {
  return {
          HomeMentions::plug,
          HomeSend::plug,
          HomeOutbox::plug,
          HomeCards::plug,

          HomeEdit::plug,
          HomeForward::plug};
}

}  // namespace home_families
