// The channel family's side of a channel's information page: what the page
// is given, what its changes do while it is open, and what its result does.
#include <any>
#include <memory>

#include "channels/channel_api.h"
#include "channels/channel_info_view.h"
#include "core/owner_bound.h"
#include "home/families/home_channel_family.h"
#include "home/ports/thread_info.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "threads/thread.h"
#include "channels/channel_records.h"
#include "core/alive_guard.h"

using l10n::L;

namespace {

// A finished task for a path with nothing to wait for, so a caller can await the callback's result
// either way.
QCoro::Task<void> nothing() { co_return; }

// Parameters by value: the coroutine outlives the callback that started it.
QCoro::Task<QString> upload(AliveToken alive, HomePageState* h, QString channelID, QByteArray bytes, QString type,
                            QString name) {
  // Tested before h is touched: h is a raw pointer and would dangle once the state went. The
  // caller then gets an empty URL.
  if (!alive) co_return QString();
  // A copy: the upload outlives the state if it goes meanwhile.
  SocialApi social = h->social();
  const QString url = co_await social.uploadChannelBytes(channelID, std::move(bytes), std::move(type), std::move(name));
  co_return url;
}

}  // namespace

// Fills the plan with data and callbacks that run later, while the page is open. Each callback
// holds the state's alive token and tests it before using this or h.
void HomeChannelFamily::fillChannelPlan(const Thread& thread, InfoPagePlan& plan) {
  HomePageState* h = &hub_;
  const AliveToken alive = h->aliveToken();
  const std::optional<ChannelInfo> known = family_.book().channelOf(thread.id);
  // The channel is set in both cases, which the ownership and public tests below rely on; the
  // placeholder has just the thread's ID and title to go by.
  plan.channel = known ? *known : channel_info_view::placeholder(thread.id, thread.title);
  plan.key = QStringLiteral("channel-info-") + thread.id;
  // The page's requests belong to the account, as the family's do.
  plan.channelApi = std::make_shared<ChannelApi>(h->line(), h->session(), h->scope());
  plan.onChannelChanged = [this, alive](ChannelInfo channel) {
    if (alive) takeChanged(channel);
  };
  // Decided once, from the record the page opens with. For someone else's private channel the
  // callback is left unset here.
  if (plan.channel.mine() || plan.channel.isPublic) {
    plan.onShareChannel = [this, alive](ChannelInfo channel) {
      return alive ? shareChannel(std::move(channel)) : nothing();
    };
  }
  const QString id = thread.id;
  plan.uploadFace = [h, alive, id](QByteArray bytes, QString type, QString name) {
    return upload(alive, h, id, std::move(bytes), std::move(type), std::move(name));
  };
}

// Files the page's record under the joined channels or the previews and refreshes its thread, all
// inside one update. A joined record also leaves the previews, so the ID does not stand in both.
void HomeChannelFamily::takeChanged(const ChannelInfo& channel) {
  if (!hub_.shown() || !channel_api::isChannelID(channel.id)) return;
  ChannelBook& book = family_.book();
  hub_.update([&] {
    if (channel.joined()) {
      book.joined.insert(channel.id, channel);
      book.previews.remove(channel.id);
    } else {
      book.previews.insert(channel.id, channel);
    }
    family_.channelThread(channel);
  });
  remember();
}

// Takes the channel ID from the key: "u:abc" gives "abc". A key of another kind, or an ID that is
// no channel's, ends in a finished task.
QCoro::Task<void> HomeChannelFamily::afterChannelInfo(QString key, std::any result) {
  const QString id = key.startsWith(u"u:") ? key.mid(2) : QString();
  if (!channel_api::isChannelID(id)) return nothing();
  return owner_bound::quietly(afterInfoBound(id, std::move(result)));
}

// A channel left or deleted is forgotten and the task ends there. A joined one is adopted, and
// then, as after any other result, the channels are synced.
QCoro::Task<void> HomeChannelFamily::afterInfoBound(QString channelID, std::any result) {
  const OwnerBound live = hub_guard::whileShown(hub_);
  // The pointer form gives null for an empty result or one of another type instead of throwing, so
  // each use below tests it first.
  const ChannelPageResult* ended = std::any_cast<ChannelPageResult>(&result);
  if (ended && (*ended == ChannelPageResult::left || *ended == ChannelPageResult::dismissed)) {
    // A sync compares this count with the one it noted when it asked, and drops its reply when
    // they differ. Without the raise, an older reply could bring the channel back.
    ++family_.book().changes;
    hub_.update([&] { family_.forgetChannel(channelID); });
    remember();
    hub_.toast(*ended == ChannelPageResult::dismissed ? L(QStringLiteral("频道已删除")) : L(QStringLiteral("已退订")));
    co_return;
  }
  if (ended && *ended == ChannelPageResult::joined) {
    if (const auto it = family_.book().joined.constFind(channelID); it != family_.book().joined.cend()) {
      // A copy, because adoptChannel inserts into the same map this iterator points into.
      const ChannelInfo joined = *it;
      opening_.adoptChannel(joined);
    }
  }
  co_await live(family_.syncChannels());
}
