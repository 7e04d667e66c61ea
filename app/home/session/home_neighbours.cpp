#include "home/session/home_neighbours.h"

namespace {

// What stands in for a subsystem that is not made yet: no calls, no feed,
// no channels, nothing to restore.
class NoCalls final : public HomeCalls {
 public:
  bool inCall() const override { return false; }
  QCoro::Task<void> leave() override { co_return; }
};

class NoMoments final : public HomeMoments {
 public:
  QCoro::Task<void> refreshBadge() override { co_return; }
};

class NoChannels final : public HomeChannels {
 public:
  bool joined(const QString&) const override { return false; }
  void saveChannels() override {}
  void refreshAnnounce() override {}
  QCoro::Task<void> syncChannels() override { co_return; }
  void stopViews() override {}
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
  if (!out.calls) out.calls = [](ImGateway&, const Session&) { return std::make_unique<NoCalls>(); };
  if (!out.stickerShelf) out.stickerShelf = [](const Session&) { return std::make_shared<HomeStickers>(); };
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
