#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "calls/livekit/room_client.h"

// Steps both halves of the call session share.
namespace call_media {

// A step nobody waits for: its failure changes nothing.
QCoro::Task<void> unwatched(QCoro::Task<void> task);

// Disconnects the room and lets it go with this frame, also when the call
// that held it is gone; failures are ignored.
QCoro::Task<void> closeRoom(std::unique_ptr<room::RoomClient> room);

// Stops a camera track and lets it go; failures are ignored.
QCoro::Task<void> closeCamera(std::shared_ptr<room::LocalCameraTrack> track);

}  // namespace call_media
