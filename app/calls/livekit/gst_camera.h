#pragma once

#include <memory>

#include <QImage>

#include "calls/livekit/gst_publisher.h"
#include "calls/livekit/room_client.h"

typedef struct _GstElement GstElement;

// A camera captured by its own pipeline: the source, then a tee that
// feeds the preview (the latest frame as an image) and, once a publishing
// connection takes it, that connection's encoder. Opening, switching and
// stopping change GStreamer states off the UI thread; frames reach the UI
// thread as queued calls.
class GstCameraTrack final : public room::LocalCameraTrack {
  Q_OBJECT

 public:
  // Raises RoomError when the camera does not open (no such device, no
  // source element for the configured kind).
  static QCoro::Task<std::shared_ptr<GstCameraTrack>> open(MediaSources sources, room::CaptureSettings settings);
  ~GstCameraTrack() override;

  QImage latestFrame() const override { return _frame; }
  room::CaptureSettings settings() const override { return _settings; }
  QCoro::Task<void> stop() override;
  QCoro::Task<void> switchDevice(QString deviceId) override;
  QCoro::Task<void> setPosition(room::CameraPosition position) override;

  bool capturing() const;
  int frames() const { return _frames; }
  // Hands every captured frame, raw, to `appsrc` (nullptr: to no one).
  // Called from the publishing connection; frames go there from
  // GStreamer's threads.
  void feed(GstElement* appsrc);

  struct Shared;

 private:
  GstCameraTrack(MediaSources sources, room::CaptureSettings settings);
  QCoro::Task<void> restart(room::CaptureSettings settings);
  void frame(const QImage& image);
  struct Started {
    GstElement* pipeline = nullptr;
    QString error;
  };
  // Runs on a worker: builds the capture and waits until it plays.
  static Started startPipeline(const QString& description, const std::shared_ptr<Shared>& shared);
  static QCoro::Task<void> stopPipeline(GstElement* pipeline);

  MediaSources _sources;
  room::CaptureSettings _settings;
  std::shared_ptr<Shared> _shared;
  QImage _frame;
  int _frames = 0;
};

// The machine's cameras as the room's media sources see them.
class GstCameras final : public room::Cameras {
 public:
  explicit GstCameras(MediaSources sources) : _sources(sources) {}
  QList<room::VideoInput> videoInputs() const override;
  QCoro::Task<std::shared_ptr<room::LocalCameraTrack>> createCameraTrack(room::CaptureSettings settings) override;

 private:
  MediaSources _sources;
};
