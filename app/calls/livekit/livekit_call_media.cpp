#include "calls/livekit/livekit_call_media.h"

#include <utility>

#include "calls/call_api.h"
#include "calls/livekit/gst_camera.h"
#include "calls/livekit/livekit_room.h"
#include "core/server_route.h"

namespace {

class LivekitCallMedia final : public CallMedia {
 public:
  LivekitCallMedia(NetLine line, Session session, TimerSource& timers, LivekitRoom::Media media)
      : line_(line), session_(std::move(session)), timers_(timers), media_(media), cameras_(media.sources) {}

  QCoro::Task<CallTicket> ticket(QString peerID, QString room) override {
    return call_api::token(line_, std::move(peerID), std::move(room), session_);
  }
  std::unique_ptr<room::RoomClient> createRoom() override { return std::make_unique<LivekitRoom>(timers_, media_); }
  room::Cameras& cameras() override { return cameras_; }
  bool mainland() const override { return ServerRoute::mainland(); }

 private:
  NetLine line_;
  Session session_;
  TimerSource& timers_;
  LivekitRoom::Media media_;
  GstCameras cameras_;
};

}  // namespace

namespace livekit_call_media {

std::unique_ptr<CallMedia> make(NetLine line, Session session, TimerSource& timers, MediaSources sources,
                                bool loopbackOnly) {
  LivekitRoom::Media media;
  media.sources = sources;
  media.loopbackOnly = loopbackOnly;
  return std::make_unique<LivekitCallMedia>(line, std::move(session), timers, media);
}

}  // namespace livekit_call_media
