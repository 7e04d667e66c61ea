/*
 * Captures a camera, or a generated test picture, through a GStreamer pipeline that splits into a
 * preview for the UI and a raw feed for the publishing connection. restart builds the description,
 * starts the pipeline on a worker and swaps it in; the appsink callbacks then run on GStreamer's
 * threads. They reach the track only through the Shared block, whose lock guards the owner and the
 * appsrc, so the track can be destroyed while frames still arrive. The pipeline pointer stays on
 * the UI thread, and slow starts and stops go to workers.
 */
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "calls/livekit/gst_camera.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "calls/livekit/gst_support.h"

using room::CameraPosition;
using room::CaptureSettings;
using room::RoomError;

// What the capture's GStreamer threads and the track share. The track
// may go while a pipeline still stops on a worker: the threads then find
// no owner and no feed.
struct GstCameraTrack::Shared {
  QMutex lock;
  GstCameraTrack* owner = nullptr;  // under the lock
  GstElement* appsrc = nullptr;     // under the lock, a reference held
  // Touched on the UI thread only.
  GstElement* pipeline = nullptr;

  // Called on a streaming thread. The destructor clears owner under the same lock, so the track
  // exists while the call is queued; Qt drops a queued call whose receiver is destroyed before it
  // runs.
  void deliver(const QImage& image) {
    QMutexLocker locked(&lock);
    if (GstCameraTrack* track = owner) {
      QMetaObject::invokeMethod(track, [track, image] { track->frame(image); }, Qt::QueuedConnection);
    }
  }
};

namespace {

// Guesses the side from words in the device's label, so a camera labelled "Integrated Webcam"
// matches neither. Whatever is not Front is tested as back.
bool sidesMatch(const QString& label, CameraPosition position) {
  const QString lower = label.toLower();
  if (position == CameraPosition::Front) return lower.contains(u"front") || lower.contains(u"user");
  return lower.contains(u"back") || lower.contains(u"rear") || lower.contains(u"environment");
}

// A device named by the caller, else the one on the wanted side, else
// the system's default; "" when the machine has no camera at all.
QString pickDevice(const CaptureSettings& settings) {
  if (!settings.deviceId.isEmpty()) return settings.deviceId;
  const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
  for (const QCameraDevice& camera : cameras) {
    if (sidesMatch(camera.description(), settings.position)) return QString::fromUtf8(camera.id());
  }
  const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
  return fallback.isNull() ? QString() : QString::fromUtf8(fallback.id());
}

QString describe(const MediaSources& sources, const CaptureSettings& settings) {
  QString source;
  if (sources.test) {
    source = QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1 ! "
                            "video/x-raw,width=320,height=240,framerate=15/1")
                 .arg(sources.testColour);
  } else {
    const QString device = pickDevice(settings);
    if (device.isEmpty()) throw RoomError("this machine has no camera");
    // The id goes into a pipeline description: nothing may end its quotes.
    if (device.contains(u'"') || device.contains(u'\\') || device.contains(u'\n')) {
      throw RoomError("the camera's id cannot be used");
    }
    const QString element = sources.camera == MediaSources::Camera::Pipewire
                                ? QStringLiteral("pipewiresrc target-object=\"%1\"").arg(device)
                                : QStringLiteral("v4l2src device=\"%1\"").arg(device);
    // The numbers are filled in before the two strings are joined, so a percent sign in the device
    // id is not taken for a placeholder.
    source = element + QStringLiteral(" ! videoconvert ! videoscale ! videorate ! "
                                      "video/x-raw,width=%1,height=%2,framerate=%3/1")
                           .arg(settings.width)
                           .arg(settings.height)
                           .arg(settings.fps);
  }
  // Both branches get a queue, so they run on threads of their own and a slow one drops its old
  // frames instead of holding up the camera. sync=false hands frames over on arrival rather than
  // at their clock time, and the preview sink keeps just the newest.
  return source + QStringLiteral(
                      " ! videoconvert ! video/x-raw,format=I420 ! tee name=t "
                      "t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=RGBx ! "
                      "appsink name=preview sync=false max-buffers=1 drop=true "
                      "t. ! queue leaky=downstream max-size-buffers=2 ! appsink name=feed sync=false max-buffers=2 "
                      "drop=true");
}

GstFlowReturn onPreview(GstAppSink* appsink, gpointer data) {
  const auto& shared = *static_cast<std::shared_ptr<GstCameraTrack::Shared>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_OK;
  const QImage image = gst_support::imageOf(sample);
  gst_sample_unref(sample);
  if (image.isNull()) return GST_FLOW_OK;
  // The sample is gone by now, so imageOf has to return pixels that stay valid without it.
  shared->deliver(image);
  return GST_FLOW_OK;
}

// The publishing connection stamps the frames with its own clock.
GstFlowReturn onFeed(GstAppSink* appsink, gpointer data) {
  const auto& shared = *static_cast<std::shared_ptr<GstCameraTrack::Shared>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_OK;
  // Held until the push is done, so that feed or the destructor cannot release the appsrc in
  // between.
  QMutexLocker locked(&shared->lock);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (shared->appsrc && buffer) {
    auto* appsrc = GST_APP_SRC(shared->appsrc);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstCaps* current = gst_app_src_get_caps(appsrc);
    // Caps are set when they differ, for instance after a switch from 640x480 to 1280x720, and
    // before the first buffer in the new format.
    if (caps && (!current || !gst_caps_is_equal(caps, current))) gst_app_src_set_caps(appsrc, caps);
    if (current) gst_caps_unref(current);
    // The sample's buffer may be shared, so the timestamps are cleared on a copy. The push takes
    // over that copy, which is why it is not released here.
    GstBuffer* copy = gst_buffer_copy(buffer);  // shares the frame's memory
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(appsrc, copy);
  }
  locked.unlock();
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

GstCameraTrack::GstCameraTrack(MediaSources sources, CaptureSettings settings)
    : _sources(sources), _settings(std::move(settings)), _shared(std::make_shared<Shared>()) {
  _shared->owner = this;
}

GstCameraTrack::~GstCameraTrack() {
  {
    QMutexLocker locked(&_shared->lock);
    _shared->owner = nullptr;
    if (_shared->appsrc) gst_object_unref(std::exchange(_shared->appsrc, nullptr));
  }
  // Stopping joins the capture's threads, which may wait on the device:
  // a worker does it, and the shared state outlives this track.
  if (GstElement* pipeline = std::exchange(_shared->pipeline, nullptr)) {
    QThreadPool::globalInstance()->start([pipeline] {
      // An element has to be in the NULL state before its last reference goes.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    });
  }
}

QCoro::Task<std::shared_ptr<GstCameraTrack>> GstCameraTrack::open(MediaSources sources, CaptureSettings settings) {
  std::shared_ptr<GstCameraTrack> track(new GstCameraTrack(sources, settings));
  co_await track->restart(std::move(settings));
  co_return track;
}

bool GstCameraTrack::capturing() const { return _shared->pipeline != nullptr; }

// The pointer is cleared before the wait, so capturing() is false at once and a second stop finds
// nothing to do. Settings and appsrc stay for a later restart.
QCoro::Task<void> GstCameraTrack::stop() {
  if (GstElement* pipeline = std::exchange(_shared->pipeline, nullptr)) co_await stopPipeline(pipeline);
}

QCoro::Task<void> GstCameraTrack::switchDevice(QString deviceId) {
  CaptureSettings next = _settings;
  next.deviceId = std::move(deviceId);
  co_await restart(std::move(next));
}

QCoro::Task<void> GstCameraTrack::setPosition(CameraPosition position) {
  CaptureSettings next = _settings;
  next.position = position;
  // The test source has no sides and a stopped track nothing to switch, so the position is just
  // stored.
  if (_sources.test || !capturing()) {
    _settings = next;
    co_return;
  }
  // The camera on that side, when one says so; else the current camera
  // stays and only the wanted side is remembered.
  next.deviceId.clear();
  for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
    if (sidesMatch(camera.description(), position)) next.deviceId = QString::fromUtf8(camera.id());
  }
  if (next.deviceId.isEmpty() || next.deviceId == _settings.deviceId) {
    next.deviceId = _settings.deviceId;
    _settings = next;
    co_return;
  }
  co_await restart(std::move(next));
}

// The new capture plays before the old one stops, so a camera that does
// not open leaves the track as it was.
QCoro::Task<void> GstCameraTrack::restart(CaptureSettings settings) {
  if (!gst_support::init()) throw RoomError("GStreamer does not start");
  if (!_sources.test) settings.deviceId = pickDevice(settings);
  const QString description = describe(_sources, settings);
  QPointer self(this);
  const std::shared_ptr<Shared> shared = _shared;
  QFuture<Started> starting = QtConcurrent::run([description, shared] { return startPipeline(description, shared); });
  const Started started = co_await starting;
  if (!started.pipeline) throw RoomError(started.error.toStdString());
  // With the track gone its members must not be touched, and nobody else owns the new pipeline, so
  // it is stopped here.
  if (!self) {
    co_await stopPipeline(started.pipeline);
    throw RoomError("the camera was disposed");
  }
  _settings = std::move(settings);
  // stopPipeline uses no members, so the track may go while the old capture stops.
  if (GstElement* old = std::exchange(_shared->pipeline, started.pipeline)) co_await stopPipeline(old);
}

// Runs on a worker, as it may block for up to ten seconds. It returns a playing pipeline whose
// reference passes to the caller, or null and a reason.
GstCameraTrack::Started GstCameraTrack::startPipeline(const QString& description,
                                                      const std::shared_ptr<Shared>& shared) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
  // gst_parse_launch can report an error and still return a pipeline, so both are released.
  if (error) {
    Started failed{nullptr, QString::fromUtf8(error->message)};
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return failed;
  }
  const auto install = [&](const char* name, GstFlowReturn (*callback)(GstAppSink*, gpointer)) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (!sink) return;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = callback;
    // The heap copy of the shared pointer keeps Shared alive while the sink can call back; the
    // sink deletes it through the notify when it drops the callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(shared),
                               [](gpointer held) { delete static_cast<std::shared_ptr<Shared>*>(held); });
    gst_object_unref(sink);
  };
  install("preview", &onPreview);
  install("feed", &onFeed);
  GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // A live source that plays reaches PLAYING as soon as its first frames
  // are through; a device that does not open fails on the way.
  if (result == GST_STATE_CHANGE_ASYNC) result = gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
  // ASYNC here means the ten seconds ran out, and counts as a failure.
  if (result != GST_STATE_CHANGE_FAILURE && result != GST_STATE_CHANGE_ASYNC) return {pipeline, {}};
  QString why = QStringLiteral("the camera does not open");
  GstBus* bus = gst_element_get_bus(pipeline);
  // Does not wait; without an error message, as can happen after a timeout, the general text
  // stands.
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    if (err) {
      why = QString::fromUtf8(err->message);
      g_error_free(err);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return {nullptr, why};
}

QCoro::Task<void> GstCameraTrack::stopPipeline(GstElement* pipeline) {
  co_await QtConcurrent::run([pipeline] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  });
}

// Holds a reference of its own, or lets go on null. The appsrc stays across restarts, so a new
// capture feeds the same connection.
void GstCameraTrack::feed(GstElement* appsrc) {
  QMutexLocker locked(&_shared->lock);
  if (_shared->appsrc) gst_object_unref(_shared->appsrc);
  _shared->appsrc = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
}

// Arrives through deliver's queued call, so it runs on the track's own thread; the image is stored
// before the signal tells listeners.
void GstCameraTrack::frame(const QImage& image) {
  _frame = image;
  ++_frames;
  emit frameArrived();
}

QList<room::VideoInput> GstCameras::videoInputs() const {
  QList<room::VideoInput> out;
  for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
    out << room::VideoInput{QString::fromUtf8(camera.id()), camera.description()};
  }
  return out;
}

QCoro::Task<std::shared_ptr<room::LocalCameraTrack>> GstCameras::createCameraTrack(CaptureSettings settings) {
  co_return co_await GstCameraTrack::open(_sources, std::move(settings));
}
