/*
 * Shares a channel into one picked chat as a card message. It first turns away channels that
 * cannot be shared, then asks for the target, and only then builds the card and sends it. A
 * private channel's ticket is minted between the pick and the send, because it is tied to the chat
 * chosen.
 */
#include "home/families/home_channel_share.h"

#include "channels/channel_card.h"
#include "core/im_gateway.h"
#include "core/owner_bound.h"
#include "home/families/card_delivery.h"
#include "home/ports/forwarding.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "social/invite_api.h"
#include "channels/channel_records.h"
#include "core/text_message.h"
#include "threads/thread.h"

using l10n::L;

namespace channel_share {

namespace {

// The card into `target`: a private channel's ticket for that chat first.
QCoro::Task<TextMessage> sendCard(HomePageState& h, ChannelInfo channel, Thread target) {
  // Waits bound to the shown home, so a ticket that arrives after the home went is not followed by
  // a send.
  const OwnerBound live = hub_guard::whileShown(h);
  QString ticket;
  if (!channel.isPublic) {
    // A copy: the call outlives the state if it goes meanwhile.
    InviteApi invites = h.invites();
    ticket =
        co_await live(invites.ticket(channel.id, QStringLiteral("channel"), HomeKeys::key(target.id, target.isGroup)));
  }
  const ChannelCard card = ChannelCard::of(channel, ticket);
  ImGateway::TextOptions options;
  options.card = card.toCard();
  // Just one of the two IDs is filled: a group "g1" gives groupID "g1" and an empty recvUserID, a
  // person the reverse.
  options.groupID = target.isGroup ? target.id : QString();
  options.recvUserID = target.isGroup ? QString() : target.id;
  const TextMessage sent = co_await live(h.gateway().sendText(card.fallback(h.line().endpoints()), options));
  co_return sent;
}

// Both refusals come before the picker, so the user does not choose a chat in vain.
QCoro::Task<void> shareBound(HomePageState& h, ChannelInfo channel) {
  if (!channel.isPublic && !channel.mine()) {
    h.toast(L(QStringLiteral("私有频道只有博主可以邀请")));
    co_return;
  }
  if (channel.isPublic && channel.invite.isEmpty()) {
    h.toast(L(QStringLiteral("频道链接还没准备好，请稍后再试")));
    co_return;
  }
  const OwnerBound live = hub_guard::whileShown(h);
  const bool open = channel.isPublic;
  const QString subject = L(open ? QStringLiteral("[公开频道] %s") : QStringLiteral("[私有频道邀请] %s"), channel.title());
  const QString note = open ? QString() : L(QStringLiteral("私有邀请卡片只有发到的这个会话里的人能用来加入。"));
  const QString heading = L(open ? QStringLiteral("分享频道") : QStringLiteral("邀请好友加入"));
  const std::optional<Thread> picked = co_await live(
      h.families().forwarding().pickForwardTarget(L(QStringLiteral("发送")), note, subject, heading, std::nullopt));
  if (!picked) co_return;
  // The record is moved away here, so the texts that need its title or public flag are built
  // above.
  auto sending = sendCard(h, std::move(channel), *picked);
  co_await card_delivery::deliver(h, *picked, std::move(sending));
}

}  // namespace

QCoro::Task<void> shareChannel(HomePageState& hub, ChannelInfo channel) {
  return owner_bound::quietly(shareBound(hub, std::move(channel)));
}

}  // namespace channel_share
