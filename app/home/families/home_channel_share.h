#pragma once

#include <qcoro/qcorotask.h>

#include "channels/channel_records.h"

class HomePageState;

namespace channel_share {

// Sends `channel` into one chat the user picks, as a card with the
// fallback text: a public channel by its code, a private one, which only
// its owner may share, by a ticket minted for that chat alone. Ends quietly
// when the home goes meanwhile.
QCoro::Task<void> shareChannel(HomePageState& hub, ChannelInfo channel);

}  // namespace channel_share
