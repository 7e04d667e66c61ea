/*
 * Turns camera frames into images and reads QR codes from images off the calling thread. The
 * source emits each usable frame; the reader takes one at a time and reports a text it finds
 * through found_.
 */
#include "social/qr_camera.h"

#include <QCamera>
#include <QCameraDevice>
#include <QFutureWatcher>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include "social/qr_decode.h"

namespace {

class CameraSource : public QrFrameSource {
 public:
  CameraSource() {
    session_.setVideoSink(&sink_);
    connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
      if (!f.isValid()) return;
      // A frame that cannot be mapped or converted is skipped.
      const QImage image = f.toImage();
      if (!image.isNull()) emit frame(image);
    });
  }
  ~CameraSource() override { stop(); }

  void start() override {
    // The camera is made on the first start and reused after stop(). With no device nothing is
    // kept, so a later start looks again.
    if (!camera_) {
      const QCameraDevice device = QMediaDevices::defaultVideoInput();
      if (device.isNull()) {
        emit failed();
        return;
      }
      camera_ = std::make_unique<QCamera>(device);
      connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
        if (error != QCamera::NoError) emit failed();
      });
      session_.setCamera(camera_.get());
    }
    camera_->start();
  }
  void stop() override {
    if (camera_) camera_->stop();
  }

 private:
  // Destroyed in reverse order: the camera goes first, then the sink, then the session.
  QMediaCaptureSession session_;
  QVideoSink sink_;
  std::unique_ptr<QCamera> camera_;
};

}  // namespace

std::unique_ptr<QrFrameSource> makeCameraSource() { return std::make_unique<CameraSource>(); }

QrFrameReader::QrFrameReader(std::function<void(const QString&)> found, QObject* parent)
    : QObject(parent), found_(std::move(found)) {}

bool QrFrameReader::feed(const QImage& frame) {
  // Frames arriving during a read are dropped rather than queued, so a slow read does not build a
  // backlog.
  if (reading_ || frame.isNull()) return false;
  reading_ = true;
  auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    // Cleared before the callback, so found_ may feed the next frame.
    reading_ = false;
    const std::optional<QString> text = watcher->result();
    if (text && found_) found_(*text);
  });
  // Set after connecting so that the finish is not missed. The task holds its own copy of the
  // image, and the watcher is a child of the reader, so no result is delivered once the reader is
  // gone.
  watcher->setFuture(QtConcurrent::run([frame] { return qr_decode::readFrame(frame); }));
  return true;
}
