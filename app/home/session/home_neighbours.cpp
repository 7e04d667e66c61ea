#include "home/session/home_neighbours.h"

#include "channels/channel_api.h"
#include "home/session/account_calls.h"

namespace {

// What stands in for a subsystem that is not made yet: no feed,
// no channels, nothing to restore. Each step asked of it does what its
// callers did while the subsystem was missing: nothing, or no answer.
class NoMoments final : public HomeMoments {
 public:
  QCoro::Task<void> refreshBadge() override { co_return; }
  void openUserMoments(const QString&, const QString&, const QString&) override {}
};

class NoChannels final : public HomeChannels {
 public:
  bool available() const override { return false; }
  bool joined(const QString&) const override { return false; }
  void saveChannels() override {}
  void refreshAnnounce() override {}
  QCoro::Task<void> syncChannels() override { co_return; }
  void stopViews() override {}
  void refreshViews(const QString&) override {}
  void dropPreview(const QString&) override {}
  void announceMenu(const TextMessage&, const MessagePeek&) override {}
  void channelMenu(const TextMessage&, const MessagePeek&) override {}
  std::optional<QString> channelRole(const Thread&) const override { return std::nullopt; }
  QCoro::Task<void> toggleChannelMute(QString) override { co_return; }
  QCoro::Task<void> leaveChannelThread(QString) override { co_return; }
  void openAnnounce() override {}
  void openChannelRef(const QString&) override {}
  void openChannelInvite(const QString&) override {}
  QCoro::Task<void> postToChannel(QString, QString) override { co_return; }
  std::optional<ChannelInfo> channelSource(const TextMessage&) const override { return std::nullopt; }
  QCoro::Task<void> deleteChannelPosts(QString, QList<TextMessage>) override { co_return; }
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

HomeNeighbours HomeNeighbours::completed() const {
  HomeNeighbours out = *this;
  if (!out.channels) out.channels = [](const Session&) { return std::make_unique<NoChannels>(); };
  if (!out.moments) {
    out.moments = [](MomentsCallbacks, const Session&, SocialApi&) { return std::make_unique<NoMoments>(); };
  }
  if (!out.calls) {
    out.calls = [](ImGateway& gateway, const Session& session, TimerSource& timers) {
      return account_calls::make(gateway, session, timers);
    };
  }
  if (!out.downloads) {
    static NoDownloads downloads;
    out.downloads = &downloads;
  }
  if (!out.mediaClip) {
    static HomeMediaClip* clip = new HomeMediaClip;  // one per process, never torn down
    out.mediaClip = clip;
  }
  if (!out.rail) {
    static NoRail rail;
    out.rail = &rail;
  }
  return out;
}
