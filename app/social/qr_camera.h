#pragma once

#include <functional>
#include <memory>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

// Where the scan page's frames come from: the default camera, or a fake in
// tests. A source that has no camera, or whose camera will not start,
// says so with `failed`.
class QrFrameSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual void start() = 0;
  virtual void stop() = 0;

 signals:
  void frame(const QImage& image);
  void failed();
};

// The default video input of the system, through Qt Multimedia.
std::unique_ptr<QrFrameSource> makeCameraSource();

// Reads frames for QR codes on a worker, one at a time: a frame that
// arrives while one is being read is dropped, never queued. `found` hears
// each text on the UI thread while the reader lives.
class QrFrameReader : public QObject {
  Q_OBJECT

 public:
  explicit QrFrameReader(std::function<void(const QString&)> found, QObject* parent = nullptr);

  // False when the frame was dropped.
  bool feed(const QImage& frame);
  bool reading() const { return reading_; }

 private:
  std::function<void(const QString&)> found_;
  bool reading_ = false;
};
