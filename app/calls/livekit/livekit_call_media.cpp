/*
 * Binds a session, a network line and media settings together for the call code: tickets are asked
 * for with the session, and rooms run on the same line and take the same sources as the camera
 * list.
 */
#include "calls/livekit/livekit_call_media.h"

#include <utility>

#include "calls/call_api.h"
#include "calls/livekit/gst_camera.h"
#include "calls/livekit/livekit_room.h"
#include "core/server_route.h"

namespace {

class LivekitCallMedia final : public CallMedia {
 public:
  LivekitCallMedia(Session session, NetLine line, LivekitRoom::Media media, const ServerRoute* route)
      : session_(std::move(session)), line_(line), media_(media), cameras_(media.sources), route_(route) {}

  QCoro::Task<CallTicket> ticket(QString peerID, QString room) override {
    return call_api::token(line_, std::move(peerID), std::move(room), session_);
  }
  // Each call builds a new room that the caller owns, with its own copy of the media settings.
  std::unique_ptr<room::RoomClient> createRoom() override { return std::make_unique<LivekitRoom>(line_, media_); }
  room::Cameras& cameras() override { return cameras_; }
  // Without a route the answer is false. The pointer is borrowed, so the route must outlive this
  // object.
  bool mainland() const override { return route_ && route_->mainland(); }

 private:
  Session session_;
  NetLine line_;
  LivekitRoom::Media media_;
  GstCameras cameras_;
  const ServerRoute* route_;
};

}  // namespace

namespace livekit_call_media {

std::unique_ptr<CallMedia> make(Session session, NetLine line, MediaSources sources, bool loopbackOnly,
                                const ServerRoute* route) {
  LivekitRoom::Media media;
  media.sources = sources;
  media.loopbackOnly = loopbackOnly;
  return std::make_unique<LivekitCallMedia>(std::move(session), line, media, route);
}

}  // namespace livekit_call_media
