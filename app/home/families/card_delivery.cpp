#include "home/families/card_delivery.h"

#include <optional>
#include <utility>

#include "core/owner_bound.h"
#include "home/families/home_actions.h"
#include "home/ports/forwarding.h"
#include "home/session/home_cache.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"

using l10n::L;

namespace card_delivery {

QCoro::Task<void> deliver(HomePageState& hub, Thread target, QCoro::Task<TextMessage> sending) {
  HomePageState& h = hub;
  const OwnerBound live = hub_guard::whileShown(h);
  std::optional<QString> failure;
  try {
    const TextMessage sent = co_await live(std::move(sending));
    Forwarding& forwarding = h.families().forwarding();
    forwarding.acceptForward(target, sent);
    forwarding.revealForwarded(target);
    h.toast(L(QStringLiteral("已发送到 %s"), target.title));
    h.cache().remember();
  } catch (...) {
    // A call cut short by the home's going fails in its own way; the home
    // is not there to be told.
    if (!live) co_return;
    failure = home_actions::failureText(h, std::current_exception());
  }
  if (failure) h.toast(*failure);
}

}  // namespace card_delivery
