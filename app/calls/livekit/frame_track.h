#pragma once

#include <QImage>

#include "calls/livekit/room_client.h"

// A received video track: the latest decoded frame, replaced as frames
// arrive on the UI thread.
class FrameTrack final : public room::VideoTrack {
  Q_OBJECT

 public:
  using room::VideoTrack::VideoTrack;
  QImage latestFrame() const override { return _frame; }
  int frames() const { return _frames; }
  void setFrame(QImage frame) {
    _frame = std::move(frame);
    ++_frames;
    emit frameArrived();
  }

 private:
  QImage _frame;
  int _frames = 0;
};
