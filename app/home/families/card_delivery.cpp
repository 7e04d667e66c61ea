#include "home/families/card_delivery.h"

#include <optional>
#include <utility>

#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/owner_bound.h"
#include "home/ports/forwarding.h"
#include "home/ports/standing_rules.h"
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
  } catch (const ChatApiException& e) {
    if (!live) co_return;
    failure = e.message;
  } catch (const GatewayException& e) {
    if (!live) co_return;
    failure = h.families().standingRules().blockedText(e.message);
  } catch (...) {
    // A call cut short by the home's going fails in its own way; the home
    // is not there to be told.
    if (!live) co_return;
    throw;
  }
  if (failure) h.toast(*failure);
}

}  // namespace card_delivery
