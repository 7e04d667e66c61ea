/*
 * Opens channels from an ID, an invite code, a card or a quoted post, and brings the user to the
 * thread and, if asked, to one post in it. The paths first look in the family's book, then ask the
 * service, and end in showing the joined copy, showing a preview or a toast that says why not.
 * Joining goes through adoptChannel, which updates the book and thread and saves. After each wait
 * the alive token is tested before live(), because live() reads members of this object.
 */
#include "home/families/home_channel_open.h"

#include <utility>

#include "channels/channel_api.h"
#include "kit/l10n.h"
#include "channels/channel_card.h"
#include "channels/channel_records.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/text_message.h"

using l10n::L;

ChannelOpening::ChannelOpening(ChannelApi& api, ChannelFamily& family, ChannelHome& home, ChannelDesk& desk)
    : api_(api), family_(family), home_(home), desk_(desk) {}

bool ChannelOpening::live() const { return home_.live(); }

// A sync may have put a newer record in the book than the one the caller holds, so the book's copy
// wins.
void ChannelOpening::showJoined(const ChannelInfo& fallback, qint64 seq) {
  const auto joined = family_.book().joined.constFind(fallback.id);
  showChannel(joined != family_.book().joined.constEnd() ? *joined : fallback, seq);
}

// A joined channel is shown without asking the service. Otherwise the reply decides: joined
// elsewhere is adopted, public is previewed, private gets a toast. With neither an ID nor an
// invite nothing happens.
QCoro::Task<void> ChannelOpening::openChannelRef(QString channelID, QString invite, qint64 seq) {
  const AliveToken alive = alive_.token();
  if (!channelID.isEmpty() && family_.book().isJoined(channelID)) {
    showJoined(family_.book().joined.value(channelID), seq);
    co_return;
  }
  if (channelID.isEmpty() && invite.isEmpty()) co_return;
  ChannelInfo channel;
  try {
    auto asking = api_.info(channelID, invite);
    channel = co_await std::move(asking);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  // A reply without a usable channel ID is told to the user as an expired invite.
  if (!channel_api::isChannelID(channel.id)) {
    home_.toast(L(QStringLiteral("该邀请已过期")));
    co_return;
  }
  if (channel.joined()) {
    adoptChannel(channel);
    co_await family_.syncChannels();
    if (!alive || !live()) co_return;
    // The record from before the sync serves only as the fallback, should the book no longer hold
    // the channel.
    showJoined(channel, seq);
  } else if (channel.isPublic) {
    co_await previewChannel(channel, seq);
  } else {
    home_.toast(L(QStringLiteral("这是私有频道，需要博主的邀请才能查看")));
  }
}

// Fetches a page first and touches the book only once it has arrived, so a failed request leaves
// no preview behind.
QCoro::Task<void> ChannelOpening::previewChannel(ChannelInfo channel, qint64 seq) {
  const AliveToken alive = alive_.token();
  ChannelPage page;
  try {
    // Without a target post the plain page is asked for; with one, say 42, the page around 42, so
    // that the jump can find it.
    if (seq < 1) {
      auto asking = api_.posts(channel.id);
      page = co_await std::move(asking);
    } else {
      auto asking = api_.around(channel.id, seq);
      page = co_await std::move(asking);
    }
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  ChannelBook& book = family_.book();
  if (book.isJoined(channel.id)) {
    // Joined meanwhile: the joined copy with its own posts is what shows.
    showJoined(channel, seq);
    co_return;
  }
  book.previews.insert(channel.id, channel);
  family_.channelThread(channel);
  if (std::optional<ChannelThread> thread = home_.findThread(channel.id)) {
    // The reset replaces posts held from before with this page, keeping only unsent echoes, so old
    // and new pages do not mix with a gap between.
    family_.applyChannelPosts(thread->messages, channel, page.posts, true);
    home_.setThread(channel.id, *thread);
  }
  home_.changed();
  showChannel(channel, seq);
}

// Takes only a joined record with a valid ID, while the home is live; anything else is ignored.
void ChannelOpening::adoptChannel(const ChannelInfo& channel) {
  if (!live() || !channel.joined() || !channel_api::isChannelID(channel.id)) return;
  ChannelBook& book = family_.book();
  // Raised first: a sync already out must not write back the old set.
  ++book.changes;
  book.joined.insert(channel.id, channel);
  book.previews.remove(channel.id);
  family_.channelThread(channel);
  // The user may have hidden or dismissed this thread earlier; joining brings it back into the
  // list.
  if (std::optional<ChannelThread> thread = home_.findThread(channel.id)) {
    thread->hidden = false;
    thread->dismissedAt = 0;
    home_.setThread(channel.id, *thread);
  }
  home_.changed();
  home_.remember();
}

// Writes the thread before showing it, so a channel that had none yet has one to show.
void ChannelOpening::showChannel(const ChannelInfo& channel, qint64 seq) {
  if (!live()) return;
  family_.channelThread(channel);
  desk_.showThread(channel.id);
  // Not awaited: this returns while the jump may still be fetching posts.
  if (seq > 0) jumpToChannelPost(channel.id, seq);
}

// Looks for the post among those held, and failing that fetches the page around it, merges it and
// looks once more. Only a second miss is told as a deleted post.
QCoro::Task<void> ChannelOpening::jumpToChannelPost(QString channelID, qint64 seq) {
  const AliveToken alive = alive_.token();
  // Turns the sequence number into the message ID that jumpTo needs. It reads the thread anew on
  // each call, so the second call sees the merged page.
  const auto find = [&]() -> QString {
    const std::optional<ChannelThread> thread = home_.findThread(channelID);
    if (!thread) return QString();
    for (const TextMessage& m : thread->messages) {
      if (m.seq == seq) return m.id;
    }
    return QString();
  };
  QString id = find();
  if (id.isEmpty()) {
    const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
    if (!channel || seq < 1) co_return;
    ChannelPage page;
    try {
      auto asking = api_.around(channelID, seq);
      page = co_await std::move(asking);
    } catch (const ChatApiException& e) {
      if (alive && live()) home_.toast(e.message);
      co_return;
    }
    if (!alive || !live()) co_return;
    // The channel may have gone meanwhile; its posts then land nowhere.
    const std::optional<ChannelInfo> still = family_.book().channelOf(channelID);
    std::optional<ChannelThread> thread = home_.findThread(channelID);
    if (still && thread) {
      // Merged without a reset: the posts already loaded stay.
      family_.applyChannelPosts(thread->messages, *still, page.posts, false);
      home_.setThread(channelID, *thread);
      home_.changed();
    }
    id = find();
  }
  if (id.isEmpty()) {
    home_.toast(L(QStringLiteral("这条内容已经被删除")));
    co_return;
  }
  desk_.jumpTo(id);
}

// A public card goes on by its code through openChannelRef. A private one has its ticket looked
// up, and the join sheet is shown unless the user is already in.
QCoro::Task<void> ChannelOpening::openChannelCard(ChannelCard card) {
  const AliveToken alive = alive_.token();
  if (family_.book().isJoined(card.channelID)) {
    showJoined(family_.book().joined.value(card.channelID), 0);
    co_return;
  }
  const QString token = card.isPublic ? card.code : card.ticket;
  if (token.isEmpty()) {
    home_.toast(L(QStringLiteral("该邀请已过期")));
    co_return;
  }
  if (card.isPublic) {
    // The code alone: the card's ID is the sender's word, the code the
    // service's.
    co_await openChannelRef(QString(), token);
    co_return;
  }
  InviteTarget target;
  try {
    auto asking = desk_.ticketInfo(token);
    target = co_await std::move(asking);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live() || !target.channel || !channel_api::isChannelID(target.channel->id)) co_return;
  const ChannelInfo channel = *target.channel;
  // Either side may know of the membership first. Only a record that itself says joined can be
  // adopted; if just the book says so, the sync brings it up to date.
  if (channel.joined() || family_.book().isJoined(channel.id)) {
    if (channel.joined()) adoptChannel(channel);
    co_await family_.syncChannels();
    if (!alive || !live()) co_return;
    showJoined(channel, 0);
    co_return;
  }
  ChannelOpening* self = this;
  // A lambda coroutine reads its captures from the function object, not its own frame, so that
  // object must outlive the call. A refusal is not caught here and goes to whoever awaits it.
  const std::function<QCoro::Task<void>()> join = [self, alive, token]() -> QCoro::Task<void> {
    if (!alive) co_return;
    auto accepting = self->desk_.ticketAccept(token);
    const InviteTarget joined = co_await std::move(accepting);
    if (alive && self->live() && joined.channel) self->adoptChannel(*joined.channel);
  };
  auto asking = desk_.joinSheet(channel, join);
  const bool yes = co_await std::move(asking);
  if (!yes || !alive || !live()) co_return;
  home_.toast(L(QStringLiteral("已加入频道")));
  co_await family_.syncChannels();
  if (!alive || !live()) co_return;
  // The sync may have found the membership gone again, so the book is asked once more.
  if (family_.book().isJoined(channel.id)) showJoined(channel, 0);
}

QCoro::Task<void> ChannelOpening::openChannelQuote(QString quote) {
  const std::optional<std::pair<QString, qint64>> ref = channel_api::channelQuoteOf(quote);
  if (!ref) co_return;
  co_await openChannelRef(ref->first, QString(), ref->second);
}

// Works only for a channel held as a preview; for another ID it ends without a word.
QCoro::Task<void> ChannelOpening::joinPreview(QString channelID) {
  const AliveToken alive = alive_.token();
  if (!family_.book().previews.contains(channelID)) co_return;
  ChannelInfo joined;
  try {
    auto joining = api_.join(channelID);
    joined = co_await std::move(joining);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  adoptChannel(joined);
  home_.toast(L(QStringLiteral("已加入频道")));
  co_await family_.syncChannels();
}
