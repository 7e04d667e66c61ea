/*
 * Turns the families' pins and other carriers into gateway sends and brings the result back into
 * the hub. carrierFor addresses the options, sendCarrier changes a gateway refusal into a plain
 * value, and sendAndStage and sendDirectPin await that value under the hub's owner guard. They
 * toast a refusal, or stage the recorded message inside a hub update and then save the cache. The
 * label helpers touch no hub state and measure text in UTF-16 units.
 */
#include "home/families/home_actions.h"

#include <utility>

#include "core/chat_api.h"
#include "core/json_read.h"
#include "home/ports/staging.h"
#include "home/ports/standing_rules.h"
#include "home/session/people_names.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace home_actions {

// The result points into the store's own list, so use it at once: don't hold it across an await or
// a change to the groups.
const GroupRoom* roomOf(const HomePageState& hub, const QString& groupID) {
  if (groupID.isEmpty()) return nullptr;
  for (const GroupRoom& g : hub.groups().rooms()) {
    if (g.groupID == groupID) return &g;
  }
  return nullptr;
}

QString publicName(const HomePageState& hub, const QString& userID, const QString& carried) {
  return people_names::publicName(hub, userID, carried);
}

QString actorName(const HomePageState& hub) {
  const QString nick = hub.profile().myNick().trimmed();
  return nick.isEmpty() ? L(QStringLiteral("有人")) : nick;
}

QString blockedText(HomePageState& hub, const QString& error) {
  return hub.families().standingRules().blockedText(error);
}

// Rethrowing is how the stored failure gets sorted by type. `failure` must not be null, since
// std::rethrow_exception has no defined behaviour for a null pointer.
QString failureText(HomePageState& hub, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ChatApiException& e) {
    return e.message;
  } catch (const GatewayException& e) {
    return blockedText(hub, e.message);
  }
}

QString cutLabel(const QString& text) {
  if (text.size() <= kPinLabelUnits) return text;
  qsizetype cut = kPinLabelUnits;
  // With 100 units, cut starts at 80 and units 79 and 80 are looked at; if they form one pair, cut
  // drops to 79. The size check above guarantees that unit 80 exists.
  if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  return text.left(cut);
}

QString pinLabel(const TextMessage& message) {
  return cutLabel(message.isMedia() ? message.mediaLabel() : message.text);
}

QString editedPinLabel(const TextMessage& message, const QString& newText) {
  if (!message.isMedia()) return cutLabel(newText);
  const QString kind = message.copyWith({.text = QString()}).mediaLabel();
  const QString caption = newText.trimmed();
  // A new text of "  hi " gives the kind, a blank and "hi"; a text of blanks alone gives just the
  // kind, with no trailing blank.
  return cutLabel(caption.isEmpty() ? kind : kind + u' ' + caption);
}

ImGateway::TextOptions carrierFor(const Thread& thread, const QString& kind) {
  ImGateway::TextOptions options;
  options.serviceKind = kind;
  // Exactly one of the two addressees is filled in, and the other keeps its default.
  if (thread.isGroup) options.groupID = thread.id;
  else options.recvUserID = thread.id;
  return options;
}

QCoro::Task<void> sendAndStage(HomePageState& hub, QString text, ImGateway::TextOptions options) {
  HomePageState* h = &hub;
  const OwnerBound live = hub_guard::whileShown(*h);
  auto sending = sendCarrier(h->gateway(), std::move(text), std::move(options));
  const Sent sent = co_await live(std::move(sending));
  // A refusal leaves before staging and saving, since nothing in the hub has changed.
  if (sent.refusal) {
    h->toast(sent.refusal->message);
    co_return;
  }
  if (sent.record) {
    Staging& staging = h->families().staging();
    h->update([&] { staging.stage(*sent.record, false); });
  }
  h->cache().remember();
}

QCoro::Task<Sent> sendCarrier(ImGateway& gateway, QString text, ImGateway::TextOptions options) {
  Sent out;
  // The catch makes a refusal an ordinary result, so a finished task holds either a record or a
  // refusal, not both. Other exceptions pass through to whoever awaits.
  try {
    out.record = co_await gateway.sendText(std::move(text), std::move(options));
  } catch (const GatewayException& e) {
    out.refusal = e;
  }
  co_return out;
}

QCoro::Task<void> sendDirectPin(HomePageState* h, QString key, QString id, QString name, bool remove, QString text,
                                bool quiet, qint64 seq) {
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* thread = h->threads().find(key);
  // An unknown key, a group or a hidden hub ends this without a send or a toast, even when not
  // quiet.
  if (!h->shown() || !thread || thread->isGroup) co_return;
  json_read::Json carrier = json_read::Json::object();
  carrier["id"] = json_read::utf8(id);
  carrier["text"] = json_read::utf8(text);
  carrier["name"] = json_read::utf8(name);
  carrier["remove"] = remove;
  carrier["seq"] = seq;
  // The thread pointer is last read here: carrierFor copies the ID out of it, so a thread list
  // that changes during the await does no harm.
  auto sending =
      sendCarrier(h->gateway(), json_read::dumpQ(carrier), carrierFor(*thread, QStringLiteral("pin")));
  const Sent sent = co_await live(std::move(sending));
  if (sent.refusal) {
    // Unlike sendAndStage, the refusal goes through blockedText before it is toasted.
    if (!quiet) h->toast(blockedText(*h, sent.refusal->message));
    co_return;
  }
  if (sent.record) {
    Staging& staging = h->families().staging();
    h->update([&] { staging.stage(*sent.record, false); });
  }
  h->cache().remember();
  if (!quiet) h->toast(remove ? L(QStringLiteral("已取消置顶")) : L(QStringLiteral("已置顶")));
}

}  // namespace home_actions
