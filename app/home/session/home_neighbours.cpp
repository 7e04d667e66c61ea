#include "home/session/home_neighbours.h"

#include "channels/channel_api.h"
#include "home/session/account_calls.h"
#include "channels/channel_card.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/net_line.h"
#include "media/media_clip.h"
#include "moments/home_moments.h"

namespace {

// What stands in for a subsystem that is not made yet: no feed,
// nothing to restore. Each step asked of it does what its
// callers did while the subsystem was missing: nothing, or no answer.
class NoMoments final : public HomeMoments {
 public:
  QCoro::Task<void> refreshBadge() override { co_return; }
  void openUserMoments(const QString&, const QString&, const QString&) override {}
};

class NoDownloads final : public HomeDownloads {
 public:
  void restore() override {}
};

class NoRail final : public HomeRail {
 public:
  void attach(HomePageState*) override {}
  void detach(HomePageState*) override {}
  void refresh() override {}
};

}  // namespace

// Defined here because returning an optional of ChannelInfo needs the complete type, which the
// header only declares.
std::optional<ChannelInfo> HomeChannels::channelOf(const QString&) const { return std::nullopt; }

QCoro::Task<void> HomeChannels::openChannelCard(ChannelCard) { co_return; }
QCoro::Task<std::optional<ChannelInfo>> HomeChannels::channelByCode(QString) { co_return std::nullopt; }
QCoro::Task<void> HomeChannels::shareChannel(ChannelInfo) { co_return; }
QList<ChannelInfo> HomeChannels::listedChannels() const { return {}; }
void HomeChannels::openListedChannel(const ChannelInfo&) {}
void HomeChannels::pickChannelInLayer(const ChannelInfo&) {}

NeighbourDefaults::NeighbourDefaults() = default;
NeighbourDefaults::~NeighbourDefaults() = default;

// Entries already given are left alone. The owned defaults are made on first need and reused, so
// completing two sets gives both the same objects.
HomeNeighbours NeighbourDefaults::complete(HomeNeighbours given, const Clock& clock) {
  HomeNeighbours out = std::move(given);
  if (!out.moments) {
    out.moments = [](MomentsCallbacks, const Session&, SocialApi&, NetLine) { return std::make_unique<NoMoments>(); };
  }
  if (!out.calls) {
    out.calls = [](ImGateway& gateway, const Session& session, NetLine line, CallNative* host) {
      return account_calls::make(gateway, session, line, host);
    };
  }
  if (!out.downloads) {
    if (!downloads_) downloads_ = std::make_unique<NoDownloads>();
    out.downloads = downloads_.get();
  }
  // The clock matters only when the clip is first made; a later call with another clock gets the
  // existing clip.
  if (!out.mediaClip) {
    if (!clip_) clip_ = std::make_unique<HomeMediaClip>(clock);
    out.mediaClip = clip_.get();
  }
  if (!out.rail) {
    if (!rail_) rail_ = std::make_unique<NoRail>();
    out.rail = rail_.get();
  }
  return out;
}
