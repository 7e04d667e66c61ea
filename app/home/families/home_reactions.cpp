/*
 * Sends the user's emoji reactions and works out which one currently stands. Adding and taking
 * away send the same kind of carrier; the difference arises when the carriers are replayed in
 * order. A toggle therefore reads the current reaction first, sends, and then stages the returned
 * record. Channel posts go to the channel family instead.
 */
#include "home/families/home_reactions.h"
#include "home/session/traffic_store.h"

#include <utility>

#include "channels/channel_api.h"
#include "core/json_read.h"
#include "core/message_reading.h"
#include "home/families/home_actions.h"
#include "home/ports/staging.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/families/home_staging.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"

using l10n::L;

bool HomeReactions::reactionsOpen(const QString& groupID) const {
  if (groupID.isEmpty()) return true;
  const GroupRoom* room = home_actions::roomOf(hub_, groupID);
  return !room || room->allowReactions;
}

// Replays my carriers for the message: a different emoji replaces the current one, the same one
// again clears it. Carriers A, B, B give A, then B, then "".
QString HomeReactions::myReaction(const Thread& thread, const QString& me, const QString& messageID) {
  QString current;
  for (const TextMessage& m : thread.messages) {
    // Other senders' reactions and ordinary messages do not count; carriers that cannot be read or
    // name another message are skipped below.
    if (m.sendID != me || m.serviceKind != u"react") continue;
    const auto reading = message_reading::of(m);
    const message_reading::React* carrier = reading->react();
    if (!carrier || carrier->target != messageID) continue;
    current = carrier->emoji == current ? QString() : carrier->emoji;
  }
  return current;
}

QCoro::Task<void> HomeReactions::toggleReaction(TextMessage message, QString emoji) {
  return owner_bound::quietly(toggleReactionBound(std::move(message), std::move(emoji)));
}

QCoro::Task<void> HomeReactions::toggleReactionBound(TextMessage message, QString emoji) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* open = h->keys().active();
  if (!h->shown() || !open || message.id.isEmpty() || emoji.isEmpty()) co_return;
  // A channel post's reactions are the channel family's.
  if (!open->isGroup && channel_api::isChannelID(open->id)) {
    auto reacting = h->channelApi().reactChannel(open->key(), message, emoji);
    co_await std::move(reacting);
    co_return;
  }
  // A direct chat passes an empty id, which reactionsOpen always allows.
  if (!reactionsOpen(open->isGroup ? open->id : QString())) {
    h->toast(L(QStringLiteral("群主关闭了消息表情")));
    co_return;
  }
  // Read before sending: once the new carrier is staged, the replay would already include it. The
  // open thread is not used after the await either.
  const QString current = myReaction(*open, h->session().userID, message.id);
  json_read::Json carrier = json_read::Json::object();
  carrier["target"] = json_read::utf8(message.id);
  carrier["emoji"] = json_read::utf8(emoji);
  auto sending = home_actions::sendCarrier(h->gateway(), json_read::dumpQ(carrier),
                                           home_actions::carrierFor(*open, QStringLiteral("react")));
  const home_actions::Sent sent = co_await live(std::move(sending));
  // A refusal leaves the thread untouched, as nothing has been staged yet.
  if (sent.refusal) {
    h->toast(home_actions::blockedText(*h, sent.refusal->message));
    co_return;
  }
  Staging& staging = h->families().staging();
  h->update([&] {
    if (sent.record) staging.stage(*sent.record, false);
    // Only an added or changed reaction is noted. With the same emoji as before, this carrier took
    // the reaction away.
    if (emoji != current) {
      h->traffic().noteReaction(message.id, emoji, h->timers().nowMs());
    }
  });
  h->cache().remember();
}
