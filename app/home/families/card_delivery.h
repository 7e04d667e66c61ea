#pragma once

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "threads/thread.h"

class HomePageState;

namespace card_delivery {

// Sees an invitation card into the chat picked for it: `sending` is its
// whole way out (whatever the card needs first, then the send itself).
// Once sent, the copy is filed into that chat, which opens, and the user is
// told where it went; a refusal of the service or of the gateway is shown
// instead. Ends quietly when the home goes meanwhile.
QCoro::Task<void> deliver(HomePageState& hub, Thread target, QCoro::Task<TextMessage> sending);

}  // namespace card_delivery
